#include "engine/core/class.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <string>

namespace vc {

namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

template <typename T> T read(const void* value) {
    T v;
    std::memcpy(&v, value, sizeof v);
    return v;
}

template <typename T> void store(void* value, T v) {
    std::memcpy(value, &v, sizeof v);
}

bool isText(PropertyType type) {
    return type == PropertyType::StrProperty || type == PropertyType::StringProperty;
}

// A base-10 integer from the start of the text: leading white space and one
// sign, then digits up to the first other character; no digits give 0. The
// value wraps, so callers keep the low bits they need.
uint64_t readDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i)
        value = value * 10 + uint64_t(text[i] - '0');
    return negative ? 0 - value : value;
}

// Out of the range of a double: infinite when the decimal exponent of the
// leading significant digit is positive, else zero.
double outOfRangeValue(std::string_view number) {
    bool negative = !number.empty() && number[0] == '-';
    size_t i = negative ? 1 : 0;
    int64_t magnitude = 0; // decimal exponent of the first significant digit, plus one
    bool seenDigit = false, afterPoint = false;
    for (; i < number.size(); ++i) {
        char c = number[i];
        if (c == '.') {
            afterPoint = true;
        } else if (isDigit(c)) {
            if (!seenDigit && c == '0') {
                if (afterPoint) --magnitude;
            } else {
                seenDigit = true;
                if (!afterPoint) ++magnitude;
            }
        } else {
            break;
        }
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        bool negativeExponent = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        int64_t exponent = 0;
        for (; i < number.size() && isDigit(number[i]); ++i)
            exponent = std::min<int64_t>(exponent * 10 + (number[i] - '0'), int64_t(1) << 40);
        magnitude += negativeExponent ? -exponent : exponent;
    }
    double v = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -v : v;
}

// A float from the start of the text in decimal or exponent notation, or
// inf or nan; 0 when there is none. The period is the only decimal separator.
float readFloat(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i]))
        ++i;
    if (i < text.size() && text[i] == '+' && i + 1 < text.size() && text[i + 1] != '-') ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    double value = 0.0;
    auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        value = outOfRangeValue(std::string_view(first, size_t(end - first)));
    else if (error != std::errc())
        value = 0.0;
    return float(value);
}

std::string exportObject(const UObject* object) {
    if (!object) return "None";
    std::string text = object->objectClass ? object->objectClass->name.toString() : std::string("None");
    text += '\'';
    text += object->pathName();
    text += '\'';
    return text;
}

UClass* findClass(std::string_view path) {
    auto& find = objectServices().findClass;
    return find ? find(path) : nullptr;
}

UObject* loadObject(std::string_view path, UClass* required) {
    auto& load = objectServices().loadObject;
    return load ? load(path, required) : nullptr;
}

// Looks an object or class reference up. A found object of the wrong kind (not
// of the property's class, or a class outside the meta-class) is refused, so a
// reference never holds an object its declared type does not admit.
bool importObject(const UProperty& property, void* value, std::string_view text) {
    if (text.empty() || equalsIgnoreCase(text, "None")) {
        store<UObject*>(value, nullptr);
        return true;
    }
    bool isClass = property.propertyType == PropertyType::ClassProperty;
    std::string_view prefix, path = text;
    if (size_t quote = text.find('\''); quote != std::string_view::npos) {
        prefix = text.substr(0, quote);
        path = text.substr(quote + 1);
        if (!path.empty() && path.back() == '\'') path.remove_suffix(1);
    }

    UObject* found = nullptr;
    // Looking up may open a damaged package, whose error must not end the
    // caller's work (the other keys of a configuration section, say): the
    // reference is then none, like one that was not found.
    try {
        if (isClass) {
            UClass* cls = findClass(path);
            if (cls && (!property.metaClass || cls->isChildOf(property.metaClass))) found = cls;
        } else {
            UClass* required = property.propertyClass;
            if (!prefix.empty())
                if (UClass* named = findClass(prefix)) required = named;
            UObject* object = loadObject(path, required);
            if (object && (!property.propertyClass || object->isA(property.propertyClass))) found = object;
        }
    } catch (const std::exception&) {
        found = nullptr;
    }
    store<UObject*>(value, found);
    return found != nullptr;
}

// The end of a member's value inside struct text: the first "," or ")" outside
// double quotes and nested parentheses, or the end of the text.
size_t valueEnd(std::string_view text, size_t from) {
    int depth = 0;
    bool quoted = false;
    for (size_t i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (!quoted) {
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) return i;
                --depth;
            } else if (c == ',' && depth == 0) {
                return i;
            }
        }
    }
    return text.size();
}

