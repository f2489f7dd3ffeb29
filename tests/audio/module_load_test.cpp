/*
 * Loads modules built in memory and checks what ItModule makes of them: S3M, IT and XM input must
 * end up in one common form of orders, patterns, samples and instruments. Most tests edit a small
 * Module, turn it into bytes with writeS3m, writeIt or writeXm, and compare the loaded fields with
 * hand-worked values. Others patch the bytes directly to reach states the writers do not produce.
 * Later tests feed cut, altered and oversized input and bound the heap it may take, and the last
 * ones use installed modules and write seed files.
 */
#include "engine/audio/it_module.h"

#include "tests/audio/allocation_tracker.h"
#include "tests/audio/installed_modules.h"
#include "tests/audio/module_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vc::audio {
namespace {

using namespace vc::test::modules;
using Bytes = std::vector<uint8_t>;

bool loadBytes(ItModule& module, const Bytes& bytes) {
    return module.load(bytes.data(), bytes.size());
}

// Reports a failed load but still returns the module, since a fatal assertion cannot be used in a
// function that returns a value. Tests of refused input call loadBytes instead.
ItModule loaded(const Bytes& bytes) {
    ItModule module;
    EXPECT_TRUE(loadBytes(module, bytes));
    return module;
}

// The command is the number stored in the file, so it depends on the format: 1 is A in S3M and IT,
// while XM has its own effect numbers.
Cell cmd(int row, int channel, uint8_t command, uint8_t parameter) {
    Cell c;
    c.row = row;
    c.channel = channel;
    c.command = command;
    c.parameter = parameter;
    return c;
}

// The note is in the file's own numbering: middle C, 60 once loaded, is 0x40 in S3M, 60 in IT and
// 49 in XM.
Cell noteCell(int row, int channel, uint8_t note, uint8_t instrument = 1) {
    Cell c;
    c.row = row;
    c.channel = channel;
    c.note = note;
    c.instrument = instrument;
    return c;
}

// Values run from -100 to 99 and repeat every 200 frames, so they fit in 8 bits as well as 16.
Sample ramp(uint32_t frames, bool sixteenBit = false) {
    Sample s;
    s.sixteenBit = sixteenBit;
    for (uint32_t i = 0; i < frames; ++i)
        s.left.push_back(int32_t(i % 200) - 100);
    return s;
}

// One order, one pattern, one sample (in an instrument for XM).
Module basic() {
    // The sample is put both in the module's list and in an instrument, so the same Module can be
    // written in any of the three formats.
    Module m;
    m.orders = {0};
    m.patterns.resize(1);
    m.samples.push_back(ramp(64));
    Instrument in;
    in.samples.push_back(ramp(64));
    m.instruments.push_back(in);
    return m;
}

// Without instruments, cell numbers refer to samples directly.
Module s3mModule() {
    Module m = basic();
    m.instruments.clear();
    return m;
}

Module itModule() {
    Module m = basic();
    m.instruments.clear();
    return m;
}

// ---------------------------------------------------------------- detection

TEST(ModuleLoad, DetectsTheFormatAndRefusesWhatIsNotAModule) {
    const std::string xm = "Extended Module: ";
    // These three carry the right signature but stop short of a full header; S3M needs 96 bytes
    // and IT 192, one more than given here.
    Bytes shortXm(47, 0);
    std::copy(xm.begin(), xm.end(), shortXm.begin());
    Bytes shortS3m(95, 0);
    std::copy_n("SCRM", 4, shortS3m.begin() + 44);
    Bytes shortIt(191, 0);
    std::copy_n("IMPM", 4, shortIt.begin());
    Bytes noise(4096);
    std::mt19937 random(7);
    for (auto& b : noise)
        b = uint8_t(random());

    // Complete apart from the order list: a module with nothing to play is refused.
    Module empty = basic();
    empty.orders.clear();
    const std::vector<std::pair<const char*, Bytes>> refused = {
        {"short xm", shortXm},
        {"short s3m", shortS3m},
        {"short it", shortIt},
        {"noise", noise},
        {"empty", {}},
        {"s3m without orders", writeS3m(empty)},
        {"it without orders", writeIt(empty)},
        {"xm without orders", writeXm(empty)},
    };
    for (const auto& [what, bytes] : refused) {
        ItModule module;
        EXPECT_FALSE(loadBytes(module, bytes)) << what;
    }
    // A null pointer must be turned down even though the size claims 100 bytes.
    EXPECT_FALSE(ItModule().load(nullptr, 100));

    ItModule s3m = loaded(writeS3m(s3mModule()));
    EXPECT_EQ(s3m.flags, 0);
    ItModule it = loaded(writeIt(itModule()));
    EXPECT_EQ(it.flags & ItModule::kInstrumentMode, 0);
    ItModule xmModule = loaded(writeXm(basic()));
    EXPECT_EQ(xmModule.flags, ItModule::kInstrumentMode);
    EXPECT_TRUE(xmModule.usesInstruments());
    // The same content must load alike from all three formats. The second frame of the ramp is
    // -99, stored as -99 / 128.
    for (const ItModule* m : {&s3m, &it, &xmModule}) {
        EXPECT_EQ(m->orders, std::vector<uint8_t>{0});
        ASSERT_EQ(m->samples.size(), 1u);
        EXPECT_EQ(m->samples[0].data.size(), 64u);
        EXPECT_TRUE(m->samples[0].playable());
        EXPECT_FLOAT_EQ(m->samples[0].data[1], -99.0f / 128.0f);
        ASSERT_EQ(m->patterns.size(), 1u);
        EXPECT_EQ(m->patterns[0].rows, 64);
    }
}

// ---------------------------------------------------------------- S3M

TEST(ModuleLoad, S3mNotesVolumesAndHeader) {
    Module m = s3mModule();
    // A speed of 0 and a tempo of 31 are not usable and give way to the defaults 6 and 125.
    m.speed = 0;
    m.tempo = 31;
    // A note cut becomes volume 0 without a note and overrides the volume of 40 in the same cell.
    Cell cut = noteCell(0, 3, 0xFE);
    cut.volume = 40;
    Cell loud = noteCell(0, 4, 0x40);
    // One above the highest volume, 64, so the cell loads as having none (255).
    loud.volume = 65;
    // 0x40 is octave 4, semitone 0: (4 + 1) * 12 = 60. 0x9B would be (9 + 1) * 12 + 11 = 131 and
    // is limited to 119. 0xFF is an empty note.
    m.patterns[0].cells = {noteCell(0, 0, 0x40), noteCell(0, 1, 0x9B), noteCell(0, 2, 0xFF), cut, loud};
    const ItModule module = loaded(writeS3m(m));
    EXPECT_EQ(module.initialSpeed, 6);
    EXPECT_EQ(module.initialTempo, 125);
    const ItPattern& p = module.patterns[0];
    EXPECT_EQ(p.cell(0, 0).note, 60);
    EXPECT_EQ(p.cell(0, 0).instrument, 1);
    EXPECT_EQ(p.cell(0, 1).note, 119);
    EXPECT_EQ(p.cell(0, 2).note, -1);
    EXPECT_EQ(p.cell(0, 2).volume, 255);
    EXPECT_EQ(p.cell(0, 3).note, -1);
    EXPECT_EQ(p.cell(0, 3).volume, 0);
    EXPECT_EQ(p.cell(0, 4).volume, 255);
    EXPECT_EQ(p.cell(1, 0).note, -1);
}

TEST(ModuleLoad, S3mChannelPans) {
    Module m = s3mModule();
    // Settings 3 and 4 lie on the left and 9 on the right; 16 is no playing channel and loads as
    // 160, like channels 32 to 63, which S3M does not have.
    m.channelSettings[0] = 3;
    m.channelSettings[1] = 9;
    m.channelSettings[2] = 16;
    m.channelSettings[3] = 4;
    std::array<uint8_t, 32> pans{};
    // Bit 5 marks the entry as given; its low nibble 7 becomes 7 * 4 + 2 = 30.
    pans[3] = 0x20 | 7;
    pans[0] = 7; // without bit 5: the stereo default
    ItModule module = loaded(writeS3m(m));
    EXPECT_EQ(module.channelPan[0], 14);
    EXPECT_EQ(module.channelPan[1], 50);
    EXPECT_EQ(module.channelPan[2], 160);
    EXPECT_EQ(module.channelPan[3], 14);
    for (int c = 32; c < 64; ++c)
        EXPECT_EQ(module.channelPan[size_t(c)], 160) << c;

    // With the table present, only channel 3 moves; the entry for channel 0 lacks the bit, so it
    // keeps 14.
    m.defaultPans = pans;
    module = loaded(writeS3m(m));
    EXPECT_EQ(module.channelPan[0], 14);
    EXPECT_EQ(module.channelPan[3], 30);

    // In mono the left and right defaults both become 34, but a pan given in the table still
    // counts.
    m.s3mStereo = false;
    module = loaded(writeS3m(m));
    EXPECT_EQ(module.channelPan[0], 34);
    EXPECT_EQ(module.channelPan[1], 34);
    EXPECT_EQ(module.channelPan[3], 30);
}

TEST(ModuleLoad, S3mSamples) {
    Module m = s3mModule();
    // Stored as unsigned bytes here and as signed ones in the second load; both must give the same
    // values, with -128 loading as -1.0.
    m.s3mSigned = false;
    m.samples[0].volume = 80;
    m.samples[0].loop = true;
    m.samples[0].loopStart = 1;
    // Past the three frames there are, so the end is brought back to 3.
    m.samples[0].loopEnd = 1000;
    m.samples[0].left = {0, 127, -128};
    Sample stereo;
    stereo.sixteenBit = true;
    // Stereo is averaged to mono: (1000 + 3000) / 2 = 2000, (-32768 + 32767) / 2 = -0.5 and (0 -
    // 2) / 2 = -1. The half must survive, which an average in integers would lose.
    stereo.left = {1000, -32768, 0};
    stereo.right = {3000, 32767, -2};
    stereo.loop = true;
    stereo.loopStart = 2;
    stereo.loopEnd = 2; // empty loop: no loop bit
    m.samples.push_back(stereo);
    ItModule module = loaded(writeS3m(m));
    const ItSample& s = module.samples[0];
    EXPECT_EQ(s.defaultVolume, 64);
    EXPECT_EQ(s.loopEnd, 3u);
    EXPECT_EQ(s.flags, ItSample::HasData | ItSample::Loop);
    ASSERT_EQ(s.data.size(), 3u);
    EXPECT_EQ(s.data[0], 0.0f);
    EXPECT_FLOAT_EQ(s.data[1], 127.0f / 128.0f);
    EXPECT_EQ(s.data[2], -1.0f);
    const ItSample& st = module.samples[1];
    EXPECT_EQ(st.flags, ItSample::HasData | ItSample::Source16Bit);
    ASSERT_EQ(st.data.size(), 3u);
    EXPECT_FLOAT_EQ(st.data[0], 2000.0f / 32768.0f);
    EXPECT_FLOAT_EQ(st.data[1], -0.5f / 32768.0f);
    EXPECT_FLOAT_EQ(st.data[2], -1.0f / 32768.0f);

    // Signed data, and a sample whose length runs past the file.
    m.s3mSigned = true;
    // Only this sample loses its data; the module and its other sample still load.
    m.samples[1].declaredLength = 1u << 30;
    module = loaded(writeS3m(m));
    EXPECT_FLOAT_EQ(module.samples[0].data[2], -1.0f);
    EXPECT_FALSE(module.samples[1].flags & ItSample::HasData);
    EXPECT_TRUE(module.samples[1].data.empty());
}

// ---------------------------------------------------------------- commands

TEST(ModuleLoad, CommandFilter) {
    // The command and parameter as written, then as loaded; 0, 0 means the command was dropped.
    struct Case {
        uint8_t command, parameter, wantCommand, wantParameter;
    };
    // Some entries change rather than vanish: a speed of 0x40 is limited to 32, command 17 keeps
    // only its low nibble (0x57 to 0x07), and command 20 below 0x20 becomes command 8. For command
    // 19 the high nibble decides: 2, 5, 6, 7 and 0xA are dropped, 3 and 0xB stay. No parameter is
    // 0, so effect memory plays no part.
    const std::vector<Case> cases = {
        {9, 0x12, 0, 0},      {13, 0x12, 0, 0},     {14, 0x12, 0, 0},     {16, 0x12, 0, 0},
        {21, 0x12, 0, 0},     {22, 0x12, 0, 0},     {23, 0x12, 0, 0},     {25, 0x12, 0, 0},
        {26, 0x12, 0, 0},     {31, 0x12, 0, 0},     {1, 0x40, 1, 32},     {1, 0x1F, 1, 0x1F},
        {17, 0x57, 17, 0x07}, {19, 0x2F, 0, 0},     {19, 0x5F, 0, 0},     {19, 0x6F, 0, 0},
        {19, 0x7F, 0, 0},     {19, 0xAF, 0, 0},     {19, 0x3F, 19, 0x3F}, {19, 0xB2, 19, 0xB2},
        {20, 0x1F, 8, 0x1F},  {20, 0x20, 20, 0x20}, {24, 0x80, 24, 0x80}, {7, 0x10, 7, 0x10},
    };
    Module m = s3mModule();
    Module it = itModule();
    for (size_t i = 0; i < cases.size(); ++i) {
        // One case per row, so the index doubles as the row; the 24 cases fit in the 64 rows.
        m.patterns[0].cells.push_back(cmd(int(i), 0, cases[i].command, cases[i].parameter));
        it.patterns[0].cells.push_back(cmd(int(i), 0, cases[i].command, cases[i].parameter));
    }
    for (const ItModule& module : {loaded(writeS3m(m)), loaded(writeIt(it))}) {
        for (size_t i = 0; i < cases.size(); ++i) {
            const ItCell& c = module.patterns[0].cell(int(i), 0);
            EXPECT_EQ(c.command, cases[i].wantCommand) << i;
            EXPECT_EQ(c.parameter, cases[i].wantParameter) << i;
        }
    }
}

TEST(ModuleLoad, S3mAndItEffectMemory) {
    for (bool isIt : {false, true}) {
        Module m = isIt ? itModule() : s3mModule();
        m.itReuse = false;
        // One memory per channel, shared between commands. Row 2 of channel 1 takes 0x20 from
        // command 15, not the 0x04 of channel 0; on channel 0, command 15 on row 3 replaces 0x04,
        // and both command 4 and command 6 then read 0x20.
        m.patterns[0].cells = {cmd(0, 0, 4, 0x04), cmd(1, 0, 4, 0x00),  cmd(1, 1, 15, 0x20),
                               cmd(2, 1, 4, 0x00), cmd(3, 0, 15, 0x20), cmd(4, 0, 4, 0x00),
                               cmd(5, 0, 6, 0x00)};
        const ItPattern p = loaded(isIt ? writeIt(m) : writeS3m(m)).patterns[0];
        EXPECT_EQ(p.cell(1, 0).parameter, 0x04) << isIt;
        EXPECT_EQ(p.cell(2, 1).parameter, 0x20) << isIt;
        EXPECT_EQ(p.cell(4, 0).parameter, 0x20) << isIt;
        EXPECT_EQ(p.cell(5, 0).parameter, 0x20) << isIt;
    }
}

// ---------------------------------------------------------------- IT

TEST(ModuleLoad, ItNotesAndPatterns) {
    Module m = itModule();
    // Notes with a special meaning: 254 is a cut and becomes volume 0 in place of the 30, 200
    // loads as 253, and 255 stays the key-off.
    Cell cut = noteCell(0, 0, 254);
    cut.volume = 30;
    Cell panning = noteCell(0, 3, 60);
    // Volume values from 128 up are pans in IT, so the cell must load without a volume instead of
    // a very loud one.
    panning.volume = 128 + 32;
    m.patterns[0].cells = {cut, noteCell(0, 1, 200), noteCell(0, 2, 255), panning};
    // An absent pattern becomes 64 empty rows, 0 rows become 1, and 5000 are limited to 1024. Each
    // pattern holds 64 channels per row, hence the cell counts.
    Pattern none;
    none.absent = true;
    Pattern zero;
    zero.rows = 0;
    Pattern huge;
    huge.rows = 5000;
    m.patterns.push_back(none);
    m.patterns.push_back(zero);
    m.patterns.push_back(huge);
    const ItModule module = loaded(writeIt(m));
    const ItPattern& p = module.patterns[0];
    EXPECT_EQ(p.cell(0, 0).note, -1);
    EXPECT_EQ(p.cell(0, 0).volume, 0);
    EXPECT_EQ(p.cell(0, 1).note, 253);
    EXPECT_EQ(p.cell(0, 2).note, 255);
    EXPECT_EQ(p.cell(0, 3).volume, 255);
    ASSERT_EQ(module.patterns.size(), 4u);
    EXPECT_EQ(module.patterns[1].rows, 64);
    EXPECT_EQ(module.patterns[1].cells.size(), 64u * 64u);
    EXPECT_EQ(module.patterns[1].cell(63, 63).note, -1);
    EXPECT_EQ(module.patterns[2].rows, 1);
    EXPECT_EQ(module.patterns[2].cells.size(), 64u);
    EXPECT_EQ(module.patterns[3].rows, 1024);
    EXPECT_EQ(module.patterns[3].cells.size(), 1024u * 64u);
}

TEST(ModuleLoad, ItRememberedValuesGiveTheSameCellsAsFullCells) {
    // The fixed seed gives the same cells on every run.
    std::mt19937 random(11);
    Module m = itModule();
    Pattern& p = m.patterns[0];
    for (int row = 0; row < 64; ++row) {
        for (int channel = 0; channel < 8; ++channel) {
            if (random() % 3 == 0) continue;
            Cell c;
            c.row = row;
            c.channel = channel;
            // Few distinct values, so that many fields repeat and are reused.
            if (random() % 2) c.note = uint8_t(48 + random() % 3);
            if (random() % 2) c.instrument = uint8_t(1 + random() % 2);
            if (random() % 2) c.volume = uint8_t(random() % 2 ? 64 : 20);
            if (random() % 2) {
                static const uint8_t commands[] = {4, 6, 8, 15, 19};
                c.command = commands[random() % 5];
                // A parameter of 0 brings in effect memory, which has to work the same for reused
                // and for fully written cells.
                c.parameter = uint8_t(random() % 2 ? 0 : 0x31);
            }
            p.cells.push_back(c);
        }
    }
    // The writer leaves out values the format can remember, then writes the same cells in full.
    // The smaller size confirms that reuse took place, so the two loads take different paths to
    // the same cells.
    const Bytes packed = writeIt(m);
    m.itReuse = false;
    const Bytes full = writeIt(m);
    EXPECT_LT(packed.size(), full.size());
    const ItModule a = loaded(packed), b = loaded(full);
    size_t commands = 0;
    for (int row = 0; row < 64; ++row) {
        for (int channel = 0; channel < 8; ++channel) {
            const ItCell& x = a.patterns[0].cell(row, channel);
            const ItCell& y = b.patterns[0].cell(row, channel);
            EXPECT_EQ(x.note, y.note) << row << ' ' << channel;
            EXPECT_EQ(x.instrument, y.instrument) << row << ' ' << channel;
            EXPECT_EQ(x.volume, y.volume) << row << ' ' << channel;
            EXPECT_EQ(x.command, y.command) << row << ' ' << channel;
            EXPECT_EQ(x.parameter, y.parameter) << row << ' ' << channel;
            commands += x.command != 0;
        }
    }
    // Guards against a comparison of mostly empty cells.
    EXPECT_GT(commands, 50u);
}

TEST(ModuleLoad, ItReusedCommandTakesTheEffectMemory) {
    // Hand-packed: channel 1 reads D05, then O20 sets the memory, then a mask
    // of bit 7 alone reuses the remembered command with the memory's 0x20.
    Module m = itModule();
    Pattern& p = m.patterns[0];
    p.rows = 3;
    Bytes bytes = writeIt(m);
    // Each row is a channel byte, a mask and the data the mask calls for, closed by 0. 0x81 is
    // channel 1 with a new mask; mask 0x08 brings a command and a parameter, and 0x80 brings no
    // data at all.
    const Bytes packed = {0x81, 0x08, 4, 0x05, 0, 0x81, 0x08, 15, 0x20, 0, 0x81, 0x80, 0};
    // Replace the pattern with the hand-packed one at the end of the file.
    ItModule probe = loaded(bytes);
    ASSERT_EQ(probe.patterns.size(), 1u);
    // The pattern pointer follows the 0xC0-byte header, the one order byte and the one 4-byte
    // sample pointer; there are no instrument pointers.
    const size_t pointerAt = 0xC0 + 1 + 4 * 1;
    const size_t at = bytes.size();
    // Stored low byte first. The old pattern stays in the file, but nothing points to it any more.
    bytes[pointerAt] = uint8_t(at);
    bytes[pointerAt + 1] = uint8_t(at >> 8);
    bytes[pointerAt + 2] = uint8_t(at >> 16);
    bytes[pointerAt + 3] = 0;
    // The 8-byte pattern header: packed length 13, then 3 rows, both 16 bits, then four unused
    // bytes.
    bytes.insert(bytes.end(), {uint8_t(packed.size()), 0, 3, 0, 0, 0, 0, 0});
    bytes.insert(bytes.end(), packed.begin(), packed.end());
    const ItPattern q = loaded(bytes).patterns[0];
    EXPECT_EQ(q.cell(0, 0).command, 4);
    EXPECT_EQ(q.cell(0, 0).parameter, 0x05);
    EXPECT_EQ(q.cell(1, 0).command, 15);
    EXPECT_EQ(q.cell(2, 0).command, 15);
    EXPECT_EQ(q.cell(2, 0).parameter, 0x20);
    EXPECT_EQ(q.cell(2, 0).note, -1);
}

TEST(ModuleLoad, ItInstrumentsAndSamples) {
    Module m = itModule();
    Instrument in;
    in.fadeout = 300;
    in.pan = 20;
    in.sampleMap.fill(1);
    in.noteMap[60] = 72;
    // Of the 25 nodes, the first ten are kept; the last of those is node 9 with value 9 and tick
    // 36.
    for (int i = 0; i < 25; ++i)
        in.volume.nodes.push_back({i, uint16_t(i * 4)});
    in.volume.flags = 1;
    in.pan_.flags = 1; // no nodes: flags 0
    in.pitch.flags = 0x81;
    in.pitch.nodes = {{-32, 0}, {32, 10}};
    m.instruments.push_back(in);
    Sample compressed = ramp(32);
    // Compressed data is not decoded: the sample stays in the list without data, so the numbers of
    // later samples do not shift.
    compressed.compressed = true;
    Sample badLoop = ramp(32);
    badLoop.loop = true;
    badLoop.loopStart = 20;
    // A loop without length is dropped, while the sample itself stays playable.
    badLoop.loopEnd = 20;
    Sample looped = ramp(32, true);
    looped.loop = true;
    looped.pingPong = true;
    looped.loopStart = 4;
    looped.loopEnd = 100; // past the length
    // Bit 7 says the sample has a pan of its own and must survive the load together with the
    // value.
    looped.pan = 0x80 | 10;
    looped.volume = 99;
    Sample unsignedStereo;
    // Opposite sides average to 0. If the unsigned bias were not taken off both of them, an offset
    // would remain.
    unsignedStereo.isSigned = false;
    unsignedStereo.left = {0, 100};
    unsignedStereo.right = {0, -100};
    m.samples = {compressed, badLoop, looped, unsignedStereo};

    ItModule module = loaded(writeIt(m));
    EXPECT_TRUE(module.usesInstruments());
    ASSERT_EQ(module.instruments.size(), 1u);
    const ItInstrument& i = module.instruments[0];
    EXPECT_EQ(i.fadeout, 300);
    EXPECT_EQ(i.defaultPan, 20);
    EXPECT_EQ(i.noteMap[60], 72);
    EXPECT_EQ(i.sampleMap[5], 1);
    ASSERT_EQ(i.volumeEnvelope.nodes.size(), 10u);
    EXPECT_EQ(i.volumeEnvelope.nodes[9].value, 9);
    EXPECT_EQ(i.volumeEnvelope.nodes[9].tick, 36);
    EXPECT_EQ(i.volumeEnvelope.flags, 1);
    EXPECT_EQ(i.panEnvelope.flags, 0);
    ASSERT_EQ(i.pitchEnvelope.nodes.size(), 2u);
    EXPECT_EQ(i.pitchEnvelope.nodes[0].value, -32);
    EXPECT_EQ(i.pitchEnvelope.flags, 0x81);

    EXPECT_FALSE(module.samples[0].flags & ItSample::HasData);
    EXPECT_TRUE(module.samples[0].data.empty());
    EXPECT_TRUE(module.samples[1].playable());
    EXPECT_FALSE(module.samples[1].flags & ItSample::Loop);
    const ItSample& l = module.samples[2];
    EXPECT_EQ(l.loopEnd, 32u);
    EXPECT_EQ(l.flags & (ItSample::Loop | ItSample::PingPong | ItSample::Source16Bit),
              ItSample::Loop | ItSample::PingPong | ItSample::Source16Bit);
    EXPECT_EQ(l.defaultPan, 0x80 | 10);
    EXPECT_EQ(l.defaultVolume, 64);
    ASSERT_EQ(module.samples[3].data.size(), 2u);
    EXPECT_EQ(module.samples[3].data[0], 0.0f);
    EXPECT_EQ(module.samples[3].data[1], 0.0f);

    // Below 0x200, instruments use an older layout. The record is kept so numbering holds, but it
    // comes out empty: no fade-out, sample map or envelope.
    m.compatible = 0x1FF;
    module = loaded(writeIt(m));
    ASSERT_EQ(module.instruments.size(), 1u);
    EXPECT_EQ(module.instruments[0].fadeout, 0);
    EXPECT_EQ(module.instruments[0].sampleMap[60], 0);
    EXPECT_TRUE(module.instruments[0].volumeEnvelope.nodes.empty());
}

// ---------------------------------------------------------------- XM

TEST(ModuleLoad, XmHeaderAndPatternList) {
    Module m = basic();
    m.speed = 0;
    m.tempo = 20;
    m.channels = 4;
    // Order 40 names a pattern past the ten in the file, so the list grows to 41 and the added
    // ones are 64 empty rows.
    m.orders = {0, 40};
    m.patterns.resize(10);
    m.patterns[1].rows = 0;
    ItModule module = loaded(writeXm(m));
    EXPECT_EQ(module.initialSpeed, 1);
    EXPECT_EQ(module.initialTempo, 32);
    EXPECT_EQ(module.patterns.size(), 41u);
    EXPECT_EQ(module.patterns[1].rows, 1);
    EXPECT_EQ(module.patterns[40].rows, 64);
    // Channels the file uses start in the centre, 32; from channel 4 on they are marked 160.
    EXPECT_EQ(module.channelPan[3], 32);
    EXPECT_EQ(module.channelPan[4], 160);

    // A speed of 40 is limited to 31; a tempo of 255 is still in range.
    m.speed = 40;
    m.tempo = 255;
    module = loaded(writeXm(m));
    EXPECT_EQ(module.initialSpeed, 31);
    EXPECT_EQ(module.initialTempo, 255);
}

TEST(ModuleLoad, XmCellsAndEffects) {
    Module m = basic();
    m.channels = 16;
    Pattern& p = m.patterns[0];
    // A cell with only a volume column, whose high nibble in XM can also name an effect.
    auto volumeCell = [](int row, int channel, uint8_t volume) {
        Cell c;
        c.row = row;
        c.channel = channel;
        c.volume = volume;
        return c;
    };
    Cell full = noteCell(0, 0, 49, 1);
    full.volume = 0x30;
    full.command = 0xA;
    full.parameter = 0x23;
    // Sets the volume twice: the column says 0x20, which is 16, and effect 0xC says 0x30, which is
    // 48. The column wins; channel 5 shows effect 0xC taking hold when it stands alone.
    Cell c30 = volumeCell(0, 6, 0x20);
    c30.command = 0xC;
    c30.parameter = 0x30;
    // Each case in row 0 has its own channel, so memory cannot pass from one case to another.
    // Later rows on channels 9, 10 and 13 repeat an effect with a value of 0 to read that memory
    // back.
    p.cells = {
        full,
        noteCell(0, 1, 97, 0),
        cmd(0, 2, 0xF, 0x1F),
        cmd(0, 3, 0xF, 0x20),
        cmd(0, 4, 0xF, 0x7D),
        cmd(0, 5, 0xC, 0x30),
        c30,
        volumeCell(0, 7, 0x63),
        cmd(0, 8, 0x14, 0),
        cmd(0, 9, 0xE, 0x15),
        cmd(3, 9, 0xE, 0x10),
        cmd(0, 10, 0x1, 0xF0),
        cmd(1, 10, 0x1, 0x00),
        cmd(0, 11, 0x0, 0x00),
        cmd(1, 11, 0x0, 0x37),
        cmd(0, 12, 0x8, 0x80),
        cmd(0, 13, 0xE, 0xA3),
        cmd(1, 13, 0xE, 0xA0),
        cmd(0, 14, 0x21, 0x15),
        volumeCell(0, 15, 0xC4),
        volumeCell(1, 15, 0xF2),
        cmd(2, 15, 0xF, 0x00),
    };
    const ItPattern q = loaded(writeXm(m)).patterns[0];
    struct Want {
        int row, channel, note, volume, command, parameter;
    };
    // Some traced: effect 0xF with 0x1F is a speed (command 1), with 0x20 a tempo (command 20).
    // Effect 1 with 0xF0 is limited to 0xDF, and that limited value is what the zero on the next
    // row recalls. Effect 8 halves 0x80 to 0x40. Effect 0 counts only with a parameter, and 0xF
    // with 0 disappears.
    const std::vector<Want> wants = {
        {0, 0, 60, 32, 4, 0x20}, // both nibbles: the high one stays
        {0, 1, 255, 255, 0, 0},    {0, 2, -1, 255, 1, 0x1F},   {0, 3, -1, 255, 20, 0x20},
        {0, 4, -1, 255, 20, 0x7D}, {0, 5, -1, 48, 0, 0},       {0, 6, -1, 16, 0, 0},
        {0, 7, -1, 255, 4, 3},     {0, 8, 255, 255, 0, 0},     {0, 9, -1, 255, 6, 0xF5},
        {3, 9, -1, 255, 6, 0xF5},  {0, 10, -1, 255, 6, 0xDF},  {1, 10, -1, 255, 6, 0xDF},
        {0, 11, -1, 255, 0, 0},    {1, 11, -1, 255, 10, 0x37}, {0, 12, -1, 255, 24, 0x40},
        {0, 13, -1, 255, 4, 0x3F}, {1, 13, -1, 255, 4, 0x3F},  {0, 14, -1, 255, 6, 0xE5},
        {0, 15, -1, 255, 24, 36},  {1, 15, -1, 255, 7, 0x20},  {2, 15, -1, 255, 0, 0},
    };
    for (const Want& w : wants) {
        const ItCell& c = q.cell(w.row, w.channel);
        EXPECT_EQ(c.note, w.note) << w.row << ' ' << w.channel;
        EXPECT_EQ(c.volume, w.volume) << w.row << ' ' << w.channel;
        EXPECT_EQ(c.command, w.command) << w.row << ' ' << w.channel;
        EXPECT_EQ(c.parameter, w.parameter) << w.row << ' ' << w.channel;
    }
    EXPECT_EQ(q.cell(0, 0).instrument, 1);
}

TEST(ModuleLoad, XmInstrumentsAndSamples) {
    Module m = basic();
    Instrument& in = m.instruments[0];
    in.fadeout = 100;
    Sample second = ramp(8, true);
    // Stored as differences modulo 65536: the step from 32767 to -32768 is -65535, which is
    // written as 1.
    second.left = {32767, -32768, 100}; // deltas that wrap
    // Twelve semitones up doubles the rate: 8363 * 2 = 16726.
    second.relativeNote = 12;
    second.pan = 255;
    second.volume = 90;
    second.loop = true;
    second.pingPong = true;
    second.loopStart = 1;
    second.loopEnd = 3;
    // A finetune of -128 is a whole semitone down: 8363 / 2^(1/12) is about 7894.
    in.samples[0].finetune = -128;
    in.samples[0].loop = true;
    in.samples[0].loopStart = 10;
    in.samples[0].loopEnd = 10; // no length: no loop
    in.samples.push_back(second);
    in.keymap.fill(0);
    // The key map starts at note 12, hence the subtraction. Its entries count from 0 within the
    // instrument, while the loaded map counts from 1 over the module, so 1 becomes 2; entry 7
    // matches no sample and becomes 0.
    in.keymap[60 - 12] = 1;
    in.keymap[61 - 12] = 7; // not a sample of this instrument
    // The value 80 is above the range and loads as 64. Pan nodes run from 0 to 64 in the file and
    // from -32 to 32 once loaded.
    in.volume.nodes = {{64, 0}, {80, 5}, {0, 10}};
    in.volume.flags = 1 | 2 | 4;
    in.volume.sustainStart = 1;
    in.volume.loopStart = 0;
    in.volume.loopEnd = 2;
    in.pan_.nodes = {{0, 0}, {64, 3}};
    in.pan_.flags = 1;
    // An instrument without samples adds none to the common list but keeps its place, so the
    // sample of the third instrument is number 3.
    Instrument empty;
    Instrument third;
    third.samples.push_back(ramp(4));
    m.instruments = {in, empty, third};

    const ItModule module = loaded(writeXm(m));
    ASSERT_EQ(module.instruments.size(), 3u);
    ASSERT_EQ(module.samples.size(), 3u);
    const ItInstrument& i = module.instruments[0];
    EXPECT_EQ(i.fadeout, 2);
    EXPECT_EQ(i.noteMap[77], 77);
    EXPECT_EQ(i.sampleMap[60], 2);
    EXPECT_EQ(i.sampleMap[59], 1);
    EXPECT_EQ(i.sampleMap[61], 0);
    // Notes below and above the range of the key map take the entry at its nearer end.
    EXPECT_EQ(i.sampleMap[0], 1);
    EXPECT_EQ(i.sampleMap[119], 1);
    EXPECT_EQ(module.instruments[2].sampleMap[60], 3);
    EXPECT_EQ(module.instruments[2].sampleMap[5], 3);
    EXPECT_EQ(module.instruments[1].sampleMap[60], 0);

    const ItEnvelope& v = i.volumeEnvelope;
    EXPECT_EQ(v.flags, ItEnvelope::Enabled | ItEnvelope::Sustain | ItEnvelope::Looping);
    EXPECT_EQ(v.sustainStart, 1);
    // XM has a single sustain point, which becomes both ends of the sustain range.
    EXPECT_EQ(v.sustainEnd, 1);
    EXPECT_EQ(v.loopEnd, 2);
    ASSERT_EQ(v.nodes.size(), 3u);
    EXPECT_EQ(v.nodes[1].value, 64);
    EXPECT_EQ(v.nodes[1].tick, 5);
    EXPECT_EQ(i.panEnvelope.flags, ItEnvelope::Enabled);
    EXPECT_EQ(i.panEnvelope.nodes[0].value, -32);
    EXPECT_EQ(i.panEnvelope.nodes[1].value, 32);
    EXPECT_EQ(module.instruments[1].volumeEnvelope.flags, 0);

    const ItSample& a = module.samples[0];
    EXPECT_EQ(a.c5Speed, 7894u); // one semitone down
    EXPECT_FALSE(a.flags & ItSample::Loop);
    const ItSample& b = module.samples[1];
    EXPECT_EQ(b.c5Speed, 16726u);
    // The pan of 255 scales to 64, and bit 7 marks it as set.
    EXPECT_EQ(b.defaultPan, 0x80 | 64);
    EXPECT_EQ(b.defaultVolume, 64);
    EXPECT_EQ(b.flags, ItSample::HasData | ItSample::Source16Bit | ItSample::Loop | ItSample::PingPong);
    EXPECT_EQ(b.loopStart, 1u);
    EXPECT_EQ(b.loopEnd, 3u);
    ASSERT_EQ(b.data.size(), 3u);
    EXPECT_FLOAT_EQ(b.data[0], 32767.0f / 32768.0f);
    EXPECT_EQ(b.data[1], -1.0f);
    EXPECT_FLOAT_EQ(b.data[2], 100.0f / 32768.0f);
    EXPECT_EQ(module.samples[2].data.size(), 4u);
}

// Loop ends are byte offsets divided by the sample width: a 16-bit loop from
// byte 3 for 5 bytes ends at byte 8, frame 4 (not 3 / 2 + 5 / 2 = 3).
TEST(ModuleLoad, XmLoopEndOfA16BitSampleIsItsEndByteOverTheWidth) {
    Module m = basic();
    Sample s = ramp(8, true);
    s.loop = true;
    const struct {
        uint32_t start, length, loopStart, loopEnd;
    } cases[] = {{3, 5, 1, 4}, {4, 4, 2, 4}, {1, 1, 0, 1}};
    for (const auto& c : cases) {
        // Start and length in bytes, written as they stand so that odd values reach the loader.
        // For 1 + 1 the loop starts at frame 0 and ends at 2 / 2 = 1.
        s.xmLoopBytes = {c.start, c.length};
        m.instruments[0].samples = {s};
        const ItModule module = loaded(writeXm(m));
        ASSERT_EQ(module.samples.size(), 1u);
        EXPECT_EQ(module.samples[0].loopStart, c.loopStart) << c.start << '+' << c.length;
        EXPECT_EQ(module.samples[0].loopEnd, c.loopEnd) << c.start << '+' << c.length;
    }
}

// ---------------------------------------------------------------- hostile input

std::vector<Bytes> richModules() {
    Module m = basic();
    // 254 is a marker to skip and 255 ends the list, so both special orders are covered.
    m.orders = {0, 1, 254, 0, 255};
    m.patterns.resize(2);
    // The cells alternate between the two patterns and go through commands 1 to 24. Parameters
    // past 255 wrap, so i = 39 gives 273 - 256 = 17.
    for (int i = 0; i < 40; ++i) {
        Cell c = noteCell(i, i % 6, uint8_t(40 + i), uint8_t(1 + i % 2));
        c.volume = uint8_t(i);
        c.command = uint8_t(1 + i % 24);
        c.parameter = uint8_t(i * 7);
        m.patterns[i % 2].cells.push_back(c);
    }
    m.samples.push_back(ramp(50, true));
    m.samples[1].loop = true;
    m.samples[1].loopEnd = 40;
    Instrument in;
    in.sampleMap.fill(2);
    in.volume.nodes = {{0, 0}, {64, 4}, {32, 9}};
    in.volume.flags = 7;
    in.volume.loopEnd = 2;
    in.volume.sustainEnd = 1;
    // The instrument carries its own samples for XM; S3M and IT take theirs from the module's
    // list.
    in.samples = {ramp(30, true), ramp(20)};
    m.instruments.push_back(in);
    Module s3m = m;
    s3m.instruments.clear();
    s3m.defaultPans = std::array<uint8_t, 32>{};
    Module xm = m;
    // An XM order of 254 or 255 would list 254 patterns and slow every load down.
    xm.orders = {0, 1, 0};
    // WriteFuzzSeeds names its files by position, so the order S3M, IT, XM must stay.
    return {writeS3m(s3m), writeIt(m), writeXm(xm)};
}

TEST(ModuleLoad, EveryPrefixAndRandomChangesLoadSafely) {
    std::mt19937 random(1234);
    for (const Bytes& whole : richModules()) {
        ASSERT_TRUE(loaded(whole).orders.size() > 0);
        // Starts at 0 bytes and includes the whole file.
        for (size_t n = 0; n <= whole.size(); ++n) {
            // An exact-size copy, so the sanitizer sees any read past the end.
            Bytes prefix(whole.begin(), whole.begin() + std::ptrdiff_t(n));
            ItModule module;
            // The result is ignored, since a cut file may load or be refused; what counts is that
            // no read leaves the buffer.
            module.load(prefix.data(), prefix.size());
        }
        for (int round = 0; round < 2000; ++round) {
            Bytes changed = whole;
            const int edits = 1 + int(random() % 8);
            for (int e = 0; e < edits; ++e) {
                const size_t at = random() % changed.size();
                // A quarter of the edits write 0xFF, which pushes counts, lengths and offsets to
                // their extremes more often than random bytes would.
                changed[at] = random() % 4 == 0 ? uint8_t(0xFF) : uint8_t(random());
            }
            ItModule module;
            if (module.load(changed.data(), changed.size())) {
                // Files without orders are refused, so a module that loads must have at least one.
                EXPECT_FALSE(module.orders.empty());
            }
        }
    }
}

// ---------------------------------------------------------------- counts from the file

TEST(ModuleLoad, ManyPatternsKeepAtMost254Records) {
    Module it = itModule();
    // The count is declared without any patterns behind it. The pointers alone take 65535 * 4 =
    // 262,140 bytes, which the size check below confirms.
    it.declaredPatterns = 65535;
    it.patterns.clear();
    const Bytes itBytes = writeIt(it);
    EXPECT_GT(itBytes.size(), 250u * 1024);

    Module xm = basic();
    Pattern oneRow;
    oneRow.rows = 1;
    xm.patterns.assign(65535, oneRow);
    const Bytes xmBytes = writeXm(xm);

    for (const Bytes* bytes : {&itBytes, &xmBytes}) {
        vc::test::resetPeakHeapBytes();
        // Taken once both files exist, so the difference at the end counts only what loading adds.
        const uint64_t before = vc::test::liveHeapBytes();
        {
            ItModule module;
            EXPECT_TRUE(loadBytes(module, *bytes));
            EXPECT_EQ(module.patterns.size(), 254u);
        }
        EXPECT_LT(vc::test::peakHeapBytes() - before, 20u * 1024 * 1024);
    }
}

// Pattern headers of a few bytes each, all asking for the most rows with no
// data behind them: 254 such patterns would be 100 MB of cells from about 2 KB.
TEST(ModuleLoad, PatternRowsWithoutDataAreRefusedBeforeTheirCells) {
    // File values are stored low byte first.
    auto put16 = [](Bytes& b, size_t at, uint32_t v) {
        b[at] = uint8_t(v);
        b[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&](Bytes& b, size_t at, uint32_t v) {
        put16(b, at, v & 0xFFFF);
        put16(b, at + 2, v >> 16);
    };
    // IT: every pattern pointer names one 8-byte header of 1024 rows.
    Bytes it(0xC1 + 4 * 254 + 8, 0);
    std::copy_n("IMPM", 4, it.begin());
    // The order count, the pattern count and the two version fields, which at 0x214 select the
    // current layout. Instrument and sample counts stay 0.
    put16(it, 0x20, 1);
    put16(it, 0x26, 254);
    put16(it, 0x28, 0x214);
    put16(it, 0x2A, 0x214);
    const size_t header = 0xC1 + 4 * 254;
    for (size_t i = 0; i < 254; ++i)
        put32(it, 0xC1 + 4 * i, uint32_t(header));
    // The row count sits after the 16-bit packed length, which stays 0.
    put16(it, header + 2, 1024);

    // XM: 254 nine-byte pattern headers of 1024 rows and no packed data.
    Bytes xm(81 + 9 * 254, 0);
    std::copy_n("Extended Module: ", 17, xm.begin());
    // The header size counts from offset 60, so 21 ends it at 81, right after the single order at
    // offset 80.
    put32(xm, 60, 21);
    put16(xm, 64, 1);
    put16(xm, 68, 4);
    put16(xm, 70, 254);
    for (size_t i = 0; i < 254; ++i) {
        // The header length of 9, then the rows at offset 5; the packed size at offset 7 stays 0.
        put32(xm, 81 + 9 * i, 9);
        put16(xm, 81 + 9 * i + 5, 1024);
    }

    for (const Bytes* bytes : {&it, &xm}) {
        vc::test::resetPeakHeapBytes();
        const uint64_t before = vc::test::liveHeapBytes();
        {
            ItModule module;
            EXPECT_FALSE(loadBytes(module, *bytes));
        }
        // The refusal has to come before the cells are allocated, which this low peak shows.
        EXPECT_LT(vc::test::peakHeapBytes() - before, 2u * 1024 * 1024);
    }

    // One such pattern fits in the file's bytes, and any number of 64 empty rows.
    put16(it, 0x26, 1);
    EXPECT_EQ(loaded(it).patterns.at(0).rows, 1024);
    // The refusal depends on the rows in total, not on the number of patterns: 254 * 64 = 16,256
    // rows pass, where 254 * 1024 = 260,096 do not.
    put16(it, 0x26, 254);
    put16(it, header + 2, 64);
    EXPECT_EQ(loaded(it).patterns.size(), 254u);
}

TEST(ModuleLoad, SampleRecordsSharingOneBlockAreRefused) {
    Module m = s3mModule();
    m.samples.assign(1, ramp(65536));
    // 299 more records point at the same 65,536 bytes, so a file of little more than 64 KB would
    // expand to nearly 20 million frames.
    for (int i = 1; i < 300; ++i) {
        Sample shared = ramp(0);
        shared.declaredLength = 65536;
        shared.shareDataWith = 0;
        m.samples.push_back(shared);
    }
    ItModule module;
    EXPECT_FALSE(loadBytes(module, writeS3m(m)));
    // Even after a refused load, the list stays within its limit.
    EXPECT_LE(module.samples.size(), 255u);

    // Two samples that share fit within the file size.
    m.samples.resize(2);
    m.samples[1].declaredLength = 100;
    module = loaded(writeS3m(m));
    EXPECT_EQ(module.samples[1].data.size(), 100u);
}

TEST(ModuleLoad, XmSamplesWithoutFramesHaveNoData) {
    Module m = basic();
    Sample none;
    Sample oneByte;
    oneByte.sixteenBit = true;
    // A single byte is half of a 16-bit frame, so there is no whole frame. The last sample checks
    // that loading goes on after such entries.
    oneByte.raw = Bytes{0x12};
    m.instruments[0].samples = {none, oneByte, ramp(3)};
    const ItModule module = loaded(writeXm(m));
    ASSERT_EQ(module.samples.size(), 3u);
    EXPECT_EQ(module.samples[0].flags & ItSample::HasData, 0);
    EXPECT_EQ(module.samples[1].flags & ItSample::HasData, 0);
    EXPECT_TRUE(module.samples[2].playable());
    EXPECT_EQ(module.samples[2].data.size(), 3u);
}

TEST(ModuleLoad, XmSampleHeadersCannotOverlap) {
    // 65,535 instruments of 65,535 samples each with a sample header size of 0:
    // read as 40-byte headers, the walk runs out of file at once instead of
    // revisiting the same bytes billions of times.
    Bytes bytes = writeXm(basic());
    // Offset of the first instrument: 60 + 276 bytes of header, a 9-byte pattern header, and 64
    // rows of 8 channels at one byte per empty cell.
    const size_t instrument = 60 + 276 + 9 + 64 * 8;
    // Confirms the offset by the instrument's size field before any bytes are patched; a change in
    // the writer's layout stops the test here.
    ASSERT_EQ(bytes[instrument] | bytes[instrument + 1] << 8, 263);
    // The instrument count in the file header, then the sample count and the sample header size
    // inside the instrument.
    bytes[72] = bytes[73] = 0xFF;
    bytes[instrument + 27] = bytes[instrument + 28] = 0xFF;
    std::fill_n(bytes.begin() + std::ptrdiff_t(instrument + 29), 4, uint8_t(0));
    // A header size of 0 puts the first sample header on the instrument's own
    // first bytes, so every sample is 0 bytes long and nothing moves the walk on.
    std::fill_n(bytes.begin() + std::ptrdiff_t(instrument), 4, uint8_t(0));
    ItModule module;
    EXPECT_FALSE(loadBytes(module, bytes));
}

// ---------------------------------------------------------------- real modules

TEST(ModuleLoad, InstalledModulesLoad) {
    auto files = installedFiles("bb", ".s3m");
    const auto xm = installedFiles("flobopuyo", ".xm");
    files.insert(files.end(), xm.begin(), xm.end());
    // Skipped only when neither package is there; one of them is enough to run.
    if (files.empty()) GTEST_SKIP() << "the bb and flobopuyo packages are not installed";
    for (const auto& path : files) {
        ItModule module;
        ASSERT_TRUE(loadBytes(module, readFile(path))) << path;
        EXPECT_FALSE(module.orders.empty()) << path;
        // One playable sample is enough, as a module may also contain entries without data.
        bool anyData = false;
        for (const ItSample& s : module.samples)
            anyData |= s.playable();
        EXPECT_TRUE(anyData) << path;
    }
}

// Writes the fuzzing seeds when KELVOX_WRITE_MODULE_SEEDS names a folder.
TEST(ModuleLoad, WriteFuzzSeeds) {
    const char* dir = std::getenv("KELVOX_WRITE_MODULE_SEEDS");
    if (!dir) GTEST_SKIP() << "KELVOX_WRITE_MODULE_SEEDS is not set";
    const char* names[] = {"rich.s3m", "rich.it", "rich.xm"};
    const auto modules = richModules();
    for (size_t i = 0; i < modules.size(); ++i) {
        // Binary mode keeps the bytes as they are on platforms that translate line ends.
        std::ofstream out(std::filesystem::path(dir) / names[i], std::ios::binary);
        out.write(reinterpret_cast<const char*>(modules[i].data()), std::streamsize(modules[i].size()));
    }
}

} // namespace
} // namespace vc::audio
