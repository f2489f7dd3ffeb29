/*
 * Checks how the bytes of a sound file become samples: the loop points found in a WAV's smpl
 * chunk, the float and 16-bit arrays the decoder fills, and the limit on how far a small file may
 * expand. Test files are built in memory, chunk by chunk or with the decoding library's own
 * encoders, and handed over as a pointer and a size. The broadest test compares the decoder bit
 * for bit with a plain reference decode written here. One rule ties the two arrays: a 16-bit
 * sample is the float times 32768, rounded and clamped.
 */
#include "engine/audio/decoded_sound.h"

#include "tests/audio/sound_files.h"
#include "tools/kit/wav_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vc {
namespace {

using test::smplData;
using test::WavWriter;

// 977 is odd, so no value repeats within 65536 frames and a lost, doubled or shifted sample shows
// up. Frame 0 gives -32768, frame 1 gives -31791, and at frame 68 the count wraps: 66436 % 65536 =
// 900, giving -31868.
std::vector<int16_t> ramp(size_t frames) {
    std::vector<int16_t> samples;
    for (size_t i = 0; i < frames; ++i)
        samples.push_back(int16_t(int32_t(i * 977 % 65536) - 32768));
    return samples;
}

// Runs the loop search alone on a sound of 1000 silent mono frames, then once through the whole
// decoder. The chunk names the last frame of the loop while loopEnd is one past it, so 100 and 199
// come out as 100 and 200.
TEST(SoundDecoding, LoopPointsOfTheFirstSmplChunk) {
    constexpr uint64_t kFrames = 1000;
    const std::vector<uint8_t> junk3{1, 2, 3};
    // A smpl chunk with one loop takes 36 bytes of header and 24 bytes for the loop, 60 in all, so
    // 59 bytes leave the loop record one byte short and it must not be used.
    std::vector<uint8_t> short59 = smplData(1, 1, 9);
    short59.resize(59);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool hasLoop;
        uint64_t start, end;
    };
    // An end past the sound is held at the frame count: 5000 becomes 1000, and so does 0xFFFFFFFF,
    // which would turn to 0 if one were added in 32 bits. A loop that has no frames left after
    // that is dropped, with both points at 0.
    const Case cases[] = {
        {"first loop 100..199", WavWriter().chunk("smpl", smplData(1, 100, 199)).bytes(), true, 100, 200},
        {"end past the last frame", WavWriter().chunk("smpl", smplData(1, 100, 5000)).bytes(), true, 100, kFrames},
        {"end 0xFFFFFFFF", WavWriter().chunk("smpl", smplData(2, 7, 0xFFFFFFFFu)).bytes(), true, 7, kFrames},
        {"start after end", WavWriter().chunk("smpl", smplData(1, 300, 100)).bytes(), false, 0, 0},
        {"start at the frame count", WavWriter().chunk("smpl", smplData(1, 1000, 1200)).bytes(), false, 0, 0},
        {"no loops", WavWriter().chunk("smpl", smplData(0, 100, 199)).bytes(), false, 0, 0},
        {"59 bytes", WavWriter().chunk("smpl", short59).bytes(), false, 0, 0},
        {"data past the end", WavWriter().rawChunk("smpl", 84, smplData(1, 1, 9)).bytes(), false, 0, 0},
        {"after an odd-sized chunk", WavWriter().chunk("junk", junk3).chunk("smpl", smplData(1, 10, 19)).bytes(), true,
         10, 20},
        {"only the first smpl counts",
         WavWriter().chunk("smpl", smplData(0, 0, 0)).chunk("smpl", smplData(1, 10, 19)).bytes(), false, 0, 0},
        // Read in 32 bits, the size would wrap the walk back onto the smpl chunk after it.
        {"size near 2^32", WavWriter().rawChunk("big ", 0xFFFFFFF8u, {}).chunk("smpl", smplData(1, 10, 19)).bytes(),
         false, 0, 0},
        {"not WAVE", std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, false, 0, 0},
    };
    for (const Case& c : cases) {
        audio::DecodedSound sound;
        // The channel count and the samples have to be there before the search, since the frame
        // count that limits the loop comes from them: 1000 samples over one channel are 1000
        // frames.
        sound.channels = 1;
        sound.samples.assign(kFrames, 0.0f);
        audio::findLoopPoints(c.file.data(), c.file.size(), sound);
        EXPECT_EQ(sound.hasLoop, c.hasLoop) << c.name;
        EXPECT_EQ(sound.loopStart, c.start) << c.name;
        EXPECT_EQ(sound.loopEnd, c.end) << c.name;
    }

