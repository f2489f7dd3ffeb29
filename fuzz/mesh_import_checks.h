#pragma once

// A mesh source pair imported over a sandbox package as a plain Mesh and as a
// LodMesh, with what must hold after any input: every index of the mesh
// inside the list it names, every count what the files declared, and a plain
// mesh that exports written back out imports again to the same payload.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/mesh_assets.h"
#include "editor/assets/mesh_export.h"
#include "editor/assets/mesh_import.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/core/writer.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc::fuzzing {

inline void require(bool condition) {
    if (!condition) std::abort();
}

struct MeshSandbox {
    std::filesystem::path root;
    std::filesystem::path directory;
    UObject* package = nullptr;
    std::unordered_set<UObject*> made;

    MeshSandbox() {
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        const char* tmp = std::getenv("TMPDIR");
        root = std::filesystem::path(tmp ? tmp : "/tmp") / ("mesh-import-" + std::to_string(::getpid()));
        directory = root / "MyPackage" / "Classes";
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(directory);
        package = objects::findOrCreatePackage(Name("MyPackage"));
    }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(directory / name, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    static std::vector<uint8_t> payload(UMesh* mesh) {
        PackageWriter writer(Name("Direct"));
        Writer out;
        compiler::writeMeshPayload(writer, mesh, out);
        return out.bytes();
    }

    UMesh* lastMesh(size_t first) {
        for (size_t i = objects::allObjects().size(); i > first; --i)
            if (auto* mesh = dynamic_cast<UMesh*>(objects::allObjects()[i - 1]); mesh && !mesh->pendingKill)
                return mesh;
        return nullptr;
    }

    static void checkPlain(const UMesh& mesh) {
        const size_t V = size_t(mesh.frameVertexCount), F = size_t(mesh.frameCount);
        require(mesh.vertices.size() == V * F && mesh.connections.size() == V);
        require(mesh.frameBoxes.size() == F && mesh.frameSpheres.size() == F);
        size_t links = 0;
        for (const MeshConnection& connection : mesh.connections) {
            require(size_t(connection.firstLink) == links);
            links += size_t(connection.triangleCount);
        }
        require(links == 3 * mesh.triangles.size() && mesh.vertexLinks.size() == links);
        for (int32_t link : mesh.vertexLinks)
            require(size_t(link) < mesh.triangles.size());
        for (const MeshTriangle& triangle : mesh.triangles) {
            require(size_t(triangle.textureIndex) < mesh.textureLod.size());
            for (uint16_t vertex : triangle.vertex)
                require(vertex < V);
        }
    }

    static void checkLod(const ULodMesh& mesh) {
        const size_t N = size_t(mesh.frameVertexCount);
        require(mesh.vertices.size() == N * size_t(mesh.frameCount) || N == 0);
        for (const LodFace& face : mesh.faces) {
            require(face.material < mesh.materials.size());
            for (uint16_t wedge : face.wedge)
                require(wedge < mesh.wedges.size());
        }
        for (const LodWedge& wedge : mesh.wedges)
            require(wedge.vertex < mesh.lodVertexCount);
        require(mesh.faceLevels.size() == mesh.faces.size() &&
                mesh.collapsePoints.size() == mesh.lodVertexCount);
        require(mesh.lodVertexCount + mesh.leadingVertexCount == N);
    }

    // Imports the pair under both classes with the options, checks the
    // meshes and round-trips the plain one. `clean` says the pair is
    // well-formed: then no line may log anything.
    void importBoth(const std::vector<uint8_t>& anim, const std::vector<uint8_t>& data,
                    const std::string& options, bool clean) {
        // Declared sizes between these bounds and the cap only cost time:
        // zeroed records, bounds and payloads of many frames, or a collapse
        // order over many unused vertices.
        bool lodToo = true;
        if (anim.size() >= 4 && data.size() >= 4) {
            const uint64_t frames = anim[0] | anim[1] << 8, vertices = data[2] | data[3] << 8;
            const bool refused = frames * vertices > compiler::MaxImportedVertexRecords;
            if (!refused && (frames * vertices > (uint64_t(1) << 14) || frames > 1024)) return;
            lodToo = vertices <= 512;
        }
        write("x_a.3d", anim);
        write("x_d.3d", data);
        const size_t first = objects::allObjects().size();
        for (const char* kind : {"MLOD=0", "MLOD=1"}) {
            if (kind[5] == '1' && !lodToo) break;
            const size_t before = objects::allObjects().size();
            std::vector<std::string> log;
            const std::string line =
                "MESH IMPORT MESH=X ANIVFILE=x_a.3d DATAFILE=x_d.3d " + options + " " + kind;
            compiler::runAssetCommand(package, directory, line, log);
            require(!clean || log.empty());
            UMesh* mesh = lastMesh(before);
            if (!mesh) continue;
            if (auto* lod = dynamic_cast<ULodMesh*>(mesh)) {
                checkLod(*lod);
                continue;
            }
            checkPlain(*mesh);
            // A file that logged (cut records) need not come back the same: zeros were made up for it.
            if (!log.empty()) continue;
            compiler::MeshImportParams params;
            require(compiler::parseMeshImport("MESH=Y ANIVFILE=y_a.3d DATAFILE=y_d.3d " + options, params));
            compiler::AssetContext context{package, directory, [](const std::string&) {}};
            if (!compiler::exportPlainMesh(context, params, *mesh)) continue;
            const size_t beforeCopy = objects::allObjects().size();
            log.clear();
            compiler::runAssetCommand(package, directory,
                                      "MESH IMPORT MESH=Y ANIVFILE=y_a.3d DATAFILE=y_d.3d MLOD=0 " + options,
                                      log);
            UMesh* copy = lastMesh(beforeCopy);
            require(log.empty() && copy && payload(copy) == payload(mesh));
        }
        for (size_t i = first; i < objects::allObjects().size(); ++i)
            if (UObject* object = objects::allObjects()[i]) made.insert(object);
        // Erased after every run: what a run keeps looks like a leak to the
        // fuzzer, whose scan of the whole heap costs far more than the erasure.
        if (!made.empty()) {
            objects::eraseObjects(made);
            made.clear();
        }
    }
};

} // namespace vc::fuzzing
