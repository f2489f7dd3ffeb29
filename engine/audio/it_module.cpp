/*
 * Recognises a tracker module by its signature and hands the bytes to the S3M, XM or IT reader,
 * inside a guard that turns running out of memory into a refused file. Both ways of loading reset
 * the record first, so nothing of an earlier module survives. The detail helpers bring the
 * differing formats to one model: text fields, cells reduced to one command set, sample data as
 * mono floats and row counts forced into range. EffectMemory carries state between cells, so a
 * channel's cells must reach it in order.
 */
#include "engine/audio/it_module.h"

#include "engine/audio/module_reading.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace vc::audio {

namespace detail {

// Ends at the first zero byte, or gives the full width when there is none; a field that does not
// fit in the file gives an empty string.
std::string ByteView::text(uint64_t offset, uint64_t width) const {
    if (!has(offset, width)) return {};
    const char* begin = reinterpret_cast<const char*>(data + offset);
    return std::string(begin, std::find(begin, begin + width, '\0'));
}

bool ByteView::matches(uint64_t offset, std::string_view magic) const {
    return has(offset, magic.size()) && std::equal(magic.begin(), magic.end(), data + offset);
}

// Limits or clears commands by letter number. S is judged by its high digit: S with 0xA3 has x =
// 10 and is cleared, while 0xB2 is kept.
void filterCommand(ItCell& cell) {
    const uint8_t x = cell.parameter >> 4;
    switch (cell.command) {
    case 1:
        cell.parameter = std::min<uint8_t>(cell.parameter, 32);
        return;
    case 9:
    case 13:
    case 14:
    case 16:
    case 21:
    case 22:
    case 23:
        break;
    case 17:
        cell.parameter &= 0x0F;
        return;
    case 19:
        if (x == 2 || x == 5 || x == 6 || x == 7 || x == 10) break;
        return;
    case 20:
        if (cell.parameter < 32) cell.command = 8;
        return;
    default:
        if (cell.command <= 24) return;
        break;
    }
    cell.command = 0;
    cell.parameter = 0;
}

// A volume above 64 becomes 255, the value of an empty volume field. The cut comes last so that it
// overrides that: 70 with a cut ends as 0, not 255.
void finishCell(ItCell& cell, bool cut) {
    filterCommand(cell);
    if (cell.volume > 64) cell.volume = 255;
    if (cut) cell.volume = 0;
}

// The listed commands share one memory per channel: D with 0x0F followed by D with 0 plays the
// second as 0x0F.
void EffectMemory::apply(int channel, ItCell& cell) {
    uint8_t& memory = remembered[size_t(channel) & 63];
    switch (cell.command) {
    case 1:
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
        if (cell.parameter == 0) cell.parameter = memory;
        break;
    default:
        break;
    }
    memory = cell.parameter;
}

// Stereo data holds all frames of the first channel, then all of the second. The size is checked
// before the resize, so an announced length the file cannot hold allocates nothing and leaves the
// sample untouched.
bool convertPcm(ItSample& sample, const ByteView& file, uint64_t offset, const PcmLayout& layout) {
    if (layout.frames == 0 || !file.has(offset, layout.bytes())) return false;
    const uint64_t frames = layout.frames;
    sample.data.resize(frames);
    const uint8_t* src = file.data + offset;
    const int channels = layout.stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        // Halving each stereo channel keeps their sum in [-1, 1): two samples of -32768 add up to
        // -1.
        const float scale = (layout.stereo ? 0.5f : 1.0f) / (layout.sixteenBit ? 32768.0f : 128.0f);
        // Each channel's deltas start again from 0.
        int32_t delta = 0;
        for (uint64_t i = 0; i < frames; ++i) {
            int32_t v;
            if (layout.sixteenBit) {
                const uint64_t at = (uint64_t(c) * frames + i) * 2;
                const int32_t raw = src[at] | src[at + 1] << 8;
                if (layout.encoding == Pcm::Unsigned)
                    v = raw - 32768;
                else if (layout.encoding == Pcm::Delta)
                    v = delta = int16_t(uint16_t(delta + raw));
                else
                    v = int16_t(uint16_t(raw));
            } else {
                const int32_t raw = src[uint64_t(c) * frames + i];
                // Delta sums wrap in 8 bits, so a byte of 255 steps down by one: 10 + 255 = 265 is
                // stored as 9.
                if (layout.encoding == Pcm::Unsigned)
                    v = raw - 128;
                else if (layout.encoding == Pcm::Delta)
                    v = delta = int8_t(uint8_t(delta + raw));
                else
                    v = int8_t(uint8_t(raw));
            }
            const float value = float(v) * scale;
            if (c == 0)
                sample.data[i] = value;
            else
                sample.data[i] += value;
        }
    }
    return true;
}

// A row count of 0 becomes 1 and 5000 becomes 1024.
uint16_t heldRows(uint32_t rows) {
    return uint16_t(std::clamp<uint32_t>(rows, 1, ItModule::kMaxRows));
}

ItPattern emptyPattern(uint32_t rows) {
    ItPattern pattern;
    pattern.rows = heldRows(rows);
    // ItPattern::cell does no bounds check, so the cells must cover rows x 64: 64 rows need 4096.
    pattern.cells.resize(size_t(pattern.rows) * ItPattern::kChannels);
    return pattern;
}

} // namespace detail

namespace {

// Loading never throws: running out of memory refuses the file.
template <typename Read> bool guarded(Read read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    return false;
}

} // namespace

bool ItModule::load(const uint8_t* data, uint64_t size) {
    static constexpr std::string_view xmMagic = "Extended Module: ";
    *this = ItModule{};
    // Null data counts as an empty file, whatever size says.
    const detail::ByteView file{data, data ? size : 0};
    return guarded([&] {
        // The signature at offset 44 needs 48 bytes, so a shorter file can only be tried as XM.
        if (file.size <= 47) return file.matches(0, xmMagic) && readXm(data, size);
        if (file.matches(44, "SCRM")) return file.size >= 96 && readS3m(data, size);
        if (file.matches(0, xmMagic)) return readXm(data, size);
        return file.size >= 192 && file.matches(0, "IMPM") && readIt(data, size);
    });
}

// Skips load's signature test and leaves the judgement to readXm.
bool ItModule::loadXm(const uint8_t* data, uint64_t size) {
    *this = ItModule{};
    return guarded([&] { return data && readXm(data, size); });
}

} // namespace vc::audio
