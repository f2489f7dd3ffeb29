#pragma once

#include <cstdint>
#include <span>

namespace vc {

// Where each script property that native code uses lies in its class's value
// block: vc::offsets::Actor::Location, vc::offsets::FireTexture::RenderHeat ...
// One variable per class and property of engine/vm/offsets.def. A variable is
// -1 until it is bound and stays -1 when the game's class or property is
// missing, so it never addresses the wrong field; read and write fields
// through engine/vm/field_access.h, which refuses -1.
namespace offsets {
#define VC_OFFSET_CLASS(package, cls)                                                                        \
    namespace cls {}
#define VC_OFFSET(cls, property, type, count)                                                                \
    namespace cls {                                                                                          \
    extern int64_t property;                                                                                 \
    }
#include "engine/vm/offsets.def"
} // namespace offsets

// One property of the binding table and the variable that receives its offset.
struct OffsetBinding {
    const char* property;
    int64_t* variable;
};

// One class of the binding table: its path (Package.Class) and its properties
// in binding order (empty for the classes that are only looked up).
struct OffsetClassBinding {
    const char* path;
    std::span<const OffsetBinding> properties;
};

// The 36 Engine classes, then the 6 Fire classes, in binding order.
std::span<const OffsetClassBinding> engineOffsetTable();
std::span<const OffsetClassBinding> fireOffsetTable();

// Looks every class of its part of the table up (loading it) and sets each
// variable to the property's offset, or -1 when the class has no such
// property. A class that is not found prints "missing class <path>" on
// standard error and sets its variables to -1. Errors reading a package
// reach the caller.
void bindEngineOffsets();
void bindFireOffsets();

} // namespace vc
