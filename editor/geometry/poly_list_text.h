#pragma once

#include "engine/core/math_types.h"

#include <cstddef>
#include <string>

// The text form of a polygon list: a "Begin PolyList" ... "End PolyList"
// block with one "Begin Polygon" ... "End Polygon" block per polygon, as brush
// files, T3D text and the clipboard carry it. Numbers are written and read in
// the "C" locale whatever the process locale is.
namespace vc {

class UPolys;
struct Poly;

// A cursor over the rest of one text line.
struct T3dLine {
    const char* start = nullptr;
    size_t length = 0;

    // Consumes the keyword (upper case) after any spaces and tabs, compared
    // case-insensitively, when the character after it is not a letter, digit
    // or "_"; then the spaces and tabs after it too. Else the cursor stays.
    bool matchKeyword(const char* keyword);
    // The T3D reader's word match: after whitespace (C isspace) at both ends
    // is ignored, the word (compared lower-cased) must start the view and be
    // followed by whitespace or the end; the view then moves past it and the
    // whitespace after it. Else the view stays as it was.
    bool matchWord(const char* word);
};

// The block of the list's polygons; every line ends in CR LF.
std::string exportPolyList(const UPolys& polys);
// Replaces the list's polygons with those of the text. Nothing is reported:
// malformed numbers read as 0, unknown lines are skipped, degenerate
// polygons are dropped, and reading stops at "End PolyList" or the text's end.
void importPolyList(UPolys& polys, const char* text, size_t length);

// Finishes a polygon the text gave as the import does (its base at its first
// vertex when no Origin line set one, its normal and texture axes made);
// false when the import drops it: fewer than three distinct vertices, no
// area, or a number that is not finite.
bool finishImportedPolygon(Poly& poly, bool originSeen);

// "%+013.6f,%+013.6f,%+013.6f", cut at 127 characters.
std::string formatT3dVector(float x, float y, float z);
// X, then Y after the first comma and Z after the next; a missing part is 0.
Vector parseT3dVector(const char* text, size_t length);
// The line's own text after the first occurrence of the key (upper case,
// found case-insensitively, anywhere) up to a space, tab, CR, LF, ")" or ","
// or the line's end; false when the key does not occur.
bool findT3dValue(const char* text, size_t length, const char* key, std::string& value);

namespace geometry {

// A copy with every ASCII letter in upper case (the "C" locale's toupper).
std::string upperCaseCopy(const char* text, size_t length);

} // namespace geometry
} // namespace vc
