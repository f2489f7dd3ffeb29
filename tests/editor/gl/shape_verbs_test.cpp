// The "shape" and "floor" verbs on a new map's builder brush: the shape
// document's edits, its file, the five lofts, the floor grid and its build.

#include "editor/geometry/shape_set.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/core/temp_files.h"
#include "tests/editor/brush_faces.h"
#include "tests/editor/editor_kit.h"
#include "tests/geometry/height_map_images.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::ShapeVertexRef;
using Points = std::vector<ShapePoint>;

// The polygons' vertices, in order.
std::vector<Vector> vertices(const UObject* brush) {
    // Vertices are copied out by value, so a list taken before a loft can still be compared after
    // the brush is rebuilt. A corner shared by several polygons appears once for each of them: a
    // cube of six quads gives 24 entries.
    std::vector<Vector> out;
    // Both the model and its polygon list must be non-null here; the tests that clear either
    // pointer put it back before anything reads the geometry again.
    for (const Poly& poly : modelOf(brush)->polys->polys)
        out.insert(out.end(), poly.vertices.begin(), poly.vertices.end());
    return out;
}

// Compares in order and without tolerance, so a rebuilt or undone brush matches only if its
// polygons come back in the same order with the same coordinates.
bool sameVectors(const std::vector<Vector>& a, const std::vector<Vector>& b) {
    // The size test must come first: this form of std::equal takes no end for b and would read
    // past it if b were shorter.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const Vector& p, const Vector& q) {
               return p.X == q.X && p.Y == q.Y && p.Z == q.Z;
           });
}

// Size of the brush's polygons along each axis.
Vector extent(const UObject* brush) {
    // The bounds start inverted so that the first vertex replaces both of them. A brush without
    // vertices would give -2e30 on each axis, which no size check here would accept.
    Vector low{1e30f, 1e30f, 1e30f}, high{-1e30f, -1e30f, -1e30f};
    for (const Vector& v : vertices(brush)) {
        low = {std::min(low.X, v.X), std::min(low.Y, v.Y), std::min(low.Z, v.Z)};
        high = {std::max(high.X, v.X), std::max(high.Y, v.Y), std::max(high.Z, v.Z)};
    }
    return {high.X - low.X, high.Y - low.Y, high.Z - low.Z};
}

// Fixture for the verb tests: each starts on a new map with its builder brush at hand, issues
// command lines through run() or command(), and then reads the editor's document, undo history and
// brush directly.
class ShapeVerbs : public EditorFixture {
protected:
    void SetUp() override {
        // The base set-up comes first because startOnNewMap() and the helpers below work on the
        // editor it provides.
        EditorFixture::SetUp();
        builder = startOnNewMap();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use builder
        // without checking it again.
        ASSERT_NE(builder, nullptr);
    }
    // One line: its result, its reply ("before" when it set none) and a check of the state after it.
    struct Step {
        std::string line;
        bool result;
        std::string status;
        // May be left empty, written as {}, when the result and the reply say enough.
        std::function<void()> check;
    };
    // Runs the lines in order on one editor, so each step starts from the state the earlier ones
    // left. Failures are reported with the line but do not stop the run, so one broken step can
    // make later ones fail too.
    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            // Set anew before each line: a verb that replies nothing leaves "before" standing, and
            // an old reply cannot pass for a new one.
            editor->statusText = "before";
            EXPECT_EQ(command(step.line), step.result) << step.line;
            EXPECT_EQ(editor->statusText, step.status) << step.line;
            // An ASSERT inside a check leaves only that lambda; the remaining steps still run.
            if (step.check) step.check();
        }
    }
    // A reference into the live document, to be fetched again after each edit because adding or
    // deleting can move the storage. at() throws if the shape is gone instead of reading out of
    // range.
    Points& points(size_t shape = 0) { return editor->shapeSet.shapes.at(shape).points; }
    size_t undoCount() const { return editor->history.undoCount(); }

    UObject* builder = nullptr;
};

