#include "editor/assets/glyph_grid.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace vc::compiler {
namespace {

constexpr uint8_t FrameIndex = 255;
constexpr int FirstCell = 32;

// Codes 161 to 255 in order; the lower half maps to the cell of its own number.
constexpr uint8_t UpperCells[95] = {
    173, 184, 156, 207, 190, 124, 245, 0,   184, 166, 174, 170, 196, 169, 238, 248, 241, 253, 252,
    239, 230, 244, 250, 247, 251, 248, 175, 172, 171, 243, 168, 183, 181, 182, 199, 142, 143, 146,
    128, 212, 144, 210, 211, 222, 214, 215, 216, 209, 165, 227, 224, 226, 229, 153, 158, 157, 235,
    233, 234, 154, 237, 231, 225, 133, 160, 131, 196, 132, 134, 145, 135, 138, 130, 136, 137, 141,
    161, 140, 139, 208, 164, 149, 162, 147, 228, 148, 246, 155, 151, 163, 150, 129, 236, 232, 152};

// Whether the pixel array holds every pixel of the sides.
bool complete(const PalettedImage& image) {
    return image.pixels.size() >= size_t(image.width) * image.height;
}

bool columnIsEmpty(const PalettedImage& image, int64_t x, int64_t top, int64_t bottom) {
    const int64_t width = image.width;
    for (int64_t y = top; y <= bottom; ++y)
        if (image.pixels[size_t(y * width + x)] != 0) return false;
    return true;
}

// The first `limit` columns from `from` to `to` (inclusive) that are all 0
// from row `top` to row `bottom`; none when those rows are not all inside
// the image.
std::vector<int64_t> emptyColumns(const PalettedImage& image, int64_t from, int64_t to, int64_t top,
                                  int64_t bottom, int64_t limit) {
    std::vector<int64_t> found;
    if (!complete(image) || top < 0 || bottom >= int64_t(image.height) || bottom < top) return found;
    to = std::min<int64_t>(to, int64_t(image.width) - 1);
    for (int64_t x = std::max<int64_t>(from, 0); x <= to && int64_t(found.size()) < limit; ++x)
        if (columnIsEmpty(image, x, top, bottom)) found.push_back(x);
    return found;
}

// The frames between the separators: S[m] to S[m + 1] on one band.
void appendSpan(const std::vector<int64_t>& separators, int64_t top, int64_t height,
                std::vector<GlyphFrame>& frames) {
    for (size_t m = 0; m + 1 < separators.size(); ++m)
        frames.push_back({int32_t(separators[m]), int32_t(top),
                          int32_t(separators[m + 1] - separators[m] - 1), int32_t(height)});
}

// placeGlyphCells on separator columns found beforehand: `candidates` are the
// empty columns strictly between a and b, in order, at least count − 1 of
// them when there are that many.
bool placeOnColumns(const PalettedImage& image, int64_t a, int64_t b, int64_t r, int64_t h, int64_t count,
                    const std::vector<int64_t>& candidates, std::vector<GlyphFrame>& frames) {
    if (count < 1) return false;
    std::vector<int64_t> separators{a};
    for (size_t m = 0; m < candidates.size() && int64_t(separators.size()) < count; ++m)
        separators.push_back(candidates[m]);
    separators.push_back(b);
    if (int64_t(separators.size()) != count + 1 || !regionIsEmpty(image, a, r + h + 1, b, r + h + 1) ||
        !regionIsEmpty(image, a, r, b, r))
        return false;
    appendSpan(separators, r, h, frames);
    return true;
}

bool insideImage(const PalettedImage& image, const GlyphFrame& frame) {
    return frame.X >= 0 && frame.Y >= 0 && frame.width >= 0 && frame.height >= 0 &&
           int64_t(frame.X) + frame.width + 1 < int64_t(image.width) &&
           int64_t(frame.Y) + frame.height + 1 < int64_t(image.height);
}

// One run of missing cells i … j − 1 between the known cells p (cell i − 1)
// and q (cell j).
bool placeMissingRun(const PalettedImage& image, const Glyph& p, const Glyph& q, int64_t d,
                     std::vector<GlyphFrame>& frames, size_t first) {
    const int64_t F = int64_t(p.X) + p.width;
    const int64_t pTop = int64_t(p.Y) - 1;
    const int64_t pBottom = int64_t(p.Y) + p.height;
    const int64_t qRight = int64_t(q.X) - 1;
    const int64_t qTop = int64_t(q.Y) - 1;
    if (p.Y == q.Y) {
        const std::vector<int64_t> columns = emptyColumns(image, F + 1, qRight - 1, pTop, pBottom, d - 1);
        return placeOnColumns(image, F, qRight, pTop, p.height, d, columns, frames);
    }

    // The left end of p's band: p's own frame or one appended before on its top row.
    int64_t k = int64_t(p.X) - 1;
    for (size_t m = first; m < frames.size(); ++m)
        if (frames[m].Y == pTop) k = std::min<int64_t>(k, frames[m].X);

    // The separators every attempt takes a prefix of.
    const std::vector<int64_t> endColumns =
        F + 1 <= int64_t(image.width) - 2
            ? emptyColumns(image, F + 1, int64_t(image.width) - 2, pTop, pBottom, d)
            : std::vector<int64_t>{};
    const std::vector<int64_t> startColumns =
        emptyColumns(image, k + 1, qRight - 1, qTop, qTop + int64_t(q.height) + 1, d - 1);

    int64_t l = k >= qRight ? d : 0;
    for (;;) {
        std::vector<GlyphFrame> end;
        bool endPlaced = true;
        if (l > 0) {
            endPlaced = int64_t(endColumns.size()) >= l;
            if (endPlaced) {
                std::vector<int64_t> separators{F};
                separators.insert(separators.end(), endColumns.begin(), endColumns.begin() + l);
                const int64_t last = separators.back();
                endPlaced = last < int64_t(image.width) && regionIsEmpty(image, F, pTop, last, pTop) &&
                            regionIsEmpty(image, F, pBottom, last, pBottom);
                if (endPlaced) appendSpan(separators, pTop, p.height, end);
            }
        }
        std::vector<GlyphFrame> start;
        bool startPlaced = d - l > 0
                               ? placeOnColumns(image, k, qRight, qTop, q.height, d - l, startColumns, start)
                               : qRight == k;
        if (endPlaced && startPlaced) {
            frames.insert(frames.end(), end.begin(), end.end());
            frames.insert(frames.end(), start.begin(), start.end());
            return true;
        }
        if (d - l <= 0) return false;
        ++l;
    }
}

} // namespace

