#pragma once

// Sound files for the decoding tests: compressed ones made with the decoding
// library's own encoders, and a float AU file written byte by byte.

#include <sndfile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vc::test {

// The bytes libsndfile writes through its virtual I/O.
struct SoundFileBuffer {
    std::vector<uint8_t> bytes;
    sf_count_t at = 0;
};

// Reads, writes and seeks in a SoundFileBuffer.
inline SF_VIRTUAL_IO soundFileIo() {
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* user) { return sf_count_t(static_cast<SoundFileBuffer*>(user)->bytes.size()); };
    io.seek = [](sf_count_t offset, int whence, void* user) {
        auto* b = static_cast<SoundFileBuffer*>(user);
        b->at = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? b->at : sf_count_t(b->bytes.size())) + offset;
        return b->at;
    };
    io.read = [](void* to, sf_count_t count, void* user) {
        auto* b = static_cast<SoundFileBuffer*>(user);
        const sf_count_t n = std::max<sf_count_t>(0, std::min(count, sf_count_t(b->bytes.size()) - b->at));
        if (n > 0) std::memcpy(to, b->bytes.data() + b->at, size_t(n));
        b->at += n;
        return n;
    };
    io.write = [](const void* from, sf_count_t count, void* user) {
        auto* b = static_cast<SoundFileBuffer*>(user);
        if (b->bytes.size() < size_t(b->at + count)) b->bytes.resize(size_t(b->at + count));
        std::memcpy(b->bytes.data() + b->at, from, size_t(count));
        b->at += count;
        return count;
    };
    io.tell = [](void* user) { return static_cast<SoundFileBuffer*>(user)->at; };
    return io;
}

// A file of the format (SF_FORMAT_* major | subtype) holding the interleaved
// float samples; empty when the library cannot write that format.
inline std::vector<uint8_t> encodeSoundFile(int format, int channels, int rate, const std::vector<float>& samples) {
    SF_VIRTUAL_IO io = soundFileIo();
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    if (!sf_format_check(&info)) return {};
    SoundFileBuffer buffer;
    SNDFILE* file = sf_open_virtual(&io, SFM_WRITE, &info, &buffer);
    if (!file) return {};
    sf_writef_float(file, samples.data(), sf_count_t(samples.size() / size_t(channels)));
    sf_close(file);
    return buffer.bytes;
}

// A mono AU file of big-endian 32-bit floats.
inline std::vector<uint8_t> floatAuFile(uint32_t rate, const std::vector<float>& samples) {
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    put(0x2E736E64); // ".snd"
    put(24);
    put(uint32_t(samples.size() * 4));
    put(6); // 32-bit float
    put(rate);
    put(1);
    for (float f : samples) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put(bits);
    }
    return out;
}

} // namespace vc::test
