#pragma once

#include <cstdint>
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

// Counts one level of a recursive descent; source nested deeper than the
// limit is refused instead of running the stack out.
class NestingGuard {
public:
    NestingGuard(int32_t& depth, int32_t limit, const char* what) : depth_(depth) {
        if (depth_ >= limit)
            throwCompileError(std::string(what) + " nested too deeply (more than " + std::to_string(limit) +
                              " levels)");
        ++depth_;
    }
    ~NestingGuard() { --depth_; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;

private:
    int32_t& depth_;
};

} // namespace vc::compiler::detail
