/*
 * Checks the text command channel in three stages: reading whole lines from standard input without
 * blocking, cutting and splitting such lines, and running the verbs players, dump, place, face and
 * give on an open world. The first stage swaps descriptor 0 for a pipe, and the second works on
 * plain strings. The last captures what runWorldCommand prints and compares it, and often the
 * pawn's fields as well, with exact expectations.
 */
#include "game/control.h"

#include "engine/world/actor_relations.h"
#include "tests/game/control_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Lines = std::vector<std::string>;

// Standard input replaced by a pipe the test writes.
class ControlInput : public ::testing::Test {
protected:
    // Keeps a duplicate of the real standard input in saved_, then makes descriptor 0 the pipe's
    // read end. The first read descriptor is closed after that, so writer_ is the one write end
    // and closing it gives the reader end of file.
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        saved_ = dup(0);
        ASSERT_EQ(dup2(ends[0], 0), 0);
        close(ends[0]);
        writer_ = ends[1];
    }
    void TearDown() override {
        closeWriter();
        // Putting the saved descriptor back over 0 also closes the pipe's read end that stood
        // there.
        dup2(saved_, 0);
        close(saved_);
    }
    void send(const std::string& text) { ASSERT_EQ(write(writer_, text.data(), text.size()), ssize_t(text.size())); }
    // The -1 lets this run twice: a test may close the writer itself, and TearDown calls it again.
    void closeWriter() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }

    int saved_ = -1;
    int writer_ = -1;
};

TEST_F(ControlInput, LinesComeWholeInOrderAndNeverBlock) {
    EXPECT_EQ(readControlLines(), Lines{});  // nothing readable: returns at once
    // Half a line is held between calls: "pla" yields nothing, then "yers" with its line feed
    // completes "players".
    send("pla");
    EXPECT_EQ(readControlLines(), Lines{});
    send("yers\n");
    EXPECT_EQ(readControlLines(), Lines{"players"});
    send("one\ntwo\n");
    EXPECT_EQ(readControlLines(), (Lines{"one", "two"}));
    // Only the line feed ends a line, so the carriage return stays in "cr\r" and a blank line
    // counts as an empty string.
    send("cr\r\n\nthree\nunfinished");
    EXPECT_EQ(readControlLines(), (Lines{"cr\r", "", "three"}));
    closeWriter();
    // The unterminated last line never runs, and end of file is read once.
    EXPECT_EQ(readControlLines(), Lines{});
    EXPECT_EQ(readControlLines(), Lines{});
}

TEST(ControlLines, CutAndSplit) {
    std::string pending = "a b c\nverb\n\nlast";
    Lines lines;
    cutControlLines(pending, lines);
    EXPECT_EQ(lines, (Lines{"a b c", "verb", ""}));
    EXPECT_EQ(pending, "last");

    // An overlong line is dropped whole, however it arrives, and the buffer
    // stays bounded while no line feed comes.
    pending.clear();
    lines.clear();
    // 40 chunks of 4096 bytes make 163840 bytes without a line feed. After each cut, pending may
    // hold at most one byte more than the longest line allowed.
    for (int chunk = 0; chunk < 40; ++chunk) {
        pending += std::string(4096, 'x');
        cutControlLines(pending, lines);
        EXPECT_LE(pending.size(), kMaxControlLine + 1);
    }
    // "tail" still belongs to the overlong line and goes with it at the line feed; "players" is
    // the first line kept.
    pending += "tail\nplayers\n";
    cutControlLines(pending, lines);
    EXPECT_EQ(lines, Lines{"players"});
    // The limit is inclusive and leaves out the line feed: exactly kMaxControlLine characters
    // still pass.
    pending = std::string(kMaxControlLine, 'y') + "\n";
    lines.clear();
    cutControlLines(pending, lines);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), kMaxControlLine);

    struct Case {
        const char* line;
        const char* verb;
        const char* rest;
    };
    // The cut is at the first space and takes just that one: "exec  two" leaves " two" with its
    // second space, and " lead" has an empty verb.
    for (const Case& c : {Case{"place Bob X 1", "place", "Bob X 1"}, Case{"players", "players", ""},
                          Case{"", "", ""}, Case{" lead", "", "lead"}, Case{"exec  two", "exec", " two"}}) {
        const ControlLine split = splitControlLine(c.line);
        EXPECT_EQ(split.verb, c.verb) << c.line;
        EXPECT_EQ(split.rest, c.rest) << c.line;
    }
}

