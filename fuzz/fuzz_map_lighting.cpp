#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/core/vector_ops.h"
#include "engine/render/lightmap_atlas.h"
#include "engine/render/scene_renderer.h"
#include "engine/render/surface_lightmap.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "fuzz/map_package_cleanup.h"
#include "fuzz/model_input.h"
#include "tests/render/recording_render_device.h"
#include "tools/kit/test_map.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

// The lighting a map file carries, written from the input with the package
// writer, loaded and drawn: a room whose surfaces get lightmap entries of any
// size (up to far past a page) and any data offset over light bits of up to a
// megabyte, light runs of any length that repeat one light, cycle through
// several or name actors that are no light (a mover, the LevelInfo, a brush's
// own model), leaves that start anywhere in those runs, and up to 64 movers
// on a few brushes, each with lightmaps and runs of its own, or on the level's
// model, a light or nothing, up to 1024 movers on one brush; up to thousands
// of surfaces more naming one entry. Drawn twice on the recording device,
// every mover once more on its own, then moved and drawn twice more. Whatever
// the file holds, nothing may crash, hang or allocate without bound, the
// level's atlas keeps to its texel and work budgets, a surface relights each
// of its lights once for each shadow it has there, no mover atlas passes its
// page cap, the mover atlases together keep to theirs, and the movers of one
// brush share its copy.
//
// Input: [flags: mover count] [budget] [light count] a light each: [kind]
// [effect] [radius] [place]; [brush count]; the level's runs, light bits and
// entries, [surfaces] [leaves] [first light] [surfaces naming one entry];
// for each brush [polygon count], its runs, light bits, entries and a byte a
// polygon; a byte a mover.
namespace {

using namespace vc;
namespace A = offsets::Actor;

using Input = fuzz::ModelInput;

constexpr int32_t kSizes[] = {1, 2, 5, 16, 64, 129, 130, 255, 256, 1020, 1024, 4097, 0, -1, INT32_MAX};
constexpr size_t kRunLengths[] = {0, 1, 2, 8, 119, 120, 121, 255, 256, 1024};
constexpr size_t kMoverCounts[] = {0, 1, 2, 3, 8, 16, 64, 1024};
constexpr size_t kSharingSurfaces[] = {0, 0, 1, 16, 400, 4000};
// Mover atlases make at most this many pages.
constexpr size_t kMoverPageCap = 4;

struct Setup {
    std::filesystem::path gameData;
    std::shared_ptr<test::DeviceLog> log = std::make_shared<test::DeviceLog>();
    // One renderer for every input, emptied after each: a renderer keeps its
    // erase listener for the life of the process.
    std::unique_ptr<SceneRenderer> renderer;
};

Setup& setup() {
    static Setup made = [] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        Setup s;
        s.gameData =
            std::filesystem::temp_directory_path() / ("kelvox_map_lighting_" + std::to_string(getpid()));
        std::filesystem::create_directories(s.gameData);
        s.renderer = std::make_unique<SceneRenderer>(std::make_unique<test::RecordingRenderDevice>(s.log));
        return s;
    }();
    return made;
}

int32_t size(Input& in) {
    const uint8_t b = in.byte();
    return b < 192 ? kSizes[b % (sizeof kSizes / sizeof *kSizes)] : int32_t(b % 64);
}

float spacing(Input& in) {
    const uint8_t b = in.byte();
    return b < 224 ? float(b % 33) : in.real();
}

// The index a record names in a list of `count` entries: one of the starts,
// the end, past it, negative, or anything.
int32_t indexInto(Input& in, const std::vector<int32_t>& starts, size_t count) {
    const uint8_t b = in.byte();
    if (b < 160 && !starts.empty()) return starts[b % starts.size()];
    if (b < 192) return int32_t(count) - int32_t(b % 4);
    if (b < 224) return -1;
    return in.index();
}

