// The map, actor and brush verbs in runs of the program: each script of
// actions runs in one frame, and its state and verdict lines are read back.

#include "engine/core/directories.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <fstream>

namespace vc::test {
namespace {

// Runs the editor on a new map T (or the given map arguments) with every
// action of the script at frame 1, in order.
EditorRun runScript(const std::vector<std::string>& script, std::vector<std::string> args = {"--new", "T"}) {
    // The frame count follows the map arguments. A second frame is asked for because the actions
    // are due at frame 1.
    args.insert(args.end(), {"--frames", "2"});
    // Each action gets its own --at with the same frame, so only the order of the arguments orders
    // them. The tests depend on it: a "state" reports what the verbs before it left behind.
    for (const std::string& action : script)
        args.insert(args.end(), {"--at", "1:" + action});
    return runEditor(args);
}

// Builds the complete line that a "state" action prints, so that a test compares every field at
// once and an unexpected change in any of them fails it. The surfaces count is fixed at 0, so the
// helper does not fit a run that selects surfaces. The status comes last, which lets a caller pass
// only the start of a status and compare the result as a prefix.
std::string state(const std::string& selected, const std::string& location, const std::string& rotation,
                  int actors, int undo, int redo, int selection, const std::string& status) {
    return "state selected=" + selected + " location=" + location + " rotation=" + rotation +
           " actors=" + std::to_string(actors) + " undo=" + std::to_string(undo) + " redo=" + std::to_string(redo) +
           " surfaces=0 selection=" + std::to_string(selection) + " status=" + status;
}

// Lines of standard error that start with the text.
std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& start) {
    std::vector<std::string> found;
    // rfind with position 0 can match only at the start of the line, so the text further along
    // does not count. Order and repeats are kept: two saves of Foo give two lines.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
                 [&](const std::string& line) { return line.rfind(start, 0) == 0; });
    return found;
}

// Checks what each run must satisfy whatever its script. These are EXPECTs, so the test goes on
// after a failure; a caller that indexes the output has to assert its size first.
void expectCleanRun(const EditorRun& run) {
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.status, 0) << run.errText;
    // The undefined behaviour sanitizer by default reports a "runtime error" and lets the program
    // go on, so the exit status alone could still be 0. The output is searched for the reports as
    // well.
    EXPECT_EQ(run.errText.find("runtime error"), std::string::npos) << run.errText;
    EXPECT_EQ(run.errText.find("Sanitizer"), std::string::npos) << run.errText;
}

// The state line with no actor selected: location and rotation are then printed as zeros and the
// selection count is 0.
std::string noneState(int actors, int undo, int redo, const std::string& status) {
    return state("none", "0.0,0.0,0.0", "0,0,0", actors, undo, redo, 0, status);
}

// On a fresh user data folder: the first save makes kelvox/Maps.
TEST(MapCommandRuns, SaveSaveAsAndNew) {
    const std::filesystem::path maps = userDataDirectory() / "Maps";
    // Without this check a folder left from before would let the test pass even if save did not
    // create it.
    ASSERT_FALSE(std::filesystem::exists(maps));
    // The test does not make the folder "other" itself. A full path given to saveas is used as it
    // stands, not placed under Maps.
    const std::filesystem::path bar = sandboxDir() / "other" / "Bar.vkm";
    const EditorRun run = runScript({"exec save", "state", "exec saveas Foo", "state", "exec save", "state",
                                     "exec saveas " + bar.string(), "exec builder", "state", "exec new", "state"});
    expectCleanRun(run);
    // The third line shows that saveas renames the map: the plain save after it writes Foo again,
    // not T. For a full path the status gives the file name only. Selecting the builder brush then
    // changes neither the status nor the undo count, and new drops the selection.
    EXPECT_EQ(run.out, (std::vector<std::string>{
                           noneState(3, 0, 0, "saved T.vkm"),
                           noneState(3, 0, 0, "saved Foo.vkm"),
                           noneState(3, 0, 0, "saved Foo.vkm"),
                           state("Brush0", "0.0,0.0,0.0", "0,0,0", 3, 0, 0, 1, "saved Bar.vkm"),
                           noneState(3, 0, 0, "opened Untitled"),
                       }));
    EXPECT_TRUE(std::filesystem::is_regular_file(maps / "T.vkm"));
    EXPECT_TRUE(std::filesystem::is_regular_file(maps / "Foo.vkm"));
    EXPECT_TRUE(std::filesystem::is_regular_file(bar));
    EXPECT_EQ(linesStarting(run.err, "saved "),
              (std::vector<std::string>{"saved T.vkm", "saved Foo.vkm", "saved Foo.vkm", "saved Bar.vkm"}));
}

