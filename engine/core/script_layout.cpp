/*
 * Adds up the bytes that a scope's values, or one element of a property, take in the 32-bit script
 * layout. scriptLayoutSize starts from the outer scope's size and walks the declared fields; for a
 * non-bool property it asks scriptLayoutSizeAlign, which comes back to scriptLayoutSize for a
 * struct and to itself for a fixed array. Per-thread state, a list of open scopes and a depth
 * counter, ends cycles in that recursion.
 */
#include "engine/core/script_layout.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/state.h"

#include <algorithm>
#include <vector>

namespace vc {
namespace {

// Values above this stop growing, so that damaged dimensions cannot overflow.
constexpr int64_t kSizeCeiling = int64_t(1) << 40;
// Nested structs and element types deeper than this count 0: damaged data
// must not run the stack out.
constexpr size_t kMaxNesting = 64;

// An alignment of 0 or 1 returns the value as it is, which also keeps the division from zero; 5
// aligned to 4 gives (5 + 3) / 4 * 4 = 8.
int64_t alignUp(int64_t value, int64_t alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

int64_t times(int64_t size, int64_t count) {
    if (size <= 0 || count <= 0) return 0;
    // Dividing the ceiling tests the product without computing it, so the test itself cannot
    // overflow.
    if (size > kSizeCeiling / count) return kSizeCeiling;
    return size * count;
}

// The scopes whose size is being computed on this thread.
thread_local std::vector<const UStruct*> sizing;

// Keeps a scope on the open list for a block's lifetime, so it is also removed when loading
// throws.
struct Sizing {
    explicit Sizing(const UStruct* scope) { sizing.push_back(scope); }
    ~Sizing() { sizing.pop_back(); }
    Sizing(const Sizing&) = delete;
    Sizing& operator=(const Sizing&) = delete;
};

const UStruct* outerScope(const UStruct* scope) {
    if (dynamic_cast<const UFunction*>(scope)) return nullptr;
    // A class is a state too, so it must be tested before UState.
    if (dynamic_cast<const UClass*>(scope)) return dynamic_cast<const UClass*>(scope->superField);
    if (dynamic_cast<const UState*>(scope)) {
        auto* parent = dynamic_cast<const UState*>(scope->superField);
        return parent && !dynamic_cast<const UClass*>(parent) ? parent : nullptr;
    }
    return dynamic_cast<const UStruct*>(scope->superField);
}

} // namespace

int64_t scriptLayoutSize(const UStruct* scope) {
    // Outer scopes stay open along with nested structs, so both count towards the nesting limit.
    if (!scope || sizing.size() >= kMaxNesting || std::find(sizing.begin(), sizing.end(), scope) != sizing.end())
        return 0;
    Sizing guard(scope);
    // Loading fills superField and children, so it must come before either is read.
    loadIfNeeded(const_cast<UStruct*>(scope));
    const UStruct* outer = outerScope(scope);
    int64_t start = outer ? scriptLayoutSize(outer) : 0;
    const bool isFunction = dynamic_cast<const UFunction*>(scope) != nullptr;

    bool previousWasBool = false;
    int64_t wordOffset = 0;
    int32_t boolsInWord = 0;
    walkChain(
        scope->children, [](UField* f) { return f->next; },
        [&](UField* child) {
            if (child->outer != scope) return true;
            auto* property = dynamic_cast<UProperty*>(child);
            // Constants, functions and other non-properties leave previousWasBool alone, so bools
            // on both sides of one still share a word.
            if (!property) return false;
            if (property->propertyType != PropertyType::BoolProperty) {
                auto [size, alignment] = scriptLayoutSizeAlign(*property);
                start = std::min(alignUp(start, alignment) + times(size, property->arrayDim), kSizeCeiling);
                previousWasBool = false;
                return false;
            }
            // Of 33 single bools in a row in a class, the first 32 share the word at 0 and the
            // last opens one at 4, giving 8 bytes; in a function they take 132.
            if (!isFunction && previousWasBool && boolsInWord < 32) {
                ++boolsInWord;
            } else {
                wordOffset = alignUp(start, 4);
                boolsInWord = 1;
            }
            start = std::min(wordOffset + times(4, property->arrayDim), kSizeCeiling);
            previousWasBool = true;
            return false;
        });
    return alignUp(start, 4);
}

std::pair<int64_t, int64_t> scriptLayoutSizeAlign(const UProperty& property) {
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
        return {1, 1};
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
    case PropertyType::NameProperty:
    case PropertyType::PointerProperty:
        return {4, 4};
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
    case PropertyType::ArrayProperty:
        return {12, 4};
    case PropertyType::StructProperty: {
        const int64_t size = scriptLayoutSize(property.structType);
        // A struct that counts 0 gets alignment 1 and so leaves the running offset where it is.
        return {size, size == 2 ? 2 : size >= 4 ? 4 : 1};
    }
    case PropertyType::MapProperty:
        return {20, 4};
    case PropertyType::FixedArrayProperty: {
        // An element type that leads back here counts 0, like a struct that
        // contains itself.
        thread_local size_t depth = 0;
        if (!property.inner || depth >= kMaxNesting) return {0, 4};
        ++depth;
        const int64_t inner = scriptLayoutSizeAlign(*property.inner).first;
        --depth;
        // Three bytes give size 3 but still alignment 4; the element's own arrayDim is not
        // counted.
        return {times(inner, property.fixedCount), 4};
    }
    default:
        return {0, 4};
    }
}

} // namespace vc
