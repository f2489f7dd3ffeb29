#pragma once

#include "engine/core/math_types.h"
#include "engine/render/light_model.h"
#include "engine/render/model_transform.h"
#include "engine/render/surface_lightmap.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vc {

class RenderDevice;
class UModel;
class UObject;
struct BspSurf;

// Surface lightmaps of one model packed into square RGBA8 pages on the render
// device, with a parallel set of fog pages. The atlas owns its page textures.
class LightmapAtlas {
public:
    // Where a lightmap lies: the page (-1 = not placed) and the texel origin
    // of its inner width x height texels, inside the two-texel border.
    struct Placement {
        int32_t page = -1;
        int32_t x = 0;
        int32_t y = 0;
        int32_t width = 0;
        int32_t height = 0;
    };
    // A lightmap placed again for a zone with an ambient colour of its own.
    struct ZoneEntry {
        // Lightmap entry index x 256 + zone number.
        uint64_t key = 0;
        Placement placement;
    };
    // A page image and the shelf packer's cursors while building.
    struct Page {
        std::vector<uint8_t> pixels;
        int32_t cursorX = 0;
        int32_t shelfY = 0;
        int32_t shelfHeight = 0;
    };
    // A placed lightmap with animated lights.
    struct AnimatedSurface {
        uint64_t surface = 0;
        int64_t lightmapIndex = -1;
        // Index in zoneEntries, or -1 for the surface's own placement.
        int32_t zoneEntry = -1;
        SurfaceLighting lighting;
        // Bit z for every zone z the surface can be seen from.
        uint64_t zoneMask = 0;
        uint64_t lastStamp = 0;
        // The texels last uploaded (RGB 0..127).
        std::vector<uint8_t> currentTexels;
        std::vector<uint8_t> uploadBlock;
    };
    // An extra ambient colour for a surface seen from a zone.
    struct ZoneAmbient {
        int32_t surface = 0;
        uint8_t zone = 0;
        LightRgb color;
    };
    // Whether a surface (index, zone mask) is relit now.
    using Filter = std::function<bool(uint64_t surface, uint64_t zoneMask)>;

    // An empty atlas, not built; the device is not owned and must outlive it.
    LightmapAtlas(RenderDevice& device, int32_t pageSize);
    // Releases the page textures.
    ~LightmapAtlas();
    LightmapAtlas(const LightmapAtlas&) = delete;
    LightmapAtlas& operator=(const LightmapAtlas&) = delete;

    bool isBuilt() const { return built; }
    // Packs every surface's lightmap (shared entries once, for the first
    // surface) and the zone entries, then makes the page textures.
    void build(const UModel& model, const std::vector<LightRgb>& ambients, const ModelTransform& transform,
               const std::vector<UObject*>* lights, const std::vector<ZoneAmbient>* zoneAmbients, float t);
    // Charges, places, computes and copies one surface's lightmap into the
    // pages; a lightmap that fits no page or budget, an entry with unusable
    // sizes or spacing and a surface with an invalid index leave `out`
    // unplaced.
    void packSurface(const UModel& model, int32_t surface, const LightRgb& ambient, const ModelTransform& transform,
                     const std::vector<UObject*>* lights, float t, Placement& out, int32_t zoneEntry,
                     std::vector<int32_t>* animatedIndex);
    // Shelf packing of a w x h lightmap with its border into the last page.
    bool allocate(int32_t width, int32_t height, Placement& out);
    std::optional<Placement> entryFor(int64_t lightmapIndex, int32_t zone) const;
    // The page coordinates of a model-space point of the surface; false when
    // the surface has no placed lightmap.
    bool lightmapCoords(const UModel& model, int32_t surface, const Vector& point, float& u, float& v,
                        int32_t& page, int32_t zone) const;
    // Relights the animated surfaces the filter accepts, once per stamp, and
    // uploads those whose texels changed.
    void updateAnimated(const UModel& model, uint64_t stamp, const Filter& filter, float t);
    // Writes a surface's fog texels (RGB 0..127) at its placement and every
    // zone placement of its lightmap, into the fog pages.
    void storeFogMap(const BspSurf& surface, int32_t width, int32_t height, const std::vector<uint8_t>& fog);
    uint32_t pageTexture(int32_t page) const;
    uint32_t fogPageTexture(int32_t page) const;
    // Deletes the page and fog page textures on the device (each list in one
    // call, also when empty) and returns to the empty, unbuilt state.
    void releaseTextures();

    // The texels one build may place, counting an animated surface's texels
    // once more for each light it relights (each keeps a value per texel):
    // a map's few kilobytes can name thousands of full-size lightmaps. At
    // most eight full 1024 pages, several times what a large level lights.
    static constexpr int64_t kTexelBudget = int64_t(8) << 20;
    // Within that, a build places texels in proportion to the model's stored
    // bytes: each texel is positioned, lit, copied and expanded into its page
    // however few lights reach it, and an entry of a few bytes names a
    // million. A small model gets the floor, fifty times what the sample map
    // places.
    static constexpr int64_t kTexelsPerByte = 2;
    static constexpr int64_t kTexelFloor = int64_t(1) << 20;
    // kTexelsPerByte per stored byte of the model, at least texelFloor, at
    // most texelBudget.
    int64_t texelBudgetFor(const UModel& model) const;
    // The lighting work one build may do, in units of one light at one texel
    // (SurfaceLightPlan): a few kilobytes of map can name a light thousands of
    // times for every texel of thousands of lightmaps. It grows with the
    // model's stored bytes (a shadowed light costs a mask bit per texel; the
    // sample map does 4 units a byte), and a small model gets ten times what
    // the sample map does.
    static constexpr int64_t kWorkPerByte = 64;
    static constexpr int64_t kWorkFloor = int64_t(1) << 20;
    // kWorkPerByte per stored byte of the model, at least workFloor.
    int64_t workBudgetFor(const UModel& model) const;

    RenderDevice* device;
    int32_t pageSize;
    // The most pages a build makes; lightmaps past them stay unplaced.
    int32_t maxPages = INT32_MAX;
    int64_t texelBudget = kTexelBudget;
    int64_t texelFloor = kTexelFloor;
    // The texels this build may place (texelBudgetFor its model), those
    // charged so far, and the lightmaps the budgets or the page cap turned
    // away.
    int64_t texelLimit = 0;
    int64_t texelsUsed = 0;
    int64_t lightmapsRefused = 0;
    // A cap on the work of one build beside its own budget, for an owner
    // that shares one budget among several atlases; the budget a build got
    // (the smaller of the two) and the work it did, refused walks included.
    int64_t workLimit = INT64_MAX;
    int64_t workFloor = kWorkFloor;
    int64_t workBudget = 0;
    int64_t workUsed = 0;
    // Per lightmap entry: refused by this build's budgets or page cap, and
    // so lit for no other surface naming it.
    std::vector<uint8_t> refusedEntries;
    bool built = false;
    // One per lightmap entry of the model.
    std::vector<Placement> placements;
    std::vector<ZoneEntry> zoneEntries;
    std::unordered_map<uint64_t, size_t> zoneEntryIndex;
    std::vector<Page> pages;
    // Texture id of every lightmap page (0 = none).
    std::vector<uint32_t> pageTextures;
    // Parallel to pageTextures; empty until the first fog map.
    std::vector<uint32_t> fogPageTextures;
    std::vector<uint8_t> fogBlock;
    std::vector<AnimatedSurface> animatedSurfaces;

private:
    void newPage();

    // The page block of the surface being packed, reused across surfaces.
    std::vector<uint8_t> packBlock_;
};

} // namespace vc
