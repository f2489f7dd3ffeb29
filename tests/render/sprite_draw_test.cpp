// Sprite actors on the recording device: the quad, its size and colour, the
// local player's override texture, the render styles with the texture's own
// flags, and the frame of a chain played once over the actor's life span.

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/world/world.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/fixtures/render_objects.h"
#include "tests/render/fixtures/sample_engine_test.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace A = offsets::Actor;
using View = SceneRenderer::View;
using Texts = std::vector<std::string>;

// The recording device whose animation frames the test chooses.
class FrameDevice : public RecordingRenderDevice {
public:
    using RecordingRenderDevice::RecordingRenderDevice;
    // The base is asked first for every texture, and its answer stands unless `frames` has an
    // entry for that texture.
    UTexture* animationFrameOf(UTexture* texture) override {
        UTexture* shown = RecordingRenderDevice::animationFrameOf(texture);
        auto found = frames.find(texture);
        return found != frames.end() ? found->second : shown;
    }
    // Key is the texture asked about, value the frame handed back for it; with no entries the
    // class answers as its base does.
    std::map<UTexture*, UTexture*> frames;
};

// A renderer at 640 x 480 seen from the origin along +X (right +Y, up +Z),
// and a Style 1 sprite of a 16 x 16 texture at (300, 0, 0).
class SpriteDraw : public SampleEngineTest {
protected:
    // The base fixture comes first, since the textures and the actor made below rely on the engine
    // it sets up.
    void SetUp() override {
        SampleEngineTest::SetUp();
        auto owned = std::make_unique<FrameDevice>(log);
        // The plain pointer has to be taken before the move on the next line, which gives the
        // device to the renderer.
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        renderer->beginFrame(640, 480);
        renderer->makeView(view, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 90.0f, 4.0f);
        texture = sizedP8Texture(16, 16);
        sprite = makeObject("Engine.Actor");
        writeField<uint8_t>(sprite, A::DrawType, 1);
        writeField<uint8_t>(sprite, A::Style, 1);
        writeField<UObject*>(sprite, A::Texture, texture);
        writeField(sprite, A::DrawScale, 1.0f);
        writeField(sprite, A::ScaleGlow, 1.0f);
        writeField(sprite, A::Location, Vector{300, 0, 0});
    }
    // OverrideTextureShowsItsFrameAtTheSpritesSize registers a World that lives on its own stack,
    // so the current world is cleared here before another test can read it. Resetting the renderer
    // also destroys the device.
    void TearDown() override {
        setCurrentWorld(nullptr);
        renderer.reset();
    }

    // Draws the sprite; the device calls it made (texture lookups left out).
    Texts draw(UObject* actor) {
        // Clearing the log and the translucent count makes the result that of this one draw.
        // Translucent sprites end up as queued items instead of device calls, so without the
        // second reset the count would add up over the rows of a test.
        log->clear();
        renderer->translucentCount = 0;
        renderer->drawSprite(actor, view);
        Texts out;
        for (const DeviceCall& call : log->calls)
            if (call.name != "animationFrameOf" && call.name != "textureFor") out.push_back(call.text());
        return out;
    }
    // Vertices of the last drawVertices call, or an empty list if there was none. Read them before
    // the next draw(), which clears the log they come from.
    const std::vector<SceneVertex>& drawn() const {
        static const std::vector<SceneVertex> none;
        const auto calls = log->named("drawVertices");
        return calls.empty() ? none : calls.back()->vertices;
    }
    // The GL name as decimal text, the form it has inside a logged "bindTexture(...)". The lookup
    // goes through textureFor, a name draw() filters out.
    std::string glId(UTexture* t) { return std::to_string(device->textureFor(t)->glTexture); }

    // Held together with the device, so calls can be read here although the device itself belongs
    // to the renderer.
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Not owned: it is valid only as long as `renderer` is.
    FrameDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;
    View view;
    UTexture* texture = nullptr;
    UObject* sprite = nullptr;
};

