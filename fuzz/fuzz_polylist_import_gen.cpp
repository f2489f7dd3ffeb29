// Writes well-formed polygon lists from the input (coordinates on a grid of
// eighths, so six decimals hold them exactly; any flags, links, pans and item
// names), exports them, varies the text as other writers do (lower case,
// LF line ends, trailing blanks, tabs before the keywords) and reads it back.
// The list read must be the list written, as its finalised copy gives it.

#include "editor/geometry/poly.h"
#include "editor/geometry/poly_list_text.h"
#include "engine/resources/resource_classes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : uint8_t(0); }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | byte();
        return w;
    }
    float coordinate() {
        const int16_t steps = int16_t(uint16_t(byte() << 8 | byte()));
        return steps == -32768 ? -0.0f : float(steps) * 0.125f;
    }
    vc::Vector vector() {
        const float x = coordinate(), y = coordinate();
        return {x, y, coordinate()};
    }
};

bool same(const vc::Vector& a, const vc::Vector& b) {
    return a.X == b.X && a.Y == b.Y && a.Z == b.Z;
}

std::string varied(const std::string& text, uint8_t how) {
    std::string out;
    out.reserve(text.size() * 2);
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (lineStart && (how & 8)) out += "\t ";
        lineStart = false;
        if (c == '\r' && (how & 2)) continue;
        if (c == '\n') {
            if (how & 4) {
                // Blanks before the line end: after the CR when one is kept.
                if (!out.empty() && out.back() == '\r') out.insert(out.size() - 1, "  ");
                else out += "  ";
            }
            lineStart = true;
        }
        if ((how & 1) && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        out.push_back(c);
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    const uint8_t how = in.byte();
    vc::UPolys written;
    for (int count = in.byte() % 12; count > 0; --count) {
        vc::Poly poly;
        poly.base = in.vector();
        if (in.byte() & 1) poly.normal = in.vector();
        if (in.byte() & 1) {
            poly.textureU = in.vector();
            poly.textureV = in.vector();
        }
        for (int k = in.byte() % 20; k > 0; --k)
            poly.vertices.push_back(in.vector());
        poly.polyFlags = in.word();
        poly.link = int32_t(in.word());
        poly.panU = int16_t(in.byte() << 8 | in.byte());
        poly.panV = int16_t(in.byte() << 8 | in.byte());
        std::string item;
        for (int k = in.byte() % 6; k > 0; --k)
            item.push_back("abcXYZ_09"[in.byte() % 9]);
        poly.itemName = vc::Name(item);
        written.polys.push_back(std::move(poly));
    }

    const std::string text = varied(vc::exportPolyList(written), how);
    vc::UPolys read;
    vc::importPolyList(read, text.data(), text.size());

    size_t next = 0;
    for (const vc::Poly& original : written.polys) {
        vc::Poly expected = original;
        expected.normal = {};
        if (expected.vertices.size() > 16) expected.vertices.resize(16);
        if (vc::geometry::finalize(expected) != 0) continue;
        if (next >= read.polys.size()) std::abort();
        const vc::Poly& got = read.polys[next++];
        if (got.vertices.size() != expected.vertices.size()) std::abort();
        for (size_t k = 0; k < got.vertices.size(); ++k)
            if (!same(got.vertices[k], expected.vertices[k])) std::abort();
        if (!same(got.base, expected.base) || !same(got.normal, expected.normal) ||
            !same(got.textureU, expected.textureU) || !same(got.textureV, expected.textureV))
            std::abort();
        if (got.polyFlags != (original.polyFlags & 0x3CFEFFFFu) || got.link != original.link ||
            got.panU != original.panU || got.panV != original.panV || got.itemName != original.itemName ||
            got.texture || got.actor || got.brushPoly != -1)
            std::abort();
    }
    if (next != read.polys.size()) std::abort();
    return 0;
}
