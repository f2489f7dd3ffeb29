/*
 * Connects the bytecode loader to a package: references resolve through the linker, and a cursor
 * over the reader's data supplies the bytes.
 */
#include "engine/core/bytecode_linker.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/package_reader.h"
#include "engine/core/registry.h"

namespace vc {

int32_t LinkerBytecodeResolver::objectIndex(int32_t packageIndex) {
    return objects::indexForCode(linker_.objectAt(packageIndex));
}

uint32_t LinkerBytecodeResolver::nameIndex(int32_t nameTableIndex) {
    return linker_.globalName(nameTableIndex).index();
}

void readStructBytecode(PackageReader& reader, Linker& linker, std::string_view path,
                        std::vector<uint8_t>& script) {
    BytecodeInput input{reader.data(), reader.size(), reader.tell()};
    LinkerBytecodeResolver refs(linker);
    Bytecode::readScript(input, refs, path, script);
    // readScript advances only input, so the reader moves here; a throw skips this step.
    reader.seek(input.position);
}

} // namespace vc
