/*
 * Builds complete S3M, IT and XM tracker modules in memory from a Module description and returns
 * each as a byte vector. The three writers share no state: each fills its own little-endian byte
 * buffer from front to back, with helpers that pack patterns, envelopes and sample data. The S3M
 * and IT writers reserve zeroed pointer tables first and patch them once the position of each
 * block is known, while the XM writer relies on sizes and order alone. Optional fields such as
 * declared lengths, declared pattern counts and raw sample bytes override the computed values, so
 * a file can deliberately disagree with its own contents.
 */
#include "tests/audio/module_writer.h"

#include <algorithm>
#include <map>

namespace vc::test::modules {
namespace {

// Growing output buffer. The u8, u16, u32, text and zeros calls append, while the put calls
// overwrite bytes that must already exist, since they do no bounds check and never grow the
// buffer.
struct Bytes {
    std::vector<uint8_t> out;

    size_t size() const { return out.size(); }
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint32_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    // Takes 64 bits so that size_t offsets pass without a cast, but only the low 32 bits are
    // written.
    void u32(uint64_t v) {
        u16(uint32_t(v & 0xFFFF));
        u16(uint32_t(v >> 16));
    }
    // Writes exactly width bytes: longer strings are cut and shorter ones padded with zeros. A
    // string that fills the field gets no terminator.
    void text(const std::string& s, size_t width) {
        for (size_t i = 0; i < width; ++i)
            u8(i < s.size() ? uint8_t(s[i]) : 0);
    }
    void zeros(size_t n) { out.insert(out.end(), n, 0); }
    // Pads relative to the start of the buffer, so it matches file alignment only because the
    // buffer begins at file offset 0. An n of 1 adds nothing; n must not be 0.
    void align(size_t n) {
        while (out.size() % n)
            u8(0);
    }
    void put8(size_t at, uint8_t v) { out[at] = v; }
    void put16(size_t at, uint32_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    }
    void put32(size_t at, uint64_t v) {
        put16(at, uint32_t(v & 0xFFFF));
        put16(at + 2, uint32_t(v >> 16));
    }
};

// Length in frames per channel, not bytes. A declared length wins over the real one, which lets a
// header promise more or less data than follows.
uint32_t frames(const Sample& s) {
    return s.declaredLength.value_or(uint32_t(s.left.size()));
}

// Plain PCM: left block then right block, signed or unsigned.
void writePcm(Bytes& b, const Sample& s, bool isSigned) {
    for (const auto* block : {&s.left, &s.right}) {
        for (int32_t v : *block) {
            // Unsigned output shifts the midpoint: a 16-bit 0 becomes 0x8000 and -32768 becomes 0.
            // The 8-bit branch does the same with 128.
            if (s.sixteenBit)
                b.u16(uint32_t(isSigned ? v : v + 32768) & 0xFFFF);
            else
                b.u8(uint8_t(isSigned ? v : v + 128));
        }
    }
}

// Stores each sample as its difference from the one before, starting from 0, so 10, 15, 12 becomes
// 10, 5, -3 (0xFD in 8 bits). Differences wrap at the sample width, and a reader that adds them up
// with the same wrap gets the values back. Only the left block is encoded.
void writeDelta(Bytes& b, const Sample& s) {
    int32_t previous = 0;
    for (int32_t v : s.left) {
        if (s.sixteenBit)
            b.u16(uint32_t(v - previous) & 0xFFFF);
        else
            b.u8(uint8_t(v - previous));
        previous = v;
    }
}

// Cells sorted by row, then channel.
std::vector<std::vector<const Cell*>> rowsOf(const Pattern& p) {
    // The rows hold pointers into p.cells, so the pattern must outlive the result and stay
    // unmodified. Cells outside the row range are dropped, and rows without cells stay as empty
    // entries because the packers must still emit them.
    std::vector<std::vector<const Cell*>> rows(p.rows);
    for (const Cell& c : p.cells)
        if (c.row >= 0 && c.row < p.rows) rows[size_t(c.row)].push_back(&c);
    // The stable sort keeps cells of the same channel in their original order, which decides the
    // winner when the XM packer meets duplicates.
    for (auto& row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const Cell* a, const Cell* b) { return a->channel < b->channel; });
    return rows;
}

std::vector<uint8_t> packS3mPattern(const Pattern& p) {
    Bytes b;
    // Room for the length word, filled in at the end. The stored length includes these two bytes,
    // so 64 empty rows give 2 + 64 = 66.
    b.u16(0);
    for (const auto& row : rowsOf(p)) {
        for (const Cell* c : row) {
            uint8_t what = uint8_t(c->channel & 31);
            // Tests whether a value is present, not whether it is nonzero. Note and instrument
            // share one flag bit, so if either is set both bytes follow, with 255 for a missing
            // note and 0 for a missing instrument.
            if (c->note || c->instrument) what |= 0x20;
            if (c->volume) what |= 0x40;
            if (c->command) what |= 0x80;
            b.u8(what);
            if (what & 0x20) {
                b.u8(c->note.value_or(255));
                b.u8(c->instrument.value_or(0));
            }
            if (what & 0x40) b.u8(*c->volume);
            if (what & 0x80) {
                b.u8(*c->command);
                b.u8(c->parameter);
            }
        }
        // A zero byte ends the row, also when the row has no cells.
        b.u8(0);
    }
    b.put16(0, uint32_t(b.size()));
    return b.out;
}

// Appends the data of each sample and records where it starts, so the caller can patch its headers
// afterwards. The isSigned callback picks the PCM encoding, because S3M decides it per module and
// IT per sample.
void writeSampleData(Bytes& b, const std::vector<Sample>& samples, std::vector<size_t>& offsets,
                     size_t alignment, bool (*isSigned)(const Module&, const Sample&), const Module& m) {
    offsets.assign(samples.size(), 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample& s = samples[i];
        // A sharing sample adds no data and reuses an offset already recorded. The index must name
        // an earlier sample, as later entries still hold 0 at this point.
        if (s.shareDataWith >= 0) {
            offsets[i] = offsets[size_t(s.shareDataWith)];
            continue;
        }
        b.align(alignment);
        offsets[i] = b.size();
        // Raw bytes go out untouched, with no sign conversion, and replace the left and right
        // blocks.
        if (s.raw)
            b.out.insert(b.out.end(), s.raw->begin(), s.raw->end());
        else
            writePcm(b, s, isSigned(m, s));
    }
}

} // namespace

