/*
 * Drives ModulePlayer with small hand-built modules and one generated XM file, and checks its
 * clock, song order, note handling, output gains, envelopes and resampling. Tests either advance
 * the song tick by tick with processTick and read channel state, or pull interleaved stereo
 * through mix, which runs the ticks as frames fall due. Some set up a channel by hand and call
 * updateChannelOutput, mixChannel or envelopeValue directly, so that one stage is seen without the
 * others. Player and test share the module through a shared_ptr, so edits made after construction
 * reach the player. The expected values are exact integers or bit patterns in many places, so
 * changes in rounding or step order show up here.
 */
#include "engine/audio/module_player.h"

#include "engine/audio/pan_table.h"
#include "tests/audio/allocation_tracker.h"
#include "tests/audio/module_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vc::audio {
namespace {

constexpr int kRate = 44100;

// The defaults stand for an empty field: note -1, instrument 0, volume 255 and command 0. A test
// names only the leading fields it needs, so {1, 0, 60, 1} puts note 60 with sample 1 on row 1,
// channel 0.
struct CellSpec {
    int row, channel;
    int note = -1;
    int instrument = 0;
    int volume = 255;
    int command = 0;
    int parameter = 0;
};

// A sample-mode model: orders 0..patterns-1, one looping sample of 1000 frames.
std::shared_ptr<ItModule> model(int patterns = 1, int rows = 64) {
    auto m = std::make_shared<ItModule>();
    for (int i = 0; i < patterns; ++i) {
        ItPattern p;
        p.rows = uint16_t(rows);
        // Every row holds 64 cells, whatever number of channels a test uses. A pattern with fewer
        // cells than rows x 64 is not played, as a later test checks.
        p.cells.resize(size_t(rows) * 64);
        m->patterns.push_back(p);
        m->orders.push_back(uint8_t(i));
    }
    m->channelPan.fill(32);
    ItSample s;
    s.flags = ItSample::HasData | ItSample::Loop;
    s.loopStart = 0;
    s.loopEnd = 1000;
    for (int i = 0; i < 1000; ++i)
        s.data.push_back(float(std::sin(i * 0.05)) * 0.5f);
    m->samples.push_back(s);
    return m;
}

// Overwrites all fields of the cell, so a second put on the same row and channel replaces the
// first instead of merging with it. Row and channel must lie inside the pattern.
void put(ItModule& m, int pattern, const CellSpec& c) {
    ItCell& cell = m.patterns[size_t(pattern)].cell(c.row, c.channel);
    cell.note = int16_t(c.note);
    cell.instrument = uint8_t(c.instrument);
    cell.volume = uint8_t(c.volume);
    cell.command = uint8_t(c.command);
    cell.parameter = uint8_t(c.parameter);
}

// Runs ticks until the given number of rows has been read, recording (order, row) of each.
std::vector<std::pair<int, int>> rowsPlayed(ModulePlayer& player, int rows) {
    std::vector<std::pair<int, int>> seen;
    // The guard ends the loop after 100000 ticks, so a player that stops advancing gives a short
    // list and a failed comparison, not a hang.
    for (int guard = 0; guard < 100000 && int(seen.size()) < rows; ++guard) {
        // Tick 0 means the row is about to be read, so the position has to be recorded before
        // processTick moves on. On return, only tick 0 of the last recorded row has run.
        if (player.tick() == 0) seen.emplace_back(player.order(), player.row());
        player.processTick();
    }
    return seen;
}

// Asks for the frames in pieces of the given size, with a shorter last piece when chunk does not
// divide frames. The factors of two are there because each frame is a left and a right float.
std::vector<float> render(ModulePlayer& player, int frames, int chunk) {
    std::vector<float> out(2 * size_t(frames));
    for (int done = 0; done < frames; done += chunk)
        player.mix(out.data() + 2 * size_t(done), std::min(chunk, frames - done));
    return out;
}

// ---------------------------------------------------------------- timing

TEST(ModulePlayer, TicksAndRowsLastTheirFrames) {
    auto m = model();
    put(*m, 0, {1, 0, 60, 1});
    ModulePlayer player(m, kRate);
    EXPECT_EQ(player.speed(), 6);
    EXPECT_EQ(player.tempo(), 125);
    std::vector<float> out(2 * 6000);
    // One frame is enough to run the first tick. At tempo 125 a tick lasts 44100 x 2.5 / 125 = 882
    // frames, so 881 remain.
    player.mix(out.data(), 1);
    EXPECT_EQ(player.tick(), 1);
    EXPECT_EQ(player.framesUntilNextTick(), 881.0);
    // 1 + 5291 = 5292 = 6 x 882 frames, exactly one row at speed 6. Row 1 is read only when the
    // next frame is asked for, so its note has not started yet.
    player.mix(out.data(), 5291);
    EXPECT_FALSE(player.channel(0).active);
    player.mix(out.data(), 1);
    EXPECT_TRUE(player.channel(0).active);
    EXPECT_EQ(player.row(), 1);
}

TEST(ModulePlayer, PatternDelaySpeedAndTempo) {
    auto m = model();
    // Parameter 0xE3 on command 19 repeats the row three more times: 6 x (1 + 3) = 24 ticks.
    put(*m, 0, {0, 0, -1, 0, 255, 19, 0xE3});
    put(*m, 0, {0, 1, 60, 1, 10});
    // Command 20 sets two things, depending on its parameter: 0x20 changes the speed to 32 and
    // leaves the tempo at 150, while 0x7D on the next row sets tempo 125.
    put(*m, 0, {1, 0, -1, 0, 255, 20, 0x20});
    put(*m, 0, {2, 0, -1, 0, 255, 20, 0x7D});
    m->initialTempo = 150;
    ModulePlayer player(m, kRate);
    player.processTick();
    EXPECT_EQ(player.ticksPerRow(), 24);
    // A marker value. Reading the row again during the delay would put the cell's volume, 10 x 512
    // = 5120, back over it.
    player.channel(1).volume = 1234;
    for (int i = 1; i < 24; ++i) {
        EXPECT_EQ(player.row(), 0);
        player.processTick();
    }
    EXPECT_EQ(player.channel(1).volume, 1234); // the row was read once
    EXPECT_EQ(player.row(), 1);
    player.processTick();
    EXPECT_EQ(player.speed(), 32);
    EXPECT_EQ(player.tempo(), 150);
    while (player.row() == 1)
        player.processTick();
    player.processTick();
    EXPECT_EQ(player.tempo(), 125);

    auto h = model();
    // Both header values are out of range and get raised, speed 0 to 1 and tempo 20 to 32. A zero
    // in either would leave rows without ticks or ticks without a finite length.
    h->initialSpeed = 0;
    h->initialTempo = 20;
    // The loaders never keep T below 32; a hand-built one must not stop the clock.
    put(*h, 0, {0, 0, -1, 0, 255, 20, 0x00});
    ModulePlayer header(h, kRate);
    EXPECT_EQ(header.speed(), 1);
    EXPECT_EQ(header.tempo(), 32);
    header.processTick();
    EXPECT_EQ(header.tempo(), 32);
}

// A generated module with instruments, envelopes and effects.
std::shared_ptr<ItModule> richModule() {
    using namespace vc::test::modules;
    Module w;
    w.orders = {0, 1};
    w.patterns.resize(2);
    // At tempo 131 a tick lasts 110250 / 131, about 841.6 frames. The fraction has to be carried
    // from tick to tick, which makes this module a good test of chunked mixing.
    w.tempo = 131;
    Instrument in;
    in.fadeout = 40;
    in.samples.push_back({});
    for (int i = 0; i < 3000; ++i)
        in.samples[0].left.push_back(int32_t(100 * std::sin(i * 0.07)));
    in.samples[0].loop = true;
    in.samples[0].pingPong = true;
    in.samples[0].loopStart = 1000;
    in.samples[0].loopEnd = 3000;
    // Nodes are value first, then tick: full volume at tick 0, 20 at tick 10 and 50 at tick 30.
    in.volume.nodes = {{64, 0}, {20, 10}, {50, 30}};
    in.volume.flags = 1 | 2 | 4;
    in.volume.sustainStart = 1;
    in.volume.loopStart = 1;
    in.volume.loopEnd = 2;
    in.pan_.nodes = {{0, 0}, {64, 20}};
    in.pan_.flags = 1;
    w.instruments = {in};
    w.channels = 8;
    for (int p = 0; p < 2; ++p) {
        for (int row = 0; row < 64; row += 2) {
            Cell c;
            c.row = row;
            c.channel = row % 8;
            c.note = uint8_t(37 + (row * 5) % 40);
            c.instrument = 1;
            c.volume = uint8_t(0x10 + row);
            static const uint8_t effects[] = {0x1, 0x2, 0x3, 0x4, 0xA, 0x0, 0xE, 0x9};
            c.command = effects[(row / 2) % 8];
            // The high digit of an E parameter selects the sub-command, so it stays at 0xC3, while
            // the other effects get a parameter that grows with the row.
            c.parameter = c.command == 0xE ? 0xC3 : uint8_t(0x12 + row);
            w.patterns[size_t(p)].cells.push_back(c);
            Cell off;
            off.row = row + 1;
            off.channel = (row + 3) % 8;
            off.note = 97;
            w.patterns[size_t(p)].cells.push_back(off);
        }
    }
    const auto bytes = writeXm(w);
    auto m = std::make_shared<ItModule>();
    // EXPECT rather than ASSERT, because ASSERT contains a plain return and does not compile in a
    // function that returns a value.
    EXPECT_TRUE(m->load(bytes.data(), bytes.size()));
    return m;
}

TEST(ModulePlayer, ChunkedRenderingEqualsOneCall) {
    const auto m = richModule();
    ModulePlayer whole(m, kRate);
    const auto expected = render(whole, 10 * kRate, 10 * kRate);
    // Two silent renders would also compare equal, so the reference must first prove that it holds
    // sound.
    double energy = 0;
    for (float v : expected)
        energy += double(v) * v;
    EXPECT_GT(energy, 1.0);
    for (int chunk : {1, 7, 512, 4096}) {
        ModulePlayer player(m, kRate);
        const auto got = render(player, 10 * kRate, chunk);
        // Compares bits, not values within a tolerance: where a caller splits its buffers must not
        // change even the last rounding of a sample.
        EXPECT_EQ(0, std::memcmp(got.data(), expected.data(), got.size() * sizeof(float))) << chunk;
    }
}

// ---------------------------------------------------------------- song flow

TEST(ModulePlayer, JumpsBreaksAndLoops) {
    {
        auto m = model(2, 4);
        m->initialSpeed = 1;
        // Sets speed 3 shortly before the song wraps. The final check for speed 1 shows that
        // starting over brings back the initial speed.
        put(*m, 1, {0, 0, -1, 0, 255, 1, 3});
        put(*m, 1, {1, 0, -1, 0, 255, 2, 2}); // B with the list length
        ModulePlayer player(m, kRate);
        const auto rows = rowsPlayed(player, 8);
        const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 1}, {0, 2}, {0, 3},
                                                       {1, 0}, {1, 1}, {0, 0}, {0, 1}};
        EXPECT_EQ(rows, want);
        EXPECT_EQ(player.speed(), 1);
    }
    {
        auto m = model(3, 32);
        m->initialSpeed = 1;
        // The row in a break is written as two decimal digits, so 0x15 means row 15, not 21. The
        // 0x99 in the next pattern gives row 99, past its 32 rows, and playback enters at row 0.
        put(*m, 0, {2, 0, -1, 0, 255, 3, 0x15});
        put(*m, 1, {16, 0, -1, 0, 255, 3, 0x99});
        ModulePlayer player(m, kRate);
        const auto rows = rowsPlayed(player, 6);
        const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 1}, {0, 2}, {1, 15}, {1, 16}, {2, 0}};
        EXPECT_EQ(rows, want);
    }
    {
        auto m = model(1, 12);
        m->initialSpeed = 1;
        // 0xB0 marks row 4 as the loop start and 0xB2 on row 8 goes back twice. Rows 4 to 8 are
        // therefore heard three times, giving 4 + 15 + 3 = 22 rows.
        put(*m, 0, {4, 2, -1, 0, 255, 19, 0xB0});
        put(*m, 0, {8, 2, -1, 0, 255, 19, 0xB2});
        ModulePlayer player(m, kRate);
        std::vector<int> rows;
        for (const auto& [order, row] : rowsPlayed(player, 4 + 15 + 3))
            rows.push_back(row);
        const std::vector<int> want = {0, 1, 2, 3, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 4, 5, 6, 7, 8, 9, 10, 11};
        EXPECT_EQ(rows, want);
    }
}

