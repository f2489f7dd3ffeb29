/*
 * Turns a mesh in memory back into the two files the importer reads: a data file of triangles and
 * an animation file of vertices. exportPlainMesh checks the counts, builds both files as byte
 * vectors, resolves their paths and only then touches the disk, so a mesh that cannot be expressed
 * leaves nothing written. The builders apply the importer's changes in reverse: negated X,
 * mirrored U, swapped corners and the triangle sort. On bad input buildDataFile and meshTypeByte
 * only clear the shared ok flag, which the caller sets beforehand and tests afterwards.
 */
#include "editor/assets/mesh_export.h"

#include "engine/core/file_replace.h"
#include "engine/core/object_paths.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numeric>

namespace vc::compiler {
namespace {

// Largest value of a 16-bit field; the triangle count, the frame count and the bytes per frame
// each have to stay within it.
constexpr uint32_t FormatLimit = 0xFFFF;
// The poly flags that a type byte can carry.
constexpr uint32_t ExpressibleFlags = 0x1 | 0x2 | 0x4 | 0x10 | 0x40 | 0x100 | 0x800 | 0x4000 | 0x400000;

void putU16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t value) {
    putU16(out, value & 0xFFFF);
    putU16(out, value >> 16);
}

// Truncated toward zero, low 16 bits; a float at or beyond 2^63 is a whole
// multiple of 2^16, so 0 is its low part too.
int16_t lowSixteenBits(float value) {
    // The negated less-than also catches NaN, which fails the comparison; converting NaN or a
    // float this large to int64_t would be undefined.
    if (!(std::fabs(value) < 9.2233720368547758e18f)) return 0;
    // For example, 70000.0 gives 4464 (70000 - 65536) and -3.7 gives -3.
    return int16_t(uint16_t(uint64_t(int64_t(value))));
}

// Whether the plain mesh fits the file formats and holds what its counts say.
bool fitsSourceFiles(const UMesh& mesh) {
    const int64_t V = mesh.frameVertexCount;
    const int64_t F = mesh.frameCount;
    const int64_t frameSize = V * (mesh.wideVertices ? 8 : 4);
    // The frame size limits V to 16383 packed or 8191 wide vertices. Negative counts have to be
    // refused here, before F * V is cast to unsigned below.
    if (V < 0 || F < 0 || frameSize > FormatLimit || F > FormatLimit || mesh.triangles.size() > FormatLimit)
        return false;
    if (mesh.vertices.size() < uint64_t(F * V)) return false;
    for (const MeshTriangle& triangle : mesh.triangles)
        for (uint16_t vertex : triangle.vertex)
            if (vertex >= V) return false;
    return true;
}

} // namespace

uint8_t meshTypeByte(uint32_t flags, bool& ok) {
    uint8_t type;
    // The five masked bits share the low four bits of the type byte, so only the listed
    // combinations work: 0x104 gives 2, but 0x4 alone has no type. The other flags each have a bit
    // of their own, so 0x4104 gives 2 | 32 = 34.
    switch (flags & 0x147) {
    case 0x000:
        type = 0;
        break;
    case 0x100:
        type = 1;
        break;
    case 0x104:
        type = 2;
        break;
    case 0x102:
        type = 3;
        break;
    case 0x140:
        type = 4;
        break;
    case 0x101:
        type = 8;
        break;
    default:
        ok = false;
        return 0;
    }
    if (flags & 0x400000) type |= 16;
    if (flags & 0x4000) type |= 32;
    if (flags & 0x10) type |= 64;
    if (flags & 0x800) type |= 128;
    if (flags & ~ExpressibleFlags) ok = false;
    return type;
}

