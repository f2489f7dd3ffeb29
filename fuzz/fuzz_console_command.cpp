#include "fuzz/console_world.h"

#include <cstddef>
#include <cstdint>

// Runs the bytes as one console line on the sample map. Any line may only
// ever answer a text: no crash, no hang, no unbounded allocation.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ConsoleFuzzWorld world;
    if (size > 4096) return 0;
    world.run(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
