#pragma once

// What the three module readers share: bounds-checked little-endian access,
// the command filter, the S3M/IT effect memory and sample conversion.

#include "engine/audio/decoded_sound.h"
#include "engine/audio/it_module.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vc::audio::detail {

// Offsets and sizes are 64-bit so no sum of file fields can wrap.
struct ByteView {
    const uint8_t* data;
    uint64_t size;

    bool has(uint64_t offset, uint64_t count) const { return offset <= size && count <= size - offset; }
    uint8_t u8(uint64_t offset) const { return data[offset]; }
    uint16_t u16(uint64_t offset) const { return uint16_t(data[offset] | data[offset + 1] << 8); }
    uint32_t u32(uint64_t offset) const {
        return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
               uint32_t(data[offset + 3]) << 24;
    }
    // The text of a fixed-width name field, up to its first zero byte.
    std::string text(uint64_t offset, uint64_t width) const;
    bool matches(uint64_t offset, std::string_view magic) const;
};

// Clears the commands playback does not run and normalises the others.
void filterCommand(ItCell& cell);
// The last step of every converted cell: the command filter, a volume above
// 64 (a volume-column effect) dropped, and a note cut's volume of 0.
void finishCell(ItCell& cell, bool cut);

// The S3M and IT effect memory: one parameter per channel for the whole module.
struct EffectMemory {
    std::array<uint8_t, 64> remembered{};
    void apply(int channel, ItCell& cell);
};

// Counts decoded sample frames against the file size: a file that stores each
// sample once never exceeds it, so more means sample records share data.
using FrameBudget = SampleBudget;

enum class Pcm { Unsigned, Signed, Delta };

struct PcmLayout {
    uint64_t frames = 0;
    bool sixteenBit = false;
    bool stereo = false;
    Pcm encoding = Pcm::Signed;

    uint64_t bytes() const { return frames * (sixteenBit ? 2 : 1) * (stereo ? 2 : 1); }
};

// Fills sample.data from the bytes at offset when they all lie in the file
// (stereo blocks averaged). False when they do not fit.
bool convertPcm(ItSample& sample, const ByteView& file, uint64_t offset, const PcmLayout& layout);

// A pattern header's row count as held: 1 to ItModule::kMaxRows.
uint16_t heldRows(uint32_t rows);
ItPattern emptyPattern(uint32_t rows);

// Pattern rows are counted against the file before their cells are made: any
// pattern may be 64 empty rows, but each stored row past those takes at least
// one byte (a row end, a cell), so no module needs more. Without it, headers a
// few bytes long could ask for a hundred megabytes of cells.
struct RowBudget {
    FrameBudget bytes;
    bool take(uint32_t rows) { return bytes.take(heldRows(rows) - std::min<uint32_t>(heldRows(rows), 64)); }
};

} // namespace vc::audio::detail
