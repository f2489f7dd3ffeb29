#pragma once

// The MESH and MESHMAP command lines: import a mesh from its source files,
// then adjust it (dropped frames, level-of-detail parameters, origin and
// rotation, bounding box, sequences and notifies, scale and textures).

#include "editor/assets/asset_context.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vc {
class UMesh;
struct Vector;
} // namespace vc

namespace vc::compiler {

// True when the line is a MESH or MESHMAP command, even one that then failed
// with a warning.
bool runMeshCommand(const AssetContext& context, const std::string& line);
// The verbs behind MESH; false when none matches.
bool runMeshSubcommand(const AssetContext& context, std::string_view text);

// The live mesh the key's value names in any case, its package's exports of
// that name created first: the earliest-opened package's, then the earlier
// export, then the older object (meshes made in memory come last). Loaded
// before it is returned; null when none.
UMesh* findMeshParam(std::string_view text, std::string_view key);

// X=, Y=, Z= into the components given; with none of them, numbers separated
// by commas from the start of the text (Y and Z only when their comma exists).
void parseVectorParams(std::string_view text, Vector& vector);

// a ← a × bᵀ, each element summed in double and rounded to float once.
void multiplyMatrix3Transposed(float a[3][3], const float b[3][3]);

// An angle of 256 units per turn as a rotation value (65536 per turn),
// rounded to even; beyond the 32-bit range it saturates, NaN gives 0.
int32_t meshRotationUnits(double angle);

// Per texture number, the mean of world edge length / (texel edge length + 1)
// over every frame, under the mesh's rotation and scale. Triangles whose
// texture number or corners lie outside the lists are passed over.
void measureTextureLod(UMesh& mesh);

} // namespace vc::compiler
