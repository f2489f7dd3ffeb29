/*
 * Loads an S3M module into the form ItModule holds: header settings, channel pans, orders, samples
 * and 64-row patterns. Samples and patterns are found through tables of 16-bit pointers counted in
 * units of 16 bytes. One frame budget covers all the samples, and one effect memory runs through
 * the patterns in stored order, not play order. Sample or pattern data cut off by the end of the
 * file leaves that item empty or partly filled, while tables that do not fit, an exceeded budget
 * or an empty order list fail the load.
 */
#include "engine/audio/it_module.h"
#include "engine/audio/module_reading.h"

#include <algorithm>

namespace vc::audio {

using detail::ByteView;

namespace {

void readS3mSample(ItSample& sample, const ByteView& file, uint64_t at, bool isSigned,
                   detail::FrameBudget& budget, bool& overBudget) {
    sample.name = file.text(at + 48, 28);
    // A record of another type, or one with packed data, keeps only its name.
    if (file.u8(at) != 1 || file.u8(at + 30) != 0) return;
    const uint32_t length = file.u32(at + 0x10);
    sample.loopStart = file.u32(at + 0x14);
    sample.loopEnd = std::min(file.u32(at + 0x18), length);
    sample.defaultVolume = std::min<uint8_t>(file.u8(at + 0x1C), 64);
    const uint8_t flags = file.u8(at + 0x1F);
    sample.c5Speed = file.u32(at + 0x20);
    // The paragraph number has 24 bits, its high byte stored ahead of the low word: high 1 and low
    // 2 give 0x10002, times 16 is offset 0x100020.
    const uint64_t offset = (uint64_t(file.u8(at + 0x0D)) << 16 | file.u16(at + 0x0E)) * 16;

    detail::PcmLayout layout;
    layout.frames = length;
    layout.stereo = flags & 2;
    layout.sixteenBit = flags & 4;
    layout.encoding = isSigned ? detail::Pcm::Signed : detail::Pcm::Unsigned;
    // Tested before the budget is charged, so a sample that does not fit costs nothing and just
    // stays without HasData.
    if (length == 0 || !file.has(offset, layout.bytes())) return;
    if (!budget.take(length)) {
        overBudget = true;
        return;
    }
    detail::convertPcm(sample, file, offset, layout);
    sample.flags = ItSample::HasData | (layout.sixteenBit ? ItSample::Source16Bit : 0);
    // The loop end was cut to the length above, so with length 1000 a loop from 1200 to 1500
    // becomes 1200 to 1000 and is dropped.
    if ((flags & 1) && sample.loopStart < sample.loopEnd) sample.flags |= ItSample::Loop;
}

void readS3mPattern(ItPattern& pattern, const ByteView& file, uint64_t at, detail::EffectMemory& memory) {
    if (!file.has(at, 2)) return;
    uint64_t pos = at + 2;
    // The stored length counts its own two bytes, hence the end is measured from at and not from
    // pos.
    const uint64_t end = std::min<uint64_t>(at + file.u16(at), file.size);
    for (int row = 0; row < 64 && pos < end;) {
        const uint8_t what = file.u8(pos++);
        if (what == 0) {
            ++row;
            continue;
        }
        const uint64_t need = (what & 0x20 ? 2 : 0) + (what & 0x40 ? 1 : 0) + (what & 0x80 ? 2 : 0);
        if (need > end - pos) return;
        // The low five bits name the channel; the upper three say which fields follow, and a zero
        // byte ends the row.
        const int channel = what & 31;
        ItCell cell;
        bool cut = false;
        if (what & 0x20) {
            const uint8_t note = file.u8(pos);
            // The high nibble is the octave and the low one the semitone: 0x40 gives 0 + 48 + 12 =
            // 60. 255 leaves the note unset.
            if (note == 254)
                cut = true;
            else if (note != 255)
                cell.note = int16_t(std::min((note & 15) + 12 * (note >> 4) + 12, 119));
            cell.instrument = file.u8(pos + 1);
            pos += 2;
        }
        if (what & 0x40) cell.volume = file.u8(pos++);
        if (what & 0x80) {
            cell.command = file.u8(pos);
            cell.parameter = file.u8(pos + 1);
            pos += 2;
            memory.apply(channel, cell);
        }
        detail::finishCell(cell, cut);
        pattern.cell(row, channel) = cell;
    }
}

} // namespace

bool ItModule::readS3m(const uint8_t* data, uint64_t size) {
    const ByteView file{data, size};
    const uint32_t orderCount = file.u16(0x20);
    const uint32_t sampleCount = file.u16(0x22);
    const uint32_t patternCount = file.u16(0x24);
    const bool isSigned = file.u16(0x2A) == 1;
    const bool stereo = file.u8(0x33) & 0x80;
    const bool defaultPans = file.u8(0x35) == 252;
    const uint64_t samplePointers = 0x60 + uint64_t(orderCount);
    const uint64_t patternPointers = samplePointers + 2 * uint64_t(sampleCount);
    const uint64_t panBytes = patternPointers + 2 * uint64_t(patternCount);
    // One check covers the orders, both pointer tables and the optional 32 pan bytes, so the table
    // reads below need none of their own.
    if (!file.has(0, panBytes + (defaultPans ? 32 : 0))) return false;

    name = file.text(0, 28);
    flags = 0;
    globalVolume = file.u8(0x30);
    mixingVolume = file.u8(0x33) & 0x7F;
    initialSpeed = file.u8(0x31) == 0 ? 6 : file.u8(0x31);
    initialTempo = file.u8(0x32) < 32 ? 125 : file.u8(0x32);
    for (int c = 0; c < 64; ++c) {
        const uint8_t setting = c < 32 ? file.u8(0x40 + uint64_t(c)) : 255;
        // Pans run from 0 to 64 here. 160 is centre 32 plus the 128 bit that marks a disabled
        // channel.
        if (c >= 32 || setting > 15)
            channelPan[size_t(c)] = 160;
        else if (defaultPans && (file.u8(panBytes + uint64_t(c)) & 0x20))
            channelPan[size_t(c)] = uint8_t((file.u8(panBytes + uint64_t(c)) & 15) * 4 + 2);
        else if (stereo)
            channelPan[size_t(c)] = setting < 8 ? 14 : 50;
        else
            channelPan[size_t(c)] = 34;
    }
    orders.assign(data + 0x60, data + 0x60 + orderCount);

    detail::FrameBudget budget{size};
    bool overBudget = false;
    // Only the kept samples are limited; the pattern table's place was worked out from the full
    // count.
    samples.resize(std::min<size_t>(sampleCount, kMaxSamples));
    for (size_t i = 0; i < samples.size() && !overBudget; ++i) {
        const uint64_t at = uint64_t(file.u16(samplePointers + 2 * i)) * 16;
        if (file.has(at, 80)) readS3mSample(samples[i], file, at, isSigned, budget, overBudget);
    }
    if (overBudget) return false;

    detail::EffectMemory memory;
    const size_t kept = std::min<size_t>(patternCount, kMaxPatterns);
    patterns.reserve(kept);
    for (size_t i = 0; i < kept; ++i) {
        // Pushed even for a zero pointer, so pattern numbers in the orders still match their
        // index.
        patterns.push_back(detail::emptyPattern(64));
        const uint16_t pointer = file.u16(patternPointers + 2 * i);
        if (pointer != 0) readS3mPattern(patterns.back(), file, uint64_t(pointer) * 16, memory);
    }
    return !orders.empty();
}

} // namespace vc::audio