// A plain file where the Maps folder belongs (permissions would not stop a
// run as root): play ends with the save's reply and starts nothing.
TEST(MapCommandRuns, PlayStopsAtAFailedSave) {
    const std::filesystem::path maps = userDataDirectory() / "Maps";
    // The stream is a temporary, closed at the end of this statement, so the file is in place
    // before the editor starts.
    std::ofstream(maps) << "in the way";
    const EditorRun run = runScript({"exec play", "state"});
    expectCleanRun(run);
    ASSERT_EQ(run.out.size(), 1u);
    // Only the start is compared, because the reason after "save failed: " is not fixed here.
    EXPECT_EQ(run.out[0].rfind(noneState(3, 0, 0, "save failed: "), 0), 0u) << run.out[0];
    EXPECT_TRUE(linesStarting(run.err, "playing ").empty());
}

// Follows the undo and redo counts, the selection and the status through one long script. Each
// "state" shows the sum of everything before it, so adding or moving a verb shifts the expected
// counts of all later lines.
TEST(MapCommandRuns, UndoSelectTransformAndActors) {
    const EditorRun run = runScript({
        "exec undo", "state",
        // Nothing selected: nothing changes.
        "exec move 1 0 0", "exec set DrawScale 2", "exec duplicate", "state",
        "exec add Light", "state", "exec undo", "state", "exec redo", "state",
        "exec select BRUSH0", "state", "exec select Brus", "state",
        "exec moveto 100", "exec rotate 100.9 0 0", "state",
        "exec select light0", "exec set DrawScale 2.5", "state", "exec set NoSuch 1", "state",
        "exec add NoSuch", "state", "exec add Texture", "state", "exec add Keypoint", "state",
        "exec duplicate", "state", "exec delete", "state", "exec undo", "state",
        "exec select LevelInfo0", "exec delete", "state", "exec select Brus", "exec duplicate", "state",
        "exec builder", "exec delete", "state",
    });
    expectCleanRun(run);
    // Where add puts a new Light on this map. The duplicate further down is expected 32 units away
    // in x and y, at 288,32,40.
    const std::string light = "256.0,0.0,40.0";
    const std::string moved = "100.0,0.0,0.0";
    // The undo count goes 1 for add, 0 and 1 for undo and redo, 3 after moveto and rotate, 4 after
    // set, 5 after duplicate, 6 after delete and 5 again after the last undo. Verbs that fail add
    // no step, and neither they nor select clear the redo step. Names match without regard to case
    // but only in full: BRUSH0 finds Brush0, while Brus finds nothing and keeps the selection. The
    // angle 100.9 is cut to 100. A status stays until another verb sets one, so "set DrawScale"
    // outlives the failed set NoSuch.
    EXPECT_EQ(run.out, (std::vector<std::string>{
                           noneState(3, 0, 0, "nothing to undo"),
                           noneState(3, 0, 0, "nothing to undo"),
                           state("Light0", light, "0,0,0", 4, 1, 0, 1, "added Light0"),
                           noneState(3, 0, 1, "undo done"),
                           noneState(4, 1, 0, "redo done"),
                           state("Brush0", "0.0,0.0,0.0", "0,0,0", 4, 1, 0, 1, "redo done"),
                           state("Brush0", "0.0,0.0,0.0", "0,0,0", 4, 1, 0, 1, "no actor Brus"),
                           state("Brush0", moved, "100,0,0", 4, 3, 0, 1, "no actor Brus"),
                           state("Light0", light, "0,0,0", 4, 4, 0, 1, "set DrawScale"),
                           state("Light0", light, "0,0,0", 4, 4, 0, 1, "set DrawScale"),
                           state("Light0", light, "0,0,0", 4, 4, 0, 1, "cannot add NoSuch"),
                           state("Light0", light, "0,0,0", 4, 4, 0, 1, "cannot add Texture"),
                           state("Light0", light, "0,0,0", 4, 4, 0, 1, "cannot add Keypoint"),
                           state("Light1", "288.0,32.0,40.0", "0,0,0", 5, 5, 0, 1, "duplicated as Light1"),
                           noneState(4, 6, 0, "deleted Light1"),
                           noneState(5, 5, 1, "undo done"),
                           state("LevelInfo0", "0.0,0.0,0.0", "0,0,0", 5, 5, 1, 1, "cannot delete this actor"),
                           state("LevelInfo0", "0.0,0.0,0.0", "0,0,0", 5, 5, 1, 1, "no actor Brus"),
                           state("Brush0", moved, "100,0,0", 5, 5, 1, 1, "cannot delete this actor"),
                       }));
}

