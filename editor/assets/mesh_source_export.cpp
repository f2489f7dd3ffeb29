/*
 * Writes the animation and data files from which a package's meshes can be imported again, and for
 * LodMeshes tests them by importing them into a scratch package. A script's import line or a
 * single mesh object is turned into parts that share one data file; plain meshes take a separate,
 * shorter way. scratchImport numbers the parts' vertices in common, collects precedence pairs,
 * derives a vertex order from them, then writes and re-imports. A vertex that comes back in the
 * wrong place adds a pair, and the files are written again, within a fixed number of passes.
 */
#include "editor/assets/mesh_source_export.h"

#include "editor/assets/lod_builder.h"
#include "editor/assets/lod_compare.h"
#include "editor/assets/mesh_assets.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>

namespace fs = std::filesystem;

namespace vc::compiler {
namespace {

// Bounds the rounds of writing and re-importing, since a round may add one pair and so call for
// another.
constexpr int PassLimit = 64;
const char* const ScratchPackageName = "KelvoxExportCheck";

// The way from the folder that holds the package folders down to a part's
// directory, as a prefix of its file names: the check reads the written files
// back into the scratch package from that folder.
std::string prefixBelow(const PackagesFolder& folder) {
    std::string prefix;
    for (const std::string& component : folder.below)
        prefix += component + "/";
    return prefix;
}

// Where an import of the part's line reads the file; a name that climbs out
// of the folder holding the package folders is refused, not written elsewhere.
bool writeExportFile(const SourceMeshPart& part, const std::string& name, const std::vector<uint8_t>& bytes,
                     const std::function<void(const std::string&)>& log) {
    fs::path path;
    if (!assetFilePath(part.directory, part.package, name, path)) {
        log(outsidePackagesWarning(name));
        return false;
    }
    return writeFileBytes(path, bytes);
}

// The last live LodMesh of that name made directly in the scratch package.
ULodMesh* lastScratchMesh(UObject* scratch, const std::string& name) {
    const auto& all = objects::allObjects();
    // Searched from the end so that the newest match wins. Meshes of earlier passes are already
    // marked pending kill and are passed over, so an import that made nothing is not mistaken for
    // a success.
    for (size_t i = all.size(); i-- > 0;) {
        auto* mesh = dynamic_cast<ULodMesh*>(all[i]);
        if (mesh && !mesh->pendingKill && mesh->outer == scratch && equalsIgnoreCase(mesh->name.toString(), name))
            return mesh;
    }
    return nullptr;
}

// A vertex's positions in every frame; empty when one is not a number, which
// then equals nothing.
std::vector<float> trajectory(const UMesh& mesh, size_t vertex, size_t V, size_t F) {
    std::vector<float> track;
    track.reserve(3 * F);
    for (size_t f = 0; f < F; ++f) {
        const Vector& at = mesh.vertices[f * V + vertex];
        // A NaN would also break the ordering of the map that uses these tracks as keys.
        if (std::isnan(at.X) || std::isnan(at.Y) || std::isnan(at.Z)) return {};
        track.insert(track.end(), {at.X, at.Y, at.Z});
    }
    return track;
}

enum class Comparison { Same, Misplaced, Unmatched };

// Compares the re-import with the part's mesh from the last vertex down; a
// misplaced vertex adds a precedence pair.
Comparison compareVertices(const SourceMeshPart& part, const ULodMesh& reimport,
                           std::vector<std::pair<int32_t, int32_t>>& pairs) {
    const UMesh& mesh = *part.mesh;
    // Vertices can be paired by number only when both counts agree; otherwise no pair is added and
    // no further pass is asked for.
    if (reimport.frameVertexCount != mesh.frameVertexCount || reimport.vertices.size() != mesh.vertices.size())
        return Comparison::Same;
    const size_t V = size_t(mesh.frameVertexCount);
    const size_t F = size_t(std::max(mesh.frameCount, 0));
    // With frames, an empty trajectory held a value that is not a number.
    const auto usable = [F](const std::vector<float>& track) { return F == 0 || !track.empty(); };
    std::map<std::vector<float>, size_t> byTrajectory;
    // Vertices with the same trajectory share one key, and emplace keeps the lowest of their
    // numbers.
    for (size_t v = 0; v < V; ++v)
        if (std::vector<float> track = trajectory(mesh, v, V, F); usable(track))
            byTrajectory.emplace(std::move(track), v);
    for (size_t i = V; i-- > 0;) {
        const std::vector<float> found = trajectory(reimport, i, V, F);
        if (!usable(found)) return Comparison::Unmatched;
        // Places are judged by exact positions, so two vertices with identical trajectories may
        // trade places and still count as correct.
        if (found == trajectory(mesh, i, V, F)) continue;
        const auto match = byTrajectory.find(found);
        if (match == byTrajectory.end()) return Comparison::Unmatched;
        // The pair names the vertex that belongs at i and the one found there, both in the
        // reference part's numbering, because the parts' pairs feed one common order. One pair is
        // enough for a pass: the next import may move the rest.
        pairs.emplace_back(part.vertexMap[i], part.vertexMap[match->second]);
        return Comparison::Misplaced;
    }
    return Comparison::Same;
}

void ignoreLine(const std::string&) {}

} // namespace

void forEachClassScriptLine(UObject* package, const std::function<void(std::string_view)>& visit) {
    // Loading a text may register objects: the list is read by index.
    for (size_t i = 0; i < objects::allObjects().size(); ++i) {
        auto* cls = dynamic_cast<UClass*>(objects::allObjects()[i]);
        if (!cls || cls->pendingKill || !cls->scriptText || cls->outermost() != package) continue;
        objects::ensureLoaded(cls->scriptText);
        // A copy, so the views stay valid even if visit loads objects. They end with this class's
        // turn, so a visitor must copy what it keeps.
        const std::string text = cls->scriptText->text;
        size_t from = 0;
        // The bound includes the size, so a text ending in a newline gives one last empty line:
        // "a\n" is visited as "a" and "". A carriage return stays part of its line.
        while (from <= text.size()) {
            size_t end = text.find('\n', from);
            if (end == std::string::npos) end = text.size();
            visit(std::string_view(text).substr(from, end - from));
            from = end + 1;
        }
    }
}

std::vector<MeshImportParams> findMeshImportLines(UObject* package) {
    std::vector<MeshImportParams> lines;
    if (!package) return lines;
    // Classes still unloaded in the package file would be missed by the scan below, so they are
    // loaded and the queue flushed first. A package without a linker is scanned as it stands in
    // memory.
    if (Linker* linker = objects::findLinker(package->name)) {
        const PackageFile& file = linker->packageFile();
        // Loaded too: a class holds its script text only once loaded.
        for (int32_t i = 1; i <= int32_t(file.exports().size()); ++i)
            if (file.className(i) == "Class") objects::ensureLoaded(linker->objectAt(i));
        objects::flushLoadQueue();
    }
    forEachClassScriptLine(package, [&](std::string_view line) {
        MeshImportParams params;
        // Each match moves the view past its keyword, so the order of the tests is the order of
        // words on the line. A line lacking a required key is left out.
        if (parseCommand(line, "#exec") && parseCommand(line, "MESH") && parseCommand(line, "IMPORT") &&
            parseMeshImport(line, params))
            lines.push_back(std::move(params));
    });
    return lines;
}

bool scratchImport(SourceMesh& source) {
    std::vector<SourceMeshPart>& parts = source.parts;
    const auto log = [&source](const std::string& text) {
        if (source.log) source.log(text);
    };
    // Package data: every index is checked before one is followed.
    for (const SourceMeshPart& part : parts)
        if (!part.mesh || !lodTablesConsistent(*part.mesh) || part.sourceVertices.size() != part.mesh->vertices.size()) {
            log("Warning: " + part.params.meshName + " has inconsistent LOD tables");
            return false;
        }
    if (parts.empty()) return false;
    // Parts with zeroTextures go first, so the reference is one of them whenever there is one. The
    // partition must precede the references taken below, which would otherwise name a different
    // part after the move.
    std::stable_partition(parts.begin(), parts.end(),
                          [](const SourceMeshPart& part) { return part.params.zeroTextures; });
    const SourceMeshPart& reference = parts.front();
    const ULodMesh& referenceMesh = *reference.mesh;
    const int32_t V = referenceMesh.frameVertexCount;
    const int32_t S = int32_t(referenceMesh.leadingVertexCount);
    // No frame size to divide the vertices by.
    if (V == 0) return false;

    std::vector<int32_t> textures;
    if (reference.params.zeroTextures)
        for (const SourceMeshPart& part : parts) {
            if (part.params.zeroTextures || !textures.empty()) continue;
            if (!transferFaceTextures(referenceMesh, *part.mesh, textures)) {
                log("Warning: meshes sharing " + part.params.dataFile + " do not share texture coordinates");
                return false;
            }
        }

    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t index = 0; index < parts.size(); ++index) {
        SourceMeshPart& part = parts[index];
        const ULodMesh& mesh = *part.mesh;
        // vertexMap takes a part's own vertex number to the reference's number; for the reference
        // itself that is the identity.
        if (index == 0) {
            part.vertexMap.resize(size_t(V));
            std::iota(part.vertexMap.begin(), part.vertexMap.end(), 0);
        } else if (!matchLodVertices(reference, part, textures)) {
            log("Warning: meshes sharing " + part.params.dataFile + " do not share triangles");
            return false;
        }
        // The last vertex is expected to collapse first.
        std::vector<int32_t> expected;
        const int32_t first = int32_t(mesh.leadingVertexCount);
        // With 2 leading and 4 further vertices the list is 5, 4, 3, 2; the leading ones never
        // enter it.
        for (int32_t v = first + int32_t(mesh.lodVertexCount); v-- > first;)
            expected.push_back(v);
        // The builder works on a list of this part's own; the triangles to be written are made
        // separately after the loop.
        std::vector<MeshTriangle> triangles = lodTrianglesFromFaces(mesh);
        LodOrderCheck check(expected);
        try {
            buildLodCollapseOrder(triangles, part.sourceVertices, mesh.frameVertexCount, mesh.frameCount,
                                  part.params.lodStyle, part.params.lodFrame, part.params.lodNoTexture, &check);
        } catch (const std::exception&) {
            // A LOD frame outside the frames, or tables the builder cannot take.
            log("Warning: " + part.params.meshName + " has inconsistent LOD tables");
            return false;
        }
        // A mismatch is only reported and the export goes on. Ties become precedence pairs,
        // translated to the reference's numbering.
        if (check.mismatches != 0)
            log("Warning: " + part.params.meshName + " LOD collapse order not reproducible (" +
                std::to_string(check.mismatches) + " steps)");
        for (const auto& [a, b] : check.ties)
            pairs.emplace_back(part.vertexMap[size_t(a)], part.vertexMap[size_t(b)]);
    }
    if (!restoreDroppedFrames(reference, parts, log)) return false;

