#include "editor/geometry/poly_list_text.h"

#include "editor/geometry/poly.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string_view>
#include <utility>

namespace vc {
namespace {

// Flags a polygon may carry from the text: no build marks, no-merge or the
// two bits brush polygons never take over.
constexpr uint32_t kTextFlagMask = 0x3CFEFFFF;
// The vertices a polygon keeps on import; further Vertex lines are ignored.
constexpr size_t kMaxImportVertices = 16;

// Numbers never follow the process locale: a comma-decimal locale must not
// turn 1.5 into 1 or write 1,5 into a file another machine reads.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

float readFloat(const char* text) {
    const locale_t c = cLocale();
    return c ? strtof_l(text, nullptr, c) : std::strtof(text, nullptr);
}
long readLong(const std::string& text) {
    const locale_t c = cLocale();
    return c ? strtol_l(text.c_str(), nullptr, 10, c) : std::strtol(text.c_str(), nullptr, 10);
}
unsigned long readUnsignedLong(const std::string& text) {
    const locale_t c = cLocale();
    return c ? strtoul_l(text.c_str(), nullptr, 10, c) : std::strtoul(text.c_str(), nullptr, 10);
}

char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Appends "%+013.6f" of the value. Finite values go through to_chars, which
// rounds exactly as printf does and knows no locale.
void appendCoordinate(std::string& out, double value) {
    char digits[64];
    if (!std::isfinite(value)) {
        // Only inf and nan: the decimal point, the one locale-dependent character, cannot appear.
        const int n = std::snprintf(digits, sizeof digits, "%+013.6f", value);
        out.append(digits, size_t(n > 0 ? n : 0));
        return;
    }
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    std::string_view text(digits, size_t(r.ptr - digits));
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    out.push_back(negative ? '-' : '+');
    if (text.size() < 12) out.append(12 - text.size(), '0');
    out.append(text);
}

void appendVector(std::string& out, const Vector& v) {
    // One vector's text is cut at 127 characters, as a 128-byte buffer holds it.
    const size_t from = out.size();
    appendCoordinate(out, v.X);
    out.push_back(',');
    appendCoordinate(out, v.Y);
    out.push_back(',');
    appendCoordinate(out, v.Z);
    if (out.size() - from > 127) out.resize(from + 127);
}

void appendInt(std::string& out, int64_t value) {
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, size_t(r.ptr - digits));
}

// The vector of a NUL-terminated text of the given length.
Vector parseTerminated(const char* text, size_t length) {
    Vector v;
    v.X = readFloat(text);
    const void* comma = std::memchr(text, ',', length);
    if (!comma) return v;
    const char* y = static_cast<const char*>(comma) + 1;
    v.Y = readFloat(y);
    const size_t rest = length - size_t(y - text);
    comma = std::memchr(y, ',', rest);
    if (!comma) return v;
    v.Z = readFloat(static_cast<const char*>(comma) + 1);
    return v;
}

bool finite(const Vector& v) {
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}
bool finite(const Poly& poly) {
    for (const Vector& v : poly.vertices)
        if (!finite(v)) return false;
    return finite(poly.base) && finite(poly.normal) && finite(poly.textureU) && finite(poly.textureV);
}

// The reader's state between lines.
struct Reader {
    UPolys& polys;
    UClass* textureClass;
    Poly current;
    bool originSeen = false;
    // Between "Begin Polygon" and its "End Polygon": lines of a polygon
    // outside one, and a repeated "End Polygon", add nothing.
    bool open = false;
    std::string value;

    void beginPolygon(const T3dLine& rest) {
        current = Poly{};
        originSeen = false;
        open = true;
        if (findT3dValue(rest.start, rest.length, "LINK=", value)) current.link = int32_t(readLong(value));
        if (findT3dValue(rest.start, rest.length, "ITEM=", value)) current.itemName = Name(value);
        if (findT3dValue(rest.start, rest.length, "TEXTURE=", value) && textureClass && !value.empty())
            current.texture = objects::findObject(value, textureClass);
        uint32_t flags = 0;
        if (findT3dValue(rest.start, rest.length, "FLAGS=", value)) flags = uint32_t(readUnsignedLong(value));
        current.polyFlags = flags & kTextFlagMask;
    }

    void pan(const T3dLine& rest) {
        if (findT3dValue(rest.start, rest.length, "U=", value)) current.panU = int16_t(uint16_t(readLong(value)));
        if (findT3dValue(rest.start, rest.length, "V=", value)) current.panV = int16_t(uint16_t(readLong(value)));
    }

    void endPolygon() {
        if (finishImportedPolygon(current, originSeen)) polys.polys.push_back(std::move(current));
        current = Poly{};
        originSeen = false;
        open = false;
    }

