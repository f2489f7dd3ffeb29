#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vc {

// A bounded cursor over the package form of code, usually an export's data.
// A PackageReader converts with {reader.data(), reader.size(), reader.tell()}
// and seeks to `position` afterwards.
struct BytecodeInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

// A failure of writeScript to read memory-form code: "bytecode overrun" when
// the code ends inside a token, "unknown bytecode token N" for a token the
// package form has no place for, and the offset checks' texts.
class BytecodeWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Resolves the references of package-form code while it is loaded.
class BytecodeResolver {
public:
    virtual ~BytecodeResolver() = default;
    // Registry index of the object a package index names; 0 for none.
    virtual int32_t objectIndex(int32_t packageIndex) = 0;
    // Global name index of an entry of the package's name table.
    virtual uint32_t nameIndex(int32_t nameTableIndex) = 0;
};

// Chooses the package-form references of memory-form code while it is saved.
class BytecodeEncoder {
public:
    virtual ~BytecodeEncoder() = default;
    // Package index for an object's registry index (0 stays none).
    virtual int32_t packageIndex(int32_t registryIndex) = 0;
    // Name-table index for a global name index.
    virtual int32_t nameTableIndex(uint32_t nameIndex) = 0;
};

// Conversion of script code between the package form (compact references)
// and the memory form (32-bit registry and name indices) through the shared
// operand table. Both directions check every code offset and length against
// the length of the code, so nothing converted can send the interpreter
// outside it. Failures throw std::runtime_error.
class Bytecode {
public:
    // Operands may lie this many levels below their statement.
    static constexpr int kMaxDepth = 64;

    // Reads the recorded memory-form size (u32) and the statements after it,
    // appending their memory form to `script`. `path` names the owner in errors.
    static void readScript(BytecodeInput& input, BytecodeResolver& refs, std::string_view path,
                           std::vector<uint8_t>& script);
    // Appends the size (u32) and the package form of memory-form `code`.
    static void writeScript(std::span<const uint8_t> code, BytecodeEncoder& refs, std::string_view path,
                            std::vector<uint8_t>& out);
    // Whether `offset` is where a statement of memory-form `code` starts, by
    // walking the statements from the start of the code; code that cannot be
    // walked fails as in writeScript. A saved game's resume point is checked
    // with it, so state code never resumes inside a token.
    static bool startsStatement(std::span<const uint8_t> code, size_t offset);

    // A loader of one code string whose memory form is `codeLength` bytes;
    // what it converts is appended to `script`.
    Bytecode(BytecodeInput& input, BytecodeResolver& refs, std::vector<uint8_t>& script, size_t codeLength,
             std::string_view path);
    Bytecode(const Bytecode&) = delete;
    Bytecode& operator=(const Bytecode&) = delete;

    // Converts one expression at `depth` (0 for a statement) with its
    // operands and returns its token, so argument lists can stop at EndParms.
    uint8_t readExpression(int depth);
    // Converts a package reference into a 4-byte registry index.
    void appendObject();
    // Converts a name-table index into a 4-byte global name index; returns it.
    uint32_t appendName();

private:
    struct Load;

    BytecodeInput& input_;
    BytecodeResolver& refs_;
    std::vector<uint8_t>& script_;
    size_t base_;
    size_t codeLength_;
    std::string_view path_;
};

} // namespace vc
