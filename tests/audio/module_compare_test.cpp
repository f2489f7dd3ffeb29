// Renders modules with the player and with the peer player and compares the
// loudness over time (RMS per 100 ms) with Pearson's r.

#include "engine/audio/it_module.h"
#include "engine/audio/module_player.h"

#include "tests/audio/installed_modules.h"
#include "tests/audio/module_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <utility>
#include <vector>

#ifdef KELVOX_HAVE_OPENMPT
#include <libopenmpt/libopenmpt.h>
#endif

namespace vc::audio {
namespace {

using namespace vc::test::modules;
using Bytes = std::vector<uint8_t>;

constexpr int kCompareRate = 44100;
constexpr int kSeconds = 30;
// 4410 frames, or 300 windows over the 30 s.
constexpr int kWindow = kCompareRate / 10;
constexpr double kMinimumR = 0.9;

// ---------------------------------------------------------------- generated modules

enum class Format { S3m, Xm, It };

// One cell in the IT numbering (note 60 is C, 255 key-off); converted per format.
struct Event {
    // Absent fields are -1 for note and volume, where 0 is a real value, and 0 for instrument and
    // command. Channels count from 0.
    int row, channel;
    int note = -1;
    int instrument = 0;
    int volume = -1;
    char command = 0;
    uint8_t parameter = 0;
};

// The XM effect for an S3M/IT command letter and parameter.
std::pair<uint8_t, uint8_t> xmEffect(char command, uint8_t parameter) {
    switch (command) {
    // A (speed) and T (tempo) share XM effect 0xF, which tells them apart by value: below 0x20 is
    // a speed, from 0x20 up a tempo. The events keep to that, with A 4 and A 6 against T 0x90 and
    // T 0x7D.
    case 'A':
        return {0xF, parameter};
    case 'B':
        return {0xB, parameter};
    case 'C':
        return {0xD, parameter};
    case 'D':
        return {0xA, parameter};
    // The pitch slides cross over: E slides down and is XM effect 2, F slides up and is effect 1.
    case 'E':
        return {0x2, parameter};
    case 'F':
        return {0x1, parameter};
    case 'G':
        return {0x3, parameter};
    case 'H':
        return {0x4, parameter};
    case 'O':
        return {0x9, parameter};
    case 'T':
        return {0xF, parameter};
    case 'S': {
        const uint8_t sub = parameter >> 4;
        // Only the pattern loop has another sub-number in XM: S 0xB2 becomes 0xE with 0x62, while
        // S 0xC3 keeps its parameter as 0xC3.
        const uint8_t xmSub = sub == 0xB ? 0x6 : sub;
        return {0xE, uint8_t(xmSub << 4 | (parameter & 15))};
    }
    default:
        // Not fatal: the cell goes out without an effect and the test is marked failed.
        ADD_FAILURE() << "no XM form for " << command;
        return {0, 0};
    }
}

// Notes must lie in 12..107. Below 12 the S3M octave would go negative and XM would reach 0 or
// less; above 107 the XM number would run into 97, its key-off.
Cell encode(Format format, const Event& e) {
    Cell c;
    c.row = e.row;
    c.channel = e.channel;
    // S3M gets no note here, so a key-off event leaves its cell without one.
    if (e.note == 255) {
        if (format == Format::It) c.note = 255;
        if (format == Format::Xm) c.note = 97;
    } else if (e.note >= 0) {
        // Octave in the high nibble, semitone in the low one: note 60 gives (5 - 1) << 4 | 0 =
        // 0x40. The XM line below turns the same note into 49.
        if (format == Format::S3m) c.note = uint8_t((e.note / 12 - 1) << 4 | e.note % 12);
        if (format == Format::Xm) c.note = uint8_t(e.note - 11);
        if (format == Format::It) c.note = uint8_t(e.note);
    }
    if (e.instrument) c.instrument = uint8_t(e.instrument);
    // XM's volume column holds set-volume values from 0x10 up, so 64 is stored as 0x50.
    if (e.volume >= 0) c.volume = uint8_t(format == Format::Xm ? 0x10 + e.volume : e.volume);
    if (e.command) {
        if (format == Format::Xm) {
            const auto [effect, parameter] = xmEffect(e.command, e.parameter);
            c.command = effect;
            c.parameter = parameter;
        } else {
            // Commands are numbered from 1 for A, so S is 19.
            c.command = uint8_t(e.command - 'A' + 1);
            c.parameter = e.parameter;
        }
    }
    return c;
}

// A looping 16-bit tone, an 8-bit square with a ping-pong loop and a
// one-shot decaying noise burst.
std::vector<Sample> comparisonSamples(Format format) {
    std::vector<Sample> samples(3);
    Sample& tone = samples[0];
    tone.sixteenBit = true;
    // 3200 frames are exactly 100 periods of 32, so the loop joins without a step.
    for (int i = 0; i < 3200; ++i)
        tone.left.push_back(int32_t(20000 * std::sin(i * 2 * std::numbers::pi / 32)));
    tone.loop = true;
    tone.loopEnd = 3200;
    Sample& square = samples[1];
    for (int i = 0; i < 2000; ++i)
        square.left.push_back((i / 25) % 2 ? 60 : -60);
    square.loop = true;
    // S3M has only forward loops. The looped part, frames 500 to 2000, is 30 whole periods of 50,
    // so it also joins evenly when played forward.
    square.pingPong = format != Format::S3m;
    square.loopStart = 500;
    square.loopEnd = 2000;
    square.volume = 48;
    Sample& noise = samples[2];
    // A fixed seed and wrapping unsigned arithmetic give the same noise on every run.
    uint32_t seed = 12345;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245 + 12345;
        // The decay is 1/e per 600 frames; by the end the factor is below 0.007, so even 128
        // truncates to 0 and the burst ends in silence.
        noise.left.push_back(int32_t((int((seed >> 16) & 255) - 128) * std::exp(-i / 600.0)));
    }
    for (Sample& s : samples)
        if (format == Format::Xm) s.pan = 128;
    return samples;
}

// Cells of one 64-row pattern, grouped by channel and so not in row order. The pattern number
// shifts the notes and selects the flow commands on channel 4.
std::vector<Event> comparisonEvents(int pattern) {
    std::vector<Event> events;
    static const int scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    static const int levels[] = {64, 40, 24, 12};
    for (int row = 0; row < 64; row += 4) {
        // Melody on channel 0 stepping through loud and quiet notes with the
        // volume column, with slides and vibrato.
        Event melody{row, 0, scale[(row / 4 + pattern) % 8], 1, levels[(row / 4) % 4]};
        if (row % 32 == 0) melody.command = 'S', melody.parameter = 0xC3;
        if (row % 16 == 4) melody.command = 'D', melody.parameter = 0x06;
        if (row % 16 == 8) melody.command = 'H', melody.parameter = 0x46;
        if (pattern == 1 && row % 16 == 12) melody.command = 'E', melody.parameter = 0x08;
        if (pattern == 2 && row % 16 == 12) melody.command = 'F', melody.parameter = 0x06;
        events.push_back(melody);
        // Decaying drum hits on channel 2, with offsets, cuts and delays.
        Event drum{row, 2, row % 8 ? 72 : 60, 3};
        if (row % 16 == 4) drum.command = 'O', drum.parameter = 0x08;
        if (row % 16 == 12) drum.command = 'S', drum.parameter = 0xC2;
        // Must come after the O line: rows 20 and 52 meet both conditions and take the S command,
        // which leaves O on rows 4 and 36.
        if (row % 32 == 20) drum.command = 'S', drum.parameter = 0xD2;
        events.push_back(drum);
    }
    // A quiet bass on channel 1, gliding to each next note.
    for (int row = 0; row < 64; row += 8) {
        // Row 8 of pattern 1 gives 36 + (1 + 1) % 5 * 2 = 40. The G cell four rows later carries
        // note 43 as its target and no instrument.
        events.push_back({row, 1, 36 + (row / 8 + pattern) % 5 * 2, 2, 16});
        events.push_back({row + 4, 1, 43, 0, -1, 'G', 0x10});
    }
    // Loudness steps on channel 3 so the song's parts differ.
    events.push_back({2, 3, 41 + 5 * pattern, 2, 64});
    // A volume with no note, which changes the level of the note started on row 2.
    events.push_back({26, 3, -1, 0, 8});
    events.push_back({42, 3, 53, 2, 32});
    switch (pattern) {
    case 0:
        events.push_back({32, 4, -1, 0, -1, 'A', 4});
        // Breaks to row 8 of the next order, so pattern 1 is first entered at row 8, on its own A
        // command. The values 0x08 and 0x00 used with C name the same row whether read as hex or
        // as decimal digits.
        events.push_back({48, 4, -1, 0, -1, 'C', 0x08});
        break;
    case 1:
        events.push_back({8, 4, -1, 0, -1, 'A', 6});
        events.push_back({9, 4, -1, 0, -1, 'T', 0x90});
        // Marks row 16 as the loop start; S 0xB2 on row 23 then repeats rows 16 to 23 twice, so
        // they play three times.
        events.push_back({16, 4, -1, 0, -1, 'S', 0xB0});
        events.push_back({23, 4, -1, 0, -1, 'S', 0xB2});
        events.push_back({30, 5, 255});
        events.push_back({40, 4, -1, 0, -1, 'S', 0xE2});
        // A finished loop leaves the peer's XM row counter at the loop row for
        // the next pattern; an explicit break to row 0 keeps both players alike.
        events.push_back({63, 4, -1, 0, -1, 'C', 0x00});
        break;
    case 2:
        events.push_back({0, 4, -1, 0, -1, 'T', 0x7D});
        // Jumps to order 1, so pattern 0 is heard only once and patterns 1 and 2 repeat. The T on
        // row 0 undoes the tempo set in pattern 1.
        events.push_back({56, 4, -1, 0, -1, 'B', 1});
        break;
    }
    // A long note with a volume envelope on channel 5, released above.
    if (pattern == 1) events.push_back({20, 5, 78, 1, 64});
    return events;
}

// Builds the same song in each format, so one set of events serves all three.
Bytes comparisonModule(Format format) {
    Module m;
    m.orders = {0, 1, 2};
    m.patterns.resize(3);
    for (int p = 0; p < 3; ++p)
        for (const Event& e : comparisonEvents(p))
            m.patterns[size_t(p)].cells.push_back(encode(format, e));
    const auto samples = comparisonSamples(format);
    // S3M has no instruments; cells name samples directly.
    if (format == Format::S3m) {
        m.samples = samples;
        return writeS3m(m);
    }
    // One instrument per sample in the same order, so a cell's instrument number selects the same
    // sound in every format.
    for (size_t i = 0; i < samples.size(); ++i) {
        Instrument in;
        // XM and IT count the fade-out in different units, hence a value for each.
        in.fadeout = format == Format::Xm ? 1024 : 32;
        in.sampleMap.fill(uint8_t(i + 1));
        if (i == 0) {
            // Attack, decay to a sustained level, release on key-off.
            in.volume.nodes = {{64, 0}, {40, 10}, {32, 30}};
            // The sustain bit is 2 in XM and 4 in IT; bit 1 enables the envelope in both.
            in.volume.flags = format == Format::Xm ? 1 | 2 : 1 | 4;
            in.volume.sustainStart = 2;
            in.volume.sustainEnd = 2;
        }
        // XM samples belong to their instrument, while IT keeps one list for the module and
        // reaches it through sampleMap, which counts from 1.
        if (format == Format::Xm) in.samples = {samples[i]};
        m.instruments.push_back(in);
    }
    if (format == Format::It) {
        m.samples = samples;
        return writeIt(m);
    }
    return writeXm(m);
}

// ---------------------------------------------------------------- comparison

#ifdef KELVOX_HAVE_OPENMPT
constexpr bool kHavePeer = true;

std::vector<double> windowRms(const std::vector<float>& frames) {
    std::vector<double> rms;
    // The samples are interleaved stereo, so a window is 2 * 4410 floats and the level covers both
    // sides together. A shorter rest at the end is dropped.
    for (size_t start = 0; start + 2 * kWindow <= frames.size(); start += 2 * kWindow) {
        double sum = 0;
        for (size_t i = start; i < start + 2 * kWindow; ++i)
            sum += double(frames[i]) * frames[i];
        rms.push_back(std::sqrt(sum / (2 * kWindow)));
    }
    return rms;
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
    const size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0;
    for (size_t i = 0; i < n; ++i)
        ma += a[i], mb += b[i];
    ma /= double(n), mb /= double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // A series without variation has no correlation; returning 0 makes a silent or constant render
    // fail the bound instead of dividing by zero. Empty input ends here too.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Both render 30 s in 100 ms blocks and loop forever.
std::vector<float> renderOurs(const Bytes& bytes) {
    auto module = std::make_shared<ItModule>();
    EXPECT_TRUE(module->load(bytes.data(), bytes.size()));
    ModulePlayer player(module, kCompareRate);
    std::vector<float> out(size_t(2) * kSeconds * kCompareRate);
    // 30 s is exactly 300 blocks, so the last one does not run past the buffer.
    for (int done = 0; done < kSeconds * kCompareRate; done += kWindow)
        player.mix(out.data() + 2 * size_t(done), kWindow);
    return out;
}

std::vector<float> renderPeer(const Bytes& bytes) {
    openmpt_module* module = openmpt_module_create_from_memory2(bytes.data(), bytes.size(), nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(module, nullptr);
    std::vector<float> out(size_t(2) * kSeconds * kCompareRate);
    // The expectation above does not stop the function. The silent buffer returned here then gives
    // a correlation of 0.
    if (!module) return out;
    // -1 repeats without end; otherwise a song shorter than 30 s would leave the rest of the
    // buffer silent.
    openmpt_module_set_repeat_count(module, -1);
    // Linear interpolation, as the player resamples.
    openmpt_module_set_render_param(module, OPENMPT_MODULE_RENDER_INTERPOLATIONFILTER_LENGTH, 2);
    for (int done = 0; done < kSeconds * kCompareRate; done += kWindow)
        openmpt_module_read_interleaved_float_stereo(module, kCompareRate, kWindow, out.data() + 2 * size_t(done));
    openmpt_module_destroy(module);
    return out;
}

// Pearson's r of the two renders' RMS per 100 ms.
double loudnessCorrelation(const Bytes& bytes) {
    return pearson(windowRms(renderOurs(bytes)), windowRms(renderPeer(bytes)));
}
#else
constexpr bool kHavePeer = false;

// Lets the tests compile without the library; they skip on kHavePeer before the value is used.
double loudnessCorrelation(const Bytes&) {
    return 0.0;
}
#endif

TEST(ModuleComparison, GeneratedModulesFollowThePeer) {
    if (!kHavePeer) GTEST_SKIP() << "the peer player (libopenmpt) was not found at build time";
    const std::pair<Format, const char*> formats[] = {
        {Format::S3m, "S3M"}, {Format::Xm, "XM"}, {Format::It, "IT"}};
    for (const auto& [format, name] : formats) {
        const double r = loudnessCorrelation(comparisonModule(format));
        std::printf("%s r = %.3f\n", name, r);
        // Not fatal, so the other formats are still measured and printed.
        EXPECT_GT(r, kMinimumR) << name;
    }
}

// Every module of the two packages stays above the bound (the lowest near
// 0.96), so none is excused.
void compareInstalled(const char* package, const char* extension) {
    // A skip returns from this helper only, which is enough because the tests that call it do
    // nothing else.
    if (!kHavePeer) GTEST_SKIP() << "the peer player (libopenmpt) was not found at build time";
    const auto files = installedFiles(package, extension);
    if (files.empty()) GTEST_SKIP() << "the " << package << " package is not installed";
    for (const auto& path : files) {
        const double r = loudnessCorrelation(readFile(path));
        std::printf("%s r = %.3f\n", path.filename().c_str(), r);
        EXPECT_GT(r, kMinimumR) << path;
    }
}

TEST(ModuleComparison, BbModulesFollowThePeer) {
    compareInstalled("bb", ".s3m");
}

TEST(ModuleComparison, FlobopuyoModulesFollowThePeer) {
    compareInstalled("flobopuyo", ".xm");
}

} // namespace
} // namespace vc::audio
