/*
 * Checks the GL scene program in a live context: what its uniforms hold, how shader failures are
 * reported, where streamed vertices land and which colours come out. Tests that look at pixels
 * make a ColorTarget and a device, set the matrix, state and surface flags, draw quads and read
 * the frame back. The others compare the device's bookkeeping with values asked from GL. Two
 * program variants share the device's state, so a value set while one is in use must reach the
 * other when the flags switch.
 */
#include "engine/render/gl/gl_render_device.h"
#include "engine/render/gl/gl_shaders.h"
#include "tests/render/gl/gl_harness.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using SceneProgramTest = GLTest;

TEST_F(SceneProgramTest, ConstructionLeavesTheAlphaTestVariantInUseWithItsSamplers) {
    GLRenderDevice device;
    GLSceneProgram& program = *device.sceneProgram;
    EXPECT_EQ(programInUse(), int(program.programs[1]));
    EXPECT_EQ(program.currentVariant, 1);
    // Uniform values belong to a program object, so the samplers and defaults must be set in each
    // variant, not just in the one left in use.
    for (uint32_t name : program.programs) {
        EXPECT_EQ(uniformInt(name, "uTexture"), 0);
        EXPECT_EQ(uniformInt(name, "uLightmap"), 1);
        EXPECT_EQ(uniformInt(name, "uSceneDepth"), 3);
        EXPECT_EQ(uniformFloat(name, "uDetailDistance"), 380.0f);
        EXPECT_EQ(uniformFloat(name, "uTint", 3), 1.0f);
        EXPECT_EQ(uniformFloat(name, "uScale", 0), 1.0f);
        EXPECT_EQ(uniformFloat(name, "uLinearize", 1), 1.0f);
    }
    // GL reports location -1 for a name that is not an active uniform, so a negative entry means a
    // lookup failed.
    for (const auto& locations : program.uniformLocations)
        for (int32_t location : locations) EXPECT_GE(location, 0);
}

