#pragma once

#include "engine/core/state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vc {

namespace ClassFlags {
inline constexpr uint32_t Abstract = 0x1;
// Set by the script compiler's passes.
inline constexpr uint32_t Compiled = 0x2;
inline constexpr uint32_t Config = 0x4;
inline constexpr uint32_t Parsed = 0x10;
inline constexpr uint32_t Localized = 0x20;
inline constexpr uint32_t PerObjectConfig = 0x400;
} // namespace ClassFlags

// The object flag of a native class.
inline constexpr uint32_t NativeClassObjectFlag = 0x4000000;

struct ClassDependency {
    UClass* dependencyClass = nullptr;
    uint32_t deep = 0;
    uint32_t scriptTextCrc = 0;
};

class UClass : public UState {
public:
    // Destroys the default object before anything else of the class goes.
    ~UClass() override;

    uint32_t classFlags = 0;
    std::array<uint32_t, 4> classGuid{};
    std::vector<ClassDependency> dependencies;
    std::vector<Name> packageImports;
    UClass* withinClass = nullptr;
    // None: inherit the configuration file.
    Name ownConfigName;
    std::unique_ptr<UObject> defaultObject;
    // The superclass's functions and states overridden by the class's own.
    std::unordered_map<Name, UFunction*> classFunctionMap;
    std::unordered_map<Name, UState*> stateMap;
    UState* autoState = nullptr;

    UFunction* findFunction(Name name) const;
    UState* findState(Name name) const;

    // Reads the class record, links the class and reads its defaults into the
    // default object.
    void load(PackageReader& reader, Linker& linker) override;
    // Links the class once: superclass first, then the layout, the function
    // and state maps with hooks and natives, the auto state and the default
    // object, whose values start from the superclass's defaults.
    void link();
    // True when the registry's intrinsic classes hold this class under its name.
    bool isRegistered() const;
    // A new registered and linked class derived from this one; it is not an
    // intrinsic class.
    UClass* createSubclass(Name name);

    // The class's configuration name, inherited from the nearest superclass
    // that sets one.
    Name configName() const;
    // Sets the defaults of a freshly loaded class from its ini file and its
    // package's localisation file.
    void applyConfigAndLocalization();
};

} // namespace vc
