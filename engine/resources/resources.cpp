// Registration of the resource classes, the shared count checks and the
// native-writer hook.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <memory>
#include <stdexcept>

namespace vc {

namespace {

// Makes the resource classes known by name and handles, for each kind, the plain object pointers
// and the native data it holds. The register functions bind a class name to a factory that
// default-constructs the object. The forgetNativeReferences methods null pointers and
// forEachNativeReference reports them; both walk the same members, so a pointer added to one of
// these classes must be added in both places. Count checks bound a list before a loader sizes it,
// and writeResourceNativeData picks the writer by the object's dynamic type.
template <typename T> void registerFactory(const char* className) {
    objects::registerClassFactory(Name(className), [] { return std::make_unique<T>(); });
}

// Takes the pointer by reference, so the null lands in the owner's own member or list slot. The
// test is called for non-null pointers only; when it says no, the pointer stays as it was.
template <typename T> void forget(T*& pointer, UObject::ObjectTest goes) {
    if (pointer && goes(pointer)) pointer = nullptr;
}

} // namespace

// Resource objects name other objects by plain pointers that the clearing of
// property values does not reach; they must not outlive what they name.
void UFont::forgetNativeReferences(ObjectTest goes) {
    // Slots are nulled, not removed, so each page keeps its index and its other fields.
    for (FontPage& page : pages)
        forget(page.texture, goes);
}

void UPolys::forgetNativeReferences(ObjectTest goes) {
    for (Poly& poly : polys) {
        forget(poly.actor, goes);
        forget(poly.texture, goes);
    }
}

void UMesh::forgetNativeReferences(ObjectTest goes) {
    // The loop variable must be a reference to the slot: with a copy, only the copy would be
    // nulled and the list would keep the old pointer.
    for (UObject*& texture : textures)
        forget(texture, goes);
}

void UModel::forgetNativeReferences(ObjectTest goes) {
    for (BspSurf& surf : surfaces) {
        forget(surf.texture, goes);
        forget(surf.actor, goes);
    }
    for (BspZone& zone : zones)
        forget(zone.zoneActor, goes);
    for (UObject*& light : lights)
        forget(light, goes);
    forget(polys, goes);
}

void ULevel::forgetNativeReferences(ObjectTest goes) {
    for (UObject*& actor : actors)
        forget(actor, goes);
    forget(model, goes);
    for (ReachSpec& spec : reachSpecs) {
        forget(spec.start, goes);
        forget(spec.end, goes);
    }
    for (UObject*& attached : attachedObjects)
        forget(attached, goes);
}

void registerEngineResources() {
    registerFactory<UPalette>("Palette");
    registerFactory<UTexture>("Texture");
    registerFactory<UFont>("Font");
    registerFactory<USound>("Sound");
    registerFactory<UMusic>("Music");
    registerFactory<UPolys>("Polys");
    registerFactory<UPrimitive>("Primitive");
    registerFactory<UModel>("Model");
    registerFactory<ULevel>("Level");
}

void registerMeshResources() {
    registerFactory<UMesh>("Mesh");
    registerFactory<ULodMesh>("LodMesh");
    registerFactory<UFireTexture>("FireTexture");
}

uint16_t packageVersion(const Linker& linker) {
    return linker.packageFile().fileVersion();
}

// Bounds a count before the caller allocates for it, by asking the reader for the fewest bytes
// that many entries can take: three mips of at least 15 bytes ask for 45.
void requireEntries(const PackageReader& reader, size_t count, size_t minEntrySize) {
    // Counts come from compact indices (below 2^31) and entries are small, so
    // the product cannot overflow.
    reader.require(count * minEntrySize);
}

// minEntrySize is the least an entry takes up in the package, not its size in memory. A count of 0
// asks for no bytes and passes.
size_t readCount(PackageReader& reader, size_t minEntrySize, const char* negativeText) {
    int32_t count = reader.readCompactIndex();
    // Must come before the cast: -1 as a size_t is the largest value, and the product in
    // requireEntries would wrap.
    if (count < 0) throw std::runtime_error(negativeText);
    requireEntries(reader, size_t(count), minEntrySize);
    return size_t(count);
}

// The first cast that fits picks the writer and ends the function. A fire texture is also a
// UTexture, so testing that first would write its mips and leave out its sparks. A null object, or
// one of no listed kind, writes nothing.
void writeResourceNativeData(PackageWriter& package, UObject* object, Writer& out) {
    // Most derived kinds first.
    if (auto* fire = dynamic_cast<UFireTexture*>(object)) return writeFireTextureData(package, out, *fire);
    if (auto* texture = dynamic_cast<UTexture*>(object)) return writeTextureData(package, out, *texture);
    if (auto* palette = dynamic_cast<UPalette*>(object)) return writePaletteData(package, out, *palette);
    if (auto* sound = dynamic_cast<USound*>(object)) return writeSoundData(package, out, *sound);
    if (auto* music = dynamic_cast<UMusic*>(object)) return writeMusicData(package, out, *music);
    if (auto* font = dynamic_cast<UFont*>(object)) return writeFontData(package, out, *font);
    if (auto* polys = dynamic_cast<UPolys*>(object)) return writePolysData(package, out, *polys);
    if (auto* lod = dynamic_cast<ULodMesh*>(object)) return writeLodMeshData(package, out, *lod);
    if (auto* mesh = dynamic_cast<UMesh*>(object)) return writeMeshData(package, out, *mesh);
    if (auto* model = dynamic_cast<UModel*>(object)) return writeModelData(package, out, *model);
    if (auto* level = dynamic_cast<ULevel*>(object)) return writeLevelData(package, out, *level);
    // Stays last, so that it takes only primitives no cast above has claimed.
    if (auto* primitive = dynamic_cast<UPrimitive*>(object))
        return writePrimitiveData(package, out, *primitive);
}

// Hands over each slot as it stands: visit gets null for an empty one, and gets the same object
// again for every slot that names it, so three font pages on one texture make three calls.
void forEachNativeReference(const UObject* object, const std::function<void(UObject*)>& visit) {
    if (auto* font = dynamic_cast<const UFont*>(object)) {
        for (const FontPage& page : font->pages)
            visit(page.texture);
    } else if (auto* polys = dynamic_cast<const UPolys*>(object)) {
        for (const Poly& poly : polys->polys) {
            visit(poly.actor);
            visit(poly.texture);
        }
    } else if (auto* mesh = dynamic_cast<const UMesh*>(object)) {
        // A LodMesh too: its skins are the same list.
        for (UObject* texture : mesh->textures)
            visit(texture);
    } else if (auto* model = dynamic_cast<const UModel*>(object)) {
        for (const BspSurf& surf : model->surfaces) {
            visit(surf.texture);
            visit(surf.actor);
        }
        for (const BspZone& zone : model->zones)
            visit(zone.zoneActor);
        visit(model->polys);
        for (UObject* light : model->lights)
            visit(light);
    } else if (auto* level = dynamic_cast<const ULevel*>(object)) {
        for (UObject* actor : level->actors)
            visit(actor);
        visit(level->model);
        for (const ReachSpec& spec : level->reachSpecs) {
            visit(spec.start);
            visit(spec.end);
        }
        for (UObject* attached : level->attachedObjects)
            visit(attached);
    }
}

} // namespace vc
