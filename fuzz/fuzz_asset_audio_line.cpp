#include "fuzz/asset_audio_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Any command line, as a script's #exec line or the editor's import verb
// gives it: no crash, no read of a file above the cap, no write above the
// folder the export runs in.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::AudioSandbox sandbox;
    // The length's parity picks the folder the line runs from.
    sandbox.run(std::string(reinterpret_cast<const char*>(data), size), size % 2 == 1);
    return 0;
}
