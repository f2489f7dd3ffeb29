/*
 * One LodMesh is read from the input and goes through three stages: the comparison helpers, if its
 * tables pass lodTablesConsistent, then restoreDroppedFrames, then scratchImport. Every part
 * handed to them is a copy of one base part and points to the same local mesh, so a change to the
 * mesh shows in all of them. The work lies between the sandbox's begin and end.
 */
#include "editor/assets/lod_compare.h"
#include "fuzz/byte_input.h"
#include "fuzz/mesh_export_sandbox.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Mostly small whole numbers, sometimes what a damaged file may hold.
float anyFloat(ByteInput& in) {
    // The low four bits choose the kind and the same byte then tunes it: 1 gives minus infinity
    // and 17 plus infinity, while 6 falls to the default and multiplies by 6 % 4 + 1 = 3.
    const uint8_t kind = in.byte();
    switch (kind % 16) {
    case 0:
        return std::numeric_limits<float>::quiet_NaN();
    case 1:
        return (kind & 16 ? 1 : -1) * std::numeric_limits<float>::infinity();
    case 2:
        return float(in.small()) * 1.0e6f;
    case 3:
        return float(in.small()) + float(in.byte()) / 256.0f;
    default:
        return float(in.small() * (kind % 4 + 1));
    }
}

// Braces evaluate left to right, so X, Y and Z take the input in that order. Function arguments
// would have no such order, and one input could give different vectors under different compilers.
vc::Vector anyVector(ByteInput& in) {
    return {anyFloat(in), anyFloat(in), anyFloat(in)};
}

} // namespace

