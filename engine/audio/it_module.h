#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vc::audio {

// One pattern cell. The note is 0 to 119, -1 for none, 120 and above a key
// off; the command is 1 to 26 for the letters A to Z, 0 for none.
struct ItCell {
    int16_t note = -1;
    uint8_t instrument = 0;
    uint8_t volume = 255;
    uint8_t command = 0;
    uint8_t parameter = 0;
};

struct ItSample {
    // Bit 0 has data, 1 the source was 16-bit, 4 loop, 5 sustain loop, 6 ping-pong loop.
    enum : uint8_t { HasData = 0x01, Source16Bit = 0x02, Loop = 0x10, SustainLoop = 0x20, PingPong = 0x40 };
    std::string name;
    uint8_t flags = 0;
    uint8_t defaultVolume = 64;
    // Used only with bit 7 set; the low bits are then 0 to 64.
    uint8_t defaultPan = 32;
    uint32_t loopStart = 0;
    uint32_t loopEnd = 0;
    uint32_t sustainStart = 0;
    uint32_t sustainEnd = 0;
    uint32_t c5Speed = 8363;
    // Mono frames in [-1, 1).
    std::vector<float> data;

    // Only a sample with at least one frame is played.
    bool playable() const { return (flags & HasData) && !data.empty(); }
};

struct ItEnvelopeNode {
    int8_t value = 0;
    uint16_t tick = 0;
};

struct ItEnvelope {
    // Bit 0 enabled, 1 loop, 2 sustain loop; bit 7 on the pitch envelope marks a filter envelope.
    enum : uint8_t { Enabled = 0x01, Looping = 0x02, Sustain = 0x04, Filter = 0x80 };
    uint8_t flags = 0;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 0;
    uint8_t sustainStart = 0;
    uint8_t sustainEnd = 0;
    std::vector<ItEnvelopeNode> nodes;
};

struct ItInstrument {
    std::string name;
    uint8_t globalVolume = 128;
    uint16_t fadeout = 0;
    // Used when bit 7 is clear (0 to 64).
    uint8_t defaultPan = 128;
    std::array<uint8_t, 120> noteMap{};
    // 1-based sample numbers, 0 for none.
    std::array<uint8_t, 120> sampleMap{};
    ItEnvelope volumeEnvelope;
    ItEnvelope panEnvelope;
    ItEnvelope pitchEnvelope;
};

struct ItPattern {
    static constexpr int kChannels = 64;
    uint16_t rows = 64;
    // rows x 64 cells, row-major.
    std::vector<ItCell> cells;

    const ItCell& cell(int row, int channel) const {
        return cells[size_t(row) * kChannels + size_t(channel)];
    }
    ItCell& cell(int row, int channel) { return cells[size_t(row) * kChannels + size_t(channel)]; }
};

// A tracker module (S3M, XM or IT) converted into one model whose cells use
// the IT command letters; the player knows only this model.
class ItModule {
public:
    static constexpr uint8_t kInstrumentMode = 0x04;
    // Orders name patterns 0 to 253; cells and sample maps name at most 255.
    static constexpr size_t kMaxPatterns = 254;
    static constexpr size_t kMaxSamples = 255;
    static constexpr size_t kMaxInstruments = 255;
    static constexpr uint16_t kMaxRows = 1024;

    std::string name;
    uint8_t flags = 0;
    uint8_t initialSpeed = 6;
    uint8_t initialTempo = 125;
    uint8_t globalVolume = 128;
    uint8_t mixingVolume = 48;
    uint8_t panSeparation = 128;
    // 0 to 64 a position, 100 surround, 160 a channel that is not played; bit 7 disables.
    std::array<uint8_t, 64> channelPan{};
    // Pattern numbers; 254 is skipped, 255 ends the song.
    std::vector<uint8_t> orders;
    std::vector<ItSample> samples;
    std::vector<ItInstrument> instruments;
    std::vector<ItPattern> patterns;

    // Recognises S3M, XM or IT and converts it, replacing this record. True
    // when the file was read and its order list is not empty; on false the
    // record may hold part of the file. Never throws.
    bool load(const uint8_t* data, uint64_t size);
    bool loadXm(const uint8_t* data, uint64_t size);

    bool usesInstruments() const { return (flags & kInstrumentMode) && !instruments.empty(); }

private:
    bool readS3m(const uint8_t* data, uint64_t size);
    bool readIt(const uint8_t* data, uint64_t size);
    bool readXm(const uint8_t* data, uint64_t size);
};

} // namespace vc::audio