    // Through the decoder, with the smpl chunk after the data.
    const std::vector<uint8_t> file =
        WavWriter().format(1, 1, 22050, 16).data16(ramp(kFrames)).chunk("smpl", smplData(1, 100, 199)).bytes();
    const auto decoded = audio::decodeSound(file.data(), file.size());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hasLoop);
    EXPECT_EQ(decoded->loopStart, 100u);
    EXPECT_EQ(decoded->loopEnd, 200u);
}

TEST(SoundDecoding, WavSamplesOfEveryWidth) {
    // 16-bit samples come back unchanged through float and back.
    std::vector<int16_t> samples = ramp(5000);
    // Adds both extremes and the values around zero. Six more keep the count even, so 5006 samples
    // make 2503 whole stereo frames, the figure the duration below is computed from.
    samples.insert(samples.end(), {-32768, 32767, 0, 1, -1, 7});
    const std::vector<uint8_t> file = test::wav16(2, 48000, samples);
    const auto sound = audio::decodeSound(file.data(), file.size());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->sampleRate, 48000u);
    EXPECT_EQ(sound->channels, 2u);
    EXPECT_EQ(sound->frameCount(), samples.size() / 2);
    EXPECT_EQ(sound->samples16, samples);
    EXPECT_EQ(sound->samples[1], float(samples[1]) / 32768.0f);
    EXPECT_DOUBLE_EQ(sound->duration(), 2503.0 / 48000.0);

    // 8-bit (unsigned), 24-bit and float data of 0.5 and -0.25.
    auto floatBytes = [](std::vector<float> values) {
        std::vector<uint8_t> out(values.size() * 4);
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    struct Case {
        const char* name;
        uint16_t tag, bits;
        std::vector<uint8_t> data;
    };
    // 8-bit data is centred on 128: 0xC0 is 192, and (192 - 128) / 128 = 0.5, while 0x60 is 96 and
    // gives -0.25. The 24-bit bytes come lowest first: 0x400000 / 2^23 = 0.5, and 0xE00000 stands
    // for -0x200000, which is -0.25. Tag 1 is integer PCM and tag 3 is IEEE float.
    const Case cases[] = {
        {"8-bit", 1, 8, {0xC0, 0x60}},
        {"24-bit", 1, 24, {0x00, 0x00, 0x40, 0x00, 0x00, 0xE0}},
        {"float", 3, 32, floatBytes({0.5f, -0.25f})},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = WavWriter().format(c.tag, 1, 11025, c.bits).chunk("data", c.data).bytes();
        const auto decoded = audio::decodeSound(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded) << c.name;
        EXPECT_EQ(decoded->sampleRate, 11025u) << c.name;
        EXPECT_EQ(decoded->samples16, (std::vector<int16_t>{16384, -8192})) << c.name;
        EXPECT_EQ(decoded->samples, (std::vector<float>{0.5f, -0.25f})) << c.name;
    }
}

// The nearest 16-bit value to a float sample on the 2^15 scale (ties to
// even), clamped; NaN gives 0.
int16_t nearest16(float f) {
    // NaN is sorted out first because it passes through the clamp unchanged, and converting it to
    // an integer is undefined. The clamp comes before the conversion for the same reason: 1.0
    // scales to 32768, one more than int16_t holds, and becomes 32767.
    return std::isnan(f) ? 0 : int16_t(std::nearbyint(std::clamp(double(f) * 32768.0, -32768.0, 32767.0)));
}

