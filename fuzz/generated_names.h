#pragma once

#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

// Objects made without a name get the next "<Class><N>", and the name table
// keeps every name for good: each input would add names, which libFuzzer
// takes for memory the target accumulates, and it then stops looking for
// leaks. Everything an input makes is erased when it ends, so the names it
// generated are given back (counters wound back, names no longer used): the
// next input makes the same ones again. Names still held by an object stay
// taken, and the objects themselves are not touched, so a real leak still
// shows.
class GeneratedNames {
public:
    GeneratedNames() : counters_(vc::objects::registry().nameCounters) {}
    GeneratedNames(const GeneratedNames&) = delete;
    GeneratedNames& operator=(const GeneratedNames&) = delete;

    ~GeneratedNames() {
        vc::objects::Registry& r = vc::objects::registry();
        std::unordered_set<vc::Name> given;
        for (auto it = r.nameCounters.begin(); it != r.nameCounters.end();) {
            auto before = counters_.find(it->first);
            const uint32_t from = before == counters_.end() ? 0 : before->second;
            const std::string& base = it->first.toString();
            for (uint32_t n = from; n < it->second; ++n)
                given.insert(vc::Name::intern(base + std::to_string(n)));
            if (before == counters_.end()) {
                it = r.nameCounters.erase(it);
            } else {
                it->second = from;
                ++it;
            }
        }
        if (given.empty()) return;
        for (const vc::UObject* object : r.objects)
            if (object) given.erase(object->name);
        for (vc::Name name : given)
            r.usedNames.erase(name);
    }

private:
    std::unordered_map<vc::Name, uint32_t> counters_;
};
