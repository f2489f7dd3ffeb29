// Decoding a sound object's file bytes through libsndfile's virtual I/O,
// and the loop points of a RIFF WAVE `smpl` chunk.

#include "engine/audio/decoded_sound.h"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace vc::audio {

namespace {

constexpr sf_count_t kChunkFrames = 4096;
// Files of many channels (the library allows up to 1,024) read fewer frames a
// time, so the read buffer stays small while the result is the same.
constexpr size_t kChunkSamples = 4096 * 8;

// The bytes libsndfile reads through its virtual I/O.
struct MemoryFile {
    const uint8_t* bytes;
    sf_count_t size;
    sf_count_t at = 0;
    // The last read: where it went, where it came from and how many bytes.
    const void* lastTo = nullptr;
    sf_count_t lastFrom = 0;
    sf_count_t lastCount = 0;
};

sf_count_t memoryLength(void* user) {
    return static_cast<MemoryFile*>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) base = file->at;
    else if (whence == SEEK_END) base = file->size;
    else if (whence != SEEK_SET) return -1;
    // Offsets from a hostile header must not overflow the sum.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
    file->at = base + offset;
    return file->at;
}

sf_count_t memoryRead(void* destination, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    if (count <= 0 || file->at >= file->size) return 0;
    const sf_count_t n = std::min(count, file->size - file->at);
    std::memcpy(destination, file->bytes + file->at, size_t(n));
    file->lastTo = destination;
    file->lastFrom = file->at;
    file->lastCount = n;
    file->at += n;
    return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*) {
    return 0;
}

sf_count_t memoryTell(void* user) {
    return static_cast<MemoryFile*>(user)->at;
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The nearest 16-bit sample to a float sample on the 2^15 scale; clamped in
// floating point first, so NaN and infinities stay defined (NaN gives 0).
int16_t toSample16(float f) {
    if (std::isnan(f)) return 0;
    const double scaled = std::clamp(double(f) * 32768.0, -32768.0, 32767.0);
    return int16_t(std::nearbyint(scaled));
}

// 16-bit samples read as floats on the 2^15 scale: appending through it
// converts in the one pass that fills the float array, with no zero fill first.
struct ScaledSamples {
    using iterator_category = std::forward_iterator_tag;
    using value_type = float;
    using difference_type = std::ptrdiff_t;
    using pointer = const float*;
    using reference = float;

    const short* at;

    float operator*() const { return float(*at) * (1.0f / 32768.0f); }
    ScaledSamples& operator++() {
        ++at;
        return *this;
    }
    ScaledSamples operator++(int) { return {at++}; }
    bool operator==(const ScaledSamples&) const = default;
};

} // namespace

void findLoopPoints(const uint8_t* bytes, size_t length, DecodedSound& sound) {
    if (length < 12 || std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return;
    // 64-bit offsets: a chunk size near 2^32 ends the walk instead of wrapping.
    uint64_t at = 12;
    while (at + 8 <= length) {
        const uint64_t size = le32(bytes + at + 4);
        if (std::memcmp(bytes + at, "smpl", 4) != 0) {
            at += 8 + size + (size & 1);
            continue;
        }
        if (size < 60 || at + 8 + size > length) return;
        const uint8_t* data = bytes + at + 8;
        if (le32(data + 28) == 0) return;
        const uint64_t start = le32(data + 44);
        const uint64_t end = std::min<uint64_t>(uint64_t(le32(data + 48)) + 1, sound.frameCount());
        if (start < end) {
            sound.hasLoop = true;
            sound.loopStart = start;
            sound.loopEnd = end;
        }
        return;
    }
}

namespace {

// The samples a decode of these bytes keeps at most: the absolute cap and
// the budget of the bytes.
uint64_t sampleLimit(size_t length) {
    return std::min<uint64_t>(kMaxDecodedSamples, SampleBudget::forBytes(length, kDecodedSamplesPerByte).left);
}

// Samples stored one by one in a container that counts them from its data
// size: the decode gives no more than the header announces.
bool plainSamples(int format) {
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG) return false;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
        return true;
    default:
        return false;
    }
}

} // namespace

SoundShape soundShape(const uint8_t* bytes, size_t length) {
    SoundShape shape;
    if (!bytes || length == 0) return shape;
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    MemoryFile file{bytes, sf_count_t(std::min<size_t>(length, size_t(INT64_MAX)))};
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!handle) return shape;
    sf_close(handle);
    if (info.samplerate <= 0 || info.channels <= 0) return shape;
    shape.sampleRate = uint32_t(info.samplerate);
    shape.channels = uint32_t(info.channels);
    const uint64_t limit = sampleLimit(length);
    // A header without a length may still decode up to the limit.
    const uint64_t announced = info.frames > 0 && uint64_t(info.frames) <= UINT64_MAX / shape.channels
                                   ? uint64_t(info.frames) * shape.channels
                                   : UINT64_MAX;
    shape.announced = std::min(announced, limit);
    shape.samples = plainSamples(info.format) ? shape.announced : limit;
    return shape;
}

namespace {

// Appends 16-bit samples to both arrays, a block at a time, so that the
// conversion to float reads what the copy has just written from the nearest
// cache; neither array is zero filled first.
void appendSamples16(DecodedSound& sound, const int16_t* from, size_t count) {
    constexpr size_t kBlock = 8192;
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kBlock, count - done);
        sound.samples16.insert(sound.samples16.end(), from + done, from + done + n);
        const int16_t* copied = sound.samples16.data() + sound.samples16.size() - n;
        sound.samples.insert(sound.samples.end(), ScaledSamples{copied}, ScaledSamples{copied + n});
        done += n;
    }
}