TEST_F(SpriteDraw, QuadFacesTheViewAtLocationPlusPrePivot) {
    writeField(sprite, A::PrePivot, Vector{1, 2, 3});
    writeField(sprite, A::DrawScale, 2.0f);
    struct Row {
        float glow;
        float grey;
    };
    // The glow is capped at 1 (2.0 gives grey 1.0) but has no lower bound: -0.5 passes through
    // unchanged.
    for (const Row& row : {Row{2.0f, 1.0f}, Row{0.5f, 0.5f}, Row{-0.5f, -0.5f}}) {
        SCOPED_TRACE(row.glow);
        writeField(sprite, A::ScaleGlow, row.glow);
        draw(sprite);
        const std::vector<SceneVertex>& v = drawn();
        ASSERT_EQ(v.size(), 6u);
        // Half sizes 16 x 2 x 0.5 = 16 along right (+Y) and up (+Z) around (301, 2, 3).
        const float corners[4][5] = {
            {301, -14, 19, 0, 0}, {301, 18, 19, 1, 0}, {301, 18, -13, 1, 1}, {301, -14, -13, 0, 1}};
        // Two triangles sharing the diagonal from corner 0 to corner 2, written out as six
        // vertices without indices.
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) {
            const float* c = corners[order[i]];
            const SceneVertex& s = v[size_t(i)];
            EXPECT_EQ((std::vector<float>{s.position[0], s.position[1], s.position[2], s.uv[0], s.uv[1]}),
                      (std::vector<float>{c[0], c[1], c[2], c[3], c[4]}))
                << i;
            // The glow scales red, green and blue only; alpha stays 1 even for the negative glow.
            EXPECT_EQ((std::vector<float>{s.color[0], s.color[1], s.color[2], s.color[3]}),
                      (std::vector<float>{row.grey, row.grey, row.grey, 1}));
            // Light coordinates and fog are zero. The normal is +Z, not the direction the quad
            // faces, which lies along X.
            EXPECT_EQ((std::vector<float>{s.lightUV[0], s.lightUV[1], s.normal[0], s.normal[1], s.normal[2],
                                          s.fog[0], s.fog[1], s.fog[2]}),
                      (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0}));
        }
    }
}

// Three texture sizes tell the sources apart: 16 for the sprite's own, 64 for the player's
// override, 128 for the override's current frame. The frame must be the one bound, while the quad
// keeps the size of the first.
TEST_F(SpriteDraw, OverrideTextureShowsItsFrameAtTheSpritesSize) {
    World world;
    setCurrentWorld(&world);
    UTexture* replacement = sizedP8Texture(64, 64);
    UTexture* replacementFrame = sizedP8Texture(128, 128);
    device->frames[replacement] = replacementFrame;
    UObject* player = makeObject("Engine.PlayerPawn");
    writeField<UObject*>(player, A::Sprite, replacement);
    world.localPlayer = player;
    const Texts calls = draw(sprite);
    EXPECT_NE(std::find(calls.begin(), calls.end(), "bindTexture(" + glId(replacementFrame) + ")"), calls.end());
    ASSERT_EQ(drawn().size(), 6u);
    // Vertices 0 and 1 are the two upper corners, so their distance along Y is the full width: 2 x
    // (16 x 1 x 0.5) = 16. Sizing by the override would give 64, by its frame 128.
    EXPECT_EQ(drawn()[1].position[1] - drawn()[0].position[1], 16.0f) << "the sprite's own 16 texels";
}