TEST_F(ShapeVerbs, DocumentVerbs) {
    // Four vertices, clockwise with y up: (-128, -128), (-128, 128), (128, 128), (128, -128). The
    // expected points in these tests derive from them.
    const Points square = defaultShape().points;
    // The path, the selection and the origin are filled first so that "shape new" has something to
    // reset in each.
    std::strcpy(editor->shapeFilePath.data(), "old.shp");
    editor->shapeSelection = {{0, 1}};
    editor->shapeSet.originX = 32;
    // Selecting the same vertex twice stores it twice; the verb does not filter duplicates.
    const std::vector<ShapeVertexRef> twice{{0, 1}, {0, 1}};
    // The first delete takes the square from 4 vertices to 3, so the second is refused and changes
    // nothing. A whole shape can go, even the last one. Index -1 wraps to the largest 64-bit
    // unsigned value, 18446744073709551615, and is then refused as out of range like any other
    // index. Verb names are case-sensitive.
    run({
        {"shape new", true, "before",
         [&] {
             EXPECT_EQ(editor->shapeSet.originX, 0);
             EXPECT_EQ(editor->shapeSet.originY, 0);
             ASSERT_EQ(editor->shapeSet.shapes.size(), 1u);
             EXPECT_EQ(points(), square);
             EXPECT_TRUE(editor->shapeSelection.empty());
             EXPECT_STREQ(editor->shapeFilePath.data(), "");
         }},
        {"shape delete 0 0", true, "before", [&] { EXPECT_EQ(points(), Points(square.begin() + 1, square.end())); }},
        {"shape delete 0 0", false, "a shape needs at least 3 vertices", [&] { EXPECT_EQ(points().size(), 3u); }},
        {"shape deleteshape 0", true, "before", [&] { EXPECT_TRUE(editor->shapeSet.shapes.empty()); }},
        {"shape deleteshape 0", false, "no shape 0", {}},
        {"shape deleteshape -1", false, "no shape 18446744073709551615", {}},
        {"shape addshape", true, "before", [&] { EXPECT_EQ(points(), square); }},
        {"shape move 0 9 1 1", false, "no shape vertex there", {}},
        {"shape move 0 -1 1 1", false, "no shape vertex there", [&] { EXPECT_EQ(points(), square); }},
        {"shape select 1 0", false, "no shape vertex there", {}},
        {"shape select 0 1", true, "before", {}},
        {"shape select 0 1", true, "before", [&] { EXPECT_EQ(editor->shapeSelection, twice); }},
        {"shape addshape", true, "before",
         [&] {
             // The new shape goes to the end, so indices already held by the selection still point
             // at the same vertices.
             EXPECT_EQ(editor->shapeSet.shapes.size(), 2u);
             EXPECT_EQ(points(1), square);
             EXPECT_EQ(editor->shapeSelection, twice);
         }},
        {"shape foo", false, "unknown shape command foo", {}},
        {"shape", false, "unknown shape command ", {}},
        {"shape New", false, "unknown shape command New", {}},
    });
}

