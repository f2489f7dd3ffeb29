// The text form of polygon lists: what is written, what is read, and that
// writing then reading gives the list back.

#include "tests/geometry/geometry_fixture.h"
#include "tests/services/level_fixture.h"

#include "editor/geometry/brush_transform.h"
#include "editor/geometry/level_rebuild.h"
#include "editor/geometry/poly_list_text.h"
#include "editor/geometry/primitive_brushes.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vc::test {
namespace {

std::string exported(std::vector<Poly> list) {
    UPolys polys;
    polys.polys = std::move(list);
    return exportPolyList(polys);
}

// Hands over the text with its length and returns a copy of what was read. The importer's own
// result is not looked at: a refused polygon shows as a shorter list.
std::vector<Poly> imported(const std::string& text) {
    UPolys polys;
    importPolyList(polys, text.data(), text.size());
    return polys.polys;
}

// The vertices run clockwise seen from +z. Nothing is finalised, so the normal, the axes and the
// other fields keep their defaults.
Poly square() {
    Poly poly;
    poly.vertices = {{0, 0, 0}, {0, 64, 0}, {64, 64, 0}, {64, 0, 0}};
    return poly;
}

// The lines of the text that start with the prefix, line ends included.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    // Each pass handles one line. The end lies one past the LF, or at the end of the text for an
    // unfinished last line, so it is always beyond the start and the loop ends.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        // The prefix must match from the first column, so its leading blanks check the indentation
        // too.
        if (text.compare(at, prefix.size(), prefix) == 0) lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}
// Gives the first such line, or an empty string when there is none, so that a missing line fails
// the comparison instead of indexing an empty list.
std::string lineStarting(const std::string& text, const std::string& prefix) {
    const std::vector<std::string> lines = linesStarting(text, prefix);
    return lines.empty() ? "" : lines[0];
}

class PolyListTextTest : public LevelFixture {
protected:
    // What the level setup prints to stderr is captured and dropped. The capture has to end here,
    // because GoogleTest allows only one at a time and a test below starts its own.
    void SetUp() override {
        ::testing::internal::CaptureStderr();
        LevelFixture::SetUp();
        ::testing::internal::GetCapturedStderr();
    }
    // Creates the texture inside the package Pkg, which repeated calls share, so the text can name
    // it as Pkg.Wall01, for example.
    UObject* texture(const char* name) {
        return objects::constructObject(objects::findClass("Engine.Texture"), objects::findOrCreatePackage(Name("Pkg")),
                                        Name(name), 0);
    }
};