std::vector<uint8_t> writeS3m(const Module& m) {
    Bytes b;
    b.text(m.name, 28);
    b.u8(0x1A);
    b.u8(16);
    b.u16(0);
    b.u16(uint32_t(m.orders.size()));
    b.u16(uint32_t(m.samples.size()));
    b.u16(m.declaredPatterns.value_or(uint16_t(m.patterns.size())));
    b.u16(0);
    b.u16(0x1320);
    // 1 marks signed samples and 2 unsigned. The same flag drives the PCM encoding further down,
    // so header and data agree.
    b.u16(m.s3mSigned ? 1 : 2);
    b.text("SCRM", 4);
    b.u8(64); // global volume
    b.u8(m.speed);
    b.u8(m.tempo);
    b.u8(uint8_t(48 | (m.s3mStereo ? 0x80 : 0))); // master volume
    b.u8(0);
    // 252 announces the pan table that follows the pattern pointers, so both places must test the
    // same condition.
    b.u8(m.defaultPans ? 252 : 0);
    b.zeros(10);
    for (uint8_t s : m.channelSettings)
        b.u8(s);
    for (uint8_t o : m.orders)
        b.u8(o);
    // The pointer tables are zeroed now and patched once the blocks are placed. An absent pattern
    // keeps its 0.
    const size_t samplePointers = b.size();
    b.zeros(2 * m.samples.size());
    const size_t patternPointers = b.size();
    b.zeros(2 * m.patterns.size());
    if (m.defaultPans)
        for (uint8_t p : *m.defaultPans)
            b.u8(p);

    std::vector<size_t> headers;
    for (const Sample& s : m.samples) {
        // S3M pointers count 16-byte paragraphs, so a block must start on a multiple of 16 or the
        // division by 16 would lose part of its offset.
        b.align(16);
        headers.push_back(b.size());
        b.u8(1);
        b.text("", 12);
        b.zeros(3); // data pointer, patched below
        b.u32(frames(s));
        b.u32(s.loopStart);
        b.u32(s.loopEnd);
        b.u8(s.volume);
        b.u8(0);
        b.u8(0);
        b.u8(uint8_t((s.loop ? 1 : 0) | (s.right.empty() ? 0 : 2) | (s.sixteenBit ? 4 : 0)));
        b.u32(s.c5Speed);
        b.zeros(12);
        b.text(s.name, 28);
        b.text("SCRS", 4);
    }
    for (size_t i = 0; i < m.patterns.size(); ++i) {
        if (m.patterns[i].absent) continue;
        b.align(16);
        b.put16(patternPointers + 2 * i, uint32_t(b.size() / 16));
        const auto packed = packS3mPattern(m.patterns[i]);
        b.out.insert(b.out.end(), packed.begin(), packed.end());
    }
    std::vector<size_t> offsets;
    writeSampleData(
        b, m.samples, offsets, 16, [](const Module& mod, const Sample&) { return mod.s3mSigned; }, m);
    for (size_t i = 0; i < m.samples.size(); ++i) {
        b.put16(samplePointers + 2 * i, uint32_t(headers[i] / 16));
        // The 24-bit paragraph number is split with its high byte first and then a little-endian
        // low word. Offset 0x123450 is paragraph 0x12345, stored as 0x01 at 0x0D and 0x2345 at
        // 0x0E.
        const size_t paragraph = offsets[i] / 16;
        b.put8(headers[i] + 0x0D, uint8_t(paragraph >> 16));
        b.put16(headers[i] + 0x0E, uint32_t(paragraph & 0xFFFF));
    }
    b.align(16);
    return b.out;
}