TEST_F(ShapeVerbs, GridSnappingAndPointEdits) {
    // Coordinates snap to the nearest multiple of the grid: at 16, (5, 9) becomes (0, 16), while
    // at 1 it stays. In "x 9" the bad word ends the reading, so both coordinates become 0. A grid
    // that is absent, zero or negative leaves the current one in place.
    run({
        {"shape move 0 0 5 9", true, "before", [&] { EXPECT_EQ(points()[0], (ShapePoint{0, 16})); }},
        {"shape grid 1", true, "before", {}},
        {"shape move 0 0 5 9", true, "before", [&] { EXPECT_EQ(points()[0], (ShapePoint{5, 9})); }},
        {"shape move 0 0 x 9", true, "before", [&] { EXPECT_EQ(points()[0], (ShapePoint{0, 0})); }},
        {"shape grid", true, "before", [&] { EXPECT_EQ(editor->shapeGrid, 1); }},
        {"shape grid 0", true, "before", [&] { EXPECT_EQ(editor->shapeGrid, 1); }},
        {"shape grid -5", true, "before", [&] { EXPECT_EQ(editor->shapeGrid, 1); }},
        {"shape grid 16", true, "before", [&] { EXPECT_EQ(editor->shapeGrid, 16); }},
        {"shape new", true, "before", {}},
        {"shape split 0 3", true, "before",
         [&] {
             // Side 3 runs from the last vertex back to the first, so the midpoint of (128, -128)
             // and (-128, -128) is (0, -128) and lands at the end of the list.
             ASSERT_EQ(points().size(), 5u);
             EXPECT_EQ(points()[4], (ShapePoint{0, -128}));
         }},
        {"shape new", true, "before", {}},
        {"shape insert 0 3 50 50", true, "before",
         [&] {
             // The point goes in after the named vertex 3, hence at index 4, and snaps from 50 to
             // 48, which is 3 × 16.
             ASSERT_EQ(points().size(), 5u);
             EXPECT_EQ(points()[4], (ShapePoint{48, 48}));
         }},
        {"shape insert 0 5 1 1", false, "no shape vertex there", {}},
        {"shape new", true, "before", {}},
        {"shape origin 13 7", true, "before",
         [&] {
             // The origin snaps as well: 13 is nearer to 16 and 7 is nearer to 0. The flips that
             // follow mirror about this point. With origin x 16, flip h maps x to 32 - x, so 0
             // becomes 32 and -128 becomes 160. The vertex order is reversed too, which keeps the
             // winding; a second flip restores the list. A bare flip acts as flip v.
             EXPECT_EQ(editor->shapeSet.originX, 16);
             EXPECT_EQ(editor->shapeSet.originY, 0);
         }},
        {"shape move 0 0 0 -128", true, "before", {}},
        {"shape flip h", true, "before",
         [&] { EXPECT_EQ(points(), (Points{{-96, -128}, {-96, 128}, {160, 128}, {32, -128}})); }},
        {"shape flip h", true, "before",
         [&] { EXPECT_EQ(points(), (Points{{0, -128}, {-128, 128}, {128, 128}, {128, -128}})); }},
        {"shape flip", true, "before",
         [&] { EXPECT_EQ(points(), (Points{{128, 128}, {128, -128}, {-128, -128}, {0, 128}})); }},
        {"shape flip v", true, "before",
         [&] { EXPECT_EQ(points(), (Points{{0, -128}, {-128, 128}, {128, 128}, {128, -128}})); }},
    });
    // Which verbs empty the selection.
    const struct {
        // Edits that can shift or remove vertices drop the selection, since its indices might no
        // longer fit. Adding a shape, moving the origin or changing the grid keeps it, and so does
        // an edit that is refused, as "shape delete 9 9" is.
        const char* line;
        bool empties;
    } cases[] = {{"shape move 1 0 0 0", true},  {"shape insert 1 0 0 0", true}, {"shape split 1 0", true},
                 {"shape delete 1 0", true},    {"shape deleteshape 1", true},  {"shape flip", true},
                 {"shape flip h", true},        {"shape addshape", false},      {"shape origin 5 5", false},
                 {"shape grid 8", false},       {"shape select 1 2", false},    {"shape delete 9 9", false}};
    for (const auto& c : cases) {
        // Each case starts with two shapes and vertex (1, 1) selected, so the lines that name
        // shape 1 have a target.
        ASSERT_TRUE(command("shape new"));
        ASSERT_TRUE(command("shape addshape"));
        ASSERT_TRUE(command("shape select 1 1"));
        // The result is ignored on purpose, because the last case is expected to fail.
        command(c.line);
        EXPECT_EQ(editor->shapeSelection.empty(), c.empties) << c.line;
    }
}

