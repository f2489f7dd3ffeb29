#pragma once

// Typed reads of a procedural texture's script properties. A class from a
// damaged package may declare a property as anything or not at all: a value
// is read only when the class declares it with the expected type and enough
// elements, else the default given is used.

#include "engine/core/object.h"
#include "engine/core/property.h"

#include <cstddef>
#include <cstdint>

namespace vc::procedural {

// The property's first element, or null unless it has this type and at
// least `count` elements.
const uint8_t* propertyBytes(const UObject& object, const char* name, PropertyType type, int32_t count = 1);
uint8_t byteProperty(const UObject& object, const char* name);
int32_t intProperty(const UObject& object, const char* name);
float floatProperty(const UObject& object, const char* name);
bool boolProperty(const UObject& object, const char* name);
UObject* objectProperty(const UObject& object, const char* name);

// floor(log2(v)) for v from 1 on; 0 for 0.
int32_t log2Of(uint32_t v);

} // namespace vc::procedural
