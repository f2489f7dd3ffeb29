// The builder tools' verbs on a new map's builder brush: the window switches,
// the advanced zones and the height-map terrain.

#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/core/temp_files.h"
#include "tests/editor/editor_kit.h"
#include "tests/geometry/height_map_images.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <string>
#include <vector>

namespace vc::test {
namespace {

// The tests run verbs through the dispatcher and judge them by the reply in the status line, the
// editor's fields, the undo count and the builder brush's own vertices. For the height map,
// writeGrid makes an image whose grey values are known from their position, the verb builds from
// it, and hasVertex looks for the corners worked out by hand. Each test starts on a new map, and
// those that take the builder out of the actor list do so to reach the failure replies.
class BuilderTools : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        builder = startOnNewMap();
        ASSERT_NE(builder, nullptr);
    }
    // Reads the brush anew on each call, so it reflects the latest build. Vertices are gathered
    // polygon by polygon, so a corner shared by several polygons occurs several times and the size
    // is not a count of distinct points.
    std::vector<Vector> vertices() const {
        std::vector<Vector> out;
        auto* model = dynamic_cast<UModel*>(readField<UObject*>(builder, offsets::Actor::Brush));
        for (const Poly& poly : model->polys->polys)
            out.insert(out.end(), poly.vertices.begin(), poly.vertices.end());
        return out;
    }
    // Compares floats exactly. This works because the expected coordinates are small whole
    // numbers, which a float holds without rounding.
    bool hasVertex(float x, float y, float z) const {
        const std::vector<Vector> all = vertices();
        return std::any_of(all.begin(), all.end(), [&](const Vector& v) { return v.X == x && v.Y == y && v.Z == z; });
    }
    size_t undoCount() const { return editor->history.undoCount(); }
    // A grey BMP of width × height whose pixel (x, y) is x + 10·y, top row first.
    std::string writeGrid(const std::string& name, int32_t width, int32_t height) {
        // BMP rows are padded to a multiple of four bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8,
        // and the three spare bytes stay zero.
        const size_t stride = (size_t(width) + 3) / 4 * 4;
        std::vector<uint8_t> rows(stride * size_t(height), 0);
        // The sum is cut to a byte and wraps above 255. In the 5 × 5 grid the largest value is 4 +
        // 40 = 44, well within range.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) rows[size_t(y) * stride + size_t(x)] = uint8_t(x + 10 * y);
        // A negative height marks a BMP stored from the top row down, matching the order in which
        // the rows were filled.
        const std::vector<uint8_t> bmp = greyBmp(width, -height, std::move(rows)).build();
        const std::filesystem::path file = sandboxDir() / name;
        writeFile(file, std::string(bmp.begin(), bmp.end()));
        return file.string();
    }

    UObject* builder = nullptr;
};

TEST_F(BuilderTools, SwitchesShowOnAnythingButZero) {
    editor::Editor& e = *editor;
    // Pointers to the flags let one loop cover all four verbs.
    const std::vector<std::pair<std::string, bool*>> windows{{"shapeeditor", &e.shapeEditorOpen},
                                                             {"floorlofter", &e.floorLofterOpen},
                                                             {"heightmapdialog", &e.heightMapDialogOpen},
                                                             {"addspecialdialog", &e.addSpecialDialogOpen}};
    // The order of arguments matters: the empty one and " yes" each follow a " 0", so they must
    // really open a closed window. " 00" shows that the text is compared with "0", not read as a
    // number.
    for (const auto& [verb, flag] : windows)
        for (const auto& [argument, shown] : std::vector<std::pair<std::string, bool>>{
                 {" 1", true}, {" 0", false}, {"", true}, {" 0", false}, {" yes", true}, {" 00", true}}) {
            e.statusText = "before";
            EXPECT_TRUE(command(verb + argument)) << verb + argument;
            EXPECT_EQ(*flag, shown) << verb + argument;
            EXPECT_EQ(e.statusText, "before") << verb + argument;
        }
}

TEST_F(BuilderTools, AddZoneMatchesTheWholeNameInAnyCase) {
    const size_t actors = editor->actors.size();
    // Without a builder brush the csgadd fails and leaves the status alone.
    const auto at = std::find(editor->actors.begin(), editor->actors.end(), builder) - editor->actors.begin();
    // The position was saved as an index because erasing invalidates iterators from that point on.
    // The object itself stays alive and goes back to the same place below, so the later commands
    // find the builder again.
    std::erase(editor->actors, builder);
    editor->statusText = "before";
    EXPECT_FALSE(command("addzone No-Terrain Zone"));
    EXPECT_EQ(editor->statusText, "before");
    editor->actors.insert(editor->actors.begin() + at, builder);

    EXPECT_TRUE(command("addzone cutaway zone"));
    // The reply uses the zone's listed spelling, not the one typed.
    EXPECT_EQ(editor->statusText, "Cutaway Zone added; it takes effect the next time geometry is rebuilt");
    ASSERT_EQ(editor->actors.size(), actors + 1);
    ASSERT_NE(editor->selectedActor, nullptr);
    // The new brush is left selected, which is how its flags and operation can be read here.
    EXPECT_EQ(readField<int32_t>(editor->selectedActor, offsets::Brush::PolyFlags), 0);
    EXPECT_EQ(readField<uint8_t>(editor->selectedActor, offsets::Brush::CsgOper), 1);
    EXPECT_TRUE(command("addzone NO-CUT ZONE"));
    EXPECT_EQ(editor->statusText, "No-Cut Zone added; it takes effect the next time geometry is rebuilt");

    // The trailing blank in the first name is kept and spoils the match, since the whole name has
    // to agree. An empty name is refused in the same way.
    for (const std::string name : {"Cutaway Zone ", "foo", ""}) {
        EXPECT_FALSE(command("addzone " + name)) << name;
        EXPECT_EQ(editor->statusText, "no advanced zone " + name);
    }
    // Two brushes from the two accepted names; the refused ones added none.
    EXPECT_EQ(editor->actors.size(), actors + 2);
}

