// Native data of polygon lists: both directions.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

namespace vc {

namespace {

// A polygon at its smallest: one-byte counts and references, the four
// vectors, the flags and the two pans.
constexpr size_t SmallestPoly = 1 + 4 * 12 + 4 + 1 + 1 + 1 + 1 + 1 + 2 + 2;
// Three 4-byte floats, the amount readVector takes for one vertex.
constexpr size_t VertexSize = 12;

} // namespace

// Reads the fields in exactly the order writePolysData puts them out. The data carries no field
// tags, so a change to one side has to be made to the other as well.
void UPolys::load(PackageReader& reader, Linker& linker) {
    int32_t stored = reader.readI32();
    // Read to move past it; the first count alone sets the length of the list.
    reader.readI32(); // the count again
    // A negative count gives an empty list instead of turning into a huge unsigned size.
    size_t count = stored < 0 ? 0 : size_t(stored);
    // Comes before the resize, so the count is checked against entries of at least 62 bytes before
    // it sizes memory.
    requireEntries(reader, count, SmallestPoly);
    polys.resize(count);
    for (Poly& poly : polys) {
        // The vertex count is stored ahead of the four vectors but the vertices follow them, so it
        // waits in a local.
        size_t vertices = readCount(reader, VertexSize);
        poly.base = readVector(reader);
        poly.normal = readVector(reader);
        poly.textureU = readVector(reader);
        poly.textureV = readVector(reader);
        poly.vertices.resize(vertices);
        for (Vector& vertex : poly.vertices)
            vertex = readVector(reader);
        poly.polyFlags = reader.readU32();
        poly.actor = linker.readObject(reader);
        poly.texture = linker.readObject(reader);
        poly.itemName = linker.readName(reader);
        poly.link = reader.readCompactIndex();
        poly.brushPoly = reader.readCompactIndex();
        // The cast brings the sign back: a stored 65535 becomes -1.
        poly.panU = int16_t(reader.readU16());
        poly.panV = int16_t(reader.readU16());
    }
}

// Both leading counts come from the same list size, so they agree.
void writePolysData(PackageWriter& package, Writer& out, const UPolys& list) {
    out.writeI32(int32_t(list.polys.size()));
    out.writeI32(int32_t(list.polys.size()));
    for (const Poly& poly : list.polys) {
        out.writeCompactIndex(int32_t(poly.vertices.size()));
        writeVector(out, poly.base);
        writeVector(out, poly.normal);
        writeVector(out, poly.textureU);
        writeVector(out, poly.textureV);
        for (const Vector& vertex : poly.vertices)
            writeVector(out, vertex);
        out.writeU32(poly.polyFlags);
        package.writeObjectRef(out, poly.actor);
        package.writeObjectRef(out, poly.texture);
        package.writeName(out, poly.itemName);
        out.writeCompactIndex(poly.link);
        out.writeCompactIndex(poly.brushPoly);
        out.writeU16(uint16_t(poly.panU));
        out.writeU16(uint16_t(poly.panV));
    }
}

} // namespace vc