TEST(ModulePlayer, OrderListSkipsWrapsAndJumps) {
    auto m = model(3, 2);
    m->initialSpeed = 1;
    // 254 is stepped over and 255 ends the song, so entry 4 is out of reach in normal play and
    // only a jump gets there. Reported orders are list positions: pattern 1 shows up as order 2.
    m->orders = {0, 254, 1, 255, 2};
    put(*m, 1, {0, 0, -1, 0, 255, 1, 3});
    put(*m, 1, {0, 1, -1, 0, 255, 20, 0x50});
    put(*m, 1, {1, 2, -1, 0, 255, 24, 0x00});
    ModulePlayer player(m, kRate);
    const auto rows = rowsPlayed(player, 6);
    const std::vector<std::pair<int, int>> want = {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {0, 0}, {0, 1}};
    EXPECT_EQ(rows, want);
    EXPECT_EQ(player.speed(), 1);
    EXPECT_EQ(player.tempo(), 125);
    // The wrap also restores the pan that the song had moved to 0: the header's 32 becomes 32 x
    // 512 = 16384.
    EXPECT_EQ(player.channel(2).pan, 16384);

    // A jump to a later order keeps what the song changed.
    ModulePlayer jumper(m, kRate);
    // Stops after tick 0 of the fourth row. Speed is 3 by then, so two ticks of that row are left
    // and the wrap has not yet reset anything.
    rowsPlayed(jumper, 4);
    EXPECT_EQ(jumper.speed(), 3);
    EXPECT_EQ(jumper.tempo(), 0x50);
    jumper.jumpToOrder(4);
    EXPECT_EQ(jumper.order(), 4);
    EXPECT_EQ(jumper.row(), 0);
    EXPECT_EQ(jumper.speed(), 3);
    EXPECT_EQ(jumper.tempo(), 0x50);
    jumper.restart(0);
    EXPECT_EQ(jumper.speed(), 1);
}

