#pragma once

// What the draw targets share: a recording device that hands textures one
// record, objects of the sample game data, lights, the objects a texture slot
// may name, and a renderer that is set back to its first state after a run.
// A target that includes it defines KELVOX_FUZZ_GAME_DATA.

#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/render/gl_texture_record.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "fuzz/model_input.h"
#include "tests/render/fixtures/lightmap_fixture.h"
#include "tests/render/recording_render_device.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vc::fuzz {

// Every texture has one record, so every slot can be drawn. A sized device
// has a record only for a texture with a first mip, of that mip's size.
class OneRecordDevice : public test::RecordingRenderDevice {
public:
    explicit OneRecordDevice(bool sized) : sized_(sized) { record.glTexture = 3; }
    const GLTextureRecord* textureFor(UTexture* texture) override {
        if (!texture) return nullptr;
        if (sized_) {
            if (texture->mips.empty()) return nullptr;
            record.width = texture->mips[0].USize;
            record.height = texture->mips[0].VSize;
        }
        return &record;
    }
    GLTextureRecord record;

private:
    bool sized_;
};

inline UObject* makeObject(const char* cls) {
    return objects::constructObject(objects::findClass(cls), nullptr, Name(), 0);
}

inline std::vector<UTexture*> makeTextures(size_t count) {
    std::vector<UTexture*> textures;
    for (size_t i = 0; i < count; ++i)
        textures.push_back(static_cast<UTexture*>(makeObject("Engine.Texture")));
    return textures;
}

struct DrawScene {
    std::vector<UObject*> lights;
    // What a texture slot may name: textures, an object that is none, nothing.
    std::vector<UObject*> objects;
    OneRecordDevice* device = nullptr;
    std::unique_ptr<SceneRenderer> renderer;

    // Starts the engine on the sample game data; the first lights are dynamic.
    void start(int lightCount, int dynamicLights) {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        for (int i = 0; i < lightCount; ++i) {
            test::LightSpec spec;
            spec.isStatic = i >= dynamicLights;
            lights.push_back(test::makeLight(spec));
        }
    }

    void addSlotObjects(const std::vector<UTexture*>& textures, UObject* other) {
        objects.insert(objects.end(), textures.begin(), textures.end());
        objects.push_back(other);
        objects.push_back(nullptr);
    }

    void openRenderer(bool sizedRecords) {
        auto made = std::make_unique<OneRecordDevice>(sizedRecords);
        device = made.get();
        renderer = std::make_unique<SceneRenderer>(std::move(made));
    }

    UObject* pick(ModelInput& in) { return objects[in.byte() % objects.size()]; }

    // Places the lights from the bytes and hands them to the renderer; typed,
    // their kind and special lighting come from the bytes too.
    void placeLights(ModelInput& in, bool typed) {
        namespace A = offsets::Actor;
        for (UObject* light : lights) {
            writeField(light, A::Location, in.anyVector());
            writeField<uint8_t>(light, A::LightEffect, in.byte() % 20);
            if (typed) writeField<uint8_t>(light, A::LightType, in.byte() % 4);
            writeField<uint8_t>(light, A::LightRadius, in.byte());
            if (typed) writeBoolField(light, A::bSpecialLit, in.byte() & 1);
        }
        renderer->collectLights(lights);
    }

    // What every run leaves behind, cleared for the next one.
    void endRun() {
        renderer->translucentCount = 0;
        renderer->levelCache = SceneRenderer::LevelCache{};
        device->log()->clear();
    }
};

} // namespace vc::fuzz
