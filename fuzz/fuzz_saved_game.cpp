#include "engine/core/bytecode.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/struct.h"
#include "engine/vm/startup.h"
#include "fuzz/fuzz_package_loading.h"

#include <cstddef>
#include <cstdint>
#include <exception>

// Loads every export of an arbitrary package as a saved game on the sample
// game data: with the latent actions of saved state frames restored, and a
// restored frame that runs code may only resume where a statement of its
// code starts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        return true;
    }();
    (void)started;
    loadFuzzPackage(
        data, size,
        [](vc::UObject& object) {
            const vc::StateFrame* frame = object.stateFrameData.get();
            if (!frame || !frame->code || !frame->node) return;
            const auto& script = frame->node->script;
            if (frame->code < script.data() || frame->code >= script.data() + script.size()) __builtin_trap();
            try {
                if (!vc::Bytecode::startsStatement(script, size_t(frame->code - script.data()))) __builtin_trap();
            } catch (const std::exception&) {
                __builtin_trap();
            }
        },
        true);
    return 0;
}
