/*
 * Tests the natives with which scripts draw on a palettized texture, covering tiles, text, text
 * measurement and replacement of the whole texture, together with the palette remap tables they
 * use. A drawing test fills properties of one script actor, calls a script function of it that
 * takes no arguments, and compares the raw index bytes in the target's first mip. The fill value
 * differs from what a case should draw, so pixels left alone can be told from drawn ones. Tests
 * alter palettes, formats and mips in place, so the steps inside a test depend on their order.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/natives/scripted_texture_natives.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "tests/fixtures/bitmap_fonts.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using Colour = std::array<uint8_t, 3>;

// A fresh actor and an 8 x 4 target are built for each test, so changes to the palettes or the
// target do not reach the next one.
class ScriptedTextureNatives : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine starts before the first make call, which needs the script classes to be found
        // by name.
        startEngine(kitGameDataDir().string());
        actor = make("EngineTest.ScriptedTextureActor", "Painter");
        ASSERT_NE(actor, nullptr);
        // Entry i is the grey of brightness i, so on a target with this palette an expected index
        // can be read as a brightness.
        grey = palette("Grey", [](int i) { return Colour{uint8_t(i), uint8_t(i), uint8_t(i)}; });
        inverse = palette("Inverse", [](int i) { return Colour{uint8_t(255 - i), uint8_t(255 - i), uint8_t(255 - i)}; });
        // The palette must exist by now because the texture stores a pointer to it. The 32 bytes
        // of 200 are the value tests take as "not drawn".
        target = texture("Engine.ScriptedTexture", "Screen", grey, 8, 4, std::vector<uint8_t>(32, 200));
        set(actor, "Target", static_cast<UObject*>(target));
    }

    UObject* make(const std::string& cls, const std::string& name) {
        return objects::constructObject(objects::findClass(cls), objects::findOrCreatePackage(Name("STTest")),
                                        Name(name), 0);
    }
    // Entries are appended in index order, so colourOf(i) ends up at index i; 256 of them make the
    // palette full, which the remap requires.
    template <typename F> UPalette* palette(const std::string& name, F colourOf) {
        auto* p = dynamic_cast<UPalette*>(make("Engine.Palette", name));
        for (int i = 0; i < 256; ++i) {
            const Colour c = colourOf(i);
            const uint8_t bytes[4] = {c[0], c[1], c[2], 255};
            uint32_t packed;
            // Copying the bytes keeps red, green, blue and 255 in that memory order, whatever the
            // byte order of the machine.
            std::memcpy(&packed, bytes, 4);
            p->colors.push_back(packed);
        }
        return p;
    }
    UTexture* texture(const std::string& cls, const std::string& name, UPalette* pal, uint32_t w, uint32_t h,
                      std::vector<uint8_t> data) {
        // The class name is a parameter because the target must be a ScriptedTexture while sources
        // are plain textures.
        auto* t = dynamic_cast<UTexture*>(make(cls, name));
        set(t, "Palette", static_cast<UObject*>(pal));
        // The tests address this level as mips[0]. The data size is not tied to w and h here, so a
        // caller has to pass w x h bytes for a complete level.
        t->mips.push_back({.USize = w, .VSize = h, .data = std::move(data)});
        return t;
    }
    // Copies the raw bytes of value over the property, so T must have the size the property is
    // stored with: uint8_t for Format, uint32_t for bMasked, a UObject pointer for references.
    template <typename T> static void set(UObject* object, const char* property, T value) {
        uint8_t* at = object->propertyValue(Name(property), 0);
        // A failed assertion leaves only this helper, before the copy through null; the calling
        // test runs on.
        ASSERT_NE(at, nullptr) << property;
        std::memcpy(at, &value, sizeof value);
    }
    // A string owns memory, so it is assigned as an object; the byte copy in set would leave two
    // owners of one buffer.
    static void setText(UObject* object, const char* property, const std::string& text) {
        *reinterpret_cast<std::string*>(object->propertyValue(Name(property), 0)) = text;
    }
    // The reverse of set, with the same demand on the size of T.
    template <typename T> static T get(UObject* object, const char* property) {
        T value{};
        std::memcpy(&value, object->propertyValue(Name(property), 0), sizeof value);
        return value;
    }
    // The event gets no arguments. Its inputs have to be in the actor's properties before this
    // call, and results such as OutXL are read from there afterwards.
    void call(const char* function) {
        ScriptCall c = ScriptCall::forEvent(actor, Name(function));
        ASSERT_TRUE(c.valid()) << function;
        c.invoke();
    }
    // All eight numbers and the flag are rewritten on every call, so nothing is left over from the
    // previous tile.
    void tile(float x, float y, float xl, float yl, float u, float v, float ul, float vl, bool masked) {
        const std::pair<const char*, float> values[] = {{"X", x},   {"Y", y},   {"XL", xl}, {"YL", yl},
                                                        {"U", u},   {"V", v},   {"UL", ul}, {"VL", vl}};
        for (const auto& [name, value] : values) set(actor, name, value);
        set<uint32_t>(actor, "bMasked", masked ? 1 : 0);
        call("CallDrawTile");
    }
    std::vector<uint8_t>& pixels() { return target->mips[0].data; }
    // The row stride of 8 is fixed, so this holds only while the target has its initial width.
    uint8_t at(int x, int y) { return pixels()[size_t(y) * 8 + size_t(x)]; }

    UObject* actor = nullptr;
    UPalette* grey = nullptr;
    UPalette* inverse = nullptr;
    UTexture* target = nullptr;
};

TEST_F(ScriptedTextureNatives, RemapTables) {
    const PaletteRemap& same = paletteRemap(grey, grey);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(same[size_t(i)], i) << "same palette object copies indices";

    // With 16 entries the palette exists but is not full, and the loop expects it to be treated
    // exactly like a null one.
    UPalette* partial = dynamic_cast<UPalette*>(make("Engine.Palette", "Partial"));
    partial->colors.assign(16, 0xFFFFFFFFu);
    for (const UPalette* none : {static_cast<const UPalette*>(partial), static_cast<const UPalette*>(nullptr)}) {
        const PaletteRemap& zeros = paletteRemap(grey, none);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(zeros[size_t(i)], 0) << "no full destination palette";
        // With no usable source colours the indices are kept, whereas a missing destination above
        // gives zeros; the two sides are not symmetric.
        const PaletteRemap& kept = paletteRemap(none, grey);
        for (int i = 0; i < 256; ++i) ASSERT_EQ(kept[size_t(i)], i) << "no full source palette";
    }

    // Grey i is inverse 255 - i; grey 255 is nearest inverse 1 (index 0 is never chosen).
    const PaletteRemap flipped = paletteRemap(grey, inverse);
    // Index 0 stays 0 although inverse holds black at index 255.
    EXPECT_EQ(flipped[0], 0);
    EXPECT_EQ(flipped[1], 254);
    EXPECT_EQ(flipped[200], 55);
    // White sits at inverse index 0, which is left out, so the nearest is index 1 with brightness
    // 254.
    EXPECT_EQ(flipped[255], 1);

    // A colour at two indices maps to the lower; entry 0 stays 0 though its colour is present.
    UPalette* twice = palette("Twice", [](int i) { return Colour{uint8_t(i), 0, 0}; });
    std::memcpy(&twice->colors[9], &grey->colors[30], 4);
    std::memcpy(&twice->colors[5], &grey->colors[30], 4);
    // Black now also stands at index 7. A search that leaves out index 0 would answer 7 for grey
    // 0, so the 0 expected below comes from the fixed first entry.
    std::memcpy(&twice->colors[7], &grey->colors[0], 4);
    const PaletteRemap lower = paletteRemap(grey, twice);
    EXPECT_EQ(lower[30], 5);
    EXPECT_EQ(lower[0], 0);
    EXPECT_EQ(nearestPaletteIndex(twice, 30, 30, 30), 5);
    EXPECT_EQ(nearestPaletteIndex(nullptr, 30, 30, 30), 0);
    // Entries 50 and 40 differ from the wanted colour by 2 in red, one below and one above, so
    // both have the squared distance 4.
    UPalette* sparse = palette("Sparse", [](int i) {
        return i == 50 ? Colour{28, 30, 30} : i == 40 ? Colour{32, 30, 30} : Colour{200, 200, 200};
    });
    EXPECT_EQ(nearestPaletteIndex(sparse, 30, 30, 30), 40) << "equally near: the lower index";

    // A cached table follows a palette whose colours change.
    std::memcpy(&twice->colors[3], &grey->colors[30], 4);
    // The palette objects are the same as before, so a cache that looked only at their addresses
    // would still answer 5.
    EXPECT_EQ(paletteRemap(grey, twice)[30], 3);
}

TEST_F(ScriptedTextureNatives, DrawTile) {
    // Source texel (x, y) is 1 + x + 4y; (2, 1) is 0.
    std::vector<uint8_t> data(16);
    for (size_t i = 0; i < 16; ++i) data[i] = uint8_t(1 + i);
    // By the formula this texel would be 7; as 0 it serves the masked and unmasked cases.
    data[6] = 0;
    // Source and target share the grey palette, so the remap copies indices and the table below
    // can list texel values directly.
    UTexture* source = texture("Engine.Texture", "Tiles", grey, 4, 4, data);
    set(actor, "Tex", static_cast<UObject*>(source));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();

    struct Case {
        const char* name;
        float x, y, xl, yl, u, v, ul, vl;
        bool masked;
        std::vector<std::tuple<int, int, int>> expected; // x, y, index; every other pixel stays 200
    };
    // A pixel samples U + (x - X) * UL / XL, rounded down and wrapped to the source's width. With
    // X 0.5 and scale 1, pixel 0 samples -0.5, which becomes -1, wraps to column 3 and gives 4.
    // With UL 2 over XL 4 the columns are 0, 0, 1, 1. At X and Y of -3, pixel (0, 0) samples texel
    // (3, 3), which is 1 + 3 + 12 = 16. A U of 1e30 ends as 2147483647, whose remainder by 4 is 3.
    const std::vector<Case> cases = {
        {"XL 0", 0, 0, 0, 4, 0, 0, 4, 4, false, {}},
        {"YL 0", 0, 0, 4, 0, 0, 0, 4, 4, false, {}},
        {"negative XL", 4, 0, -4, 4, 0, 0, 4, 4, false, {}},
        {"clipped to the target", 6, 2, 4, 4, 0, 0, 4, 4, false, {{6, 2, 1}, {7, 2, 2}, {6, 3, 5}, {7, 3, 6}}},
        {"clipped before the target", -3, -3, 4, 4, 0, 0, 4, 4, false, {{0, 0, 16}}},
        {"masked index 0 stays", 0, 0, 1, 1, 2, 1, 1, 1, true, {}},
        {"unmasked index 0 writes 0", 0, 0, 1, 1, 2, 1, 1, 1, false, {{0, 0, 0}}},
        {"U wraps", 5, 0, 2, 1, 5, 0, 2, 1, false, {{5, 0, 2}, {6, 0, 3}}},
        {"negative U wraps", 0, 0, 1, 1, -1, 0, 1, 1, false, {{0, 0, 4}}},
        {"integer target coordinate", 0.5f, 0, 1.5f, 1, 0, 0, 1.5f, 1, false, {{0, 0, 4}, {1, 0, 1}}},
        {"scaled", 0, 0, 4, 1, 0, 0, 2, 1, false, {{0, 0, 1}, {1, 0, 1}, {2, 0, 2}, {3, 0, 2}}},
        {"NaN X", nan, 0, 4, 4, 0, 0, 4, 4, false, {}},
        {"infinite XL", 0, 0, inf, 4, 0, 0, 4, 4, false, {}},
        {"infinite U", 0, 0, 1, 1, -inf, 0, 1, 1, false, {}},
        {"NaN VL", 0, 0, 1, 1, 0, 0, 1, nan, false, {}},
        {"huge U saturates", 0, 0, 1, 1, 1e30f, 0, 1, 1, false, {{0, 0, 4}}},
        {"huge area clipped", -1e30f, 3, 2e30f, 1e30f, 0, 0, 0, 0, false,
         {{0, 3, 1}, {1, 3, 1}, {2, 3, 1}, {3, 3, 1}, {4, 3, 1}, {5, 3, 1}, {6, 3, 1}, {7, 3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pixels().assign(32, 200);
        tile(c.x, c.y, c.xl, c.yl, c.u, c.v, c.ul, c.vl, c.masked);
        std::vector<uint8_t> expected(32, 200);
        for (auto [x, y, index] : c.expected) expected[size_t(y) * 8 + size_t(x)] = uint8_t(index);
        // The whole target is compared, so a stray write outside the listed pixels fails as well.
        EXPECT_EQ(pixels(), expected);
    }

    // Another palette on the source: texels go through the remap (grey i is inverse 255 - i).
    set(source, "Palette", static_cast<UObject*>(inverse));
    pixels().assign(32, 200);
    tile(0, 0, 2, 1, 0, 0, 2, 1, false);
    // Source texel 1 has brightness 254 in the inverse palette, and that is index 254 in the
    // target's grey one.
    EXPECT_EQ(at(0, 0), 254);
    EXPECT_EQ(at(1, 0), 253);
}

TEST_F(ScriptedTextureNatives, TargetsAndSources) {
    UTexture* source = texture("Engine.Texture", "Solid", grey, 2, 2, {9, 9, 9, 9});
    set(actor, "Tex", static_cast<UObject*>(source));
    struct Case {
        const char* name;
        uint32_t w, h;
        size_t dataBefore, dataAfter;
        bool drawn;
    };
    // 4096 x 4096 is 16,777,216 texels, the most a target may have. 65536 x 65536 is 2 to the
    // 32nd, which would wrap to 0 in 32 bits and pass as small, so the product has to be formed in
    // a wider type.
    const Case cases[] = {
        {"short data grows with zeros", 8, 4, 3, 32, true},
        {"longer data is kept", 2, 2, 9, 9, true},
        {"4096 x 4096 is a target", 4096, 4096, 0, 4096u * 4096u, true},
        {"more texels than 4096 x 4096 are none", 4097, 4096, 0, 0, false},
        {"a product past 32 bits is none", 65536, 65536, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The old bytes are 5 and the source is 9, so kept, drawn and newly added bytes (0) can be
        // told apart.
        target->mips[0] = {.USize = c.w, .VSize = c.h, .data = std::vector<uint8_t>(c.dataBefore, 5)};
        tile(0, 0, 1, 1, 0, 0, 1, 1, false);
        // A rejected target must keep its size too: its data is not grown.
        EXPECT_EQ(pixels().size(), c.dataAfter);
        if (c.drawn) {
            EXPECT_EQ(pixels()[0], 9);
            // Byte 2 was there before the growth and lies outside the 1 x 1 tile, so it must have
            // kept its 5.
            if (c.dataBefore > 1 && c.dataBefore < c.dataAfter) {
                EXPECT_EQ(pixels()[2], 5);
            }
            if (c.dataAfter > c.dataBefore) {
                EXPECT_EQ(pixels().back(), 0);
            }
        }
    }

    // A target of another format, or a source without data or of another format, draws nothing.
    target->mips[0] = {.USize = 2, .VSize = 2, .data = {1, 1, 1, 1}};
    // Three bytes are one short of the 2 x 2 the mip declares.
    source->mips[0].data.resize(3);
    tile(0, 0, 1, 1, 0, 0, 1, 1, false);
    EXPECT_EQ(pixels(), (std::vector<uint8_t>{1, 1, 1, 1})) << "short source";
    // Each fault is undone before the next is set up, so every check has a single reason for
    // drawing nothing.
    source->mips[0].data.resize(4, 9);
    set<uint8_t>(source, "Format", uint8_t(TextureFormat::RGBA8));
    tile(0, 0, 1, 1, 0, 0, 1, 1, false);
    EXPECT_EQ(pixels(), (std::vector<uint8_t>{1, 1, 1, 1})) << "RGBA8 source";
    set<uint8_t>(source, "Format", uint8_t(TextureFormat::P8));
    set<uint8_t>(target, "Format", uint8_t(TextureFormat::RGBA8));
    tile(0, 0, 1, 1, 0, 0, 1, 1, false);
    EXPECT_EQ(pixels(), (std::vector<uint8_t>{1, 1, 1, 1})) << "RGBA8 target";
    set<uint8_t>(target, "Format", uint8_t(TextureFormat::P8));

    // ReplaceTexture copies a source of the same size through the remap, and nothing of another size.
    UTexture* other = texture("Engine.Texture", "Other", inverse, 2, 2, {1, 2, 3, 0});
    set(actor, "Tex", static_cast<UObject*>(other));
    call("CallReplaceTexture");
    // Indices 1, 2 and 3 of the inverse palette are greys 254, 253 and 252; index 0 stays 0
    // although its colour there is white.
    EXPECT_EQ(pixels(), (std::vector<uint8_t>{254, 253, 252, 0}));
    // 4 x 1 has as many texels as 2 x 2, so comparing the counts alone would let this source
    // through.
    other->mips[0] = {.USize = 4, .VSize = 1, .data = {7, 7, 7, 7}};
    call("CallReplaceTexture");
    EXPECT_EQ(pixels(), (std::vector<uint8_t>{254, 253, 252, 0}));
}

TEST_F(ScriptedTextureNatives, Text) {
    UFont* font = makeBitmapFont("STFonts", "Small", {{'A', 2, 2}, {'B', 3, 3}, {'C', 1, 4}});
    ASSERT_NE(font, nullptr);
    UTexture* page = fontPage(*font);
    // Glyph A is inked white on its top row, grey below; B and C all white. The page palette
    // is black, white (index 1) and grey 100 (index 2).
    const Glyph& a = font->pages['A'].glyphs[0];
    const Glyph& b = font->pages['B'].glyphs[0];
    const Glyph& c = font->pages['C'].glyphs[0];
    auto ink = [&](const Glyph& g, int row, uint8_t index) {
        // g.X and g.Y place the glyph on its page, so the ink lands exactly where the text drawing
        // reads this row.
        for (int k = 0; k < g.width; ++k) page->mips[0].data[size_t(g.Y + row) * page->mips[0].USize + size_t(g.X + k)] = index;
    };
    ink(a, 0, kInkIndex), ink(a, 1, kGreyIndex);
    for (int row = 0; row < 3; ++row) ink(b, row, kInkIndex);
    for (int row = 0; row < 4; ++row) ink(c, row, kInkIndex);
    set(actor, "TextFont", static_cast<UObject*>(font));

    // Fills the target with 7, an index that the expected text never uses, then sets the text and
    // the pen before calling.
    auto draw = [&](const char* function, const std::string& text, float x, float y) {
        pixels().assign(32, 7);
        setText(actor, "Text", text);
        set(actor, "X", x);
        set(actor, "Y", y);
        call(function);
    };
    auto row = [&](int y) { return std::vector<uint8_t>(pixels().begin() + y * 8, pixels().begin() + y * 8 + 8); };
    using Row = std::vector<uint8_t>;

    // The pen at 1.7 starts in column 1. Both A's are 2 wide and fill columns 1 to 4 without a
    // gap, since Z adds nothing.
    draw("CallDrawText", "AZA", 1.7f, 0);
    EXPECT_EQ(row(0), (Row{7, 255, 255, 255, 255, 7, 7, 7})) << "Z has no glyph and does not advance";
    EXPECT_EQ(row(1), (Row{7, 100, 100, 100, 100, 7, 7, 7})) << "grey 100 is grey index 100";

    // A page without data advances by the glyph's width without drawing.
    UTexture* empty = dynamic_cast<UTexture*>(make("Engine.Texture", "EmptyPage"));
    font->pages['B'].texture = empty;
    draw("CallDrawText", "ABA", 0, 0);
    // B is 3 wide, so columns 2 to 4 stay 7 and the second A starts at column 5.
    EXPECT_EQ(row(0), (Row{255, 255, 7, 7, 7, 255, 255, 7}));
    font->pages['B'].texture = page;

    // C takes column 6 and B starts at 7, where only its first column fits. With the pen at -1,
    // target row 2 shows glyph row 3, which C with height 4 has and B with height 3 does not.
    draw("CallDrawText", "CB", 6, -1);
    EXPECT_EQ(row(0), (Row{7, 7, 7, 7, 7, 7, 255, 255})) << "clipped at the top and right";
    EXPECT_EQ(row(2), (Row{7, 7, 7, 7, 7, 7, 255, 7}));
    // The glyphs start at -20, -17 and so on to -2, 1, 4 and 7. The one at -2 still covers column
    // 0 with its last column, so clipping must work by pixel and not by whole glyph.
    draw("CallDrawText", "BBBBBBBBBBBBBBBBBBBBB", -20, 0);
    EXPECT_EQ(row(0), Row(8, 255)) << "glyphs left of the target are clipped";

    // Coloured text: one palette index for every inked pixel, the lower of two equal colours.
    std::memcpy(&grey->colors[40], &grey->colors[30], 4);
    std::memcpy(&grey->colors[35], &grey->colors[30], 4);
    // Index 30 changes last because the two copies above read it. Grey 30 is then found only at 35
    // and 40, and 35 is expected.
    std::memcpy(&grey->colors[30], &grey->colors[29], 4);
    set(actor, "TextColor", std::array<uint8_t, 4>{30, 30, 30, 255});
    draw("CallDrawColoredText", "A", 0, 2);
    EXPECT_EQ(row(2), (Row{35, 35, 7, 7, 7, 7, 7, 7}));
    // The lower row of A is grey on the page, yet it gets the same index as the white one.
    EXPECT_EQ(row(3), (Row{35, 35, 7, 7, 7, 7, 7, 7}));

    // Non-finite pens draw nothing.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        draw("CallDrawText", "ABC", bad, 0);
        EXPECT_EQ(pixels(), std::vector<uint8_t>(32, 7));
        draw("CallDrawText", "ABC", 0, -bad);
        EXPECT_EQ(pixels(), std::vector<uint8_t>(32, 7));
    }
    // These pens are finite, so they pass a check for NaN and infinity and have to be clipped
    // instead.
    draw("CallDrawText", "ABC", 1e30f, -1e30f);
    EXPECT_EQ(pixels(), std::vector<uint8_t>(32, 7));

    // TextSize: the widths summed, the greatest height; 0 and 0 without a font.
    setText(actor, "Text", "AZCB");
    call("CallTextSize");
    // A, C and B add 2 + 1 + 3, Z adds nothing, and the height 4 comes from C.
    EXPECT_EQ(get<float>(actor, "OutXL"), 6.0f);
    EXPECT_EQ(get<float>(actor, "OutYL"), 4.0f);
    set(actor, "TextFont", static_cast<UObject*>(nullptr));
    call("CallTextSize");
    // OutXL and OutYL held 6 and 4 from the call before, so the zeros must have been written.
    EXPECT_EQ(get<float>(actor, "OutXL"), 0.0f);
    EXPECT_EQ(get<float>(actor, "OutYL"), 0.0f);
    set(actor, "TextFont", static_cast<UObject*>(page));
    draw("CallDrawText", "A", 0, 0);
    EXPECT_EQ(pixels(), std::vector<uint8_t>(32, 7)) << "a texture is no font";
}

TEST_F(ScriptedTextureNatives, Registration) {
    // The table is indexed by native number, so a handler in the wrong slot would run for another
    // script function.
    const vm::Registry& r = vm::registry();
    EXPECT_EQ(r.natives[472], &nativeScriptedDrawText);
    EXPECT_EQ(r.natives[473], &nativeScriptedDrawTile);
    EXPECT_EQ(r.natives[474], &nativeScriptedDrawColoredText);
    EXPECT_EQ(r.natives[475], &nativeScriptedReplaceTexture);
    EXPECT_EQ(r.natives[476], &nativeScriptedTextSize);
}

} // namespace
} // namespace vc::test
