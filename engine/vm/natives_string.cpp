/*
 * Implements the script operators and functions on strings, along with logging, warnings and text
 * lookup. Each native reads its arguments from the frame in order, calls endParms once they are
 * all read, and only then computes its answer. Natives that yield a value hand it to writeResult,
 * while the log and warning natives leave the result pointer alone. The comparisons share one
 * template and differ only in the operation they pass in. registerStringNatives ties the natives
 * to their numbers, except Localize, which it registers by name.
 */
#include "engine/vm/natives_string.h"

#include "engine/core/localization.h"
#include "engine/core/name.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace vc {
namespace {

using vm::readArg;
using vm::writeResult;

// The default count of Mid.
constexpr int32_t kDefaultMidCount = 65535;

// Reads the operands in two separate statements because C++ leaves the evaluation order of
// function arguments open; nesting both reads inside the call to op could swap a and b.
template <typename Op> void compare(Frame& frame, void* result, Op op) {
    const std::string a = readArg<std::string>(frame);
    const std::string b = readArg<std::string>(frame);
    frame.endParms();
    writeResult(result, op(a, b));
}

// Byte-wise order of unsigned bytes, the shorter string first on a common
// prefix (what string_view's comparison does).
int order(std::string_view a, std::string_view b) {
    return a.compare(b);
}

} // namespace

void nativeStringConcat(UObject*, Frame& frame, void* result) {
    // Not const, so that b can be appended in place and the finished string handed on with
    // std::move.
    std::string a = readArg<std::string>(frame);
    const std::string b = readArg<std::string>(frame);
    frame.endParms();
    a += b;
    writeResult(result, std::move(a));
}

void nativeStringConcatSpaced(UObject*, Frame& frame, void* result) {
    std::string a = readArg<std::string>(frame);
    const std::string b = readArg<std::string>(frame);
    frame.endParms();
    // The space goes in even when an operand is empty, so "a" and "" give "a ".
    a += ' ';
    a += b;
    writeResult(result, std::move(a));
}

// Case counts in the ordering: "B" (byte 66) is less than "a" (byte 97), and "ab" is less than
// "abc".
void nativeStringLess(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return order(a, b) < 0; });
}
void nativeStringGreater(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return order(a, b) > 0; });
}
void nativeStringLessEqual(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return order(a, b) <= 0; });
}
void nativeStringGreaterEqual(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return order(a, b) >= 0; });
}
// Length and every byte must match, so two strings that differ only after a zero byte are unequal.
void nativeStringEqual(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return a == b; });
}
void nativeStringNotEqual(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return a != b; });
}
void nativeStringEqualIgnoreCase(UObject*, Frame& frame, void* result) {
    compare(frame, result, [](const std::string& a, const std::string& b) { return equalsIgnoreCase(a, b); });
}

void nativeStringLength(UObject*, Frame& frame, void* result) {
    const std::string s = readArg<std::string>(frame);
    frame.endParms();
    // Clamped before the cast, since a larger size would not fit and could come out negative.
    writeResult(result, int32_t(std::min<size_t>(s.size(), INT32_MAX)));
}

void nativeStringFind(UObject*, Frame& frame, void* result) {
    const std::string a = readArg<std::string>(frame);
    const std::string b = readArg<std::string>(frame);
    frame.endParms();
    int32_t position = 0;
    // An empty b counts as found at 0, even in an empty a. Otherwise the first match gives a
    // zero-based position: "lo" in "hello" gives 3.
    if (!b.empty()) {
        const size_t at = a.find(b);
        // -1 stands both for no match and for a position too large for int32_t.
        position = at == std::string::npos || at > size_t(INT32_MAX) ? -1 : int32_t(at);
    }
    writeResult(result, position);
}

void nativeStringMid(UObject*, Frame& frame, void* result) {
    std::string s = readArg<std::string>(frame);
    const int32_t index = readArg<int32_t>(frame);
    // Without a count, at most 65535 characters from index on are returned, even when the string
    // is longer.
    const int32_t count = vm::readOptionalArg<int32_t>(frame, kDefaultMidCount);
    frame.endParms();
    // 32-bit unsigned arithmetic: a negative index lies past the end, and an
    // end that wraps below the start gives nothing.
    const uint32_t length = uint32_t(std::min<size_t>(s.size(), UINT32_MAX));
    // For "hello", index 1 and count 3 give start 1 and end 4, so "ell". Index -1 and count 3 give
    // start 5 and an end wrapped to 2, so nothing. Index 0 and count -1 give end 4294967295, which
    // the substr call cuts to 5, so the whole string.
    const uint32_t start = std::min(uint32_t(index), length);
    const uint32_t end = uint32_t(index) + uint32_t(count);
    if (end < start)
        s.clear();
    else
        s = s.substr(start, std::min(end, length) - start);
    writeResult(result, std::move(s));
}

