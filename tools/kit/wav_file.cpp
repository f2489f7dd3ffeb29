/*
 * Assembles WAVE files in memory. format() and data16() encode their values and pass them to
 * chunk(), which adds padding to what rawChunk() appends, and bytes() puts the RIFF header in
 * front of the collected body. Numbers are written low byte first.
 */
#include "tools/kit/wav_file.h"

namespace vc::test {

namespace {

void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

} // namespace

WavWriter& WavWriter::format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> data;
    // Bytes per sample frame: two channels of 16 bits give 4, so a rate of 44100 gives 176400
    // bytes per second.
    const uint32_t align = uint32_t(channels) * (bits / 8u);
    put16(data, tag);
    put16(data, channels);
    put32(data, rate);
    put32(data, rate * align);
    put16(data, align);
    put16(data, bits);
    return chunk("fmt ", data);
}

WavWriter& WavWriter::chunk(std::string_view id, const std::vector<uint8_t>& data) {
    rawChunk(id, uint32_t(data.size()), data);
    // The pad byte is left out of the size already written.
    if (data.size() & 1) body_.push_back(0);
    return *this;
}

WavWriter& WavWriter::rawChunk(std::string_view id, uint32_t declaredSize, const std::vector<uint8_t>& data) {
    // Ids are cut or filled with spaces to four characters.
    for (size_t i = 0; i < 4; ++i)
        body_.push_back(i < id.size() ? uint8_t(id[i]) : uint8_t(' '));
    put32(body_, declaredSize);
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
}

WavWriter& WavWriter::data16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> data;
    for (int16_t s : samples)
        put16(data, uint16_t(s));
    return chunk("data", data);
}

std::vector<uint8_t> WavWriter::bytes() const {
    std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
    // The extra 4 counts the "WAVE" tag; the eight bytes before it are not counted.
    put32(out, uint32_t(body_.size() + 4));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

std::vector<uint8_t> smplData(uint32_t loops, uint32_t start, uint32_t end) {
    // The loop count belongs at byte 28. The header ends at 36, and one 24-byte loop record, or
    // zeros in its place, brings the result to 60 bytes whatever the count says.
    std::vector<uint8_t> data(28, 0);
    put32(data, loops);
    put32(data, 0); // sampler data
    if (loops > 0) {
        put32(data, 0); // cue point id
        put32(data, 0); // type: forward
        put32(data, start);
        put32(data, end);
        put32(data, 0); // fraction
        put32(data, 0); // play count
    }
    while (data.size() < 60)
        data.push_back(0);
    return data;
}

std::vector<uint8_t> wav16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples) {
    return WavWriter().format(1, channels, rate, 16).data16(samples).bytes();
}

} // namespace vc::test