TEST_F(SceneProgramTest, ShaderErrorsThrowWithTheDriverLog) {
    // Turns the exception into text. A build that does not throw yields a string that fails the
    // prefix checks below.
    auto message = [](auto build) -> std::string {
        try {
            build();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no exception";
    };
    std::string compile = message([] { compileShader(GL_FRAGMENT_SHADER, "#version 330 core\n", "void main() { x }"); });
    // rfind from position 0 can match only at the very start, so this tests the prefix.
    EXPECT_EQ(compile.rfind("shader compile failed: ", 0), 0u) << compile;
    EXPECT_GT(compile.size(), std::string("shader compile failed: ").size());
    // The source is valid but has no main, so the failure comes from the link step and not from
    // compiling.
    std::string link = message([] { linkProgram("#version 330 core\n", "void helper() {}\n"); });
    EXPECT_EQ(link.rfind("shader link failed: ", 0), 0u) << link;
    EXPECT_GT(link.size(), std::string("shader link failed: ").size());
}

// Asks GL for the allocated size instead of relying on the device's own record. The buffer stays
// bound to GL_ARRAY_BUFFER afterwards.
int bufferSize(uint32_t buffer) {
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    GLint size = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return size;
}

TEST_F(SceneProgramTest, StreamingGrowsOrphansAndDrawsRangesOfTheLastList) {
    {
        GLRenderDevice device;
        device.streamVertices(std::vector<SceneVertex>(3));
        EXPECT_EQ(bufferSize(device.sceneProgram->streamBuffer), 4194304);
        EXPECT_EQ(device.sceneProgram->streamBase, 0);
        device.streamVertices(std::vector<SceneVertex>(5));
        // The base is the index of the last list's first vertex, so the second list starts right
        // after the first three vertices.
        EXPECT_EQ(device.sceneProgram->streamBase, 3);
    }
    {
        GLRenderDevice device;
        device.streamVertices(std::vector<SceneVertex>(70000));
        // A vertex takes 68 bytes: 70000 x 68 = 4760000 exceeds the initial 4194304, so the buffer
        // grows to fit the list.
        EXPECT_EQ(bufferSize(device.sceneProgram->streamBuffer), 4760000);
    }
    {
        GLRenderDevice device;
        device.streamVertices(std::vector<SceneVertex>(40000));
        EXPECT_EQ(device.sceneProgram->streamBase, 0);
        // 40000 vertices take 2720000 bytes and 30000 more take 2040000, together past 4194304.
        // Each list fits alone, so writing restarts at 0 and the size stays.
        device.streamVertices(std::vector<SceneVertex>(30000));
        EXPECT_EQ(device.sceneProgram->streamBase, 0);
        EXPECT_EQ(device.sceneProgram->streamOffset, 30000u * 68u);
        EXPECT_EQ(bufferSize(device.sceneProgram->streamBuffer), 4194304);
    }

    ColorTarget target;
    GLRenderDevice device;
    auto matrix = identityMatrix();
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(0);
    device.streamVertices(quad(-1, -1, 1, 1, 0, {1, 0, 0, 1}));
    std::vector<SceneVertex> list = quad(-1, -1, 0, 1, 0, {0, 1, 0, 1});
    std::vector<SceneVertex> right = quad(0, -1, 1, 1, 0, {0, 0, 1, 1});
    list.insert(list.end(), right.begin(), right.end());
    device.streamVertices(list);
    EXPECT_EQ(device.sceneProgram->streamBase, 6);
    uint64_t draws = device.sceneProgram->drawCount;
    // The first index counts from the start of the last list: 6 is its blue right half. Without
    // the base of 6 added, the green left half would be drawn instead.
    device.drawStreamed(6, 6);
    EXPECT_EQ(device.sceneProgram->drawCount, draws + 1);
    auto frame = readFrame();
    EXPECT_EQ(pixel(frame, 200, 70), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(frame, 50, 70), (std::array<int, 4>{0, 0, 0, 0}));
    // An empty list must not issue a draw, so the count stays where the previous draw left it.
    device.drawVertices({}, false);
    EXPECT_EQ(device.sceneProgram->drawCount, draws + 1);
}

TEST_F(SceneProgramTest, AlphaTestFlagSwitchesVariantsAndCatchesUpTheOther) {
    GLRenderDevice device;
    GLSceneProgram& program = *device.sceneProgram;
    // Going round twice covers switching in both directions, including back to a variant that was
    // used before.
    for (int flags : {0, 4, 0, 4}) {
        device.setSurfaceFlags(flags);
        EXPECT_EQ(programInUse(), int(program.programs[flags == 4 ? 1 : 0])) << flags;
    }
    device.setSurfaceFlags(0);
    device.setTint(0.25f, 0.5f, 0.75f, 0.125f);
    // With flags 0 only the variant in use gets the new tint; the alpha test variant still holds
    // its default until it is selected.
    EXPECT_EQ(uniformFloat(program.programs[1], "uTint", 0), 1.0f);
    device.setSurfaceFlags(4);
    const std::array<float, 4> tint = {0.25f, 0.5f, 0.75f, 0.125f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(uniformFloat(program.programs[1], "uTint", i), tint[size_t(i)]);
    EXPECT_EQ(uniformInt(program.programs[1], "uFlags"), 4);

    device.setSoftParticles(16.0f, 0.5f);
    EXPECT_EQ(uniformFloat(program.programs[1], "uSoft", 0), 16.0f);
    // Changes the uniform behind the device's back. Setting the same values again must upload
    // nothing, so these odd numbers survive; a redundant upload would restore 16 and 0.5.
    glUniform2f(glGetUniformLocation(program.programs[1], "uSoft"), -7.0f, -9.0f);
    device.setSoftParticles(16.0f, 0.5f);
    EXPECT_EQ(uniformFloat(program.programs[1], "uSoft", 0), -7.0f);
    EXPECT_EQ(uniformFloat(program.programs[1], "uSoft", 1), -9.0f);
}

// One row of the table: a quad of uniform colour, tint, fog and texel, drawn under the given
// flags, with the RGBA bytes it should leave. lightmapTexel chooses whether the texel is bound as
// lightmap or as texture.
struct ShaderCase {
    const char* name;
    int flags;
    std::array<float, 4> vertexColor;
    std::array<float, 4> tint;
    std::array<float, 3> fog;
    uint8_t texel[4];
    bool lightmapTexel;
    std::array<int, 4> expected;
    // Colour of one light straight above the quad; 0: none.
    float light = 0.0f;
};

TEST_F(SceneProgramTest, FragmentShaderFlagsOnAFlatQuad) {
    using namespace ShaderFlags;
    // Lightmapped colour is vertex x 2 x texel, so 0.5 x 2 x 64/255 stays 64, and a texel of 255
    // is capped at 254. Flat tint takes its colour from the tint alone but multiplies the alphas:
    // 0.8 x 0.5 x 255 = 102. A texel alpha of 102 is discarded with the alpha test and kept
    // without it. Fog is added and then clamped: 0.8 + 0.5 gives 255, while 0.2 + 0.2 gives 102.
    const ShaderCase cases[] = {
        {"lightmap 64", Lightmapped, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0}, {64, 64, 64, 255}, true,
         {64, 64, 64, 255}},
        {"lightmap capped", Lightmapped, {0.5f, 0.5f, 0.5f, 1}, {1, 1, 1, 1}, {0, 0, 0}, {255, 255, 255, 255}, true,
         {254, 254, 254, 255}},
        // 200/255 + 0.5 is capped at 254/255 before doubling: 0.25 x 2 x 254/255.
        {"lightmap and light capped", Lightmapped | DynamicLights, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1},
         {0, 0, 0}, {200, 200, 200, 255}, true, {127, 127, 127, 255}, 0.5f},
        {"flat tint", FlatTint, {0.2f, 0.9f, 0.9f, 0.8f}, {1, 0, 0, 0.5f}, {0, 0, 0}, {255, 255, 255, 255}, false,
         {255, 0, 0, 102}},
        {"alpha test discards", Textured | AlphaTest, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0}, {200, 100, 50, 102},
         false, {0, 0, 0, 0}},
        {"alpha test off", Textured, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0}, {200, 100, 50, 102}, false,
         {200, 100, 50, 102}},
        {"fog clamped after adding", 0, {0.8f, 0.2f, 0.2f, 1}, {1, 1, 1, 1}, {0.5f, 0.2f, 0}, {255, 255, 255, 255},
         false, {255, 102, 51, 255}},
    };
    ColorTarget target;
    GLRenderDevice device;
    auto matrix = identityMatrix();
    device.setViewProjection(matrix.data());
    for (const ShaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing to zero, alpha included, removes the previous case and lets a discarded quad
        // show up as four zeros.
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        std::vector<uint8_t> page(4 * 4 * 4);
        // The same texel everywhere makes the result independent of texture coordinates and
        // filtering.
        for (size_t i = 0; i < page.size(); ++i) page[i] = c.texel[i % 4];
        uint32_t texture = device.createLightmapPage(4, page.data());
        if (c.lightmapTexel) device.bindLightmap(texture);
        else device.bindTexture(texture);
        device.setTint(c.tint[0], c.tint[1], c.tint[2], c.tint[3]);
        DeviceLight overhead;
        overhead.position = {0, 0, 1000.0f};
        // A radius far larger than the distance of 1000 keeps the falloff near 1, so the light
        // arrives with almost its full colour.
        overhead.radius = 1.0e6f;
        overhead.color = {c.light, c.light, c.light};
        device.setDynamicLights({overhead});
        // The flags come after the tint and lights, so a case that changes the variant also relies
        // on the catch-up of pending values.
        device.setSurfaceFlags(c.flags);
        auto vertices = quad(-1, -1, 1, 1, 0, c.vertexColor);
        for (SceneVertex& v : vertices) std::copy(c.fog.begin(), c.fog.end(), v.fog);
        device.drawVertices(vertices, false);
        auto frame = readFrame();
        for (auto [x, y] : {std::pair{128, 72}, std::pair{10, 10}}) {
            auto got = pixel(frame, x, y);
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[size_t(i)], c.expected[size_t(i)], 2) << "channel " << i;
        }
        device.destroyTextures({texture});
    }
}