// Plain 16-bit samples of a WAV file, which the library reads straight from
// the bytes, frame after frame: where it reads the first frame, the others
// follow, and they are copied from there with no staging buffer. Appends
// them all, up to the room, and returns true; false when the file is of
// another kind or the library reads it another way (with the first frame, if
// read, appended).
bool readPlain16(SNDFILE* handle, const SF_INFO& info, MemoryFile& file, size_t room, SampleBudget& budget,
                 DecodedSound& sound) {
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if constexpr (std::endian::native != std::endian::little) return false;
    if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || (info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16 ||
        (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG || room == 0)
        return false;
    const size_t channels = sound.channels;
    const size_t frameBytes = channels * sizeof(int16_t);
    std::vector<int16_t> first(channels);
    file.lastTo = nullptr;
    if (sf_readf_short(handle, first.data(), 1) != 1) return false;
    const uint8_t* data = file.bytes + file.lastFrom;
    if (file.lastTo != first.data() || file.lastCount != sf_count_t(frameBytes) ||
        reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0 || std::memcmp(data, first.data(), frameBytes) != 0) {
        appendSamples16(sound, first.data(), size_t(budget.takeUpTo(channels)));
        return false;
    }
    // As the library would: no more frames than the header announces (the
    // room is no more) nor than the bytes hold.
    const size_t count = size_t(std::min<uint64_t>(room / channels, uint64_t(file.size - file.lastFrom) / frameBytes)) *
                         channels;
    budget.take(count);
    appendSamples16(sound, reinterpret_cast<const int16_t*>(data), count);
    return true;
}

} // namespace

std::shared_ptr<const DecodedSound> decodeSound(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return {};
    const bool riff = length >= 4 && std::memcmp(bytes, "RIFF", 4) == 0;
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    MemoryFile file{bytes, sf_count_t(std::min<size_t>(length, size_t(INT64_MAX)))};
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!handle) return {};
    auto sound = std::make_shared<DecodedSound>();
    sound->sampleRate = info.samplerate > 0 ? uint32_t(info.samplerate) : 0;
    sound->channels = info.channels > 0 ? uint32_t(info.channels) : 0;
    if (sound->channels != 0 && sound->sampleRate != 0) {
        const sf_count_t frames = std::max<sf_count_t>(1, std::min<sf_count_t>(kChunkFrames,
                                                                              sf_count_t(kChunkSamples / sound->channels)));
        const size_t chunk = size_t(frames) * sound->channels;
        // A few minutes of audio at most, and no more than the bytes can
        // hold: compressed data can expand a small file into far more samples
        // than any sound of a level holds. The frames past it are cut.
        SampleBudget budget{sampleLimit(length)};
        const int subtype = info.format & SF_FORMAT_SUBMASK;
        const bool shorts = riff && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE;
        // Room for what the header announces, within that budget.
        const uint64_t announced = info.frames <= 0 ? 0
                                   : uint64_t(info.frames) > UINT64_MAX / sound->channels
                                       ? UINT64_MAX
                                       : uint64_t(info.frames) * sound->channels;
        const size_t room = size_t(std::min<uint64_t>(announced, budget.left) / sound->channels * sound->channels);
        // Whole frames of a chunk, as many as the budget has left.
        auto granted = [&](sf_count_t got) {
            return size_t(budget.takeUpTo(uint64_t(got) * sound->channels) / sound->channels * sound->channels);
        };
        if (shorts) {
            // 16-bit samples are kept as read: float and back gives them
            // unchanged (s × 2^-15 is exact in a float for every 16-bit s, and
            // 32768 times it is s again, which needs no rounding or clamping).
            sound->samples16.reserve(room);
            sound->samples.reserve(room);
            if (!readPlain16(handle, info, file, room, budget, *sound)) {
                std::vector<short> buffer(chunk);
                for (sf_count_t got; budget.left >= sound->channels &&
                                     (got = sf_readf_short(handle, buffer.data(), frames)) > 0;)
                    appendSamples16(*sound, buffer.data(), granted(got));
            }
        } else {
            // Float WAV data passes through the 16-bit scale like every other
            // WAV; the library's own scaled read would normalise it to its peak.
            sound->samples.reserve(room);
            std::vector<float> buffer(chunk);
            for (sf_count_t got; budget.left >= sound->channels &&
                                 (got = sf_readf_float(handle, buffer.data(), frames)) > 0;) {
                const size_t n = granted(got);
                if (riff)
                    for (size_t i = 0; i < n; ++i)
                        buffer[i] = float(toSample16(buffer[i])) * (1.0f / 32768.0f);
                sound->samples.insert(sound->samples.end(), buffer.begin(), buffer.begin() + ptrdiff_t(n));
            }
        }
    }
    sf_close(handle);
    if (sound->channels == 0 || sound->sampleRate == 0) return {};
    findLoopPoints(bytes, length, *sound);
    if (sound->samples16.size() != sound->samples.size()) {
        sound->samples16.resize(sound->samples.size());
        std::transform(sound->samples.begin(), sound->samples.end(), sound->samples16.begin(), toSample16);
    }
    return sound;
}

} // namespace vc::audio
