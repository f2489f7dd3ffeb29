// Native data of models and levels: both directions. The loaders check no
// index against the lists it indexes; whoever follows an index checks it.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <string_view>

namespace vc {

namespace {

// Smallest stored entries (compact values and references one byte each), so
// that no list is sized beyond what the data can hold.
constexpr size_t VectorSize = 12;
// Plane 16, zone mask 8, flags 1, seven compact values, two compact zone numbers, vertex count 1
// and two 32-bit leaves: 43 bytes. modelStoredBytes uses the same sizes, so a changed layout must
// be changed here too.
constexpr size_t SmallestNode = 16 + 8 + 1 + 7 + 2 + 1 + 8;
// Texture reference 1, flags 4, six compact values, two 16-bit pans and the actor reference 1: 16
// bytes.
constexpr size_t SmallestSurface = 1 + 4 + 6 + 2 + 2 + 1;
constexpr size_t SmallestVert = 2;
constexpr size_t ZoneSize = 1 + 8 + 8;
constexpr size_t SmallestLightMap = 4 + 12 + 1 + 1 + 4 + 4 + 4;
constexpr size_t BoxSize = 25;
constexpr size_t SmallestLeaf = 3 + 8;
// Distance 4, two references of 1, radius, height and move flags 4 each and the pruned byte: 19
// bytes.
constexpr size_t SmallestReachSpec = 4 + 1 + 1 + 4 + 4 + 4 + 1;
constexpr size_t SmallestString = 1;

void readZone(PackageReader& reader, Linker& linker, BspZone& zone) {
    zone.zoneActor = linker.readObject(reader);
    zone.connectivity = reader.readU64();
    zone.extraMask = reader.readU64();
    // Not part of the stored data, so it is given a defined start value here.
    zone.workingValue = 0;
}

// A stored count that a loop consumes entry by entry without sizing a list:
// negative counts read nothing.
size_t loopCount(PackageReader& reader, size_t minEntrySize) {
    // Unlike readCount, which throws on a negative count, this takes it as an empty list. A
    // positive count must still be backed by the remaining data.
    int32_t count = reader.readCompactIndex();
    if (count <= 0) return 0;
    requireEntries(reader, size_t(count), minEntrySize);
    return size_t(count);
}

} // namespace

// Reads the lists in file order, which writeModelData repeats. Indices between lists, such as a
// node's surface or a surface's base, are kept as stored.
void UModel::load(PackageReader& reader, Linker& linker) {
    UPrimitive::load(reader, linker);
    readList(reader, vectors, VectorSize, [&](Vector& v) { v = readVector(reader); });
    readList(reader, points, VectorSize, [&](Vector& v) { v = readVector(reader); });
    readList(reader, nodes, SmallestNode, [&](BspNode& node) {
        node.plane.X = reader.readFloat();
        node.plane.Y = reader.readFloat();
        node.plane.Z = reader.readFloat();
        node.plane.W = reader.readFloat();
        node.zoneMask = reader.readU64();
        // The fields from here mix single bytes, compact values and fixed 32-bit values. The width
        // of each read is part of the layout, and a wrong one would shift all that follows.
        node.nodeFlags = reader.readU8();
        node.firstVertex = reader.readCompactIndex();
        node.surface = reader.readCompactIndex();
        node.back = reader.readCompactIndex();
        node.front = reader.readCompactIndex();
        node.coplanar = reader.readCompactIndex();
        node.collisionHull = reader.readCompactIndex();
        node.renderBound = reader.readCompactIndex();
        // Zone numbers are stored as compact values but held in a byte.
        node.zone[0] = uint8_t(reader.readCompactIndex());
        node.zone[1] = uint8_t(reader.readCompactIndex());
        node.vertexCount = reader.readU8();
        node.leaf[0] = reader.readI32();
        node.leaf[1] = reader.readI32();
    });
    readList(reader, surfaces, SmallestSurface, [&](BspSurf& surf) {
        surf.texture = linker.readObject(reader);
        surf.polyFlags = reader.readU32();
        surf.base = reader.readCompactIndex();
        surf.normal = reader.readCompactIndex();
        surf.textureU = reader.readCompactIndex();
        surf.textureV = reader.readCompactIndex();
        surf.lightMap = reader.readCompactIndex();
        surf.brushPoly = reader.readCompactIndex();
        // The pans are signed. They are read as 16 raw bits and reinterpreted, so 0xFFFF becomes
        // -1.
        surf.panU = int16_t(reader.readU16());
        surf.panV = int16_t(reader.readU16());
        surf.actor = linker.readObject(reader);
    });
    readList(reader, vertexPool, SmallestVert, [&](BspVert& vert) {
        vert.point = reader.readCompactIndex();
        vert.side = reader.readCompactIndex();
    });
    sharedSideCount = reader.readI32();
    // The zone count is a plain 32-bit value, not a compact one, so readList cannot be used. Zero
    // or a negative count leaves the zones as they are.
    int32_t zoneCount = reader.readI32();
    if (zoneCount > 0) {
        // Checked for the whole stored count, including entries that will be dropped, before the
        // loop starts.
        requireEntries(reader, size_t(zoneCount), ZoneSize);
        for (int32_t i = 0; i < zoneCount; ++i) {
            if (size_t(i) < ZoneCount) {
                readZone(reader, linker, zones[size_t(i)]);
            } else {
                // Zones beyond the fixed array are still read in full, because the polygon
                // reference and the light maps follow directly after them.
                BspZone dropped;
                readZone(reader, linker, dropped);
            }
        }
    }
    UObject* polyList = linker.readObject(reader);
    // A reference to an object of another class gives null, the same as a null reference.
    polys = dynamic_cast<UPolys*>(polyList);
    readList(reader, lightMaps, SmallestLightMap, [&](LightMapEntry& entry) {
        entry.dataOffset = reader.readI32();
        entry.pan = readVector(reader);
        entry.uSize = reader.readCompactIndex();
        entry.vSize = reader.readCompactIndex();
        entry.uScale = reader.readFloat();
        entry.vScale = reader.readFloat();
        entry.lightActors = reader.readI32();
    });
    // One byte per entry, so the bytes are read in one block instead of through readList. The
    // count check comes before the resize.
    lightBits.resize(readCount(reader, 1));
    reader.readBytes(lightBits.data(), lightBits.size());
    readList(reader, bounds, BoxSize, [&](Box& box) { box = readBox(reader); });
    readList(reader, leafHulls, 4, [&](int32_t& value) { value = reader.readI32(); });
    readList(reader, leaves, SmallestLeaf, [&](BspLeaf& leaf) {
        leaf.zone = reader.readCompactIndex();
        leaf.firstLight = reader.readCompactIndex();
        leaf.firstVolumeLight = reader.readCompactIndex();
        leaf.mask = reader.readU64();
    });
    readList(reader, lights, 1, [&](UObject*& light) { light = linker.readObject(reader); });
    outside = reader.readI32();
    polysLinked = reader.readI32();
}

// Adds up the same smallest sizes that load checks against. Ten nodes and five surfaces alone give
// 10 × 43 + 5 × 16 = 510. Zones and the primitive's own data are not counted, so the result stays
// a lower bound.
uint64_t modelStoredBytes(const UModel& model) {
    return model.vectors.size() * VectorSize + model.points.size() * VectorSize + model.nodes.size() * SmallestNode +
           model.surfaces.size() * SmallestSurface + model.vertexPool.size() * SmallestVert +
           model.lightMaps.size() * SmallestLightMap + model.lightBits.size() + model.bounds.size() * BoxSize +
           model.leafHulls.size() * 4 + model.leaves.size() * SmallestLeaf + model.lights.size();
}

// Writes what UModel::load reads, field by field in the same order. Apart from the capped number
// of zones, the data goes out as the model holds it.
void writeModelData(PackageWriter& package, Writer& out, const UModel& model, size_t zoneCount) {
    writePrimitiveData(package, out, model);
    writeList(out, model.vectors, [&](const Vector& v) { writeVector(out, v); });
    writeList(out, model.points, [&](const Vector& v) { writeVector(out, v); });
    writeList(out, model.nodes, [&](const BspNode& node) {
        out.writeFloat(node.plane.X);
        out.writeFloat(node.plane.Y);
        out.writeFloat(node.plane.Z);
        out.writeFloat(node.plane.W);
        out.writeU64(node.zoneMask);
        out.writeU8(node.nodeFlags);
        out.writeCompactIndex(node.firstVertex);
        out.writeCompactIndex(node.surface);
        out.writeCompactIndex(node.back);
        out.writeCompactIndex(node.front);
        out.writeCompactIndex(node.coplanar);
        out.writeCompactIndex(node.collisionHull);
        out.writeCompactIndex(node.renderBound);
        // Held in a byte but stored as a compact value, so the writer must use the compact form
        // that load expects.
        out.writeCompactIndex(node.zone[0]);
        out.writeCompactIndex(node.zone[1]);
        out.writeU8(node.vertexCount);
        out.writeI32(node.leaf[0]);
        out.writeI32(node.leaf[1]);
    });
    writeList(out, model.surfaces, [&](const BspSurf& surf) {
        package.writeObjectRef(out, surf.texture);
        out.writeU32(surf.polyFlags);
        out.writeCompactIndex(surf.base);
        out.writeCompactIndex(surf.normal);
        out.writeCompactIndex(surf.textureU);
        out.writeCompactIndex(surf.textureV);
        out.writeCompactIndex(surf.lightMap);
        out.writeCompactIndex(surf.brushPoly);
        out.writeU16(uint16_t(surf.panU));
        out.writeU16(uint16_t(surf.panV));
        package.writeObjectRef(out, surf.actor);
    });
    writeList(out, model.vertexPool, [&](const BspVert& vert) {
        out.writeCompactIndex(vert.point);
        out.writeCompactIndex(vert.side);
    });
    out.writeI32(model.sharedSideCount);
    // The cap keeps the loop inside the fixed zone array. It is applied before the count is
    // written, so that the count matches the entries after it: a request for 100 writes the number
    // 64 and 64 zones.
    zoneCount = std::min(zoneCount, UModel::ZoneCount);
    out.writeI32(int32_t(zoneCount));
    for (size_t i = 0; i < zoneCount; ++i) {
        const BspZone& zone = model.zones[i];
        package.writeObjectRef(out, zone.zoneActor);
        out.writeU64(zone.connectivity);
        out.writeU64(zone.extraMask);
    }
    package.writeObjectRef(out, model.polys);
    writeList(out, model.lightMaps, [&](const LightMapEntry& entry) {
        out.writeI32(entry.dataOffset);
        writeVector(out, entry.pan);
        out.writeCompactIndex(entry.uSize);
        out.writeCompactIndex(entry.vSize);
        out.writeFloat(entry.uScale);
        out.writeFloat(entry.vScale);
        out.writeI32(entry.lightActors);
    });
    // Count and raw bytes, matching the block read in load.
    out.writeCompactIndex(int32_t(model.lightBits.size()));
    out.writeBytes(model.lightBits.data(), model.lightBits.size());
    writeList(out, model.bounds, [&](const Box& box) { writeBox(out, box); });
    writeList(out, model.leafHulls, [&](int32_t value) { out.writeI32(value); });
    writeList(out, model.leaves, [&](const BspLeaf& leaf) {
        out.writeCompactIndex(leaf.zone);
        out.writeCompactIndex(leaf.firstLight);
        out.writeCompactIndex(leaf.firstVolumeLight);
        out.writeU64(leaf.mask);
    });
    writeList(out, model.lights, [&](UObject* light) { package.writeObjectRef(out, light); });
    out.writeI32(model.outside);
    out.writeI32(model.polysLinked);
}

// Reads actors, URL, model, reach specs and travel pairs in the order writeLevelData writes them.
// The URL is joined into a single text here, and heldUrl takes it apart again for writing.
void ULevel::load(PackageReader& reader, Linker& linker) {
    int32_t stored = reader.readI32();
    // The second copy of the count is consumed but not compared; the first one decides.
    reader.readI32(); // the count again
    size_t actorCount = stored < 0 ? 0 : size_t(stored);
    // A reference takes at least one byte, so the actor list is not sized beyond what the data can
    // hold. A negative count was already turned into 0.
    requireEntries(reader, actorCount, 1);
    actors.resize(actorCount);
    for (UObject*& actor : actors)
        actor = linker.readObject(reader);

    // Of the stored URL only the map, the options and the portal are held.
    reader.readString(); // protocol
    reader.readString(); // host
    std::string map = reader.readString();
    // The file stores the portal before the options, but the held text has it after them, so it is
    // kept aside until the options are appended.
    std::string portal = reader.readString();
    url = map;
    // Each option is put behind its own "?". The map "Entry" with options "a" and "b=1" and the
    // portal "P" becomes "Entry?a?b=1#P".
    for (size_t i = loopCount(reader, SmallestString); i > 0; --i) {
        url += '?';
        url += reader.readString();
    }
    // Without a portal no "#" is added, so the text stays just map and options.
    if (!portal.empty()) {
        url += '#';
        url += portal;
    }
    // Port and valid flag are consumed but not kept. When the level's own URL is written, they
    // come from the StoredUrl defaults.
    reader.readI32(); // port
    reader.readU32(); // valid flag

    // An object that is not a UModel leaves the level with a null model.
    model = dynamic_cast<UModel*>(linker.readObject(reader));
    // Cleared before it is resized, so that a repeated load starts from fresh entries instead of
    // reusing old ones.
    reachSpecs.clear();
    reachSpecs.resize(loopCount(reader, SmallestReachSpec));
    for (ReachSpec& spec : reachSpecs) {
        spec.distance = reader.readI32();
        spec.start = linker.readObject(reader);
        spec.end = linker.readObject(reader);
        spec.collisionRadius = reader.readI32();
        spec.collisionHeight = reader.readI32();
        spec.moveFlags = reader.readI32();
        spec.pruned = reader.readU8();
    }
    reservedFloat = reader.readFloat();
    linker.readObject(reader); // unused reference, stored as null
    for (UObject*& attached : attachedObjects)
        attached = linker.readObject(reader);
    travelInfo.clear();
    // A pair is two strings of at least one byte each, hence the doubled entry size in the check.
    travelInfo.resize(loopCount(reader, 2 * SmallestString));
    for (auto& [key, value] : travelInfo) {
        key = reader.readString();
        value = reader.readString();
    }
}

namespace {

// The held text back into map, options and portal: the portal follows the
// first "#", the options are separated by "?".
StoredUrl heldUrl(std::string_view text) {
    // Protocol and host stay empty, and port and valid flag keep their defaults, since the held
    // text has no place for them.
    StoredUrl url;
    // The portal is cut off before the options are searched, so a "?" after the first "#" belongs
    // to the portal and does not start an option.
    if (size_t hash = text.find('#'); hash != std::string_view::npos) {
        url.portal = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    size_t mark = text.find('?');
    // Without a "?" the mark is npos, so the whole text becomes the map and the loop below does
    // not run.
    url.map = text.substr(0, mark);
    // In "Entry?a?b=1" the first mark is 5 and the next 7, giving the single character "a". No
    // mark follows the second, so the rest, "b=1", is the last option. A trailing "?" gives one
    // empty option, which keeps it when the URL is written back.
    while (mark != std::string_view::npos) {
        size_t next = text.find('?', mark + 1);
        url.options.emplace_back(text.substr(mark + 1, next == std::string_view::npos ? next : next - mark - 1));
        mark = next;
    }
    return url;
}

} // namespace

// Writes the layout ULevel::load reads. The form can replace the actors and the URL or leave out
// the travel pairs, without the level itself being changed.
void writeLevelData(PackageWriter& package, Writer& out, const ULevel& level, const LevelDataForm& form) {
    const std::vector<UObject*>& actors = form.actors ? *form.actors : level.actors;
    // The count is stored twice, and both copies are taken from the list actually written, which
    // may be the replacement list.
    out.writeI32(int32_t(actors.size()));
    out.writeI32(int32_t(actors.size()));
    for (UObject* actor : actors)
        package.writeObjectRef(out, actor);

    // A URL given in the form is written with all its fields, including protocol, host and port,
    // which the level's held text does not carry.
    const StoredUrl url = form.url ? *form.url : heldUrl(level.url);
    out.writeString(url.protocol);
    out.writeString(url.host);
    out.writeString(url.map);
    out.writeString(url.portal);
    // The options come after the portal here, unlike in the held text, because load reads them in
    // this order.
    out.writeCompactIndex(int32_t(url.options.size()));
    for (const std::string& option : url.options)
        out.writeString(option);
    out.writeI32(url.port);
    out.writeI32(url.valid);

    package.writeObjectRef(out, level.model);
    writeList(out, level.reachSpecs, [&](const ReachSpec& spec) {
        out.writeI32(spec.distance);
        package.writeObjectRef(out, spec.start);
        package.writeObjectRef(out, spec.end);
        out.writeI32(spec.collisionRadius);
        out.writeI32(spec.collisionHeight);
        out.writeI32(spec.moveFlags);
        out.writeU8(spec.pruned);
    });
    // The float and the null reference after it keep the places that load reads between the reach
    // specs and the attached objects.
    out.writeFloat(level.reservedFloat);
    package.writeObjectRef(out, nullptr);
    for (UObject* attached : level.attachedObjects)
        package.writeObjectRef(out, attached);
    // Leaving out the travel pairs still writes a list, with a count of 0, because load expects a
    // count at this point. The static empty list lets the choice below be made without copying the
    // level's own pairs.
    static const std::vector<std::pair<std::string, std::string>> noPairs;
    writeList(out, form.travelInfo ? level.travelInfo : noPairs, [&](const auto& pair) {
        out.writeString(pair.first);
        out.writeString(pair.second);
    });
}

} // namespace vc
