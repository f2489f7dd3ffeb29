#pragma once

// What the texture and font commands do to texture, palette and package
// objects: generated names, sizes, flags, references, the 8-bit image of a
// texture, and the finish step that returns every property a command did not
// set to its class default.

#include "editor/assets/asset_context.h"
#include "editor/assets/asset_handlers.h"
#include "editor/assets/image_files.h"
#include "engine/core/name.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vc {
class UClass;
class UObject;
class UPalette;
class UProperty;
class UTexture;
} // namespace vc

namespace vc::compiler {

// The names of the properties a command set on one object.
using RecordedNames = std::vector<Name>;

struct PendingReset {
    UObject* object = nullptr;
    RecordedNames names;
};

// Filled by the commands, emptied by finishTextureCommands.
std::vector<PendingReset>& pendingDefaultResets();
// Base name (compared exactly) to the next number tried; lives as long as the process.
std::unordered_map<std::string, uint32_t>& uniqueNameCounters();

// The first live object of the outer with that name and, when a class is
// given, exactly that class.
UObject* findChildObject(UObject* outer, Name name, const UClass* cls);

// Element 0 of the named property when the object has it with a matching
// type (an int setter also writes a bool); otherwise nothing.
void setObjectProperty(UObject* object, Name property, UObject* value);
void setFloatProperty(UObject* object, Name property, float value);
void setIntProperty(UObject* object, Name property, int32_t value);
void setByteProperty(UObject* object, Name property, uint8_t value);
// A colour property (a 4-byte struct): bytes R, G, B, A.
void setColorProperty(UObject* object, Name property, const std::array<uint8_t, 4>& color);
// The palette the Palette property names, loaded; null when there is none.
UPalette* paletteProperty(UObject* object);

// x × 256 − 0.5 rounded to nearest (ties to even), clamped to 0 … 255.
uint8_t unitToByte(float x);
// Base + the counter's next number that no live object of the outer has as
// its name.
Name uniqueObjectName(UObject* outer, const std::string& base);
// A new, empty Palette in the outer under the next "Palette" name.
UPalette* newPalette(UObject* outer, uint32_t flags);

// USize, UClamp, VSize, VClamp, UBits, VBits and one zeroed mip of the sides
// rounded up to powers of two.
void textureSizeProperties(UTexture& texture, uint32_t width, uint32_t height, RecordedNames& names);
// Clamps, Accumulator and InternalTime; uses up a Palette number when the
// texture has no palette.
void resetTextureState(UTexture& texture, RecordedNames& names);
// The bool properties from bInvisible on, at most 32.
std::vector<UProperty*> textureFlagProperties(const UClass* cls);
void applyTextureFlags(UTexture& texture, uint32_t flags, RecordedNames& names);
// Mip 0 and the palette (grey where the palette has no colour); nothing when
// the texture has no mip or mip 0 holds fewer than USize × VSize bytes.
std::optional<PalettedImage> textureImage(UTexture& texture);

// Name=, else the file name after its last slash or backslash, up to its first '.'.
std::string importObjectName(std::string_view line, const std::string& file);
// Package= (found or made) or the default package; with groups wanted, the
// GROUP= group inside it (found or made), unless it is None.
UObject* resolvePackageGroupParams(UObject* package, std::string_view line, bool groups);
// Engine's Texture class, else whatever "Engine.Texture" finds.
UClass* findTextureClass();
// "None" clears the property, a texture path sets it; anything else leaves it.
void setTextureReferenceParam(std::string_view line, std::string_view key, UObject* object, Name property,
                              RecordedNames& names);
// True when the name is the prefix (any case) followed by decimal digits only.
bool numberedNameSuffix(std::string_view name, std::string_view prefix, uint32_t& number);

void finishTextureCommands(const AssetContext& context);

} // namespace vc::compiler
