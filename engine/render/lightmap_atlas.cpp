/*
 * Packs the lightmaps of a model's surfaces into square pages, hands the pages to the device as
 * textures and works out where a surface point falls on them. A build sets the budgets, then takes
 * each map through checks, planning, space on the last page, lighting and copying. A page image
 * lives in memory only until its upload, so later changes go to the device as small blocks.
 * Surfaces with animated lights keep a record from which they are relit when a caller asks. A page
 * number indexes the page images, the page textures and the fog textures alike, so one placement
 * serves all three.
 */
#include "engine/render/lightmap_atlas.h"

#include "engine/core/vector_ops.h"
#include "engine/render/render_device.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vc {

namespace {

// The 64-bit signed index lets a negative "none" value fail the first test instead of wrapping to
// a huge unsigned number.
bool inList(int64_t index, size_t size) {
    return index >= 0 && uint64_t(index) < size;
}

// The spacing is a divisor in lightmapCoords, so zero, negative, infinite and NaN values are all
// turned away before a map is placed.
bool usableSpacing(float s) {
    return std::isfinite(s) && s > 0.0f;
}

} // namespace

// The byte count is capped before the multiplication, so the product cannot overflow int64_t.
// Small models still get workFloor.
int64_t LightmapAtlas::workBudgetFor(const UModel& model) const {
    const uint64_t bytes = modelStoredBytes(model);
    const uint64_t most = uint64_t(INT64_MAX / kWorkPerByte);
    return std::max(workFloor, int64_t(std::min(bytes, most)) * kWorkPerByte);
}

// Capped before multiplying as in workBudgetFor. The outer min is applied last, so texelBudget
// wins even over texelFloor.
int64_t LightmapAtlas::texelBudgetFor(const UModel& model) const {
    const uint64_t bytes = modelStoredBytes(model);
    const uint64_t most = uint64_t(INT64_MAX / kTexelsPerByte);
    return std::min(texelBudget, std::max(texelFloor, int64_t(std::min(bytes, most)) * kTexelsPerByte));
}

LightmapAtlas::LightmapAtlas(RenderDevice& device, int32_t pageSize) : device(&device), pageSize(pageSize) {}

// Releasing goes through the device pointer, so the device must outlive the atlas.
LightmapAtlas::~LightmapAtlas() {
    releaseTextures();
}

