#pragma once

#include <cstdint>
#include <string_view>

namespace vc {
class UClass;
class UStruct;
class UTextBuffer;
} // namespace vc

namespace vc::compiler {

// CRC-32 (MSB first, polynomial 0x04C11DB7, inverted start and end) of a text
// widened to 16-bit units, each byte one unit; 0 for an empty text.
uint32_t textCrc(std::string_view text);
// The checksum of a class's script text, cached per text object; 0 when it
// has none.
uint32_t scriptTextCrc(const UStruct* scope);
// Whether the checksum of that text object is cached.
bool hasCachedTextCrc(const UTextBuffer* text);
// Appends (dependency, deep, its script text checksum) to the class's list.
void addDependency(UClass* cls, UClass* dependency, bool deep);

} // namespace vc::compiler