TEST_F(SceneProgramTest, DetailWeightFadesFromTheEyePlaneToTheDetailDistance) {
    ColorTarget target;
    GLRenderDevice device;
    auto matrix = identityMatrix();
    device.setViewProjection(matrix.data());
    device.bindTexture(device.whiteTexture());
    device.setSurfaceFlags(ShaderFlags::Detail);
    // The weight w mixes grey 128/255 towards the white texel.
    struct Case {
        float eyeDistance;
        int expected;
    };
    // At the eye plane the weight is 128/255, giving 128 + 127 x 128/255, rounded to 192. It
    // reaches zero at 380, leaving 128, and must not turn negative beyond that.
    for (Case c : {Case{0.0f, int(std::lround((128.0 + (255.0 - 128.0) * 128.0 / 255.0)))}, Case{380.0f, 128},
                   Case{1000.0f, 128}}) {
        // The eye looks along +z at the quad in z = 0, so its whole surface is equally far ahead.
        // The matrix stays the identity, so only the fade changes.
        device.setEye(Vector{0, 0, -c.eyeDistance}, Vector{0, 0, 1});
        device.drawVertices(quad(-1, -1, 1, 1, 0), false);
        auto frame = readFrame();
        EXPECT_NEAR(pixel(frame, 128, 72)[0], c.expected, 2) << c.eyeDistance;
        EXPECT_EQ(pixel(frame, 128, 72)[3], 255);
    }
}

