// Default-properties lines read into a class's default object. Nothing here
// throws: a line that cannot be used is logged and the next one is read.

#include "compiler/class_index.h"
#include "compiler/default_properties.h"
#include "compiler/package_compiler.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/object.h"
#include "engine/core/property.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace vc::compiler {

namespace {

// Plain range tests accept any char, negative ones included, for which the standard isdigit is
// undefined, and do not depend on the locale.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isAlnum(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other character counts as 0, so a bad escape digit does not stop the reading: "\G1"
    // gives byte 1.
    return 0;
}

// The terminating NUL counts as well, which keeps the loops over quoted text inside the string.
bool endsQuoted(char c) {
    return c == 0 || c == '\r' || c == '\n';
}

// Writes exactly sizeof(T) bytes, so the caller must pass the type that the property stores: a
// bool goes in as uint32_t and a name as its index.
template <typename T> void store(uint8_t* element, T value) {
    std::memcpy(element, &value, sizeof value);
}

const char* skipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// The properties of a struct and its parents, parent first: the first match
// of a name counts.
const UProperty* findDefaultsTarget(const UStruct* structure, Name name) {
    std::vector<const UStruct*> chain;
    for (const UStruct* level = structure; level; level = level->superStruct())
        chain.push_back(level);
    for (auto level = chain.rbegin(); level != chain.rend(); ++level)
        for (const UField* field = (*level)->children; field; field = field->next)
            if (auto* property = dynamic_cast<const UProperty*>(field); property && property->name == name)
                return property;
    return nullptr;
}

// A base-10 number narrowed to 8 bits; the position after its digits.
const char* readByteNumber(const char* p, uint8_t* element) {
    *element = uint8_t(std::strtol(p, nullptr, 10));
    // All digits are passed over even when the number does not fit: 300 is stored as 44, its
    // remainder modulo 256.
    while (isDigit(*p))
        ++p;
    return p;
}

// Accepts None, Class'Path' or a bare path. The result is null when the text cannot be read or the
// quoted object is not found. An object that exists but does not fit the property is stored as
// null, and reading goes on.
const char* readObject(ClassIndex& index, const UProperty& property, const char* p, uint8_t* element) {
    std::string first;
    const char* start = p;
    p = readDefaultsToken(p, first, true);
    if (!p) return nullptr;
    // A ")" the path did not open closes the struct the value stands in. A
    // one-character token was not consumed: nothing to give back then.
    int32_t open = 0;
    for (char c : first)
        open += c == '(' ? 1 : c == ')' ? -1 : 0;
    // In "(Tex=None)" the path token is "None)", with one bracket too many. It is dropped and the
    // position moves back onto it, where readStruct expects the end of the struct. "Foo(1)" is
    // balanced and stays whole.
    for (; open < 0 && !first.empty() && first.back() == ')'; ++open) {
        first.pop_back();
        if (p > start) --p;
    }
    if (strcasecmp(first.c_str(), "None") == 0) {
        store<UObject*>(element, nullptr);
        return p;
    }
    p = skipBlanks(p);
    UObject* object = nullptr;
    if (*p == '\'') {
        std::string second;
        p = readDefaultsToken(p + 1, second, true);
        // A path that ends before the closing quote fails before anything is stored, so the
        // element keeps its earlier value.
        if (!p || *p != '\'') return nullptr;
        ++p;
        UClass* named = index.findObject(first);
        if (named) {
            object = findObjectByPath(named, second);
            // Loading is tried only for a path with a dot, after the search in memory has failed.
            // The index then catches up, because loading may have created objects it does not know
            // yet.
            if (!object && second.find('.') != std::string::npos) {
                object = objects::loadObject(second, named);
                index.catchUp();
            }
        }
        if (!object) {
            store<UObject*>(element, nullptr);
            return nullptr;
        }
    } else {
        object = findObjectByPath(property.propertyClass, first);
    }
    // An object of another class than the property's would be read through
    // the property's layout later.
    if (object && property.propertyClass && !object->isA(property.propertyClass)) object = nullptr;
    // A class property needs more than the right object type: the value has to be a class itself
    // and, where metaClass is set, derive from it.
    if (property.propertyType == PropertyType::ClassProperty) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls || (property.metaClass && !cls->isChildOf(property.metaClass))) object = nullptr;
    }
    store(element, object);
    return p;
}

// Passes over a struct member value that no member takes: up to a "," or ")"
// outside parentheses and quotes. Null when the line ends first.
const char* skipMemberValue(const char* p) {
    int depth = 0;
    for (;; ++p) {
        char c = *p;
        if (endsQuoted(c)) return nullptr;
        if (c == '"') {
            // Commas and brackets inside quotes do not count. The loop stops on the closing quote,
            // and the outer step then moves past it.
            for (++p; *p != '"'; ++p)
                if (endsQuoted(*p)) return nullptr;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' || c == ',') {
            // The position stays on the delimiter, which readStruct examines next. From
            // "(1,2),B=3" the comma inside the brackets is passed at depth 1, and the result
            // points at the one before B.
            if (depth == 0) return p;
            if (c == ')') --depth;
        }
    }
}

