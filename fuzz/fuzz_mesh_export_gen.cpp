#include "editor/assets/mesh_assets.h"
#include "fuzz/byte_input.h"
#include "fuzz/mesh_export_sandbox.h"

#include <string>
#include <vector>

namespace {

void put16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

// A packed animation file of V vertices in F frames, X negated when mirrored.
std::vector<uint8_t> animFile(ByteInput& in, int V, int F, bool mirrored) {
    std::vector<uint8_t> anim;
    put16(anim, F);
    put16(anim, 4 * V);
    const int step = in.byte() % 4 + 1;
    for (int f = 0; f < F; ++f)
        for (int v = 0; v < V; ++v) {
            const int x = (v % 5 * 24 + f * step) * (mirrored ? -1 : 1);
            const int y = v / 5 * 24 + in.small() % 3;
            const int z = in.small() % 9;
            const uint32_t word = (uint32_t(x) & 0x7FF) | (uint32_t(y) & 0x7FF) << 11 | (uint32_t(z) & 0x3FF) << 22;
            put16(anim, int(word & 0xFFFF));
            put16(anim, int(word >> 16));
        }
    return anim;
}

} // namespace

// Well-formed meshes that cross-reference one another: one data file of 7 to
// 30 vertices shared by up to three LodMeshes (mirrored and ZEROTEX imports
// of one shape, another shape) and a plain Mesh, frames dropped from some,
// the exec lines spread over classes in any order, some naming meshes that
// were never imported. Every line is exported; nothing may crash or read
// outside a list, and a line whose mesh shares no data file writes its pair.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::MeshExportSandbox sandbox;
    using namespace vc;
    sandbox.begin();
    ByteInput in{data, size, 1.0f};
    const int V = in.byte() % 24 + 7;
    const int F = in.byte() % 5 + 1;
    const int T = in.byte() % 24 + 1;
    std::vector<uint8_t> meshData;
    put16(meshData, T);
    put16(meshData, V);
    meshData.resize(48, 0);
    static const uint8_t types[] = {0, 1, 2, 3, 4, 8, 0x11, 0x41};
    for (int t = 0; t < T; ++t) {
        for (int corner = 0; corner < 3; ++corner)
            put16(meshData, in.byte() % V);
        meshData.push_back(types[in.byte() % 8]);
        meshData.push_back(0);
        const uint8_t u = in.byte(), v = in.byte();
        for (int corner = 0; corner < 3; ++corner) {
            meshData.push_back(uint8_t(u + corner * 16));
            meshData.push_back(uint8_t(v + (corner ? 16 : 0)));
        }
        meshData.push_back(in.byte() % 3);
        meshData.push_back(0);
    }
    sandbox.write("s_d.3d", meshData);
    const std::vector<uint8_t> shape = animFile(in, V, F, false);
    sandbox.write("a_a.3d", shape);
    sandbox.write("b_a.3d", animFile(in, V, F, true));
    sandbox.write("c_a.3d", animFile(in, V, F, false));

    const uint8_t options = in.byte();
    std::vector<std::string> lines = {
        "MESH IMPORT MESH=A ANIVFILE=a_a.3d DATAFILE=s_d.3d" + std::string(options & 1 ? " ZEROTEX=1" : ""),
        "MESH IMPORT MESH=B ANIVFILE=b_a.3d DATAFILE=S_D.3D UNMIRROR=1" +
            std::string(options & 2 ? " UNMIRRORTEX=1" : ""),
        "MESH IMPORT MESH=C ANIVFILE=c_a.3d DATAFILE=.\\s_d.3d LODSTYLE=" + std::to_string(in.byte() & 0x3F),
        "MESH IMPORT MESH=P ANIVFILE=a_a.3d DATAFILE=s_d.3d MLOD=0",
        "MESH IMPORT MESH=Ghost ANIVFILE=g_a.3d DATAFILE=s_d.3d",
    };
    if (F > 1 && options & 4)
        lines.push_back("MESH DROPFRAMES MESH=" + std::string(options & 8 ? "A" : "B") +
                        " STARTFRAME=" + std::to_string(in.byte() % F) + " NUMFRAMES=" + std::to_string(in.byte() % 2));
    // Which lines run (the ghost's never does) and in which class they stand.
    std::vector<std::string> texts(3);
    const uint8_t present = in.byte();
    for (size_t i = 0; i < lines.size(); ++i) {
        const bool plain = lines[i].find("MESH=P ") != std::string::npos;
        if (lines[i].find("Ghost") == std::string::npos && (!plain || present & 1) && (i == 0 || present & (2 << i))) {
            std::vector<std::string> ignored;
            compiler::runAssetCommand(sandbox.package, sandbox.directory, lines[i], ignored);
        }
        texts[in.byte() % 3] += "#exec " + lines[i] + "\r\n";
    }
    for (size_t c = 0; c < texts.size(); ++c)
        sandbox.addClass("Holder" + std::to_string(c), texts[c]);

    for (const std::string& line : lines)
        compiler::exportMeshSources(sandbox.context(), line);
    compiler::exportMeshObject(compiler::findPackageMesh(sandbox.package, "A"), "3d", sandbox.directory / "o.3d");
    sandbox.end();
    return 0;
}