// Starts from nothing each time, in two passes that share one budget: first each surface's own
// lightmap, then the variants lit with another zone's ambient. Own maps are therefore served first
// when space or work runs short.
void LightmapAtlas::build(const UModel& model, const std::vector<LightRgb>& ambients,
                          const ModelTransform& transform, const std::vector<UObject*>* lights,
                          const std::vector<ZoneAmbient>* zoneAmbients, float t) {
    // Must come first: the zone entries and animated records are only appended to below, and their
    // stored indices would otherwise refer to the previous build.
    releaseTextures();
    built = true;
    texelLimit = texelBudgetFor(model);
    texelsUsed = 0;
    lightmapsRefused = 0;
    workBudget = std::min(workLimit, workBudgetFor(model));
    workUsed = 0;
    placements.assign(model.lightMaps.size(), Placement{});
    refusedEntries.assign(model.lightMaps.size(), 0);
    // Maps a surface to its own record in animatedSurfaces, -1 for none. Only the first pass fills
    // it, so zone variants never replace a surface's own record.
    std::vector<int32_t> animatedIndex(model.surfaces.size(), -1);
    // At most one record per placed lightmap before the zone entries: no
    // growth copies, and the pages never written are never touched.
    animatedSurfaces.reserve(std::min(model.surfaces.size(), model.lightMaps.size()));

    for (size_t s = 0; s < model.surfaces.size(); ++s) {
        const int32_t e = model.surfaces[s].lightMap;
        // A lightmap shared by several surfaces is packed once, for the first.
        if (!inList(e, placements.size()) || placements[size_t(e)].page >= 0) continue;
        // A surface beyond the end of the ambient list is lit with black ambient.
        const LightRgb ambient = s < ambients.size() ? ambients[s] : LightRgb{};
        packSurface(model, int32_t(s), ambient, transform, lights, t, placements[size_t(e)], -1, &animatedIndex);
    }

    if (zoneAmbients) {
        for (const ZoneAmbient& q : *zoneAmbients) {
            if (!inList(q.surface, model.surfaces.size())) continue;
            const int32_t e = model.surfaces[size_t(q.surface)].lightMap;
            if (!inList(e, placements.size())) continue;
            // Lightmap and zone share one number: lightmap 3 in zone 5 gives 3 x 256 + 5 = 773,
            // and dividing by 256 gives back 3 with remainder 5.
            const uint64_t key = uint64_t(e) * 256 + q.zone;
            const size_t index = zoneEntries.size();
            // A repeated key points at the newer entry; both entries stay.
            zoneEntryIndex[key] = index;
            zoneEntries.push_back({key, Placement{}});
            // The placement is passed by reference into zoneEntries, so packSurface must not add
            // to that vector while it runs.
            packSurface(model, q.surface, q.color, transform, lights, t, zoneEntries[index].placement,
                        int32_t(index), nullptr);
        }
    }

    for (const BspNode& node : model.nodes) {
        if (!inList(node.surface, animatedIndex.size())) continue;
        const int32_t a = animatedIndex[size_t(node.surface)];
        // A surface can be split over many nodes, so its record gathers one bit for each node's
        // zone, modulo 64: zone 70 sets bit 6.
        if (a >= 0) animatedSurfaces[size_t(a)].zoneMask |= uint64_t(1) << (node.zone[1] % 64);
    }
    for (AnimatedSurface& r : animatedSurfaces) {
        if (r.zoneEntry < 0 || r.surface >= animatedIndex.size() || animatedIndex[r.surface] < 0) continue;
        // 256 is a multiple of 64, so the lightmap part of the key drops out: key 773 gives 773 %
        // 64 = 5, the bit of zone 5.
        r.zoneMask = uint64_t(1) << (zoneEntries[size_t(r.zoneEntry)].key % 64);
    }

    if (lightmapsRefused > 0)
        std::fprintf(stderr, "lightmaps: %lld over the atlas budget left unlit\n", (long long)lightmapsRefused);
    // The pages before the last went to the device as they were finished.
    if (!pages.empty()) {
        // Appended after the earlier pages, which keeps each texture at the index of its page.
        pageTextures.push_back(device->createLightmapPage(pageSize, pages.back().pixels.data()));
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        std::vector<uint8_t>().swap(pages.back().pixels);
    }
}

