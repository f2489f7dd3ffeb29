/*
 * Holds the throw itself, so callers need only the declaration.
 */
#include "compiler/compile_error.h"

namespace vc::compiler::detail {

void throwCompileError(const std::string& message) {
    throw CompileError(message);
}

} // namespace vc::compiler::detail
