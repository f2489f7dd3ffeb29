#pragma once

#include "engine/core/bytecode.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vc {

class Linker;
class PackageReader;

// Resolves the references of code read from a package through its linker:
// a package index becomes the registry index of its object (made on first
// use, 0 for none or an unresolved import), a name-table index the global
// name's index.
class LinkerBytecodeResolver : public BytecodeResolver {
public:
    explicit LinkerBytecodeResolver(Linker& linker) : linker_(linker) {}

    int32_t objectIndex(int32_t packageIndex) override;
    uint32_t nameIndex(int32_t nameTableIndex) override;

private:
    Linker& linker_;
};

// Reads a struct's recorded bytecode size and its code in package form at
// the reader's position, appends the memory form to `script` and leaves the
// reader after the code. `path` names the struct in errors.
void readStructBytecode(PackageReader& reader, Linker& linker, std::string_view path,
                        std::vector<uint8_t>& script);

} // namespace vc