// ---------------------------------------------------------------- notes and effects

TEST(ModulePlayer, CutsDelaysAndDisabledChannels) {
    auto m = model(1, 4);
    // A cut takes effect one tick after its parameter: 0xC0 silences on tick 1 and 0xC3 on tick 4.
    // A delay starts the note on the tick it names, so 0xD2 waits for tick 2 and 0xD0 starts at
    // once.
    put(*m, 0, {0, 0, 60, 1, 255, 19, 0xC0});
    put(*m, 0, {0, 1, 60, 1, 255, 19, 0xC3});
    put(*m, 0, {0, 2, 60, 1, 20, 19, 0xD2});
    put(*m, 0, {0, 3, 60, 1, 20, 19, 0xD0});
    put(*m, 0, {0, 4, 60, 1});
    // 160 is 128 + 32, a centre pan with the disabling bit set. Notes on this channel must not
    // start.
    m->channelPan[4] = 160;
    ModulePlayer player(m, kRate);
    player.processTick(); // tick 0
    EXPECT_EQ(player.channel(0).volume, 32767);
    EXPECT_FALSE(player.channel(2).active);
    EXPECT_TRUE(player.channel(3).active);
    EXPECT_EQ(player.channel(3).volume, 20 * 512);
    EXPECT_FALSE(player.channel(4).active);
    player.processTick(); // tick 1
    EXPECT_EQ(player.channel(0).volume, 0);
    EXPECT_EQ(player.channel(1).volume, 32767);
    EXPECT_FALSE(player.channel(2).active);
    player.processTick(); // tick 2
    EXPECT_TRUE(player.channel(2).active);
    EXPECT_EQ(player.channel(2).volume, 20 * 512);
    EXPECT_EQ(player.channel(2).note, 60);
    player.processTick();
    EXPECT_EQ(player.channel(1).volume, 32767);
    player.processTick(); // tick 4
    EXPECT_EQ(player.channel(1).volume, 0);
    // With the five ticks above this makes 105, more than four passes through the 24-tick pattern,
    // so the channel has to stay off across restarts as well.
    for (int i = 0; i < 100; ++i)
        player.processTick();
    EXPECT_FALSE(player.channel(4).active);
    EXPECT_EQ(player.channel(4).targetLeft, 0.0f);
}