    std::vector<MeshTriangle> triangles = lodTrianglesFromFaces(referenceMesh);
    UObject* scratch = objects::findOrCreatePackage(Name::intern(ScratchPackageName));
    bool fillerChecked = false;
    bool ok = true;
    for (int passes = PassLimit;;) {
        const std::vector<int32_t> order = topologicalOrder(V, S, pairs);
        // A shorter order would leave vertices without a number of their own, their entries
        // staying 0. A pair added by a later pass can lead here too, and the files of the pass
        // before then remain on disk.
        if (int64_t(order.size()) != int64_t(V) - S) {
            log("Warning: inconsistent LOD collapse order for " + reference.params.dataFile);
            return false;
        }
        std::vector<int32_t> renumbering(static_cast<size_t>(V));
        std::iota(renumbering.begin(), renumbering.begin() + S, 0);
        // Leading vertices keep their numbers and the others follow in the found order. With V =
        // 6, S = 2 and order 4, 2, 5, 3 the renumbering is 0, 1, 3, 5, 2, 4.
        for (size_t l = 0; l < order.size(); ++l)
            renumbering[size_t(order[l])] = S + int32_t(l);

        const std::vector<uint8_t> data = buildDataFile(triangles, textures, renumbering, V, reference.params, ok);
        if (ok) ok = writeExportFile(reference, reference.params.dataFile, data, log);
        for (const SourceMeshPart& part : parts) {
            // The inverse view, from a place in the file to the part's own vertex: the renumbering
            // 0, 1, 3, 5, 2, 4 with an identity map gives 0, 1, 4, 2, 5, 3.
            std::vector<int32_t> written(size_t(V), 0);
            for (size_t l = 0; l < part.vertexMap.size(); ++l)
                written[size_t(renumbering[size_t(part.vertexMap[l])])] = int32_t(l);
            // The frame count is taken from the vertex list itself, so it matches what is written
            // even where the mesh's frameCount differs.
            const std::vector<uint8_t> anim =
                buildAnimFile(part.sourceVertices, V, int32_t(part.sourceVertices.size() / size_t(V)), written,
                              part.params.unmirror, part.mesh->wideVertices);
            if (ok) ok = writeExportFile(part, part.params.animFile, anim, log);
        }
        // After one failure the remaining writes are skipped, and no import may read an incomplete
        // set of files.
        if (!ok) return false;

        bool ended = false;
        for (size_t index = 0; index < parts.size() && !ended; ++index) {
            const SourceMeshPart& part = parts[index];
            // Read from where the files were written.
            const PackagesFolder from = packagesFolder(part.directory, part.package);
            const AssetContext context{scratch, from.root, ignoreLine};
            MeshImportParams params = part.params;
            params.animFile = prefixBelow(from) + params.animFile;
            params.dataFile = prefixBelow(from) + params.dataFile;
            // A caller's own import, when set, takes the place of importMesh; either must leave
            // its mesh directly in the scratch package to be found below.
            if (source.reimport)
                source.reimport(context, params);
            else
                importMesh(context, params);
            ULodMesh* reimport = lastScratchMesh(scratch, part.params.meshName);
            // Looked at once; the registry's count of doomed objects stays as it is.
            if (reimport) reimport->pendingKill = true;
            if (index == 0 && !fillerChecked) {
                if (!reimport) continue;
                // Fillers are looked for once, against the reference's first re-import, and only
                // when no texture list was transferred. Adding some changes the data file, so the
                // pass ends and everything is written again before vertices are compared.
                if (textures.empty()) {
                    const std::vector<MeshTriangle> fillers = fillerTriangles(part, *reimport);
                    fillerChecked = true;
                    if (!fillers.empty()) {
                        // upper_bound relies on the list being in compareMeshTriangles order and
                        // puts a filler behind its equals, which keeps that order for the next
                        // one.
                        for (const MeshTriangle& filler : fillers)
                            triangles.insert(std::upper_bound(triangles.begin(), triangles.end(), filler,
                                                              [](const MeshTriangle& a, const MeshTriangle& b) {
                                                                  return compareMeshTriangles(a, b) < 0;
                                                              }),
                                             filler);
                        ended = true;
                        continue;
                    }
                }
            }
            if (!reimport) continue;
            ended = compareVertices(part, *reimport, pairs) == Comparison::Misplaced;
        }
        // No part had a misplaced vertex and no filler was added, so the files just written are
        // final.
        if (!ended) return true;
        // Running out of passes is not a failure: the files of the last pass stay, with a warning.
        if (--passes == 0) {
            log("Warning: LOD collapse order for " + reference.params.dataFile + " not reproduced after refinement");
            return true;
        }
    }
}

