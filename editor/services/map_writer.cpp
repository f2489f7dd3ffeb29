/*
 * Saves a level and what it refers to as a map package. admitExports first settles which objects
 * become exports, starting from the level and the file it was loaded from and following references
 * breadth first. saveMap then hands the PackageWriter three callbacks, for references, export
 * flags and native data, and lets it write the file. Admission has to be complete before the
 * writing, because savedActorList asks the writer which actors are exports.
 */
#include "editor/services/map_writer.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/script_record_writer.h"
#include "engine/core/struct.h"
#include "engine/core/text_buffer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <unordered_set>

namespace vc::mapwriter {

namespace {

// Flags an export keeps, and the three load flags a saved export needs one of.
constexpr uint32_t KeptFlags = 0x7f0005;
constexpr uint32_t LoadFlags = 0x70000;
// This bit is also among the kept flags, so another object that already has it keeps it.
constexpr uint32_t LevelFlag = 0x1;

// Every saved map carries the same URL, whatever the level was loaded with.
const StoredUrl& savedUrl() {
    // Static because writeLevel passes on its address.
    static const StoredUrl url{"varkan", "", "Index.vkm", "", {}, 7777, 1};
    return url;
}

// The breadth-first walk from the level that decides the exports.
class Admission {
public:
    // The surviving actors are collected once up front, since admit asks for them with every actor
    // it meets.
    Admission(PackageWriter& writer, ULevel& level) : writer_(writer), mapPackage_(level.outermost()) {
        for (UObject* actor : level.actors)
            if (actor && !actor->pendingKill) live_.insert(actor);
        actorClass_ = objects::findClass("Engine.Actor");
    }

    UObject* mapPackage() const { return mapPackage_; }

    void admit(UObject* object) {
        // Only objects inside the map package can become exports; the package itself and the
        // contents of other packages stay out.
        if (!object || object->pendingKill || object == mapPackage_ || object->outermost() != mapPackage_) return;
        // An actor missing from the level's list is refused, so a leftover reference cannot bring
        // a removed actor back into the map.
        if (actorClass_ && object->isA(actorClass_) && !live_.contains(object)) return;
        // Ends the walk on circular references: an object is queued only when it first becomes an
        // export.
        if (writer_.isExport(object)) return;
        objects::ensureLoaded(object);
        // An object directly in the package is exported with a null outer, as the package is no
        // export.
        writer_.addExport(object, object->outer == mapPackage_ ? nullptr : object->outer);
        queue_.push_back(object);
    }

