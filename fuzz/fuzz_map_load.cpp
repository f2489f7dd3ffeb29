#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "fuzz/generated_names.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <unordered_set>
#include <vector>

// Loads the bytes as the map FuzzMap into a world on the sample game data:
// the level, its actor list, the game, begin play and the login. The first
// byte picks the net mode. Damaged maps may only ever fail with a message and
// false.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        vc::config::userIni().set("DefaultPlayer", "Class", "EngineTest.MapTestPlayer");
        return true;
    }();
    (void)started;
    if (size < 1) return 0;
    const GeneratedNames names;
    const vc::Name package("FuzzMap");
    std::unique_ptr<vc::PackageFile> file;
    try {
        file = vc::PackageFile::fromBytes(std::vector<uint8_t>(data + 1, data + size), "FuzzMap.vkm");
    } catch (const std::exception&) {
        return 0;
    }
    auto owned = std::make_unique<vc::Linker>(package, std::move(file));
    const vc::Linker* linker = owned.get();
    owned->packageObject = vc::objects::findOrCreatePackage(package);
    vc::objects::registry().linkers[package] = std::move(owned);
    // The viewport and console the login made outlive the world (a game
    // carries them to its next map); the harness gives them back itself.
    std::unordered_set<vc::UObject*> leftOver;
    {
        vc::World world;
        world.netMode = vc::NetMode(data[0] % 4);
        world.loadMap("FuzzMap?Name=Fuzz");
        if (world.viewport) {
            leftOver.insert(world.viewport);
            if (auto* console = vc::readField<vc::UObject*>(world.viewport, vc::offsets::Player::Console))
                leftOver.insert(console);
        }
    }
    // Damaged data can place exports outside the package, where its erasure
    // leaves them (they only forget the linker); they go with it here.
    for (vc::UObject* object : vc::objects::allObjects())
        if (object && object->linker == linker) leftOver.insert(object);
    vc::objects::loadProblems().clear();
    vc::objects::detachLinker(package);
    if (vc::objects::erasePackageObjects(package, leftOver) == 0) vc::objects::eraseObjects(leftOver);
    return 0;
}
