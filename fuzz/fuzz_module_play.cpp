#include "engine/audio/it_module.h"
#include "engine/audio/module_player.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Any module that loads plays: a few thousand frames render without a
// sanitizer report, a hang or a value that is not finite.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    auto module = std::make_shared<vc::audio::ItModule>();
    if (!module->load(bytes.data(), bytes.size())) return 0;
    vc::audio::ModulePlayer player(module, 22050);
    std::vector<float> out(2 * 1024);
    for (int block = 0; block < 6; ++block) {
        player.mix(out.data(), 1024);
        for (float v : out)
            if (!std::isfinite(v)) __builtin_trap();
    }
    player.jumpToOrder(int(size % 7));
    player.mix(out.data(), 512);
    return 0;
}
