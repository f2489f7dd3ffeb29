#pragma once

#include "bench/bench_engine.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tools/kit/box_room.h"

#include <memory>

namespace bench {

inline vc::UObject* make(const char* cls, vc::UObject* outer) {
    return vc::objects::constructObject(vc::objects::findClass(cls), outer, vc::Name(), 0);
}

// A started engine and a world on a level of the model given, with its
// LevelInfo and default brush as actors 0 and 1.
struct WorldScene {
    std::unique_ptr<vc::World> world = std::make_unique<vc::World>();
    vc::UObject* package = nullptr;

    WorldScene(const char* packageName, const vc::test::BoxRoomModel& room) {
        startBenchEngine();
        package = vc::objects::findOrCreatePackage(vc::Name(packageName));
        auto* level = dynamic_cast<vc::ULevel*>(make("Engine.Level", package));
        auto* model = dynamic_cast<vc::UModel*>(make("Engine.Model", package));
        room.buildInto(*model);
        level->model = model;
        world->level = level;
        world->levelInfo = make("Engine.LevelInfo", package);
        world->actors = {world->levelInfo, make("Engine.Brush", package)};
    }

    // A new actor of the class at the place, appended to the actor list.
    vc::UObject* add(const char* cls, const vc::Vector& at) {
        vc::UObject* actor = make(cls, package);
        vc::writeField(actor, vc::offsets::Actor::Location, at);
        world->actors.push_back(actor);
        return actor;
    }
};

} // namespace bench