// Numbers far outside any sensible range end neither in undefined behaviour
// nor in an unbounded build.
TEST(MapCommandRuns, HugeNumbersStayBounded) {
    // The first angle is beyond an int and is held at 2147483647. The next two rotations add to it
    // and wrap in 32 bits: first to -2, then to 2147483645.
    const EditorRun run = runScript({"exec builder", "exec rotate 1e20 0 0", "state", "exec rotate 2147483647 0 0",
                                     "exec rotate 2147483647 0 0", "state", "exec cylinder 256 256 1e9", "state",
                                     "exec cylinder 256 256 -5", "expect vertex 0 256 128", "state"});
    expectCleanRun(run);
    // Four state lines, one verdict and the closing summary of expectations, which a script
    // without any "expect" does not print.
    ASSERT_EQ(run.out.size(), 6u);
    EXPECT_NE(run.out[0].find("rotation=2147483647,0,0 "), std::string::npos) << run.out[0];
    EXPECT_NE(run.out[1].find("rotation=2147483645,0,0 "), std::string::npos) << run.out[1];
    // For a billion sides it is enough that the shape is built and the run ends in time.
    EXPECT_NE(run.out[2].find("status=builder brush is a cylinder"), std::string::npos) << run.out[2];
    // A side count of -5 is raised to 3. Vertices are counted per polygon: three side quads give
    // 12 and two triangular caps 6, together 18. The height of 256 is centred, which puts the top
    // at 128.
    EXPECT_EQ(run.out[3], "expect vertex 0 256 128: passed (18 brush vertices checked)");
    EXPECT_EQ(run.out[5], "expectations: 1 passed, 0 failed");
}

// Checks the builder brush through its vertices, since the state line does not show its shape. The
// sheet between export and import matters: it replaces the cube, so finding the cube's corner
// afterwards proves that the file was read back.
TEST(MapCommandRuns, BuilderShapesCsgAndBrushFiles) {
    const std::string file = (sandboxDir() / "cube.t3d").string();
    // The parent folder does not exist, so the export has to fail with its status and the script
    // goes on.
    const std::string missing = (sandboxDir() / "no such dir" / "x.t3d").string();
    const EditorRun run = runScript({
        "exec cube 512 512 256", "expect status builder brush is a cube", "expect vertex 256 256 128", "state",
        "exec brushexport", "expect status brushexport needs a file",
        "exec brushexport " + missing, "expect status cannot write " + missing,
        "exec brushexport " + file, "expect status exported brush to " + file,
        "exec sheet 100 50 7", "expect vertex 50 25 0", "expect novertex 256 256 128",
        "exec brushimport " + file + " 0 64", "expect status imported 6 brush polygons",
        "expect vertex 256 256 128", "exec brushimport nosuch", "expect status cannot read nosuch",
        "exec csgadd 0x20", "state", "exec csgsubtract 0x20", "state",
        "exec addspecial WATER", "expect status created Brush3", "exec addspecial nope",
        "expect status no special brush preset nope",
        "exec addmover", "state", "exec intersect", "expect status intersect done", "state",
    });
    expectCleanRun(run);
    // A cube counts 24 vertices, four for each of six faces, and the sheet 4. Building the cube
    // takes no undo step. From csgadd on, each brush or mover created adds one actor and one step:
    // 4 actors and 2 steps, then 5 and 3, 6 and 4 for the unprinted Brush3, 7 and 5 for the mover.
    // The unknown preset adds neither, and intersect adds a step but no actor.
    EXPECT_EQ(run.out, (std::vector<std::string>{
                           "expect status builder brush is a cube: passed (status is 'builder brush is a cube')",
                           "expect vertex 256 256 128: passed (24 brush vertices checked)",
                           noneState(3, 0, 0, "builder brush is a cube"),
                           "expect status brushexport needs a file: passed (status is 'brushexport needs a file')",
                           "expect status cannot write " + missing + ": passed (status is 'cannot write " +
                               missing + "')",
                           "expect status exported brush to " + file + ": passed (status is 'exported brush to " +
                               file + "')",
                           "expect vertex 50 25 0: passed (4 brush vertices checked)",
                           "expect novertex 256 256 128: passed (4 brush vertices checked)",
                           "expect status imported 6 brush polygons: passed (status is 'imported 6 brush "
                           "polygons')",
                           "expect vertex 256 256 128: passed (24 brush vertices checked)",
                           "expect status cannot read nosuch: passed (status is 'cannot read nosuch')",
                           state("Brush1", "0.0,0.0,0.0", "0,0,0", 4, 2, 0, 1, "created Brush1"),
                           state("Brush2", "0.0,0.0,0.0", "0,0,0", 5, 3, 0, 1, "created Brush2"),
                           "expect status created Brush3: passed (status is 'created Brush3')",
                           "expect status no special brush preset nope: passed (status is 'no special brush "
                           "preset nope')",
                           state("Mover0", "0.0,0.0,0.0", "0,0,0", 7, 5, 0, 1, "created Mover0"),
                           "expect status intersect done: passed (status is 'intersect done')",
                           state("Mover0", "0.0,0.0,0.0", "0,0,0", 7, 6, 0, 1, "intersect done"),
                           "expectations: 13 passed, 0 failed",
                       }));
}

