/*
 * Runs checkMap over a table of small levels and compares every reported issue with the severity,
 * actor and text the case expects. A case edits a freshly built level through its callback and
 * hands back the actors that its expectations refer to by index. Issues are compared in order as
 * well as by content, so a change in the order in which checkMap reports breaks the cases with
 * more than one issue.
 */
#include "editor/services/map_check.h"

#include "tests/services/t3d_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vc {
namespace {

using enum MapCheckSeverity;

// A clean level: its LevelInfo and builder brush, a box room (inside x and y
// from -512 to 512, z from 0 to 512, walls 32 thick) and a player start in
// it; each case changes it.
class MapCheck : public test::T3dFixture {
public:
    // The base must run first, since the room and the player start go into the level it makes.
    // Table calls this again for every case.
    void SetUp() override {
        T3dFixture::SetUp();
        useBoxRoom();
        start = place("Engine.PlayerStart", {0, 0, 100});
    }
    UObject* place(const char* cls, const Vector& at) {
        UObject* actor = addActor(cls);
        writeField(actor, offsets::Actor::Location, at);
        return actor;
    }
    // Takes all three values, so a case can switch off exactly the one it is about.
    UObject* light(const Vector& at, uint8_t type, uint8_t brightness, uint8_t radius) {
        UObject* actor = place("Engine.Light", at);
        writeField(actor, offsets::Actor::LightType, type);
        writeField(actor, offsets::Actor::LightBrightness, brightness);
        writeField(actor, offsets::Actor::LightRadius, radius);
        return actor;
    }
    // A null name leaves that field as it is, so an actor can get a Tag without an Event or the
    // reverse.
    static void tag(UObject* actor, const char* tagName, const char* eventName) {
        if (tagName) writeField(actor, offsets::Actor::Tag, Name(tagName));
        if (eventName) writeField(actor, offsets::Actor::Event, Name(eventName));
    }