bool exportMeshSources(const AssetContext& context, const std::string& line) {
    std::string_view view = line;
    // MESHMAP and MESH commands other than IMPORT count as done with nothing written; a line that
    // is no MESH command returns false.
    if (parseCommand(view, "MESHMAP")) return true;
    if (!parseCommand(view, "MESH")) return false;
    if (!parseCommand(view, "IMPORT")) return true;
    MeshImportParams params;
    if (!parseMeshImport(view, params)) return false;
    UMesh* found = findPackageMesh(context.package, params.meshName);
    if (!found) {
        // A mesh that the package file lists but that cannot be found is a failure; one it does
        // not list is skipped as a success.
        if (packageFileListsObject(context.package, params.meshName)) {
            context.log("Warning: mesh " + params.meshName + " not found");
            return false;
        }
        context.log("Skipping mesh " + params.meshName + ": not in the package");
        return true;
    }
    if (!dynamic_cast<ULodMesh*>(found)) return exportPlainMesh(context, params, *found);

    // A plain Mesh sharing the data file writes it, with its own animation file.
    for (const MeshImportParams& other : findMeshImportLines(context.package)) {
        if (!equalsIgnoreCase(other.dataFile, params.dataFile)) continue;
        UMesh* mesh = findPackageMesh(context.package, other.meshName);
        if (mesh && !dynamic_cast<ULodMesh*>(mesh)) return exportPlainMesh(context, other, *mesh);
    }

    // A data file in another package's folder is shared with that package's
    // lines, run from the same place in its folder as this line in its own.
    std::vector<std::pair<UObject*, fs::path>> places = {{context.package, context.directory}};
    const PackagesFolder holder = packagesFolder(context.directory, context.package);
    fs::path dataPath;
    if (!holder.below.empty() &&
        assetFilePath(context.directory, context.package, params.dataFile, dataPath)) {
        const fs::path inside = dataPath.lexically_relative(holder.root);
        // The first component below the root names the package folder that holds the data file;
        // ".." means the file lies outside the root and belongs to no package here.
        const std::string first = inside.empty() ? std::string() : inside.begin()->string();
        Linker* linker = first.empty() || first == ".." ? nullptr : objects::findLinker(findName(first));
        UObject* other = linker ? linker->packageObject : nullptr;
        if (other && other != context.package) {
            fs::path directory = holder.root / other->name.toString();
            // Starts at 1 because component 0 is this package's own folder, replaced by the
            // other's name: {"Alpha", "Classes"} with a file under Beta gives Beta/Classes.
            for (size_t k = 1; k < holder.below.size(); ++k)
                directory /= holder.below[k];
            places.emplace_back(other, directory);
        }
    }
    // dataFileKey is handed this copy, so the parameters keep the file name as the line spells it.
    std::string copy = params.dataFile;
    const std::string key = dataFileKey(context.directory, copy);
    SourceMesh source;
    source.log = context.log;
    for (const auto& [package, directory] : places)
        for (const MeshImportParams& other : findMeshImportLines(package)) {
            copy = other.dataFile;
            if (dataFileKey(directory, copy) != key) continue;
            // The mesh and what it refers to must be loaded before meshSourceVertices reads it,
            // hence the load by name first and the flush after ensureLoaded.
            objects::loadExportsNamed(Name::intern(other.meshName));
            auto* mesh = dynamic_cast<ULodMesh*>(findPackageMesh(package, other.meshName));
            if (!mesh) continue;
            objects::ensureLoaded(mesh);
            objects::flushLoadQueue();
            SourceMeshPart part{other, package, directory, mesh, meshSourceVertices(*mesh), {}};
            // The mesh of the current line goes to the front, which makes it the reference unless
            // zeroTextures moves another part ahead.
            if (package == context.package && equalsIgnoreCase(other.meshName, params.meshName))
                source.parts.insert(source.parts.begin(), std::move(part));
            else
                source.parts.push_back(std::move(part));
        }
    if (source.parts.empty()) return false;
    return scratchImport(source);
}

