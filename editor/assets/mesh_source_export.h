#pragma once

// Meshes written back out as the source file pairs that their MESH IMPORT
// lines name. A plain Mesh is written directly; the LodMeshes imported from
// one data file are written together and proved by importing the files again
// into the scratch package "KelvoxExportCheck", pass after pass, until every
// re-import puts its vertices in the order of the mesh it came from.
//
// Files are written below the folder that holds the package folders, so a
// name such as "..\Other\x_d.3d" reaches the folder of the package Other and
// nothing lands above that folder.

#include "editor/assets/asset_context.h"
#include "editor/assets/mesh_export.h"
#include "editor/assets/mesh_import.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vc {
class UObject;
} // namespace vc

namespace vc::compiler {

// Calls `visit` with every line (split at LF, a CR kept) of the script text
// of every live class of the package, classes in registry order.
void forEachClassScriptLine(UObject* package, const std::function<void(std::string_view)>& visit);

// Lengthens every part's `sourceVertices` to the frames the mesh had before
// the package's MESH DROPFRAMES lines for `reference`'s mesh, each dropped
// frame filled with stand-in vertices that import to its stored box and
// sphere. True when done or when nothing was dropped; false after the first
// warning (parts done before it keep their new lists).
bool restoreDroppedFrames(const SourceMeshPart& reference, std::vector<SourceMeshPart>& parts,
                          const std::function<void(const std::string&)>& log);

// Writes the data file and the parts' animation files and checks them by
// re-import. True when written and compared (or the passes ran out, with a
// warning); false when the meshes do not fit together, their tables do not
// hold together, the collapse order contradicts itself, or a file cannot be
// built or written. The parts are reordered (ZEROTEX parts first) and their
// vertex maps and vertex lists changed.
bool scratchImport(SourceMesh& source);

// The mesh handler's source export: the pair that a MESH IMPORT line names.
// True for MESHMAP lines and MESH lines of other verbs (nothing written).
bool exportMeshSources(const AssetContext& context, const std::string& line);

// The mesh handler's object export: `target`'s stem + "_a.3d" and "_d.3d"
// beside it; false unless a mesh and the type "3d". Messages are dropped.
bool exportMeshObject(UObject* object, const std::string& type, const std::filesystem::path& target);

// The parameters of every "#exec MESH IMPORT" line of the package's class
// scripts (classes in registry order, lines in text order), the classes of
// its opened file created first.
std::vector<MeshImportParams> findMeshImportLines(UObject* package);

} // namespace vc::compiler
