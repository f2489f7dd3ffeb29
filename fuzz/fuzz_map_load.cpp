#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "fuzz/generated_names.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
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
    owned->packageObject = vc::objects::findOrCreatePackage(package);
    vc::objects::registry().linkers[package] = std::move(owned);
    {
        vc::World world;
        world.netMode = vc::NetMode(data[0] % 4);
        world.loadMap("FuzzMap?Name=Fuzz");
    }
    vc::objects::loadProblems().clear();
    vc::objects::detachLinker(package);
    vc::objects::erasePackageObjects(package);
    return 0;
}
