#pragma once

#include <stdexcept>
#include <string>

namespace vc::compiler::detail {

// A compile error ends the class being compiled; the per-class compile catches
// it and logs it with the source file and line.
class CompileError : public std::runtime_error {
public:
    explicit CompileError(const std::string& message) : std::runtime_error(message) {}
};

// The one place compile errors are thrown from.
[[noreturn]] void throwCompileError(const std::string& message);

} // namespace vc::compiler::detail
