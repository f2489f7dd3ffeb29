#include "engine/vm/parameter_buffer.h"

#include "engine/core/function.h"
#include "engine/core/object.h"

#include <cstring>

namespace vc::vm {

void ParameterBuffer::allocate(const UFunction& function) {
    release();
    const size_t size = size_t(function.size > 0 ? function.size : 0);
    if (size + kSpareBytes <= kInlineBytes) {
        data_ = inline_;
        // initializeValues zeroes the value block itself.
        std::memset(data_ + size, 0, kSpareBytes);
    } else {
        data_ = allocateValueBlock(int64_t(size + kSpareBytes));
    }
    layout_ = &function;
    // Most functions hold only plain values: zeroing is all their setup.
    if (function.nonTrivialProperties.empty())
        std::memset(data_, 0, size);
    else
        function.initializeValues(data_);
}

void ParameterBuffer::release() {
    if (!data_) return;
    if (!layout_->nonTrivialProperties.empty()) layout_->destroyValues(data_);
    if (data_ != inline_) freeValueBlock(data_);
    data_ = nullptr;
    layout_ = nullptr;
}

} // namespace vc::vm