bool exportMeshObject(UObject* object, const std::string& type, const fs::path& target) {
    auto* mesh = dynamic_cast<UMesh*>(object);
    if (!mesh || type != "3d") return false;
    auto* lod = dynamic_cast<ULodMesh*>(mesh);
    const AssetContext context{mesh->outermost(), target.parent_path(), ignoreLine};
    // A target Crab.3d gives Crab_a.3d and Crab_d.3d in the target's folder; a plain mesh also
    // gets MLOD=0.
    const std::string stem = target.stem().string();
    // The line that would import the mesh, read back as the grammar reads it.
    const std::string line = "MESH IMPORT MESH=" + mesh->name.toString() + " ANIVFILE=" + stem +
                             "_a.3d DATAFILE=" + stem + "_d.3d" + (lod ? "" : " MLOD=0");
    std::string_view view = line;
    parseCommand(view, "MESH");
    parseCommand(view, "IMPORT");
    MeshImportParams params;
    parseMeshImport(view, params);
    if (!lod) return exportPlainMesh(context, params, *mesh);
    SourceMesh source;
    source.log = context.log;
    // A single part, so no other mesh's triangles or collapse order constrain the data file. The
    // vertex map starts empty and is filled by scratchImport.
    source.parts.push_back({params, context.package, context.directory, lod, meshSourceVertices(*lod), {}});
    return scratchImport(source);
}

} // namespace vc::compiler