TEST_F(ShapeVerbs, LoftsRebuildTheBuilderBrushInOneStep) {
    const std::vector<Vector> cube = vertices(builder);
    const size_t start = undoCount();
    ASSERT_TRUE(command("shape extrude 64"));
    EXPECT_EQ(editor->statusText, "built 2D Extrude");
    EXPECT_EQ(editor->history.undoDescription(), "2D Extrude");
    const Vector size = extent(builder);
    // The square measures 256 by 256 and the depth is 64. Taking the largest and smallest extents
    // leaves open which axis the loft extrudes along.
    EXPECT_EQ(std::max({size.X, size.Y, size.Z}), 256);
    EXPECT_EQ(std::min({size.X, size.Y, size.Z}), 64);
    // Undoing this second loft returns the brush to the depth of 64, but the remembered depth
    // stays 128 because it is not part of the undo step.
    ASSERT_TRUE(command("shape extrude 128"));
    ASSERT_TRUE(command("undo"));
    const std::vector<Vector> extruded = vertices(builder);

    // Without a number the last depth stays: 128.
    ASSERT_TRUE(command("shape extrude"));
    EXPECT_EQ(editor->extrudeDepth, 128);
    EXPECT_EQ(std::min({extent(builder).X, extent(builder).Y, extent(builder).Z}), 128);
    ASSERT_TRUE(command("undo"));

    // From here each refused loft must leave the step count, the closed history and the 64-deep
    // brush as they are.
    const size_t steps = undoCount();
    run({
        {"shape extrude x", false, "The depth must be greater than 0", {}},
        {"shape extrudepoint -5", false, "The depth must be greater than 0", {}},
        {"shape bevel 0 0", false, "The depth must be greater than 0", {}},
        {"shape bevel 128 0", false, "The cap height must be greater than 0 and less than the depth", {}},
        {"shape bevel 128 128", false, "The cap height must be greater than 0 and less than the depth", {}},
        {"shape revolve 2 1", false, "There must be at least 3 sides per 360 degrees", {}},
        {"shape revolve 8 9", false, "The number of sides must be between 1 and the sides per 360 degrees", {}},
        {"shape revolve 8 4", false, "Origin must be completely to the left or right side of the shape.", {}},
    });
    // The depth is stored before it is checked: "x" reads as 0 and stays, although the loft was
    // refused. The depths given to extrudepoint and bevel afterwards do not change it.
    EXPECT_EQ(editor->extrudeDepth, 0);
    EXPECT_EQ(editor->revolveSides, 4);
    EXPECT_EQ(undoCount(), steps);
    EXPECT_FALSE(editor->history.isOpen());
    EXPECT_TRUE(sameVectors(vertices(builder), extruded));

    // At x = 0 the origin lies inside the square's range of -128 to 128, so the revolve was
    // refused; at -256 it lies wholly to the left. Moving it adds no undo step, so the count below
    // grows by the revolve alone.
    ASSERT_TRUE(command("shape origin -256 0"));
    run({{"shape revolve 8 4", true, "built 2D Revolve", {}}});
    EXPECT_EQ(undoCount(), steps + 1);
    EXPECT_EQ(editor->history.undoDescription(), "2D Revolve");
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(sameVectors(vertices(builder), extruded));

    for (const char* line : {"shape sheet", "shape extrudepoint 64", "shape bevel 64 16"}) {
        EXPECT_TRUE(command(line)) << line;
        EXPECT_EQ(readField<Name>(builder, offsets::Actor::Group), Name("2DLoft")) << line;
    }
    EXPECT_EQ(editor->statusText, "built 2D Extrude to Bevel");
    // Each loft is one step, so undoing down to the starting count must bring back the first cube.
    // The ASSERT also ends the loop if an undo fails, since the count would then never drop.
    while (undoCount() > start)
        ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(sameVectors(vertices(builder), cube));

    // A document that cannot be capped fails in the loft, with no step.
    ASSERT_TRUE(command("shape deleteshape 0"));
    run({{"shape sheet", false, "There are no shapes to process", {}}});
    EXPECT_EQ(undoCount(), start);
}