// Places and lights one map, writing its position to `out`; on every early return before
// allocation `out` keeps the caller's value. zoneEntry is -1 for a surface's own map, otherwise
// the index of the zone variant being made.
void LightmapAtlas::packSurface(const UModel& model, int32_t surface, const LightRgb& ambient,
                                const ModelTransform& transform, const std::vector<UObject*>* lights, float t,
                                Placement& out, int32_t zoneEntry, std::vector<int32_t>* animatedIndex) {
    // Everything the map could get wrong is checked before anything is
    // computed or allocated: such a surface simply has no lightmap.
    if (!hasSurfaceBasis(model, surface)) return;
    const int32_t e = model.surfaces[size_t(surface)].lightMap;
    if (!inList(e, model.lightMaps.size())) return;
    const LightMapEntry& entry = model.lightMaps[size_t(e)];
    if (!usableSpacing(entry.uScale) || !usableSpacing(entry.vScale)) return;
    // Empty sizes count as one texel, and 64-bit values keep the products below from overflowing.
    const int64_t w = std::max(1, entry.uSize);
    const int64_t h = std::max(1, entry.vSize);
    // Each block carries a border of two texels on every side, so a page of 256 takes maps up to
    // 252 wide or high.
    if (w + 4 > pageSize || h + 4 > pageSize) return;
    if (inList(e, refusedEntries.size()) && refusedEntries[size_t(e)]) return;
    // Everything is charged before anything is lit; a refused entry is not
    // tried again for the other surfaces naming it.
    auto refuse = [&] {
        ++lightmapsRefused;
        if (inList(e, refusedEntries.size())) refusedEntries[size_t(e)] = 1;
    };
    // A cheap first test on the least the map can cost, so that one clearly too large is refused
    // before its lights are even planned. Comparing with what remains avoids adding to the running
    // totals.
    if (w * h > texelLimit - texelsUsed || w * h * kSurfaceTexelWork > workBudget - workUsed) {
        refuse();
        return;
    }
    const SurfaceLightPlan plan = planSurfaceLights(model, surface, transform, lights, workBudget - workUsed);
    // Memory: the texels, and a value per texel for each animated light.
    const int64_t charge = w * h * (1 + plan.animated);
    if (!plan.withinLimit || charge > texelLimit - texelsUsed) {
        // Planning a surface costs work even when the plan is then dropped, so that part is still
        // charged and many refused surfaces cannot exceed the budget unnoticed.
        workUsed += plan.walked;
        refuse();
        return;
    }
    if (!allocate(int32_t(w), int32_t(h), out)) {
        workUsed += plan.walked;
        if (int64_t(pages.size()) >= maxPages) refuse();
        return;
    }
    texelsUsed += charge;
    workUsed += plan.work;
    SurfaceLighting lighting = computeSurfaceLightmap(model, surface, ambient, transform, plan);
    std::vector<uint8_t> texels;
    // The first texels come from the same routine updateAnimated uses, so a later relight that
    // gives equal texels is recognised as no change.
    relightSurface(lighting, model, surface, texels, t);
    std::vector<uint8_t>& block = packBlock_;
    expandLightmapBlock(texels, lighting.width, lighting.height, block);

    std::vector<uint8_t>& pixels = pages[size_t(out.page)].pixels;
    if (!pixels.empty()) {
        const size_t rowBytes = (size_t(lighting.width) + 4) * 4;
        // Copied row by row because a page row is longer than a block row. The placement names the
        // first inner texel, so the copy begins two texels up and left: a map placed at (2, 2)
        // starts at the page corner.
        for (size_t i = 0; i < size_t(lighting.height) + 4; ++i) {
            const size_t row = size_t(out.y) - 2 + i;
            std::memcpy(pixels.data() + (row * size_t(pageSize) + size_t(out.x) - 2) * 4,
                        block.data() + i * rowBytes, rowBytes);
        }
    }

    if (lighting.animatedLights.empty()) return;
    // Kept for every animated surface, positions and shadows would be most of
    // the memory a build touches; they are made again if a light needs them.
    releaseIdleTexelData(lighting);
    // The index is taken before the record is appended, so it is the current size of the list.
    if (animatedIndex && size_t(surface) < animatedIndex->size())
        (*animatedIndex)[size_t(surface)] = int32_t(animatedSurfaces.size());
    AnimatedSurface r;
    r.surface = uint64_t(surface);
    r.lightmapIndex = e;
    r.zoneEntry = zoneEntry;
    r.lighting = std::move(lighting);
    r.currentTexels = std::move(texels);
    animatedSurfaces.push_back(std::move(r));
}

// Finishes the last page, if there is one, and opens the next with every byte at 255. The buffer
// taken over already has the right size, so filling it allocates nothing.
void LightmapAtlas::newPage() {
    Page page;
    // Only the last page is filled, so the one before is finished: it goes to the device now and hands its
    // image on, and a build touches the memory of one page image however many pages it makes.
    if (!pages.empty()) {
        std::vector<uint8_t>& finished = pages.back().pixels;
        pageTextures.push_back(device->createLightmapPage(pageSize, finished.data()));
        page.pixels.swap(finished);
    }
    page.pixels.assign(size_t(pageSize) * size_t(pageSize) * 4, 255);
    pages.push_back(std::move(page));
}

