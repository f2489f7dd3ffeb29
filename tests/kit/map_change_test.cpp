// Leaving a map as the game's hosts do between maps, a hundred times over,
// played here or joined as a client: nothing of a map outlives it, and the
// player's viewport and console stay the same two objects.

#include "tests/kit/kit_fixture.h"

#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace vc::test {
namespace {

size_t liveObjects() {
    const std::vector<UObject*>& all = objects::allObjects();
    return size_t(
        std::count_if(all.begin(), all.end(), [](const UObject* object) { return object != nullptr; }));
}

TEST(KitMapChange, AHundredMapsLeaveTheLiveObjectsAsTheyWere) {
    startEngine(kitDir().string());
    const struct Case {
        const char* what;
        NetMode mode;
    } cases[] = {{"played here", NetMode::Standalone}, {"joined as a client", NetMode::Client}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<World> world;
        UObject* viewport = nullptr;
        size_t before = 0;
        // The first round loads the game's packages, which stay.
        for (int round = 0; round <= 100; ++round) {
            replaceWorld(world);
            world->netMode = c.mode;
            ASSERT_TRUE(world->loadMap("Sample"));
            for (int step = 0; step < 5; ++step)
                world->tick(0.05f);
            if (round == 0) {
                viewport = world->viewport;
                ASSERT_NE(viewport, nullptr);
                before = liveObjects();
            }
            ASSERT_EQ(world->viewport, viewport) << "round " << round;
        }
        EXPECT_EQ(liveObjects(), before);
        EXPECT_NE(readField<UObject*>(viewport, offsets::Player::Console), nullptr);
        replaceWorld(world);
    }
}

} // namespace
} // namespace vc::test