TEST_F(PolyListTextTest, ExportWritesTheBlockLineByLine) {
    // An empty list still gets its opening and closing lines, with CR LF ends.
    EXPECT_EQ(exported({}), "Begin PolyList\r\nEnd PolyList\r\n");

    // A default polygon: nothing after the header's keywords, no Pan line.
    const std::string plain = exported({square()});
    // Each number takes thirteen characters: a sign, five digits filled up with zeros, the point
    // and six decimals. The vertices keep their order, and the link of -1 is not written.
    EXPECT_EQ(plain, "Begin PolyList\r\n"
                     "   Begin Polygon\r\n"
                     "      Origin   +00000.000000,+00000.000000,+00000.000000\r\n"
                     "      Normal   +00000.000000,+00000.000000,+00000.000000\r\n"
                     "      TextureU +00000.000000,+00000.000000,+00000.000000\r\n"
                     "      TextureV +00000.000000,+00000.000000,+00000.000000\r\n"
                     "      Vertex   +00000.000000,+00000.000000,+00000.000000\r\n"
                     "      Vertex   +00000.000000,+00064.000000,+00000.000000\r\n"
                     "      Vertex   +00064.000000,+00064.000000,+00000.000000\r\n"
                     "      Vertex   +00064.000000,+00000.000000,+00000.000000\r\n"
                     "   End Polygon\r\n"
                     "End PolyList\r\n");

    UPolys sheet;
    buildSheetBrush(sheet, nullptr, 256, 128);
    const std::string sheetText = exportPolyList(sheet);
    const std::string header = lineStarting(sheetText, "   Begin Polygon");
    // A link of 0 is written, unlike the default of -1. The sheet was built without a texture, so
    // that key is left out.
    EXPECT_TRUE(header.ends_with(" Item=Sheet Flags=264 Link=0\r\n")) << header;
    const std::vector<std::string> vertices = linesStarting(sheetText, "      Vertex");
    ASSERT_EQ(vertices.size(), 4u);
    // The sheet is centred on the origin, so 256 by 128 puts its corners at 128 and 64 to either
    // side.
    EXPECT_EQ(vertices[1], "      Vertex   +00128.000000,-00064.000000,+00000.000000\r\n");

    Poly marked = square();
    marked.itemName = Name("Lid");
    marked.texture = texture("Trim");
    // Only the top bit is set. The flags are written as a signed 32-bit number, so it comes out as
    // -2147483648.
    marked.polyFlags = 0x80000000;
    marked.link = 7;
    marked.panU = 5;
    const std::string markedText = exported({marked});
    EXPECT_EQ(lineStarting(markedText, "   Begin Polygon"),
              "   Begin Polygon Item=Lid Texture=Trim Flags=-2147483648 Link=7\r\n");
    // One pan value other than 0 is enough for the line, which then gives both; the next case does
    // the same with V alone.
    EXPECT_EQ(lineStarting(markedText, "      Pan"), "      Pan      U=5 V=0\r\n");
    marked.panU = 0;
    marked.panV = -3;
    EXPECT_EQ(lineStarting(exported({marked}), "      Pan"), "      Pan      U=0 V=-3\r\n");
}

TEST(PolyListText, VectorsFormatSignedZeroPaddedAndCutAt127) {
    // Negative zero keeps its minus sign.
    EXPECT_EQ(formatT3dVector(0.0f, -0.0f, -128.5f), "+00000.000000,-00000.000000,-00128.500000");
    // Five digits are a minimum: 123456.75 takes six and nothing is cut. The last value rounds to
    // zero but stays negative.
    EXPECT_EQ(formatT3dVector(1.0f / 3.0f, 123456.75f, -0.0000004f), "+00000.333333,+123456.750000,-00000.000000");
    const float big = std::numeric_limits<float>::max();
    // The largest float has 39 digits before the point, so with the sign, the point and six
    // decimals it takes 47 characters.
    const std::string one = formatT3dVector(big, 0, 0).substr(0, 47);
    EXPECT_EQ(one, "+340282346638528859811704183484516925440.000000");
    const std::string cut = formatT3dVector(big, -big, big);
    EXPECT_EQ(cut.size(), 127u);
    // The limit holds for the whole text, not for each number: 47, a comma, 47, a comma and the
    // first 31 characters of the third number make 127.
    EXPECT_EQ(cut, one + ",-" + one.substr(1) + "," + one.substr(0, 31));
    // Infinity is filled up to the same thirteen characters, with blanks in place of zeros.
    EXPECT_EQ(formatT3dVector(std::numeric_limits<float>::infinity(), 1, 2),
              "         +inf,+00001.000000,+00002.000000");
}