// Only the members named in the text change; unknown members, bad indices and
// values that do not parse are passed over.
void importStruct(UStruct& structType, void* value, std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (isBlank(text[pos]) || text[pos] == '('))
        ++pos;
    while (pos < text.size()) {
        size_t equals = text.find('=', pos);
        if (equals == std::string_view::npos) break;
        std::string_view key = text.substr(pos, equals - pos);
        while (!key.empty() && (isBlank(key.front()) || key.front() == ','))
            key.remove_prefix(1);
        int64_t element = 0;
        if (size_t bracket = key.find('['); bracket != std::string_view::npos) {
            element = int64_t(readDecimal(key.substr(bracket + 1)));
            key = key.substr(0, bracket);
        }
        size_t end = valueEnd(text, equals + 1);
        std::string_view member = text.substr(equals + 1, end - equals - 1);
        Name name = findName(key);
        if (UProperty* property = name.isNone() ? nullptr : structType.findProperty(name)) {
            if (element >= 0 && element < property->arrayDim)
                property->importText(static_cast<uint8_t*>(value) + property->offset +
                                         element * property->elementSize(),
                                     member);
        }
        pos = end + 1;
    }
}

std::string exportStruct(const UStruct& structType, const void* value) {
    std::string text = "(";
    bool first = true;
    for (const UProperty* property : structType.properties) {
        int64_t step = property->elementSize();
        for (int32_t i = 0; i < property->arrayDim; ++i) {
            if (!first) text += ',';
            first = false;
            text += property->name.toString();
            if (property->arrayDim > 1) {
                text += '[';
                text += std::to_string(i);
                text += ']';
            }
            text += '=';
            const void* element = static_cast<const uint8_t*>(value) + property->offset + i * step;
            if (isText(property->propertyType)) {
                text += '"';
                text += property->exportText(element);
                text += '"';
            } else {
                text += property->exportText(element);
            }
        }
    }
    text += ')';
    return text;
}

} // namespace

std::string UProperty::exportText(const void* value) const {
    switch (propertyType) {
    case PropertyType::ByteProperty: {
        uint8_t v = read<uint8_t>(value);
        if (enumType && v < enumType->names.size()) return enumType->names[v].toString();
        return std::to_string(v);
    }
    case PropertyType::IntProperty:
        return std::to_string(read<int32_t>(value));
    case PropertyType::BoolProperty:
        return read<uint32_t>(value) ? "True" : "False";
    case PropertyType::FloatProperty: {
        // Fixed notation with six decimals, with a period whatever the C locale says.
        char buffer[64];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, double(read<float>(value)),
                                    std::chars_format::fixed, 6);
        return std::string(buffer, result.ptr);
    }
    case PropertyType::NameProperty:
        return Name::fromIndex(read<uint32_t>(value)).toString();
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return *static_cast<const std::string*>(value);
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return exportObject(read<const UObject*>(value));
    case PropertyType::StructProperty:
        return structType ? exportStruct(*structType, value) : std::string("()");
    default:
        return std::string();
    }
}

bool UProperty::importText(void* value, std::string_view text) const {
    switch (propertyType) {
    case PropertyType::ByteProperty:
        if (enumType) {
            for (size_t i = 0; i < enumType->names.size(); ++i) {
                if (equalsIgnoreCase(enumType->names[i].toString(), text)) {
                    store<uint8_t>(value, uint8_t(i));
                    return true;
                }
            }
        }
        store<uint8_t>(value, uint8_t(readDecimal(text)));
        return true;
    case PropertyType::IntProperty:
        store<int32_t>(value, int32_t(uint32_t(readDecimal(text))));
        return true;
    case PropertyType::BoolProperty: {
        bool on = equalsIgnoreCase(text, "true") || equalsIgnoreCase(text, "yes") || text == "1";
        store<uint32_t>(value, on ? 1 : 0);
        return true;
    }
    case PropertyType::FloatProperty:
        store<float>(value, readFloat(text));
        return true;
    case PropertyType::NameProperty:
        store<uint32_t>(value, Name::intern(text).index());
        return true;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
            text = text.substr(1, text.size() - 2);
        static_cast<std::string*>(value)->assign(text);
        return true;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return importObject(*this, value, text);
    case PropertyType::StructProperty:
        if (structType) importStruct(*structType, value, text);
        return true;
    default:
        return false;
    }
}

} // namespace vc
