#include "engine/natives/command_words.h"

#include "engine/core/config_file.h"

#include <cmath>
#include <cstdlib>

namespace vc {

namespace {

// The C scan formats skip this set before a number.
bool isScanSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string trimSpaces(std::string_view text) {
    // The ini reader trims the same four characters.
    return config::trim(text);
}

std::pair<std::string, std::string> splitFirstWord(std::string_view text) {
    const std::string trimmed = trimSpaces(text);
    const size_t cut = trimmed.find_first_of(" \t");
    if (cut == std::string::npos) return {trimmed, std::string()};
    return {trimmed.substr(0, cut), trimSpaces(std::string_view(trimmed).substr(cut))};
}

bool scanInt(std::string_view text, size_t& pos, int32_t& value) {
    size_t at = pos;
    while (at < text.size() && isScanSpace(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    const size_t digits = at;
    int64_t magnitude = 0;
    bool inRange = true;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + (text[at] - '0');
        // Past 2^31 nothing fits; keep reading the digits all the same.
        if (magnitude > int64_t(INT32_MAX) + 1) {
            inRange = false;
            magnitude = int64_t(INT32_MAX) + 2;
        }
    }
    if (at == digits) return false;
    const int64_t signedValue = negative ? -magnitude : magnitude;
    if (!inRange || signedValue > INT32_MAX || signedValue < INT32_MIN) return false;
    value = int32_t(signedValue);
    pos = at;
    return true;
}

bool scanFloat(std::string_view text, size_t& pos, float& value) {
    size_t at = pos;
    while (at < text.size() && isScanSpace(text[at]))
        ++at;
    // strtof needs a terminated text; a number is short, so copy up to the
    // next whitespace.
    size_t end = at;
    while (end < text.size() && !isScanSpace(text[end]) && text[end] != '\0')
        ++end;
    const std::string token(text.substr(at, end - at));
    if (token.empty()) return false;
    char* stop = nullptr;
    const float read = std::strtof(token.c_str(), &stop);
    if (stop == token.c_str() || !std::isfinite(read)) return false;
    value = read;
    pos = at + size_t(stop - token.c_str());
    return true;
}

} // namespace vc
