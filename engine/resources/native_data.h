#pragma once

// The native data of resource objects in both directions. Each kind keeps its
// reader (the class's load) and its writer in one source file, so that a
// layout changes in one place. The writers produce the layout of the current
// file version, the one PackageWriter writes.

#include "engine/core/writer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vc {

class Linker;
class PackageReader;
class PackageWriter;
class UFireTexture;
class UFont;
class ULevel;
class ULodMesh;
class UMesh;
class UModel;
class UMusic;
class UObject;
class UPalette;
class UPolys;
class UPrimitive;
class USound;
class UTexture;
class Writer;
struct Box;
struct Mip;
struct Sphere;
struct Vector;

// The text of a negative count in mesh data (and in fire-texture sparks).
inline constexpr const char* NegativeInMesh = "negative array count in mesh";

// The file version of the package a linker reads.
uint16_t packageVersion(const Linker& linker);
// A stored compact count: throws `negativeText` when negative, and "read past
// end of package data" when `count` entries of at least `minEntrySize` bytes
// each cannot fit in what is left of the data, so that no list is sized from
// a count the data cannot back.
size_t readCount(PackageReader& reader, size_t minEntrySize,
                 const char* negativeText = "negative array count");
// The same check for a count read otherwise.
void requireEntries(const PackageReader& reader, size_t count, size_t minEntrySize);

// A list stored as a compact count and its entries: resized to the checked
// count, then each entry read in order.
template <typename T, typename Read>
void readList(PackageReader& reader, std::vector<T>& list, size_t minEntrySize, Read read,
              const char* negativeText = "negative array count") {
    list.resize(readCount(reader, minEntrySize, negativeText));
    for (T& entry : list)
        read(entry);
}
template <typename T, typename Write> void writeList(Writer& out, const std::vector<T>& list, Write write) {
    out.writeCompactIndex(int32_t(list.size()));
    for (const T& entry : list)
        write(entry);
}

// The fewest bytes a model's lists can take in a file (every compact value
// and reference one byte): budgets for work done from a model's data grow
// with it, so that a few bytes cannot ask for much.
uint64_t modelStoredBytes(const UModel& model);

// Three floats X, Y, Z.
Vector readVector(PackageReader& reader);
void writeVector(Writer& out, const Vector& v);
// Six floats (minimum, maximum) and a valid byte read as 0 or 1.
Box readBox(PackageReader& reader);
void writeBox(Writer& out, const Box& box);
Sphere readSphere(PackageReader& reader);
void writeSphere(Writer& out, const Sphere& sphere);
// A mesh's list of 16-bit values: a compact count, then the values.
std::vector<uint16_t> readMeshWordArray(PackageReader& reader);
void writeMeshWordArray(Writer& out, const std::vector<uint16_t>& words);

void readMipList(PackageReader& reader, std::vector<Mip>& mips, uint16_t fileVersion);
void writeMipList(PackageWriter& package, Writer& out, const std::vector<Mip>& mips);
void writeTextureData(PackageWriter& package, Writer& out, const UTexture& texture);
void writeFireTextureData(PackageWriter& package, Writer& out, const UFireTexture& texture);
void writePaletteData(PackageWriter& package, Writer& out, const UPalette& palette);
void writeSoundData(PackageWriter& package, Writer& out, const USound& sound);
void writeMusicData(PackageWriter& package, Writer& out, const UMusic& music);
void writeFontData(PackageWriter& package, Writer& out, const UFont& font);
void writePolysData(PackageWriter& package, Writer& out, const UPolys& polys);
void writePrimitiveData(PackageWriter& package, Writer& out, const UPrimitive& primitive);
// The first `zoneCount` zone entries (at most the 64 held) are written.
void writeModelData(PackageWriter& package, Writer& out, const UModel& model,
                    size_t zoneCount = 64);
// The URL fields of level data, written as they stand.
struct StoredUrl {
    std::string protocol;
    std::string host;
    std::string map;
    std::string portal;
    std::vector<std::string> options;
    int32_t port = 0;
    int32_t valid = 1;
};
// What level data may write in place of what the level holds.
struct LevelDataForm {
    // Written instead of the level's actor list when given.
    const std::vector<UObject*>* actors = nullptr;
    // Written instead of the level's own URL when given.
    const StoredUrl* url = nullptr;
    // When false, an empty list of travel pairs is written.
    bool travelInfo = true;
};
void writeLevelData(PackageWriter& package, Writer& out, const ULevel& level, const LevelDataForm& form = {});
// Without `triangles` an empty triangle list is written in place of the
// mesh's own (a LodMesh saved by the asset tools keeps its faces in its LOD
// tables only).
void writeMeshData(PackageWriter& package, Writer& out, const UMesh& mesh, bool triangles = true);
void writeLodMeshData(PackageWriter& package, Writer& out, const ULodMesh& mesh, bool triangles = true);

// The package writer's native-writer hook for resource objects: writes the
// native data of whichever of the kinds above the object is, and nothing for
// other objects.
void writeResourceNativeData(PackageWriter& package, UObject* object, Writer& out);

// Calls `visit` with every object that the native data of a resource object
// names (what writeResourceNativeData writes as references: mesh skins, font
// pages, a model's surfaces, zones, lights and polygons, a level's actors,
// model, reach specs and texts), null entries included; nothing for other
// objects. Whoever saves a package follows these, or they are written as None.
void forEachNativeReference(const UObject* object, const std::function<void(UObject*)>& visit);

} // namespace vc
