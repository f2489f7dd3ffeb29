/*
 * Parses an Impulse Tracker file held in memory into the fields of an ItModule. readIt first
 * checks that the header, order list and pointer tables fit in the file, then follows the pointers
 * to instruments, samples and patterns in that order, handing each record to its own reader. Two
 * budgets built from the file size limit sample frames and pattern rows, and running out of either
 * makes the load fail. One effect memory is carried from pattern to pattern, so the order in which
 * patterns are read affects the result.
 */
#include "engine/audio/it_module.h"
#include "engine/audio/module_reading.h"

#include <algorithm>

namespace vc::audio {

using detail::ByteView;

namespace {

void readItEnvelope(ItEnvelope& envelope, const ByteView& file, uint64_t at) {
    // The count is capped at 10, and an envelope without nodes also loses its flags, so the player
    // sees it as disabled.
    const uint8_t count = std::min<uint8_t>(file.u8(at + 1), 10);
    envelope.flags = count == 0 ? 0 : file.u8(at);
    envelope.loopStart = file.u8(at + 2);
    envelope.loopEnd = file.u8(at + 3);
    envelope.sustainStart = file.u8(at + 4);
    envelope.sustainEnd = file.u8(at + 5);
    envelope.nodes.resize(count);
    for (uint8_t i = 0; i < count; ++i) {
        // Nodes follow a six-byte head and take three bytes, a signed value and then a 16-bit
        // tick, so node 2 starts at byte 12.
        const uint64_t node = at + 6 + 3 * uint64_t(i);
        envelope.nodes[i] = {int8_t(file.u8(node)), file.u16(node + 1)};
    }
}

void readItInstrument(ItInstrument& instrument, const ByteView& file, uint64_t at) {
    instrument.name = file.text(at + 0x20, 26);
    instrument.fadeout = file.u16(at + 0x14);
    instrument.globalVolume = file.u8(at + 0x18);
    instrument.defaultPan = file.u8(at + 0x19);
    // Note and sample numbers alternate, so the 120 pairs take 240 bytes from 0x40 and end at
    // 0x130, where the volume envelope starts.
    for (uint64_t n = 0; n < 120; ++n) {
        instrument.noteMap[n] = file.u8(at + 0x40 + 2 * n);
        instrument.sampleMap[n] = file.u8(at + 0x41 + 2 * n);
    }
    readItEnvelope(instrument.volumeEnvelope, file, at + 0x130);
    readItEnvelope(instrument.panEnvelope, file, at + 0x182);
    readItEnvelope(instrument.pitchEnvelope, file, at + 0x1D4);
}

void readItSample(ItSample& sample, const ByteView& file, uint64_t at, detail::FrameBudget& budget,
                  bool& overBudget) {
    sample.flags = file.u8(at + 0x12);
    sample.defaultVolume = std::min<uint8_t>(file.u8(at + 0x13), 64);
    sample.name = file.text(at + 0x14, 26);
    const bool isSigned = file.u8(at + 0x2E) & 1;
    sample.defaultPan = file.u8(at + 0x2F);
    const uint32_t length = file.u32(at + 0x30);
    sample.loopStart = file.u32(at + 0x34);
    // Loop ends are exclusive and cut to the sample length. With length 1000, start 1200 and end
    // 2000 the end becomes 1000, the start is no longer below it, and the Loop flag is dropped
    // further down.
    sample.loopEnd = std::min(file.u32(at + 0x38), length);
    sample.c5Speed = file.u32(at + 0x3C);
    sample.sustainStart = file.u32(at + 0x40);
    sample.sustainEnd = std::min(file.u32(at + 0x44), length);
    const uint64_t offset = file.u32(at + 0x48);
    if (sample.loopStart >= sample.loopEnd) sample.flags &= uint8_t(~ItSample::Loop);
    if (sample.sustainStart >= sample.sustainEnd) sample.flags &= uint8_t(~ItSample::SustainLoop);

    detail::PcmLayout layout;
    layout.frames = length;
    layout.sixteenBit = sample.flags & 0x02;
    layout.stereo = sample.flags & 0x04;
    layout.encoding = isSigned ? detail::Pcm::Signed : detail::Pcm::Unsigned;
    // Compressed samples are not decoded: they stay silent.
    const bool readable =
        (sample.flags & 0x01) && !(sample.flags & 0x08) && length != 0 && file.has(offset, layout.bytes());
    // Cleared only after readable was worked out from the same flags byte, and set again after
    // conversion, so HasData says that frames were converted and not just that the file claimed
    // them.
    sample.flags &= uint8_t(~ItSample::HasData);
    if (!readable) return;
    // The frames are charged before convertPcm runs, and a refusal stops the sample loop in readIt
    // and fails the whole load.
    if (!budget.take(length)) {
        overBudget = true;
        return;
    }
    detail::convertPcm(sample, file, offset, layout);
    sample.flags |= ItSample::HasData;
}

// Holds what each channel last stored, so that a mask bit can repeat a value without its byte. It
// starts at zero for each pattern, so nothing carries over from the one before.
struct ItUnpackState {
    std::array<uint8_t, 64> mask{};
    std::array<uint8_t, 64> note{};
    std::array<uint8_t, 64> instrument{};
    std::array<uint8_t, 64> volume{};
    std::array<uint8_t, 64> command{};
    std::array<uint8_t, 64> parameter{};
};

void readItPattern(ItPattern& pattern, const ByteView& file, uint64_t at, detail::EffectMemory& memory) {
    pattern = detail::emptyPattern(file.u16(at + 2));
    const uint64_t begin = at + 8;
    // The packed data ends at its stated length or at the end of the file, whichever comes first.
    // If it runs out early, the rows not reached stay as emptyPattern made them.
    const uint64_t end = std::min<uint64_t>(begin + file.u16(at), file.size);
    ItUnpackState last;
    uint64_t pos = begin;
    for (int row = 0; row < pattern.rows && pos < end;) {
        const uint8_t what = file.u8(pos++);
        if (what == 0) {
            ++row;
            continue;
        }
        // Channel numbers are stored from 1, so 0x81 means channel 0 with a new mask byte
        // following, and 0x01 means channel 0 with its previous mask.
        const int channel = (what - 1) & 63;
        const size_t c = size_t(channel);
        if (what & 0x80) {
            if (pos >= end) return;
            last.mask[c] = file.u8(pos++);
        }
        const uint8_t mask = last.mask[c];
        // Counts the bytes this entry still needs, two of them for a command. Mask 0x0B needs 1 +
        // 1 + 0 + 2 = 4, and an entry cut short is dropped whole.
        const uint64_t need = (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask & 8 ? 2 : 0);
        if (need > end - pos) return;
        if (mask & 1) last.note[c] = file.u8(pos++);
        if (mask & 2) last.instrument[c] = file.u8(pos++);
        if (mask & 4) last.volume[c] = file.u8(pos++);
        if (mask & 8) {
            last.command[c] = file.u8(pos);
            last.parameter[c] = file.u8(pos + 1);
            pos += 2;
        }

        ItCell cell;
        bool cut = false;
        // The low four mask bits announce a new value and the high four repeat the last one, so
        // each field tests its pair of bits.
        if (mask & 0x11) {
            const uint8_t note = last.note[c];
            if (note == 254)
                cut = true;
            else if (note < 120 || note == 255)
                cell.note = note;
            else
                cell.note = 253;
        }
        if (mask & 0x22) cell.instrument = last.instrument[c];
        if (mask & 0x44) cell.volume = last.volume[c];
        if (mask & 0x88) {
            cell.command = last.command[c];
            // A reused command takes the effect memory's parameter.
            cell.parameter = (mask & 8) ? last.parameter[c] : memory.remembered[c];
            memory.apply(channel, cell);
        }
        detail::finishCell(cell, cut);
        pattern.cell(row, channel) = cell;
    }
}

} // namespace

bool ItModule::readIt(const uint8_t* data, uint64_t size) {
    const ByteView file{data, size};
    const uint32_t orderCount = file.u16(0x20);
    const uint32_t instrumentCount = file.u16(0x22);
    const uint32_t sampleCount = file.u16(0x24);
    const uint32_t patternCount = file.u16(0x26);
    // The three tables of 32-bit pointers follow the order list directly. With 10 orders, 2
    // instruments and 3 samples they start at 0xCA, 0xD2 and 0xDE.
    const uint64_t instrumentPointers = 0xC0 + uint64_t(orderCount);
    const uint64_t samplePointers = instrumentPointers + 4 * uint64_t(instrumentCount);
    const uint64_t patternPointers = samplePointers + 4 * uint64_t(sampleCount);
    // This one check also covers the raw copies from data below, which do not go through the
    // bounds of the file view.
    if (!file.has(0, patternPointers + 4 * uint64_t(patternCount))) return false;

    name = file.text(4, 26);
    const uint16_t compatible = file.u16(0x2A);
    flags = uint8_t(file.u16(0x2C));
    globalVolume = file.u8(0x30);
    mixingVolume = file.u8(0x31);
    initialSpeed = file.u8(0x32);
    initialTempo = file.u8(0x33);
    panSeparation = file.u8(0x34);
    std::copy(data + 0x40, data + 0x80, channelPan.begin());
    orders.assign(data + 0xC0, data + 0xC0 + orderCount);

    // Only the number of records kept is capped. The table positions above use the counts from the
    // file, so the later tables are still found.
    instruments.resize(std::min<size_t>(instrumentCount, kMaxInstruments));
    // Instruments of the older layout stay empty records, so their notes are silent.
    if (compatible >= 0x200) {
        for (size_t i = 0; i < instruments.size(); ++i) {
            const uint64_t at = file.u32(instrumentPointers + 4 * i);
            if (file.has(at, 550)) readItInstrument(instruments[i], file, at);
        }
    }

    detail::FrameBudget budget{size};
    bool overBudget = false;
    samples.resize(std::min<size_t>(sampleCount, kMaxSamples));
    for (size_t i = 0; i < samples.size() && !overBudget; ++i) {
        const uint64_t at = file.u32(samplePointers + 4 * i);
        if (file.has(at, 80)) readItSample(samples[i], file, at, budget, overBudget);
    }
    if (overBudget) return false;

    detail::EffectMemory memory;
    detail::RowBudget rows{{size}};
    patterns.resize(std::min<size_t>(patternCount, kMaxPatterns));
    for (size_t i = 0; i < patterns.size(); ++i) {
        const uint64_t at = file.u32(patternPointers + 4 * i);
        if (at != 0 && file.has(at, 8)) {
            // Rows are charged before the pattern is built, so a file claiming too many fails
            // here.
            if (!rows.take(file.u16(at + 2))) return false;
            readItPattern(patterns[i], file, at, memory);
        } else {
            patterns[i] = detail::emptyPattern(64);
        }
    }
    return !orders.empty();
}

} // namespace vc::audio
