// The fog and detail layers drawn through OpenGL in the reference room: a
// volumetric light in room A made a fog zone brightens the floor around it
// and nowhere its volume cannot reach, also through a masked floor's texels
// only; a detail texture changes the near floor and fades out at the detail
// distance, and a flat mid-grey one changes nothing.

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/gl/ref_room_gl_test.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace vc::test {
namespace {

using vector_ops::operator-;

constexpr Vector kVolumeAt{200, 0, 32};

class SurfaceFogGLTest : public RefRoomGLTest {
protected:
    std::vector<uint8_t> frame() { return roomFrame(actors); }
    static std::array<int, 3> rgb(const std::vector<uint8_t>& pixels, int x, int y) {
        const size_t at = (size_t(y) * Width + size_t(x)) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2]};
    }
    static int sum(const std::array<int, 3>& c) { return c[0] + c[1] + c[2]; }
    static bool within(const std::array<int, 3>& a, const std::array<int, 3>& b, int tolerance) {
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(a[c] - b[c]) > tolerance) return false;
        return true;
    }
    UTexture*& floorTexture() { return room->textures[RefRoom::Floor]; }
    void setFloorTexture(UTexture* texture) {
        room->model.surfaces[size_t(room->floorSurface)].texture = texture;
        floorTexture() = texture;
    }
    // A P8 texture of 16 x 16 texels in cells of 8 x 8 alternating between
    // two palette indices, over a grey palette (index i is grey i); masked
    // textures draw index 0 as a hole.
    static UTexture* cellTexture(uint8_t a, uint8_t b, float drawScale, bool masked) {
        UTexture* texture = solidP8Texture(a, b, masked);
        auto* palette = static_cast<UPalette*>(
            objects::constructObject(objects::findClass("Engine.Palette"), nullptr, Name(), 0));
        for (uint32_t i = 0; i < 256; ++i)
            palette->colors.push_back(i | i << 8 | i << 16 | 0xFF000000u);
        writeField<UObject*>(texture, offsets::Bitmap::Palette, palette);
        writeField<float>(texture, offsets::Texture::DrawScale, drawScale);
        std::vector<uint8_t>& data = texture->mips[0].data;
        for (size_t y = 0; y < 16; ++y)
            for (size_t x = 0; x < 16; ++x)
                data[y * 16 + x] = (x / 8 + y / 8) % 2 ? b : a;
        return texture;
    }
    // Room A becomes a fog zone with a movable volumetric light; its volume
    // is off until the test sets its VolumeBrightness.
    void addVolumetricLight() {
        UObject* zone = objects::constructObject(objects::findClass("Engine.ZoneInfo"), nullptr, Name(), 0);
        writeBoolField(zone, offsets::ZoneInfo::bFogZone, true);
        writeField<uint8_t>(zone, offsets::ZoneInfo::AmbientBrightness, 64);
        room->model.zones[1].zoneActor = zone;
        volumeLight = makeLight(
            {.location = kVolumeAt, .brightness = 128, .saturation = 255, .radius = 2, .isStatic = false});
        writeField<uint8_t>(volumeLight, offsets::Actor::VolumeRadius, 5);
        // Seen only through its light and fog, as lights are.
        writeBoolField(volumeLight, offsets::Actor::bHidden, true);
        writeField<uint8_t>(volumeLight, offsets::Actor::DrawType, 0);
        actors.push_back(volumeLight);
    }
    // The floor points under pixels of the reference camera, by pixel.
    template <typename F> void forFloorPixels(F f) const {
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                Vector hit;
                if (room->faceAt(x, y, &hit) == RefRoom::Floor) f(x, y, hit);
            }
    }

    std::vector<UObject*> actors;
    UObject* volumeLight = nullptr;
};

TEST_F(SurfaceFogGLTest, AVolumeBrightensTheFloorAroundItAndNothingItCannotReach) {
    if (IsSkipped()) return;
    actors = room->actors();
    addVolumetricLight();
    const std::vector<uint8_t> plain = frame();
    writeField<uint8_t>(volumeLight, offsets::Actor::VolumeBrightness, 255);
    const std::vector<uint8_t> fogged = frame();
    ASSERT_FALSE(renderer->fogVolumes.empty()) << "the light should be the view's fog volume";

    // The floor samples (spacing 16 from the floor's corner) whose density byte from the eye is 0.
    const FogVolume volume = makeFogVolume(kVolumeAt - room->eye, 5, 255, 1.0f);
    auto clearAround = [&](const Vector& hit) {
        const int ix = int(std::floor((hit.X + 576.0f) / 16.0f)),
                  iy = int(std::floor((hit.Y + 576.0f) / 16.0f));
        for (int y = iy - 1; y <= iy + 2; ++y)
            for (int x = ix - 1; x <= ix + 2; ++x) {
                const Vector sample{-576.0f + 16.0f * float(x), -576.0f + 16.0f * float(y), 0.0f};
                if (std::nearbyint(fogVolumeDensity(volume, sample - room->eye) * 255.0f) > 0.0f)
                    return false;
            }
        return true;
    };
    int near = 0, clear = 0;
    forFloorPixels([&](int x, int y, const Vector& hit) {
        const auto before = rgb(plain, x, y), after = rgb(fogged, x, y);
        if (std::hypot(hit.X - kVolumeAt.X, hit.Y - kVolumeAt.Y) < 60.0f) {
            near += 1;
            EXPECT_GT(sum(after), sum(before) + 6) << x << "," << y;
        } else if (clearAround(hit)) {
            clear += 1;
            EXPECT_TRUE(within(after, before, 1)) << x << "," << y;
        }
    });
    EXPECT_GT(near, 20);
    EXPECT_GT(clear, 1000);
}