namespace {

// Packs rows with a memory per channel. With reuse on, a repeated value becomes a mask bit without
// data, and a repeated mask is left out too. For note 60 on channel 3 in three successive rows,
// the cells are 0x84 0x01 60, then 0x84 0x10, then just 0x04. With reuse off, each cell carries
// its mask and all its values.
std::vector<uint8_t> packItPattern(const Pattern& p, bool reuse) {
    struct Last {
        uint8_t mask = 0, note = 0, instrument = 0, volume = 0, command = 0, parameter = 0;
        // The seen flags tell a remembered 0 from the initial 0, and any does the same for the
        // mask. Without them a first value of 0 would be sent as a repeat of something the reader
        // never received.
        bool any = false, seenNote = false, seenInstrument = false, seenVolume = false, seenCommand = false;
    };
    std::array<Last, 64> last{};
    Bytes b;
    for (const auto& row : rowsOf(p)) {
        for (const Cell* c : row) {
            Last& l = last[size_t(c->channel & 63)];
            uint8_t mask = 0;
            auto field = [&](const std::optional<uint8_t>& v, uint8_t& remembered, bool& seen,
                             uint8_t readBit, uint8_t reuseBit) {
                if (!v) return;
                if (reuse && seen && remembered == *v) {
                    mask |= reuseBit;
                } else {
                    mask |= readBit;
                    remembered = *v;
                    seen = true;
                }
            };
            field(c->note, l.note, l.seenNote, 0x01, 0x10);
            field(c->instrument, l.instrument, l.seenInstrument, 0x02, 0x20);
            field(c->volume, l.volume, l.seenVolume, 0x04, 0x40);
            if (c->command) {
                // Command and parameter are remembered as a pair, so a change in either one writes
                // both again.
                if (reuse && l.seenCommand && l.command == *c->command && l.parameter == c->parameter) {
                    mask |= 0x80;
                } else {
                    mask |= 0x08;
                    l.command = *c->command;
                    l.parameter = c->parameter;
                    l.seenCommand = true;
                }
            }
            const bool newMask = !(reuse && l.any && l.mask == mask);
            // Channels are stored plus one, which keeps 0 free as the end-of-row marker. The top
            // bit says that a mask byte follows.
            b.u8(uint8_t(((c->channel & 63) + 1) | (newMask ? 0x80 : 0)));
            if (newMask) b.u8(mask);
            l.mask = mask;
            l.any = true;
            if (mask & 0x01) b.u8(*c->note);
            if (mask & 0x02) b.u8(*c->instrument);
            if (mask & 0x04) b.u8(*c->volume);
            if (mask & 0x08) {
                b.u8(*c->command);
                b.u8(c->parameter);
            }
        }
        b.u8(0);
    }
    return b.out;
}

// Always 82 bytes: six header bytes, 25 slots of three bytes and one pad byte. Slots beyond the
// given nodes are filled from a default node, so whatever follows keeps its fixed position.
void writeItEnvelope(Bytes& b, const Envelope& e) {
    b.u8(e.flags);
    b.u8(uint8_t(e.nodes.size()));
    b.u8(e.loopStart);
    b.u8(e.loopEnd);
    b.u8(e.sustainStart);
    b.u8(e.sustainEnd);
    for (size_t i = 0; i < 25; ++i) {
        const EnvelopeNode node = i < e.nodes.size() ? e.nodes[i] : EnvelopeNode{};
        b.u8(uint8_t(int8_t(node.value)));
        b.u16(node.tick);
    }
    b.u8(0);
}

} // namespace

