#include "compiler/compile_error.h"
#include "compiler/script_compiler.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

// Any script text either reads as tokens to its end or stops at a compile
// error; reading never leaves the text, loops or crashes. The first byte picks
// the mode: literal words as constants or not, and directive-line reading.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static vc::compiler::PackageCompilerState state;
    vc::compiler::ScriptCompiler compiler(state);
    const uint8_t mode = data[0];
    compiler.setText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    try {
        vc::compiler::Token token;
        size_t count = 0;
        for (;;) {
            bool more = false;
            if (mode & 2) {
                more = compiler.getLineText(token) || compiler.getToken(token, nullptr, mode & 1);
            } else {
                more = compiler.getToken(token, nullptr, mode & 1);
            }
            if (!more) break;
            if (compiler.inputPos > compiler.textLength + 1 || ++count > size) __builtin_trap();
        }
    } catch (const std::runtime_error&) {
    }
    if (compiler.inputPos < 0 || compiler.inputPos > compiler.textLength + 1) __builtin_trap();
    return 0;
}
