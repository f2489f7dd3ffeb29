/*
 * Reads command lines held as counted views. parseCommand eats words from the front of the
 * caller's own view, while the KEY= readers take the view by value and search it from its start,
 * so parameters may stand in any order. The typed readers get the text behind a key from
 * findParam, parseBool by way of parseString, and the numeric ones pass it to a converter that
 * stops at the view's end. The only state kept between calls is the C locale object in readDouble.
 */
#include "engine/core/command_grammar.h"

#include "engine/core/name.h"

#include <cstdlib>
#include <limits>
#include <locale.h>

namespace vc::compiler {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The white space that strtol and strtod skip in the C locale.
bool isCSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDelimiter(char c) {
    return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ',';
}

// strtol with base 10 on a counted text: saturates at the 64-bit limits.
int64_t readDecimal(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isCSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    // Accumulated as a magnitude so that the most negative value fits.
    uint64_t magnitude = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                    : uint64_t(std::numeric_limits<int64_t>::max());
    bool saturated = false;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        unsigned digit = unsigned(text[at] - '0');
        // Tested before multiplying, so the magnitude cannot wrap. With the positive limit
        // 9223372036854775807 and magnitude 922337203685477580, a 7 still fits but an 8 saturates.
        // The flag must stick: otherwise a small digit after the refused one could still be added.
        if (saturated || magnitude > (limit - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (saturated) magnitude = limit;
    // Negated while unsigned, because a magnitude of 2^63 has no positive int64_t counterpart.
    return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

// strtod in the C locale on a counted text. Only the bytes that strtod could
// take (sign, digits, point, exponent, hex digits, inf, nan(...)) are copied
// out, so the parse stops at the view's end.
double readDouble(std::string_view text) {
    size_t at = 0;
    while (at < text.size() && isCSpace(text[at]))
        ++at;
    size_t end = at;
    while (end < text.size()) {
        char c = text[end];
        if (!isAsciiAlnum(c) && c != '.' && c != '+' && c != '-' && c != '_' && c != '(' && c != ')') break;
        ++end;
    }
    // The copy supplies the NUL that strtod needs. It may run past the number: "12abc" is copied
    // whole and strtod stops at the a.
    std::string number(text.substr(at, end - at));
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(number.c_str(), nullptr, cLocale);
}

} // namespace

bool parseCommand(std::string_view& view, std::string_view word) {
    while (!view.empty() && isBlank(view.front()))
        view.remove_prefix(1);
    if (view.size() < word.size()) return false;
    if (!equalsIgnoreCase(view.substr(0, word.size()), word)) return false;
    // Stops NEW from matching NEWER; NEW_X still matches, since an underscore is not alphanumeric.
    if (view.size() > word.size() && isAsciiAlnum(view[word.size()])) return false;
    view.remove_prefix(word.size());
    while (!view.empty() && isBlank(view.front()))
        view.remove_prefix(1);
    return true;
}

bool findParam(std::string_view view, std::string_view key, std::string_view& value) {
    if (view.size() < key.size()) return false;
    for (size_t p = 0; p + key.size() <= view.size(); ++p) {
        if (equalsIgnoreCase(view.substr(p, key.size()), key)) {
            // The result points into the caller's text. Searching "FILENAME=a NAME=b" for NAME=
            // yields "a NAME=b".
            value = view.substr(p + key.size());
            return true;
        }
    }
    return false;
}

bool parseString(std::string_view view, std::string_view key, std::string& value) {
    std::string_view text;
    if (!findParam(view, key, text)) return false;
    if (!text.empty() && text.front() == '"') {
        text.remove_prefix(1);
        // Without a closing quote, find gives npos and substr takes the rest.
        value.assign(text.substr(0, text.find('"')));
        return true;
    }
    size_t end = 0;
    while (end < text.size() && !isDelimiter(text[end]))
        ++end;
    value.assign(text.substr(0, end));
    return true;
}

bool parseInt(std::string_view view, std::string_view key, int32_t& value) {
    std::string_view text;
    if (!findParam(view, key, text)) return false;
    // Wraps instead of clamping: 4294967295 becomes -1.
    value = int32_t(uint32_t(uint64_t(readDecimal(text))));
    return true;
}

bool parseByte(std::string_view view, std::string_view key, uint8_t& value) {
    std::string_view text;
    if (!findParam(view, key, text)) return false;
    value = uint8_t(uint64_t(readDecimal(text)));
    // "256" stores 0 and succeeds, "-1" stores 255 and succeeds, while "x" or "-0" stores 0 and
    // fails.
    return value != 0 || (!text.empty() && isDigit(text.front()));
}

bool parseFloat(std::string_view view, std::string_view key, float& value) {
    std::string_view text;
    if (!findParam(view, key, text)) return false;
    // Quotes are not stripped here, so a quoted number reads as 0.
    value = float(readDouble(text));
    return true;
}

double parseLeadingDouble(std::string_view text) {
    return readDouble(text);
}

bool parseBool(std::string_view view, std::string_view key, bool& value) {
    std::string text;
    if (!parseString(view, key, text)) return false;
    // The return value reports only that the key was found: "Yes" or an empty text stores false
    // and still returns true.
    value = equalsIgnoreCase(text, "On") || equalsIgnoreCase(text, "True") || equalsIgnoreCase(text, "1");
    return true;
}

} // namespace vc::compiler
