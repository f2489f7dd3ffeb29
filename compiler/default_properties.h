#pragma once

// The default-properties text: class defaults written as Name=Value lines,
// and those lines read back into a class's default object.

#include <cstdint>
#include <string>

namespace vc {
class UClass;
class UProperty;
class UStruct;
} // namespace vc

namespace vc::compiler {

class ClassIndex;
struct PackageCompilerState;

// Whether a property's values appear in defaults text: it has a size, is not
// an uncategorised native or transient property, and is not named Class.
bool isDefaultsProperty(const UProperty& property);

// The text of one element; `reference` (may be null) is the same element of
// a reference block, against which a struct value lists only what differs.
std::string propertyValueText(const UProperty& property, const uint8_t* value, const uint8_t* reference);
// Whether two elements hold the same value; a null `b` is the empty value.
// Strings compare case-sensitively, so a change of letter case is a change.
bool sameValue(const UProperty& property, const uint8_t* a, const uint8_t* b);
// One line per element that differs from the reference (or from the empty
// value where the reference does not cover the property), the struct's own
// properties before its parents'; each line begins with indent + 1 spaces
// and ends with CR LF.
std::string changedPropertiesText(const UStruct* structure, const uint8_t* values, const UStruct* reference,
                                  const uint8_t* referenceValues, int32_t indent);

// A copy of a class's defaults for comparison, with the root class's native
// properties (each object's own identity) reset to empty values. Destroys
// its values and frees its block when it goes.
class DefaultsBuffer {
public:
    explicit DefaultsBuffer(const UClass* cls);
    ~DefaultsBuffer();
    DefaultsBuffer(const DefaultsBuffer&) = delete;
    DefaultsBuffer& operator=(const DefaultsBuffer&) = delete;

    const uint8_t* data() const { return block_; }

private:
    const UClass* cls_;
    uint8_t* block_;
};

// The class's script text, trimmed, followed by a rebuilt
// default-properties block.
std::string withDefaultProperties(const UClass* cls);

// Reads the lines of a class's default-properties block into its default
// object. Lines it cannot use are logged with the class's path and skipped;
// it never throws.
void importDefaultProperties(PackageCompilerState& state, UClass* cls, const std::string& text);
// Reads one element's value from `position` (NUL-terminated) into `element`;
// the position after the value, or null when it cannot be read (the element
// may then be partly set).
const char* importPropertyValue(ClassIndex& index, const UProperty& property, const char* position,
                                uint8_t* element);
// One token of defaults text into `token`: a quoted text with its escapes, a
// word (with ".", "(" and ")" when `path` is set), the empty token at the
// end, or any other single character (the position then stays). Null when a
// quoted text is not closed on its line.
const char* readDefaultsToken(const char* position, std::string& token, bool path);

} // namespace vc::compiler
