/*
 * Keeps one variable per listed script property and fills it with that property's offset inside
 * its class. The list in offsets.def is included several times, each time with one macro defined,
 * to generate the variables, the class ids and the two constant tables. From these bindingTable
 * groups the properties by class, and the two bind functions look up each class and store the
 * offsets. The variables hold -1 until their class is bound.
 */
#include "engine/vm/offsets.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"

#include <array>
#include <cstdio>
#include <string_view>

namespace vc {

namespace offsets {
// The namespace of a class is reopened for each property, which gives names such as
// offsets::cls::property. Type and count are not used here.
#define VC_OFFSET(cls, property, type, count)                                                                \
    namespace cls {                                                                                          \
    int64_t property = -1;                                                                                   \
    }
#include "engine/vm/offsets.def"
} // namespace offsets

namespace {

// Enumerators and classEntries are generated from the same list, so an id doubles as an index into
// that table.
enum class ClassId {
#define VC_OFFSET_CLASS(package, cls) cls,
#include "engine/vm/offsets.def"
};

struct ClassEntry {
    const char* package;
    const char* path;
};

constexpr ClassEntry classEntries[] = {
#define VC_OFFSET_CLASS(package, cls) {#package, #package "." #cls},
#include "engine/vm/offsets.def"
};

struct PropertyEntry {
    ClassId cls;
    OffsetBinding binding;
};

constexpr PropertyEntry propertyEntries[] = {
#define VC_OFFSET(cls, property, type, count) {ClassId::cls, {#property, &offsets::cls::property}},
#include "engine/vm/offsets.def"
};

constexpr size_t classCount = std::size(classEntries);

// The list holds each class's properties together, in class order, so every
// class's properties are one run of the flat list.
constexpr bool propertiesFollowTheirClasses() {
    // Comparing neighbours is enough: ids 0, 0, 1 pass, while 0, 1, 0 fails at the last step.
    // Without this order the walk in bindingTable would miss properties.
    for (size_t i = 1; i < std::size(propertyEntries); ++i)
        if (propertyEntries[i].cls < propertyEntries[i - 1].cls) return false;
    return true;
}
static_assert(propertiesFollowTheirClasses(), "offsets.def lists a property away from its class");
// Both counts must be updated whenever offsets.def gains or loses an entry.
static_assert(classCount == 42 && std::size(propertyEntries) == 1214);

// The Engine classes come first; bindEngineOffsets takes them, bindFireOffsets the rest.
constexpr size_t countEngineClasses() {
    // Counts only the leading run, so an Engine class listed after a Fire class makes
    // restAreFireClasses fail.
    size_t count = 0;
    while (count < classCount && std::string_view(classEntries[count].package) == "Engine")
        ++count;
    return count;
}
constexpr size_t engineClassCount = countEngineClasses();
constexpr bool restAreFireClasses() {
    for (size_t c = engineClassCount; c < classCount; ++c)
        if (std::string_view(classEntries[c].package) != "Fire") return false;
    return true;
}
static_assert(engineClassCount == 36 && restAreFireClasses());

struct BindingTable {
    std::array<OffsetBinding, std::size(propertyEntries)> bindings{};
    std::array<OffsetClassBinding, classCount> classes{};
};

const BindingTable& bindingTable() {
    static const BindingTable table = [] {
        BindingTable t;
        for (size_t i = 0; i < std::size(propertyEntries); ++i)
            t.bindings[i] = propertyEntries[i].binding;
        // Carries on from class to class: if the first two classes have 3 and 2 properties, their
        // runs are 0 to 2 and 3 to 4.
        size_t next = 0;
        for (size_t c = 0; c < classCount; ++c) {
            size_t first = next;
            while (next < std::size(propertyEntries) && size_t(propertyEntries[next].cls) == c)
                ++next;
            t.classes[c] = {classEntries[c].path,
                            std::span<const OffsetBinding>(&t.bindings[first], next - first)};
        }
        return t;
    }();
    return table;
}

// A missing class is reported and its variables are reset to -1, so no offset from an earlier
// binding lingers; the remaining classes are still bound.
void bindClass(const OffsetClassBinding& entry) {
    UClass* cls = objects::findClass(entry.path);
    if (!cls) {
        std::fprintf(stderr, "missing class %s\n", entry.path);
        for (const OffsetBinding& binding : entry.properties)
            *binding.variable = -1;
        return;
    }
    for (const OffsetBinding& binding : entry.properties)
        *binding.variable = cls->propertyOffset(binding.property);
}

} // namespace

std::span<const OffsetClassBinding> engineOffsetTable() {
    return std::span<const OffsetClassBinding>(bindingTable().classes).first(engineClassCount);
}

std::span<const OffsetClassBinding> fireOffsetTable() {
    // Starts where engineOffsetTable ends, leaving 42 - 36 = 6 classes.
    return std::span<const OffsetClassBinding>(bindingTable().classes).subspan(engineClassCount);
}

void bindEngineOffsets() {
    for (const OffsetClassBinding& entry : engineOffsetTable())
        bindClass(entry);
}

void bindFireOffsets() {
    for (const OffsetClassBinding& entry : fireOffsetTable())
        bindClass(entry);
}

} // namespace vc
