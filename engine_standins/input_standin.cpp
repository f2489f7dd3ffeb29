// Stand-in for the key bindings reached from the console until they exist:
// no key has a name or a binding and no input command runs.

#include "engine/natives/input_bindings.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"

#include <cstring>

namespace vc {

std::string keyName(int32_t) {
    return {};
}

uint8_t keyByName(std::string_view) {
    return 0;
}

std::string keyBinding(int32_t) {
    return {};
}

void setKeyBinding(uint8_t, const std::string&) {}

bool runInputCommand(std::string_view) {
    return false;
}

// No key is ever held; only the pawn's input properties are there to zero.
void resetHeldInput(UObject* pawn) {
    if (!pawn || !pawn->objectClass || !pawn->values) return;
    for (const UProperty* property : pawn->objectClass->properties) {
        if (!(property->propertyFlags & PropertyFlags::Input)) continue;
        const bool isFloat = property->propertyType == PropertyType::FloatProperty;
        if (!isFloat && property->propertyType != PropertyType::ByteProperty) continue;
        std::memset(pawn->values + property->offset, 0, size_t(property->elementSize() * property->arrayDim));
    }
}

} // namespace vc
