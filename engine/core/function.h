#pragma once

#include "engine/core/frame.h"
#include "engine/core/struct.h"

#include <cstdint>
#include <vector>

namespace vc {

namespace FunctionFlags {
inline constexpr uint32_t Final = 0x1;
// Declared with a body.
inline constexpr uint32_t Defined = 0x2;
inline constexpr uint32_t Iterator = 0x4;
inline constexpr uint32_t Latent = 0x8;
inline constexpr uint32_t Singular = 0x20;
inline constexpr uint32_t Replicated = 0x40;
inline constexpr uint32_t Reliable = 0x80;
inline constexpr uint32_t Simulated = 0x100;
// Callable from the console by name.
inline constexpr uint32_t Exec = 0x200;
inline constexpr uint32_t Native = 0x400;
inline constexpr uint32_t Static = 0x2000;
} // namespace FunctionFlags

class UFunction : public UStruct {
public:
    UFunction* asFunction() override { return this; }
    uint16_t nativeIndex = 0;
    uint8_t operatorPrecedence = 0;
    uint32_t functionFlags = 0;
    uint16_t replicationOffset = 0;
    // Built by buildParameterInfo.
    std::vector<UProperty*> parameters;
    UProperty* returnProperty = nullptr;
    // Passes a filled parameter block to a native through the normal argument
    // evaluation: per parameter the local-variable token and its registry
    // index, then the end-of-parameters token.
    std::vector<uint8_t> parameterCode;
    Native native = nullptr;
    // A native body that replaces the script body; set when the class links.
    Native hook = nullptr;

    void load(PackageReader& reader, Linker& linker) override;

    // Runs at the end of linking a function.
    void buildParameterInfo();
};

} // namespace vc