TEST_F(ShapeVerbs, LoftsNeedABuilderBrushWithAModel) {
    UModel* model = modelOf(builder);
    UPolys* polys = model->polys;
    // A model without a polygon list is treated as no model at all. The pointer is kept in polys
    // and put back before the next case.
    model->polys = nullptr;
    // Given without numbers, so the lofts run on their stored settings and it is the brush check
    // that refuses them.
    const std::vector<std::string> lofts{"shape sheet", "shape extrude", "shape extrudepoint", "shape bevel",
                                         "shape revolve", "floor build"};
    for (const std::string& line : lofts) {
        editor->statusText = "before";
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "The builder brush has no model") << line;
    }
    model->polys = polys;
    // The other way to have no model: the actor is there but its brush field is null. The reply is
    // the same.
    writeField<UObject*>(builder, offsets::Actor::Brush, nullptr);
    EXPECT_FALSE(command("shape sheet"));
    EXPECT_EQ(editor->statusText, "The builder brush has no model");
    writeField<UObject*>(builder, offsets::Actor::Brush, model);

    // Only the list entry is removed, so the verbs no longer find the brush and give a different
    // reply from the one for an absent model.
    std::erase(editor->actors, builder);
    const size_t steps = undoCount();
    for (const std::string& line : lofts) {
        editor->statusText = "before";
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "no builder brush") << line;
    }
    EXPECT_EQ(undoCount(), steps);
    EXPECT_FALSE(editor->history.isOpen());
}

TEST_F(ShapeVerbs, FilesKeepTheDocumentOnFailure) {
    const std::filesystem::path dir = sandboxDir() / "shapes";
    std::filesystem::create_directories(dir);
    // The space in the name checks that the verbs take the rest of the line as the path instead of
    // stopping at the first word.
    const std::string path = (dir / "a b.shp").string();
    ASSERT_TRUE(command("shape addshape"));
    // This point and the origin below are multiples of the default grid of 16, so they are stored
    // exactly as typed.
    ASSERT_TRUE(command("shape move 1 0 -512 -512"));
    ASSERT_TRUE(command("shape origin 32 -16"));
    const ShapeSet saved = editor->shapeSet;
    // The extra spaces before the path are skipped and do not become part of it.
    run({{"shape save   " + path, true, "saved " + path,
          [&] { EXPECT_EQ(std::string(editor->shapeFilePath.data()), path); }}});

    // Replaces the document and selects a vertex, so the load has to restore the shapes and origin
    // and also clear the selection.
    ASSERT_TRUE(command("shape new"));
    ASSERT_TRUE(command("shape select 0 2"));
    run({{"shape load " + path, true, "loaded " + path,
          [&] {
              EXPECT_EQ(editor->shapeSet.shapes, saved.shapes);
              EXPECT_EQ(editor->shapeSet.originX, 32);
              EXPECT_EQ(editor->shapeSet.originY, -16);
              EXPECT_TRUE(editor->shapeSelection.empty());
              EXPECT_EQ(std::string(editor->shapeFilePath.data()), path);
          }}});

    const std::string bytes = readFile(path);
    const std::string cut = (dir / "cut.shp").string();
    // Half of a valid file: the load must notice that the data ends early and keep the current
    // document.
    writeFile(cut, bytes.substr(0, bytes.size() / 2));
    const std::string missing = (dir / "missing.shp").string();
    ASSERT_TRUE(command("shape new"));
    // Set after "shape new", which empties the path. None of the three failures below may replace
    // it.
    std::strcpy(editor->shapeFilePath.data(), "kept.shp");
    run({
        {"shape load " + cut, false, "Bad 2D shape file " + cut, {}},
        {"shape load " + missing, false, "Cannot open " + missing, {}},
        {"shape save " + (dir / "no" / "x.shp").string(), false, "Cannot write " + (dir / "no" / "x.shp").string(),
         {}},
    });
    EXPECT_EQ(editor->shapeSet.shapes, ShapeSet().shapes);
    EXPECT_STREQ(editor->shapeFilePath.data(), "kept.shp");

    // A 300-character path keeps its first 255 characters.
    const std::filesystem::path deep = dir / std::string(150, 'd');
    std::filesystem::create_directories(deep);
    // Joining an empty name adds the trailing separator, so the file name can be appended
    // directly.
    std::string longPath = (deep / "").string();
    // Pads the name to exactly 300 characters, the 4 being ".shp": a folder path of 200 gives 96
    // letters. The subtraction is unsigned, so the folder path must not exceed 296. Splitting the
    // length over two names keeps each within the usual 255-character limit of file systems.
    longPath += std::string(300 - longPath.size() - 4, 'f') + ".shp";
    ASSERT_EQ(longPath.size(), 300u);
    // The file is written and reported under the full path; only the copy kept in the editor is
    // cut.
    run({{"shape save " + longPath, true, "saved " + longPath, {}}});
    EXPECT_EQ(std::string(editor->shapeFilePath.data()), longPath.substr(0, 255));
}