// A LodMesh as a damaged package hands it over: every count, index, flag,
// vertex, box and sphere from the input, with MESH DROPFRAMES lines of any
// numbers. The comparisons run on tables that hold together; the export
// check and the restoring of dropped frames run on anything, and must
// refuse in order without reading outside a list.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::MeshExportSandbox sandbox;
    using namespace vc;
    using namespace vc::compiler;
    sandbox.begin();
    ByteInput in{data, size, 1.0f};
    ULodMesh mesh;
    mesh.frameVertexCount = in.byte() % 24;
    mesh.frameCount = in.byte() % 5;
    mesh.leadingVertexCount = in.byte() % 4;
    mesh.lodVertexCount = in.byte() % 28;
    // An odd byte gives the list the length the counts call for, such as 10 * 3 = 30; an even one
    // gives 0 to 39, whatever the counts say.
    const size_t vertexCount = in.byte() & 1 ? size_t(mesh.frameVertexCount * mesh.frameCount) : in.byte() % 40;
    for (size_t i = 0; i < vertexCount; ++i)
        mesh.vertices.push_back({float(in.small() * 2), float(in.small() * 2), float(in.small())});
    for (size_t n = in.byte() % 20; n > 0; --n)
        mesh.wedges.push_back({uint16_t(in.byte() % 30), in.byte(), in.byte()});
    static const uint32_t flags[] = {0, 0x4, 0x100, 0x101, 0x104, 0x40, 0x1000, 0x400000};
    for (size_t n = in.byte() % 5; n > 0; --n)
        mesh.materials.push_back({flags[in.byte() % 8], in.small() % 4});
    // Corners go up to 23 with at most 19 wedges, and materials up to 5 with at most four entries,
    // so faces can point past both lists.
    for (size_t n = in.byte() % 24; n > 0; --n)
        mesh.faces.push_back({{uint16_t(in.byte() % 24), uint16_t(in.byte() % 24), uint16_t(in.byte() % 24)},
                              uint16_t(in.byte() % 6)});
    for (size_t n = in.byte() % 3; n > 0; --n)
        mesh.specialFaces.push_back({{uint16_t(in.byte() % 26), uint16_t(in.byte() % 26),
                                      uint16_t(in.byte() % 26), 0}});
    // Only the number of slots varies; each one is null.
    mesh.textures.assign(in.byte() % 4, nullptr);
    for (size_t n = in.byte() % 12; n > 0; --n) {
        Box box;
        box.min = anyVector(in);
        box.max = anyVector(in);
        mesh.frameBoxes.push_back(box);
        const Vector centre = anyVector(in);
        mesh.frameSpheres.push_back({centre.X, centre.Y, centre.Z, anyFloat(in)});
    }
    // Boxes and spheres were pushed in pairs; this cuts five spheres to two, so the lists differ
    // in length.
    if (in.byte() & 1) mesh.frameSpheres.resize(mesh.frameSpheres.size() / 2);
    mesh.meshBox.min = anyVector(in);
    mesh.meshBox.max = anyVector(in);
    mesh.meshSphere = {anyFloat(in), anyFloat(in), anyFloat(in), anyFloat(in)};

    std::string text;
    // The lines name M, as the part below does. The % operator keeps a minus sign, so a negative
    // number from the input stays negative in the text.
    for (size_t n = in.byte() % 4; n > 0; --n)
        text += "#exec MESH DROPFRAMES MESH=M STARTFRAME=" + std::to_string(in.small() % 12) +
                " NUMFRAMES=" + std::to_string(in.small() % 6) + "\n";
    sandbox.addClass("Holder", text);

    // Bits 1, 2 and 4 set import parameters, 8 shortens the source vertices, 16 passes textures to
    // the matcher and 32 doubles the part for the last import.
    const uint8_t options = in.byte();
    SourceMeshPart part;
    part.params.meshName = "M";
    part.params.animFile = "M_a.3d";
    part.params.dataFile = options & 1 ? "../Other/M_d.3d" : "M_d.3d";
    part.params.unmirror = options & 2;
    part.params.zeroTextures = options & 4;
    part.params.lodStyle = in.byte() & 0x3F;
    part.params.lodFrame = in.small() % 6;
    part.package = sandbox.package;
    part.directory = sandbox.directory;
    part.mesh = &mesh;
    part.sourceVertices = meshSourceVertices(mesh);
    // One vertex too few breaks the match with the mesh; pop_back on an empty vector would be
    // undefined, hence the check.
    if (options & 8 && !part.sourceVertices.empty()) part.sourceVertices.pop_back();

    if (lodTablesConsistent(mesh)) {
        std::vector<int32_t> textures;
        // One texture per face keeps this list parallel to mesh.faces.
        for (size_t i = 0; i < mesh.faces.size(); ++i)
            textures.push_back(in.small() % 4);
        lodTrianglesFromFaces(mesh);
        predictReimportFaceOrder(mesh, textures);
        transferFaceTextures(mesh, mesh, textures);
        SourceMeshPart other = part;
        other.params.unmirror = !part.params.unmirror;
        matchLodVertices(part, other, options & 16 ? textures : std::vector<int32_t>{});
        fillerTriangles(part, mesh);
        // Pairs may repeat, exceed the vertex count, or form a loop such as (3, 7) and (7, 3), for
        // which no full order exists.
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (size_t n = in.byte() % 6; n > 0; --n)
            pairs.emplace_back(in.small() % 26, in.small() % 26);
        topologicalOrder(mesh.frameVertexCount, int32_t(mesh.leadingVertexCount), pairs);
    }

    // Any vertex map, any parts.
    std::vector<SourceMeshPart> parts = {part, part};
    // Only the second part gets a map, with one entry per frame vertex; entries up to 29 can
    // exceed the frame's vertices.
    for (size_t j = 0; j < size_t(mesh.frameVertexCount) && j < 64; ++j)
        parts[1].vertexMap.push_back(in.small() % 30);
    parts[1].params.unmirror = !part.params.unmirror;
    restoreDroppedFrames(part, parts, [](const std::string&) {});

    SourceMesh source;
    source.log = [](const std::string&) {};
    source.parts = {part};
    // The second part is an exact copy, so both have the same mesh name and files.
    if (options & 32) source.parts.push_back(part);
    scratchImport(source);
    sandbox.end();
    return 0;
}