TEST(PolyListText, VectorsParseLeniently) {
    struct Case {
        const char* text;
        Vector expected;
    };
    // Only commas separate the numbers, so "7 8 9" gives 7 and two zeros. A number that is missing
    // or can't be read becomes 0 without shifting the later ones, as "1,,3" shows.
    const Case cases[] = {
        {"1,2", {1, 2, 0}},
        {"abc", {0, 0, 0}},
        {"  -00128.500000,+00064.000000,  +00001.250000", {-128.5f, 64, 1.25f}},
        {"1,,3", {1, 0, 3}},
        {",5", {0, 5, 0}},
        {"7 8 9", {7, 0, 0}},
        {"", {0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(near(parseT3dVector(c.text, std::strlen(c.text)), c.expected, 0)) << c.text;
    // The count ends the text, not a NUL.
    EXPECT_TRUE(near(parseT3dVector("1,2,3", 3), {1, 2, 0}, 0));
}

TEST(PolyListText, KeysAndKeywordsMatchAsTheLineReaderNeeds) {
    std::string value;
    const char* line = "Item=Wall(a) texture=Pkg.Wall01,x LINK= Xflags=9";
    // The keys are given in capitals and match in any case. A value ends at a blank, a comma or a
    // closing bracket, which is why "Wall(a)" loses its last character.
    EXPECT_TRUE(findT3dValue(line, std::strlen(line), "ITEM=", value));
    EXPECT_EQ(value, "Wall(a");
    EXPECT_TRUE(findT3dValue(line, std::strlen(line), "TEXTURE=", value));
    EXPECT_EQ(value, "Pkg.Wall01");
    // A key with nothing after it is still found, with an empty value; only a key that isn't in
    // the line gives false.
    EXPECT_TRUE(findT3dValue(line, std::strlen(line), "LINK=", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(findT3dValue(line, std::strlen(line), "FLAGS=", value)); // inside a longer word
    EXPECT_EQ(value, "9");
    EXPECT_FALSE(findT3dValue(line, std::strlen(line), "PAN=", value));

    struct Case {
        const char* text;
        const char* keyword;
        bool matches;
        const char* rest;
    };
    // A match needs the whole word: a further letter or an underscore prevents it, while a comma
    // or the end of the line does not. The blanks around a matched keyword are skipped, and a line
    // that doesn't match stays as it was, so that another keyword can be tried on it.
    const Case cases[] = {
        {" \tvertex\t 1,2", "VERTEX", true, "1,2"},
        {"VERTEXES 1", "VERTEX", false, "VERTEXES 1"},
        {"Vertex_1", "VERTEX", false, "Vertex_1"},
        {"Vert", "VERTEX", false, "Vert"},
        {"Vertex", "VERTEX", true, ""},
        {"Vertex,1", "VERTEX", true, ",1"},
        {"BEGINPOLYGON", "BEGIN", false, "BEGINPOLYGON"},
    };
    for (const Case& c : cases) {
        // The line only points into the case's text; matchKeyword moves its start forward and
        // shortens its length to suit.
        T3dLine l{c.text, std::strlen(c.text)};
        EXPECT_EQ(l.matchKeyword(c.keyword), c.matches) << c.text;
        EXPECT_EQ(std::string(l.start, l.length), c.rest) << c.text;
    }
}

TEST_F(PolyListTextTest, ImportReadsTheFieldsOfEachPolygon) {
    UObject* wall = texture("Wall01");
    // The text mixes upper and lower case, tabs and blanks, and CR LF with plain LF, none of which
    // may change what is read.
    const std::string text = "Begin PolyList\r\n"
                             "  begin polygon item=LowerCase texture=Pkg.Wall01 flags=-2147483648 link=3  \r\n"
                             "\tORIGIN 1,2\r\n"
                             "   Normal 9,9,9\r\n"
                             "   Pan U=70000 V=-2\r\n"
                             "   TextureU 1,0,0\r\n"
                             "   TextureV 0,1,0\r\n"
                             "   Vertex 0,0,0\r\n"
                             "   Vertex 0,0,0\r\n"
                             "   Vertex 0,64,0\r\n"
                             "   Vertex 64,64,0\r\n"
                             "   End Polygon\r\n"
                             "   Begin Polygon Item=Other Texture=Nowhere.Wall01 Flags=9 Link=X\n"
                             "   Vertex 0,0,0\n"
                             "   Vertex 0,0,64\n"
                             "   Vertex 64,0,64\n"
                             "   End Polygon\n"
                             "End PolyList\r\n";
    const std::vector<Poly> polys = imported(text);
    ASSERT_EQ(polys.size(), 2u);
    const Poly& first = polys[0];
    EXPECT_EQ(first.itemName.toString(), "LowerCase");
    EXPECT_EQ(first.texture, wall);
    // The number is read back as the top bit alone, and the reader doesn't keep that bit, so no
    // flags are left.
    EXPECT_EQ(first.polyFlags, 0u);
    EXPECT_EQ(first.link, 3);
    // The pan is held in 16 bits, so 70000 wraps around to 4464.
    EXPECT_EQ(first.panU, int16_t(70000 - 65536));
    EXPECT_EQ(first.panV, -2);
    EXPECT_TRUE(near(first.base, {1, 2, 0}, 0));
    // The repeated vertex is dropped and the normal comes from the vertices, not the Normal line.
    EXPECT_EQ(first.vertices.size(), 3u);
    // The kept vertices are (0,0), (0,64) and (64,64). The cross product of their edges (0,64,0)
    // and (64,0,0) is (0,0,-4096), so the normal points down.
    EXPECT_TRUE(near(first.normal, {0, 0, -1}));
    EXPECT_TRUE(near(first.textureU, {1, 0, 0}, 0));
    EXPECT_EQ(first.actor, nullptr);
    EXPECT_EQ(first.brushPoly, -1);

    const Poly& second = polys[1];
    // An object called Wall01 exists, but in Pkg. The package in the text counts, so the texture
    // stays null and the polygon is still read.
    EXPECT_EQ(second.texture, nullptr);
    EXPECT_EQ(second.polyFlags, 9u);
    // A link that is present but not a number reads as 0; without the key it would stay at -1.
    EXPECT_EQ(second.link, 0);
    EXPECT_TRUE(near(second.base, {0, 0, 0}, 0));
    // Default axes when the text gives none.
    EXPECT_FALSE(near(second.textureU, {}, 0));
}

TEST(PolyListText, ImportLinesTable) {
    const std::string triangle = "Vertex 0,0,0\nVertex 64,0,0\nVertex 0,64,0\n";
    struct Case {
        const char* what;
        std::string text;
        size_t polygons;
        size_t vertices; // of the first polygon
        Vector base;     // of the first polygon
    };
    // Even vertices lie on the y axis and odd ones on the x axis, so no two neighbours coincide
    // and only the limit of sixteen can shorten the polygon.
    std::string twenty = "Begin Polygon\n";
    for (int i = 0; i < 20; ++i)
        twenty += "Vertex " + std::to_string(i % 2 ? 10 * i : 0) + "," + std::to_string(i % 2 ? 0 : 10 * i) + ",0\n";
    twenty += "End Polygon\n";
    // A polygon is added at End Polygon and only if it is usable: too few vertices, a value that
    // isn't finite or a normal that can't be computed drops it. In the overflow case the edges of
    // 1e20 multiply to 1e40, beyond the float range of about 3.4e38.
    const Case cases[] = {
        {"plain", "Begin Polygon\nOrigin 5,5,5\n" + triangle + "End Polygon\n", 1, 3, {5, 5, 5}},
        {"no origin: first vertex", "Begin Polygon\nVertex 3,0,0\nVertex 64,0,0\nVertex 0,64,0\nEnd Polygon\n", 1,
         3, {3, 0, 0}},
        {"CR LF and trailing blanks",
         "Begin Polygon  \r\nVertex 0,0,0 \r\nVertex 64,0,0\r\r\nVertex 0,64,0\r\nEnd Polygon \r\n", 1, 3, {}},
        {"twenty vertices keep sixteen", twenty, 1, 16, {}},
        {"two vertices dropped", "Begin Polygon\nVertex 0,0,0\nVertex 64,0,0\nEnd Polygon\n", 0, 0, {}},
        {"joined keywords", "BeginPolygon\nVertexes 1,1,1\n" + triangle + "EndPolygon\n", 0, 0, {}},
        {"stops at End PolyList",
         "Begin Polygon\n" + triangle + "End Polygon\n  END\tPOLYLIST\nBegin Polygon\n" + triangle + "End Polygon\n",
         1, 3, {}},
        {"read to the end without it", "Begin Polygon\n" + triangle + "End Polygon", 1, 3, {}},
        {"last line without LF", "Begin Polygon\n" + triangle + "End Polygon  \r", 1, 3, {}},
        {"origin with two numbers", "Begin Polygon\nOrigin 1,2\n" + triangle + "End Polygon\n", 1, 3, {1, 2, 0}},
        {"origin abc", "Begin Polygon\nOrigin abc\n" + triangle + "End Polygon\n", 1, 3, {}},
        {"tab before a keyword", "\tBegin\tPolygon\n\t" + triangle + "\tEnd Polygon\n", 1, 3, {}},
        {"no block", triangle, 0, 0, {}},
        {"empty", "", 0, 0, {}},
        {"End Polygon repeated", "Begin Polygon\n" + triangle + "End Polygon\nEnd Polygon\n", 1, 3, {}},
        {"vertices after End Polygon",
         "Begin Polygon\n" + triangle + "End Polygon\nOrigin 1,1,1\n" + triangle + "End Polygon\n",
         1,
         3,
         {}},
        {"no Begin Polygon", triangle + "End Polygon\n", 0, 0, {}},
        {"NaN vertex",
         "Begin Polygon\nVertex 0,0,0\nVertex 64,nan,0\nVertex 0,64,0\nEnd Polygon\n",
         0,
         0,
         {}},
        {"infinite vertex",
         "Begin Polygon\nVertex 0,0,0\nVertex -inf,0,0\nVertex 0,64,0\nEnd Polygon\n",
         0,
         0,
         {}},
        {"past the float range",
         "Begin Polygon\nVertex 0,0,0\nVertex 1e39,0,0\nVertex 0,64,0\nEnd Polygon\n",
         0,
         0,
         {}},
        {"edges whose product overflows",
         "Begin Polygon\nVertex 0,0,0\nVertex 1e20,0,0\nVertex 0,1e20,0\nEnd Polygon\n",
         0,
         0,
         {}},
        {"NaN origin", "Begin Polygon\nOrigin nan,0,0\n" + triangle + "End Polygon\n", 0, 0, {}},
        {"infinite TextureU", "Begin Polygon\nTextureU inf,0,0\n" + triangle + "End Polygon\n", 0, 0, {}},
        {"NaN TextureV", "Begin Polygon\nTextureV 0,0,NAN\n" + triangle + "End Polygon\n", 0, 0, {}},
    };
    for (const Case& c : cases) {
        const std::vector<Poly> polys = imported(c.text);
        ASSERT_EQ(polys.size(), c.polygons) << c.what;
        // The cases that expect no polygon have no first one to look at.
        if (polys.empty()) continue;
        EXPECT_EQ(polys[0].vertices.size(), c.vertices) << c.what;
        EXPECT_TRUE(near(polys[0].base, c.base, 0)) << c.what;
    }
    // Each Begin Polygon starts afresh: nothing of the polygon before it carries over.
    const std::vector<Poly> two =
        imported("Begin Polygon Item=A Flags=8 Link=4\nPan U=3 V=4\nOrigin 1,1,1\nTextureU 1,0,0\nBegin Polygon\n" +
                 triangle + "End Polygon\n");
    // The first block has no End Polygon, so the second Begin Polygon discards it and only the
    // second block is added.
    ASSERT_EQ(two.size(), 1u);
    EXPECT_TRUE(two[0].itemName.isNone());
    EXPECT_EQ(two[0].polyFlags, 0u);
    EXPECT_EQ(two[0].link, -1);
    EXPECT_EQ(two[0].panU, 0);
    EXPECT_TRUE(near(two[0].base, {}, 0));
}

// The expected result of writing and reading a polygon: its finalised copy, without actor or brush polygon.
::testing::AssertionResult readBack(const Poly& original, const Poly& got) {
    Poly expected = original;
    // The reader works the normal out from the vertices, so the original one is cleared to make
    // finalize do the same.
    expected.normal = {};
    // The reader stops at sixteen vertices, so a longer polygon is compared by its first sixteen.
    if (expected.vertices.size() > 16) expected.vertices.resize(16);
    // Finalize also drops repeated vertices and fills in missing texture axes, as happens on
    // reading.
    if (geometry::finalize(expected) != 0) return ::testing::AssertionFailure() << "degenerate";
    if (got.vertices.size() != expected.vertices.size())
        return ::testing::AssertionFailure() << got.vertices.size() << " vertices, not " << expected.vertices.size();
    for (size_t k = 0; k < got.vertices.size(); ++k)
        if (auto r = near(got.vertices[k], expected.vertices[k], 1e-6f); !r) return r << " vertex " << k;
    // Six decimals are written, so a value can be off by half a millionth.
    for (auto [a, b] : {std::pair{got.base, expected.base}, std::pair{got.textureU, expected.textureU},
                        std::pair{got.textureV, expected.textureV}})
        if (auto r = near(a, b, 1e-6f); !r) return r;
    // The normal gets a wider tolerance because it is computed anew from rounded vertices.
    if (auto r = near(got.normal, expected.normal, 1e-4f); !r) return r << " normal";
    // The mask clears bits 16, 24, 25, 30 and 31, which don't survive the reading. Actor and brush
    // polygon are not in the text and must come back as their defaults.
    if (got.polyFlags != (original.polyFlags & 0x3CFEFFFFu) || got.link != original.link ||
        got.itemName != original.itemName || got.texture != original.texture || got.panU != original.panU ||
        got.panV != original.panV || got.actor || got.brushPoly != -1)
        return ::testing::AssertionFailure() << "fields differ";
    return ::testing::AssertionSuccess();
}

TEST_F(PolyListTextTest, PrimitivesAndARebuiltLevelReadBackAsWritten) {
    UObject* wall = texture("RoundWall");
    std::vector<std::vector<Poly>> lists;
    UPolys sheet, cube, cylinder;
    buildSheetBrush(sheet, wall, 256, 128);
    // This list has no texture and a height with a fraction, which the other two primitives don't
    // cover.
    buildCubeBrush(cube, nullptr, 256, 128, 96.5f);
    buildCylinderBrush(cylinder, 24, wall, 300, 77);
    lists = {sheet.polys, cube.polys, cylinder.polys};

    // A rebuilt level's polygons carry actors, brush polygons, the Cut mark and textures.
    model()->polys = make<UPolys>("Engine.Polys");
    UObject* room = addBrushActor(BrushShape::Box, {512, 384, 256}, 2, 0, {.location = {10, 20, 30}});
    UObject* pillar = addBrushActor(BrushShape::Cylinder, {64, 0, 256}, 1, 0, {.location = {10, 20, 30}});
    for (UObject* brush : {room, pillar})
        for (Poly& poly : geometry::brushModel(brush)->polys->polys) {
            // Set on the brushes before the rebuild, so that the level's polygons get the texture
            // and the pan from them.
            poly.texture = wall;
            poly.panU = 7;
        }
    ::testing::internal::CaptureStderr();
    rebuildGeometry(level());
    ::testing::internal::GetCapturedStderr();
    // The list must not be trivially short, and the next line needs a first polygon.
    ASSERT_GT(model()->polys->polys.size(), 10u);
    // Makes sure that one polygon has a flag that is written but not read back.
    model()->polys->polys[0].polyFlags |= 0x80000000;
    lists.push_back(model()->polys->polys);

    for (const std::vector<Poly>& list : lists) {
        UPolys polys;
        polys.polys = list;
        const std::vector<Poly> back = imported(exportPolyList(polys));
        // The counts must agree before polygons are compared by position; a single dropped one
        // would shift all that follow.
        ASSERT_EQ(back.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_TRUE(readBack(list[i], back[i])) << "polygon " << i;
    }
}

} // namespace
} // namespace vc::test
