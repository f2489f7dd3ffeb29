/*
 * Checks SceneRenderer and the render settings without a graphics context, mostly by reading back
 * the list of device calls a recording device wrote down. A Rig builds the renderer over such a
 * device and empties the log, the test then sets renderer fields or fills caches by hand, runs one
 * operation and compares the logged texts or the state left behind. The recorder itself is tested
 * first, since the renderer tests rest on its log and on the answers it gives. Further tests pin
 * vertex offsets and enum numbers, the mapping from viewport keys to settings, and the debug
 * colours. Cache tests use invented device ids and plain stack objects, so a logged id tells which
 * resource was released.
 */
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/natives/viewport_settings.h"
#include "engine/render/scene_renderer.h"
#include "tests/render/recording_render_device.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vc::test {
namespace {

using Texts = std::vector<std::string>;

// A renderer over a recording device whose log outlives both.
struct Rig {
    std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
    // Not owned: the renderer holds the device, so this pointer dangles once renderer is reset.
    // The log stays readable then, because log is a shared pointer of its own.
    RecordingRenderDevice* device;
    std::unique_ptr<SceneRenderer> renderer;

    Rig() {
        auto owned = std::make_unique<RecordingRenderDevice>(log);
        // Taken before the move below, which leaves owned empty.
        device = owned.get();
        renderer = std::make_unique<SceneRenderer>(std::move(owned));
        // Drops whatever construction logged, so a test's expected texts begin with its own first
        // call.
        log->clear();
    }
};

TEST(RenderDeviceTypes, VertexLayoutAndEnumValuesAreFixed) {
    // The size and the offsets together also pin the field widths: color runs from 28 to 44, which
    // is 16 bytes, and fog from 56 to the end at 68, which is 12. A reordered or widened field
    // fails here.
    EXPECT_EQ(sizeof(SceneVertex), 68u);
    const size_t offsets[] = {offsetof(SceneVertex, position), offsetof(SceneVertex, uv),
                              offsetof(SceneVertex, lightUV),  offsetof(SceneVertex, color),
                              offsetof(SceneVertex, normal),   offsetof(SceneVertex, fog)};
    EXPECT_EQ(std::vector<size_t>(std::begin(offsets), std::end(offsets)),
              (std::vector<size_t>{0, 12, 20, 28, 44, 56}));

    // Pairs of the actual and the expected number. The tests below pass and expect blend modes,
    // depth functions and occlusion weights as bare numbers, such as setBlendMode(2), so
    // renumbering an enumerator would change what those calls mean. The shader flags listed are
    // distinct single bits and can be combined.
    const std::pair<int, int> values[] = {
        {int(BlendMode::Opaque), 0},       {int(BlendMode::Masked), 1},        {int(BlendMode::Translucent), 2},
        {int(BlendMode::Modulated), 3},    {int(BlendMode::Alpha), 4},         {int(BlendMode::Premultiplied), 5},
        {ShaderFlags::Textured, 1},        {ShaderFlags::Lightmapped, 2},      {ShaderFlags::AlphaTest, 4},
        {ShaderFlags::DynamicLights, 16},  {ShaderFlags::Detail, 32},          {ShaderFlags::LightmapOnly, 64},
        {ShaderFlags::FlatTint, 128},      {int(DepthFunc::LessEqual), 0},     {int(DepthFunc::Equal), 1},
        {int(DepthFunc::Always), 2},       {int(OcclusionWeight::None), 0},    {int(OcclusionWeight::Quarter), 1},
        {int(OcclusionWeight::Full), 2},
    };
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(values[i].first, values[i].second) << "row " << i;
    static_assert(sizeof(BlendMode) == 1 && sizeof(DepthFunc) == 1 && sizeof(OcclusionWeight) == 1);
}

// Every operation through the interface reaches the recorder, which logs it
// under its own name in the order of the calls; the destructor logs last.
TEST(RecordingRenderDevice, LogsEveryOperationInSlotOrder) {
    // Held apart from the device so that the entry its destructor writes can still be read after
    // the reset.
    auto log = std::make_shared<DeviceLog>();
    std::unique_ptr<RenderDevice> device = std::make_unique<RecordingRenderDevice>(log);
    std::vector<SceneVertex> vertices(3);
    float plane[4] = {1, 0, 0, 0};
    float matrix[16] = {};
    int firsts[1] = {0};
    int counts[1] = {3};
    bool passed = false;
    uint8_t pixels[4];
    RenderDevice& d = *device;
    d.isDefaultFramebuffer();
    d.beginGammaCapture(4, 2);
    d.finishGammaCapture(4, 2, 0.8f);
    d.applyGammaInPlace(4, 2, 0.8f);
    d.configureFrame(4, 2, 4, 1, true);
    d.resolveFrame(4, 2, true);
    d.clearOcclusionMask();
    d.setOcclusionWeight(2);
    d.renderAmbientOcclusion(4, 65536, 1, 1);
    d.captureSceneDepth(4, 65536);
    d.setSoftParticles(16, 0.5f);
    d.readPixels(1, 1, pixels);
    d.setViewport(0, 0, 4, 2);
    d.setScissor(0, 0, 4, 2);
    d.disableScissor();
    d.clear(true, true, 1);
    d.setDepthTest(true);
    d.setDepthWrite(true);
    d.setDepthFunc(1);
    d.setDepthRange(0, 1);
    d.setColorWrite(false);
    d.setCulling(true);
    d.setFrontFaceClockwise(true);
    d.setWireframe(false);
    d.setPolygonOffset(true, -1, -1);
    d.setBlendMode(2);
    d.setClipPlanes(plane, 1);
    d.bindSceneProgram();
    d.setViewProjection(matrix);
    d.setSurfaceFlags(ShaderFlags::Textured);
    d.setLightmapOptions(true, 1024);
    d.setTexturePan(0.5f, 0.25f);
    d.setTextureScale(1, 1);
    d.setTint(1, 1, 1, 1);
    d.setEye({1, 2, 3}, {0, 0, 1});
    d.setDynamicLights({DeviceLight{}});
    d.bindTexture(7);
    d.bindLightmap(8);
    d.drawVertices(vertices, false);
    d.streamVertices(vertices);
    d.drawStreamed(0, 3);
    // The returned id is passed to the bind and draw calls. The destroy call in between names 99
    // instead, so this mesh still exists when they use it.
    uint32_t mesh = d.createStaticMesh(vertices);
    d.destroyStaticMesh(99);
    d.bindStaticMesh(mesh);
    d.drawStaticMesh(mesh, 0, 3);
    d.drawStaticMeshRanges(mesh, firsts, counts, 1);
    uint32_t query = d.createQuery();
    // The query is destroyed before it is begun because the calls follow the order of slots; what
    // is checked here is that they are logged, not what they do to a query.
    d.destroyQuery(query);
    d.beginQuery(query);
    d.endQuery();
    d.queryResult(query, &passed);
    d.beginTextureFrame(1.5);
    d.animationFrameOf(nullptr);
    d.textureFor(nullptr);
    d.whiteTexture();
    d.setTextureOptions(true, false, 8, 60);
    d.clearTextureCache();
    uint32_t page = d.createLightmapPage(4, nullptr);
    d.updateLightmapPage(page, 0, 0, 1, 1, pixels);
    d.destroyTextures({page});
    d.canvas();
    d.beginCanvas(4, 2);
    d.flushCanvas();
    // Destroys the recorder through the interface pointer, which produces the last entry in slots.
    device.reset();

    // One name for each call above, in the same order. A new operation needs both a call and a
    // name at the matching place, and the count below has to grow with them.
    const Texts slots = {
        "isDefaultFramebuffer", "beginGammaCapture", "finishGammaCapture", "applyGammaInPlace", "configureFrame",
        "resolveFrame", "clearOcclusionMask", "setOcclusionWeight", "renderAmbientOcclusion", "captureSceneDepth",
        "setSoftParticles", "readPixels", "setViewport", "setScissor", "disableScissor", "clear", "setDepthTest",
        "setDepthWrite", "setDepthFunc", "setDepthRange", "setColorWrite", "setCulling", "setFrontFaceClockwise",
        "setWireframe", "setPolygonOffset", "setBlendMode", "setClipPlanes", "bindSceneProgram", "setViewProjection",
        "setSurfaceFlags", "setLightmapOptions", "setTexturePan", "setTextureScale", "setTint", "setEye",
        "setDynamicLights", "bindTexture", "bindLightmap", "drawVertices", "streamVertices", "drawStreamed",
        "createStaticMesh", "destroyStaticMesh", "bindStaticMesh", "drawStaticMesh", "drawStaticMeshRanges",
        "createQuery", "destroyQuery", "beginQuery", "endQuery", "queryResult", "beginTextureFrame",
        "animationFrameOf", "textureFor", "whiteTexture", "setTextureOptions", "clearTextureCache",
        "createLightmapPage", "updateLightmapPage", "destroyTextures", "canvas", "beginCanvas", "flushCanvas",
        "~RenderDevice"};
    // An assertion rather than an expectation: with a wrong count the comparisons and the fixed
    // log indexes further down would mean little.
    ASSERT_EQ(slots.size(), 64u);
    Texts names;
    for (const DeviceCall& call : log->calls)
        names.push_back(call.name);
    EXPECT_EQ(names, slots);
    EXPECT_NE(mesh, 0u);
    EXPECT_NE(query, 0u);
    EXPECT_NE(page, 0u);
    // The indexes into the log are positions in slots, counted from 0: finishGammaCapture is 2,
    // setDynamicLights 35 and destroyTextures 59. Inserting an operation before one of them shifts
    // its index.
    EXPECT_EQ(log->calls[2].text(), "finishGammaCapture(4,2,0.8)");
    // Also pins the field values of a default DeviceLight, since they are spelled out in the text.
    EXPECT_EQ(log->calls[35].text(), "setDynamicLights(1,(0 0 0),0,(0 0 0),(0 0 0),2,false)");
    EXPECT_EQ(log->calls[59].text(), "destroyTextures([" + std::to_string(page) + "])");
}

// The recorder is a fake as well as a log: query answers, the framebuffer flag, meshes and
// lightmap pages are public state that a test can set or inspect.
TEST(RecordingRenderDevice, AnswersWhatTheTestSets) {
    // Built without a log argument, the device supplies its own, reached through log() at the end
    // of the test.
    RecordingRenderDevice device;
    uint32_t first = device.createQuery();
    uint32_t second = device.createQuery();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // Three outcomes are told apart: a stored bool is a finished result, nullopt is one still
    // pending, and an id with no answer, 99 below, also reads as pending. The return value says
    // whether a result is there; the bool goes out through the pointer.
    device.queryAnswers[first] = false;
    device.queryAnswers[second] = std::nullopt;
    // Starts as true so that the false written by the finished query shows up. It is set back to
    // true later so that a write by a pending query would show up as well.
    bool passed = true;
    EXPECT_TRUE(device.queryResult(first, &passed));
    EXPECT_FALSE(passed);
    passed = true;
    EXPECT_FALSE(device.queryResult(second, &passed));
    EXPECT_FALSE(device.queryResult(99, &passed));
    EXPECT_TRUE(passed) << "a pending result leaves anyPassed alone";

    device.defaultFramebuffer = false;
    EXPECT_FALSE(device.isDefaultFramebuffer());

    // Static meshes and pages are kept until destroyed, with their data.
    uint32_t mesh = device.createStaticMesh(std::vector<SceneVertex>(6));
    EXPECT_EQ(device.staticMeshes.at(mesh).size(), 6u);
    device.destroyStaticMesh(mesh);
    EXPECT_TRUE(device.staticMeshes.empty());
    std::vector<uint8_t> white(2 * 2 * 4, 255);
    // A page of 2 by 2 texels with 4 bytes each, 16 bytes in all. The update covers 2 texels from
    // x 1, y 1. The first lands at byte (1 * 2 + 1) * 4 = 12; the second would be at x 2, outside
    // the page, and must neither wrap to another row nor write past the end.
    uint32_t page = device.createLightmapPage(2, white.data());
    const uint8_t texel[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    device.updateLightmapPage(page, 1, 1, 2, 1, texel);
    std::vector<uint8_t> expected = white;
    std::copy(texel, texel + 4, expected.begin() + 12);
    EXPECT_EQ(device.lightmapPages.at(page), expected) << "the texel past the page's edge is dropped";
    device.destroyTextures({page});
    EXPECT_TRUE(device.lightmapPages.empty());

    // The canvas is the device's own and logs into the same log.
    Canvas2D* canvas = device.canvas();
    // A height of 0 is raised to 1, as the check of height() shows.
    device.beginCanvas(640, 0);
    canvas->drawRect(1, 2, 3, 4, 5, CanvasColor{});
    EXPECT_EQ(canvas->width(), 640.0f);
    EXPECT_EQ(canvas->height(), 1.0f);
    // The canvas entry is last in the device's log, and a default CanvasColor is written as
    // 1,1,1,1.
    EXPECT_EQ(device.log()->calls.back().text(), "canvas.drawRect(1,2,3,4,5,1,1,1,1)");
}

// Every case draws the pending 2D items before the gamma pass.
TEST(SceneRenderer, ApplyBrightnessChoosesTheGammaPass) {
    // The expected exponents follow 0.4 / brightness: 0.4 gives 1 and 0.5 gives 0.8. Zero and
    // negative values share one result near 40, so the divisor has a small positive floor. With no
    // capture running, an exponent of 1 needs no pass and any other is applied in place; a running
    // capture is finished whatever the exponent is, even 1.
    struct Case {
        float brightness;
        bool capture;
        float exponent;
        std::string pass;
    } cases[] = {
        {0.4f, false, 1.0f, ""},
        {0.5f, false, 0.8f, "applyGammaInPlace(3,2,0.8)"},
        {0.0f, false, 40.000004f, "applyGammaInPlace(3,2,40.000004)"},
        {-1.0f, false, 40.000004f, "applyGammaInPlace(3,2,40.000004)"},
        {0.4f, true, 1.0f, "finishGammaCapture(3,2,1)"},
        // Not a number, or infinite: the game's default.
        {std::numeric_limits<float>::quiet_NaN(), false, 0.8f, "applyGammaInPlace(3,2,0.8)"},
        {std::numeric_limits<float>::infinity(), false, 0.8f, "applyGammaInPlace(3,2,0.8)"},
        {-std::numeric_limits<float>::infinity(), true, 0.8f, "finishGammaCapture(3,2,0.8)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brightness << (c.capture ? " captured" : ""));
        Rig rig;
        rig.renderer->width = 3;
        rig.renderer->height = 2;
        rig.renderer->gammaCaptureActive = c.capture;
        rig.renderer->applyBrightness(c.brightness);
        // An empty pass in the table means that the flush is the whole log.
        Texts expected = {"flushCanvas()"};
        if (!c.pass.empty()) expected.push_back(c.pass);
        EXPECT_EQ(rig.log->texts(), expected);
        EXPECT_EQ(rig.renderer->gammaExponent, c.exponent);
        // Cleared in all cases, whether or not a capture was running when the call began.
        EXPECT_FALSE(rig.renderer->gammaCaptureActive);
    }
}

TEST(SceneRenderer, CaptureScreenshotTurnsRowsTopDown) {
    // The 2 by 2 case shows the swap of rows; the single row of 3 pixels must come out as it went
    // in.
    struct Case {
        int width, height;
    } cases[] = {{2, 2}, {3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Rig rig;
        rig.renderer->width = c.width;
        rig.renderer->height = c.height;
        // Framebuffer rows bottom-up: byte value = row * 100 + byte in row.
        rig.device->framebufferWidth = c.width;
        // For 2 by 2, row 0 holds 0 to 7 and row 1 holds 100 to 107, so the result must read 100
        // to 107 and then 0 to 7. Bytes within a row keep their order, which would not hold if the
        // image were mirrored too. The largest value, 107, fits a byte.
        for (int row = 0; row < c.height; ++row)
            for (int i = 0; i < c.width * 4; ++i)
                rig.device->framebuffer.push_back(uint8_t(row * 100 + i));
        // Three leftover bytes: the capture has to replace the contents of the vector, not append
        // to them.
        std::vector<uint8_t> pixels = {9, 9, 9};
        int32_t w = 0, h = 0;
        rig.renderer->captureScreenshot(pixels, w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        // Stops the test on a wrong size, because the loops below index up to that size.
        ASSERT_EQ(pixels.size(), size_t(c.width * c.height * 4));
        for (int row = 0; row < c.height; ++row)
            for (int i = 0; i < c.width * 4; ++i)
                EXPECT_EQ(pixels[size_t(row * c.width * 4 + i)], uint8_t((c.height - 1 - row) * 100 + i));
        // The flush must come before the read, or 2D items still pending would be absent from the
        // picture.
        EXPECT_EQ(rig.log->texts(),
                  (Texts{"flushCanvas()", "readPixels(" + std::to_string(c.width) + "," + std::to_string(c.height) + ")"}));
    }
}

TEST(SceneRenderer, ApplySettingsSendsLightmapOptionsOnlyOnAChange) {
    Rig rig;
    // Counts the calls since the log was last cleared.
    auto lightmapCalls = [&] { return rig.log->named("setLightmapOptions").size(); };
    RenderSettings s;
    s.trilinear = true;
    s.anisotropy = 8;
    s.textureAnimationRate = 60;
    rig.renderer->applySettings(s);
    // No setLightmapOptions yet: the two lightmap settings are still at their defaults, which
    // match what the renderer starts with.
    EXPECT_EQ(rig.log->texts(), (Texts{"setTextureOptions(true,false,8,60)"}));

    // The steps build on one another, as each is compared with the settings the step before left.
    // Repeating 1024 sends nothing, and changing either value sends one call. NaN is unequal even
    // to itself, so the second NaN step counts as a change again.
    struct Step {
        float detailDistance;
        bool smooth;
        size_t calls;
    } steps[] = {
        {1024, false, 1}, {1024, false, 0}, {1024, true, 1}, {NAN, true, 1}, {NAN, true, 1}, {380, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.detailDistance << " " << step.smooth);
        rig.log->clear();
        s.detailDistance = step.detailDistance;
        s.smoothLightmaps = step.smooth;
        rig.renderer->applySettings(s);
        // Unlike the lightmap options, the texture options are sent on each call, changed or not.
        EXPECT_EQ(rig.log->named("setTextureOptions").size(), 1u);
        EXPECT_EQ(lightmapCalls(), step.calls);
    }

    // The frame options take effect at the next render: no device call now.
    rig.log->clear();
    s.samples = 8;
    s.fxaa = true;
    s.ambientOcclusion = 3;
    s.softParticles = true;
    rig.renderer->applySettings(s);
    EXPECT_EQ(rig.log->texts(), (Texts{"setTextureOptions(true,false,8,60)"}));
    EXPECT_EQ(rig.renderer->settings.samples, 8);
    EXPECT_EQ(rig.renderer->settings.ambientOcclusion, 3);
}

// Filled the way the drawing code fills them, with ids the device never made.
void fillCaches(SceneRenderer& r, UObject* actor, UMesh* mesh) {
    // Indexing a map is enough to insert a default entry, and the caches are cleared by size alone
    // in these tests, so the entries need no contents.
    r.meshTriangleLists[mesh];
    r.meshCacheEntries[{actor, mesh, actor}];
    r.meshAnimStates[{actor, mesh}];
    r.moverCache[actor];
    // A second fill lengthens this actor's list but adds no key, so the map keeps a size of 1.
    r.actorLightCache[actor].push_back({actor, 255});
}

// Switching compressed textures drops the texture records the mesh and mover
// caches hold; the device's cache is cleared by setTextureOptions.
TEST(SceneRenderer, SwitchingCompressedTexturesClearsMeshAndMoverCaches) {
    Rig rig;
    UObject actor;
    UMesh mesh;
    SceneRenderer& r = *rig.renderer;
    RenderSettings s;
    // Filled before the first applySettings, whose useS3TC equals the renderer's starting value;
    // that call must leave the caches alone.
    fillCaches(r, &actor, &mesh);
    r.applySettings(s);
    EXPECT_EQ(r.meshCacheEntries.size(), 1u) << "an unchanged value clears nothing";
    EXPECT_EQ(r.moverCache.size(), 1u);

    // Switching on and switching off both have to clear. The caches are filled again at the end of
    // a round, since otherwise the second one would find them empty already and prove nothing.
    for (bool useS3TC : {true, false}) {
        s.useS3TC = useS3TC;
        r.applySettings(s);
        EXPECT_TRUE(r.meshTriangleLists.empty());
        EXPECT_TRUE(r.meshCacheEntries.empty());
        EXPECT_TRUE(r.meshAnimStates.empty());
        EXPECT_TRUE(r.moverCache.empty());
        EXPECT_EQ(r.actorLightCache.size(), 1u) << "light fades hold no textures";
        fillCaches(r, &actor, &mesh);
    }
}

// The game passes its viewport-manager reader as it is.
static_assert(std::is_constructible_v<decltype(ViewportSettingReader::integer), decltype(&readViewportSetting)>);

TEST(RenderSettings, ViewportKeysMapToSettings) {
    using Table = std::map<std::string, std::string>;
    // Builds a reader over a table of key and value texts. The callbacks hold the table by
    // reference, which is enough because the reader is used up before the lambda returns.
    auto read = [](const Table& table) {
        ViewportSettingReader reader;
        // An absent key yields the caller's default. std::stoi throws on text that is no number,
        // so a key with such a value, like Brightness, must be read through text instead.
        reader.integer = [&table](std::string_view key, int32_t defaultValue) {
            auto it = table.find(std::string(key));
            return it == table.end() ? defaultValue : std::stoi(it->second);
        };
        // An absent key gives nullopt, which keeps it apart from a key set to an empty text.
        reader.text = [&table](std::string_view key) -> std::optional<std::string> {
            auto it = table.find(std::string(key));
            if (it == table.end()) return std::nullopt;
            return it->second;
        };
        return readViewportRenderSettings(reader);
    };
    // The integer keys are choices, held to their range before use. Multisampling 1 gives 2
    // samples, 2 gives 4, 9 is held to 8, and a negative gives 0. Anisotropy is a power of two: 3
    // gives 8, 7 is held to 16, -2 to 1. DetailDistance picks from a list that runs from 380 to
    // 2048. Switches are on for any nonzero value, so 2 and -1 count. Brightness accepts leading
    // blanks, a plus sign and trailing characters; unreadable or overflowing text gives 0.5, while
    // -1 and nan pass through for applyBrightness to handle.
    struct Case {
        std::string key, value;
        std::function<bool(const ViewportRenderSettings&)> check;
    } cases[] = {
        {"Multisampling", "2", [](auto& v) { return v.settings.samples == 4; }},
        {"Multisampling", "9", [](auto& v) { return v.settings.samples == 8; }},
        {"Multisampling", "-1", [](auto& v) { return v.settings.samples == 0; }},
        {"Multisampling", "1", [](auto& v) { return v.settings.samples == 2; }},
        {"Anisotropy", "3", [](auto& v) { return v.settings.anisotropy == 8.0f; }},
        {"Anisotropy", "7", [](auto& v) { return v.settings.anisotropy == 16.0f; }},
        {"Anisotropy", "-2", [](auto& v) { return v.settings.anisotropy == 1.0f; }},
        {"DetailDistance", "5", [](auto& v) { return v.settings.detailDistance == 2048.0f; }},
        {"DetailDistance", "1", [](auto& v) { return v.settings.detailDistance == 1024.0f; }},
        {"DetailDistance", "-1", [](auto& v) { return v.settings.detailDistance == 380.0f; }},
        {"", "", [](auto& v) { return v.settings.textureAnimationRate == 60.0f; }},
        {"LimitTextureAnimation", "0", [](auto& v) { return v.settings.textureAnimationRate == 0.0f; }},
        {"AmbientOcclusion", "9", [](auto& v) { return v.settings.ambientOcclusion == 3; }},
        {"AmbientOcclusion", "-4", [](auto& v) { return v.settings.ambientOcclusion == 0; }},
        {"UseTrilinear", "2", [](auto& v) { return v.settings.trilinear; }},
        {"FXAA", "1", [](auto& v) { return v.settings.fxaa; }},
        {"SmoothLightmaps", "1", [](auto& v) { return v.settings.smoothLightmaps; }},
        {"UseS3TC", "-1", [](auto& v) { return v.settings.useS3TC; }},
        {"SoftParticles", "1", [](auto& v) { return v.settings.softParticles; }},
        {"", "", [](auto& v) { return v.brightness == 0.5f; }},
        {"Brightness", " 0.7", [](auto& v) { return v.brightness == 0.7f; }},
        {"Brightness", "+0.25x", [](auto& v) { return v.brightness == 0.25f; }},
        {"Brightness", "-1", [](auto& v) { return v.brightness == -1.0f; }},
        {"Brightness", "bright", [](auto& v) { return v.brightness == 0.5f; }},
        {"Brightness", "1e99", [](auto& v) { return v.brightness == 0.5f; }},
        {"Brightness", "nan", [](auto& v) { return std::isnan(v.brightness); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " = " + c.value);
        // A fresh table per case, so one key is set at most; a case with an empty key reads the
        // defaults.
        Table table;
        if (!c.key.empty()) table[c.key] = c.value;
        EXPECT_TRUE(c.check(read(table)));
    }
    // Nothing set: the renderer's own defaults but for the animation limit.
    ViewportRenderSettings none = read({});
    RenderSettings expected;
    expected.textureAnimationRate = 60.0f;
    EXPECT_TRUE(none.settings == expected);
}

TEST(SceneRenderer, RenderModesAndDebugColours) {
    // Starts at a value a failed parse must leave untouched. Matching is exact: a capital letter,
    // a trailing blank or an empty text is refused.
    uint8_t mode = 4;
    EXPECT_FALSE(SceneRenderer::parseRenderMode("Textured", mode));
    EXPECT_FALSE(SceneRenderer::parseRenderMode("unlit ", mode));
    EXPECT_FALSE(SceneRenderer::parseRenderMode("", mode));
    EXPECT_EQ(mode, 4);
    // Both arrays are indexed by the mode number, so their order has to agree with it.
    const char* words[] = {"textured", "wireframe", "zones", "bspcuts", "lighting", "unlit"};
    const char* names[] = {"Textured", "Wireframe", "Zone/Portal", "BSP Cuts", "Lighting Only", "Unlit"};
    for (uint8_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(SceneRenderer::parseRenderMode(words[i], mode));
        EXPECT_EQ(mode, i);
        EXPECT_STREQ(SceneRenderer::renderModeName(i), names[i]);
    }

    // Common factor of the cut colours. Their channels fit a hue of index * 67 on a circle of
    // three stretches of 85, running red, green, blue and back to red. Index 1 is 67 along the
    // first stretch, so 67/85 green and 18/85 red. Index 2 is 134, 49 into the second, so 49/85
    // blue and 36/85 green. Index 3 is 201, 31 into the third, which gives 31/85 red.
    const float k = 0.82130986f;
    struct Case {
        // For surfaces, a first argument of 0 keeps the colour passed in; otherwise the colour
        // comes from the index times 67, 1371 and 1991, each cut to 8 bits and divided by 256. The
        // second argument sets a shade of 0.5 + (n mod 8) / 16: 7 gives 0.9375, 8 wraps round to
        // 0.5, and 1 gives 0.5625. Index 1 leaves 91 from 1371 and 199 from 1991, hence the
        // numerators over 512 at shade 0.5.
        std::array<float, 3> got, expected;
    } cases[] = {
        {SceneRenderer::surfaceDebugColor(0, 7, {1, 1, 1}), {0.9375f, 0.9375f, 0.9375f}},
        {SceneRenderer::surfaceDebugColor(0, 8, {1, 0.5f, 0}), {0.5f, 0.25f, 0}},
        {SceneRenderer::surfaceDebugColor(1, 0, {0.3f, 0.3f, 0.3f}), {67 / 512.0f, 91 / 512.0f, 199 / 512.0f}},
        // 8-bit products: 4 * 67 = 268 -> 12, 4 * 1371 -> 108, 4 * 1991 -> 28.
        {SceneRenderer::surfaceDebugColor(4, 1, {0, 0, 0}), {12 / 256.0f * 0.5625f, 108 / 256.0f * 0.5625f,
                                                             28 / 256.0f * 0.5625f}},
        {SceneRenderer::cutDebugColor(0), {k, 0, 0}},
        {SceneRenderer::cutDebugColor(1), {k * 18 / 85, k * 67 / 85, 0}},
        {SceneRenderer::cutDebugColor(2), {0, k * 36 / 85, k * 49 / 85}},
        {SceneRenderer::cutDebugColor(3), {k * 31 / 85, 0, k * 54 / 84}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(cases[i].got[c], cases[i].expected[c]) << "case " << i << " channel " << c;
}

// Level-cache meshes, atlas pages and queries as a level's drawing leaves them.
void fillLevel(Rig& rig, ULevel* level, UObject* actor, UObject* other, UMesh* mesh) {
    // The ids are made up and differ from one another, so a destroy call in the log points to the
    // field it came from.
    SceneRenderer& r = *rig.renderer;
    r.levelCache.cachedLevel = level;
    r.levelCache.levelInfo = actor;
    r.levelCache.levelMesh = 3;
    r.levelCache.mirrorMesh = 5;
    r.levelCache.zonesDebugMesh = 7;
    r.levelCache.levelVertices.resize(12);
    r.visibleBatches = {0, 1};
    r.levelAtlas.pageTextures = {11, 12};
    r.levelAtlas.fogPageTextures = {13};
    r.levelAtlas.built = true;
    fillCaches(r, actor, mesh);
    // An id of 0 means that no device query exists for the actor, so the second entry must go
    // without a destroyQuery call. With a single real id, the order in which the map is walked
    // cannot change the expected log.
    r.occlusionQueries[actor].id = 4;
    r.occlusionQueries[other].id = 0;
}

// Shared by the invalidation and destruction tests for the state fillLevel leaves. The canvas is
// flushed before the texture cache is cleared, so pending 2D items are drawn while the cached
// textures still exist.
const Texts invalidateSequence = {
    "destroyStaticMesh(3)",   "destroyStaticMesh(5)",   "destroyStaticMesh(7)", "flushCanvas()", "clearTextureCache()",
    "destroyTextures([11,12])", "destroyTextures([13])", "destroyQuery(4)",
};

TEST(SceneRenderer, InvalidateCachesReleasesDeviceResourcesInOrder) {
    Rig rig;
    ULevel level;
    UObject actor, other;
    UMesh mesh;
    fillLevel(rig, &level, &actor, &other, &mesh);
    SceneRenderer& r = *rig.renderer;
    r.invalidateCaches();
    EXPECT_EQ(rig.log->texts(), invalidateSequence);
    EXPECT_EQ(r.levelCache.cachedLevel, nullptr);
    EXPECT_EQ(r.levelCache.levelInfo, nullptr);
    EXPECT_EQ(r.levelCache.levelMesh, 0u);
    EXPECT_TRUE(r.levelCache.levelVertices.empty());
    EXPECT_TRUE(r.visibleBatches.empty());
    EXPECT_FALSE(r.levelAtlas.isBuilt());
    EXPECT_TRUE(r.levelAtlas.pageTextures.empty());
    EXPECT_TRUE(r.levelAtlas.fogPageTextures.empty());
    EXPECT_TRUE(r.meshTriangleLists.empty());
    EXPECT_TRUE(r.meshCacheEntries.empty());
    EXPECT_TRUE(r.meshAnimStates.empty());
    EXPECT_TRUE(r.moverCache.empty());
    EXPECT_TRUE(r.actorLightCache.empty());
    EXPECT_TRUE(r.occlusionQueries.empty());

    // Nothing left: only the steps that always run.
    rig.log->clear();
    // Mesh ids are now 0 and no queries remain, so neither kind is destroyed a second time. The
    // two page lists are still handed over, though empty.
    r.invalidateCaches();
    EXPECT_EQ(rig.log->texts(),
              (Texts{"flushCanvas()", "clearTextureCache()", "destroyTextures([])", "destroyTextures([])"}));
}

TEST(SceneRenderer, DestructionReleasesTheLevelBeforeTheDevice) {
    Rig rig;
    ULevel level;
    UObject actor, other;
    UMesh mesh;
    fillLevel(rig, &level, &actor, &other, &mesh);
    // After this rig.device points to a destroyed object; the checks use the log alone.
    rig.renderer.reset();
    Texts expected = invalidateSequence;
    // The page lists are handed over once more, by now empty, so no page is released twice. The
    // device's own entry has to be last, because the releases before it need a living device.
    expected.insert(expected.end(), {"destroyTextures([])", "destroyTextures([])", "~RenderDevice()"});
    EXPECT_EQ(rig.log->texts(), expected);
}

TEST(SceneRenderer, PruneDropsEntriesOfObjectsPendingKill) {
    Rig rig;
    SceneRenderer& r = *rig.renderer;
    UObject dead, live, deadWithoutQuery;
    UMesh mesh, deadMesh;
    // The cast gives the list a single element type, UObject pointer, so that a mesh can be marked
    // alongside plain objects.
    for (UObject* object : {&dead, &deadWithoutQuery, static_cast<UObject*>(&deadMesh)})
        objects::markPendingKill(object);

    r.actorLightCache[&dead];
    r.actorLightCache[&live];
    r.moverCache[&dead];
    r.moverCache[&live];
    r.occlusionQueries[&dead].id = 9;
    r.occlusionQueries[&deadWithoutQuery].id = 0;
    r.occlusionQueries[&live].id = 3;
    using Key = SceneRenderer::MeshCacheKey;
    // Two of the five keys survive: the one with all parts alive and the one with a null
    // lightActor, which counts as having no light actor rather than a dead one. The others show
    // that a dead actor, a dead mesh or a dead light actor is each enough to drop an entry.
    for (Key key : {Key{&dead, &mesh, &dead}, Key{&live, &mesh, &live}, Key{&live, &deadMesh, &live},
                    Key{&live, &mesh, &dead}, Key{&live, &mesh, nullptr}})
    {
        // The entry repeats the three pointers of its key, so both are filled and agree.
        SceneRenderer::MeshCacheEntry& entry = r.meshCacheEntries[key];
        entry.lightActor = key.lightActor;
        entry.mesh = key.mesh;
        entry.actor = key.actor;
    }
    r.meshAnimStates[{&dead, &mesh}];
    r.meshAnimStates[{&live, &deadMesh}];
    r.meshAnimStates[{&live, &mesh}];
    r.meshTriangleLists[&deadMesh];

    r.pruneDeletedObjects();
    // Query 9 belonged to a dead object. The dead object with id 0 had nothing on the device to
    // release, and query 3 belongs to the live one.
    EXPECT_EQ(rig.log->texts(), (Texts{"destroyQuery(9)"}));
    EXPECT_EQ(r.actorLightCache.size(), 1u);
    EXPECT_TRUE(r.actorLightCache.contains(&live));
    EXPECT_EQ(r.moverCache.size(), 1u);
    EXPECT_TRUE(r.moverCache.contains(&live));
    ASSERT_EQ(r.occlusionQueries.size(), 1u);
    EXPECT_EQ(r.occlusionQueries.at(&live).id, 3u);
    std::vector<Key> kept;
    for (const auto& [key, entry] : r.meshCacheEntries)
        kept.push_back(key);
    ASSERT_EQ(kept.size(), 2u);
    for (const Key& key : kept) {
        EXPECT_EQ(key.actor, &live);
        EXPECT_EQ(key.mesh, &mesh);
        // Compared against the dead object because the two kept entries differ here: one holds
        // live, the other null.
        EXPECT_NE(key.lightActor, &dead);
    }
    ASSERT_EQ(r.meshAnimStates.size(), 1u);
    EXPECT_EQ(r.meshAnimStates.begin()->first.actor, &live);
    EXPECT_EQ(r.meshAnimStates.begin()->first.mesh, &mesh);
    EXPECT_EQ(r.meshTriangleLists.size(), 1u) << "triangle lists are not pruned";
}

// The pass is skipped only while no object was marked and no entry came, so
// neither a later mark nor an entry added for an object marked earlier is missed.
TEST(SceneRenderer, PruneNoticesEveryMarkAndEveryNewEntry) {
    Rig rig;
    SceneRenderer& r = *rig.renderer;
    UObject first, second, early;
    r.occlusionQueries[&first].id = 1;
    r.occlusionQueries[&second].id = 2;
    // A pass with nothing marked, so that the mark that follows has to undo the skip.
    r.pruneDeletedObjects();
    objects::markPendingKill(&first);
    r.pruneDeletedObjects();
    EXPECT_FALSE(r.occlusionQueries.contains(&first));

    // Marking does not involve the renderer, and at this point the object has no entry. The pass
    // after it finds nothing to drop; the entry added next must bring the pass back although no
    // new mark was made.
    objects::markPendingKill(&early);
    r.pruneDeletedObjects();
    r.occlusionQueries[&early].id = 3;
    r.pruneDeletedObjects();
    EXPECT_FALSE(r.occlusionQueries.contains(&early));

    // Cleared and filled again to the same sizes.
    r.pruneDeletedObjects();
    // The query map holds one entry, for second, before this call and one again after the next
    // insertion. Comparing sizes alone would see no difference and keep the entry of a marked
    // object.
    r.invalidateCaches();
    r.occlusionQueries[&early].id = 4;
    r.pruneDeletedObjects();
    EXPECT_TRUE(r.occlusionQueries.empty());
    EXPECT_EQ(rig.log->named("destroyQuery").size(), 4u) << "1, 3, 2 by the invalidation, then 4";
}

TEST(SceneRenderer, HostOperations) {
    Rig rig;
    SceneRenderer& r = *rig.renderer;
    r.flushCanvas();
    // After the flush the renderer sets blend mode 0, which is Opaque, so drawing that follows
    // does not inherit the blending of the 2D items.
    EXPECT_EQ(rig.log->texts(), (Texts{"flushCanvas()", "setBlendMode(0)"}));
    rig.log->clear();
    Canvas2D* canvas = r.canvas();
    // The renderer hands out the device's canvas itself, not one of its own.
    EXPECT_EQ(canvas, rig.device->canvas());
    EXPECT_NE(canvas, nullptr);

    // The defaults of the frame state.
    SceneRenderer fresh(std::make_unique<RecordingRenderDevice>());
    EXPECT_EQ(fresh.width, 1);
    EXPECT_EQ(fresh.height, 1);
    EXPECT_EQ(fresh.worldTime, -1.0);
    EXPECT_EQ(fresh.previousFrameTime, -1.0);
    EXPECT_EQ(fresh.coronaTime, -1.0);
    EXPECT_EQ(fresh.gammaExponent, 1.0f);
    EXPECT_EQ(fresh.renderMode, 0);
    EXPECT_EQ(fresh.levelAtlas.pageSize, 1024);
    // steadySeconds is read again here, later than in the constructor, so the start time cannot
    // exceed it.
    EXPECT_LE(fresh.startTime, SceneRenderer::steadySeconds());
    EXPECT_FALSE(fresh.clockFixed);

    // Setting the clock stores the time and also raises clockFixed, which is false in a new
    // renderer.
    r.setClock(12.5);
    r.setWorldTime(-1);
    r.setRenderMode(3);
    EXPECT_EQ(r.clock, 12.5);
    EXPECT_TRUE(r.clockFixed);
    EXPECT_EQ(r.worldTime, -1.0);
    EXPECT_EQ(r.renderMode, 3);
}

} // namespace
} // namespace vc::test