// Appends runs to a light list: each of a length from the table, naming one
// light again and again, cycling through the lights, or naming other
// objects, ended by a null entry unless the input leaves the last one open.
std::vector<int32_t> readRuns(Input& in, std::vector<UObject*>& list, const std::vector<UObject*>& lights,
                              const std::vector<UObject*>& others) {
    std::vector<int32_t> starts;
    for (int n = in.byte() % 6; n > 0; --n) {
        starts.push_back(int32_t(list.size()));
        const uint8_t shape = in.byte();
        const size_t length = kRunLengths[shape % (sizeof kRunLengths / sizeof *kRunLengths)];
        const uint8_t which = in.byte();
        for (size_t i = 0; i < length; ++i) {
            UObject* named = nullptr;
            switch (shape / 16 % 4) {
            case 0: // One light, named again and again.
                named = lights.empty() ? nullptr : lights[which % lights.size()];
                break;
            case 1: // The lights in turn.
                named = lights.empty() ? nullptr : lights[(which + i) % lights.size()];
                break;
            case 2: // Actors and objects that are no light.
                named = others[(which + i) % others.size()];
                break;
            default: // Now a light, now another object.
                named = i % 3 == 0 ? others[(which + i) % others.size()]
                                   : (lights.empty() ? nullptr : lights[(which + i) % lights.size()]);
                break;
            }
            if (named) list.push_back(named);
        }
        if (!(shape & 0x80) || n > 1) list.push_back(nullptr);
    }
    return starts;
}

// Lightmap entries over light bits; the light bits a megabyte of set bits
// now and then.
void readLightmaps(Input& in, UModel& model, const std::vector<int32_t>& runs, size_t maxEntries) {
    const uint8_t bits = in.byte();
    model.lightBits.assign(bits & 1 ? size_t(bits) * 4096 : size_t(bits) * 16, uint8_t(0xFF));
    for (size_t i = in.byte() % (maxEntries + 1); i > 0; --i) {
        LightMapEntry e;
        e.uSize = size(in);
        e.vSize = size(in);
        e.uScale = spacing(in);
        e.vScale = spacing(in);
        e.pan = in.smallVector();
        const uint8_t at = in.byte();
        e.dataOffset = at < 128   ? int32_t(model.lightBits.size() * at / 128)
                       : at < 192 ? int32_t(model.lightBits.size()) - int32_t(at % 8)
                                  : in.index();
        e.lightActors = indexInto(in, runs, model.lights.size());
        model.lightMaps.push_back(e);
    }
}

Poly quad(float half, float z) {
    Poly p;
    p.vertices = {{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}};
    p.base = p.vertices[0];
    p.normal = {0, 0, 1};
    p.textureU = {1, 0, 0};
    p.textureV = {0, 1, 0};
    return p;
}

