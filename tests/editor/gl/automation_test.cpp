// The automation's stored actions: registration, running by frame, the state
// line and the expectations, in the editor and through the program.

#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"

#include <functional>

namespace vc::test {
namespace {

using editor::EditorOptions;
using editor::FrameAction;

// Feeds timed actions to an editor, in the test process or as a separate program, and compares
// what they do and print. Input actions turn into events when the editor starts, while the others
// are stored and run at their frame. The helpers start a new map named T and capture standard
// output, because state lines and verdicts are printed there. The exact texts expected below
// depend on that map: its name appears in the status, it has three actors, and its builder brush
// is a cube.
class Automation : public EditorFixture {
protected:
    // The default of 0 frames serves the tests that inspect the editor without running its loop.
    void startNewMap(std::vector<FrameAction> actions = {}, int frames = 0) {
        EditorOptions with;
        with.newMap = "T";
        with.frames = frames;
        with.actions = std::move(actions);
        startEditor(with);
    }
    // Google Test allows one capture of standard output at a time, so the callback must not start
    // another or call printed itself.
    std::string printed(const std::function<void()>& run) {
        ::testing::internal::CaptureStdout();
        run();
        return ::testing::internal::GetCapturedStdout();
    }
    std::string verdict(const std::string& text, bool expected) {
        // Starts as the opposite of the expected verdict, so the check below can succeed only if
        // the callback really assigned a result.
        bool passed = !expected;
        const std::string line = printed([&] { passed = editor->checkExpectation(text); });
        EXPECT_EQ(passed, expected) << text;
        return line;
    }
};

TEST_F(Automation, InputBecomesEventsTheRestIsStoredInOrder) {
    startNewMap({{1, "exec x"},
                 {2, "click 1 2"},
                 {1, "shot a.bmp"},
                 {0, "state"},
                 {6, "clickview top 0.5 0.5"},
                 {5, "expect y"},
                 {3, "bogus"},
                 {7, "dragview side 0 0 1 1"},
                 {4, ""}});
    // The stored actions keep the order they were given in, not the order of their frames: 5 comes
    // before 3. Unknown and empty texts are stored as well, without a check.
    EXPECT_EQ(editor->frameActions, (std::vector<FrameAction>{
                                        {1, "exec x"}, {1, "shot a.bmp"}, {0, "state"}, {5, "expect y"}, {3, "bogus"},
                                        {4, ""}}));
    // A click and a clickview make three events each and a dragview eleven. The clickview's
    // therefore begin at index 3 and the dragview's at index 6, which the next two lines read.
    ASSERT_EQ(editor->inputEvents.size(), 3u + 3u + 11u);
    EXPECT_EQ(editor->inputEvents[3].viewName, "top");
    EXPECT_EQ(editor->inputEvents[6].viewName, "side");
}

// The window losing focus (on a display other programs share, to any of
// their windows) releases the real keys but not the synthetic ones: a key
// pressed in that frame still acts.
TEST_F(Automation, SyntheticKeysOutlastAFocusLoss) {
    startNewMap({{1, "key Delete"}}, 3);
    // This runs frame 0. The focus loss is queued after it, so that it arrives in frame 1 together
    // with the Delete key.
    editor->runFrame();
    SDL_Event lost{};
    lost.type = SDL_WINDOWEVENT;
    lost.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    lost.window.windowID = SDL_GetWindowID(editor->window);
    // SDL_PushEvent returns 1 on success, 0 if a filter dropped the event and a negative value on
    // error.
    ASSERT_EQ(SDL_PushEvent(&lost), 1);
    editor->runFrame();
    // The refusal to delete is itself the proof that the key press got through to its command.
    EXPECT_EQ(editor->statusText, "cannot delete this actor");
}

// Actions of a frame run in command-line order after it is drawn; one past
// the frame limit never runs; an exec keeps its reply whatever it returned.
TEST_F(Automation, ActionsRunByFrame) {
    const std::string shot = (sandboxDir() / "s.bmp").string();
    startNewMap({{1, "exec first"},
                 {0, "exec zero"},
                 {1, "whatever words"},
                 {1, "exec second"},
                 {3, "exec never"},
                 {2, "exec savecontent .."},
                 {2, "state"},
                 {2, "exec nosuch"},
                 {2, "state"},
                 {1, "shot " + shot}},
                3);
    std::vector<std::string> seen;
    // Notes the frame with each command line, which shows both when it ran and in what order. The
    // list is captured by reference and must outlive the run.
    editor->commandObserver = [&seen, e = editor.get()](const std::string& line) {
        seen.push_back(std::to_string(e->frameNumber) + " " + line);
    };
    const std::string out = printed([&] { editor->run(); });
    // Only exec actions reach the observer, so the unknown "whatever words" is absent. With a
    // limit of 3 the frames are 0, 1 and 2, which leaves out the action for frame 3.
    EXPECT_EQ(seen, (std::vector<std::string>{"0 zero", "1 first", "1 second", "2 savecontent ..", "2 nosuch"}));
    const std::string state = "state selected=none location=0.0,0.0,0.0 rotation=0,0,0 actors=3 undo=0 redo=0 "
                              "surfaces=0 selection=0 status=";
    // Each state line shows the reply of the exec just before it, so the four actions of frame 2
    // must run strictly in turn.
    EXPECT_EQ(out, state + "save failed: bad package name ..\n" + state + "unknown command nosuch\n");
    int width = 0, height = 0;
    // Called for the size of the screenshot; the pixel itself is not used.
    bmpPixel(shot, 0, 0, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(editor->expectationsPassed + editor->expectationsFailed, 0);
}

TEST_F(Automation, StateLine) {
    startNewMap();
    EXPECT_EQ(printed([&] { editor->printState(); }),
              "state selected=none location=0.0,0.0,0.0 rotation=0,0,0 actors=3 undo=0 redo=0 surfaces=0 "
              "selection=0 status=opened T\n");
    UObject* builder = editor->builderBrush();
    ASSERT_NE(builder, nullptr);
    // Locations are printed with one decimal and rotations as whole numbers.
    writeField(builder, offsets::Actor::Location, Vector{0.4f, -2.0f, 3.0f});
    writeField(builder, offsets::Actor::Rotation, Rotator{1, 2, 3});
    editor->selectActor(builder);
    // The line prints how many surfaces are selected, here 2, not their indices.
    editor->selectedSurfaces = {4, 9};
    // The newline and the carriage return each become a space, which keeps the state on one line
    // and explains the trailing space expected below.
    editor->statusText = "two\nlines\r";
    EXPECT_EQ(printed([&] { editor->printState(); }),
              "state selected=" + builder->name.toString() +
                  " location=0.4,-2.0,3.0 rotation=1,2,3 actors=3 undo=0 redo=0 surfaces=2 selection=1 "
                  "status=two lines \n");
}

// The builder brush of a new map is a cube of 256 around the origin.
TEST_F(Automation, ExpectationsOnTheBuilderCube) {
    startNewMap();
    // The cube's six faces have four corners each, hence 24 vertices, with coordinates of 128 or
    // -128. 128 is a multiple of 16 but not of 48, which decides the grid and offgrid rows. A
    // vertex with only two numbers fails, the status text is matched with regard to case, and
    // mainscale fails with an empty detail while nothing is selected.
    const struct {
        const char* text;
        bool passes;
        const char* detail;
    } rows[] = {
        {"vertex 128 128 128", true, "24 brush vertices checked"},
        {"vertex 128 128", false, "24 brush vertices checked"},
        {"novertex 0 0 0", true, "24 brush vertices checked"},
        {"novertex -128 128 -128", false, "24 brush vertices checked"},
        {"grid 16", true, "24 brush vertices checked"},
        {"grid", true, "24 brush vertices checked"},
        {"grid 48", false, "24 brush vertices checked"},
        {"offgrid 16", false, "24 brush vertices checked"},
        {"offgrid 48", true, "24 brush vertices checked"},
        {"status", true, "status is 'opened T'"},
        {"status opened", true, "status is 'opened T'"},
        {"status  opened T", true, "status is 'opened T'"},
        {"status xyz", false, "status is 'opened T'"},
        {"status Opened", false, "status is 'opened T'"},
        {"mainscale", false, ""},
        {"bogus", false, "unknown expectation"},
        {"", false, "unknown expectation"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(verdict(row.text, row.passes), std::string("expect ") + row.text + ": " +
                                                     (row.passes ? "passed" : "FAILED") + " (" + row.detail + ")\n");

    UObject* builder = editor->builderBrush();
    ASSERT_NE(builder, nullptr);
    const std::string name = builder->name.toString();
    // Shifted by 0.4 the corner lies at 128.4 and still matches 128, while the grid check already
    // fails. At 0.6, below, the vertex no longer matches either, so the vertex check is the more
    // tolerant of the two.
    writeField(builder, offsets::Actor::Location, Vector{0.4f, 0, 0});
    EXPECT_EQ(verdict("vertex 128 128 128", true), "expect vertex 128 128 128: passed (24 brush vertices checked)\n");
    EXPECT_EQ(verdict("grid 16", false), "expect grid 16: FAILED (24 brush vertices checked)\n");
    writeField(builder, offsets::Actor::Location, Vector{0.6f, 0, 0});
    EXPECT_EQ(verdict("vertex 128 128 128", false), "expect vertex 128 128 128: FAILED (24 brush vertices checked)\n");
    EXPECT_EQ(verdict("offgrid", true), "expect offgrid: passed (24 brush vertices checked)\n");

    // mainscale looks at the selected actors and lists each name with its scale. A scale of 1,1,1
    // passes with 0.5 and fails when no number is given.
    editor->selectActor(builder);
    EXPECT_EQ(verdict("mainscale 0.5", true), "expect mainscale 0.5: passed (" + name + "=1,1,1 )\n");
    EXPECT_EQ(verdict("mainscale", false), "expect mainscale: FAILED (" + name + "=1,1,1 )\n");
    // Line breaks in the status turn into spaces here too, so that a verdict stays on one line.
    editor->statusText = "a\nb";
    EXPECT_EQ(verdict("status xyz", false), "expect status xyz: FAILED (status is 'a b')\n");
}

TEST_F(Automation, ExpectationsWithoutALevel) {
    startEditor({});
    ASSERT_EQ(editor->level, nullptr);
    // With no vertices to check, grid and offgrid both fail, so an empty scene cannot pass by
    // accident. novertex passes, since the point is indeed not there.
    EXPECT_EQ(verdict("grid", false), "expect grid: FAILED (0 brush vertices checked)\n");
    EXPECT_EQ(verdict("offgrid", false), "expect offgrid: FAILED (0 brush vertices checked)\n");
    EXPECT_EQ(verdict("novertex 1 2 3", true), "expect novertex 1 2 3: passed (0 brush vertices checked)\n");
}

// The expect actions count by verdict.
TEST_F(Automation, ExpectActionsCount) {
    // The status and grid actions pass; the unknown expectation counts as a failure, not as
    // something skipped.
    startNewMap({{0, "expect status"}, {0, "expect bogus"}, {1, "expect grid 16"}}, 2);
    printed([&] { editor->run(); });
    EXPECT_EQ(editor->expectationsPassed, 2);
    EXPECT_EQ(editor->expectationsFailed, 1);
}

TEST(AutomationProgram, StateLinesVerdictsAndExitStatus) {
    // Three frames are numbered 0 to 2, so the state action for frame 3 prints nothing. Without
    // any expect action there is no summary line either, and the exit status is 0.
    EditorRun run = runEditor({"--new", "T", "--frames", "3", "--at", "1:state", "--at", "3:state"});
    ASSERT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_EQ(run.out, std::vector<std::string>{"state selected=none location=0.0,0.0,0.0 rotation=0,0,0 actors=3 "
                                                "undo=0 redo=0 surfaces=0 selection=0 status=opened T"});

    // The verdicts come out in frame order, although the action for frame 1 is given first, and
    // the summary follows them.
    run = runEditor({"--new", "T", "--frames", "2", "--at", "1:expect grid", "--at", "0:expect status opened"});
    EXPECT_EQ(run.status, 0) << run.errText;
    EXPECT_EQ(run.out, (std::vector<std::string>{"expect status opened: passed (status is 'opened T')",
                                                 "expect grid: passed (24 brush vertices checked)",
                                                 "expectations: 2 passed, 0 failed"}));

    // The cube lies on the grid, so offgrid fails, and a single failed expectation is enough for
    // exit status 1.
    run = runEditor({"--new", "T", "--frames", "2", "--at", "0:expect grid", "--at", "1:expect offgrid", "--at",
                     "1:expect status"});
    EXPECT_EQ(run.status, 1) << run.errText;
    // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
    // printed.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), "expectations: 2 passed, 1 failed");
}

} // namespace
} // namespace vc::test
