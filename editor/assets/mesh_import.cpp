/*
 * Imports a mesh from its animation and data files into a new engine object. importMesh reads the
 * headers first, rejects sizes it cannot handle, decodes triangles and vertices into a plain
 * ImportedMesh and, for a level-of-detail mesh, builds the collapse tables; after that it
 * constructs the object and fills it. This order matters: when the file contents are refused, no
 * object has been touched yet. Once the new mesh is filled, other live objects of the same class,
 * package and name are marked for removal.
 */
#include "editor/assets/mesh_import.h"

#include "editor/assets/lod_builder.h"
#include "editor/assets/mesh_assets.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/registry.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace vc::compiler {
namespace {

constexpr uint32_t MeshObjectFlags = 0x80004;
constexpr size_t AnimHeaderSize = 4;
// Only the two counts in the first four bytes are read, but triangle records start after all 48.
constexpr size_t DataHeaderSize = 48;
constexpr size_t TriangleRecordSize = 16;

uint16_t readU16(const uint8_t* at) {
    return uint16_t(at[0] | (at[1] << 8));
}

uint32_t readU32(const uint8_t* at) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24);
}

// The two's-complement value of the low `bits` bits.
int16_t signExtend(uint32_t value, int bits) {
    const uint32_t mask = (uint32_t(1) << bits) - 1;
    const uint32_t sign = uint32_t(1) << (bits - 1);
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. With 11
    // bits, 0x7FF becomes 0x3FF - 0x400 = -1, and 0x3FF becomes 0x7FF - 0x400 = 1023.
    return int16_t(int32_t((value & mask) ^ sign) - int32_t(sign));
}

UClass* meshClass(bool lod) {
    const char* name = lod ? "LodMesh" : "Mesh";
    // A class already registered under the Engine name wins; an intrinsic one is found or created
    // only when that lookup fails.
    if (UClass* cls = objects::findClass(std::string("Engine.") + name)) return cls;
    return objects::findOrCreateIntrinsicClass(Name(name));
}

// What the files give, before any object is touched.
struct ImportedMesh {
    std::vector<MeshTriangle> triangles;
    // One more than the largest texture number stored, or 0 when no triangle was read, a case that
    // largestTexture alone cannot tell from texture 0.
    size_t textureSlots = 0;
    int32_t largestTexture = 0;
    std::vector<SourceVertex> records;
    bool wide = false;
};

// Triangles of the data file, sorted; false (logged) when one names a vertex
// beyond V.
bool readTriangles(const AssetContext& context, const MeshImportParams& params,
                   const std::vector<uint8_t>& data, ImportedMesh& mesh) {
    // The caller has to make sure that data holds the whole header: the counts are read without a
    // check, and the subtraction below would wrap for a shorter file.
    const size_t T = readU16(&data[0]);
    const size_t V = readU16(&data[2]);
    mesh.triangles.assign(T, MeshTriangle{});
    const size_t complete = (data.size() - DataHeaderSize) / TriangleRecordSize;
    // A partial record at the end is dropped: with T = 5 and 40 bytes after the header, only two
    // triangles are read and three stay zero.
    const size_t read = std::min(T, complete);
    for (size_t t = 0; t < read; ++t) {
        const uint8_t* record = &data[DataHeaderSize + t * TriangleRecordSize];
        MeshTriangle& triangle = mesh.triangles[t];
        for (int corner = 0; corner < 3; ++corner) {
            triangle.vertex[corner] = readU16(record + 2 * corner);
            triangle.tex[corner].U = record[8 + 2 * corner];
            triangle.tex[corner].V = record[9 + 2 * corner];
        }
        const uint8_t texture = record[14];
        triangle.textureIndex = params.zeroTextures ? 0 : texture;
        // Negating X turns each triangle to face the other way; swapping two corners, together
        // with their texture coordinates, turns it back.
        if (params.unmirror) {
            std::swap(triangle.vertex[1], triangle.vertex[2]);
            std::swap(triangle.tex[1], triangle.tex[2]);
            // The raw number decides, whatever ZEROTEX= stored.
            if (texture == params.unmirrorTexture)
                for (auto& corner : triangle.tex)
                    corner.U = uint8_t(255 - corner.U);
        }
        triangle.flags = meshTypeFlags(record[6]);
        mesh.largestTexture = std::max(mesh.largestTexture, triangle.textureIndex);
        mesh.textureSlots = std::max(mesh.textureSlots, size_t(triangle.textureIndex) + 1);
    }
    if (read < T) context.log("Warning: MESH IMPORT truncated " + params.dataFile);
    // Unread records stay zero and name vertex 0, which a mesh without vertices lacks too.
    for (const MeshTriangle& triangle : mesh.triangles)
        for (uint16_t vertex : triangle.vertex)
            if (vertex >= V) {
                context.log("Warning: MESH IMPORT bad vertex index in " + params.dataFile);
                return false;
            }
    // Sorting comes before the vertex links and collapse tables are built, since the links store
    // positions in this list. The indices were checked first, so an import with a bad vertex stops
    // before this step.
    sortMeshTriangles(mesh.triangles.data(), mesh.triangles.size(), compareMeshTriangles);
    return true;
}

