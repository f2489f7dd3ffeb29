#include "fuzz/byte_input.h"
#include "fuzz/mesh_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// A value of the signed field width, from two input bytes.
int field(ByteInput& in, int bits) {
    const int raw = in.byte() | in.byte() << 8;
    const int span = 1 << bits;
    return raw % span - span / 2;
}

} // namespace

// Well-formed mesh source pairs: 1 to 48 vertices in 1 to 5 frames, packed or
// wide with padding behind each frame, up to 80 triangles of any type byte,
// texture and (u, v), and import options that fit the mesh. Every import
// must log nothing; then the mesh commands run on it with values from the
// input, and the mesh stays whole.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::MeshSandbox sandbox;
    ByteInput in{data, size, 1.0f};
    const int V = in.byte() % 48 + 1;
    const int F = in.byte() % 5 + 1;
    const int T = in.byte() % 81;
    const uint8_t shape = in.byte();
    const bool wide = shape & 1;
    const int frameSize = V * (wide ? 8 : 4) + (wide ? shape >> 1 & 7 : (shape >> 1 & 7) % (4 * V));
    std::vector<uint8_t> anim;
    put16(anim, F);
    put16(anim, frameSize);
    for (int f = 0; f < F; ++f) {
        const size_t start = anim.size();
        for (int v = 0; v < V; ++v) {
            if (wide) {
                for (int axis = 0; axis < 3; ++axis)
                    put16(anim, field(in, 16));
                put16(anim, in.byte());
            } else {
                const uint32_t x = uint32_t(field(in, 11)), y = uint32_t(field(in, 11)),
                               z = uint32_t(field(in, 10));
                const uint32_t word = (x & 0x7FF) | (y & 0x7FF) << 11 | (z & 0x3FF) << 22;
                put16(anim, int(word & 0xFFFF));
                put16(anim, int(word >> 16));
            }
        }
        anim.resize(start + size_t(frameSize), in.byte());
    }
    std::vector<uint8_t> meshData;
    put16(meshData, T);
    put16(meshData, V);
    meshData.resize(48, in.byte());
    for (int t = 0; t < T; ++t) {
        for (int corner = 0; corner < 3; ++corner)
            put16(meshData, in.byte() % V);
        meshData.push_back(in.byte()); // type
        meshData.push_back(in.byte()); // colour
        for (int k = 0; k < 6; ++k)
            meshData.push_back(in.byte());
        meshData.push_back(in.byte() % 6);
        meshData.push_back(in.byte());
    }
    const uint8_t options = in.byte();
    std::string line = "LODFRAME=" + std::to_string(in.byte() % F);
    if (options & 1) line += " UNMIRROR=1";
    if (options & 2) line += " ZEROTEX=1";
    if (options & 12) line += " UNMIRRORTEX=" + std::to_string((options >> 2 & 3) - 1);
    if (options & 16) line += " LODNOTEX=1";
    line += " LODSTYLE=" + std::to_string((options >> 5) * 9 & 0x3F);
    sandbox.importBoth(anim, meshData, line, true);

    // The commands on the mesh just made, with numbers from the input.
    auto number = [&] { return std::to_string(int(in.small()) * (in.byte() % 4 == 0 ? 1000003 : 1)); };
    const std::string lines[] = {
        "MESH DROPFRAMES MESH=X STARTFRAME=" + number() + " NUMFRAMES=" + number(),
        "MESH LODPARAMS MESH=X MINVERTS=" + number() + " MORPH=" + number() + " STRENGTH=" + number(),
        "MESH ORIGIN MESH=X X=" + number() + " YAW=" + number() + "e" + number(),
        "MESHMAP SCALE MESHMAP=X X=" + number() + " Y=" + number(),
        "MESH SEQUENCE MESH=X SEQ=Run STARTFRAME=" + number() + " NUMFRAMES=" + number(),
        "MESH NOTIFY MESH=X SEQ=Run TIME=" + number() + " FUNCTION=Step",
        "MESHMAP SETTEXTURE MESHMAP=X TEXTURE=Engine.DefaultTexture NUM=" + number() + " TLOD=" + number(),
        "MESH BOUNDINGBOX MESH=X XMIN=" + number(),
    };
    for (const std::string& command : lines) {
        std::vector<std::string> log;
        vc::compiler::runAssetCommand(sandbox.package, sandbox.directory, command, log);
    }
    for (vc::UObject* object : vc::objects::allObjects())
        if (auto* mesh = dynamic_cast<vc::UMesh*>(object);
            mesh && !mesh->pendingKill && mesh->outer == sandbox.package)
            vc::fuzzing::require(mesh->vertices.size() ==
                                 size_t(mesh->frameCount) * size_t(std::max(mesh->frameVertexCount, 0)));
    return 0;
}