// Fills the last page in shelves from left to right and top to bottom, opening a page when the
// current one is full. The cursor moves by the bordered size while `out` receives the inner
// position and size. Returns false when the size is unusable or no further page is allowed.
bool LightmapAtlas::allocate(int32_t width, int32_t height, Placement& out) {
    const int64_t size = pageSize;
    const int64_t bw = int64_t(width) + 4;
    const int64_t bh = int64_t(height) + 4;
    if (width < 1 || height < 1 || size < std::max(bw, bh)) return false;
    bool made = false;
    if (pages.empty()) {
        if (maxPages < 1) return false;
        newPage();
        made = true;
    }
    for (;;) {
        Page& page = pages.back();
        // With 256-texel pages and maps 28 wide, each block takes 32, so eight fill a shelf; the
        // ninth finds 256 + 32 > 256 and starts a new shelf below the tallest block of the old
        // one.
        if (page.cursorX + bw > size) {
            page.shelfY += page.shelfHeight;
            page.cursorX = 0;
            page.shelfHeight = 0;
        }
        if (page.shelfY + bh <= size) {
            out = {int32_t(pages.size() - 1), page.cursorX + 2, page.shelfY + 2, width, height};
            page.cursorX += int32_t(bw);
            // The open shelf is the lowest on the page, so a taller block can still deepen it
            // without touching anything below.
            page.shelfHeight = std::max(page.shelfHeight, int32_t(bh));
            return true;
        }
        // Only the last page is filled; a block that does not fit a fresh
        // page fits none.
        if (made || int64_t(pages.size()) >= maxPages) return false;
        newPage();
        made = true;
    }
}

// Gives the zone variant when one was recorded, otherwise the lightmap's own placement; a negative
// zone asks for the own one directly. The result may be a map that was never placed, so callers
// must still check its page.
std::optional<LightmapAtlas::Placement> LightmapAtlas::entryFor(int64_t lightmapIndex, int32_t zone) const {
    if (!inList(lightmapIndex, placements.size())) return std::nullopt;
    const Placement& own = placements[size_t(lightmapIndex)];
    if (zone < 0) return own;
    auto found = zoneEntryIndex.find(uint64_t(lightmapIndex) * 256 + uint64_t(zone % 256));
    if (found == zoneEntryIndex.end() || found->second >= zoneEntries.size()) return own;
    return zoneEntries[found->second].placement;
}

// Projects the point onto the surface's texture axes and turns the result into page coordinates
// from 0 to 1. On false the outputs are left untouched.
bool LightmapAtlas::lightmapCoords(const UModel& model, int32_t surface, const Vector& point, float& u, float& v,
                                   int32_t& page, int32_t zone) const {
    using vector_ops::dot;
    using vector_ops::operator-;
    if (!hasSurfaceBasis(model, surface)) return false;
    const int32_t e = model.surfaces[size_t(surface)].lightMap;
    const std::optional<Placement> a = entryFor(e, zone);
    if (!a || a->page < 0 || !inList(e, model.lightMaps.size())) return false;
    const LightMapEntry& entry = model.lightMaps[size_t(e)];
    const SurfaceBasis basis = surfaceBasis(model, surface);
    const Vector d = point - basis.b;
    const float size = float(pageSize);
    // The half spacing puts sample positions on texel centres. With spacing 32, no pan, a
    // projection of 64 and x = 2 on a 256 page: (64 + 16) / 32 + 2 = 4.5, the centre of texel 4,
    // divided by 256.
    u = ((dot(d, basis.u) - entry.pan.X + 0.5f * entry.uScale) / entry.uScale + float(a->x)) / size;
    v = ((dot(d, basis.v) - entry.pan.Y + 0.5f * entry.vScale) / entry.vScale + float(a->y)) / size;
    page = a->page;
    return true;
}

