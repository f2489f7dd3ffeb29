/*
 * Checks how sounds, music, polygon lists, primitives, fonts, palettes and textures are read from
 * packages, and that some of them survive being saved and loaded again. Hand-built bytes go into a
 * RawPackage under a class name; installing it gives a Linker, through which loadExport reads one
 * export. Other tests pass live objects through roundTrip. Successful loads are judged by the
 * resulting objects and a shared list of load problems, which is cleared before the load under
 * test. Failed loads are judged by the warning on stderr, with the object still returned.
 */
#include "engine/core/registry.h"
#include "tests/resources/resource_fixture.h"

namespace vc::test {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

class SmallResourcesTest : public ResourceTest {};

TEST_F(SmallResourcesTest, SoundOffsetFieldDependsOnTheVersion) {
    // Versions 61 and 62 lie on either side of a format change: above 61 a 32-bit field stands
    // between the format name and the byte count.
    for (uint16_t version : {61, 62}) {
        SCOPED_TRACE(version);
        RawPackage raw(version);
        Bytes native;
        native.compact(raw.name("WAV"));
        // Taking this field for the byte count, or expecting it at version 61, would spoil the
        // three bytes compared below.
        if (version > 61) native.u32(0xDEADBEEF);
        native.compact(3).raw({1, 2, 3});
        int32_t sound = raw.add("Sound", "Snd", native);
        int32_t music = raw.add("Music", "Tune", native);
        Linker* linker = raw.install("Raw" + std::to_string(version));
        objects::loadProblems().clear();
        auto* s = RawPackage::loadExport<USound>(linker, sound);
        auto* m = RawPackage::loadExport<UMusic>(linker, music);
        ASSERT_TRUE(s && m);
        EXPECT_EQ(s->format, Name("WAV"));
        EXPECT_EQ(s->data, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(m->data, s->data);
        // gtest evaluates the streamed text only when the check fails, so front() is not called on
        // an empty list.
        EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    }
}

TEST_F(SmallResourcesTest, SoundsMusicAndPolygonsRoundTrip) {
    auto* sound = make<USound>("Sound", "Snd");
    sound->format = Name("WAV");
    sound->data = {5, 6, 7, 8};
    auto* music = make<UMusic>("Music", "Tune");
    music->format = Name("IT");
    // A length of 300 does not fit in one byte, so the count has to survive in a longer form.
    music->data.assign(300, 9);
    auto* texture = make<UTexture>("Texture", "Wall");
    auto* polys = make<UPolys>("Polys", "List");
    Poly poly;
    for (int i = 0; i < 20; ++i)
        poly.vertices.push_back({float(i), float(-i), 0.5f});
    poly.normal = {0, 0, 1};
    // Bit 31 is set, so the flags must come back as an unsigned 32-bit value.
    poly.polyFlags = 0x80000001;
    poly.texture = texture;
    // The polygon refers to two objects saved with it. They must come back as the reloaded copies,
    // back[0] and back[2], not as the originals.
    poly.actor = sound;
    poly.itemName = Name("Sheet");
    poly.link = 4;
    poly.brushPoly = -1;
    // The pans need a sign and more than eight bits: -1 and 300 both have to return unchanged.
    poly.panU = -1;
    poly.panV = 300;
    polys->polys = {poly, Poly{}};

    objects::loadProblems().clear();
    std::vector<UObject*> back = roundTrip({sound, music, texture, polys});
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    auto* s = dynamic_cast<USound*>(back[0]);
    auto* m = dynamic_cast<UMusic*>(back[1]);
    auto* p = dynamic_cast<UPolys*>(back[3]);
    ASSERT_TRUE(s && m && p);
    EXPECT_EQ(s->format, Name("WAV"));
    EXPECT_EQ(s->data, sound->data);
    EXPECT_EQ(m->format, Name("IT"));
    EXPECT_EQ(m->data, music->data);
    ASSERT_EQ(p->polys.size(), 2u);
    const Poly& first = p->polys[0];
    ASSERT_EQ(first.vertices.size(), 20u);
    EXPECT_EQ(first.vertices[19].X, 19.0f);
    EXPECT_EQ(first.vertices[19].Y, -19.0f);
    EXPECT_EQ(first.normal.Z, 1.0f);
    EXPECT_EQ(first.polyFlags, 0x80000001u);
    EXPECT_EQ(first.texture, back[2]);
    EXPECT_EQ(first.actor, back[0]);
    EXPECT_EQ(first.itemName, Name("Sheet"));
    EXPECT_EQ(first.link, 4);
    EXPECT_EQ(first.brushPoly, -1);
    EXPECT_EQ(first.panU, -1);
    EXPECT_EQ(first.panV, 300);
    EXPECT_TRUE(p->polys[1].vertices.empty());
}

TEST_F(SmallResourcesTest, StoredFormsReadAsTheyShould) {
    RawPackage raw(69);
    // A negative polygon count: no polygons, only the two counts consumed.
    int32_t negative = raw.add("Polys", "Negative", Bytes().i32(-5).i32(-5));
    // A pan of 0xFFFF.
    Bytes poly;
    poly.i32(1).i32(1).compact(0);
    for (int i = 0; i < 12; ++i)
        poly.f(0);
    // The last two values are the pans. They are stored in 16 bits and read as signed, so 0xFFFF
    // becomes -1 and 0x8000 becomes -32768.
    poly.u32(0).compact(0).compact(0).compact(0).compact(-1).compact(-1).u16(0xFFFF).u16(0x8000);
    int32_t panned = raw.add("Polys", "Panned", poly);
    Bytes primitive;
    for (float v : {-1.0f, -2.0f, -3.0f, 1.0f, 2.0f, 3.0f})
        primitive.f(v);
    // The validity byte is stored as 7 but is expected back as 1. The four floats after it are the
    // bounding sphere, whose W is the final 4.
    primitive.u8(7).f(0).f(0).f(0).f(4);
    int32_t prim = raw.add("Primitive", "Prim", primitive);

    Linker* linker = raw.install();
    objects::loadProblems().clear();
    auto* empty = RawPackage::loadExport<UPolys>(linker, negative);
    auto* pans = RawPackage::loadExport<UPolys>(linker, panned);
    auto* bounds = RawPackage::loadExport<UPrimitive>(linker, prim);
    ASSERT_TRUE(empty && pans && bounds);
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    EXPECT_TRUE(empty->polys.empty());
    ASSERT_EQ(pans->polys.size(), 1u);
    EXPECT_EQ(pans->polys[0].panU, -1);
    EXPECT_EQ(pans->polys[0].panV, -32768);
    EXPECT_EQ(bounds->boundingBox.valid, 1);
    EXPECT_EQ(bounds->boundingBox.min.Z, -3.0f);
    EXPECT_EQ(bounds->boundingBox.max.Y, 2.0f);
    EXPECT_EQ(bounds->boundingSphere.W, 4.0f);

    // Added without reading.
    UPolys fresh;
    // The new element gets its values from Poly itself, so -1 for link and brushPoly does not
    // depend on a load having set them.
    fresh.polys.resize(1);
    EXPECT_EQ(fresh.polys[0].link, -1);
    EXPECT_EQ(fresh.polys[0].brushPoly, -1);
    EXPECT_EQ(fresh.polys[0].texture, nullptr);
    EXPECT_EQ(fresh.polys[0].panU, 0);
}

// A count that cannot be right stops the load of that object with one warning, yet loadExport
// still returns the object.
TEST_F(SmallResourcesTest, BadCountsFailTheLoadAndKeepWhatWasRead) {
    struct Case {
        const char* cls;
        std::vector<uint8_t> native;
        const char* text;
        // Stands last with a default, so that a row names a package only when its class is not in
        // Engine.
        const char* classPackage = "Engine";
    };
    // A row holds valid bytes up to the count under test. The second Font row, for example, has
    // one page with a null texture and then -2 glyphs, so the failure comes from inside a page and
    // not from the page count.
    const Case cases[] = {
        {"Texture", Bytes().u8(1).u32(0).compact(-1), "negative array count"},
        {"Palette", Bytes().compact(-3), "negative array count"},
        {"Font", Bytes().compact(-1), "negative array count"},
        {"Font", Bytes().compact(1).compact(0).compact(-2), "negative array count"},
        {"Font", Bytes().compact(0).u32(256).compact(-1), "negative array count"},
        {"Sound", Bytes().compact(0).u32(0).compact(-1), "negative array count"},
        {"Polys", Bytes().i32(1).i32(1).compact(-1).raw(std::vector<uint8_t>(80, 0)), "negative array count"},
        {"FireTexture", Bytes().u8(0).compact(-1), "negative array count in mesh", "Fire"},
        // A sound longer than the rest of the file.
        {"Sound", Bytes().compact(0).u32(0).compact(100000).raw({1, 2}), "read past end of package data"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        RawPackage raw(69);
        int32_t index = raw.add(cases[i].cls, "Bad", cases[i].native, cases[i].classPackage);
        Linker* linker = raw.install("Bad" + std::to_string(i));
        // The capture encloses just this load, and the whole text is compared below, so a second
        // warning would fail the test too.
        CaptureStderr();
        UObject* object = RawPackage::loadExport<UObject>(linker, index);
        std::string err = GetCapturedStderr();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(err, "warning: failed loading " + object->fullName() + ": " + cases[i].text + "\n");
    }
}

TEST_F(SmallResourcesTest, AFailedFontKeepsItsFirstPage) {
    RawPackage raw(69);
    Bytes font;
    // Two pages are announced. The first has a null texture and one glyph of 1, 2, 3, 4; the
    // second has a null texture and a glyph count of -1, where reading stops.
    font.compact(2).compact(0).compact(1).i32(1).i32(2).i32(3).i32(4).compact(0).compact(-1);
    int32_t index = raw.add("Font", "Half", font);
    CaptureStderr();
    auto* loaded = raw.load<UFont>(index);
    // Ends the capture; the text itself is not checked here.
    GetCapturedStderr();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->pages.size(), 2u);
    ASSERT_EQ(loaded->pages[0].glyphs.size(), 1u);
    EXPECT_EQ(loaded->pages[0].glyphs[0].height, 4);
    EXPECT_TRUE(loaded->pages[1].glyphs.empty());
    // The bytes end before any such value, so 256 cannot have been read from them.
    EXPECT_EQ(loaded->charsPerPage, 256u);
}

TEST_F(SmallResourcesTest, HugeCountsInSmallExportsAllocateNothing) {
    RawPackage raw(69);
    Bytes font;
    font.compact(0x3FFFFFFF);
    while (font.out.size() < 100)
        font.u8(0);
    Bytes polys;
    // Two 4-byte counts and 92 zeros make 100 bytes, far too few for 2147483647 polygons.
    polys.i32(0x7FFFFFFF).i32(0).raw(std::vector<uint8_t>(92, 0));
    Bytes vertices;
    vertices.i32(1).i32(1).compact(0x3FFFFFFF).raw(std::vector<uint8_t>(80, 0));
    Bytes mips;
    mips.u8(255).raw(std::vector<uint8_t>(20, 0));
    int32_t indices[] = {raw.add("Font", "Pages", font), raw.add("Polys", "Polys", polys),
                         raw.add("Polys", "Vertices", vertices), raw.add("Texture", "Mips", mips)};
    Linker* linker = raw.install();
    // The peak does not fall when memory is freed, so even a short-lived large allocation would
    // show in the difference, which is limited to 32 MiB.
    long before = peakRssKilobytes();
    for (int32_t index : indices) {
        CaptureStderr();
        UObject* object = RawPackage::loadExport<UObject>(linker, index);
        EXPECT_EQ(GetCapturedStderr(),
                  "warning: failed loading " + object->fullName() + ": read past end of package data\n");
    }
    EXPECT_LT(peakRssKilobytes() - before, 32 * 1024);
}

} // namespace
} // namespace vc::test