TEST_F(BuilderTools, HeightMapBuildsOneVertexPerPixel) {
    const std::string file = writeGrid("five.bmp", 5, 5);
    const size_t start = undoCount();
    EXPECT_TRUE(command("heightmap " + file));
    EXPECT_EQ(editor->statusText, "built Height Map");
    // The whole build counts as a single undo step.
    EXPECT_EQ(undoCount(), start + 1);
    EXPECT_EQ(editor->history.undoDescription(), "Height Map");
    // 4 × 4 cells of 64 centred on the origin; heights are grey × 2 over a base at -64.
    const std::vector<Vector> built = vertices();
    // The corners follow from the grey values: pixel (0, 0) is 0, (4, 0) is 4 and gives 8, and (4,
    // 4) is 44 and gives 88. The image's top row lies at the negative Y side.
    EXPECT_TRUE(hasVertex(-128, -128, 0));
    EXPECT_TRUE(hasVertex(128, -128, 8));
    EXPECT_TRUE(hasVertex(128, 128, 88));
    EXPECT_TRUE(hasVertex(-128, -128, -64));
    // Starting both limits at 0 is sound because the terrain is centred on the origin and so
    // reaches to either side of it.
    float low = 0, high = 0;
    for (const Vector& v : built) {
        low = std::min(low, v.X);
        high = std::max(high, v.X);
    }
    EXPECT_EQ(high - low, 256);

    // Given numbers win over the dialog's fields, which the verb leaves alone.
    editor->heightMapScale = 1;
    editor->heightMapBase = 10;
    // Only the cell size is given, so scale 1 and base 10 come from the dialog's fields. The far
    // corner moves to 2 × 32 = 64 with height 44 × 1, and the base lies at -10.
    EXPECT_TRUE(command("heightmap " + file + " 32"));
    EXPECT_TRUE(hasVertex(-64, -64, 0));
    EXPECT_TRUE(hasVertex(64, 64, 44));
    EXPECT_TRUE(hasVertex(-64, -64, -10));
    EXPECT_EQ(editor->heightMapStep, 64);
    EXPECT_EQ(editor->heightMapScale, 1);
    EXPECT_EQ(editor->heightMapBase, 10);
}

TEST_F(BuilderTools, HeightMapFailuresLeaveNoStep) {
    const std::string file = writeGrid("five.bmp", 5, 5);
    const std::string missing = (sandboxDir() / "missing.bmp").string();
    const std::vector<Vector> before = vertices();
    const size_t start = undoCount();
    // The scale of -40 is accepted as a number, but it puts the brightest pixel at 44 × -40 =
    // -1760, far below the base. Cells lie between pixels, so a single row makes none and 130
    // columns make 129, one too many.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"heightmap " + file + " x 5", "Cell size and render scale must be positive"},
        {"heightmap " + file + " 0", "Cell size and render scale must be positive"},
        {"heightmap " + file + " 64 -40", "Every vertex must be above the base"},
        {"heightmap " + missing, "Cannot open " + missing},
        {"heightmap " + writeGrid("line.bmp", 5, 1), "The grid must have between 1 and 128 cells on each side"},
        // Too many pixels is refused before a grid is made for them.
        {"heightmap " + writeGrid("wide.bmp", 130, 2), "The grid must have between 1 and 128 cells on each side"},
        {"heightmap " + writeGrid("big.bmp", 4000, 4000),
         "The grid must have between 1 and 128 cells on each side"},
    };
    for (const auto& [line, reply] : cases) {
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, reply) << line;
    }
    EXPECT_EQ(undoCount(), start);
    EXPECT_EQ(vertices().size(), before.size());
    // 129 pixels make exactly 128 cells, the largest size allowed. This is the one build that adds
    // an undo step, hence the start + 1 at the end.
    EXPECT_TRUE(command("heightmap " + writeGrid("edge.bmp", 129, 2)));

    std::erase(editor->actors, builder);
    EXPECT_FALSE(command("heightmap " + file));
    EXPECT_EQ(editor->statusText, "no builder brush");
    EXPECT_EQ(undoCount(), start + 1);
}

} // namespace
} // namespace vc::test
