#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace vc::test {

// Writes RIFF WAVE files byte by byte, chunk by chunk in the order given, so
// that tests and benchmarks control chunk order, odd sizes and broken sizes.
class WavWriter {
public:
    // A "fmt " chunk: tag 1 integer PCM, 3 float.
    WavWriter& format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits);
    // A chunk with its true size, padded to an even length.
    WavWriter& chunk(std::string_view id, const std::vector<uint8_t>& data);
    // A chunk whose header claims `declaredSize` whatever follows; no padding.
    WavWriter& rawChunk(std::string_view id, uint32_t declaredSize, const std::vector<uint8_t>& data);
    // A "data" chunk of little-endian 16-bit samples.
    WavWriter& data16(const std::vector<int16_t>& samples);
    // The file: "RIFF", the size of what follows, "WAVE", the chunks.
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> body_;
};

// The data of a "smpl" chunk (60 bytes, then 24 per loop) whose sample-loop
// count is `loops` and whose first loop (when loops > 0) runs from start to end
// inclusive.
std::vector<uint8_t> smplData(uint32_t loops, uint32_t start, uint32_t end);

// A 16-bit PCM WAV of the interleaved samples.
std::vector<uint8_t> wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples);

} // namespace vc::test
