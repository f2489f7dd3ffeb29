#pragma once

#include "engine/core/struct.h"

#include <cstdint>
#include <unordered_map>

namespace vc {

class UFunction;

namespace StateFlags {
inline constexpr uint32_t Auto = 0x2;
inline constexpr uint32_t Simulated = 0x4;
} // namespace StateFlags

class UState : public UStruct {
public:
    // Masks over the 64 probe event names.
    uint64_t probeMask = 0;
    uint64_t ignoreMask = 0;
    uint16_t labelTableOffset = 0;
    uint32_t stateFlags = 0;
    // The parent state's functions overridden by this state's own; empty in a class.
    std::unordered_map<Name, UFunction*> functionMap;

    UFunction* findFunction(Name name) const;

    void load(PackageReader& reader, Linker& linker) override;
    // Rebuilds functionMap from the parent state's map and the state's own functions.
    void buildFunctionMap();
};

} // namespace vc