TEST(ModulePlayer, KeyOffFadesWithAVolumeEnvelopeAndStopsWithout) {
    auto m = model(1, 16);
    m->flags = ItModule::kInstrumentMode;
    ItInstrument faded;
    faded.fadeout = 100;
    // Sample numbers in the map count from 1, so this sends every note to samples[0].
    faded.sampleMap.fill(1);
    faded.noteMap = {};
    for (int i = 0; i < 120; ++i)
        faded.noteMap[size_t(i)] = uint8_t(i);
    faded.volumeEnvelope.flags = ItEnvelope::Enabled;
    faded.volumeEnvelope.nodes = {{64, 0}};
    // Copied only after the envelope and maps are filled in, so the two instruments differ in
    // nothing but the envelope's enabled flag.
    ItInstrument plain = faded;
    plain.volumeEnvelope.flags = 0;
    m->instruments = {faded, plain};
    put(*m, 0, {0, 0, 60, 1});
    put(*m, 0, {0, 1, 60, 2});
    put(*m, 0, {1, 0, 255});
    put(*m, 0, {1, 1, 255});
    ModulePlayer player(m, kRate);
    while (player.row() == 0)
        player.processTick();
    EXPECT_TRUE(player.channel(1).active);
    EXPECT_EQ(player.channel(0).fadeVolume, 32767);
    player.processTick(); // row 1, tick 0: key off
    EXPECT_FALSE(player.channel(1).active);
    EXPECT_TRUE(player.channel(0).active);
    EXPECT_TRUE(player.channel(0).fading);
    // The first fade step is taken on the key-off tick itself. Each step is fadeout x 32 = 3200,
    // so the volume is used up after 11 ticks, well within the 20 run below.
    EXPECT_EQ(player.channel(0).fadeVolume, 32767 - 3200);
    player.processTick();
    EXPECT_EQ(player.channel(0).fadeVolume, 32767 - 6400);
    for (int i = 0; i < 20; ++i)
        player.processTick();
    EXPECT_FALSE(player.channel(0).active);
    EXPECT_EQ(player.channel(0).fadeVolume, 0);
}

