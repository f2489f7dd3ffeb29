#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

class UObject;

// One parameter of a built-in brush builder. The flags only steer how the
// editor shows it; each builder converts the value by its own rules.
struct BuilderParam {
    std::string name;
    double value = 0;
    bool isInteger = false;
    bool isBoolean = false;
};

// A built-in brush builder and its parameters, in the order the editor lists them.
struct NativeBuilder {
    std::string name;
    std::vector<BuilderParam> params;
};

// Every built-in builder: the parameter list, the builder brush and the error
// text (may be null). True when the builder brush was rebuilt; on false the
// brush is as it was and the error text holds the reason.
using NativeBuilderFunction = bool (*)(const NativeBuilder& builder, UObject* brush, std::string* error);

// A fresh table of the built-in builders with their default parameters.
std::vector<NativeBuilder> builderParams();

// Runs the builder of that exact name; "Unknown brush builder" for any other.
// The error text is emptied first.
bool runNativeBuilder(const NativeBuilder& builder, UObject* brush, std::string* error);

// The value of the first parameter named exactly so; 0 when there is none.
double findBuilderParam(const NativeBuilder& builder, std::string_view name);

// Parameter conversions shared by the builders. The values come from an
// editor command line, so any double can arrive: NaN reads as 0 and values
// past the int range as its limits, never undefined.
// floor(value), held as a 32-bit integer.
int32_t builderFloor(const NativeBuilder& builder, std::string_view name);
// The nearest integer (halves to even), held as a 32-bit integer.
int32_t builderNearest(const NativeBuilder& builder, std::string_view name);
// A switch: on when present and not 0.
bool builderFlag(const NativeBuilder& builder, std::string_view name);

// No builder makes a brush of more faces than this: a count from the
// parameters could otherwise exhaust memory.
inline constexpr int64_t kMaxBuilderFaces = 100000;
// True when faces is within the limit; else false with the limit's message.
bool withinFaceLimit(int64_t faces, std::string* error);

// Sets the error text, when there is one, and gives false: the builders' way to fail a check.
bool builderFails(std::string* error, const char* message);

} // namespace vc