// The light sum of the scene shader, computed on the CPU.
std::array<float, 3> referenceLightSum(const std::vector<DeviceLight>& lights, Vector world, Vector normal) {
    std::array<float, 3> sum{};
    float nl = std::sqrt(normal.X * normal.X + normal.Y * normal.Y + normal.Z * normal.Z);
    Vector n{normal.X / nl, normal.Y / nl, normal.Z / nl};
    // Lights after the eighth are ignored, as the device ignores them.
    for (size_t i = 0; i < std::min<size_t>(lights.size(), 8); ++i) {
        const DeviceLight& light = lights[i];
        Vector delta{light.position.X - world.X, light.position.Y - world.Y, light.position.Z - world.Z};
        float d2 = delta.X * delta.X + delta.Y * delta.Y + delta.Z * delta.Z;
        // The squared distance is rounded to one of 4096 steps; at exactly the radius the index is
        // 4093. An index of 4096 or more adds nothing.
        float index = std::floor(d2 * 4093.0f / (light.radius * light.radius) + 0.5f);
        if (index >= 4096.0f) continue;
        float v = std::sqrt((index + 1.0f) / 4096.0f);
        // Falls smoothly from 1 at v = 0 to 0 at v = 1; halfway it is 1 + 0.25 - 0.75 = 0.5.
        float falloff = 1.0f + 2.0f * v * v * v - 3.0f * v * v;
        // The world point must not coincide with the light, because delta is divided by this
        // length.
        float length = std::sqrt(d2);
        Vector d{delta.X / length, delta.Y / length, delta.Z / length};
        // The absolute value lights a surface from behind as well as from the front.
        float attenuation = falloff * std::fabs(d.X * n.X + d.Y * n.Y + d.Z * n.Z);
        if (light.cone < 1.0f) {
            // d runs from the surface to the light, so direction is compared in that sense too:
            // {0, 0, 1} lights a floor below the light.
            float c = d.X * light.direction.X + d.Y * light.direction.Y + d.Z * light.direction.Z;
            if (c <= light.cone) continue;
            // Rises from 0 at the cone's edge to 1 on its axis, then is squared: cone 0.5 and c
            // 0.75 give 0.5, hence 0.25.
            float spot = (c - light.cone) / (1.0f - light.cone);
            attenuation *= spot * spot;
        }
        sum[0] += light.color.X * attenuation;
        sum[1] += light.color.Y * attenuation;
        sum[2] += light.color.Z * attenuation;
    }
    return sum;
}

