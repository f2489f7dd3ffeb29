/*
 * Tests whether a line begins with a given word, ignoring case and outer white space, and on a
 * match moves the line past it; a failed match leaves the line untouched.
 */
#include "editor/geometry/poly_list_text.h"

#include <cctype>
#include <cstring>

namespace vc {

bool T3dLine::matchWord(const char* word) {
    const auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    const char* from = start;
    size_t n = start ? length : 0;
    while (n > 0 && space(*from)) {
        ++from;
        --n;
    }
    while (n > 0 && space(from[n - 1]))
        --n;
    const size_t w = std::strlen(word);
    if (n < w) return false;
    for (size_t i = 0; i < w; ++i)
        if (lower(from[i]) != lower(word[i])) return false;
    // A longer word must not match: "Polygon" refuses "PolygonList" but accepts "Polygon Item=x".
    if (n > w && !space(from[w])) return false;
    from += w;
    n -= w;
    while (n > 0 && space(*from)) {
        ++from;
        --n;
    }
    start = from;
    length = n;
    return true;
}

} // namespace vc