TEST(ModulePlayer, VolumesPansAndOffsets) {
    auto m = model(1, 4);
    m->samples[0].flags = ItSample::HasData; // one-shot
    put(*m, 0, {0, 0, 60, 1, 64});
    put(*m, 0, {0, 1, 60, 1});
    put(*m, 0, {0, 2, 60, 1, 255, 24, 0x80});
    put(*m, 0, {0, 3, 60, 1, 255, 24, 0xA4});
    put(*m, 0, {0, 4, 60, 1, 255, 19, 0x85});
    put(*m, 0, {0, 5, 60, 1, 255, 15, 0x20});
    put(*m, 0, {0, 6, 60, 1, 255, 24, 0x40});
    ModulePlayer player(m, kRate);
    player.processTick();
    // A volume of 64 in the cell would be 64 x 512 = 32768 and is held at 32512. The next channel
    // has no volume in its cell and gets 32767. Pan 0x80 is limited to 32512 in the same way.
    EXPECT_EQ(player.channel(0).volume, 32512);
    EXPECT_EQ(player.channel(1).volume, 32767);
    EXPECT_EQ(player.channel(2).pan, 32512);
    // Parameter 0xA4 gives a centre pan with bit 0x8000 set, the mark for an inverted right side.
    EXPECT_EQ(player.channel(3).pan, 0x8000 | 16384);
    EXPECT_EQ(player.channel(4).pan, 5 * 2048 + 1024);
    // The offset 0x20 x 256 = 8192 lies past the 1000 frames of this one-shot sample, so the start
    // is moved to its last frame.
    EXPECT_EQ(player.channel(5).position, 999.0);
    EXPECT_EQ(player.channel(6).pan, 0x40 * 256);
}

TEST(ModulePlayer, TonePortamentoStopsAtItsTarget) {
    auto m = model(1, 8);
    put(*m, 0, {0, 0, 60, 1});
    put(*m, 0, {1, 0, 72, 0, 255, 7, 0xFF});
    put(*m, 0, {2, 0, -1, 0, 255, 7, 0});
    put(*m, 0, {3, 0, 48, 0, 255, 7, 0x40});
    ModulePlayer player(m, kRate);
    const double low = noteFrequency(60, &m->samples[0]), high = noteFrequency(72, &m->samples[0]);
    double previous = 0;
    while (player.row() < 3) {
        player.processTick();
        const double f = player.channel(0).frequency;
        // Checked after every tick: the slide may only rise and may not pass the target, not even
        // for one tick. The exact comparison after the loop then requires it to land on the target
        // itself.
        EXPECT_LE(f, high);
        EXPECT_GE(f, previous);
        previous = f;
    }
    EXPECT_EQ(player.channel(0).frequency, high);
    while (player.row() < 4)
        player.processTick();
    EXPECT_GE(player.channel(0).frequency, noteFrequency(48, &m->samples[0]));
    EXPECT_LT(player.channel(0).frequency, low);
}

// ---------------------------------------------------------------- output

TEST(ModulePlayer, ChannelOutputGains) {
    auto m = model(1, 1);
    ModulePlayer player(m, kRate);
    ModuleChannel& c = player.channel(0);
    c.sample = &m->samples[0];
    c.active = true;
    c.frequency = 1000;
    // Follows the player's integer steps one by one, since each shift drops a fraction: 19684.4
    // becomes 19684, then 19683.4 becomes 19683. The products stay below 2^30, so int is wide
    // enough.
    const int level = (32767 * 19685) >> 15;
    EXPECT_EQ(level, 19684);
    const int l = (32767 * level) >> 15;
    EXPECT_EQ(l, 19683);
    for (int pan : {0, 16384, 32767, 0x8000 | 16384}) {
        c.pan = pan;
        player.updateChannelOutput(0);
        // The low 15 bits are the position and index the table from both ends. At centre, left
        // uses entry 16383 and right entry 16384. Both give (19683 x 23169 or 23170) >> 15 =
        // 13917, or about 0.425.
        const int i = pan & 32767;
        const float left = float((l * panTable[size_t(32767 - i)]) >> 15) / 32768.0f;
        float right = float((l * panTable[size_t(i)]) >> 15) / 32768.0f;
        if (pan & 0x8000) right = -right;
        EXPECT_EQ(c.targetLeft, left) << pan;
        EXPECT_EQ(c.targetRight, right) << pan;
        EXPECT_EQ(c.outputFrequency, 1000.0);
    }
    EXPECT_EQ(panTable[16383], 23169);
    EXPECT_EQ(panTable[16384], 23170);
    EXPECT_EQ(panTable[32767], 32766);
    EXPECT_EQ(panTable[0], 0);

    // The current gains move a 64th of the way per frame.
    c.currentLeft = 0.0f;
    c.currentRight = 0.0f;
    c.targetLeft = 0.5f;
    c.targetRight = -0.25f;
    std::vector<float> out(4, 0.0f);
    player.mixChannel(c, out.data(), 2);
    const float first = 0.5f / 64.0f;
    // The gain moves before each frame is written: 0.5 / 64 = 0.0078125 for the first frame, then
    // a 64th of what is left, giving about 0.0155 after the second.
    EXPECT_FLOAT_EQ(c.currentLeft, first + (0.5f - first) / 64.0f);
    EXPECT_FLOAT_EQ(out[0], first * m->samples[0].data[0]);
}

// ---------------------------------------------------------------- envelopes

