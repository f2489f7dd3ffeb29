#pragma once

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/native_args.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/fixtures/event_recorder.h"
#include "tests/support/sandbox.h"
#include "tools/kit/test_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace vc::test {

// Spawns an actor of the class at the caller's location on the current world
// (the Spawn native's part the map tests need).
inline void spawnActorOfNative(UObject* self, Frame& frame, void* result) {
    auto* cls = dynamic_cast<UClass*>(vm::readArg<UObject*>(frame));
    frame.endParms();
    UObject* spawned = nullptr;
    if (World* world = currentWorld())
        spawned = world->spawnActor(cls, nullptr, Name(), readField<Vector>(self, offsets::Actor::Location),
                                    Rotator{}, nullptr, true, nullptr, false);
    vm::writeResult(result, spawned);
}

inline void eraseIniKey(ConfigFile& file, const char* section, const char* key) {
    if (ConfigFile::Section* found = file.findSection(section))
        std::erase_if(found->entries, [key](const ConfigFile::Entry& entry) { return entry.key == key; });
}

// A started kit engine with the map test classes recording, [DefaultPlayer]
// holding only Class=EngineTest.MapTestPlayer, and maps written to the sandbox.
class MapTest : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        eraseEarlierMaps();
        recordEventsOf({"MapTestGame", "MapTestActor", "MapTestPlayer", "MapTestItem"});
        vm::registerNamedNative("MapTestGame", "SpawnActorOf", "Actor(class<Actor>)", spawnActorOfNative);
        vm::registerNamedNative("MapTestActor", "SpawnActorOf", "Actor(class<Actor>)", spawnActorOfNative);
        if (ConfigFile::Section* section = config::userIni().findSection("DefaultPlayer"))
            section->entries.clear();
        config::userIni().set("DefaultPlayer", "Class", "EngineTest.MapTestPlayer");
    }

    // A map with the recording game as LevelInfo.Game when `withGame`.
    TestMapBuilder& newMap(const std::string& name, bool withGame = true) {
        maps.push_back(std::make_unique<TestMapBuilder>(name));
        TestMapBuilder& map = *maps.back();
        if (withGame) {
            UObject* game = map.addActor("EngineTest.MapTestGame");
            writeField(map.levelInfo(), offsets::LevelInfo::Game, game);
        }
        return map;
    }

    void write(TestMapBuilder& map) {
        writtenMaps().insert(map.write(sandboxDir() / "game").stem().string());
    }

    static UClass* cls(const char* path) { return objects::findClass(path); }

    // Sets a script property from its text form.
    static void setText(UObject* object, const char* property, const std::string& text, int32_t element = 0) {
        UProperty* found = object->objectClass->findProperty(Name(property));
        ASSERT_NE(found, nullptr) << property;
        ASSERT_TRUE(found->importText(object->propertyValue(Name(property), element), text)) << property;
    }
    template <typename T> static T& value(UObject* object, const char* property, int32_t element = 0) {
        return *reinterpret_cast<T*>(object->propertyValue(Name(property), element));
    }

    // The loaded actor of the world that was the builder's actor at `index`.
    static UObject* loaded(const World& world, const TestMapBuilder& map, size_t index) {
        const std::string& name = map.level()->actors[index]->name.toString();
        for (UObject* actor : world.actors)
            if (actor && actor->name.toString() == name) return actor;
        return nullptr;
    }

    // The recorded events as "<label>:<event>", labelled by `label`.
    template <typename Label> static std::vector<std::string> eventTrace(Label&& label) {
        std::vector<std::string> trace;
        for (const RecordedEvent& event : recordedEvents())
            trace.push_back(label(event.on) + ":" + event.name);
        return trace;
    }

    std::vector<std::unique_ptr<TestMapBuilder>> maps;

private:
    // The maps tests of this process wrote. A map loaded again by its name
    // would come back as the earlier test left it, so each test starts by
    // erasing those of the tests before it (whose worlds are gone by then).
    static std::set<std::string>& writtenMaps() {
        static std::set<std::string> names;
        return names;
    }
    static void eraseEarlierMaps() {
        for (const std::string& name : writtenMaps()) {
            objects::detachLinker(Name(name));
            objects::erasePackageObjects(Name(name));
        }
        writtenMaps().clear();
    }
};

} // namespace vc::test