TEST_F(SpriteDraw, StylesAndTextureFlags) {
    const std::string id = glId(texture);
    const Texts now = {"setOcclusionWeight(0)"};
    // The whole call sequence of a sprite drawn at once, compared in order. It ends by putting the
    // blend mode back to 0. The bind names the fixture's texture; the loop below swaps in the
    // texture of each row.
    auto opaque = [&](const std::string& blend, const std::string& flags) {
        return Texts{"setOcclusionWeight(0)", "setBlendMode(" + blend + ")", "setSurfaceFlags(" + flags + ")",
                     "setCulling(true)",      "setCulling(false)",          "bindTexture(" + id + ")",
                     "drawVertices(6,false)", "setBlendMode(0)"};
    };
    // `textureFlag` is the offset of a bool field to set on the texture, or -1 to set none.
    struct Row {
        const char* what;
        uint8_t style;
        int64_t textureFlag;
        Texts calls;
        // Flags of the one translucent item, or -1 for none.
        int32_t itemFlags;
    };
    // Empty calls with item flags -1 mean neither drawn nor queued, as for style 0. Texture flags
    // can override the style: bMasked on style 1 gives the calls of style 2, bModulate on style 1
    // the item flags of style 4, and bTransparent turns a style 2 sprite from drawn at once into
    // queued, with flags 6 where style 3 alone has 4.
    const Row rows[] = {
        {"style 0", 0, -1, {}, -1},
        {"normal", 1, -1, opaque("0", "1"), -1},
        {"masked: alpha test", 2, -1, opaque("1", "5"), -1},
        {"translucent", 3, -1, {}, 4},
        {"modulated", 4, -1, {}, 0x40},
        {"a masked texture", 1, offsets::Texture::bMasked, opaque("1", "5"), -1},
        {"a translucent texture", 2, offsets::Texture::bTransparent, {}, 6},
        {"a modulated texture", 1, offsets::Texture::bModulate, {}, 0x40},
        {"an unlit texture keeps its flag out", 1, offsets::Texture::bUnlit, opaque("0", "1"), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new texture per row keeps a flag set for one row out of the next. Its sides differ so
        // that the fade distance shows which one was used.
        UTexture* t = sizedP8Texture(64, 32);
        if (row.textureFlag >= 0) writeBoolField(t, row.textureFlag, true);
        writeField<UObject*>(sprite, A::Texture, t);
        writeField<uint8_t>(sprite, A::Style, row.style);
        writeField(sprite, A::DrawScale, 2.0f);
        Texts want = row.calls;
        for (std::string& call : want)
            if (call == "bindTexture(" + id + ")") call = "bindTexture(" + glId(t) + ")";
        EXPECT_EQ(draw(sprite), want);
        ASSERT_EQ(renderer->translucentCount, row.itemFlags < 0 ? 0u : 1u);
        // Rows drawn at once queue no item, so there is nothing at index 0 to check.
        if (row.itemFlags < 0) continue;
        const SceneRenderer::TranslucentItem& item = renderer->translucentItems[0];
        EXPECT_EQ(item.flags, row.itemFlags);
        // At scale 2 the half sizes equal the texel counts, 64 x 2 x 0.5 = 64 and 32 x 2 x 0.5 =
        // 32; half of 32 is 16.
        EXPECT_EQ(item.fadeDistance, 16.0f) << "half the smaller half size: 0.5 x min(64, 32)";
        EXPECT_EQ(std::to_string(item.texture), glId(t));
        EXPECT_EQ(item.vertices.size(), 6u);
        EXPECT_EQ(item.state.lightmap, 0u);
        EXPECT_EQ(item.state.cull, 0);
    }

    // Nothing without a usable texture.
    UTexture* empty = solidP8Texture(9, 9, false);
    empty->mips.clear();
    writeField<uint8_t>(sprite, A::Style, 1);
    // A texture without mips, an object that is no texture, and null. The casts give the list one
    // element type. Not even a state change may reach the device, so the check has to come before
    // the first setter.
    for (UObject* none : {static_cast<UObject*>(empty), static_cast<UObject*>(sprite), static_cast<UObject*>(nullptr)}) {
        writeField<UObject*>(sprite, A::Texture, none);
        EXPECT_EQ(draw(sprite), Texts{});
        EXPECT_EQ(renderer->translucentCount, 0u);
    }
}

// A chain of textures t[0] -> t[1] -> ... as AnimNext links, closed onto
// t[loopTo] when that is not negative.
std::vector<UTexture*> chain(size_t count, int loopTo) {
    // A closed chain needs at least one texture and `loopTo` below `count`. The links are written
    // only after all textures exist, because each one points forward.
    std::vector<UTexture*> t;
    for (size_t i = 0; i < count; ++i)
        t.push_back(sizedP8Texture(16, 16));
    for (size_t i = 0; i + 1 < count; ++i)
        writeField<UObject*>(t[i], offsets::Texture::AnimNext, t[i + 1]);
    if (loopTo >= 0) writeField<UObject*>(t.back(), offsets::Texture::AnimNext, t[size_t(loopTo)]);
    return t;
}

TEST_F(SpriteDraw, OnceAnimatedFrameFollowsTheRemainingLifeSpan) {
    // The full life span is read from the class's default object, which is not the sprite's own,
    // so the old value is saved here and put back on the last line. The checks in this test are
    // EXPECTs for that reason: a failing ASSERT would return before the restore.
    UObject* defaults = sprite->objectClass->defaultObject.get();
    const float savedDefault = readField<float>(defaults, A::LifeSpan);
    writeField(defaults, A::LifeSpan, 4.0f);
    // Position in `t` of the frame chosen for that remaining life, or -1 if the result is not in
    // the chain. The sprite keeps the life written here.
    auto frameAt = [&](const std::vector<UTexture*>& t, float life) -> int {
        writeField(sprite, A::LifeSpan, life);
        UTexture* got = renderer->animOnceFrame(sprite, t[0]);
        const auto at = std::find(t.begin(), t.end(), got);
        return at == t.end() ? -1 : int(at - t.begin());
    };
    struct Row {
        const char* what;
        std::vector<UTexture*> textures;
        float life;
        int frame;
    };
    // `ring` leads from its last texture to the head, `tail` from 2 back to 1, `longTail` from 19
    // back to 5. In the last two a walk that watched only for the head would not end.
    const std::vector<UTexture*> open = chain(4, -1), ring = chain(4, 0), tail = chain(3, 1), longTail = chain(20, 5);
    // With n textures and a default of 4, f = 1 - life / 4, d = f x n, and the frame is
    // nearbyint(d - 0.5) held within the chain. Halves round to even: 2.5 gives 2 and 1.5 gives 2.
    // Dead with four textures gives 3.5, rounded to 4 and held at 3; an age below zero is held at
    // 0.
    const Row rows[] = {
        {"f 0.75, d 3, nearbyint(2.5)", open, 1.0f, 2},
        {"young: nearbyint(-0.5)", open, 4.0f, 0},
        {"dead", open, 0.0f, 3},
        {"older than the default", open, 5.0f, 0},
        {"f 0.5, d 2, nearbyint(1.5)", open, 2.0f, 2},
        {"back to the head: four textures", ring, 2.0f, 2},
        {"back to the head, dead", ring, 0.0f, 3},
        {"a loop behind the head: three textures", tail, 0.0f, 2},
        {"a loop behind the head, f 0.5, d 1.5", tail, 2.0f, 1},
        {"a long loop behind the head: twenty textures", longTail, 0.0f, 19},
        {"a long loop behind the head, f 0.5", longTail, 2.0f, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(frameAt(row.textures, row.life), row.frame);
    }

    // A link that is no texture ends the chain.
    const std::vector<UTexture*> cut = chain(3, -1);
    // This replaces the link to cut[2], so two textures remain and a dead sprite shows index 1.
    writeField<UObject*>(cut[1], offsets::Texture::AnimNext, makeObject("Engine.Actor"));
    EXPECT_EQ(frameAt(cut, 0.0f), 1);
    // A class default of 0 counts as infinitely old.
    writeField(defaults, A::LifeSpan, 0.0f);
    // With nothing to divide by, any life left gives the first frame and none left the last.
    EXPECT_EQ(frameAt(open, 1.0f), 0);
    EXPECT_EQ(frameAt(open, 0.0f), 3);

    // DrawType 7 draws that frame; DrawType 1 the device's.
    writeField(defaults, A::LifeSpan, 4.0f);
    writeField<UObject*>(sprite, A::Texture, open[0]);
    // One of four seconds left selects open[2], as in the first row above. `frames` is empty here,
    // so the later DrawType 1 draw binds open[0] and the two paths can be told apart.
    writeField(sprite, A::LifeSpan, 1.0f);
    writeField<uint8_t>(sprite, A::DrawType, 7);
    const Texts once = draw(sprite);
    EXPECT_NE(std::find(once.begin(), once.end(), "bindTexture(" + glId(open[2]) + ")"), once.end());
    writeField<uint8_t>(sprite, A::DrawType, 1);
    const Texts plain = draw(sprite);
    EXPECT_NE(std::find(plain.begin(), plain.end(), "bindTexture(" + glId(open[0]) + ")"), plain.end());
    writeField(defaults, A::LifeSpan, savedDefault);
}

} // namespace
} // namespace vc::test
