#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

class UFunction;

namespace vm {

// The value block of one call: the function's parameters, locals and return
// value, laid out by the function, followed by 16 spare zero bytes; values
// initialised on allocation and destroyed with the buffer. Blocks of typical
// functions live inside the buffer object, so most calls allocate nothing.
class ParameterBuffer {
public:
    ParameterBuffer() = default;
    explicit ParameterBuffer(const UFunction& function) { allocate(function); }
    ~ParameterBuffer() { release(); }
    ParameterBuffer(const ParameterBuffer&) = delete;
    ParameterBuffer& operator=(const ParameterBuffer&) = delete;

    // Lays out a fresh block for the function (releasing any earlier one).
    void allocate(const UFunction& function);
    // Destroys the values and frees the block.
    void release();
    // Null while no block is allocated.
    uint8_t* data() const { return data_; }

private:
    static constexpr size_t kInlineBytes = 256;
    static constexpr size_t kSpareBytes = 16;

    const UFunction* layout_ = nullptr;
    uint8_t* data_ = nullptr;
    alignas(16) uint8_t inline_[kInlineBytes];
};

} // namespace vm
} // namespace vc
