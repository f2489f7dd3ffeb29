#include "fuzz/mesh_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Any bytes as a mesh source pair: one byte of options, one of the LOD frame,
// two of the animation file's length, then the animation file and the data
// file. Imported as a plain Mesh and as a LodMesh: no crash, no read outside
// the files, no allocation a count in them asks for beyond the cap, and a
// plain mesh that imported cleanly and exports imports again the same.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::MeshSandbox sandbox;
    if (size < 4) return 0;
    const uint8_t options = data[0];
    std::string line = "LODFRAME=" + std::to_string(data[1] % 4 == 3 ? -1 : data[1] % 4);
    if (options & 1) line += " UNMIRROR=1";
    if (options & 2) line += " ZEROTEX=1";
    if (options & 12) line += " UNMIRRORTEX=" + std::to_string((options >> 2 & 3) - 1);
    if (options & 16) line += " LODNOTEX=1";
    line += " LODSTYLE=" + std::to_string((options >> 5) * 9 & 0x3F);
    const size_t rest = size - 4;
    const size_t split = rest == 0 ? 0 : (size_t(data[2]) | size_t(data[3]) << 8) % (rest + 1);
    const std::vector<uint8_t> anim(data + 4, data + 4 + split);
    const std::vector<uint8_t> meshData(data + 4 + split, data + size);
    sandbox.importBoth(anim, meshData, line, false);
    return 0;
}