// A level built, lit and saved in one run, then opened from its file in another.
TEST(MapCommandRuns, BuildLightSaveAndReopen) {
    EditorRun run = runScript({
        "exec cube 1024 1024 512", "exec csgsubtract", "exec add Light",
        // The kit's Light class has no defaults: this one is given a static light.
        "exec set LightType LT_Steady", "exec set bStatic True", "exec set LightRadius 64",
        "exec set LightBrightness 200", "state", "exec rebuild", "state", "exec light", "state",
        "exec saveas CubeTest", "state",
    });
    expectCleanRun(run);
    ASSERT_EQ(run.out.size(), 4u);
    // Six undo steps: the subtraction, the added light and four property changes. The actors are
    // the three of a new map, the subtracted brush and the light.
    const std::string before = state("Light0", "256.0,0.0,40.0", "0,0,0", 5, 6, 0, 1, "set LightBrightness");
    EXPECT_EQ(run.out[0], before);
    // The same line up to the status. Rebuild, light and saveas must leave all of it unchanged,
    // the undo count included; the replies of the first two carry figures not fixed here, so they
    // are compared by their start.
    const std::string lead = "state selected=Light0 location=256.0,0.0,40.0 rotation=0,0,0 actors=5 undo=6 redo=0 "
                             "surfaces=0 selection=1 status=";
    // One brush is counted although the level holds two: the builder brush is no part of the
    // geometry.
    EXPECT_EQ(run.out[1].rfind(lead + "geometry: 1 brushes, ", 0), 0u) << run.out[1];
    EXPECT_EQ(run.out[2].rfind(lead + "lighting: 1 lights, ", 0), 0u) << run.out[2];
    // The leading space keeps a count such as 10 from matching.
    EXPECT_EQ(run.out[2].find(" 0 lightmaps"), std::string::npos) << run.out[2];
    EXPECT_EQ(run.out[3], lead + "saved CubeTest.vkm");
    // The same replies reach standard error.
    const std::vector<std::string> geometry = linesStarting(run.err, "geometry: ");
    // One line exactly: it guards the index below and shows that the reply is printed once.
    ASSERT_EQ(geometry.size(), 1u);
    EXPECT_EQ(lead + geometry[0], run.out[1]);
    const std::vector<std::string> lighting = linesStarting(run.err, "lighting: ");
    ASSERT_EQ(lighting.size(), 1u);
    EXPECT_EQ(lead + lighting[0], run.out[2]);

    // No search finds maps in the user folder: the file is opened by its path.
    const std::string saved = (userDataDirectory() / "Maps" / "CubeTest.vkm").string();
    // The file's path replaces the default "--new T". Nothing is selected yet, so "light selected"
    // finds 0 lights, even though the level has one.
    run = runScript({"state", "exec light selected", "state", "exec select light0", "state"}, {saved});
    expectCleanRun(run);
    ASSERT_EQ(run.out.size(), 3u);
    EXPECT_NE(run.out[0].find(" actors=5 "), std::string::npos) << run.out[0];
    // The undo count of 0 shows that the six steps of the first run are not carried over by the
    // file.
    EXPECT_EQ(run.out[1].rfind(noneState(5, 0, 0, "lighting: 0 lights, "), 0), 0u) << run.out[1];
    // The light keeps its name and place through saving and opening.
    EXPECT_EQ(run.out[2].rfind("state selected=Light0 location=256.0,0.0,40.0 ", 0), 0u) << run.out[2];
}

} // namespace
} // namespace vc::test