// The straightforward decode: the library reads 4096 frames at a time, RIFF
// data as 16-bit samples (float data as floats brought to the 16-bit scale),
// every sample becomes a float on the 2^15 scale, and the 16-bit array holds
// the nearest value to every float.
audio::DecodedSound straightforwardDecode(const std::vector<uint8_t>& bytes) {
    test::SoundFileBuffer file{bytes};
    SF_VIRTUAL_IO io = test::soundFileIo();
    SF_INFO info{};
    audio::DecodedSound sound;
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (!handle) return sound;
    sound.sampleRate = uint32_t(info.samplerate);
    sound.channels = uint32_t(info.channels);
    const bool riff = std::memcmp(bytes.data(), "RIFF", 4) == 0;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    constexpr sf_count_t kFrames = 4096;
    if (riff && subtype != SF_FORMAT_FLOAT && subtype != SF_FORMAT_DOUBLE) {
        std::vector<short> chunk(size_t(kFrames) * sound.channels);
        for (sf_count_t got; (got = sf_readf_short(handle, chunk.data(), kFrames)) > 0;)
            for (size_t i = 0; i < size_t(got) * sound.channels; ++i)
                sound.samples.push_back(float(chunk[i]) / 32768.0f);
    } else {
        std::vector<float> chunk(size_t(kFrames) * sound.channels);
        for (sf_count_t got; (got = sf_readf_float(handle, chunk.data(), kFrames)) > 0;)
            for (size_t i = 0; i < size_t(got) * sound.channels; ++i)
                sound.samples.push_back(riff ? float(nearest16(chunk[i])) / 32768.0f : chunk[i]);
    }
    sf_close(handle);
    for (float f : sound.samples)
        sound.samples16.push_back(nearest16(f));
    audio::findLoopPoints(bytes.data(), bytes.size(), sound);
    return sound;
}

// Lets floats be compared by their bits: 0.0 and -0.0 differ here though == calls them equal, and
// a NaN matches an identical NaN.
std::vector<uint32_t> bitsOf(const std::vector<float>& samples) {
    std::vector<uint32_t> bits;
    for (float f : samples)
        bits.push_back(std::bit_cast<uint32_t>(f));
    return bits;
}

// Holds the decoder to the reference above for each container and encoding in the table, with cut
// and oddly sized WAV data among them. Whatever path the decoder takes for a layout, the result
// has to be the same.
TEST(SoundDecoding, SameAsTheStraightforwardDecode) {
    std::vector<int16_t> everyValue;
    for (int32_t v = -32768; v <= 32767; ++v)
        everyValue.push_back(int16_t(v));
    std::vector<float> tone;
    for (int i = 0; i < 6 * 1001; ++i)
        tone.push_back(float(0.7 * std::sin(i * 0.031)));
    auto encoded = [&](int format, int channels) {
        return test::encodeSoundFile(format, channels, 22050,
                                     std::vector<float>(tone.begin(), tone.begin() + 1001 * channels));
    };
    auto bytesOf = [](const std::vector<int16_t>& samples) {
        std::vector<uint8_t> out;
        for (int16_t s : samples)
            out.insert(out.end(), {uint8_t(s), uint8_t(uint16_t(s) >> 8)});
        return out;
    };
    // 300 stereo frames take 1200 bytes, and the three extra ones are less than the four of a
    // further frame: one whole sample and half of another.
    std::vector<uint8_t> halfFrame = bytesOf(ramp(2 * 300));
    halfFrame.insert(halfFrame.end(), {0x34, 0x12, 0x56});
    // Removes 803 of the 4000 data bytes. The 3197 left are 799 whole frames and one odd byte,
    // while the header still announces 1000 frames.
    std::vector<uint8_t> cut = test::wav16(2, 44100, ramp(2 * 1000));
    cut.resize(cut.size() - 2 * 401 - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"16-bit mono, odd frame count", test::wav16(1, 22050, ramp(1001))},
        {"16-bit stereo", test::wav16(2, 44100, ramp(2 * 777))},
        {"16-bit, 6 channels", test::wav16(6, 48000, ramp(6 * 333))},
        {"every 16-bit value", test::wav16(1, 8000, everyValue)},
        {"16-bit, smpl chunk after the data",
         WavWriter().format(1, 2, 22050, 16).data16(ramp(2 * 500)).chunk("smpl", smplData(1, 10, 99)).bytes()},
        {"16-bit, data ending in a part of a frame", WavWriter().format(1, 2, 22050, 16).chunk("data", halfFrame).bytes()},
        {"16-bit, cut inside the data", cut},
        {"16-bit, data chunk larger than the file",
         WavWriter().format(1, 1, 22050, 16).rawChunk("data", 100000, bytesOf(ramp(999))).bytes()},
        {"16-bit, empty data", WavWriter().format(1, 2, 22050, 16).chunk("data", {}).bytes()},
        {"16-bit extensible", encoded(SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2)},
        {"8-bit", encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1)},
        {"24-bit", encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2)},
        {"32-bit", encoded(SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1)},
        {"float", encoded(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2)},
        {"double", encoded(SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1)},
        {"u-law", encoded(SF_FORMAT_WAV | SF_FORMAT_ULAW, 2)},
        {"IMA ADPCM", encoded(SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 2)},
        {"MS ADPCM", encoded(SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 1)},
        {"AIFF 16-bit", encoded(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2)},
        {"FLAC", encoded(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The encoder helper returns nothing for a format the library cannot write, so a missing
        // encoder fails here under the name of its case.
        ASSERT_FALSE(c.file.empty());
        const audio::DecodedSound expected = straightforwardDecode(c.file);
        // Also from an odd address, where 16-bit samples are not aligned.
        std::vector<uint8_t> shifted{0};
        shifted.insert(shifted.end(), c.file.begin(), c.file.end());
        for (const uint8_t* bytes : {c.file.data(), static_cast<const uint8_t*>(shifted.data() + 1)}) {
            const auto sound = audio::decodeSound(bytes, c.file.size());
            ASSERT_TRUE(sound);
            EXPECT_EQ(sound->sampleRate, expected.sampleRate);
            EXPECT_EQ(sound->channels, expected.channels);
            EXPECT_EQ(bitsOf(sound->samples), bitsOf(expected.samples));
            EXPECT_EQ(sound->samples16, expected.samples16);
            EXPECT_EQ(sound->hasLoop, expected.hasLoop);
            EXPECT_EQ(sound->loopStart, expected.loopStart);
            EXPECT_EQ(sound->loopEnd, expected.loopEnd);
        }
    }
    // Float and back gives every 16-bit value unchanged, so the 16-bit array
    // of 16-bit data can be the samples as read.
    const std::vector<uint8_t> all = test::wav16(1, 8000, everyValue);
    EXPECT_EQ(straightforwardDecode(all).samples16, everyValue);
    EXPECT_EQ(audio::decodeSound(all.data(), all.size())->samples16, everyValue);
}