const std::array<uint8_t, 256>& glyphCellTable() {
    static const std::array<uint8_t, 256> table = [] {
        std::array<uint8_t, 256> made{};
        for (size_t code = 0; code < 128; ++code)
            made[code] = uint8_t(code);
        for (size_t i = 0; i < std::size(UpperCells); ++i)
            made[161 + i] = UpperCells[i];
        return made;
    }();
    return table;
}

std::array<Glyph, 256> parseGlyphGrid(const PalettedImage& image) {
    std::array<Glyph, 256> cells{};
    const int64_t W = image.width;
    const int64_t H = image.height;
    const int64_t N = int64_t(image.pixels.size());
    const uint8_t* pixels = image.pixels.data();
    // Positions are compared only with the flat array's length, so a step
    // right from the last column lands on the next row.
    const auto framed = [&](int64_t position) {
        return position >= 0 && position < N && pixels[position] == FrameIndex;
    };

    int n = FirstCell;
    for (int64_t y = 0; y < H && n < 256;) {
        const int64_t rowStart = y * W;
        if (rowStart >= N) break;
        const int64_t rowLength = std::min(W, N - rowStart);
        const void* hit =
            rowLength > 0 ? std::memchr(pixels + rowStart, FrameIndex, size_t(rowLength)) : nullptr;
        if (!hit) {
            ++y;
            continue;
        }
        int64_t x = static_cast<const uint8_t*>(hit) - pixels - rowStart;
        int64_t tallest = 0;
        bool found = false;
        while (n < 256) {
            // Right along the top border to the first column that goes down too.
            int64_t c = x + 1;
            while (framed(y * W + c) && !framed((y + 1) * W + c))
                ++c;
            if (!framed(y * W + c)) break;
            // Down the left border to the first row that goes right too.
            int64_t r = y + 1;
            while (framed(r * W + x) && !framed(r * W + x + 1))
                ++r;
            if (!framed(r * W + x)) break;
            cells[size_t(n)] = {int32_t(x + 1), int32_t(y + 1), int32_t(c - x - 1), int32_t(r - y - 1)};
            tallest = std::max(tallest, r - y - 1);
            found = true;
            ++n;
            // The right border is the next cell's left border.
            x = c;
        }
        // The next band shares the bottom border of this band's tallest cell.
        y = found ? y + tallest + 1 : y + 1;
    }

    std::array<Glyph, 256> glyphs{};
    const std::array<uint8_t, 256>& table = glyphCellTable();
    for (size_t code = 0; code < 256; ++code)
        if (table[code] != 0) glyphs[code] = cells[table[code]];
    return glyphs;
}