class WorldVerbs : public ControlWorld {
protected:
    // Returns what the verb printed. Standard output is buffered, so it is flushed before the
    // captured text is collected.
    std::string run(const std::string& verb, const std::string& rest) {
        testing::internal::CaptureStdout();
        runWorldCommand(world(), verb, rest);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    UObject* spawn(const char* path, const Vector& at) {
        UObject* actor = world().spawnActor(cls(path), nullptr, Name(), at, Rotator{}, nullptr, true);
        // ASSERT macros need a void function, so a failed spawn is reported here and the null is
        // still returned.
        EXPECT_NE(actor, nullptr) << path;
        return actor;
    }
    void putPawn(const Vector& at) { ASSERT_TRUE(world().placeActor(pawn(), at, false, true)); }
    Vector location(UObject* actor) { return readField<Vector>(actor, offsets::Actor::Location); }
    Rotator view() { return readField<Rotator>(pawn(), offsets::Pawn::ViewRotation); }
};

TEST_F(WorldVerbs, PlayersAndDump) {
    // Writing Location directly fixes the coordinates that the expected text spells out.
    writeField(pawn(), offsets::Actor::Location, Vector{1, 2, 3});
    const std::string state = pawn()->stateName() == Name() ? "None" : pawn()->stateName().toString();
    UObject* other = spawn("Gorvane.GorvanePlayer", {-100, 0, 0});
    writeField(other, offsets::Actor::Location, Vector{4, 5, 6});
    const std::string bob = "pawn GorvanePlayer name Bob role 4 at 1.0 2.0 3.0 health 100 state " + state + "\n";
    const std::string nameless = "pawn GorvanePlayer name ? role 4 at 4.0 5.0 6.0 health 100 state None\n";
    EXPECT_EQ(run("players", ""), bob + nameless);
    EXPECT_EQ(run("players", "x"), bob + nameless);
    EXPECT_EQ(run("Players", ""), "");
    EXPECT_EQ(run("", ""), "");
    // An unknown field such as Nope is left out of the line. Class and field names match in any
    // case, and the field is printed as it was typed, as the next check shows.
    EXPECT_EQ(run("dump", "Pawn Health Nope"), "actor GorvanePlayer Health=100\nactor GorvanePlayer Health=100\n");
    EXPECT_EQ(run("dump", "  pawn  health"), "actor GorvanePlayer health=100\nactor GorvanePlayer health=100\n");
    EXPECT_EQ(run("dump", "NoSuchClassAnywhere Health"), "");
    EXPECT_EQ(run("dump", ""), "");
}

TEST_F(WorldVerbs, PlaceTakesTheFirstClearSpotAndTurnsThePawn) {
    putPawn({-300, -300, 0});
    spawn("EngineTest.KeepTestItem", {0, 0, 0});
    // Indexes count from 0, so with a single item in the world index 1 finds nothing.
    EXPECT_EQ(run("place", "Bob KeepTestItem 1"), "place failed\n");
    EXPECT_EQ(run("place", "Nobody KeepTestItem"), "place failed\n");
    EXPECT_EQ(run("place", ""), "place failed\n");

    // The first two directions are blocked: the third (+Y) is taken.
    std::vector<Vector> asked;
    // The hook answers the line checks and notes where each one starts. The size is 1, 2 and then
    // 3, so the third is the first to pass.
    world().lineClearHook = [&](const Vector& from, const Vector&) {
        asked.push_back(from);
        return asked.size() > 2;
    };
    const std::string placed = run("place", "Bob KeepTestItem");
    ASSERT_EQ(asked.size(), 3u);
    // The tries are 45 degrees apart at the default distance of 70: the second lies at 70 x 0.7071
    // = 49.497 on both axes.
    EXPECT_NEAR(asked[0].X, 70.0f, 0.01f);
    EXPECT_NEAR(asked[1].X, 49.497f, 0.01f);
    EXPECT_NEAR(asked[1].Y, 49.497f, 0.01f);
    const Vector at = location(pawn());
    EXPECT_NEAR(at.X, 0.0f, 0.01f);
    EXPECT_NEAR(at.Y, 70.0f, 0.01f);
    char line[96];
    std::snprintf(line, sizeof line, "placed at %.1f %.1f %.1f\n", double(at.X), double(at.Y), double(at.Z));
    EXPECT_EQ(placed, line);
    // Facing -Y; ClientSetLocation turned the body with the view, pitch left out.
    EXPECT_EQ(view().Yaw, -16384);
    EXPECT_EQ(readField<Rotator>(pawn(), offsets::Actor::Rotation).Yaw, -16384);
    EXPECT_EQ(readField<Rotator>(pawn(), offsets::Actor::Rotation).Pitch, 0);

    // Every spot blocked: nothing moves or turns.
    asked.clear();
    world().lineClearHook = [&](const Vector& from, const Vector&) {
        asked.push_back(from);
        return false;
    };
    writeField(pawn(), offsets::Pawn::ViewRotation, Rotator{1, 2, 3});
    EXPECT_EQ(run("place", "Bob KeepTestItem 0 50"), "place failed\n");
    // Eight directions at each of three heights make 24 tries. The heights rise by 40, so try 8
    // opens the second ring at 40 and try 23 closes the third at 80. Try 4 is the half turn, at X
    // -50 for the distance of 50.
    ASSERT_EQ(asked.size(), 24u);
    EXPECT_NEAR(asked[8].Z, 40.0f, 0.01f);
    EXPECT_NEAR(asked[23].Z, 80.0f, 0.01f);
    EXPECT_NEAR(asked[4].X, -50.0f, 0.01f);
    EXPECT_NEAR(location(pawn()).Y, at.Y, 0.01f);
    EXPECT_EQ(view().Pitch, 1);
    EXPECT_EQ(view().Yaw, 2);
    world().lineClearHook = nullptr;

    // A word that is no number reads as 0 and ends the fields: index 0, the
    // distance and height keep their defaults.
    run("place", "Bob KeepTestItem q 50");
    // The first direction, +X, at the default distance gives 70; had the 50 been read, X would be
    // 50.
    EXPECT_NEAR(location(pawn()).X, 70.0f, 0.01f);
    EXPECT_NEAR(location(pawn()).Y, 0.0f, 0.01f);
}

TEST_F(WorldVerbs, FaceTurnsWithoutMoving) {
    putPawn({0, 0, 0});
    const float eye = readField<float>(pawn(), offsets::Pawn::BaseEyeHeight);
    spawn("EngineTest.KeepTestItem", {100, 100, -100});
    const Vector before = location(pawn());
    const std::string out = run("face", "Bob KeepTestItem 0 70 64");
    EXPECT_EQ(out, "placed at 0.0 0.0 0.0\n");
    EXPECT_EQ(location(pawn()).X, before.X);
    // The item lies at equal X and Y from the pawn, so the yaw is 45 degrees: 65536 / 8 = 8192.
    EXPECT_EQ(view().Yaw, 8192);
    // The pitch is measured from the eye to a point 64 above the item. The level distance is the
    // square root of 100 x 100 + 100 x 100 = 20000.
    const double dz = -100.0 + 64.0 - (double(eye) + double(before.Z));
    const int32_t pitch = int32_t(std::atan2(dz, std::sqrt(20000.0)) * 32768.0 / 3.14159265358979323846);
    ASSERT_LT(pitch, 0);
    // The view keeps the low 16 bits of the pitch, so a downward angle reads as a large positive
    // number: -1 would be 65535.
    EXPECT_EQ(view().Pitch, pitch & 0xFFFF);
    EXPECT_EQ(view().Roll, 0);
    EXPECT_EQ(readField<Vector>(pawn(), offsets::Actor::Velocity).X, 0.0f);
    // Numbers that are no numbers at all never reach the pawn's view.
    run("face", "Bob KeepTestItem 0 nan inf");
    EXPECT_EQ(view().Yaw, 8192);
}

TEST_F(WorldVerbs, GiveLetsTheItemTouchAndClearsUp) {
    EXPECT_EQ(run("give", "Bob NoSuchItemClass"), "give failed\n");
    EXPECT_EQ(run("give", "Nobody EngineTest.KeepTestItem"), "give failed\n");
    EXPECT_EQ(run("give", "Bob"), "give failed\n");
    EXPECT_EQ(run("give", "Bob EngineTest.GiveTestItem"), "gave Bob EngineTest.GiveTestItem\n");
    // The other tests show the pawn starting at 100, so 105 proves that the item acted on it.
    EXPECT_EQ(readField<int32_t>(pawn(), offsets::Pawn::Health), 105);
    // A class name works without its package too, and the answer repeats it as typed.
    EXPECT_EQ(run("give", "Bob KeepTestItem"), "gave Bob KeepTestItem\n");
    EXPECT_TRUE(actorsOfClass(world(), "KeepTestItem").empty());
    EXPECT_TRUE(actorsOfClass(world(), "GiveTestItem").empty());
}

TEST_F(WorldVerbs, FindersSkipTheDeadAndCompareNamesAsTheyAre) {
    EXPECT_EQ(findPawnByName(world(), "Bob"), pawn());
    EXPECT_EQ(findPawnByName(world(), "bob"), nullptr);
    UObject* item = spawn("EngineTest.KeepTestItem", {0, 0, 0});
    // Class names match in any case, and a base class finds objects of the classes derived from
    // it, unlike player names, where "bob" is not "Bob".
    EXPECT_EQ(actorsOfClass(world(), "inventory"), std::vector<UObject*>{item});
    world().destroyActor(item);
    EXPECT_TRUE(actorsOfClass(world(), "Inventory").empty());
}

} // namespace
} // namespace vc::test
