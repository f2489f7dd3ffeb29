#pragma once

// Writing the objects of a compiled package into a package file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vc {
class PackageOutput;
class PackageWriter;
class UObject;
class Writer;
} // namespace vc

namespace vc::compiler {

// The export flags of an object in a script package: its flags masked with
// 0x067F0025, with each of 0x10000, 0x20000 and 0x40000 added unless its
// partner 0x100000, 0x200000 or 0x400000 is set.
uint32_t scriptExportFlags(const UObject* object);

// Writes the objects, in list order, as the package's exports. False with
// the writer's failure text in `error` when the file could not be written.
// A bytecode rewrite that fails throws vc::BytecodeWriteError ("bytecode
// overrun", "unknown bytecode token N"); no file is touched then. `output`
// replaces the file written into (a plain file when null).
bool saveScriptPackage(UObject* package, const std::vector<UObject*>& objects,
                       const std::filesystem::path& path, std::string* error,
                       std::unique_ptr<PackageOutput> output = nullptr);
// saveScriptPackage with the objects that collectPackageObjects gives.
bool savePackageObjects(UObject* package, const std::filesystem::path& path, std::string* error);
// The live objects in the package that belong in its file: not marked
// 0x4000, no default objects, no intrinsic classes, and only what
// isPackageContent accepts. Those loaded from the package's open file come
// first, in that file's export order; the rest follow in registry order.
std::vector<UObject*> collectPackageObjects(UObject* package);
// False for an object below a struct that no longer holds it (a replaced
// script text, a field dropped by a new compile) or below an outer that is
// pending kill.
bool isPackageContent(UObject* object);

// The data after an export's tags: the record of a script type object, or
// the payload an asset handler writes for any other object.
void serializeScriptObject(PackageWriter& writer, UObject* object, Writer& out);

} // namespace vc::compiler
