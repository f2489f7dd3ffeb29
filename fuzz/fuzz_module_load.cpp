#include "engine/audio/it_module.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Any bytes load as a module or are refused; a module that loads keeps its
// counts within what cells and orders can name, and every pattern holds its cells
// with no more rows than the file can back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    vc::audio::ItModule module;
    if (!module.load(bytes.data(), bytes.size())) return 0;
    if (module.orders.empty()) __builtin_trap();
    if (module.patterns.size() > vc::audio::ItModule::kMaxPatterns) __builtin_trap();
    if (module.samples.size() > vc::audio::ItModule::kMaxSamples) __builtin_trap();
    if (module.instruments.size() > vc::audio::ItModule::kMaxInstruments) __builtin_trap();
    uint64_t frames = 0;
    for (const auto& sample : module.samples) {
        if ((sample.flags & vc::audio::ItSample::HasData) && sample.data.empty()) __builtin_trap();
        frames += sample.data.size();
    }
    if (frames > size) __builtin_trap();
    // Rows past the 64 any pattern may hold empty are backed by the file's bytes.
    uint64_t rowsPast64 = 0;
    for (const auto& pattern : module.patterns) {
        if (pattern.rows < 1 || pattern.rows > vc::audio::ItModule::kMaxRows) __builtin_trap();
        if (pattern.cells.size() != size_t(pattern.rows) * 64) __builtin_trap();
        rowsPast64 += pattern.rows > 64 ? pattern.rows - 64u : 0u;
    }
    if (rowsPast64 > size) __builtin_trap();
    return 0;
}
