/*
 * Checks T3D map text without making any actor and reports, by line number, what the import would
 * not take as written. checkMapSource splits the text into numbered lines, goes over them once to
 * collect the names of actors and brush models, and then again with a block state that sends each
 * line to its checker: placeableClass for actor headers, propertyFault for values, PolygonCheck
 * for polygon lists. An empty reason means that no fault was found. Classes, textures and other
 * objects are looked up in the running process, so the result depends on what can be found there.
 */
#include "editor/services/t3d_source_check.h"

#include "editor/geometry/poly.h"
#include "editor/geometry/poly_list_text.h"
#include "editor/services/t3d_export.h"
#include "editor/services/t3d_import.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/name.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <unordered_map>

namespace vc {
namespace {

// t3d_import.cpp has its own copy of this bit. The two must agree, or the check would pass classes
// that the import leaves out.
constexpr uint32_t kAbstractClass = 0x1;
// The vertices the polygon reader keeps; it drops the rest.
constexpr size_t kMaxVertices = 16;

bool space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The whitespace-separated words of the text.
std::vector<std::string_view> words(std::string_view text) {
    // The views point into `text` and own nothing. startsWith and PolygonCheck::line rely on this:
    // they find the rest of a line from the address at which a word ends.
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && space(text[at]))
            ++at;
        const size_t from = at;
        while (at < text.size() && !space(text[at]))
            ++at;
        if (at > from) out.push_back(text.substr(from, at - from));
    }
    return out;
}

// Whether the line starts with the two words, case ignored; `rest` is what follows.
bool startsWith(std::string_view line, std::string_view first, std::string_view second,
                std::string_view* rest = nullptr) {
    // Whole words are compared, so "Begin ActorX" is no "Begin Actor". In "Begin Actor
    // Class=Light" the second word ends at offset 11, and what follows is trimmed to
    // "Class=Light".
    const std::vector<std::string_view> w = words(line);
    if (w.size() < 2 || !equalsIgnoreCase(w[0], first) || !equalsIgnoreCase(w[1], second)) return false;
    if (rest) *rest = t3dTrimmed(line.substr(size_t(w[1].data() + w[1].size() - line.data())));
    return true;
}

// The value of KEY=value among the words, and whether every word is one of the keys.
bool keyedWords(std::string_view text, std::initializer_list<std::string_view> keys,
                std::unordered_map<std::string, std::string>& values, std::string& unknown) {
    // Stops at the first unknown word, which may leave `values` partly filled. Keys are stored in
    // lower case, so callers ask for "flags", not "Flags"; of a repeated key the last value stays.
    for (std::string_view word : words(text)) {
        const size_t equals = word.find('=');
        bool known = false;
        for (std::string_view key : keys)
            if (equals != std::string_view::npos && equalsIgnoreCase(word.substr(0, equals), key)) {
                values[t3dLowerCase(key)] = std::string(word.substr(equals + 1));
                known = true;
            }
        if (!known) {
            unknown = std::string(word);
            return false;
        }
    }
    return true;
}

