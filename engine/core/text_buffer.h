#pragma once

#include "engine/core/object.h"

#include <string>

namespace vc {

// Script source text kept with a struct or class.
class UTextBuffer : public UObject {
public:
    std::string text;

    void load(PackageReader& reader, Linker& linker) override;
};

} // namespace vc
