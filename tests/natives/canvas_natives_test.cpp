/*
 * Drives the canvas natives through script functions of a test canvas and compares the drawing
 * calls and the position they leave behind. A test writes inputs into the canvas object's
 * properties, runs a script function by name, then reads the moved position from the same
 * properties and the drawn tiles from the RecordingCanvas that SetUp installs in the global
 * canvasHooks(). Properties keep their values between runs, so several tests build on the position
 * the last call left. The text layout is also called directly and compared with literalLayout, the
 * reference measure defined here.
 */
#include "engine/natives/canvas_natives.h"

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "tests/fixtures/bitmap_fonts.h"
#include "tests/fixtures/recording_canvas.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::RecordingCanvas;

// The layout as first written down: every candidate line measured from its start.
float literalLayout(const UFont* font, const std::string& text, std::vector<std::string>& lines, float& widest,
                    float wrap, float spacing) {
    // widest and lines are outputs; lines is appended to, not cleared. The return value is the
    // height: one line height per line, and one for an empty text although no line is stored.
    widest = 0;
    const float h = UFont::lineHeight(font);
    if (text.empty()) return h;
    float total = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t cursor = start;
        size_t end;
        for (;;) {
            size_t next = text.find(' ', cursor);
            if (next == std::string::npos) next = text.size();
            while (next < text.size() && text[next] == ' ')
                ++next;
            const float w = UFont::textWidth(font, next - start, text.data() + start, spacing);
            // With wrap 30, "aaa bbb" first measures 21 and moves cursor to 4, then measures 39
            // and breaks back at 4. The cursor > start condition keeps a lone word that is too
            // wide from giving an empty line, which would loop for ever.
            if (cursor > start && w > wrap) {
                end = cursor;
                break;
            }
            if (w <= wrap && next < text.size()) {
                cursor = next;
                continue;
            }
            // Reached at the end of the text or when the first word alone exceeds wrap; that word
            // gets a line to itself, so start still advances.
            end = next;
            break;
        }
        widest = std::max(widest, UFont::textWidth(font, end - start, text.data() + start, spacing));
        total += h;
        lines.push_back(text.substr(start, end - start));
        start = end;
        while (start < text.size() && text[start] == ' ')
            ++start;
    }
    return total;
}

class CanvasNatives : public ::testing::Test {
protected:
    void SetUp() override {
        startEngine(test::kitGameDataDir().string());
        canvas = objects::constructObject(objects::findClass("EngineTest.TestCanvas"),
                                          objects::findOrCreatePackage(Name("CanvasTests")), Name("C"), 0);
        ASSERT_NE(canvas, nullptr);
        // a, b ... 6 wide, the space 3, all 12 high.
        font = test::makeBitmapFont("Fonts", "Plain", test::asciiGlyphs(6));
        ASSERT_NE(font, nullptr);
        object("Font") = font;
        f("ClipX") = 100;
        f("ClipY") = 50;
        // The hooks outlive this fixture and are emptied first, so callbacks set elsewhere cannot
        // fire here. They then hold the address of the device member, which TearDown has to remove
        // before the fixture is destroyed.
        canvasHooks() = {};
        canvasHooks().device = &device;
    }
    void TearDown() override { canvasHooks() = {}; }

    float& f(const char* name) { return *reinterpret_cast<float*>(canvas->propertyValue(Name(name), 0)); }
    // Also used for bool properties, where assigning 1 or 0 replaces the whole 32-bit word that
    // holds the flag.
    int32_t& i(const char* name) { return *reinterpret_cast<int32_t*>(canvas->propertyValue(Name(name), 0)); }
    uint8_t& byte(const char* name) { return *canvas->propertyValue(Name(name), 0); }
    UObject*& object(const char* name) {
        return *reinterpret_cast<UObject**>(canvas->propertyValue(Name(name), 0));
    }
    std::string& text() { return *reinterpret_cast<std::string*>(canvas->propertyValue(Name("Text"), 0)); }
    void run(const char* function) {
        ScriptCall call = ScriptCall::forEvent(canvas, Name(function));
        ASSERT_TRUE(call.valid()) << function;
        call.invoke();
    }
    UTexture* texture() {
        return dynamic_cast<UTexture*>(objects::constructObject(objects::findClass("Engine.Texture"),
                                                               objects::findOrCreatePackage(Name("CanvasTests")),
                                                               Name("Tex"), 0));
    }
    UObject* actor() {
        return objects::constructObject(objects::findClass("EngineTest.NativeTestActor"),
                                        objects::findOrCreatePackage(Name("CanvasTests")), Name("Seen"), 0);
    }
    bool hidden(UObject* a) {
        uint32_t word = 0;
        std::memcpy(&word, a->propertyValue(Name("bHidden"), 0), 4);
        return word != 0;
    }

