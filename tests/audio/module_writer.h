#pragma once

// Test-only writer of S3M, XM and IT files, built byte by byte from tables.
// Cells hold the raw bytes of each format (S3M note 0x40, XM note 49, IT note
// 60 are all the same C); sample values are signed and converted to the
// format's encoding on writing.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vc::test::modules {

struct Cell {
    int row = 0;
    int channel = 0;
    std::optional<uint8_t> note;
    std::optional<uint8_t> instrument;
    std::optional<uint8_t> volume;
    // With a command the parameter is written too (XM: the effect type).
    std::optional<uint8_t> command;
    uint8_t parameter = 0;
};

struct Pattern {
    uint16_t rows = 64;
    std::vector<Cell> cells;
    // Written with a pointer of 0 (S3M, IT).
    bool absent = false;
};

struct Sample {
    std::string name;
    // Signed values (-128..127 or -32768..32767); right non-empty makes it stereo.
    std::vector<int32_t> left;
    std::vector<int32_t> right;
    bool sixteenBit = false;
    // S3M takes signedness from the module, IT from here; XM is always delta-coded.
    bool isSigned = true;
    bool loop = false;
    bool pingPong = false;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint8_t volume = 64;
    uint32_t c5Speed = 8363;
    uint8_t pan = 32;        // IT default pan byte (bit 7 set: used); XM pan 0..255
    int8_t finetune = 0;     // XM
    int8_t relativeNote = 0; // XM
    bool compressed = false; // IT flag bit 3
    // The length written in the header when it differs from the data (XM: in bytes).
    std::optional<uint32_t> declaredLength;
    // Bytes written as the data instead of the encoded values.
    std::optional<std::vector<uint8_t>> raw;
    // Points at the data of an earlier sample instead of writing its own.
    int shareDataWith = -1;
    // XM: the loop start and length written as they stand, in bytes, instead of from the loop in samples.
    std::optional<std::pair<uint32_t, uint32_t>> xmLoopBytes;
};

struct EnvelopeNode {
    int value = 0;
    uint16_t tick = 0;
};

// IT: flags and node indices as stored. XM: flags is the type byte and
// sustainStart the sustain point.
struct Envelope {
    uint8_t flags = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t sustainStart = 0;
    uint8_t sustainEnd = 0;
    std::vector<EnvelopeNode> nodes;
};

struct Instrument {
    std::string name;
    uint16_t fadeout = 0;
    uint8_t pan = 0x80 | 32; // IT default pan byte
    std::array<uint8_t, 120> noteMap = identityNotes();
    std::array<uint8_t, 120> sampleMap{}; // IT keyboard sample numbers
    std::array<uint8_t, 96> keymap{};     // XM
    std::vector<Sample> samples;          // XM: the instrument's own samples
    Envelope volume;
    Envelope pan_;
    Envelope pitch;

    static std::array<uint8_t, 120> identityNotes() {
        std::array<uint8_t, 120> notes{};
        for (int i = 0; i < 120; ++i)
            notes[size_t(i)] = uint8_t(i);
        return notes;
    }
};

struct Module {
    std::string name = "test";
    uint8_t speed = 6;
    uint8_t tempo = 125;
    std::vector<uint8_t> orders;
    std::vector<Sample> samples;         // S3M, IT
    std::vector<Instrument> instruments; // IT, XM
    std::vector<Pattern> patterns;

    // S3M
    bool s3mSigned = true;
    bool s3mStereo = true;
    std::array<uint8_t, 32> channelSettings = defaultSettings();
    std::optional<std::array<uint8_t, 32>> defaultPans;

    // IT
    uint16_t compatible = 0x214;
    uint16_t itFlags = 0x01; // bit 2 (instrument mode) is added when there are instruments
    std::array<uint8_t, 64> channelPan = filled(32);
    bool itReuse = true; // pack with the remembered-value bits

    // XM
    uint16_t channels = 8;
    // Counts written in the header when they differ from the tables.
    std::optional<uint16_t> declaredPatterns;

    static std::array<uint8_t, 32> defaultSettings() {
        std::array<uint8_t, 32> settings{};
        for (int i = 0; i < 32; ++i)
            settings[size_t(i)] = i < 16 ? uint8_t(i) : 255;
        return settings;
    }
    static std::array<uint8_t, 64> filled(uint8_t value) {
        std::array<uint8_t, 64> pans{};
        pans.fill(value);
        return pans;
    }
};

std::vector<uint8_t> writeS3m(const Module& module);
std::vector<uint8_t> writeIt(const Module& module);
std::vector<uint8_t> writeXm(const Module& module);

} // namespace vc::test::modules