// What every input leaves true of the renderer.
void check(SceneRenderer& r, const std::unordered_set<const UModel*>& brushes) {
    // A walk stops past the work it may do by one entry and its mask.
    auto slack = [](const UModel* model) { return 1 + int64_t(model ? model->lightBits.size() / 8 : 0); };
    const LightmapAtlas& atlas = r.levelAtlas;
    // Texels in proportion to the level model's bytes, past a floor.
    const UModel* level = r.levelCache.levelModel;
    const int64_t share = level ? int64_t(modelStoredBytes(*level)) * LightmapAtlas::kTexelsPerByte : 0;
    if (atlas.texelsUsed > std::min(atlas.texelBudget, std::max(atlas.texelFloor, share))) std::abort();
    if (atlas.workUsed > atlas.workBudget + slack(r.levelCache.levelModel)) std::abort();
    for (const auto& surface : atlas.animatedSurfaces) {
        const auto& records = surface.lighting.animatedLights;
        for (size_t i = 0; i < records.size(); ++i)
            for (size_t k = 0; k < i; ++k)
                if (records[i].light == records[k].light && records[i].maskBits == records[k].maskBits)
                    std::abort();
    }
    int64_t pages = 0, texels = 0, work = 0, most = 0;
    std::vector<std::pair<const UModel*, const UModel*>> copies;
    for (const auto& [mover, entry] : r.moverCache) {
        if (entry.atlas && entry.atlas->pageTextures.size() > kMoverPageCap) std::abort();
        if (entry.atlas) {
            pages += int64_t(entry.atlas->pageTextures.size());
            texels += entry.atlas->texelsUsed;
            work += entry.atlas->workUsed;
            most = std::max(most, slack(entry.modelCopy.get()));
        }
        if (!entry.modelCopy) continue;
        if (!brushes.count(entry.copySource)) continue;
        for (const auto& [source, copy] : copies)
            if (source == entry.copySource && copy != entry.modelCopy.get()) std::abort();
        copies.emplace_back(entry.copySource, entry.modelCopy.get());
    }
    if (pages > r.moverAtlasPages || texels > r.moverAtlasTexels || work > r.moverAtlasWork + most) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t dataSize) {
    Setup& s = setup();
    Input in(data, dataSize);
    const uint8_t flags = in.byte();
    const uint8_t budget = in.byte();
    std::vector<UObject*> movers;
    {
        test::TestMapBuilder map("FuzzLighting");
        map.setModel(test::roomWithBlocks({-512, -512, -256}, {512, 512, 256}, 64,
                                          {test::boxBlock({-64, -64, -256}, {64, 64, -128})}));
        UModel& level = *map.model();

        std::vector<UObject*> lights;
        for (int n = in.byte() % 9; n > 0; --n) {
            UObject* light = map.addActor("Engine.Light");
            const uint8_t kind = in.byte();
            writeField<uint8_t>(light, A::LightType, kind % 4);
            writeField<uint8_t>(light, A::LightEffect, in.byte() % 20);
            writeField<uint8_t>(light, A::LightRadius, in.byte());
            writeBoolField(light, A::bStatic, kind & 4);
            writeBoolField(light, A::bDynamicLight, kind & 8);
            writeBoolField(light, A::bSpecialLit, kind & 16);
            const uint8_t place = in.byte();
            writeField(light, A::Location,
                       Vector{float(place % 8) * 100.0f - 350.0f, float(place / 8 % 8) * 100.0f - 350.0f,
                              float(kind / 32) * 50.0f - 150.0f});
            lights.push_back(light);
        }
        // The movers come first, so that runs can name them.
        const size_t moverCount = kMoverCounts[flags % (sizeof kMoverCounts / sizeof *kMoverCounts)];
        for (size_t i = 0; i < moverCount; ++i)
            movers.push_back(map.addActor("Engine.Mover"));
        std::vector<UModel*> brushModels;
        std::vector<UObject*> brushPolys;
        for (int n = 1 + in.byte() % 3; n > 0; --n) {
            auto* brush = static_cast<UModel*>(map.addUnlisted("Engine.Model"));
            auto* polys = static_cast<UPolys*>(map.addUnlisted("Engine.Polys"));
            brush->polys = polys;
            brushModels.push_back(brush);
            brushPolys.push_back(polys);
        }

        std::vector<UObject*> others = {map.levelInfo(), &level, brushPolys[0]};
        if (!movers.empty()) others.push_back(movers[0]);
        const std::vector<int32_t> runs = readRuns(in, level.lights, lights, others);
        readLightmaps(in, level, runs, 64);
        // The surfaces take the entries in turn from any one on, or one index
        // each; the leaves the runs in turn, or one index all.
        const uint8_t surfaces = in.byte();
        for (size_t i = 0; i < level.surfaces.size(); ++i)
            level.surfaces[i].lightMap = level.lightMaps.empty() || surfaces >= 224
                                             ? in.index()
                                             : int32_t((i + surfaces) % level.lightMaps.size());
        // Surfaces more, copies of the first, all naming one entry.
        const uint8_t sharing = in.byte();
        if (!level.surfaces.empty())
            level.surfaces.insert(level.surfaces.end(),
                                  kSharingSurfaces[sharing % (sizeof kSharingSurfaces / sizeof *kSharingSurfaces)],
                                  level.surfaces[0]);
        const uint8_t leaves = in.byte();
        const int32_t first = indexInto(in, runs, level.lights.size());
        for (size_t i = 0; i < level.leaves.size(); ++i) {
            BspLeaf& leaf = level.leaves[i];
            leaf.firstLight = leaves & 1 && !runs.empty() ? runs[(i + leaves / 2) % runs.size()] : first;
            if (leaves & 0x80) leaf.firstVolumeLight = first;
        }

        for (UModel* brush : brushModels) {
            std::vector<Poly>& polys = brush->polys->polys;
            for (int n = 1 + in.byte() % 6; n > 0; --n)
                polys.push_back(quad(32.0f, float(n) * 8.0f));
            const std::vector<int32_t> brushRuns = readRuns(in, brush->lights, lights, others);
            readLightmaps(in, *brush, brushRuns, 8);
            for (Poly& poly : polys) {
                const uint8_t b = in.byte();
                poly.brushPoly =
                    brush->lightMaps.empty() || b >= 224 ? in.index() : int32_t(b % brush->lightMaps.size());
            }
        }

        // Each mover on a brush, or on the level's model, a light or nothing.
        for (size_t i = 0; i < movers.size(); ++i) {
            UObject* mover = movers[i];
            const uint8_t b = in.byte();
            UObject* brush = b < 224   ? brushModels[b % brushModels.size()]
                             : b < 240 ? static_cast<UObject*>(&level)
                             : b < 248 ? (lights.empty() ? nullptr : lights[0])
                                       : nullptr;
            writeField<UObject*>(mover, A::Brush, brush);
            writeField<uint8_t>(mover, A::DrawType, 3);
            writeField(mover, A::Location,
                       Vector{float(i % 8) * 80.0f - 280.0f, float(i / 8 % 8) * 80.0f - 280.0f, 0.0f});
            writeBoolField(mover, offsets::Mover::bDynamicLightMover, b & 1);
            writeBoolField(mover, A::bSpecialLit, b & 2);
        }
        map.write(s.gameData);
    }

    SceneRenderer& r = *s.renderer;
    // Mostly a small budget, so that a page's worth of work is enough to meet it.
    r.levelAtlas.texelBudget = budget < 240 ? int64_t(budget) * 1024 : LightmapAtlas::kTexelBudget;
    static const Name moverName("Mover");
    {
        World world;
        world.netMode = NetMode::DedicatedServer;
        if (world.loadMap("FuzzLighting") && world.level) {
            std::unordered_set<const UModel*> loaded;
            for (UObject* mover : world.actors)
                if (mover && mover->isAName(moverName))
                    if (auto* brush = dynamic_cast<UModel*>(readField<UObject*>(mover, A::Brush)))
                        if (brush != world.level->model) loaded.insert(brush);
            const Rotator view{int32_t(flags) << 8, int32_t(budget) << 8, 0};
            for (int frame = 0; frame < 2; ++frame) {
                r.setClock(double(frame) * 0.3 + double(flags % 16) / 8.0);
                r.beginFrame(64, 64);
                r.render(world.level, world.actors, {0, 0, 0}, view, nullptr, 90.0f);
            }
            for (UObject* mover : world.actors)
                if (mover && mover->isAName(moverName)) r.drawMover(mover);
            r.flushBatches(r.moverBatches);
            check(r, loaded);
            // Moved, and drawn where they came to rest.
            for (int frame = 0; frame < 2; ++frame) {
                r.beginFrame(64, 64);
                for (UObject* mover : world.actors) {
                    if (!mover || !mover->isAName(moverName)) continue;
                    if (frame == 0)
                        writeField(mover, A::Location, vector_ops::operator+(readField<Vector>(mover, A::Location), Vector{0, 0, 8}));
                    r.drawMover(mover);
                }
                r.flushBatches(r.moverBatches);
            }
            check(r, loaded);
        }
    }
    r.moverCache.clear();
    r.invalidateCaches();
    r.translucentCount = 0;
    r.levelCache = SceneRenderer::LevelCache{};
    s.log->clear();

    fuzz::unloadMapPackage("FuzzLighting");
    return 0;
}