TEST_F(ShapeVerbs, FloorVerbs) {
    const editor::Editor& e = *editor;
    // Heights belong to vertices and reversals to cells: 4 by 4 cells have 5 × 5 = 25 vertices and
    // 16 cells.
    EXPECT_EQ(e.floorGrid.heights.size(), 25u);
    EXPECT_EQ(e.floorGrid.reversed.size(), 16u);
    // Cells are stored row by row, so cell (1, 2) is 2 × 4 + 1 = 9. Its flag becomes 1 for the
    // nonzero 7 and 0 when no value is given. The current row is clamped to the vertex rows, 0 to
    // 4, whereas a vertex or cell outside the grid is refused.
    run({
        {"floor scale 2", true, "before", {}},
        {"floor base 10", true, "before", {}},
        {"floor row 3", true, "before", {}},
        {"floor new 0 100", true, "before",
         [&] {
             // Sizes are clamped to between 1 and 32, so 0 by 100 gives 1 by 32 cells and 2 × 33 =
             // 66 vertices. Scale and base survive a new grid, but the current row returns to 0.
             EXPECT_EQ(e.floorGrid.columns, 1);
             EXPECT_EQ(e.floorGrid.rows, 32);
             EXPECT_EQ(e.floorGrid.cellSize, 64);
             EXPECT_EQ(e.floorGrid.scale, 2);
             EXPECT_EQ(e.floorGrid.baseDepth, 10);
             EXPECT_EQ(e.floorRow, 0);
             EXPECT_EQ(e.floorGrid.heights.size(), 66u);
         }},
        {"floor scale", true, "before", [&] { EXPECT_EQ(e.floorGrid.scale, 2); }},
        {"floor base", true, "before", [&] { EXPECT_EQ(e.floorGrid.baseDepth, 10); }},
        {"floor new", true, "before",
         [&] {
             EXPECT_EQ(e.floorGrid.columns, 4);
             EXPECT_EQ(e.floorGrid.rows, 4);
         }},
        {"floor height 4 4 10", true, "before", [&] { EXPECT_EQ(e.floorGrid.heights.back(), 10); }},
        {"floor height 0 0", true, "before", [&] { EXPECT_EQ(e.floorGrid.heights.front(), 0); }},
        {"floor height", false, "no floor vertex there", {}},
        {"floor height 5 0 1", false, "no floor vertex there", {}},
        {"floor height 0 -1 1", false, "no floor vertex there", {}},
        {"floor reverse 4 0", false, "no floor cell there", {}},
        {"floor reverse 0 4", false, "no floor cell there", {}},
        {"floor reverse", false, "no floor cell there", {}},
        {"floor reverse 1 2 7", true, "before", [&] { EXPECT_EQ(e.floorGrid.reversed[9], 1); }},
        {"floor reverse 1 2", true, "before", [&] { EXPECT_EQ(e.floorGrid.reversed[9], 0); }},
        {"floor row 99", true, "before", [&] { EXPECT_EQ(e.floorRow, 4); }},
        {"floor row -3", true, "before", [&] { EXPECT_EQ(e.floorRow, 0); }},
        {"floor foo", false, "unknown floor command foo", {}},
    });
    // Only the 10 at vertex (4, 4) is left among the 25 heights, so the refused lines wrote
    // nothing.
    EXPECT_EQ(std::count(e.floorGrid.heights.begin(), e.floorGrid.heights.end(), 0.0), 24);
}