std::vector<uint8_t> writeIt(const Module& m) {
    Bytes b;
    b.text("IMPM", 4);
    b.text(m.name, 26);
    b.u16(0x1004);
    b.u16(uint32_t(m.orders.size()));
    b.u16(uint32_t(m.instruments.size()));
    b.u16(uint32_t(m.samples.size()));
    b.u16(m.declaredPatterns.value_or(uint16_t(m.patterns.size())));
    b.u16(0x214);
    b.u16(m.compatible);
    // Bit 4 tells the player to go through instruments, so it is set as soon as the module has
    // one.
    b.u16(uint32_t(m.itFlags | (m.instruments.empty() ? 0 : 4)));
    b.u16(0);
    b.u8(128); // global volume
    b.u8(48);  // mixing volume
    b.u8(m.speed);
    b.u8(m.tempo);
    b.u8(128); // separation
    b.u8(0);
    b.u16(0);
    b.u32(0);
    b.u32(0);
    for (uint8_t p : m.channelPan)
        b.u8(p);
    for (int i = 0; i < 64; ++i)
        b.u8(64);
    for (uint8_t o : m.orders)
        b.u8(o);
    const size_t instrumentPointers = b.size();
    b.zeros(4 * m.instruments.size());
    const size_t samplePointers = b.size();
    b.zeros(4 * m.samples.size());
    const size_t patternPointers = b.size();
    // Sized by the declared count, unlike the S3M table. Declaring 5 patterns with 3 present
    // leaves the last two pointers at 0.
    b.zeros(4 * size_t(m.declaredPatterns.value_or(uint16_t(m.patterns.size()))));

    for (size_t i = 0; i < m.instruments.size(); ++i) {
        const Instrument& in = m.instruments[i];
        b.put32(instrumentPointers + 4 * i, b.size());
        const size_t at = b.size();
        b.out.resize(at + 554, 0);
        // The constant reads backwards because put32 writes the low byte first, giving 49 4D 50 49
        // in the file.
        b.put32(at, 0x49504D49); // "IMPI"
        b.put16(at + 0x14, in.fadeout);
        b.put8(at + 0x18, 128);
        b.put8(at + 0x19, in.pan);
        for (size_t k = 0; k < in.name.size() && k < 26; ++k)
            b.put8(at + 0x20 + k, uint8_t(in.name[k]));
        // Cuts the block back to 0x40 so that the appends below land right after the patched
        // header fields. The maps take 240 bytes and the envelopes 246, reaching 550, and the
        // final resize pads to the fixed 554.
        b.out.resize(at + 0x40);
        for (size_t n = 0; n < 120; ++n) {
            b.u8(in.noteMap[n]);
            b.u8(in.sampleMap[n]);
        }
        writeItEnvelope(b, in.volume);
        writeItEnvelope(b, in.pan_);
        writeItEnvelope(b, in.pitch);
        b.out.resize(at + 554, 0);
    }
    std::vector<size_t> headers;
    for (size_t i = 0; i < m.samples.size(); ++i) {
        const Sample& s = m.samples[i];
        b.put32(samplePointers + 4 * i, b.size());
        headers.push_back(b.size());
        b.text("IMPS", 4);
        b.zeros(12);
        b.u8(0);
        b.u8(64);
        // The compressed bit only labels the data. Nothing here compresses, so packed bytes have
        // to be supplied through raw.
        b.u8(uint8_t(1 | (s.sixteenBit ? 2 : 0) | (s.right.empty() ? 0 : 4) | (s.compressed ? 8 : 0) |
                     (s.loop ? 0x10 : 0) | (s.pingPong ? 0x40 : 0)));
        b.u8(s.volume);
        b.text(s.name, 26);
        b.u8(s.isSigned ? 1 : 0);
        b.u8(s.pan);
        b.u32(frames(s));
        b.u32(s.loopStart);
        b.u32(s.loopEnd);
        b.u32(s.c5Speed);
        b.u32(0);
        b.u32(0);
        b.u32(0); // data pointer, patched below
        b.u32(0);
    }
    for (size_t i = 0; i < m.patterns.size(); ++i) {
        if (m.patterns[i].absent) continue;
        b.put32(patternPointers + 4 * i, b.size());
        const auto packed = packItPattern(m.patterns[i], m.itReuse);
        // This length leaves out the 8 header bytes, whereas the S3M length counts its own word.
        b.u16(uint32_t(packed.size()));
        b.u16(m.patterns[i].rows);
        b.u32(0);
        b.out.insert(b.out.end(), packed.begin(), packed.end());
    }
    std::vector<size_t> offsets;
    // IT pointers are plain byte offsets, so an alignment of 1 adds no padding.
    writeSampleData(
        b, m.samples, offsets, 1, [](const Module&, const Sample& s) { return s.isSigned; }, m);
    // Patched last because the data follows all headers and patterns. Samples that share data end
    // up with the same pointer.
    for (size_t i = 0; i < m.samples.size(); ++i)
        b.put32(headers[i] + 0x48, offsets[i]);
    return b.out;
}