    // One line, trailing spaces and CRs gone, NUL-terminated; false at "End PolyList".
    bool line(const char* text, size_t length) {
        const T3dLine whole{text, length};
        T3dLine l = whole;
        if (l.matchKeyword("END") && l.matchKeyword("POLYLIST")) return false;
        if ((l = whole).matchKeyword("BEGIN") && l.matchKeyword("POLYGON")) {
            beginPolygon(l);
        } else if (!open) {
            return true;
        } else if ((l = whole).matchKeyword("PAN")) {
            pan(l);
        } else if ((l = whole).matchKeyword("ORIGIN")) {
            current.base = parseTerminated(l.start, l.length);
            originSeen = true;
        } else if ((l = whole).matchKeyword("VERTEX")) {
            if (current.vertices.size() < kMaxImportVertices)
                current.vertices.push_back(parseTerminated(l.start, l.length));
        } else if ((l = whole).matchKeyword("TEXTUREU")) {
            current.textureU = parseTerminated(l.start, l.length);
        } else if ((l = whole).matchKeyword("TEXTUREV")) {
            current.textureV = parseTerminated(l.start, l.length);
        } else if ((l = whole).matchKeyword("END") && l.matchKeyword("POLYGON")) {
            endPolygon();
        }
        return true;
    }
};

} // namespace

bool finishImportedPolygon(Poly& poly, bool originSeen) {
    if (!originSeen && !poly.vertices.empty()) poly.base = poly.vertices[0];
    // Numbers past the float range read as infinities, and "nan" as NaN:
    // such a polygon is as unusable as a degenerate one.
    return geometry::finalize(poly) == 0 && finite(poly);
}

bool T3dLine::matchKeyword(const char* keyword) {
    size_t at = 0;
    while (at < length && isBlank(start[at]))
        ++at;
    for (const char* k = keyword; *k; ++k, ++at)
        if (at >= length || upper(start[at]) != *k) return false;
    if (at < length && isWordChar(start[at])) return false;
    while (at < length && isBlank(start[at]))
        ++at;
    start += at;
    length -= at;
    return true;
}

std::string exportPolyList(const UPolys& polys) {
    std::string out;
    // 58 bytes a vector line while coordinates stay below 100,000, and about
    // 96 for the header, Pan and End lines: close to the size, so a large
    // list is not given half as much memory again as it uses.
    size_t size = 32;
    for (const Poly& poly : polys.polys)
        size += 96 + 58 * (4 + poly.vertices.size());
    out.reserve(size);
    out += "Begin PolyList\r\n";
    for (const Poly& poly : polys.polys) {
        out += "   Begin Polygon";
        if (!poly.itemName.isNone()) {
            out += " Item=";
            out += poly.itemName.toString();
        }
        if (poly.texture) {
            out += " Texture=";
            out += poly.texture->name.toString();
        }
        if (poly.polyFlags != 0) {
            out += " Flags=";
            appendInt(out, int32_t(poly.polyFlags));
        }
        if (poly.link != -1) {
            out += " Link=";
            appendInt(out, poly.link);
        }
        out += "\r\n      Origin   ";
        appendVector(out, poly.base);
        out += "\r\n      Normal   ";
        appendVector(out, poly.normal);
        out += "\r\n";
        if (poly.panU != 0 || poly.panV != 0) {
            out += "      Pan      U=";
            appendInt(out, poly.panU);
            out += " V=";
            appendInt(out, poly.panV);
            out += "\r\n";
        }
        out += "      TextureU ";
        appendVector(out, poly.textureU);
        out += "\r\n      TextureV ";
        appendVector(out, poly.textureV);
        out += "\r\n";
        for (const Vector& v : poly.vertices) {
            out += "      Vertex   ";
            appendVector(out, v);
            out += "\r\n";
        }
        out += "   End Polygon\r\n";
    }
    out += "End PolyList\r\n";
    return out;
}

void importPolyList(UPolys& polys, const char* text, size_t length) {
    polys.polys.clear();
    Reader reader{polys, objects::findClass("Engine.Texture"), Poly{}, false, false, std::string()};
    std::string line;
    size_t at = 0;
    while (at < length) {
        const void* lf = std::memchr(text + at, '\n', length - at);
        const size_t end = lf ? size_t(static_cast<const char*>(lf) - text) : length;
        size_t n = end - at;
        while (n > 0 && (text[at + n - 1] == ' ' || text[at + n - 1] == '\r'))
            --n;
        line.assign(text + at, n);
        at = lf ? end + 1 : length;
        if (!reader.line(line.c_str(), line.size())) break;
    }
}

std::string formatT3dVector(float x, float y, float z) {
    std::string out;
    appendVector(out, Vector{x, y, z});
    return out;
}

Vector parseT3dVector(const char* text, size_t length) {
    const std::string copy(text, length);
    return parseTerminated(copy.c_str(), copy.size());
}

bool findT3dValue(const char* text, size_t length, const char* key, std::string& value) {
    const std::string upperLine = geometry::upperCaseCopy(text, length);
    const size_t found = upperLine.find(key);
    if (found == std::string::npos) return false;
    size_t from = found + std::strlen(key), to = from;
    while (to < length) {
        const char c = text[to];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')' || c == ',') break;
        ++to;
    }
    value.assign(text + from, to - from);
    return true;
}

namespace geometry {

std::string upperCaseCopy(const char* text, size_t length) {
    std::string out(text, length);
    for (char& c : out)
        c = upper(c);
    return out;
}

} // namespace geometry
} // namespace vc
