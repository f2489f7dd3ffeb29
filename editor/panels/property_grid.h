#pragma once

// The property grid's pure parts: where a value lies, which objects a
// reference property takes, colour structs, the category map the property
// windows group their rows by, and the LevelInfo list of the level verbs.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vc {
class ULevel;
class UObject;
class UProperty;
class UStruct;
} // namespace vc

namespace vc::editor {

// Bit 0x1 of the property flags: the user may edit the property.
inline constexpr std::uint32_t kEditableProperty = 0x1;

// Category text to the layout's properties in it, in byte order of the text;
// a property without category is filed under "None". Within a category the
// properties keep the layout's order (inherited first). With `editableOnly`
// properties without the editable flag are left out, and so are categories
// that would be empty.
using PropertyCategories = std::map<std::string, std::vector<UProperty*>>;
PropertyCategories propertyCategories(const UStruct& layout, bool editableOnly);

// Element `element` of the property in the object's value block; null when
// the object has no block or the element is past the property's ArrayDim.
std::uint8_t* propertyValueAddress(const UObject* object, const UProperty* property, std::int32_t element);

// Whole elements of a dynamic array value (0 without an inner property or
// when its elements have no size).
std::size_t dynamicArrayCount(const UProperty& array, const std::uint8_t* value);

// Whether the object may be assigned to the object or class property: never a
// pending-kill object; a class property takes a class (its meta-class or a
// subclass of it when one is set); an object property takes an object of its
// property class (any object when none is set); other types take nothing.
bool propertyAcceptsObject(const UProperty* property, const UObject* object);
// The first object of the list the property accepts, skipping nulls; null when none.
UObject* firstAssignableObject(const UProperty* property, const std::vector<UObject*>& candidates);

// A struct property whose struct is named Color with the byte members R, G, B and A.
bool isColorStruct(const UProperty* property);
// R, G, B, A of the colour value, each byte divided by 255.
std::array<float, 4> colorToFloats(const UProperty* property, const std::uint8_t* value);
// Writes each channel: below 0 gives 0, above 1 gives 255, else 255 x rounded half away from zero.
void floatsToColor(const UProperty* property, std::uint8_t* value, const std::array<float, 4>& channels);

// The level's first actor (its LevelInfo) as a one-entry list; empty for no
// level, a level without actors or one whose first entry is null.
std::vector<UObject*> levelInfoObjects(const ULevel* level);

// The inline text edit's field "##edit" over `text`, the width of the cell,
// reporting only Enter; it takes the keyboard focus when `focus` is set (and
// clears it). The buffer grows with the text.
enum class InlineEdit { Open, Entered, Left };
InlineEdit inlineTextField(std::string& text, bool& focus);

} // namespace vc::editor