// Members are stored as they are read, so a failure further on leaves the earlier ones set.
// Members that the text does not mention keep their values, and "()" changes nothing.
const char* readStruct(ClassIndex& index, const UStruct* structure, const char* p, uint8_t* value) {
    if (*p != '(') return nullptr;
    ++p;
    if (*p == ')') return p + 1;
    for (;;) {
        const char* equals = std::strchr(p, '=');
        if (!equals) return nullptr;
        std::string memberName(p, equals);
        long element = 0;
        if (size_t bracket = memberName.find('['); bracket != std::string::npos) {
            size_t digits = bracket + 1, end = digits;
            while (end < memberName.size() && isDigit(memberName[end]))
                ++end;
            // The subscript must have digits and end the name. In "Skins[2]" the bracket is at 5
            // and the digit at 6, so end is 7, where the "]" must be the last of the 8 characters.
            if (end == digits || end + 1 != memberName.size() || memberName[end] != ']') return nullptr;
            element = std::strtol(memberName.c_str() + digits, nullptr, 10);
            memberName.resize(bracket);
        }
        p = equals + 1;

        const char* after = nullptr;
        Name name = findName(memberName);
        if (name != Name()) {
            const UProperty* member = findDefaultsTarget(structure, name);
            // The index is compared as a long before any address is formed, so a huge number is
            // not shortened into range. A member that fails these tests has its value skipped.
            if (member && member->arrayDim > element && member->elementSize() != 0 &&
                isDefaultsProperty(*member)) {
                after = importPropertyValue(index, *member, p,
                                            value + member->offset + element * member->elementSize());
                // A known member with an unreadable value fails the whole struct, whereas an
                // unknown member is merely passed over.
                if (!after) return nullptr;
            }
        }
        p = after ? after : skipMemberValue(p);
        if (!p) return nullptr;

        if (*p == ',') {
            ++p;
            // A comma before the closing bracket is accepted, as in "(X=1,)".
            if (*p == ')') return p + 1;
        } else if (*p == ')') {
            return p + 1;
        } else {
            return nullptr;
        }
    }
}

const char* readFixedArray(ClassIndex& index, const UProperty& property, const char* p, uint8_t* value) {
    if (*p != '(' || !property.inner) return nullptr;
    ++p;
    int64_t step = property.inner->elementSize();
    // Each element must be present. With a count of 3, "(1,2,3)" and "(1,2,3,)" are read, while
    // "(1,2)" fails at the missing second comma with two elements already stored.
    for (int32_t i = 0; i < property.fixedCount; ++i) {
        if (i) {
            if (*p != ',') return nullptr;
            ++p;
        }
        p = importPropertyValue(index, *property.inner, p, value + i * step);
        if (!p) return nullptr;
    }
    if (*p == ',') ++p;
    return *p == ')' ? p + 1 : nullptr;
}

} // namespace

const char* readDefaultsToken(const char* p, std::string& token, bool path) {
    token.clear();
    if (*p == '"') {
        for (++p; *p != '"';) {
            if (endsQuoted(*p)) return nullptr;
            if (*p == '\\') {
                if (p[1] == '\\') {
                    token += '\\';
                    p += 2;
                    continue;
                }
                // The first character is tested before the second, so nothing behind the
                // terminating NUL is read when the text ends right after the backslash.
                if (endsQuoted(p[1]) || endsQuoted(p[2])) return nullptr;
                // Reverses the escapes of quotedText: \22 gives 16 * 2 + 2 = 34, the double quote.
                token += char(16 * hexValue(p[1]) + hexValue(p[2]));
                p += 3;
                continue;
            }
            token += *p++;
        }
        return p + 1;
    }
    // A word has to start with a letter or digit; "_" and "-" count from the second character on.
    // "_x" therefore gives the single-character token "_".
    if (isAlnum(*p)) {
        const char* start = p;
        while (isAlnum(*p) || *p == '_' || *p == '-' || (path && (*p == '.' || *p == '(' || *p == ')')))
            ++p;
        token.assign(start, p);
        return p;
    }
    if (*p) token = *p;
    return p;
}

