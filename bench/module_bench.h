#pragma once

// The 32-channel module the player and mixer benchmarks render, the peer
// player set up to render it as ours does, and the thread CPU clock they time
// it with.

#include "tests/audio/module_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#ifdef KELVOX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace vc::bench {

// 32 channels that all play: looping 16-bit samples, the volume column and
// vibrato, slides and portamento.
inline const std::vector<uint8_t>& moduleBytes() {
    static const std::vector<uint8_t> bytes = [] {
        using namespace vc::test::modules;
        Module m;
        m.orders = {0, 1, 2, 3};
        std::mt19937 random(3);
        for (int s = 0; s < 8; ++s) {
            Sample sample;
            sample.sixteenBit = true;
            for (int i = 0; i < 8000; ++i)
                sample.left.push_back(int32_t(12000 * std::sin(i * (0.02 + 0.01 * s))) +
                                      int32_t(random() % 2000));
            sample.loop = true;
            sample.loopStart = 2000;
            sample.loopEnd = 8000;
            m.samples.push_back(sample);
        }
        m.channelPan.fill(32);
        m.patterns.resize(4);
        static const uint8_t commands[] = {8, 4, 5, 6, 7, 0};
        for (Pattern& p : m.patterns) {
            for (int row = 0; row < 64; ++row) {
                for (int channel = 0; channel < 32; ++channel) {
                    Cell c;
                    c.row = row;
                    c.channel = channel;
                    if ((row + channel) % 4 == 0) {
                        c.note = uint8_t(36 + random() % 36);
                        c.instrument = uint8_t(1 + random() % 8);
                        c.volume = uint8_t(20 + random() % 40);
                    }
                    const uint8_t command = commands[random() % 6];
                    if (command) {
                        c.command = command;
                        c.parameter = command == 4 ? 0x01 : uint8_t(0x11 + random() % 0x30);
                    }
                    if (c.note || c.command) p.cells.push_back(c);
                }
            }
        }
        return writeIt(m);
    }();
    return bytes;
}

#ifdef KELVOX_HAVE_OPENMPT
// The peer player on the module, repeating for ever and resampling linearly
// like ours (its default is an 8-tap windowed sinc, a different and costlier
// interpolation).
inline openmpt_module* openPeer() {
    openmpt_module* module = openmpt_module_create_from_memory2(moduleBytes().data(), moduleBytes().size(), nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!module) std::abort();
    openmpt_module_set_repeat_count(module, -1);
    if (!openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2)) std::abort();
    return module;
}
#endif

// Thread CPU seconds: on a loaded machine wall time says more about the neighbours.
inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

} // namespace vc::bench