namespace {

// XM rows have no end marker, so each channel from 0 to channels - 1 must produce an entry, with a
// lone 0x80 for an empty one. Cells on other channels are ignored.
std::vector<uint8_t> packXmPattern(const Pattern& p, int channels) {
    Bytes b;
    for (const auto& row : rowsOf(p)) {
        std::map<int, const Cell*> byChannel;
        for (const Cell* c : row)
            byChannel[c->channel] = c;
        for (int ch = 0; ch < channels; ++ch) {
            const auto it = byChannel.find(ch);
            if (it == byChannel.end()) {
                b.u8(0x80);
                continue;
            }
            const Cell& c = *it->second;
            // A cell with all four fields is written as five plain bytes without a mask. Its note
            // must stay below 0x80, since a set top bit is how a reader recognises a mask.
            const bool full = c.note && c.instrument && c.volume && c.command;
            if (full) {
                b.u8(*c.note);
                b.u8(*c.instrument);
                b.u8(*c.volume);
                b.u8(*c.command);
                b.u8(c.parameter);
                continue;
            }
            uint8_t mask = 0x80;
            if (c.note) mask |= 1;
            if (c.instrument) mask |= 2;
            if (c.volume) mask |= 4;
            // A zero parameter is left out and its bit stays clear. A lone command 0x0F with
            // parameter 0 becomes 0x88 0x0F.
            if (c.command) mask |= 8 | (c.parameter ? 16 : 0);
            b.u8(mask);
            if (c.note) b.u8(*c.note);
            if (c.instrument) b.u8(*c.instrument);
            if (c.volume) b.u8(*c.volume);
            if (c.command) b.u8(*c.command);
            if (c.command && c.parameter) b.u8(c.parameter);
        }
    }
    return b.out;
}

void writeXmPoints(Bytes& b, const Envelope& e) {
    for (size_t i = 0; i < 12; ++i) {
        const EnvelopeNode node = i < e.nodes.size() ? e.nodes[i] : EnvelopeNode{};
        b.u16(node.tick);
        b.u16(uint32_t(node.value));
    }
}

} // namespace