    RecordingCanvas device;
    UObject* canvas = nullptr;
    UFont* font = nullptr;
};

TEST_F(CanvasNatives, RegisteredUnderTheirNumbers) {
    const std::pair<int, Native> natives[] = {
        {464, nativeCanvasStrLen},          {465, nativeCanvasDrawText},        {466, nativeCanvasDrawTile},
        {467, nativeCanvasDrawActor},       {468, nativeCanvasDrawTileClipped}, {469, nativeCanvasDrawTextClipped},
        {470, nativeCanvasTextSize},        {471, nativeCanvasDrawClippedActor}, {480, nativeCanvasDrawPortal}};
    for (const auto& [number, native] : natives)
        EXPECT_EQ(vm::registry().natives[size_t(number)], native) << number;
}

TEST_F(CanvasNatives, LayoutBreaksAfterSpacesOnly) {
    // Letters advance by 6 and the space by 3. Take the text with leading spaces at wrap 20: the
    // two spaces (6) fit, adding "aa   " makes 27 and breaks, that word is 21 and stands alone as
    // too wide, and "bb" follows.
    const struct {
        std::string text;
        float wrap;
        std::vector<std::string_view> lines;
        float widest;
    } cases[] = {
        {"aaa bbb", 30, {"aaa ", "bbb"}, 21},      // "aaa " is 21, the whole 39
        {"aaa bbb", 39, {"aaa bbb"}, 39},          // equal to the wrap width fits
        {"aaaaaa b", 20, {"aaaaaa ", "b"}, 39},    // a word wider than the line stands alone
        {"aa\nbb cc", 1000, {"aa\nbb cc"}, 39},    // the line feed (no glyph) breaks nothing
        {"  aa   bb", 20, {"  ", "aa   ", "bb"}, 21}, // leading spaces are a word of their own
        {"", 10, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string_view> lines;
        // Starts at -1 so that the empty text proves layoutCanvasText sets widest to 0 itself.
        float widest = -1;
        const float height = layoutCanvasText(font, c.text, &lines, widest, c.wrap, 0.0f);
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(widest, c.widest);
        EXPECT_EQ(height, 12.0f * float(std::max<size_t>(1, c.lines.size())));
    }
}

TEST_F(CanvasNatives, LayoutMatchesTheLineByLineMeasureOnRandomTexts) {
    std::mt19937 random(7);
    // Two of the six characters are spaces, which makes runs of them common; the line feed and
    // \xC8 have no glyph in the font. The -1 below leaves out the terminating zero.
    const char alphabet[] = "ab  \n\xC8";
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 40, ' ');
        for (char& c : text)
            c = alphabet[random() % (sizeof alphabet - 1)];
        const float wrap = float(random() % 60);
        const float spacing = float(random() % 3) - 0.5f;
        std::vector<std::string_view> lines;
        std::vector<std::string> expected;
        float widest = 0, expectedWidest = 0;
        const float height = layoutCanvasText(font, text, &lines, widest, wrap, spacing);
        const float expectedHeight = literalLayout(font, text, expected, expectedWidest, wrap, spacing);
        ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.end()), expected) << text << " @" << wrap;
        // The widths here are multiples of 0.5, which float holds exactly, so the sums can be
        // compared without a tolerance.
        ASSERT_EQ(widest, expectedWidest) << text;
        ASSERT_EQ(height, expectedHeight) << text;
    }
}