TEST(ModulePlayer, EnvelopeValues) {
    auto m = model(1, 1);
    ModulePlayer player(m, kRate);
    ModuleChannel c;
    ItEnvelope e;
    e.flags = ItEnvelope::Enabled;
    // Between nodes the quotient is cut towards zero. On tick 1 it is 32767 / 10 = 3276. On tick
    // 11 the drop of 43007 / 4 is cut to 10751, which leaves 32767 - 10751 = 22016.
    e.nodes = {{0, 0}, {64, 10}, {-20, 14}};
    std::vector<int> values;
    for (int i = 0; i < 17; ++i)
        values.push_back(player.envelopeValue(c, e, 0, 999, 512));
    // 64 x 512 is capped at 32767; -20 x 512 is not raised.
    const std::vector<int> want = {0,     3276,  6553,  9830,  13106, 16383,  19660,  22936, 26213,
                                   29490, 32767, 22016, 11264, 512,   -10240, -10240, -10240};
    EXPECT_EQ(values, want);
    // The position moves one past the last node, at tick 14, and stays there, so a long note
    // cannot run the counter up without end.
    EXPECT_EQ(c.envelopePosition[0], 15);

    // Sustain holds while the key is down, the loop takes over after key off.
    ItEnvelope s;
    s.flags = ItEnvelope::Enabled | ItEnvelope::Sustain | ItEnvelope::Looping;
    s.nodes = {{0, 0}, {10, 2}, {20, 4}, {30, 8}};
    // Sustain and loop bounds are node indices, not ticks. Node 1 holds the position at tick 2,
    // and nodes 2 and 3 loop ticks 4 to 8, with tick 8 still played before the return to 4.
    s.sustainStart = s.sustainEnd = 1;
    s.loopStart = 2;
    s.loopEnd = 3;
    ModuleChannel k;
    std::vector<int> ticks;
    for (int i = 0; i < 6; ++i) {
        player.envelopeValue(k, s, 1, 0, 1);
        ticks.push_back(k.envelopePosition[1]);
    }
    EXPECT_EQ(ticks, (std::vector<int>{1, 2, 2, 2, 2, 2}));
    k.keyReleased = true;
    ticks.clear();
    for (int i = 0; i < 8; ++i) {
        player.envelopeValue(k, s, 1, 0, 1);
        ticks.push_back(k.envelopePosition[1]);
    }
    EXPECT_EQ(ticks, (std::vector<int>{3, 4, 5, 6, 7, 8, 4, 5}));

    // Disabled or empty: the default, and the position stays.
    ItEnvelope off = s;
    off.flags = 0;
    EXPECT_EQ(player.envelopeValue(k, off, 1, 77, 1), 77);
    EXPECT_EQ(k.envelopePosition[1], 5);

    // Pan values across the widest tick span: the product needs 64 bits.
    ItEnvelope wide;
    wide.flags = ItEnvelope::Enabled;
    wide.nodes = {{-32, 0}, {32, 65535}};
    ModuleChannel w;
    w.envelopePosition[1] = 65534;
    // The nodes scale to -32768 and 32768, the latter capped at 32767, a span of 65535. Times
    // 65534 elapsed ticks that is about 4.29 billion, too much for a signed 32-bit int. The result
    // is 32766.
    EXPECT_EQ(player.envelopeValue(w, wide, 1, 0, 1024), -32768 + int64_t(65534) * 65535 / 65535);
}

TEST(ModulePlayer, PitchEnvelopeAppliesUnlessItIsAFilter) {
    auto m = model(1, 1);
    ItInstrument in;
    in.pitchEnvelope.flags = ItEnvelope::Enabled;
    // A value of 24 doubles the frequency, so one step is half a semitone.
    in.pitchEnvelope.nodes = {{24, 0}};
    m->instruments = {in};
    ModulePlayer player(m, kRate);
    ModuleChannel& c = player.channel(0);
    c.sample = &m->samples[0];
    c.instrument = &m->instruments[0];
    c.active = true;
    c.frequency = 1000;
    player.updateChannelOutput(0);
    EXPECT_DOUBLE_EQ(c.outputFrequency, 2000.0);
    m->instruments[0].pitchEnvelope.flags |= ItEnvelope::Filter;
    player.updateChannelOutput(0);
    EXPECT_DOUBLE_EQ(c.outputFrequency, 1000.0);
}

// ---------------------------------------------------------------- resampling