const char* importPropertyValue(ClassIndex& index, const UProperty& property, const char* p,
                                uint8_t* element) {
    std::string token;
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
        if (property.enumType) {
            const char* after = readDefaultsToken(p, token, false);
            // The tag is tried first. A text that matches none falls through to the number test
            // below, which starts again at the original position.
            if (Name name = findName(token); after && name != Name()) {
                const std::vector<Name>& names = property.enumType->names;
                for (size_t i = 0; i < names.size(); ++i)
                    if (names[i] == name) {
                        *element = uint8_t(i);
                        return after;
                    }
            }
        }
        return isDigit(*p) ? readByteNumber(p, element) : nullptr;
    case PropertyType::IntProperty:
        // Text that does not start like a number leaves the element alone and returns the same
        // position, so this is not reported as a failure.
        if (!isDigit(*p) && *p != '-') return p;
        store(element, int32_t(std::strtol(p, nullptr, 10)));
        while (isDigit(*p) || *p == '-')
            ++p;
        return p;
    case PropertyType::BoolProperty: {
        const char* after = readDefaultsToken(p, token, false);
        if (!after) return nullptr;
        if (token == "1" || strcasecmp(token.c_str(), "True") == 0) {
            store<uint32_t>(element, 1);
        } else if (token == "0" || strcasecmp(token.c_str(), "False") == 0) {
            store<uint32_t>(element, 0);
        } else {
            return nullptr;
        }
        return after;
    }
    case PropertyType::FloatProperty:
        store(element, float(std::strtod(p, nullptr)));
        // Skips whatever follows the number up to a delimiter, so "1.5f," stores 1.5 and stops at
        // the comma. Text that is not a number stores 0.
        while (*p && *p != ',' && *p != '\r' && *p != '\n' && *p != ')')
            ++p;
        return p;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return readObject(index, property, p, element);
    case PropertyType::NameProperty: {
        const char* after = readDefaultsToken(p, token, false);
        if (!after) return nullptr;
        // Built from the token instead of looked up with findName, because a value may be a name
        // that is not in use yet.
        store(element, Name(token).index());
        return after;
    }
    case PropertyType::StrProperty:
    case PropertyType::StringProperty: {
        // A text without quotes ends at the first character that cannot belong to a word, so one
        // with blanks has to be quoted.
        const char* after = readDefaultsToken(p, token, false);
        if (!after) return nullptr;
        *reinterpret_cast<std::string*>(element) = std::move(token);
        return after;
    }
    case PropertyType::StructProperty:
        return property.structType ? readStruct(index, property.structType, p, element) : nullptr;
    case PropertyType::FixedArrayProperty:
        return readFixedArray(index, property, p, element);
    case PropertyType::ArrayProperty:
    case PropertyType::MapProperty:
    case PropertyType::PointerProperty:
        // These types are not read from text. Returning the position instead of null keeps this
        // from counting as a failure, and the element stays as it was.
        return p;
    default:
        return nullptr;
    }
}

void importDefaultProperties(PackageCompilerState& state, UClass* cls, const std::string& text) {
    UObject* defaults = cls->defaultObject.get();
    if (!defaults || !defaults->values) return;
    const std::string path = cls->pathName();
    auto report = [&](const std::string& message) { state.logLine(path + ": " + message); };

    size_t start = 0;
    // Lines are applied in order, so a later line for the same element overwrites an earlier one.
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end;
        // Takes CR LF, a lone CR or a lone LF as one line end. Blank lines are dropped further
        // down.
        if (start < text.size() && text[start] == '\r') ++start;
        if (start < text.size() && text[start] == '\n') ++start;

        const char* p = skipBlanks(line.c_str());
        if (!*p) continue;
        const char* stop = std::strpbrk(p, "=(");
        // A line with neither sign, such as a lone brace, is no assignment and is passed over
        // without a report.
        if (!stop) continue;
        std::string name(p, stop);
        long element = 0;
        const char* value = stop + 1;
        if (*stop == '(') {
            // A subscript that does not start with a number reads as 0, so "Skins()=" sets the
            // first element.
            element = std::strtol(stop + 1, nullptr, 10);
            const char* close = std::strchr(stop + 1, ')');
            if (!close) {
                report("Missing ')' in default properties subscript: " + line);
                continue;
            }
            if (close[1] != '=') {
                report("Missing '=' in default properties assignment: " + line);
                continue;
            }
            value = close + 2;
        }

        Name found = findName(name);
        const UProperty* property = found == Name() ? nullptr : findDefaultsTarget(cls, found);
        if (!property) {
            report("Unknown property in defaults: " + line);
            continue;
        }
        // Has to come before the address is formed, since an index outside the array would make
        // the import write over other properties or past the block.
        if (element < 0 || element >= property->arrayDim) {
            report("Out of bound array default property");
            continue;
        }
        static const Name nameProperty("Name");
        // A line for the object's own name is recognised but has no effect, and it is not
        // reported.
        if (property->name == nameProperty) continue;
        importPropertyValue(state.classIndex, *property, value,
                            defaults->values + property->offset + element * property->elementSize());
    }
}

} // namespace vc::compiler