void readVertices(const AssetContext& context, const MeshImportParams& params,
                  const std::vector<uint8_t>& anim, size_t V, ImportedMesh& mesh) {
    const size_t F = readU16(&anim[0]);
    // S is the distance in bytes between frames, which may exceed what the vertices need; the
    // surplus is skipped.
    const size_t S = readU16(&anim[2]);
    mesh.records.assign(F * V, SourceVertex{});
    // The format is inferred from the space per vertex: for V = 100, a frame of 400 bytes is
    // packed and one of 800 is wide.
    mesh.wide = V > 0 && S >= 8 * V;
    if (V == 0) return;
    const size_t R = mesh.wide ? 8 : 4;
    bool cut = false;
    for (size_t f = 0; f < F; ++f) {
        const size_t start = AnimHeaderSize + f * S;
        // Testing start first keeps the unsigned subtraction from wrapping. With V = 3, S = 12 and
        // a packed file of 24 bytes, frame 1 starts at 16 and has room for two vertices; the third
        // stays zero and the import warns.
        const size_t fit = start >= anim.size() ? 0 : std::min(V, (anim.size() - start) / R);
        cut = cut || fit < V;
        SourceVertex* out = &mesh.records[f * V];
        const uint8_t* record = anim.data() + start;
        for (size_t i = 0; i < fit; ++i, record += R)
            out[i] = mesh.wide ? decodeWideVertex(record, params.unmirror)
                               : decodePackedVertex(readU32(record), params.unmirror);
    }
    if (cut) context.log("Warning: MESH IMPORT truncated " + params.animFile);
}

Box pointBox(const Vector* points, size_t count) {
    Box box;
    if (count == 0) return box;
    // Starting from the first point keeps the origin out of a box whose points all lie to one side
    // of it. Without points, the default box is returned and valid is not set here.
    box.min = box.max = points[0];
    for (size_t i = 1; i < count; ++i) {
        const Vector& p = points[i];
        box.min = {std::min(box.min.X, p.X), std::min(box.min.Y, p.Y), std::min(box.min.Z, p.Z)};
        box.max = {std::max(box.max.X, p.X), std::max(box.max.Y, p.Y), std::max(box.max.Z, p.Z)};
    }
    box.valid = 1;
    return box;
}

Sphere toSphere(const MeshSphere& sphere) {
    return {sphere.X, sphere.Y, sphere.Z, sphere.radius};
}

// Per vertex, the triangles that use it, one entry per corner, in triangle order.
void buildVertexLinks(UMesh& mesh, size_t V) {
    // Counts the corners per vertex, turns the counts into start offsets, then fills the slots.
    // Triangles (0,1,2) and (2,1,3) give counts 1, 2, 2, 1, starts 0, 1, 3, 5 and links 0, 0, 1,
    // 0, 1, 1. Vertex numbers are used as indices unchecked, so readTriangles must have accepted
    // them.
    mesh.connections.assign(V, MeshConnection{});
    for (const MeshTriangle& triangle : mesh.triangles)
        for (uint16_t vertex : triangle.vertex)
            ++mesh.connections[vertex].triangleCount;
    int32_t first = 0;
    for (MeshConnection& connection : mesh.connections) {
        connection.firstLink = first;
        first += connection.triangleCount;
    }
    mesh.vertexLinks.assign(size_t(first), 0);
    // A separate cursor per vertex is advanced while filling, so firstLink keeps pointing at the
    // start of each run.
    std::vector<int32_t> next(V);
    for (size_t v = 0; v < V; ++v)
        next[v] = mesh.connections[v].firstLink;
    for (size_t t = 0; t < mesh.triangles.size(); ++t)
        for (uint16_t vertex : mesh.triangles[t].vertex)
            mesh.vertexLinks[size_t(next[vertex]++)] = int32_t(t);
}

