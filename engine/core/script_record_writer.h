#pragma once

namespace vc {

class PackageWriter;
class UObject;
class Writer;

// Appends the record that ends the export data of a script type object, the
// inverse of the records its `load` reads: text buffer, constant,
// enumeration, property with its type's parameters, struct, function, state
// or class. Code is converted from the memory form to the package form, its
// registry and global name indices becoming the writer's package and name
// indices. A class ends with its defaults as tags against its superclass's
// defaults. Other objects get nothing. Malformed code throws std::runtime_error.
void writeScriptRecord(PackageWriter& writer, UObject* object, Writer& out);

// Makes writeScriptRecord the writer's native writer.
void installScriptRecordWriter(PackageWriter& writer);

} // namespace vc
