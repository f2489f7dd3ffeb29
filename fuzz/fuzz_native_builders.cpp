// The built-in brush builders with any parameter values, as an editor command
// line read with strtod may give them (not-a-number, infinities, values past
// the int range, fractions), parameters missing, repeated or unknown, and any
// builder name. No input may be undefined, exhaust memory or hang; every
// failure names its reason. No brush is given, so a build ends at the write.

#include "editor/geometry/native_builders.h"
#include "fuzz/byte_input.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Mostly small whole numbers and halves, now and then any double at all.
double paramValue(ByteInput& in) {
    const uint8_t kind = in.byte();
    if (kind < 0xe0) return double(in.small()) + (kind & 1 ? 0.5 : 0.0);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | in.byte();
    return std::bit_cast<double>(bits);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ByteInput in{data, size, 1};
    const std::vector<vc::NativeBuilder> table = vc::builderParams();
    const uint8_t pick = in.byte();
    vc::NativeBuilder builder = table[pick % table.size()];
    if (pick >= 0xf0) builder.name.assign(reinterpret_cast<const char*>(data), size < 12 ? size : 12);
    // Each parameter keeps its default, takes a value, or is left out.
    std::vector<vc::BuilderParam> params;
    for (vc::BuilderParam param : builder.params) {
        const uint8_t op = in.byte();
        if (op % 4 == 3) continue;
        if (op % 4 != 0) param.value = paramValue(in);
        params.push_back(param);
        if (op & 0x80) params.push_back({param.name, paramValue(in), false, false});
    }
    builder.params = std::move(params);

    std::string error = "stale";
    if (vc::runNativeBuilder(builder, nullptr, &error)) std::abort();
    if (error.empty() || error == "stale") std::abort();
    // Once more without an error text, where a check failed: a build that
    // reached the write has shown its path already and may be near the limit.
    if (error != "The builder brush has no model" && vc::runNativeBuilder(builder, nullptr, nullptr))
        std::abort();
    return 0;
}