bool regionIsEmpty(const PalettedImage& image, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!complete(image) || x0 < 0 || y0 < 0 || x1 >= int64_t(image.width) || y1 >= int64_t(image.height))
        return false;
    const int64_t width = image.width;
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x)
            if (image.pixels[size_t(y * width + x)] != 0) return false;
    return true;
}

bool placeGlyphCells(const PalettedImage& image, int32_t a, int32_t b, int32_t r, int32_t h, int32_t count,
                     std::vector<GlyphFrame>& frames) {
    const int64_t bottom = int64_t(r) + h + 1;
    const std::vector<int64_t> columns =
        emptyColumns(image, int64_t(a) + 1, int64_t(b) - 1, r, bottom, count - 1);
    return placeOnColumns(image, a, b, r, h, count, columns, frames);
}

bool reconstructGlyphGrid(const PalettedImage& image, const std::vector<Glyph>& glyphs,
                          std::vector<GlyphFrame>& frames) {
    std::array<std::optional<Glyph>, 256> known{};
    const std::array<uint8_t, 256>& table = glyphCellTable();
    int last = -1;
    for (size_t code = 0; code < 256 && code < glyphs.size(); ++code) {
        const uint8_t cell = table[code];
        const Glyph& glyph = glyphs[code];
        if (cell < FirstCell || (glyph.X == 0 && glyph.Y == 0)) continue;
        known[cell] = glyph;
        last = std::max<int>(last, cell);
    }
    if (last < 0) return true;

    const size_t before = frames.size();
    for (int i = FirstCell;;) {
        int j = i + 1;
        if (known[size_t(i)]) {
            const Glyph& g = *known[size_t(i)];
            frames.push_back({int32_t(int64_t(g.X) - 1), int32_t(int64_t(g.Y) - 1), g.width, g.height});
        } else {
            // The space comes first: nothing can be placed before it.
            if (i == FirstCell) return false;
            j = i;
            while (!known[size_t(j)])
                ++j;
            if (!placeMissingRun(image, *known[size_t(i - 1)], *known[size_t(j)], j - i, frames, before))
                return false;
        }
        if (j > last) break;
        i = j;
    }
    // A glyph from a package file can lie anywhere: no frame may reach outside the image.
    return std::all_of(frames.begin() + ptrdiff_t(before), frames.end(),
                       [&](const GlyphFrame& frame) { return insideImage(image, frame); });
}

void drawGlyphFrames(PalettedImage& image, const std::vector<GlyphFrame>& frames) {
    const int64_t W = image.width;
    const int64_t H = std::min<int64_t>(image.height, W > 0 ? int64_t(image.pixels.size()) / W : 0);
    const auto set = [&](int64_t x, int64_t y) {
        if (x >= 0 && y >= 0 && x < W && y < H) image.pixels[size_t(y * W + x)] = FrameIndex;
    };
    for (const GlyphFrame& f : frames) {
        const int64_t right = int64_t(f.X) + f.width + 1;
        const int64_t bottom = int64_t(f.Y) + f.height + 1;
        for (int64_t x = std::max<int64_t>(f.X, 0); x <= std::min(right, W - 1); ++x) {
            set(x, f.Y);
            set(x, bottom);
        }
        for (int64_t y = std::max<int64_t>(f.Y, 0); y <= std::min(bottom, H - 1); ++y) {
            set(f.X, y);
            set(right, y);
        }
    }
}

} // namespace vc::compiler