// Expects mesh.vertices to hold F frames of V points each. In importMesh it therefore runs before
// takeLodTables, which replaces both the vertices and the per-frame count.
void setBounds(UMesh& mesh, size_t V, size_t F, bool measured) {
    mesh.frameBoxes.resize(F);
    mesh.frameSpheres.resize(F);
    for (size_t f = 0; f < F; ++f) {
        const Vector* points = mesh.vertices.data() + f * V;
        mesh.frameBoxes[f] = pointBox(points, V);
        mesh.frameSpheres[f] = toSphere(meshBoundingSphere(points, V, measured));
    }
    mesh.meshBox = pointBox(mesh.vertices.data(), mesh.vertices.size());
    mesh.meshSphere = toSphere(meshBoundingSphere(mesh.vertices.data(), mesh.vertices.size(), measured));
    mesh.boundingBox = mesh.meshBox;
    mesh.boundingSphere = mesh.meshSphere;
}

std::vector<Vector> toFloats(const std::vector<SourceVertex>& records) {
    std::vector<Vector> points(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        points[i] = {float(records[i].X), float(records[i].Y), float(records[i].Z)};
    return points;
}

void takeLodTables(ULodMesh& mesh, LodBuildResult& built, bool measured) {
    // These replace the triangles, vertices and frame vertex count that importMesh stored earlier,
    // so the count and the vertex list have to change together. The moves leave built without its
    // tables.
    mesh.triangles = std::move(built.triangles);
    mesh.vertices = toFloats(built.vertexRecords);
    mesh.frameVertexCount = built.frameVertexCount;
    mesh.collapsePoints = std::move(built.lodVertexCollapse);
    mesh.faceLevels = std::move(built.lodFaceSteps);
    mesh.faces = std::move(built.lodFaces);
    mesh.collapseWedges = std::move(built.lodWedgeCollapse);
    mesh.wedges = std::move(built.lodWedges);
    mesh.materials = std::move(built.lodMaterials);
    mesh.specialFaces = std::move(built.lodSpecialFaces);
    mesh.lodVertexCount = uint32_t(built.lodModelVertexCount);
    mesh.leadingVertexCount = uint32_t(built.lodSpecialVertexCount);
    mesh.extraValue = measured ? uint32_t(built.frameVertexCount) : 0;
    mesh.lodMinVerts = 10;
    mesh.lodMorph = 0.3f;
    mesh.lodZDisp = 0.0f;
    mesh.lodHysteresis = 0.0f;
    mesh.lodStrength = 1.0f;
}

} // namespace

bool parseMeshImport(std::string_view text, MeshImportParams& params) {
    // The three names are required and read in order; on failure, params may already hold the
    // earlier ones.
    if (!parseString(text, "MESH=", params.meshName) || !parseString(text, "ANIVFILE=", params.animFile) ||
        !parseString(text, "DATAFILE=", params.dataFile))
        return false;
    int32_t reorder = 0; // read and not used
    parseInt(text, "REORDER=", reorder);
    parseBool(text, "UNMIRROR=", params.unmirror);
    parseBool(text, "ZEROTEX=", params.zeroTextures);
    parseBool(text, "MLOD=", params.lod);
    parseInt(text, "LODSTYLE=", params.lodStyle);
    parseInt(text, "LODFRAME=", params.lodFrame);
    parseBool(text, "LODNOTEX=", params.lodNoTexture);
    // A texture number in the file is a byte from 0 to 255, so -1 matches none and no U is
    // flipped.
    if (!parseInt(text, "UNMIRRORTEX=", params.unmirrorTexture)) params.unmirrorTexture = -1;
    return true;
}

