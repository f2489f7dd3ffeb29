/*
 * Loads an XM module into the form ItModule holds, translating notes, effects, envelopes and
 * sample headers into IT-style values. The file is a chain: each pattern, instrument and sample
 * block is found by adding up the sizes before it, so readXm carries one position along and steps
 * over entries it does not keep. A cell goes through convertXmEffect, then convertXmVolumeEffect
 * if it still has no command, then finishCell. XmMemory lasts for the whole load and follows the
 * patterns in stored order. Cut-off cell data leaves the rest of a pattern empty, but a missing
 * header, an exceeded budget or an empty order list fails the load.
 */
#include "engine/audio/it_module.h"
#include "engine/audio/module_reading.h"

#include <algorithm>
#include <cmath>

namespace vc::audio {

using detail::ByteView;

namespace {

// XM's per-channel effect memory: one slot shared by A, 5 and 6, one each
// for 1, 2, E1, E2, EA and EB.
struct XmMemory {
    enum Slot {
        VolumeSlide,
        PortaUp,
        PortaDown,
        FinePortaUp,
        FinePortaDown,
        FineVolumeUp,
        FineVolumeDown,
        Count
    };
    std::array<std::array<uint8_t, Count>, 64> slots{};

    // Zero recalls the channel's last value for the slot, or 0 if there was none; any other
    // parameter replaces it. The resolved value is written into the cell.
    uint8_t take(size_t channel, Slot slot, uint8_t parameter) {
        uint8_t& value = slots[channel][slot];
        if (parameter == 0) return value;
        value = parameter;
        return parameter;
    }
};

// In an IT volume slide a nibble of 15 beside a second value means a fine slide, so 0x3F would
// change meaning. Keeping the high nibble turns it into 0x30, a plain slide up; 0x05 and 0x30 pass
// unchanged.
uint8_t onlyHighNibbleWhenBoth(uint8_t p) {
    return (p >> 4) && (p & 15) ? uint8_t(p & 0xF0) : p;
}

// Converts the XM effect into the cell's command; the C and K effects touch
// the volume and note instead.
void convertXmEffect(ItCell& cell, uint8_t effect, uint8_t p, size_t channel, XmMemory& memory) {
    // The caller must fill in the cell's note and volume first, because effects 0xC and 0x14 act
    // only where those are still unset.
    const uint8_t x = p >> 4, y = p & 15;
    auto set = [&](uint8_t command, uint8_t parameter) {
        cell.command = command;
        cell.parameter = parameter;
    };
    switch (effect) {
    case 0x0:
        // Effect 0 with parameter 0 is simply an empty effect column, so it must not occupy the
        // command slot.
        if (p != 0) set(10, p);
        break;
    // IT reads portamento parameters from 0xE0 up as fine and extra fine slides, so ordinary ones
    // stop at 223 (0xDF). The memory keeps the value from before the cap.
    case 0x1:
        set(6, std::min<uint8_t>(memory.take(channel, XmMemory::PortaUp, p), 223));
        break;
    case 0x2:
        set(5, std::min<uint8_t>(memory.take(channel, XmMemory::PortaDown, p), 223));
        break;
    case 0x3:
        set(7, p);
        break;
    case 0x4:
        set(8, p);
        break;
    case 0x5:
        set(12, onlyHighNibbleWhenBoth(memory.take(channel, XmMemory::VolumeSlide, p)));
        break;
    case 0x6:
        set(11, onlyHighNibbleWhenBoth(memory.take(channel, XmMemory::VolumeSlide, p)));
        break;
    case 0x7:
        set(18, p);
        break;
    // Halves the pan range from 0 to 255 down to 0 to 127.
    case 0x8:
        set(24, p / 2);
        break;
    case 0x9:
        set(15, p);
        break;
    case 0xA:
        set(4, onlyHighNibbleWhenBoth(memory.take(channel, XmMemory::VolumeSlide, p)));
        break;
    case 0xB:
        set(2, p);
        break;
    case 0xC:
        // A volume already set by the volume column wins. The command stays 0, so a slide in that
        // column can still take the slot.
        if (cell.volume == 255) cell.volume = std::min<uint8_t>(p, 64);
        break;
    case 0xD:
        set(3, p);
        break;
    case 0xE:
        // The high nibble picks the sub-effect and only the low nibble is its value, so the memory
        // slots used here hold 0 to 15.
        switch (x) {
        case 0x1:
            set(6, uint8_t(0xF0 + memory.take(channel, XmMemory::FinePortaUp, y)));
            break;
        case 0x2:
            set(5, uint8_t(0xF0 + memory.take(channel, XmMemory::FinePortaDown, y)));
            break;
        case 0x4:
            set(19, uint8_t(0x30 + y));
            break;
        case 0x6:
            set(19, uint8_t(0xB0 + y));
            break;
        case 0x8:
            set(19, uint8_t(0x80 + y));
            break;
        case 0x9:
            set(17, y);
            break;
        // Fine slides carry a 15 in the other nibble: a value of 3 becomes 0x3F for up here and
        // 0xF3 for down in the next case.
        case 0xA:
            set(4, uint8_t(memory.take(channel, XmMemory::FineVolumeUp, y) * 16 + 15));
            break;
        case 0xB:
            set(4, uint8_t(0xF0 + memory.take(channel, XmMemory::FineVolumeDown, y)));
            break;
        // The IT command numbers these three sub-effects the same way, so the parameter passes
        // through whole.
        case 0xC:
        case 0xD:
        case 0xE:
            set(19, p);
            break;
        default:
            break;
        }
        break;
    case 0xF:
        // 31 is still a speed and 32 is the first tempo; 0 is ignored.
        if (p != 0) set(p < 32 ? 1 : 20, p);
        break;
    case 0x10:
        set(22, p);
        break;
    case 0x11:
        set(23, p);
        break;
    case 0x14:
        // Becomes a key-off, the same 255 that note 97 gives, but only at parameter 0 and only if
        // the cell has no note of its own.
        if (p == 0 && cell.note < 0) cell.note = 255;
        break;
    case 0x19:
        set(16, p);
        break;
    case 0x1B:
        set(17, p);
        break;
    case 0x1D:
        set(9, p);
        break;
    // Extra fine portamento has no memory slot here, unlike E1 and E2, so a zero value is passed
    // on as 0xE0.
    case 0x21:
        if (x == 1)
            set(6, uint8_t(0xE0 + y));
        else if (x == 2)
            set(5, uint8_t(0xE0 + y));
        break;
    default:
        break;
    }
}

// Volume-column effects fill the effect slot only when it gave no command.
void convertXmVolumeEffect(ItCell& cell, uint8_t volume) {
    const uint8_t x = volume & 15;
    uint8_t command = 0, parameter = 0;
    // The high nibble selects the effect and x is its amount. Slides down keep x in the low nibble
    // and slides up move it to the high one, so 0x63 gives 0x03 and 0x73 gives 0x30. Values not
    // listed return before the cell is touched.
    switch (volume >> 4) {
    case 0x6:
        command = 4, parameter = x;
        break;
    case 0x7:
        command = 4, parameter = uint8_t(x * 16);
        break;
    case 0x8:
        command = 4, parameter = uint8_t(0xF0 + x);
        break;
    case 0x9:
        command = 4, parameter = uint8_t(x * 16 + 15);
        break;
    case 0xB:
        command = 8, parameter = x;
        break;
    case 0xC:
        // Spreads 16 steps over the pan range at the middle of each step: 0 gives 4 and 15 gives
        // 124.
        command = 24, parameter = uint8_t(x * 8 + 4);
        break;
    case 0xF:
        command = 7, parameter = uint8_t(x * 16);
        break;
    default:
        return;
    }
    cell.command = command;
    cell.parameter = parameter;
}

void readXmPattern(ItPattern* pattern, const ByteView& file, uint64_t begin, uint64_t end, int rows,
                   int channels, XmMemory& memory) {
    uint64_t pos = begin;
    for (int row = 0; row < rows; ++row) {
        for (int channel = 0; channel < channels; ++channel) {
            if (pos >= end) return;
            uint8_t mask = file.u8(pos);
            // With the top bit set the byte is a mask of the fields that follow. Without it the
            // byte is already the note, so pos stays put and all five fields are read.
            if (mask & 0x80)
                ++pos;
            else
                mask = 0x1F;
            const uint64_t need =
                (mask & 1) + (mask >> 1 & 1) + (mask >> 2 & 1) + (mask >> 3 & 1) + (mask >> 4 & 1);
            // pos is below end on entry and moves by at most one, so the subtraction cannot wrap.
            // A cell that is cut off is dropped whole.
            if (need > end - pos) return;
            uint8_t note = 0, instrument = 0, volume = 0, effect = 0, parameter = 0;
            if (mask & 1) note = file.u8(pos++);
            if (mask & 2) instrument = file.u8(pos++);
            if (mask & 4) volume = file.u8(pos++);
            if (mask & 8) effect = file.u8(pos++);
            if (mask & 16) parameter = file.u8(pos++);
            // Tested only after the fields are consumed, since skipping them would put the
            // following channels out of step.
            if (!pattern || channel >= ItPattern::kChannels) continue;

            ItCell cell;
            // XM note 49 becomes 60, the note at which a sample plays at its C5 speed; the range 1
            // to 96 lands on 12 to 107.
            if (note >= 1 && note <= 96)
                cell.note = int16_t(note + 11);
            else if (note == 97)
                cell.note = 255;
            cell.instrument = instrument;
            // 0x10 to 0x50 are the plain volumes 0 to 64; other column values are left to
            // convertXmVolumeEffect.
            if (volume >= 0x10 && volume <= 0x50) cell.volume = uint8_t(volume - 16);
            convertXmEffect(cell, effect, parameter, size_t(channel), memory);
            if (cell.command == 0) convertXmVolumeEffect(cell, volume);
            detail::finishCell(cell, false);
            pattern->cell(row, channel) = cell;
        }
    }
}

void readXmEnvelope(ItEnvelope& envelope, const ByteView& file, uint64_t points, uint8_t count,
                    uint8_t sustain, uint8_t loopStart, uint8_t loopEnd, uint8_t type, int offset) {
    // Twelve points of four bytes fill the 48 bytes between the two envelope tables, so a larger
    // count would read into other fields.
    count = std::min<uint8_t>(count, 12);
    envelope.nodes.resize(count);
    for (uint8_t i = 0; i < count; ++i) {
        const uint64_t at = points + 4 * uint64_t(i);
        // The file stores the tick before the value, the node the value before the tick. With the
        // pan offset of 32, a stored 48 becomes 16 and the centre becomes 0.
        envelope.nodes[i] = {int8_t(std::min<int>(file.u16(at + 2), 64) - offset), file.u16(at)};
    }
    if (count == 0) return;
    if (type & 1) envelope.flags |= ItEnvelope::Enabled;
    if (type & 2) {
        envelope.flags |= ItEnvelope::Sustain;
        // XM holds at a single point, which is a sustain loop starting and ending on the same
        // node.
        envelope.sustainStart = envelope.sustainEnd = sustain;
    }
    if (type & 4) {
        envelope.flags |= ItEnvelope::Looping;
        envelope.loopStart = loopStart;
        envelope.loopEnd = loopEnd;
    }
}

// Kept aside because an instrument's sample data begins only after the last of its sample headers.
struct XmSampleHeader {
    uint32_t bytes = 0;
    bool sixteenBit = false;
};

// Reads 40 bytes at the offset, which the caller must have checked. The loop end is still
// unchecked here; readXm cuts it to the real length.
void readXmSampleHeader(ItSample& sample, XmSampleHeader& header, const ByteView& file, uint64_t at) {
    header.bytes = file.u32(at);
    const uint32_t loopStart = file.u32(at + 4);
    const uint32_t loopLength = file.u32(at + 8);
    const int finetune = int8_t(file.u8(at + 13));
    const uint8_t type = file.u8(at + 14);
    const int relativeNote = int8_t(file.u8(at + 16));
    header.sixteenBit = type & 0x10;
    const uint32_t width = header.sixteenBit ? 2 : 1;

    sample.defaultVolume = std::min<uint8_t>(file.u8(at + 12), 64);
    // Scales 0 to 255 down to 0 to 64, so 128 gives 32. The top bit is IT's mark that the default
    // pan is used.
    sample.defaultPan = uint8_t(file.u8(at + 15) * 64 / 255) | 0x80;
    sample.name = file.text(at + 18, 22);
    // Finetune counts 128ths of a semitone. A relative note of 12 with no finetune doubles 8363 to
    // 16726.
    sample.c5Speed = uint32_t(std::lround(8363.0 * std::exp2((relativeNote + finetune / 128.0) / 12.0)));
    // Both ends are byte offsets first: odd byte values of a 16-bit sample
    // round each end down on its own.
    sample.loopStart = loopStart / width;
    sample.loopEnd = uint32_t(std::min<uint64_t>((uint64_t(loopStart) + loopLength) / width, UINT32_MAX));
    const uint8_t kind = type & 3;
    sample.flags = header.sixteenBit ? ItSample::Source16Bit : 0;
    // A loop shorter than one frame is ignored. Kind 2 runs back and forth, and any other non-zero
    // kind loops forward.
    if (kind != 0 && loopLength / width >= 1)
        sample.flags |= ItSample::Loop | (kind == 2 ? ItSample::PingPong : 0);
}

} // namespace

bool ItModule::readXm(const uint8_t* data, uint64_t size) {
    const ByteView file{data, size};
    if (!file.has(0, 80)) return false;
    const uint64_t headerSize = file.u32(60);
    const uint32_t songLength = std::min<uint32_t>(file.u16(64), 256);
    const int channels = file.u16(68);
    const uint32_t patternCount = file.u16(70);
    const uint32_t instrumentCount = file.u16(72);
    if (!file.has(80, songLength)) return false;

    name = file.text(17, 20);
    flags = kInstrumentMode;
    initialSpeed = uint8_t(std::clamp<uint32_t>(file.u16(76), 1, 31));
    initialTempo = uint8_t(std::clamp<uint32_t>(file.u16(78), 32, 255));
    for (int c = 0; c < 64; ++c)
        channelPan[size_t(c)] = c < channels ? 32 : 160;
    orders.assign(data + 80, data + 80 + songLength);

    size_t listed = patternCount;
    // An order may name a pattern the file does not hold: with 3 patterns and an order of 7, eight
    // are made and the last five become 64 empty rows.
    for (uint8_t order : orders)
        listed = std::max<size_t>(listed, size_t(order) + 1);
    // Cells are made once: for the patterns in the file as they are read, for the others after the walk.
    patterns.resize(std::min(listed, kMaxPatterns));

    // Every pattern is walked, kept or not, to reach the instruments.
    XmMemory memory;
    detail::RowBudget rowBudget{{size}};
    // The header size is counted from its own field at offset 60, not from the start of the file.
    uint64_t pos = 60 + headerSize;
    for (uint32_t i = 0; i < patternCount; ++i) {
        if (!file.has(pos, 9)) return false;
        // The pattern header gives its own length, so the cells are found through it and not at a
        // fixed distance.
        const uint64_t dataStart = pos + file.u32(pos);
        const uint32_t rows = std::max<uint32_t>(file.u16(pos + 5), 1);
        const uint64_t packed = file.u16(pos + 7);
        ItPattern* pattern = nullptr;
        if (i < patterns.size()) {
            if (!rowBudget.take(rows)) return false;
            patterns[i] = detail::emptyPattern(rows);
            pattern = &patterns[i];
        }
        // A pattern without packed data keeps its row count and stays empty. One that runs past
        // the file is read up to the end, and the load then fails only if another header has to
        // follow.
        if (pattern && packed != 0 && dataStart < file.size)
            readXmPattern(pattern, file, dataStart, std::min(dataStart + packed, file.size), pattern->rows,
                          channels, memory);
        pos = dataStart + packed;
    }

    for (ItPattern& pattern : patterns)
        if (pattern.cells.empty()) pattern = detail::emptyPattern(64);

    detail::FrameBudget budget{size};
    for (uint32_t i = 0; i < instrumentCount; ++i) {
        if (!file.has(pos, 29)) return false;
        const uint64_t instrumentSize = file.u32(pos);
        const uint32_t sampleCount = file.u16(pos + 27);
        ItInstrument* instrument = nullptr;
        if (instruments.size() < kMaxInstruments) {
            instrument = &instruments.emplace_back();
            instrument->name = file.text(pos + 4, 22);
        }
        // An instrument without samples may have a header too short for the fields below, so it is
        // stepped over by its stated size and keeps its defaults.
        if (sampleCount == 0) {
            pos += instrumentSize;
            continue;
        }
        if (!file.has(pos, 241)) return false;
        // A stride below the 40 bytes read would let sample headers overlap and the
        // walk revisit the same bytes for every instrument.
        const uint64_t sampleHeaderSize = std::max<uint64_t>(file.u32(pos + 29), 40);
        // Sample numbers start at 1 and 0 means none: with 5 samples loaded, this instrument's key
        // 2 maps to 6 + 2 = 8.
        const uint32_t firstSample = uint32_t(samples.size()) + 1;
        if (instrument) {
            for (int n = 0; n < 120; ++n) {
                instrument->noteMap[size_t(n)] = uint8_t(n);
                uint32_t number = firstSample;
                // The file has 96 keys, for notes 12 to 107. Notes outside them use the
                // instrument's first sample.
                if (n >= 12 && n <= 107) {
                    const uint8_t key = file.u8(pos + 33 + uint64_t(n - 12));
                    number = key < sampleCount ? firstSample + key : 0;
                }
                // A number past the kept samples would name another sample.
                instrument->sampleMap[size_t(n)] = number <= kMaxSamples ? uint8_t(number) : 0;
            }
            readXmEnvelope(instrument->volumeEnvelope, file, pos + 129, file.u8(pos + 225),
                           file.u8(pos + 227), file.u8(pos + 228), file.u8(pos + 229), file.u8(pos + 233), 0);
            readXmEnvelope(instrument->panEnvelope, file, pos + 177, file.u8(pos + 226), file.u8(pos + 230),
                           file.u8(pos + 231), file.u8(pos + 232), file.u8(pos + 234), 32);
            // Divides by 64 rounding up, so a slow fade never turns into none: 1 gives 1, 100
            // gives 2 and 65535 gives 1024.
            instrument->fadeout = uint16_t((uint32_t(file.u16(pos + 239)) + 63) >> 6);
        }

        uint64_t header = pos + instrumentSize;
        std::vector<XmSampleHeader> headers(sampleCount);
        // An index, because adding samples may move the vector's storage and leave references into
        // it dangling.
        const size_t firstIndex = samples.size();
        for (uint32_t s = 0; s < sampleCount; ++s) {
            if (!file.has(header, 40)) return false;
            ItSample scratch;
            // Past the limit the header is still read into a scratch sample, as its byte count is
            // needed to find what follows.
            ItSample& sample = samples.size() < kMaxSamples ? samples.emplace_back() : scratch;
            readXmSampleHeader(sample, headers[s], file, header);
            header += sampleHeaderSize;
        }
        uint64_t sampleData = header;
        for (uint32_t s = 0; s < sampleCount; ++s) {
            const uint64_t bytes = headers[s].bytes;
            if (firstIndex + s < samples.size()) {
                ItSample& sample = samples[firstIndex + s];
                detail::PcmLayout layout;
                layout.sixteenBit = headers[s].sixteenBit;
                layout.frames = bytes / (layout.sixteenBit ? 2 : 1);
                layout.encoding = detail::Pcm::Delta;
                sample.loopEnd = uint32_t(std::min<uint64_t>(sample.loopEnd, layout.frames));
                // A loop that starts at or past the shortened end has no frames left, so both loop
                // flags go.
                if (sample.loopStart >= sample.loopEnd)
                    sample.flags &= uint8_t(~(ItSample::Loop | ItSample::PingPong));
                // Data that does not fit leaves the sample without HasData, but going over the
                // budget fails the whole module.
                if (layout.frames != 0 && file.has(sampleData, layout.bytes())) {
                    if (!budget.take(layout.frames)) return false;
                    detail::convertPcm(sample, file, sampleData, layout);
                    sample.flags |= ItSample::HasData;
                }
            }
            // Advances by the stored bytes, not the converted ones: a 16-bit sample of 101 bytes
            // yields 50 frames, and the odd byte must still be passed.
            sampleData += bytes;
        }
        pos = sampleData;
    }
    return !orders.empty();
}

} // namespace vc::audio