    void walk() {
        while (!queue_.empty()) {
            UObject* object = queue_.front();
            queue_.pop_front();
            // The container is admitted as well, so that a nested object's outer is an export too.
            admit(object->outer);
            forEachObjectReference(object->objectClass, object->values, [this](UObject* o) { admit(o); });
            if (auto* model = dynamic_cast<UModel*>(object)) {
                admit(model->polys);
                // Textures too, so that one only surfaces use survives the save.
                for (const BspSurf& surf : model->surfaces) {
                    admit(surf.actor);
                    admit(surf.texture);
                }
                for (const BspZone& zone : model->zones)
                    admit(zone.zoneActor);
                for (UObject* light : model->lights)
                    admit(light);
            } else {
                // A level's and a polygon list's references, a mesh's skins
                // and a font's pages: made in the map package, skins and
                // pages would otherwise reload as None. Only the model's
                // order above differs from the resource writers' own.
                forEachNativeReference(object, [this](UObject* o) { admit(o); });
            }
        }
    }

private:
    PackageWriter& writer_;
    // The level's outermost object.
    UObject* mapPackage_;
    // Null if the class is not found; the test against live_ is then skipped.
    UClass* actorClass_ = nullptr;
    std::unordered_set<const UObject*> live_;
    // Exports whose own references have not been followed yet.
    std::deque<UObject*> queue_;
};

} // namespace

// Only the last extension is removed: "maps/Arena.vkm" gives "Arena", "a.b.vkm" gives "a.b".
std::string packageNameFor(const std::filesystem::path& path) {
    return path.filename().stem().string();
}

// Calls the function for null references too, so it must accept null.
void forEachObjectReference(const UStruct* layout, const uint8_t* block, const std::function<void(UObject*)>& function) {
    if (!layout || !block) return;
    for (const UProperty* property : layout->properties) {
        // Properties that are not saved must not pull objects into the map.
        if (property->propertyFlags & (PropertyFlags::Transient | PropertyFlags::NotSaved)) continue;
        bool reference = property->propertyType == PropertyType::ObjectProperty ||
                         property->propertyType == PropertyType::ClassProperty;
        bool nested = property->propertyType == PropertyType::StructProperty && property->structType;
        if (!reference && !nested) continue;
        int64_t size = property->elementSize();
        // Steps through fixed arrays: with offset 16 and element size 8, element 2 is read at byte
        // 32. A struct element is walked as a block of its own, its members' offsets counting from
        // its start.
        for (int32_t i = 0; i < property->arrayDim; ++i) {
            const uint8_t* element = block + property->offset + i * size;
            if (reference)
                function(*reinterpret_cast<UObject* const*>(element));
            else
                forEachObjectReference(property->structType, element, function);
        }
    }
}

// Decides on objects that are no exports, so anything inside the map package is refused here.
// Outside it an object needs a linker, unless it is a class. An object without outer is accepted
// if it is not the map package; the object must not be null.
bool allowReference(UObject* mapPackage, UObject* object) {
    if (!object->outer) return object != mapPackage;
    if (object->outermost() == mapPackage) return false;
    if (object->linker) return true;
    return dynamic_cast<UClass*>(object) != nullptr;
}

// Flags 0x4 become 0x70004, and 0x70005 for the level. Flags 0x10004 stay as they are, because one
// load flag is already set.
uint32_t exportFlags(uint32_t objectFlags, bool isLevel) {
    uint32_t flags = objectFlags & KeptFlags;
    if (!(objectFlags & LoadFlags)) flags |= LoadFlags;
    if (isLevel) flags |= LevelFlag;
    return flags;
}

// The result is the highest zone in use plus one, at most ZoneCount. If the last zone with content
// is 2 but a leaf lies in zone 4, the count is 5. Reads the zone list up to ZoneCount, so it must
// have that many.
size_t savedZoneCount(const UModel& model) {
    int64_t used = 0;
    for (size_t i = UModel::ZoneCount; i > 0; --i) {
        const BspZone& zone = model.zones[i - 1];
        if (zone.zoneActor || zone.connectivity || zone.extraMask) {
            used = int64_t(i);
            break;
        }
    }
    for (const BspLeaf& leaf : model.leaves)
        used = std::max(used, int64_t(leaf.zone) + 1);
    for (const BspNode& node : model.nodes)
        used = std::max(used, int64_t(std::max(node.zone[0], node.zone[1])) + 1);
    return size_t(std::min<int64_t>(used, int64_t(UModel::ZoneCount)));
}

// The first two slots hold their position and become null when their actor is not written; later
// gaps are closed. {L, null, deleted, A} is saved as {L, null, A}.
std::vector<UObject*> savedActorList(const PackageWriter& package, const ULevel& level) {
    std::vector<UObject*> kept;
    kept.reserve(level.actors.size());
    for (size_t i = 0; i < level.actors.size(); ++i) {
        UObject* actor = level.actors[i];
        bool written = actor && !actor->pendingKill && package.isExport(actor);
        if (written)
            kept.push_back(actor);
        else if (i < 2)
            kept.push_back(nullptr);
    }
    return kept;
}

void writeLevel(PackageWriter& package, const ULevel& level, Writer& out) {
    std::vector<UObject*> actors = savedActorList(package, level);
    writeLevelData(package, out, level, {.actors = &actors, .url = &savedUrl(), .travelInfo = false});
}

void writeModel(PackageWriter& package, const UModel& model, Writer& out) {
    writeModelData(package, out, model, savedZoneCount(model));
}

void writePolys(PackageWriter& package, const UPolys& polys, Writer& out) {
    writePolysData(package, out, polys);
}

void writePrimitive(const UPrimitive& primitive, Writer& out) {
    writeBox(out, primitive.boundingBox);
    writeSphere(out, primitive.boundingSphere);
}

void writeMips(PackageWriter& package, const std::vector<Mip>& mips, Writer& out) {
    writeMipList(package, out, mips);
}

void writeTexture(PackageWriter& package, const UTexture& texture, Writer& out) {
    writeTextureData(package, out, texture);
}

// Level, model and polygon list are tested first because this file has its own writers for them:
// the level is saved with the filtered actors and fixed URL, the model with a reduced zone count.
void writeNative(PackageWriter& package, UObject* object, Writer& out) {
    if (auto* level = dynamic_cast<ULevel*>(object)) return writeLevel(package, *level, out);
    if (auto* model = dynamic_cast<UModel*>(object)) return writeModel(package, *model, out);
    if (auto* polys = dynamic_cast<UPolys*>(object)) return writePolys(package, *polys, out);
    // Script types of the map package (a class a loaded map carries, say) get
    // the record their loaders read, or the saved file could not be loaded.
    if (dynamic_cast<UTextBuffer*>(object) || dynamic_cast<UField*>(object))
        return writeScriptRecord(package, object, out);
    // Meshes, fire textures, sounds, music and fonts get the full data their
    // loaders read, not just the part of the kind they derive from.
    writeResourceNativeData(package, object, out);
}

UObject* admitExports(PackageWriter& writer, ULevel* level) {
    Admission admission(writer, *level);
    UObject* mapPackage = admission.mapPackage();
    admission.admit(level);
    // When the level came from a file of this package, all of that file's objects are offered,
    // including those nothing refers to. Export numbers start at 1.
    if (Linker* linker = level->linker; linker && linker->packageObject == mapPackage) {
        int32_t count = int32_t(linker->packageFile().exports().size());
        for (int32_t number = 1; number <= count; ++number)
            admission.admit(linker->objectAt(number));
    }
    // The walk reads the objects' values and lists, so what has been admitted up to here is loaded
    // first.
    objects::flushLoadQueue();
    admission.walk();
    return mapPackage;
}

bool saveMap(ULevel* level, const std::filesystem::path& path, std::string* error) {
    if (!level) {
        if (error) *error = "no level";
        return false;
    }
    PackageWriter writer{Name(packageNameFor(path))};
    UObject* mapPackage = nullptr;
    // Only the admission is guarded here; a failure in the writing is reported through save's own
    // result and error text.
    try {
        mapPackage = admitExports(writer, level);
    } catch (const std::exception& e) {
        // A broken map package file met while admitting its exports.
        if (error) *error = e.what();
        return false;
    }

    // The callbacks are set before save, and the filter needs the package that admitExports
    // returned.
    writer.setReferenceFilter([mapPackage](UObject* object) { return allowReference(mapPackage, object); });
    writer.setExportFlagsFunction(
        [level](UObject* object) { return exportFlags(object->objectFlags, object == level); });
    writer.setNativeWriter(writeNative);
    return writer.save(path, error);
}

} // namespace vc::mapwriter