TEST_F(ShapeVerbs, FloorBuildAndHeightMap) {
    const std::vector<Vector> cube = vertices(builder);
    const size_t start = undoCount();
    run({{"floor build", true, "built Floor Lofter", {}}});
    EXPECT_EQ(undoCount(), start + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Floor Lofter");
    EXPECT_EQ(readField<Name>(builder, offsets::Actor::Group), Name("Floor"));
    ASSERT_TRUE(command("undo"));
    EXPECT_TRUE(sameVectors(vertices(builder), cube));

    // The floor verbs accept a cell size of 0 or a scale of -1 without complaint; it is the build
    // that checks the values and refuses.
    run({
        {"floor height 1 1 -64", true, "before", {}},
        {"floor build", false, "Every vertex must be above the base", {}},
        {"floor new 4 4 0", true, "before", {}},
        {"floor build", false, "Cell size and render scale must be positive", {}},
        {"floor new 4 4", true, "before", {}},
        {"floor scale -1", true, "before", {}},
        {"floor build", false, "Cell size and render scale must be positive", {}},
    });
    // Editing the grid adds no undo steps, and neither does a refused build.
    EXPECT_EQ(undoCount(), start);
    EXPECT_TRUE(sameVectors(vertices(builder), cube));

    // A 3 × 3 picture on a 4 × 4 grid: the 9 vertices it covers take its
    // grey levels times 2, the rest 0; the grid keeps its size.
    const std::filesystem::path file = sandboxDir() / "grey.bmp";
    // The negative height marks a bitmap whose rows run from top to bottom. Each row of 3 pixels
    // carries a fourth byte because bitmap rows are padded to a multiple of 4.
    const std::vector<uint8_t> bmp = greyBmp(3, -3, {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0}).build();
    writeFile(file, std::string(bmp.begin(), bmp.end()));
    // Replaces the refused scale of -1, which would also stop the last build of this test.
    ASSERT_TRUE(command("floor scale 1"));
    // Vertex (4, 4) lies outside the picture, so its 99 shows that uncovered vertices are reset to
    // 0 and do not keep their height.
    ASSERT_TRUE(command("floor height 4 4 99"));
    run({{"floor heightmap " + file.string() + " 2", true, "applied height map " + file.string(), {}}});
    EXPECT_EQ(editor->floorGrid.columns, 4);
    EXPECT_EQ(editor->floorGrid.rows, 4);
    // Five heights to a row: the middle pixel, 50, covers vertex (1, 1) and gives 50 × 2 = 100 at
    // index 1 × 5 + 1 = 6.
    const std::vector<double> expected{20, 40, 60, 0,   0, 80, 100, 120, 0, 0, 140, 160, 180,
                                       0,  0, 0,  0,  0, 0, 0,   0,   0,   0, 0, 0};
    EXPECT_EQ(editor->floorGrid.heights, expected);

    const std::string missing = (sandboxDir() / "missing.bmp").string();
    run({{"floor heightmap " + missing, false, "Cannot open " + missing, {}}});
    // An image that cannot be opened leaves the heights of the previous one in place.
    EXPECT_EQ(editor->floorGrid.heights, expected);
    run({{"floor build", true, "built Floor Lofter", {}}});
}

} // namespace
} // namespace vc::test