// from_chars takes neither leading whitespace nor a plus sign, so both are removed first. The text
// must be used up to its end: "12x" stops at the x and fails. A number too large for T fails too,
// as does a minus sign when T is unsigned.
template <typename T> bool wholeNumber(std::string_view text, T& out) {
    text = t3dTrimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// Works like wholeNumber for a float. from_chars also reads "inf" and "nan", which the isfinite
// test turns away, while "1e99" fails as out of range.
bool realNumber(std::string_view text) {
    text = t3dTrimmed(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// Three numbers separated by commas.
bool vectorText(std::string_view text) {
    // The last part takes all that is left, so "1,2,3,4" fails on "3,4", and "1,2" fails because
    // the second comma is not found.
    for (int part = 0; part < 3; ++part) {
        const size_t comma = part < 2 ? text.find(',') : text.size();
        if (comma == std::string_view::npos || !realNumber(text.substr(0, comma))) return false;
        text = part < 2 ? text.substr(comma + 1) : std::string_view();
    }
    return true;
}

// The classes of what the text names: actors by their header's Name= and
// brush models by their Begin Brush Name=, lower case.
using TextNames = std::unordered_map<std::string, UClass*>;

// The last path part of a reference text, lower case, as the import keys it.
std::string referenceKey(std::string_view value) {
    // Has to give the same key as referenceKey in t3d_import.cpp, or a reference the import
    // resolves would be reported here.
    if (size_t quote = value.find('\''); quote != std::string_view::npos) value.remove_prefix(quote + 1);
    if (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    if (size_t dot = value.rfind('.'); dot != std::string_view::npos) value.remove_prefix(dot + 1);
    return t3dLowerCase(value);
}

// The end of a struct member's value: the first "," or ")" outside quotes
// and nested parentheses.
size_t memberEnd(std::string_view text, size_t from) {
    // In "A=(X=1,Y=2),B=3" the parenthesis raises depth to 1, so the comma at offset 6 is passed
    // over; the closing one at 10 lowers it to 0 and the comma at 11 ends the member. Characters
    // inside quotes do not count at all.
    int depth = 0;
    bool quoted = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        if (c == '(') ++depth;
        if (c == ')' || c == ',') {
            if (depth == 0) return i;
            if (c == ')') --depth;
        }
    }
    return text.size();
}

// Declared ahead because structFault and valueFault call each other: a member of a struct may be a
// struct itself.
std::string valueFault(const UProperty& property, std::string_view value, const TextNames& names);

std::string structFault(UStruct& type, std::string_view value, const TextNames& names) {
    value = t3dTrimmed(value);
    // The length is tested first, as front and back must not be called on an empty view; it also
    // keeps size() - 2 from wrapping below.
    if (value.size() < 2 || value.front() != '(' || value.back() != ')')
        return "a " + type.name.toString() + " value is written (Member=value,...)";
    const std::string_view inside = value.substr(1, value.size() - 2);
    size_t at = 0;
    // "()" has no members and passes, and members the text leaves out are no fault.
    while (at < inside.size()) {
        const size_t end = memberEnd(inside, at);
        const std::string_view member = t3dTrimmed(inside.substr(at, end - at));
        at = end + 1;
        const size_t equals = member.find('=');
        if (equals == std::string_view::npos) return "no '=' in the member " + std::string(member);
        std::string_view key = t3dTrimmed(member.substr(0, equals));
        int32_t element = 0;
        // Struct members carry their index in square brackets, actor properties in round ones.
        // With '[' found and ']' last, the length cannot wrap: "A[3]" gives 4 - 1 - 2 = 1
        // character.
        if (size_t bracket = key.find('['); bracket != std::string_view::npos) {
            if (key.back() != ']' || !wholeNumber(key.substr(bracket + 1, key.size() - bracket - 2), element))
                return "bad element index in " + std::string(key);
            key = key.substr(0, bracket);
        }
        const Name name = findName(key);
        UProperty* field = name.isNone() ? nullptr : type.findProperty(name);
        if (!field) return type.name.toString() + " has no member " + std::string(key);
        if (element < 0 || element >= field->arrayDim) return "element " + std::to_string(element) + " of " +
                                                                  std::string(key) + " is out of range";
        // Each level puts its own name in front, so a nested fault reads like "Location: X: 'abc'
        // is no number".
        const std::string fault = valueFault(*field, member.substr(equals + 1), names);
        if (!fault.empty()) return std::string(key) + ": " + fault;
    }
    return {};
}

std::string valueFault(const UProperty& property, std::string_view value, const TextNames& names) {
    value = t3dTrimmed(value);
    switch (property.propertyType) {
    case PropertyType::ByteProperty: {
        // An enum property takes one of the enum's names, in any case, or a plain number. The
        // number is held to the range of a byte, not to the count of names.
        if (property.enumType)
            for (Name n : property.enumType->names)
                if (equalsIgnoreCase(n.toString(), value)) return {};
        int32_t number = 0;
        if (wholeNumber(value, number) && number >= 0 && number <= 255) return {};
        return property.enumType ? "'" + std::string(value) + "' is no value of " + property.enumType->name.toString()
                                 : "'" + std::string(value) + "' is no number from 0 to 255";
    }
    case PropertyType::IntProperty: {
        // Read into 64 bits and then held against the 32-bit limits: 3000000000 is read without an
        // error and refused by the comparison.
        int64_t number = 0;
        if (wholeNumber(value, number) && number >= INT32_MIN && number <= INT32_MAX) return {};
        return "'" + std::string(value) + "' is no whole number";
    }
    case PropertyType::BoolProperty:
        for (const char* word : {"True", "False", "Yes", "No", "1", "0"})
            if (equalsIgnoreCase(value, word)) return {};
        return "'" + std::string(value) + "' is neither True nor False";
    case PropertyType::FloatProperty:
        return realNumber(value) ? std::string() : "'" + std::string(value) + "' is no number";
    case PropertyType::NameProperty:
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return {};
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty: {
        if (value.empty() || equalsIgnoreCase(value, "None")) return {};
        // A name from the text settles the matter: if its class does not fit, that is a fault, and
        // no other object of that name is sought. Class properties skip this step, as the blocks
        // of the text make actors and models, not classes.
        if (property.propertyType == PropertyType::ObjectProperty) {
            auto named = names.find(referenceKey(value));
            if (named != names.end()) {
                if (!property.propertyClass || (named->second && named->second->isChildOf(property.propertyClass)))
                    return {};
                return std::string(value) + " is no " + property.propertyClass->name.toString();
            }
        }
        // Looked up as the import looks it up, into a scratch reference.
        UObject* scratch = nullptr;
        bool found = false;
        // An exception from the lookup counts as not found, so one bad reference becomes a fault
        // on its line instead of ending the whole check.
        try {
            found = property.importText(&scratch, value);
        } catch (const std::exception&) {
            found = false;
        }
        return found ? std::string() : std::string(value) + " names no loaded object of the right class";
    }
    case PropertyType::StructProperty:
        return property.structType ? structFault(*property.structType, value, names) : "a value of no known type";
    // propertyFault filters types through carriesProperty, but structFault does not, so a struct
    // member can still lead here.
    default:
        return "a property the map text cannot set";
    }
}

// Must list the same names as isSkippedName in t3d_import.cpp, or the check would accept lines
// that the import ignores.
bool skippedName(std::string_view key) {
    for (const char* name : {"Name", "Level", "XLevel", "Region", "Brush"})
        if (equalsIgnoreCase(key, name)) return true;
    return false;
}

// Follows the tests of the importer's applyLine but returns a reason where that drops the line.
// The index is read more strictly: the import takes "Skins(2x)" as element 2, here it is a bad
// index.
std::string propertyFault(UClass* cls, std::string_view line, const TextNames& names) {
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return "not a Property=value line";
    std::string_view key = t3dTrimmed(line.substr(0, equals));
    int32_t index = 0;
    if (size_t paren = key.find('('); paren != std::string_view::npos) {
        if (key.back() != ')' || !wholeNumber(key.substr(paren + 1, key.size() - paren - 2), index))
            return "bad element index in " + std::string(key);
        key = key.substr(0, paren);
    }
    if (skippedName(key)) return std::string(key) + " is not taken from map text";
    const Name name = findName(key);
    UProperty* property = name.isNone() ? nullptr : cls->findProperty(name);
    if (!property) return cls->name.toString() + " has no property " + std::string(key);
    if (!t3d::carriesProperty(*property)) return std::string(key) + " is not taken from map text";
    if (index < 0 || index >= property->arrayDim)
        return "element " + std::to_string(index) + " of " + std::string(key) + " is out of range";
    const std::string fault = valueFault(*property, line.substr(equals + 1), names);
    return fault.empty() ? fault : std::string(key) + ": " + fault;
}

// The class a header names, when it is one the import places.
UClass* placeableClass(std::string_view header, std::string& fault) {
    const std::string path = t3dValue(header, "Class=");
    if (path.empty()) {
        fault = "the actor has no Class=";
        return nullptr;
    }
    UClass* cls = nullptr;
    try {
        // The same guard as in the import's classNamed: checking a misspelled package must not add
        // its name to the name table.
        const size_t dot = path.find('.');
        if (dot == std::string::npos || !findName(std::string_view(path).substr(0, dot)).isNone())
            cls = objects::findClass(path);
    } catch (const std::exception&) {
        cls = nullptr;
    }
    UClass* actor = objects::findClass("Engine.Actor");
    // The first test to fail gives the reason. A LevelInfo class passes, although importT3d leaves
    // it out in adding mode.
    if (!cls) fault = "no loaded class " + path;
    else if (!actor || !cls->isChildOf(actor)) fault = path + " is not an actor class";
    else if (cls->classFlags & kAbstractClass) fault = path + " is abstract";
    else return cls;
    return nullptr;
}

// The polygon list's lines, as the polygon reader takes them.
struct PolygonCheck {
    // Looked up once for all polygons. When it is null, each polygon line that names a texture is
    // a fault.
    UClass* textureClass = objects::findClass("Engine.Texture");
    // True from a "Begin Polygon" line that passed its tests until the next "End Polygon";
    // checkMapSource clears it when a new list begins.
    bool open = false;
    size_t vertices = 0;
    // What the import makes of the polygon's lines, to tell whether it keeps it.
    Poly polygon;
    // Kept apart from polygon.base, whose value alone cannot tell whether an Origin line was
    // there.
    bool originSeen = false;

    std::string begin(std::string_view rest) {
        std::unordered_map<std::string, std::string> values;
        std::string unknown;
        if (!keyedWords(rest, {"Item", "Texture", "Flags", "Link"}, values, unknown))
            return "unknown word " + unknown + " on the polygon line";
        uint32_t flags = 0;
        int32_t link = 0;
        // contains is asked first because operator[] would add a missing key with an empty value,
        // and wholeNumber refuses empty text.
        if (values.contains("flags") && !wholeNumber(values["flags"], flags)) return "bad Flags=" + values["flags"];
        if (values.contains("link") && !wholeNumber(values["link"], link)) return "bad Link=" + values["link"];
        if (values.contains("texture")) {
            const std::string& texture = values["texture"];
            if (texture.empty() || !textureClass || !objects::findObject(texture, textureClass))
                return "no loaded texture " + texture;
        }
        // Reached only when the header has passed every test. The reset keeps vertices of the
        // previous polygon from being counted with this one.
        open = true;
        vertices = 0;
        polygon = Poly{};
        originSeen = false;
        return {};
    }

    // Gets the lines of a list up to its "End PolyList", which checkMapSource handles itself.
    // Blank lines pass anywhere; other lines are told apart by their first words and need an open
    // polygon, except "Begin Polygon".
    std::string line(std::string_view line) {
        const std::vector<std::string_view> w = words(line);
        if (w.empty()) return {};
        if (startsWith(line, "Begin", "Polygon")) {
            if (open) return "a polygon begins inside another";
            std::string_view rest;
            startsWith(line, "Begin", "Polygon", &rest);
            return begin(rest);
        }
        if (!open) return "not a polygon line";
        if (startsWith(line, "End", "Polygon")) {
            // Closed before the tests, so that a faulty polygon does not make the next one look
            // nested.
            open = false;
            if (vertices < 3) return "a polygon needs three vertices";
            return finishImportedPolygon(polygon, originSeen)
                       ? std::string()
                       : "the polygon has no area (its vertices lie on one line or repeat)";
        }
        const std::string_view rest = t3dTrimmed(line.substr(size_t(w[0].data() + w[0].size() - line.data())));
        if (equalsIgnoreCase(w[0], "Pan")) {
            std::unordered_map<std::string, std::string> values;
            std::string unknown;
            int32_t pan = 0;
            // U and V may each be missing, but those given must be whole numbers.
            if (!keyedWords(rest, {"U", "V"}, values, unknown)) return "unknown word " + unknown + " on the Pan line";
            for (const auto& [key, value] : values)
                if (!wholeNumber(value, pan)) return "bad pan " + value;
            return {};
        }
        const bool vertex = equalsIgnoreCase(w[0], "Vertex");
        for (const char* key : {"Origin", "Normal", "TextureU", "TextureV", "Vertex"})
            if (equalsIgnoreCase(w[0], key)) {
                if (!vectorText(rest)) return std::string(key) + " needs three numbers X,Y,Z";
                // The count is tested before the vertex is stored, so the seventeenth is reported
                // and `polygon` holds 16 at most. A malformed vertex has returned above and is not
                // counted.
                if (vertex && ++vertices > kMaxVertices) return "a polygon keeps 16 vertices at most";
                // A Normal line is checked for its form only; its value does not go into
                // `polygon`.
                const Vector value = parseT3dVector(rest.data(), rest.size());
                if (vertex) polygon.vertices.push_back(value);
                if (equalsIgnoreCase(w[0], "Origin")) {
                    polygon.base = value;
                    originSeen = true;
                }
                if (equalsIgnoreCase(w[0], "TextureU")) polygon.textureU = value;
                if (equalsIgnoreCase(w[0], "TextureV")) polygon.textureV = value;
                return {};
            }
        return "unknown polygon line " + std::string(w[0]);
    }
};

} // namespace

// Faults come in line order, except the one for an actor block without an end, which is added last
// and bears the line of its "Begin Actor".
std::vector<MapSourceFault> checkMapSource(std::string_view text) {
    std::vector<std::pair<int32_t, std::string_view>> lines;
    // Lines are counted from 1 and blank ones are included, so the numbers match those a text
    // editor shows.
    for (size_t at = 0, number = 1; at < text.size(); ++number) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        lines.emplace_back(int32_t(number), t3dTrimmed(text.substr(at, end - at)));
        at = end + 1;
    }

    // What the references may name: the actors and brush models of the text.
    TextNames names;
    UClass* modelClass = objects::findClass("Engine.Model");
    UClass* current = nullptr;
    // Runs ahead of the checks because a property may name an actor whose block comes later.
    // Reasons are ignored here, as the second pass calls placeableClass again and reports them.
    for (const auto& [number, line] : lines) {
        std::string_view rest;
        std::string ignored;
        if (startsWith(line, "Begin", "Actor", &rest)) {
            current = placeableClass(rest, ignored);
            const std::string name = t3dValue(rest, "Name=");
            // Only actors of a placeable class are entered, since the import makes no others.
            if (!name.empty() && current) names[t3dLowerCase(name)] = current;
        } else if (startsWith(line, "Begin", "Brush", &rest)) {
            const std::string name = t3dValue(rest, "Name=");
            if (!name.empty()) names[t3dLowerCase(name)] = modelClass;
        }
    }

    std::vector<MapSourceFault> faults;
    // Follows the nesting of parseT3dActors: a block knows only its own end, so an "End Actor"
    // inside a brush block is reported as not a brush line and does not close the actor.
    enum class Block { None, Actor, Brush, PolyList } block = Block::None;
    UClass* cls = nullptr;
    bool hasBrush = false;
    PolygonCheck polygons;
    int32_t opened = 0;
    // Passes over empty reasons, so the result of a checker can be handed on without a test at
    // each call.
    auto fault = [&faults](int32_t line, std::string reason) {
        if (!reason.empty()) faults.push_back({line, std::move(reason)});
    };
    for (const auto& [number, line] : lines) {
        std::string_view rest;
        switch (block) {
        case Block::None:
            // Map lines are accepted anywhere between actors and need not come in pairs.
            if (line.empty() || startsWith(line, "Begin", "Map") || startsWith(line, "End", "Map")) break;
            if (startsWith(line, "Begin", "Actor", &rest)) {
                std::string reason;
                cls = placeableClass(rest, reason);
                fault(number, reason);
                hasBrush = false;
                opened = number;
                // Entered even when the class was refused, so that the lines of the block are not
                // reported as text outside one. cls is null then: property lines are skipped,
                // brush lines are still checked.
                block = Block::Actor;
            } else {
                fault(number, "text outside an actor block");
            }
            break;
        case Block::Actor:
            if (line.empty()) break;
            if (startsWith(line, "End", "Actor")) {
                block = Block::None;
            } else if (startsWith(line, "Begin", "Brush")) {
                // parseT3dActors would append the polygons of a second brush to the same
                // polyListText, making one brush of both.
                if (hasBrush) fault(number, "a second brush in one actor");
                hasBrush = true;
                block = Block::Brush;
            } else if (cls) {
                fault(number, propertyFault(cls, line, names));
            }
            break;
        case Block::Brush:
            if (line.empty()) break;
            if (startsWith(line, "Begin", "PolyList")) {
                block = Block::PolyList;
                // A list that ended inside a polygon leaves this set; clearing it keeps that fault
                // from carrying over into the next list.
                polygons.open = false;
            } else if (startsWith(line, "End", "Brush")) {
                block = Block::Actor;
            } else {
                fault(number, "not a brush line");
            }
            break;
        case Block::PolyList:
            if (startsWith(line, "End", "PolyList")) {
                if (polygons.open) fault(number, "the polygon list ends inside a polygon");
                block = Block::Brush;
            } else {
                fault(number, polygons.line(line));
            }
            break;
        }
    }
    // Whichever block is still open at the end of the text, the actor around it is open too, and
    // `opened` holds the line where it began.
    if (block != Block::None) fault(opened, "the actor block is not ended");
    return faults;
}

} // namespace vc
