#pragma once

// A level the T3D fuzz targets import into, made once: its LevelInfo, builder
// brush and a light and a trigger, so that a replace has actors to kill that
// a text may name. After each input everything the input made in the level's
// package is retired and later erased, and the level is as it was (its actors
// back at their class defaults), so memory stays bounded and runs do not
// depend on each other.

#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "tools/kit/test_map.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fuzz {

class T3dLevel {
public:
    explicit T3dLevel(const std::string& name) : map_(std::make_unique<vc::test::TestMapBuilder>(name)) {
        for (const char* path : {"Engine.Light", "Engine.Trigger"}) {
            vc::UObject* actor =
                vc::objects::constructObject(vc::objects::findClass(path), level()->outer, vc::Name(), 0);
            actor->loaded = true;
            level()->actors.push_back(actor);
        }
        kept_ = {level(), map_->model()};
        kept_.insert(level()->actors.begin(), level()->actors.end());
        first_ = level()->actors;
        // Fresh names of later inputs must not repeat the extra actors' names.
        seen_ = vc::objects::allObjects().size();
        counters_ = vc::objects::registry().nameCounters;
    }
    vc::ULevel* level() const { return map_->level(); }

    // Retires what the last input made and restores the actor list. Retired
    // objects are pending kill, which lookups pass over, and are erased in
    // batches, since each erasure walks every object.
    void reset() {
        // The registry appends every new object, so only the entries since the last reset are new.
        vc::UObject* package = level()->outer;
        std::vector<vc::UObject*>& all = vc::objects::allObjects();
        for (size_t i = seen_; i < all.size(); ++i)
            if (all[i] && all[i]->outer == package && !kept_.contains(all[i]) && retired_.insert(all[i]).second)
                all[i]->pendingKill = true;
        seen_ = all.size();
        if (retired_.size() > 4000) {
            vc::objects::eraseObjects(retired_);
            retired_.clear();
        }
        // Fresh names start from the same numbers again, so the name table
        // stays bounded instead of growing with every input.
        vc::objects::registry().nameCounters = counters_;
        level()->actors = first_;
        for (vc::UObject* actor : first_) {
            actor->pendingKill = false;
            actor->resetToClassDefaults();
        }
    }

private:
    std::unique_ptr<vc::test::TestMapBuilder> map_;
    std::unordered_set<vc::UObject*> kept_;
    std::vector<vc::UObject*> first_;
    std::unordered_set<vc::UObject*> retired_;
    size_t seen_ = vc::objects::allObjects().size();
    std::unordered_map<vc::Name, uint32_t> counters_ = vc::objects::registry().nameCounters;
};

// For LLVMFuzzerInitialize: puts -detect_leaks=0 before the command line's
// own flags (which still win). The engine's state outlives each input (the
// registry, the name table, objects erased in batches), so the check after
// every input would scan the heap each time and find nothing; leaks are still
// looked for when the process ends.
inline void noLeakCheckPerInput(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char flag[] = "-detect_leaks=0";
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + (args.empty() ? 0 : 1), flag);
    args.push_back(nullptr);
    *argc = int(args.size() - 1);
    *argv = args.data();
}

} // namespace fuzz