// Relights the animated surfaces the filter accepts, at most once per stamp, and uploads only
// blocks whose texels changed.
void LightmapAtlas::updateAnimated(const UModel& model, uint64_t stamp, const Filter& filter, float t) {
    std::vector<uint8_t> fresh;
    for (AnimatedSurface& r : animatedSurfaces) {
        // A record turned down by the filter does not take the stamp, so another call with the
        // same stamp and a different filter can still update it.
        if (r.lastStamp == stamp || (filter && !filter(r.surface, r.zoneMask))) continue;
        r.lastStamp = stamp;
        // A model changed under a built atlas must not throw out of the frame.
        const int32_t surface = int32_t(r.surface);
        if (!hasSurfaceBasis(model, surface) || !inList(model.surfaces[r.surface].lightMap, model.lightMaps.size()))
            continue;
        relightSurface(r.lighting, model, surface, fresh, t);
        if (fresh == r.currentTexels) continue;
        // Swapping keeps the new texels for the next comparison and leaves the old buffer to be
        // reused for the next surface.
        r.currentTexels.swap(fresh);
        const Placement* a = nullptr;
        // An own map is found through its lightmap index, a zone variant through its zone entry;
        // writing to the wrong one would overwrite the other's texels.
        if (r.zoneEntry < 0 && inList(r.lightmapIndex, placements.size()))
            a = &placements[size_t(r.lightmapIndex)];
        else if (inList(r.zoneEntry, zoneEntries.size()))
            a = &zoneEntries[size_t(r.zoneEntry)].placement;
        if (!a || !inList(a->page, pageTextures.size())) continue;
        const int32_t w = r.lighting.width;
        const int32_t h = r.lighting.height;
        expandLightmapBlock(r.currentTexels, w, h, r.uploadBlock);
        device->updateLightmapPage(pageTextures[size_t(a->page)], a->x - 2, a->y - 2, w + 4, h + 4,
                                   r.uploadBlock.data());
    }
}

// Writes one fog block to every placement of the surface's lightmap, own and zone variants, at the
// same position as on the light pages, so lightmapCoords serves both textures.
void LightmapAtlas::storeFogMap(const BspSurf& surface, int32_t width, int32_t height,
                                const std::vector<uint8_t>& fog) {
    const int32_t e = surface.lightMap;
    if (!inList(e, placements.size())) return;
    // Only placed blocks of exactly that size are written: a larger block
    // would overwrite its neighbours' fog, and with no target the block is
    // not even made (its size comes from the caller).
    std::vector<const Placement*> targets;
    auto fits = [&](const Placement& p) { return p.page >= 0 && p.width == width && p.height == height; };
    if (fits(placements[size_t(e)])) targets.push_back(&placements[size_t(e)]);
    // Dividing the key by 256 leaves the lightmap index, so this finds the variants for all zones.
    for (const ZoneEntry& z : zoneEntries)
        if (z.key / 256 == uint64_t(e) && fits(z.placement)) targets.push_back(&z.placement);

    // Fog pages are made on first use, one for each light page and filled with zeros, so areas
    // without a stored block add no fog.
    if (fogPageTextures.empty() && !pageTextures.empty()) {
        const std::vector<uint8_t> clear(size_t(pageSize) * size_t(pageSize) * 4, 0);
        for (size_t i = 0; i < pageTextures.size(); ++i)
            fogPageTextures.push_back(device->createLightmapPage(pageSize, clear.data()));
    }
    if (targets.empty()) return;
    expandLightmapBlock(fog, width, height, fogBlock);
    if (fogBlock.empty()) return;
    // Clears the fourth byte of every texel, border included, to match the zero-filled pages.
    for (size_t i = 3; i < fogBlock.size(); i += 4)
        fogBlock[i] = 0;
    for (const Placement* target : targets) {
        if (!inList(target->page, fogPageTextures.size())) continue;
        device->updateLightmapPage(fogPageTextures[size_t(target->page)], target->x - 2, target->y - 2, width + 4,
                                   height + 4, fogBlock.data());
    }
}

// Returns 0 for a page that has no texture, including every page after a release.
uint32_t LightmapAtlas::pageTexture(int32_t page) const {
    return inList(page, pageTextures.size()) ? pageTextures[size_t(page)] : 0;
}

uint32_t LightmapAtlas::fogPageTexture(int32_t page) const {
    return inList(page, fogPageTextures.size()) ? fogPageTextures[size_t(page)] : 0;
}

// Placements and records go together with the textures they point into, so lookups afterwards find
// nothing rather than a destroyed texture. The lists are emptied, so calling it again destroys
// nothing twice.
void LightmapAtlas::releaseTextures() {
    device->destroyTextures(pageTextures);
    pageTextures.clear();
    device->destroyTextures(fogPageTextures);
    fogPageTextures.clear();
    pages.clear();
    placements.clear();
    zoneEntries.clear();
    zoneEntryIndex.clear();
    refusedEntries.clear();
    animatedSurfaces.clear();
    fogBlock.clear();
    built = false;
}

} // namespace vc