TEST_F(CanvasNatives, PositionMovesTheSameWithoutADevice) {
    UTexture* tex = texture();
    // The start position is set once and the three calls then run on from one another, with CurX,
    // CurY and CurYL noted after each call.
    const auto scenario = [&] {
        f("CurX") = 5;
        f("CurY") = 7;
        f("CurYL") = 0;
        f("SpaceX") = 1;
        object("Tex") = tex;
        f("TXL") = 40, f("TYL") = 16, f("TUL") = 40, f("TVL") = 16;
        std::vector<float> seen;
        for (const char* call : {"CallDrawTile", "CallDrawTileClipped", "CallDrawTextDefault"}) {
            text() = "aaa bbb ccc";
            run(call);
            seen.insert(seen.end(), {f("CurX"), f("CurY"), f("CurYL")});
        }
        return seen;
    };
    const std::vector<float> with = scenario();
    EXPECT_FALSE(device.calls.empty());
    canvasHooks().device = nullptr;
    EXPECT_EQ(scenario(), with);
    // Tile 40 + 1, clipped tile 40 + 1, then the text's CR.
    EXPECT_EQ(with, (std::vector<float>{46, 7, 16, 87, 7, 16, 0, 7 + 12 + 16, 0}));
}

TEST_F(CanvasNatives, TilesCarryStyleColourAndSmoothing) {
    UTexture* tex = texture();
    object("Tex") = tex;
    f("TXL") = 8, f("TYL") = 4, f("TU") = 1, f("TV") = 2, f("TUL") = 3, f("TVL") = 5;
    f("OrgX") = 100, f("OrgY") = 200, f("CurX") = 1, f("CurY") = 2, f("SpaceX") = 0.5f;
    // The bytes are red, green, blue, alpha: 0x80 becomes 128/255. The alpha byte 0x10 must not
    // reach the tile, whose alpha is expected to be 1.
    std::memcpy(canvas->propertyValue(Name("DrawColor"), 0), "\xFF\x80\x00\x10", 4);
    // Style 0 draws nothing, 1 and 4 reach the device as given, and 5 and 9 arrive as 1.
    const struct {
        uint8_t style, drawn;
        bool noSmooth;
    } cases[] = {{0, 0, false}, {1, 1, false}, {4, 4, true}, {5, 1, false}, {9, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        device.calls.clear();
        byte("Style") = c.style;
        i("bNoSmooth") = c.noSmooth;
        // CurX is not reset between cases, so it climbs 1, 9.5, 18 and so on. The move by TXL 8 +
        // SpaceX 0.5 happens for style 0 too.
        const float curX = f("CurX");
        run("CallDrawTile");
        EXPECT_EQ(f("CurX"), curX + 8.5f);
        if (c.drawn == 0) {
            EXPECT_TRUE(device.calls.empty());
            continue;
        }
        ASSERT_EQ(device.calls.size(), 1u);
        const RecordingCanvas::Call& tile = device.calls[0];
        EXPECT_EQ(tile.texture, tex);
        EXPECT_EQ(tile.style, c.drawn);
        EXPECT_EQ(tile.smooth, !c.noSmooth);
        EXPECT_EQ(tile.x, 100 + curX);
        EXPECT_EQ(tile.y, 202);
        EXPECT_EQ(std::vector<float>({tile.width, tile.height, tile.u, tile.v, tile.ul, tile.vl}),
                  std::vector<float>({8, 4, 1, 2, 3, 5}));
        EXPECT_EQ(tile.color.R, 1.0f);
        EXPECT_EQ(tile.color.G, 128.0f / 255.0f);
        EXPECT_EQ(tile.color.B, 0.0f);
        EXPECT_EQ(tile.color.A, 1.0f);
    }
}

TEST_F(CanvasNatives, ClippedTilesAreCutAtTheEdges) {
    object("Tex") = texture();
    f("SpaceX") = 2;
    // First the given position, size, texture span and clip width, then what must be drawn. At the
    // left edge 10 of 40 units are cut, so U rises by 10 and UL falls to 30, and CurX ends at 0 +
    // 30 + 2. At the right 20 of 40 remain, so UL is halved from 64 to 32.
    const struct {
        float curX, XL, U, UL, clipX;
        float drawnX, drawnXL, drawnU, drawnUL, endX;
    } cases[] = {
        {-10, 40, 0, 40, 100, 0, 30, 10, 30, 32}, // left edge
        {80, 40, 0, 64, 100, 80, 20, 0, 32, 102}, // 20 of room to the right
        {10, 40, 4, 40, 100, 10, 40, 4, 40, 52},  // inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.curX);
        device.calls.clear();
        f("CurX") = c.curX, f("CurY") = 0, f("ClipX") = c.clipX;
        f("TXL") = c.XL, f("TYL") = 10, f("TU") = c.U, f("TV") = 0, f("TUL") = c.UL, f("TVL") = 10;
        run("CallDrawTileClipped");
        ASSERT_EQ(device.calls.size(), 1u);
        const RecordingCanvas::Call& tile = device.calls[0];
        EXPECT_EQ(tile.x, c.drawnX);
        EXPECT_EQ(tile.width, c.drawnXL);
        EXPECT_EQ(tile.u, c.drawnU);
        EXPECT_EQ(tile.ul, c.drawnUL);
        EXPECT_EQ(f("CurX"), c.endX);
    }
    // The vertical axis the same way: 10 rows above the top are cut.
    device.calls.clear();
    f("CurX") = 0, f("CurY") = -10, f("TYL") = 40, f("TV") = 0, f("TVL") = 40;
    run("CallDrawTileClipped");
    ASSERT_EQ(device.calls.size(), 1u);
    EXPECT_EQ(f("CurY"), 0);
    EXPECT_EQ(device.calls[0].height, 30);
    EXPECT_EQ(device.calls[0].v, 10);
    // Nothing left after clipping: nothing drawn, the position still moves.
    device.calls.clear();
    f("CurX") = 120, f("CurY") = 0, f("TXL") = 10;
    run("CallDrawTileClipped");
    EXPECT_TRUE(device.calls.empty());
    // The width is cut to the room left, 100 - 120 = -20, and that negative width plus SpaceX 2 is
    // what moves CurX, back to 102.
    EXPECT_EQ(f("CurX"), 120 + 2 - 20);
}

TEST_F(CanvasNatives, DrawTextWrapsAtTheClipWidthAndCentres) {
    f("OrgX") = 1000, f("OrgY") = 2000, f("CurX") = 100, f("CurY") = 5, f("ClipX") = 30;
    text() = "aaa bbb";
    i("bFlag") = 0;
    run("CallDrawText");
    // Two lines from x 100, the second one line height lower.
    std::vector<RecordingCanvas::Call> tiles = device.tiles();
    // One tile per character, the space included: tiles 0 to 3 are "aaa " and tile 4 opens the
    // second line.
    ASSERT_EQ(tiles.size(), 7u);
    EXPECT_EQ(tiles[0].x, 1100);
    EXPECT_EQ(tiles[0].y, 2005);
    EXPECT_EQ(tiles[4].x, 1100);
    EXPECT_EQ(tiles[4].y, 2017);
    EXPECT_EQ(f("CurX"), 100 + 21);
    EXPECT_EQ(f("CurY"), 5 + 24);
    EXPECT_EQ(f("CurYL"), 24);

    // Centred: each line in the clip width, then moved by CurX.
    device.calls.clear();
    i("bCenter") = 1;
    f("CurX") = 100;
    run("CallDrawText");
    tiles = device.tiles();
    ASSERT_EQ(tiles.size(), 7u);
    // The trailing space counts: "aaa " is 21 wide and moves in by 4.5, "bbb" is 18 wide and moves
    // in by 6.
    EXPECT_EQ(tiles[0].x, 1100 + (30 - 21) * 0.5f);
    EXPECT_EQ(tiles[4].x, 1100 + (30 - 18) * 0.5f);

    // CR (the default): down by the height, then by CurYL.
    f("CurX") = 3, f("CurY") = 0, f("CurYL") = 50;
    run("CallDrawTextDefault");
    EXPECT_EQ(f("CurX"), 0);
    EXPECT_EQ(f("CurY"), 24 + 50);
    EXPECT_EQ(f("CurYL"), 0);

    // An empty text without CR still moves down one (truncated) line height.
    font->pages['A'].glyphs[0].height = 13;
    f("CurX") = 3, f("CurY") = 0.5f, f("CurYL") = 0;
    text() = "";
    run("CallDrawText");
    EXPECT_EQ(f("CurX"), 3);
    // The height is the tallest glyph's 13, cut to a whole number, while the fraction already in
    // CurY stays: 0.5 + 13.
    EXPECT_EQ(f("CurY"), 13.5f);
    EXPECT_EQ(f("CurYL"), 13);
    // Style 0: nothing drawn and no size.
    device.calls.clear();
    byte("Style") = 0;
    text() = "aaa";
    run("CallDrawText");
    EXPECT_TRUE(device.calls.empty());
    EXPECT_EQ(f("CurY"), 13.5f);
}

TEST_F(CanvasNatives, HotKeysAreUnderlinedInsideOneClip) {
    f("OrgX") = 10, f("OrgY") = 20, f("CurX") = 3, f("CurY") = 4, f("ClipX") = 60, f("ClipY") = 30;
    // An ampersand before a character is dropped and that character underlined; a doubled one
    // shows as a single ampersand without an underline. A trailing one stays, as does one after
    // the first hot key, and with check off the text is drawn as given.
    const struct {
        const char* given;
        bool check;
        std::string shown;
        int underlined; // character index, -1 for none
    } cases[] = {{"&File", true, "File", 0},        {"Save && Quit", true, "Save & Quit", -1},
                 {"a&", true, "a&", -1},           {"E&xit &Now", true, "Exit &Now", 1},
                 {"&File", false, "&File", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        device.calls.clear();
        text() = c.given;
        i("bFlag") = c.check;
        run("CallDrawTextClipped");
        ASSERT_GE(device.calls.size(), 2u);
        EXPECT_EQ(device.calls.front().kind, "clip");
        EXPECT_EQ(std::vector<float>({device.calls[0].x, device.calls[0].y, device.calls[0].width,
                                      device.calls[0].height}),
                  std::vector<float>({10, 20, 60, 30}));
        EXPECT_EQ(device.calls.back().kind, "unclip");
        const std::vector<RecordingCanvas::Call> tiles = device.tiles();
        // The underline is one more tile, drawn last: the '_' glyph at the x of the marked
        // character.
        ASSERT_EQ(tiles.size(), c.shown.size() + (c.underlined >= 0 ? 1 : 0));
        for (size_t k = 0; k < c.shown.size(); ++k) {
            const Glyph* glyph = font->glyph(uint8_t(c.shown[k]));
            EXPECT_EQ(tiles[k].u, float(glyph->X)) << k;
        }
        if (c.underlined >= 0) {
            EXPECT_EQ(tiles.back().u, float(font->glyph('_')->X));
            EXPECT_EQ(tiles.back().x, tiles[size_t(c.underlined)].x);
        }
        EXPECT_EQ(f("CurX"), 3);
        EXPECT_EQ(f("CurY"), 4);
    }
}

TEST_F(CanvasNatives, SizesAsLaidOutAndByGlyphs) {
    f("CurX") = 12.7f, f("CurY") = -3.5f, f("ClipX") = 30, f("SpaceX") = 0.25f;
    text() = "aaa bbb";
    run("CallStrLen");
    // Truncated towards zero: -3.5 becomes -3, where rounding down would give -4.
    EXPECT_EQ(f("CurX"), 12);
    EXPECT_EQ(f("CurY"), -3);
    // Four characters at 0.25 add 1 to 21. The whole text would be 40.75, over the clip width of
    // 30, so StrLen reports two wrapped lines.
    EXPECT_EQ(f("OutXL"), 22); // "aaa " with the spacing
    EXPECT_EQ(f("OutYL"), 24);

    font->pages['b'].glyphs[0].height = 15;
    text() = "ab\xC8 ";
    run("CallTextSize");
    // SpaceX does not count here, and \xC8 without a glyph adds no width. The height is that of
    // the tallest character present, the raised b.
    EXPECT_EQ(f("OutXL"), 6 + 6 + 3);
    EXPECT_EQ(f("OutYL"), 15);
    text() = "";
    run("CallTextSize");
    EXPECT_EQ(f("OutXL"), 0);
    EXPECT_EQ(f("OutYL"), 0);

    // Without a font TextSize writes nothing; StrLen gives 0.
    object("Font") = nullptr;
    f("OutXL") = 7;
    text() = "ab";
    run("CallTextSize");
    EXPECT_EQ(f("OutXL"), 7);
    run("CallStrLen");
    EXPECT_EQ(f("OutXL"), 0);
}

TEST_F(CanvasNatives, ActorsAreShownOnlyForTheirCallback) {
    UObject* a = actor();
    object("Target") = a;
    std::vector<std::string> seen;
    for (bool installed : {false, true}) {
        SCOPED_TRACE(installed);
        canvasHooks() = {};
        if (installed) {
            canvasHooks().drawActor = [&](UObject* who, bool clearZ) {
                EXPECT_FALSE(hidden(who));
                seen.push_back("actor " + std::to_string(clearZ));
            };
            canvasHooks().drawClippedActor = [&](UObject* who, float left, float top, float width, float height) {
                EXPECT_FALSE(hidden(who));
                seen.push_back("clipped " + std::to_string(int(left)) + " " + std::to_string(int(top)) + " " +
                               std::to_string(int(width)) + " " + std::to_string(int(height)));
            };
        }
        for (const char* call : {"CallDrawActor", "CallDrawActorClearZ", "CallDrawClippedActor"}) {
            // Cleared before each call, so the check after it proves that this very call set
            // bHidden, whether or not a callback is installed.
            std::memset(a->propertyValue(Name("bHidden"), 0), 0, 4);
            i("A1") = 1, i("A2") = 2, i("A3") = 3, i("A4") = 4;
            run(call);
            EXPECT_TRUE(hidden(a)) << call;
        }
    }
    // The first pass, without callbacks, adds nothing. The values 1, 2, 3, 4 in A1 to A4 reach the
    // clipped callback as width, height, left and top.
    EXPECT_EQ(seen, (std::vector<std::string>{"actor 0", "actor 1", "clipped 3 4 1 2"}));
    // No actor: no call.
    object("Target") = nullptr;
    run("CallDrawActor");
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(CanvasNatives, PortalsPassEveryParameter) {
    struct Portal {
        int32_t x, y, w, h;
        UObject* camera;
        Vector location;
        Rotator rotation;
        float fov;
        bool clearZ;
    };
    std::vector<Portal> portals;
    canvasHooks().drawPortal = [&](int32_t x, int32_t y, int32_t w, int32_t h, UObject* camera,
                                   const Vector& location, const Rotator& rotation, float fov, bool clearZ) {
        portals.push_back({x, y, w, h, camera, location, rotation, fov, clearZ});
    };
    UObject* a = actor();
    object("Target") = a;
    i("A1") = 1, i("A2") = 2, i("A3") = 3, i("A4") = 4;
    f("CurX") = 9;
    // The two calls deliver different fov and clearZ values, 90 and true against 60 and false,
    // which shows that both are passed on and not fixed.
    run("CallDrawPortal");
    run("CallDrawPortalWith");
    ASSERT_EQ(portals.size(), 2u);
    EXPECT_EQ(std::vector<int32_t>({portals[0].x, portals[0].y, portals[0].w, portals[0].h}),
              std::vector<int32_t>({1, 2, 3, 4}));
    EXPECT_EQ(portals[0].camera, a);
    EXPECT_EQ(portals[0].location.Z, 3.0f);
    EXPECT_EQ(portals[0].rotation.Roll, 6);
    EXPECT_EQ(portals[0].fov, 90.0f);
    EXPECT_TRUE(portals[0].clearZ);
    EXPECT_EQ(portals[1].fov, 60.0f);
    EXPECT_FALSE(portals[1].clearZ);
    EXPECT_EQ(f("CurX"), 9);
}

} // namespace
} // namespace vc
