#pragma once

// The native data of palettes, textures (fire textures included) and fonts
// when a package is saved.

namespace vc {
class PackageWriter;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

// False when the object is none of those kinds. A parametric texture's mips
// are written without their data, which it makes itself when it runs.
bool writeTexturePayload(PackageWriter& writer, UObject* object, Writer& out);

} // namespace vc::compiler