std::vector<uint8_t> readFileBytes(const std::filesystem::path& path, size_t limit) {
    // Opened at its end so that tellg gives the size; the limit then caps how much is allocated
    // and read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    if (size <= 0) return {};
    std::vector<uint8_t> bytes(size_t(std::min<uint64_t>(uint64_t(size), limit)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    // Shrinks to what was really read, so callers can judge a short read by the size of the
    // result.
    bytes.resize(size_t(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

uint32_t meshTypeFlags(uint8_t type) {
    // The low four bits select a base value and the high four each add one flag: 0x22 gives 0x104
    // | 0x4000 = 0x4104. Numbers without an entry of their own, such as 5, give the same flags as
    // 0, so exporting them again writes 0.
    static constexpr uint32_t base[16] = {0, 0x100, 0x104, 0x102, 0x140, 0, 0, 0, 0x101, 0, 0, 0, 0, 0, 0, 0};
    uint32_t flags = base[type & 15];
    if (type & 0x10) flags |= 0x400000;
    if (type & 0x20) flags |= 0x4000;
    if (type & 0x40) flags |= 0x10;
    if (type & 0x80) flags |= 0x800;
    return flags;
}

SourceVertex decodePackedVertex(uint32_t value, bool unmirror) {
    SourceVertex vertex;
    vertex.X = signExtend(value, 11);
    vertex.Y = signExtend(value >> 11, 11);
    vertex.Z = signExtend(value >> 22, 10);
    // Wraps to 11 bits again after negating: -1024 has no positive counterpart in that range and
    // stays -1024.
    if (unmirror) vertex.X = signExtend(uint32_t(-int32_t(vertex.X)), 11);
    return vertex;
}

SourceVertex decodeWideVertex(const uint8_t* record, bool unmirror) {
    SourceVertex vertex;
    // Only the first six of the eight bytes are used.
    vertex.X = int16_t(readU16(record));
    vertex.Y = int16_t(readU16(record + 2));
    vertex.Z = int16_t(readU16(record + 4));
    if (unmirror) vertex.X = signExtend(uint32_t(-int32_t(vertex.X)), 16);
    return vertex;
}

MeshSphere meshBoundingSphere(const Vector* points, size_t count, bool measured) {
    MeshSphere sphere;
    if (count == 0) return sphere;
    const Box box = pointBox(points, count);
    // The centre is that of the bounding box, so the sphere encloses the points but need not be
    // the smallest one. Points (0,0,0) and (6,8,0) give centre (3,4,0), a largest square of 25 and
    // a radius of about 5 × 1.001 = 5.005.
    sphere.X = (box.min.X + box.max.X) * 0.5f;
    sphere.Y = (box.min.Y + box.max.Y) * 0.5f;
    sphere.Z = (box.min.Z + box.max.Z) * 0.5f;
    float largest = 0.0f;
    for (size_t i = 0; i < count; ++i) {
        const double dx = double(sphere.X) - double(points[i].X);
        const double dy = double(sphere.Y) - double(points[i].Y);
        const double dz = double(sphere.Z) - double(points[i].Z);
        const double squared = dx * dx + dy * dy + dz * dz;
        if (squared > double(largest)) largest = float(squared);
    }
    // The two factors are not equal: 1.001f widened to double keeps its float rounding, which can
    // change the last bits of the radius.
    const double factor = measured ? 1.001 : double(1.001f);
    sphere.radius = float(std::sqrt(double(largest)) * factor);
    return sphere;
}

void importMesh(const AssetContext& context, const MeshImportParams& params) {
    const std::string unreadable =
        "Warning: MESH IMPORT could not read " + params.animFile + " / " + params.dataFile;
    std::filesystem::path animPath, dataPath;
    if (!assetFilePath(context.directory, context.package, params.animFile, animPath) ||
        !assetFilePath(context.directory, context.package, params.dataFile, dataPath)) {
        context.log(unreadable);
        return;
    }
    // No triangle count reaches past this; what lies behind it is never read.
    const std::vector<uint8_t> data = readFileBytes(dataPath, DataHeaderSize + 0xFFFF * TriangleRecordSize);
    // Reads just the header for now; the frame count and stride in it decide how much of the file
    // is needed.
    std::vector<uint8_t> anim = readFileBytes(animPath, AnimHeaderSize);
    if (anim.size() < AnimHeaderSize || data.size() < DataHeaderSize) {
        context.log(unreadable);
        return;
    }
    const size_t F = readU16(&anim[0]);
    const size_t S = readU16(&anim[2]);
    const size_t V = readU16(&data[2]);
    // Checked in 64 bits, and before readVertices allocates one record for each vertex of each
    // frame.
    if (uint64_t(F) * V > MaxImportedVertexRecords) {
        context.log(unreadable);
        return;
    }
    // The chosen frame has to exist, so a level-of-detail import with vertices but no frames
    // always stops here.
    if (params.lod && V > 0 && (params.lodFrame < 0 || size_t(params.lodFrame) >= F)) {
        context.log("Warning: Bad MESH IMPORT");
        return;
    }
    // Only the bytes up to the last frame's last record are read.
    if (F > 0 && V > 0) {
        const size_t recordSize = S >= 8 * V ? 8 : 4;
        // The last frame counts only its vertices, not its padding: 10 frames with a stride of 500
        // and 100 packed vertices need 4 + 9 × 500 + 400 = 4904 bytes.
        anim = readFileBytes(animPath, AnimHeaderSize + (F - 1) * S + V * recordSize);
        if (anim.size() < AnimHeaderSize) {
            context.log(unreadable);
            return;
        }
    }

    ImportedMesh imported;
    if (!readTriangles(context, params, data, imported)) return;
    readVertices(context, params, anim, V, imported);
    // May read the namesake game-data package, and throws when that is damaged: before any change.
    const bool measured = packageUsesMeasuredTextureLod(context.package);
    LodBuildResult built;
    if (params.lod && V > 0) {
        // The builder works on a copy, so the sorted list stays intact for the mesh itself.
        std::vector<MeshTriangle> triangles = imported.triangles;
        try {
            built = buildLodCollapseOrder(triangles, imported.records, int32_t(V), int32_t(F),
                                          params.lodStyle, params.lodFrame, params.lodNoTexture);
        } catch (const std::length_error&) {
            context.log("Warning: MESH IMPORT too many wedges in " + params.dataFile);
            return;
        }
    }

    UClass* cls = meshClass(params.lod);
    UObject* made =
        objects::constructObject(cls, context.package, Name::intern(params.meshName), MeshObjectFlags);
    auto* mesh = dynamic_cast<UMesh*>(made);
    // A script class of that name without the engine's mesh kind holds no mesh data.
    if (!mesh) {
        objects::markPendingKill(made);
        context.log("Warning: Bad MESH IMPORT");
        return;
    }
    mesh->frameVertexCount = int32_t(V);
    mesh->frameCount = int32_t(F);
    mesh->flagWords[0] = params.lod ? 0xFFFFFFFFu : 0;
    mesh->flagWords[1] = 0;
    mesh->scale = {1.0f, 1.0f, 1.0f};
    mesh->textures.assign(imported.textureSlots, nullptr);
    // Unlike textures, this list has at least one entry, even for a mesh without triangles. If the
    // largest number is 3, both lists get four.
    mesh->textureLod.assign(size_t(imported.largestTexture) + 1, measured ? 0.0f : 1.0f);
    mesh->wideVertices = imported.wide;
    mesh->vertices = toFloats(imported.records);
    mesh->triangles = std::move(imported.triangles);
    if (!params.lod) buildVertexLinks(*mesh, V);
    setBounds(*mesh, V, F, measured);
    // Comes after setBounds, so the boxes and spheres describe the vertices as imported, not the
    // builder's rearranged list.
    if (auto* lodMesh = dynamic_cast<ULodMesh*>(mesh)) takeLodTables(*lodMesh, built, measured);

    const Name name = mesh->name;
    // Runs last, so an import that stopped earlier leaves the previous mesh alive. A namesake of
    // another class, such as a Mesh beside a new LodMesh, does not match and stays.
    for (UObject* object : objects::allObjects())
        if (object && object != mesh && !object->pendingKill && object->objectClass == cls &&
            object->outer == context.package && object->name == name)
            objects::markPendingKill(object);
}

} // namespace vc::compiler
