#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

class UObject;

namespace objects {

// Records an object made by the script's object-creation expression; such
// objects are collected once nothing else reaches them.
void addScriptObject(UObject* object);
size_t scriptObjectCount();
// True when there are at least `minimum` script-made objects and at least
// twice as many as the last collection left.
bool shouldCollect(uint64_t minimum);
// Erases every script-made object that no other object reaches, through its
// values or by being its outer; what stays is the new base of shouldCollect.
void collectScriptObjects();

} // namespace objects
} // namespace vc