void nativeStringLeft(UObject*, Frame& frame, void* result) {
    std::string s = readArg<std::string>(frame);
    const int32_t count = readArg<int32_t>(frame);
    frame.endParms();
    // The sign is tested first because casting a negative count to size_t would make it huge. A
    // count at or beyond the length leaves the string whole.
    if (count <= 0)
        s.clear();
    else if (size_t(count) < s.size())
        s.resize(size_t(count));
    writeResult(result, std::move(s));
}

// Drops characters from the front: "hello" with count 2 erases the first 3 and leaves "lo". A
// count of zero or less gives an empty string.
void nativeStringRight(UObject*, Frame& frame, void* result) {
    std::string s = readArg<std::string>(frame);
    const int32_t count = readArg<int32_t>(frame);
    frame.endParms();
    if (count <= 0)
        s.clear();
    else if (size_t(count) < s.size())
        s.erase(0, s.size() - size_t(count));
    writeResult(result, std::move(s));
}

void nativeStringUpper(UObject*, Frame& frame, void* result) {
    std::string s = readArg<std::string>(frame);
    frame.endParms();
    // Only a to z change; the test on plain byte values does not depend on the locale and leaves
    // accented letters alone.
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    writeResult(result, std::move(s));
}

void nativeCharFromCode(UObject*, Frame& frame, void* result) {
    const int32_t code = readArg<int32_t>(frame);
    frame.endParms();
    // Only the low 16 bits count; codes beyond one byte have no character.
    const uint16_t low = uint16_t(code);
    // Stays empty when the low bits are zero, so codes 0 and 65536 both give "". Code 65601 is
    // 65536 + 65 and gives "A"; code -1 becomes 65535 and gives "?".
    std::string s;
    if (low >= 256)
        s = "?";
    else if (low != 0)
        s.assign(1, char(low));
    writeResult(result, std::move(s));
}

void nativeCodeOfChar(UObject*, Frame& frame, void* result) {
    const std::string s = readArg<std::string>(frame);
    frame.endParms();
    // Going through uint8_t keeps bytes above 127 positive where char is signed: byte 0xE9 gives
    // 233, not -23. An empty string gives 0, as does one that starts with a zero byte.
    writeResult(result, s.empty() ? int32_t(0) : int32_t(uint8_t(s[0])));
}

void nativeLog(UObject*, Frame& frame, void*) {
    const std::string message = readArg<std::string>(frame);
    // Built once, on the first call, and reused as the tag when the script passes none.
    static const Name scriptLog("ScriptLog");
    const Name tag = vm::readOptionalNameArg(frame, scriptLog);
    frame.endParms();
    // The message ends at its first zero byte, if it has one.
    std::fprintf(stderr, "%s: %s\n", tag.c_str(), message.c_str());
}

void nativeWarn(UObject*, Frame& frame, void*) {
    const std::string message = readArg<std::string>(frame);
    frame.endParms();
    frame.scriptWarning(message);
}

void nativeLocalize(UObject*, Frame& frame, void* result) {
    const std::string section = readArg<std::string>(frame);
    const std::string key = readArg<std::string>(frame);
    const std::string package = readArg<std::string>(frame);
    frame.endParms();
    writeResult(result, localize(section, key, package));
}

void vm::registerStringNatives() {
    static constexpr std::pair<int, Native> kNatives[] = {
        {112, nativeStringConcat},  {168, nativeStringConcatSpaced}, {115, nativeStringLess},
        {116, nativeStringGreater}, {120, nativeStringLessEqual},    {121, nativeStringGreaterEqual},
        {122, nativeStringEqual},   {123, nativeStringNotEqual},     {124, nativeStringEqualIgnoreCase},
        {125, nativeStringLength},  {126, nativeStringFind},         {127, nativeStringMid},
        {128, nativeStringLeft},    {234, nativeStringRight},        {235, nativeStringUpper},
        {236, nativeCharFromCode},  {237, nativeCodeOfChar},         {231, nativeLog},
        {232, nativeWarn},
    };
    // Each number must stay paired with its native, since the number is all that selects the
    // function here.
    for (const auto& [number, native] : kNatives)
        registerNative(number, native);
    static constexpr NamedNativeEntry natives[] = {
        {"Core.Object", "Localize", "string(string, string, string)", nativeLocalize},
    };
    registerNamedNatives(natives);
}

} // namespace vc