TEST_F(SurfaceFogGLTest, AMaskedFloorGainsFogOnlyOnItsTexels) {
    if (IsSkipped()) return;
    setFloorTexture(cellTexture(20, 0, 4.0f, true));
    actors = room->actors();
    addVolumetricLight();
    const std::vector<uint8_t> plain = frame();
    writeField<uint8_t>(volumeLight, offsets::Actor::VolumeBrightness, 255);
    const std::vector<uint8_t> fogged = frame();

    // Holes show what lies below the floor: nothing, the cleared frame.
    int holes = 0, texels = 0;
    forFloorPixels([&](int x, int y, const Vector& hit) {
        if (std::hypot(hit.X - kVolumeAt.X, hit.Y - kVolumeAt.Y) >= 100.0f) return;
        const auto before = rgb(plain, x, y), after = rgb(fogged, x, y);
        if (sum(before) == 0) {
            holes += 1;
            EXPECT_TRUE(within(after, before, 1)) << "hole at " << x << "," << y;
        } else {
            texels += 1;
            EXPECT_GT(sum(after), sum(before)) << x << "," << y;
        }
    });
    EXPECT_GT(holes, 20);
    EXPECT_GT(texels, 20);
}

TEST_F(SurfaceFogGLTest, TheDetailLayerChangesTheNearFloorAndFadesOut) {
    if (IsSkipped()) return;
    writeField<uint8_t>(room->levelInfo, offsets::ZoneInfo::AmbientBrightness, 96);
    writeField<uint8_t>(room->levelInfo, offsets::ZoneInfo::AmbientSaturation, 255);
    actors = room->actors();
    // Frames without a detail texture, then with a flat grey one, then with a checker of 64 and 192.
    auto frames = [&] {
        writeField<UObject*>(floorTexture(), offsets::Texture::DetailTexture, nullptr);
        renderer->invalidateCaches();
        std::vector<std::vector<uint8_t>> out{frame()};
        for (UTexture* detail : {cellTexture(128, 128, 4.0f, false), cellTexture(64, 192, 4.0f, false)}) {
            writeField<UObject*>(floorTexture(), offsets::Texture::DetailTexture, detail);
            renderer->invalidateCaches();
            out.push_back(frame());
        }
        return out;
    };

    // Low over the floor, looking along it: the floor is seen from 114 units ahead. The fade is made per
    // vertex, so this view's floor polygon, whose corners lie on both sides of the distance, changes
    // everywhere; the near part is checked here.
    room->eye = {-448.0f, 0.0f, 64.0f};
    auto shots = frames();
    int nearPixels = 0, nearChanged = 0;
    forFloorPixels([&](int x, int y, const Vector& hit) {
        const auto plain = rgb(shots[0], x, y);
        EXPECT_TRUE(within(rgb(shots[1], x, y), plain, 1)) << "grey detail at " << x << "," << y;
        if (hit.X - room->eye.X < 200.0f) {
            nearPixels += 1;
            nearChanged += !within(rgb(shots[2], x, y), plain, 1);
        }
    });
    ASSERT_GT(nearPixels, 200);
    // Only pixels on a cell edge, where filtering meets both greys half way, may stay.
    EXPECT_GE(nearChanged * 100, nearPixels * 95) << nearChanged << " of " << nearPixels;

    // Looking straight down, every floor point is as far ahead as the eye is high: 150 changes it; at 379
    // the layer is still drawn but its weight has faded to nothing.
    room->rotation = {-16384, 0, 0};
    for (const float height : {150.0f, 379.0f}) {
        room->eye = {0.0f, 0.0f, height};
        shots = frames();
        int pixels = 0, changed = 0;
        forFloorPixels([&](int x, int y, const Vector&) {
            const auto plain = rgb(shots[0], x, y);
            pixels += 1;
            EXPECT_TRUE(within(rgb(shots[1], x, y), plain, 1))
                << height << ": grey detail at " << x << "," << y;
            changed += !within(rgb(shots[2], x, y), plain, 1);
        });
        ASSERT_GT(pixels, Width * Height / 4) << height;
        if (height < 200.0f)
            EXPECT_GE(changed * 100, pixels * 95) << changed << " of " << pixels;
        else
            EXPECT_EQ(changed, 0) << height;
    }
}

} // namespace
} // namespace vc::test
