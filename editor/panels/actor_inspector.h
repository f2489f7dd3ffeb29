#pragma once

// The multi-selection inspector's functions over a list of actors: their
// nearest shared class, the text of a value they agree on, and a text set on
// all of them.

#include <cstdint>
#include <string>
#include <vector>

namespace vc {
class UClass;
class UObject;
class UProperty;
} // namespace vc

namespace vc::editor {

// The nearest class every actor is an instance of; null for an empty list or
// when no class is shared.
UClass* commonBaseClass(const std::vector<UObject*>& actors);
// True with the first actor's value as text when every actor's value of the
// element equals it (an empty list gives true and an empty text); false and an
// empty text at the first difference.
bool commonPropertyText(const std::vector<UObject*>& actors, const UProperty* property, std::int32_t element,
                        std::string& text);
// Imports the text into the element of every actor, all of them even after a
// failure; true only for a non-empty list whose every import succeeded.
bool setPropertyOnAll(const std::vector<UObject*>& actors, const UProperty* property, std::int32_t element,
                      const std::string& text);

} // namespace vc::editor
