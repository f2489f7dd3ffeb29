// T3D text as the clipboard or a file may hold it, read into actor records
// and imported into a level in adding and in replacing mode. Nothing may read
// or write outside a value block, fail to end, or allocate without bound.

#include "editor/services/t3d_import.h"
#include "fuzz/t3d_level.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::noLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::T3dLevel& scene = *[] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        return new fuzz::T3dLevel("FuzzT3d");
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static_cast<void>(vc::parseT3dActors(text));
    for (bool replacing : {false, true}) {
        static_cast<void>(vc::importT3d(scene.level(), text, replacing));
        scene.reset();
    }
    return 0;
}