    // Set again by each SetUp, so it names the player start of the current case only.
    UObject* start = nullptr;
};

struct Expected {
    MapCheckSeverity severity;
    // Index into the actors the case names; -1 for none.
    int actor;
    std::string text;
};

// An empty expected list means the level must give no issue at all.
struct Case {
    const char* what;
    // Changes the clean level and returns the actors the expectations name.
    std::function<std::vector<UObject*>(MapCheck&)> change;
    std::vector<Expected> expected;
};

// The room ends at x = -512 and its wall reaches to -544, so x = -530 lies in the solid wall.
const Vector kInWall{-530, 0, 100};
const Vector kInRoom{100, 100, 100};

TEST_F(MapCheck, Table) {
    const Case cases[] = {
        {"clean", [](MapCheck&) { return std::vector<UObject*>{}; }, {}},
        {"empty level",
         [](MapCheck& t) {
             // Both level-wide errors have to come even when there is no actor to look at.
             t.level()->actors.clear();
             return std::vector<UObject*>{};
         },
         {{Error, -1, "The first actor of the level is not a LevelInfo"},
          {Error, -1, "No PlayerStart in the level, the player has nowhere to spawn"}}},
        {"first actor no level info, no start",
         [](MapCheck& t) {
             // The LevelInfo is about to lose first place, so it is put in open space to keep a
             // placement warning out of the result.
             writeField(t.level()->actors[0], offsets::Actor::Location, kInRoom);
             std::swap(t.level()->actors[0], t.level()->actors[1]);
             // A start marked pendingKill no longer counts, although it is still in the list.
             t.start->pendingKill = true;
             return std::vector<UObject*>{};
         },
         {{Error, -1, "The first actor of the level is not a LevelInfo"},
          {Error, -1, "No PlayerStart in the level, the player has nowhere to spawn"}}},
        {"one name twice",
         [](MapCheck& t) {
             // The first holder of a name is not reported, only the later ones: three twins give
             // two errors, for b and c.
             UObject* a = t.place("Engine.PathNode", kInRoom);
             UObject* b = t.place("Engine.PathNode", kInRoom);
             UObject* c = t.place("Engine.PathNode", kInRoom);
             a->name = b->name = c->name = Name("Twin");
             return std::vector<UObject*>{b, c};
         },
         {{Error, 0, "Actor name Twin is used by more than one actor"},
          {Error, 1, "Actor name Twin is used by more than one actor"}}},
        {"abstract class",
         [](MapCheck& t) {
             UObject* a = t.addThing(t.classes.abstract);
             writeField(a, offsets::Actor::Location, kInRoom);
             return std::vector<UObject*>{a};
         },
         {{Error, 0, "Actor class T3dAbstract is abstract and cannot exist in a level"}}},
        {"brushes without polygons",
         [](MapCheck& t) {
             // One mover has a model with an empty polygon list, the other no Brush set by the
             // case; both get the same text.
             UObject* mover = t.addActor("Engine.Mover");
             auto* model = t.make<UModel>("Engine.Model");
             model->polys = t.make<UPolys>("Engine.Polys");
             writeField(mover, offsets::Actor::Brush, static_cast<UObject*>(model));
             UObject* bare = t.addActor("Engine.Mover");
             UObject* adding = t.addBrushActor(BrushShape::Box, {64, 64, 64}, 1, 0);
             // Emptying this list must add no issue: only the two movers are expected.
             t.brushPolys->polys.clear();
             static_cast<void>(adding);
             return std::vector<UObject*>{mover, bare};
         },
         {{Error, 0, "Brush has no polygons"}, {Error, 1, "Brush has no polygons"}}},
        {"placement",
         [](MapCheck& t) {
             // The LevelInfo and the builder brush stand in the wall too but are exempt; only the
             // buried light is reported.
             writeField(t.level()->actors[0], offsets::Actor::Location, kInWall);
             writeField(t.brush(), offsets::Actor::Location, kInWall);
             UObject* buried = t.light(kInWall, 1, 64, 64);
             t.light(kInRoom, 1, 64, 64);
             return std::vector<UObject*>{buried};
         },
         {{Warning, 0, "Actor is outside the world, inside solid space"}}},
        {"lights",
         [](MapCheck& t) {
             // Each light gets one warning, for the first value that is 0 in the order type,
             // brightness, radius. The first light also has radius 0, yet only its type is named.
             return std::vector<UObject*>{t.light(kInRoom, 0, 64, 0), t.light(kInRoom, 1, 0, 0),
                                          t.light(kInRoom, 1, 5, 0)};
         },
         {{Warning, 0, "Light has no effect, its LightType is LT_None"},
          {Warning, 1, "Light has no effect, its LightBrightness is 0"},
          {Warning, 2, "Light has no effect, its LightRadius is 0"}}},
        {"events",
         [](MapCheck& t) {
             // Event loop is answered by Tag Loop on the same actor, so letter case does not
             // matter and an actor may match itself.
             UObject* self = t.place("Engine.PathNode", kInRoom);
             tag(self, "Loop", "loop");
             UObject* dangling = t.place("Engine.PathNode", kInRoom);
             tag(dangling, nullptr, "Nowhere");
             return std::vector<UObject*>{dangling};
         },
         {{Warning, 0, "Event Nowhere matches the Tag of no actor"}}},
        {"triggers",
         [](MapCheck& t) {
             // Does not collide, but the player start's Event names its Tag, so it can still fire.
             UObject* heard = t.place("Engine.Trigger", kInRoom);
             tag(heard, "Door", nullptr);
             tag(t.start, nullptr, "Door");
             UObject* deaf = t.place("Engine.Trigger", kInRoom);
             tag(deaf, "Lonely", nullptr);
             for (UObject* trigger : {heard, deaf})
                 writeBoolField(trigger, offsets::Actor::bCollideActors, false);
             // Colliding is enough by itself, with no matching Event.
             UObject* touching = t.place("Engine.Trigger", kInRoom);
             writeBoolField(touching, offsets::Actor::bCollideActors, true);
             return std::vector<UObject*>{deaf};
         },
         {{Warning, 0, "Trigger can never fire, its bCollideActors is False and no Event matches its Tag"}}},
        {"zone infos",
         [](MapCheck& t) {
             // Both stand at the same point; only the entry for zone 3 in the map tells owner from
             // stray.
             UObject* stray = t.place("Engine.ZoneInfo", kInRoom);
             UObject* owner = t.place("Engine.ZoneInfo", kInRoom);
             t.map->setZoneActor(3, owner);
             return std::vector<UObject*>{stray};
         },
         {{Warning, 0, "ZoneInfo has no effect, it is not inside a zone of its own"}}},
        {"model without nodes",
         [](MapCheck& t) {
             // Without nodes there is nothing to place actors in, so neither the light in the wall
             // nor the ZoneInfo without a zone is reported.
             t.model()->nodes.clear();
             t.light(kInWall, 1, 64, 64);
             t.place("Engine.ZoneInfo", kInRoom);
             return std::vector<UObject*>{};
         },
         {}},
    };
    for (const Case& c : cases) {
        // The test framework has already called SetUp once and calls TearDown at the end, so this
        // order keeps the calls paired.
        TearDown();
        SetUp();
        const std::vector<UObject*> named = c.change(*this);
        const std::vector<MapCheckIssue> issues = checkMap(level());
        // Must stop the test on a mismatch, because the loop below indexes expected with the
        // position of the issue.
        ASSERT_EQ(issues.size(), c.expected.size()) << c.what << ": " << (issues.empty() ? "" : issues[0].text);
        for (size_t i = 0; i < issues.size(); ++i) {
            const Expected& e = c.expected[i];
            EXPECT_EQ(issues[i].severity, e.severity) << c.what << " " << i;
            EXPECT_EQ(issues[i].actor, e.actor < 0 ? nullptr : named[size_t(e.actor)]) << c.what << " " << i;
            EXPECT_EQ(issues[i].text, e.text) << c.what << " " << i;
        }
    }
    // A null level gives an empty list.
    EXPECT_TRUE(checkMap(nullptr).empty());
    EXPECT_STREQ(mapCheckSeverityName(Error), "Error");
    EXPECT_STREQ(mapCheckSeverityName(Warning), "Warning");
    // A value outside the enum falls back to the Warning name.
    EXPECT_STREQ(mapCheckSeverityName(MapCheckSeverity(7)), "Warning");
}

} // namespace
} // namespace vc
