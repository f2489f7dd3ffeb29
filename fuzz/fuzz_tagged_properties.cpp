#include "engine/core/tagged_properties.h"
#include "fuzz/tagged_properties_layout.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// Any bytes read as tags into a block either end at a None tag or fail with
// a runtime error, never reading or writing outside the data or the block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto* layouts = new vc::fuzz::Layouts;
    uint8_t* block = vc::allocateValueBlock(layouts->thing.size);
    layouts->thing.initializeValues(block);
    vc::PackageReader reader(data, size);
    try {
        vc::objects::readTaggedProperties(&layouts->thing, block, reader, *layouts->linker);
    } catch (const std::runtime_error&) {
    }
    vc::PackageReader again(data, size);
    try {
        vc::objects::readTaggedProperties(nullptr, nullptr, again, *layouts->linker);
    } catch (const std::runtime_error&) {
    }
    layouts->thing.destroyValues(block);
    vc::freeValueBlock(block);
    return 0;
}