TEST(ModulePlayer, ResamplingAndLoops) {
    auto m = model(1, 1);
    ItSample& s = m->samples[0];
    // Makes note 60 advance exactly one sample frame per output frame. With the ramp in the data,
    // an output value then shows directly which position was read, and position 0.5 must give the
    // average of frames 0 and 1.
    s.c5Speed = kRate;
    s.flags = ItSample::HasData;
    s.data.assign(300, 0.0f);
    for (int i = 0; i < 300; ++i)
        s.data[size_t(i)] = float(i) / 512.0f;
    ModulePlayer player(m, kRate);
    ModuleChannel& c = player.channel(0);
    c.sample = &s;
    c.active = true;
    c.outputFrequency = noteFrequency(60, &s);
    // Current and target gain are equal, so no gain ramp mixes into the values compared below.
    c.targetLeft = c.currentLeft = 1.0f;
    std::vector<float> out(2 * 400, 0.0f);
    c.position = 0.5;
    player.mixChannel(c, out.data(), 3);
    EXPECT_FLOAT_EQ(out[0], 0.5f / 512.0f);
    EXPECT_FLOAT_EQ(out[2], 1.5f / 512.0f);
    EXPECT_DOUBLE_EQ(c.position, 3.5);

    // One-shot: the channel ends at the end of the data.
    c.position = 295;
    player.mixChannel(c, out.data(), 100);
    EXPECT_FALSE(c.active);

    // Forward loop 100..200 wraps by its length.
    s.flags = ItSample::HasData | ItSample::Loop;
    s.loopStart = 100;
    s.loopEnd = 200;
    c.active = true;
    // Two frames per step: 199.5 + 2 = 201.5, less the loop length of 100, is 101.5. The fraction
    // has to survive the wrap or the loop would drift out of tune.
    c.position = 199.5;
    c.outputFrequency = 2.0 * kRate;
    player.mixChannel(c, out.data(), 1);
    EXPECT_DOUBLE_EQ(c.position, 101.5);

    // Ping-pong 100..200: forwards to 200, back to 100, forwards again.
    s.flags |= ItSample::PingPong;
    c.position = 100;
    c.direction = 1;
    c.outputFrequency = kRate;
    std::vector<double> positions;
    for (int i = 0; i < 400; ++i) {
        player.mixChannel(c, out.data(), 1);
        positions.push_back(c.position);
    }
    EXPECT_TRUE(c.active);
    const double top = *std::max_element(positions.begin(), positions.end());
    const double bottom = *std::min_element(positions.begin(), positions.end());
    // The loop end is exclusive. A step to 200 is reflected to 199, so frame 199 is met twice in a
    // row and position 200 is not seen.
    EXPECT_EQ(top, 199.0);
    EXPECT_EQ(bottom, 100.0);
    EXPECT_EQ(positions[98], 199.0);  // forwards to the end
    EXPECT_EQ(positions[99], 199.0);  // reversed at 200
    EXPECT_EQ(positions[100], 198.0); // backwards
    EXPECT_LT(positions[250], positions[251] + 1e-9);
}

// ---------------------------------------------------------------- hostile models

TEST(ModulePlayer, SamplesWithoutFramesAndMissingNumbersPlayNothing) {
    auto m = model(1, 4);
    ItSample empty;
    empty.flags = ItSample::HasData; // no frames
    m->samples.push_back(empty);
    // Sample 2 exists but has no frames, and the offset has no last frame to be limited to.
    // Numbers 9 and 200 lie past the list of two samples.
    put(*m, 0, {0, 0, 60, 2, 255, 15, 0x10});
    put(*m, 0, {0, 1, 60, 9});
    put(*m, 0, {0, 2, 60, 200});
    ModulePlayer player(m, kRate);
    std::vector<float> out(2 * 4096);
    player.mix(out.data(), 4096);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(player.channel(i).active) << i;

    // Instrument mode with numbers past the lists, and a sample map naming nothing.
    m->flags = ItModule::kInstrumentMode;
    ItInstrument in;
    in.sampleMap.fill(7);
    m->instruments = {in};
    // Replaces the out-of-range 9 with the one instrument that exists, so the lookup gets as far
    // as the sample map, whose entry 7 names no sample.
    put(*m, 0, {0, 1, 60, 1});
    ModulePlayer modes(m, kRate);
    modes.mix(out.data(), 4096);
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(modes.channel(i).active) << i;

    // A hand-set channel on a sample without frames stops at once.
    ModuleChannel& c = modes.channel(5);
    c.sample = &m->samples[1];
    c.active = true;
    modes.mixChannel(c, out.data(), 16);
    EXPECT_FALSE(c.active);
}

