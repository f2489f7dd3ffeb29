#pragma once

#include "engine/core/chain_walk.h"
#include "engine/core/field.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc {

class UProperty;
class UTextBuffer;

// The name lookup of UStruct::findProperty, with the length and storage of
// `properties` it was built from so that a changed list is noticed.
struct PropertyCache {
    std::unordered_map<Name, UProperty*> map;
    size_t length = 0;
    const UProperty* const* storage = nullptr;
};

// Bumped whenever objects are erased: a registry index remembered before may
// name an object that is gone.
inline uint32_t objectEraseCount = 0;

// What the interpreter remembers of a property its code names by registry
// index, so that the next use skips the lookup; valid while no object has
// been erased since.
struct OperandMemo {
    int32_t index = 0;
    uint32_t eraseCount = 0;
    UProperty* property = nullptr;
    // The class of the last object the property was found to belong to.
    const UStruct* memberOf = nullptr;
};

// A layout of values: a script struct, and the base of functions, states and classes.
class UStruct : public UField {
public:
    UTextBuffer* scriptText = nullptr;
    // First declared field, chained through `next` in declaration order.
    UField* children = nullptr;
    Name friendlyName;
    int32_t line = 0;
    int32_t textPos = 0;
    // Bytecode in memory form.
    std::vector<uint8_t> script;
    // Every property of the layout, inherited ones first, by ascending offset.
    std::vector<UProperty*> properties;
    // The properties whose values own memory, in the same order.
    std::vector<UProperty*> nonTrivialProperties;
    int64_t size = 0;
    int64_t alignment = 1;
    // The values a block holds, each element of each property counted once
    // (see UProperty::elementValueCount). Copies and destruction take time in
    // proportion to it, and values of no size make it exceed `size`.
    int64_t valueCount = 0;
    bool linked = false;
    // Whether `script` may run (see codeMayRun): code read from a package
    // waits for the verifier, which passes it when its class links; code
    // made in memory (the compiler's, a tool's) runs as it is.
    enum class CodeCheck : uint8_t { Passed, Pending, Refused };
    CodeCheck codeCheck = CodeCheck::Passed;
    // Set while link runs: meeting the struct again means it contains itself.
    bool linking = false;
    // Why the layout failed; a failed struct stays unlinked and every later
    // link fails with this text again.
    std::string linkError;
    PropertyCache propertyCache;
    // The layout count (objects::layoutGeneration) when this layout was last
    // computed or dropped: what was taken from it before differs after.
    uint64_t layoutStamp = 0;
    // Properties named by the variable tokens of `script`, by registry index
    // modulo the size; a slot holds the index used last.
    std::array<OperandMemo, 8> operandMemo{};

    // Reads the struct record, converting its bytecode to the memory form.
    void load(PackageReader& reader, Linker& linker) override;

    // superField when it is a struct, else null.
    UStruct* superStruct() const;
    // Lays the struct out; runs once per struct. All or nothing: on failure
    // the struct is left unlinked with empty lists and the error recorded.
    void link();
    void ensureLinked() {
        if (!linked) link();
    }
    // What a value block of this layout counts against a package's budget:
    // its bytes, or its values where those are more.
    int64_t valueBlockCost() const { return std::max(size, valueCount); }

    // The property of that name in the layout (inherited ones included); a
    // later property hides an earlier one of the same name. A hash lookup once
    // the cache is built.
    UProperty* findProperty(Name name);
    // The value offset of the property of that name (interned), as
    // findProperty finds it; -1 when there is none.
    int64_t propertyOffset(const char* name);
    // Own declared properties first, then those of the super structs; works
    // before link.
    std::vector<UProperty*> allProperties() const;
    // True when this struct is `other` or derives from it.
    bool isChildOf(const UStruct* other) const;

    // Operations on a value block of `size` bytes laid out by this struct.
    void initializeValues(void* block) const;
    void destroyValues(void* block) const;
    void copyValues(void* destination, const void* source) const;
    bool identical(const void* a, const void* b) const;

private:
    // The layout itself; link records its failures.
    void computeLayout();
};

[[noreturn]] void throwCircularFieldChain(const UStruct& owner);

// Calls visit(field) for each field declared in `owner`, in order. The chain
// comes from package data; one that loops throws "circular field chain in
// <owner>" instead of running forever.
template <typename Visit> void forEachDeclaredField(const UStruct& owner, Visit&& visit) {
    bool ended = false;
    walkChain(
        owner.children, [](UField* field) { return field->next; },
        [&](UField* field) {
            visit(field); // may load the field, which sets its `next`
            ended = field->next == nullptr;
            return false;
        });
    if (owner.children && !ended) throwCircularFieldChain(owner);
}

} // namespace vc
