#pragma once

#include "engine/core/object.h"

#include <string>
#include <vector>

namespace vc {

// Base of every declared script entity (struct, property, enum, constant).
class UField : public UObject {
public:
    // A class's superclass, a struct's super struct, a state's parent state or
    // a function's super function.
    UField* superField = nullptr;
    // The next field declared in the same struct.
    UField* next = nullptr;

    // Reads the super field and next field.
    void load(PackageReader& reader, Linker& linker) override;
};

class UEnum : public UField {
public:
    // The enumerators in order; a value is its position.
    std::vector<Name> names;

    void load(PackageReader& reader, Linker& linker) override;
};

class UConst : public UField {
public:
    std::string value;

    void load(PackageReader& reader, Linker& linker) override;
};

} // namespace vc