std::vector<uint8_t> writeXm(const Module& m) {
    Bytes b;
    b.text("Extended Module: ", 17);
    b.text(m.name, 20);
    b.u8(0x1A);
    b.text("writer", 20);
    b.u16(0x104);
    // Header size counted from this field itself: 4 bytes here, eight 16-bit fields and the
    // 256-byte order table make 276.
    b.u32(276);
    b.u16(uint32_t(m.orders.size()));
    b.u16(0);
    b.u16(m.channels);
    b.u16(m.declaredPatterns.value_or(uint16_t(m.patterns.size())));
    b.u16(uint32_t(m.instruments.size()));
    b.u16(1);
    b.u16(m.speed);
    b.u16(m.tempo);
    // The order table has a fixed size, so unused entries are zero and orders past 256 are
    // dropped.
    for (size_t i = 0; i < 256; ++i)
        b.u8(i < m.orders.size() ? m.orders[i] : 0);

    // There is no pointer table, so a pattern's number is simply its place in the file. The absent
    // flag is not consulted, and each pattern is written in turn.
    for (const Pattern& p : m.patterns) {
        const auto packed = packXmPattern(p, m.channels);
        b.u32(9);
        b.u8(0);
        b.u16(p.rows);
        b.u16(uint32_t(packed.size()));
        b.out.insert(b.out.end(), packed.begin(), packed.end());
    }
    for (const Instrument& in : m.instruments) {
        const size_t at = b.size();
        const bool hasSamples = !in.samples.empty();
        // The size includes these four bytes. Without samples the header ends after the sample
        // count: 4 + 22 + 1 + 2 = 29.
        b.u32(hasSamples ? 263 : 29);
        b.text(in.name, 22);
        b.u8(0);
        b.u16(uint32_t(in.samples.size()));
        if (hasSamples) {
            b.u32(40);
            for (uint8_t k : in.keymap)
                b.u8(k);
            writeXmPoints(b, in.volume);
            writeXmPoints(b, in.pan_);
            b.u8(uint8_t(in.volume.nodes.size()));
            b.u8(uint8_t(in.pan_.nodes.size()));
            b.u8(in.volume.sustainStart);
            b.u8(in.volume.loopStart);
            b.u8(in.volume.loopEnd);
            b.u8(in.pan_.sustainStart);
            b.u8(in.pan_.loopStart);
            b.u8(in.pan_.loopEnd);
            b.u8(in.volume.flags);
            b.u8(in.pan_.flags);
            b.zeros(4);
            b.u16(in.fadeout);
            // Pads to the size announced above, because a reader finds the first sample header by
            // skipping that many bytes.
            b.out.resize(at + 263, 0);
        }
        // Samples come from the instrument, not from the module's own list. All headers precede
        // all data, and the data must follow in the same order since no offset links the two.
        for (const Sample& s : in.samples) {
            const uint32_t width = s.sixteenBit ? 2 : 1;
            const size_t bytes = s.raw ? s.raw->size() : s.left.size() * width;
            // XM lengths are in bytes, so 100 frames of 16-bit audio give 200. A declared length
            // is used as it is, without scaling.
            b.u32(uint64_t(s.declaredLength.value_or(uint32_t(bytes))));
            b.u32(s.xmLoopBytes ? s.xmLoopBytes->first : uint64_t(s.loopStart) * width);
            // Stores the loop length rather than its end: a 16-bit loop from 10 to 30 is written
            // as start 20, length 40. The min makes the length 0 when the end lies before the
            // start. Explicit loop bytes bypass both the scaling and the clamp.
            b.u32(s.xmLoopBytes ? s.xmLoopBytes->second
                                : uint64_t(s.loopEnd - std::min(s.loopEnd, s.loopStart)) * width);
            b.u8(s.volume);
            b.u8(uint8_t(s.finetune));
            // Ping-pong takes effect only together with loop, while the IT writer sets the two
            // bits independently.
            b.u8(uint8_t((s.loop ? (s.pingPong ? 2 : 1) : 0) | (s.sixteenBit ? 0x10 : 0)));
            b.u8(s.pan);
            b.u8(uint8_t(s.relativeNote));
            b.u8(0);
            b.text(s.name, 22);
        }
        for (const Sample& s : in.samples) {
            // Raw data skips the delta step, so it must already be in the form the file should
            // hold.
            if (s.raw)
                b.out.insert(b.out.end(), s.raw->begin(), s.raw->end());
            else
                writeDelta(b, s);
        }
    }
    return b.out;
}

} // namespace vc::test::modules
