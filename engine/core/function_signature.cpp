/*
 * Compares function declarations in two ways. sameSignature and overrideMismatch walk the property
 * trees of both functions through sameType, while matchesSignature compares text: it splits an
 * expected signature into words and holds each against what typeText prints for the property.
 * signatureText builds its line from the same typeText, so a change to the wording or separators
 * there also changes which expected strings match.
 */
#include "engine/core/function_signature.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"

#include <cctype>
#include <cstdint>
#include <string>

namespace vc {

namespace {

// One parameter or result type: the same type code, element count and type
// parameters (struct, class, inner type); flags are not compared.
bool sameType(const UProperty* a, const UProperty* b, int depth = 0) {
    // Two nulls are equal: both results are void, or neither type has an inner type, which is
    // where the recursion normally ends. One null against a property is a difference.
    if (!a || !b) return a == b;
    if (a->propertyType != b->propertyType || a->arrayDim != b->arrayDim || a->fixedCount != b->fixedCount)
        return false;
    // Compared by pointer, so two structs or classes that share a name but are different objects
    // do not match here, though typeText prints them alike.
    if (a->structType != b->structType || a->propertyClass != b->propertyClass || a->metaClass != b->metaClass)
        return false;
    // Bounds the recursion should inner types form a loop; types nested deeper than this count as
    // different.
    if (depth > 8) return false;
    return sameType(a->inner, b->inner, depth + 1) && sameType(a->valueProperty, b->valueProperty, depth + 1);
}

bool isOut(const UProperty* p) {
    return p && (p->propertyFlags & PropertyFlags::OutParm);
}

std::string typeText(const UProperty* p, int depth = 0) {
    if (!p) return "void";
    if (depth > 8) return "?";
    auto nameOf = [](const UObject* o, const char* none) {
        return o ? o->name.toString() : std::string(none);
    };
    std::string text;
    switch (p->propertyType) {
    case PropertyType::ByteProperty:
        text = "byte";
        break;
    case PropertyType::IntProperty:
        text = "int";
        break;
    case PropertyType::BoolProperty:
        text = "bool";
        break;
    case PropertyType::FloatProperty:
        text = "float";
        break;
    case PropertyType::NameProperty:
        text = "name";
        break;
    case PropertyType::StrProperty:
    // Both string kinds print the same word, so only sameType tells them apart.
    case PropertyType::StringProperty:
        text = "string";
        break;
    case PropertyType::ObjectProperty:
        text = nameOf(p->propertyClass, "Object");
        break;
    case PropertyType::ClassProperty:
        text = "class<" + nameOf(p->metaClass, "Object") + ">";
        break;
    case PropertyType::StructProperty:
        text = nameOf(p->structType, "struct");
        break;
    case PropertyType::ArrayProperty:
        text = "array<" + typeText(p->inner, depth + 1) + ">";
        break;
    case PropertyType::MapProperty:
        text = "map<" + typeText(p->inner, depth + 1) + ", " + typeText(p->valueProperty, depth + 1) + ">";
        break;
    case PropertyType::FixedArrayProperty:
        text = typeText(p->inner, depth + 1) + "[" + std::to_string(p->fixedCount) + "]";
        break;
    case PropertyType::PointerProperty:
        text = "pointer";
        break;
    default:
        // The numeric code keeps two unlisted types distinct in the text.
        text = "type " + std::to_string(int(p->propertyType));
        break;
    }
    // Added after the element type: an int property with arrayDim 4 gives "int[4]", one with
    // arrayDim 1 just "int".
    if (p->arrayDim != 1) text += "[" + std::to_string(p->arrayDim) + "]";
    return text;
}

} // namespace

std::string signatureText(const UFunction& function) {
    std::string text = typeText(function.returnProperty) + "(";
    for (size_t i = 0; i < function.parameters.size(); ++i) {
        if (i) text += ", ";
        if (isOut(function.parameters[i])) text += "out ";
        text += typeText(function.parameters[i]);
    }
    return text + ")";
}

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    // The loop indexes b by a's length, so the sizes must agree first.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A wider word fits only a value the native reads: what it writes back
// through an out parameter or its result must be of the declared type.
bool typeMatches(const UProperty* p, std::string_view expected, bool read) {
    // A null property, meaning void, and static arrays skip the wider words and must match by
    // exact text.
    if (read && p && p->arrayDim == 1) {
        if (expected == "*") return true;
        if (equalsNoCase(expected, "Object") && p->propertyType == PropertyType::ObjectProperty) return true;
        if (equalsNoCase(expected, "class<Object>") && p->propertyType == PropertyType::ClassProperty)
            return true;
    }
    return equalsNoCase(typeText(p), expected);
}

} // namespace

bool matchesSignature(const UFunction& function, std::string_view expected) {
    const size_t open = expected.find('(');
    // An empty string has no parenthesis and fails the first test, so back() is never called on
    // it.
    if (open == std::string_view::npos || expected.back() != ')') return false;
    if (!typeMatches(function.returnProperty, expected.substr(0, open), false)) return false;
    // Leaves out both parentheses: in "void(int)" open is 4 and the size 9, so three characters
    // from position 5 remain, "int".
    std::string_view rest = expected.substr(open + 1, expected.size() - open - 2);
    for (const UProperty* parameter : function.parameters) {
        if (rest.empty()) return false;
        const size_t comma = rest.find(", ");
        std::string_view word = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
        constexpr std::string_view kOut = "out ";
        const bool out = word.starts_with(kOut);
        if (out) word.remove_prefix(kOut.size());
        // Passing !out as `read` keeps "*" and "Object" from acting as wider words for an out
        // parameter.
        if (out != isOut(parameter) || !typeMatches(parameter, word, !out)) return false;
    }
    // Leftover text means more parameters were expected than the function has.
    return rest.empty();
}

bool sameSignature(const UFunction& a, const UFunction& b) {
    if (a.parameters.size() != b.parameters.size()) return false;
    for (size_t i = 0; i < a.parameters.size(); ++i)
        if (!sameType(a.parameters[i], b.parameters[i]) || isOut(a.parameters[i]) != isOut(b.parameters[i]))
            return false;
    return sameType(a.returnProperty, b.returnProperty);
}

std::string overrideMismatch(const UFunction& overridden, const UFunction& replacement) {
    constexpr uint32_t kCallShape = FunctionFlags::Static | FunctionFlags::Iterator | FunctionFlags::Latent;
    // XOR leaves the bits in which the two differ, and the mask drops the rest: 0x2000 against
    // 0x2004 leaves 0x4, Iterator, and is refused, while a difference in Final or Native alone
    // passes.
    if ((overridden.functionFlags ^ replacement.functionFlags) & kCallShape)
        return "its static, iterator or latent specifiers differ";
    // Must come before the loop, which indexes both lists by the overridden function's count.
    if (overridden.parameters.size() != replacement.parameters.size())
        return "it takes " + std::to_string(replacement.parameters.size()) + " parameters, not " +
               std::to_string(overridden.parameters.size());
    for (size_t i = 0; i < overridden.parameters.size(); ++i) {
        const UProperty* original = overridden.parameters[i];
        const UProperty* mine = replacement.parameters[i];
        if (!sameType(original, mine)) return "parameter " + std::to_string(i + 1) + " has another type";
        // Tested in one direction only, unlike sameSignature, which wants equal out flags.
        // Messages count parameters from 1.
        if (isOut(mine) && !isOut(original))
            return "parameter " + std::to_string(i + 1) + " is out where the original takes a value";
    }
    if (!sameType(overridden.returnProperty, replacement.returnProperty)) return "the return type differs";
    return {};
}

} // namespace vc