TEST(ModulePlayer, PatternsOfNoRowsOrNoneMoveOn) {
    auto m = model(2, 1);
    m->patterns[1].rows = 0;
    m->patterns[1].cells.clear();
    m->orders = {0, 1, 9};
    ModulePlayer player(m, kRate);
    std::vector<int> orders;
    for (int i = 0; i < 40; ++i) {
        if (player.tick() == 0) orders.push_back(player.order());
        player.processTick();
    }
    // Order 1, whose pattern has no rows, still takes up time like a row, while order 2 names
    // pattern 9, which does not exist, and is passed over. Six ticks for each entry give seven
    // entries in 40 ticks.
    EXPECT_EQ(orders, (std::vector<int>{0, 1, 0, 1, 0, 1, 0}));

    // A hand-built pattern whose cells do not cover its rows is not read.
    auto bare = model(1, 64);
    bare->patterns[0].cells.resize(10);
    ModulePlayer skipped(bare, kRate);
    std::vector<float> block(2 * 8192);
    skipped.mix(block.data(), 8192);
    EXPECT_EQ(skipped.currentPattern(), nullptr);

    auto none = std::make_shared<ItModule>();
    ModulePlayer silent(none, kRate);
    // Starts at 1.0 to show that mix overwrites the buffer with silence when there is nothing to
    // play, rather than leaving or adding to what was there.
    std::vector<float> out(2 * 2048, 1.0f);
    silent.mix(out.data(), 2048);
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(silent.order(), 0);
    EXPECT_EQ(silent.currentPattern(), nullptr);
}

TEST(ModulePlayer, RandomCellsAndEnvelopesRenderSafely) {
    // The fixed seed repeats the same modules on each run, so a failure can be reproduced. Adding
    // or removing a draw changes everything generated after it.
    std::mt19937 random(99);
    std::vector<float> out(2 * 4096);
    double energy = 0;
    for (int round = 0; round < 6; ++round) {
        auto m = model(3, 16);
        // 7 names no pattern, so the list ends either in the end mark or in an entry that cannot
        // be played.
        m->orders = {0, 1, 254, 2, uint8_t(random() % 4 == 0 ? 255 : 7)};
        m->flags = round % 2 ? ItModule::kInstrumentMode : 0;
        for (uint8_t& pan : m->channelPan)
            pan = uint8_t(random() % 3 == 0 ? random() : 32);
        ItSample& s = m->samples[0];
        s.flags = uint8_t(random()) | ItSample::HasData;
        // Loop points reach 1199 on a sample of 1000 frames, so they may lie past the data or come
        // in reverse order.
        s.loopStart = random() % 1200;
        s.loopEnd = random() % 1200;
        s.c5Speed = random() % 3 == 0 ? uint32_t(random()) : 8363;
        s.defaultVolume = uint8_t(random());
        s.defaultPan = uint8_t(random());
        for (int i = 0; i < 3; ++i) {
            ItInstrument in;
            in.fadeout = uint16_t(random());
            in.defaultPan = uint8_t(random());
            for (auto& n : in.noteMap)
                n = uint8_t(random());
            for (auto& n : in.sampleMap)
                n = uint8_t(random() % 3);
            for (ItEnvelope* e : {&in.volumeEnvelope, &in.panEnvelope, &in.pitchEnvelope}) {
                e->flags = uint8_t(random());
                e->loopStart = uint8_t(random() % 6);
                e->loopEnd = uint8_t(random() % 6);
                e->sustainStart = uint8_t(random() % 6);
                e->sustainEnd = uint8_t(random() % 6);
                // The braces fix the order of the two draws, value before tick. Ticks are not
                // sorted, so neighbouring nodes may go backwards or share a tick, which leaves a
                // span of zero or less to interpolate over.
                for (int n = int(random() % 5); n > 0; --n)
                    e->nodes.push_back({int8_t(random()), uint16_t(random())});
            }
            m->instruments.push_back(in);
        }
        for (ItPattern& p : m->patterns) {
            for (ItCell& cell : p.cells) {
                if (random() % 3) continue;
                // Ranges from -2 to 257, beyond both ends of the 120 playable notes. Instruments
                // go up to 4, one past the list of three.
                cell.note = int16_t(int(random() % 260) - 2);
                cell.instrument = uint8_t(random() % 5);
                cell.volume = uint8_t(random() % 2 ? random() % 65 : 255);
                cell.command = uint8_t(random() % 27);
                cell.parameter = uint8_t(random());
            }
        }
        ModulePlayer player(m, kRate);
        // 441000 frames, ten seconds, for each of the six rounds. Each pass asks for a full block,
        // so the whole buffer is fresh when it is checked.
        for (int done = 0; done < 60 * kRate / 6; done += 4096) {
            player.mix(out.data(), 4096);
            for (float v : out) {
                // ASSERT leaves the test at the first bad value, where EXPECT could report
                // hundreds of thousands of them. A single NaN would also spoil the energy sum.
                ASSERT_TRUE(std::isfinite(v));
                energy += double(v) * v;
            }
        }
    }
    EXPECT_GT(energy, 1.0);
}

TEST(ModulePlayer, MixAllocatesNothing) {
    ModulePlayer player(richModule(), kRate);
    std::vector<float> out(2 * 1024);
    // The count starts after one block, so anything set up on first use is not held against mix.
    // The output buffer is allocated before that point too.
    player.mix(out.data(), 1024);
    const uint64_t before = vc::test::allocationCount();
    for (int done = 0; done < 10 * kRate; done += 1024)
        player.mix(out.data(), 1024);
    EXPECT_EQ(vc::test::allocationCount(), before);
}

} // namespace
} // namespace vc::audio