TEST_F(SceneProgramTest, DynamicLightsMatchTheReferenceSum) {
    ColorTarget target;
    GLRenderDevice device;
    // World x in [-640, 640] and y in [-360, 360] fill the frame; the floor is z = 0.
    std::array<float, 16> matrix = {1.0f / 640, 0, 0, 0, 0, 1.0f / 360, 0, 0, 0, 0, 0.001f, 0, 0, 0, 0, 1};
    device.setViewProjection(matrix.data());
    device.setSurfaceFlags(ShaderFlags::DynamicLights);
    DeviceLight point;
    point.position = {100, 50, 120};
    point.radius = 500;
    point.color = {0.3f, 0.2f, 0.1f};
    DeviceLight spot;
    spot.position = {-300, -100, 150};
    spot.radius = 500;
    spot.color = {0.1f, 0.3f, 0.2f};
    spot.direction = {0, 0, 1};
    spot.cone = 0.5f;
    // Black vertices: the frame shows twice the light sum.
    auto floor = quad(-640, -360, 640, 360, 0, {0, 0, 0, 1});
    auto worldAt = [](int x, int y) {
        // Uses the pixel's centre: pixel (128, 72) maps to world (2.5, 2.5).
        return Vector{(float(x) + 0.5f) / 256.0f * 1280.0f - 640.0f, (float(y) + 0.5f) / 144.0f * 720.0f - 360.0f, 0};
    };
    // The first probe lies almost under the point light. Probe (20, 130) is within the spot's
    // radius but outside its cone, and (240, 20) is out of reach of both lights.
    const std::pair<int, int> probes[] = {{148, 82}, {128, 72}, {100, 60}, {190, 100}, {60, 60},
                                          {70, 45},  {40, 40},  {20, 130}, {240, 20},  {160, 75}};

    // The two lists are separate so that a list that is too long can be compared with the part
    // that should count.
    auto check = [&](const std::vector<DeviceLight>& lights, const std::vector<DeviceLight>& reference) {
        device.setDynamicLights(lights);
        glClear(GL_COLOR_BUFFER_BIT);
        device.drawVertices(floor, false);
        auto frame = readFrame();
        for (auto [x, y] : probes) {
            auto sum = referenceLightSum(reference, worldAt(x, y), {0, 0, 1});
            auto got = pixel(frame, x, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[size_t(i)], std::lround(std::clamp(sum[size_t(i)] * 2.0f, 0.0f, 1.0f) * 255.0f), 2)
                    << "probe " << x << "," << y << " channel " << i;
        }
    };
    check({point, spot}, {point, spot});

    // Past sqrt(4095.5 / 4093) of the radius nothing arrives.
    DeviceLight edge = point;
    edge.color = {1, 1, 1};
    Vector probe = worldAt(128, 72);
    for (float factor : {1.0004f, 1.001f}) {
        // Directly above the probe, factor 1.0004 gives index 4096, the first one past the end.
        edge.position = {probe.X, probe.Y, 500.0f * factor};
        device.setDynamicLights({edge});
        glClear(GL_COLOR_BUFFER_BIT);
        device.drawVertices(floor, false);
        EXPECT_EQ(pixel(readFrame(), 128, 72)[0], 0) << factor;
    }

    // A ninth light is dropped.
    std::vector<DeviceLight> nine(8, point);
    // Eight of these double to at most 0.64, below the clamp, so a ninth white light would show
    // clearly.
    for (auto& light : nine) light.color = {0.04f, 0.03f, 0.02f};
    DeviceLight bright = point;
    bright.color = {1, 1, 1};
    nine.push_back(bright);
    check(nine, std::vector<DeviceLight>(nine.begin(), nine.begin() + 8));
    EXPECT_EQ(uniformInt(device.sceneProgram->programs[0], "uLightCount"), 8);

    // An empty list must zero the arrays as well as the count, so no old light remains in the
    // uniforms.
    device.setDynamicLights({});
    uint32_t program = device.sceneProgram->programs[0];
    EXPECT_EQ(uniformInt(program, "uLightCount"), 0);
    for (const char* array : {"uLightPosition", "uLightColor", "uLightDirection"})
        for (int i = 0; i < 8; ++i) {
            std::string name = std::string(array) + "[" + std::to_string(i) + "]";
            for (int c = 0; c < 4; ++c) EXPECT_EQ(uniformFloat(program, name.c_str(), c), 0.0f) << name;
        }
}

} // namespace
} // namespace vc::test