TEST(SoundDecoding, CompressedFormats) {
    constexpr int kFrames = 44100;
    std::vector<float> samples;
    for (int i = 0; i < kFrames; ++i) {
        const float v = float(0.5 * std::sin(i * 0.05));
        // The right channel is the left one negated, so swapped or mixed channels would change the
        // value checked below. Index 200 is the left sample of frame 100, about -0.48.
        samples.insert(samples.end(), {v, -v});
    }
    // FLAC is lossless at 16 bits.
    const std::vector<uint8_t> flac = test::encodeSoundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, samples);
    ASSERT_FALSE(flac.empty());
    const auto fromFlac = audio::decodeSound(flac.data(), flac.size());
    ASSERT_TRUE(fromFlac);
    EXPECT_EQ(fromFlac->channels, 2u);
    EXPECT_EQ(fromFlac->frameCount(), uint64_t(kFrames));
    EXPECT_NEAR(fromFlac->samples[200], samples[200], 1.0 / 32768.0);

    const std::vector<uint8_t> mp3 =
        test::encodeSoundFile(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2, 32000, samples);
    if (mp3.empty()) GTEST_SKIP() << "the decoding library writes no MPEG here";
    const auto fromMp3 = audio::decodeSound(mp3.data(), mp3.size());
    ASSERT_TRUE(fromMp3);
    EXPECT_EQ(fromMp3->sampleRate, 32000u);
    EXPECT_EQ(fromMp3->channels, 2u);
    // MP3 works in blocks of 1152 frames and may pad the sound at its ends, so the length is
    // allowed to be off by two blocks, 2304 frames.
    EXPECT_NEAR(double(fromMp3->frameCount()), double(kFrames), 2304.0);
    EXPECT_EQ(fromMp3->samples16.size(), fromMp3->samples.size());
}