std::vector<uint8_t> buildDataFile(const std::vector<MeshTriangle>& triangles,
                                   const std::vector<int32_t>& textureNumbers,
                                   const std::vector<int32_t>& vertexNumbers, int32_t vertexCount,
                                   const MeshImportParams& params, bool& ok) {
    const size_t n = triangles.size();
    std::vector<int32_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    sortTriangleOrder(order.data(), n, triangles);
    // Output position → input position.
    std::vector<size_t> placed(n);
    // Inverts the order so that records can be appended in sequence: with order {2, 0, 1}, placed
    // becomes {1, 2, 0}, and input triangle 1 is written first.
    for (size_t i = 0; i < n; ++i)
        placed[size_t(order[i])] = i;
    if (!textureNumbers.empty() && textureNumbers.size() < n) ok = false;

    std::vector<uint8_t> out;
    out.reserve(48 + 16 * n);
    putU16(out, uint32_t(n));
    putU16(out, uint32_t(vertexCount));
    // Only the two counts are filled in; the rest of the 48-byte header stays zero.
    out.resize(48, 0);
    for (size_t position = 0; position < n; ++position) {
        const size_t input = placed[position];
        const MeshTriangle& triangle = triangles[input];
        int32_t texture = triangle.textureIndex;
        if (!textureNumbers.empty()) texture = input < textureNumbers.size() ? textureNumbers[input] : 0;
        int corners[3] = {0, 1, 2};
        bool mirrorU = false;
        // The importer swaps the last two corners and flips U for the chosen texture. Both steps
        // are their own inverse (U 10 becomes 245, then 10 again), so doing them here cancels them
        // on import.
        if (params.unmirror) {
            std::swap(corners[1], corners[2]);
            mirrorU = texture == params.unmirrorTexture;
        }
        for (int corner : corners) {
            const uint16_t vertex = triangle.vertex[corner];
            if (vertex >= vertexNumbers.size()) ok = false;
            // A vertex without a number is still written, as its own index, which keeps each
            // record at 16 bytes.
            putU16(out, vertex < vertexNumbers.size() ? uint32_t(vertexNumbers[vertex]) & 0xFFFF : vertex);
        }
        out.push_back(meshTypeByte(triangle.flags, ok));
        out.push_back(0);
        for (int corner : corners) {
            out.push_back(mirrorU ? uint8_t(255 - triangle.tex[corner].U) : triangle.tex[corner].U);
            out.push_back(triangle.tex[corner].V);
        }
        out.push_back(uint8_t(texture));
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> buildAnimFile(const std::vector<SourceVertex>& vertices, int32_t vertexCount,
                                   int32_t frameCount, const std::vector<int32_t>& order, bool unmirror,
                                   bool wide) {
    const size_t V = size_t(std::max(vertexCount, 0));
    const size_t F = size_t(std::max(frameCount, 0));
    const size_t recordSize = wide ? 8 : 4;
    std::vector<uint8_t> out;
    out.reserve(4 + F * V * recordSize);
    putU16(out, uint32_t(F));
    putU16(out, uint32_t(V * recordSize));
    for (size_t f = 0; f < F; ++f)
        for (size_t j = 0; j < V; ++j) {
            SourceVertex vertex;
            // A negative or missing order entry leaves the default record, so later vertices keep
            // their place in the frame.
            if (j < order.size() && order[j] >= 0) {
                const uint64_t at = uint64_t(f) * V + uint64_t(order[j]);
                if (at < vertices.size()) vertex = vertices[size_t(at)];
            }
            const uint32_t x = unmirror ? uint32_t(-int32_t(vertex.X)) : uint32_t(int32_t(vertex.X));
            const uint32_t y = uint32_t(int32_t(vertex.Y));
            const uint32_t z = uint32_t(int32_t(vertex.Z));
            if (wide) {
                putU16(out, x & 0xFFFF);
                putU16(out, y & 0xFFFF);
                putU16(out, z & 0xFFFF);
                putU16(out, 0);
            } else {
                // X takes bits 0-10, Y bits 11-21 and Z bits 22-31. The vertex (-1, 2, -3) becomes
                // 0x7FF | 0x1000 | 0xFF400000 = 0xFF4017FF.
                putU32(out, (x & 0x7FF) | ((y & 0x7FF) << 11) | ((z & 0x3FF) << 22));
            }
        }
    return out;
}

std::vector<SourceVertex> meshSourceVertices(const UMesh& mesh) {
    std::vector<SourceVertex> records(mesh.vertices.size());
    for (size_t i = 0; i < records.size(); ++i) {
        const Vector& point = mesh.vertices[i];
        records[i] = {lowSixteenBits(point.X), lowSixteenBits(point.Y), lowSixteenBits(point.Z), 0};
    }
    return records;
}

std::string dataFileKey(const std::filesystem::path& directory, std::string& fileName) {
    // Slashes come first because a backslash separates folders only on some platforms; elsewhere
    // the normalising step would miss it.
    std::replace(fileName.begin(), fileName.end(), '\\', '/');
    std::string key = (directory / fileName).lexically_normal().string();
    for (char& c : key)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool exportPlainMesh(const AssetContext& context, const MeshImportParams& params, const UMesh& mesh) {
    // Has to run first: it guarantees that n is not negative before it becomes a vector size.
    if (!fitsSourceFiles(mesh)) return false;
    const int32_t n = mesh.frameVertexCount;
    std::vector<int32_t> identity(static_cast<size_t>(n));
    std::iota(identity.begin(), identity.end(), 0);
    bool ok = true;
    const std::vector<uint8_t> data = buildDataFile(mesh.triangles, {}, identity, n, params, ok);
    const std::vector<uint8_t> anim = buildAnimFile(meshSourceVertices(mesh), n, mesh.frameCount, identity,
                                                    params.unmirror, mesh.wideVertices);
    if (!ok) return false;
    // Where an import of the line reads them.
    FileBytes files[2] = {{{}, data}, {{}, anim}};
    // Both paths are resolved before any folder is created, so a refused second name leaves no
    // trace of the first.
    for (auto [file, name] : {std::pair{&files[0], &params.dataFile}, std::pair{&files[1], &params.animFile}})
        if (!assetFilePath(context.directory, context.package, *name, file->path)) {
            context.log(outsidePackagesWarning(*name));
            return false;
        }
    for (const FileBytes& file : files)
        if (file.path.has_parent_path()) {
            std::error_code ignored; // the write then fails
            std::filesystem::create_directories(file.path.parent_path(), ignored);
        }
    return replaceFilesBytes(files);
}

} // namespace vc::compiler