// The decoded size is tied to the size of the file, not to what it unpacks to. The limit is the
// file size times kDecodedSamplesPerByte, counted in samples over all channels, and a longer sound
// is cut there instead of refused.
TEST(SoundDecoding, SamplesAreBoundedByTheBytesOfTheFile) {
    struct Case {
        const char* name;
        int format;
        int channels;
        size_t frames;
        bool silent;
    };
    const Case cases[] = {
        // FLAC packs silence into a few bytes per block: far past the budget.
        {"silent mono FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 1000000, true},
        {"silent stereo FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 500000, true},
        // Real content stays well inside it.
        {"tone FLAC", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, false},
        {"8-bit WAV", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 20000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> samples(c.frames * size_t(c.channels), 0.0f);
        if (!c.silent)
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(0.5 * std::sin(double(i) * 0.05));
        const std::vector<uint8_t> file = test::encodeSoundFile(c.format, c.channels, 22050, samples);
        ASSERT_FALSE(file.empty());
        const uint64_t budget = uint64_t(file.size()) * audio::kDecodedSamplesPerByte;
        const auto sound = audio::decodeSound(file.data(), file.size());
        ASSERT_TRUE(sound);
        const audio::SoundShape shape = audio::soundShape(file.data(), file.size());
        EXPECT_EQ(shape.channels, uint32_t(c.channels));
        EXPECT_EQ(shape.sampleRate, 22050u);
        if (c.silent) {
            // Cut at the budget, in whole frames.
            EXPECT_LT(sound->samples.size(), samples.size());
            EXPECT_LE(sound->samples.size(), budget);
            // One more frame would go over the limit, so the cut is as late as whole frames allow.
            // With two channels and a budget of 101 samples, 100 are kept: 100 + 2 is more than
            // 101.
            EXPECT_GT(sound->samples.size() + size_t(c.channels), budget);
        } else {
            EXPECT_EQ(sound->samples.size(), samples.size());
        }
        // The header read: what is announced within the budget; a compressed
        // file may decode to its whole budget whatever it announces.
        const bool flac = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC;
        EXPECT_EQ(shape.announced, std::min<uint64_t>(samples.size(), budget));
        EXPECT_EQ(shape.samples, flac ? budget : shape.announced);
        EXPECT_GE(shape.samples, sound->samples.size());
        EXPECT_EQ(sound->samples.size() % size_t(c.channels), 0u);
        EXPECT_EQ(sound->samples16.size(), sound->samples.size());
    }
    EXPECT_EQ(audio::soundShape(nullptr, 0).samples, 0u);
}

TEST(SoundDecoding, BrokenInput) {
    const std::vector<uint8_t> garbage{0x13, 0x37, 0xBA, 0xAD, 0xF0, 0x0D, 0x42, 0x00, 0x01, 0x02, 0x03, 0x04};
    const std::vector<uint8_t> header = WavWriter().bytes();
    EXPECT_FALSE(audio::decodeSound(nullptr, 0));
    EXPECT_FALSE(audio::decodeSound(garbage.data(), 0));
    EXPECT_FALSE(audio::decodeSound(garbage.data(), garbage.size()));
    EXPECT_FALSE(audio::decodeSound(header.data(), header.size()));

    // Many channels and less than one frame of data: nothing to play.
    std::vector<uint8_t> wide = test::floatAuFile(8000, {0.5f, 0.25f});
    // The channel count is a big-endian number at offset 20, and this byte counts in steps of 256.
    // One frame then takes over 3000 bytes, while the file holds two floats, 8 bytes.
    wide[22] = 3; // 768 channels
    const auto none = audio::decodeSound(wide.data(), wide.size());
    EXPECT_TRUE(!none || none->frameCount() == 0);

    // A WAV cut inside its data keeps the frames before the cut.
    const std::vector<int16_t> samples = ramp(1000);
    std::vector<uint8_t> file = test::wav16(1, 22050, samples);
    // Leaves 2000 - 801 = 1199 data bytes, which are 599 whole samples and half of one that is
    // dropped.
    file.resize(file.size() - 2 * 400 - 1);
    const auto cut = audio::decodeSound(file.data(), file.size());
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->samples16, std::vector<int16_t>(samples.begin(), samples.begin() + 599));
}

TEST(SoundDecoding, FloatSamplesOutsideTheRangeAreClampedAndNaNIsSilent) {
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> values{std::numeric_limits<float>::quiet_NaN(), inf, -inf, 2.0f, -2.0f, 0.5f,
                                    // 0.5 and 1.5 steps of the 16-bit scale round to even.
                                    1.0f / 65536.0f, 3.0f / 65536.0f};
    const std::vector<uint8_t> file = test::floatAuFile(8000, values);
    const auto sound = audio::decodeSound(file.data(), file.size());
    ASSERT_TRUE(sound);
    // 2.0 scales to 65536 and -2.0 to -65536, so they end at 32767 and -32768 like the infinities.
    EXPECT_EQ(sound->samples16, (std::vector<int16_t>{0, 32767, -32768, 32767, -32768, 16384, 0, 2}));
}

} // namespace
} // namespace vc
