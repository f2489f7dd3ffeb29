// Writes well-formed T3D text from the input: a level info, a builder brush
// and up to six actors of engine classes with properties set from the input
// (numbers, names, strings with quotes and line breaks, references between
// the actors) and brushes of cube or cylinder shape, exported; the text, in
// a varied form (LF line ends, indentation), is imported into a second level
// that has actors of its own. Replacing, it is exported again and the two
// texts must say the same apart from object names and the lines the import
// passes over; then a second replace whose references name the level's
// actors by path must leave no new actor referring to one it killed. Adding,
// the level's actors stay and the new ones follow them.

#include "editor/geometry/primitive_brushes.h"
#include "editor/services/t3d_export.h"
#include "editor/services/t3d_import.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object_references.h"
#include "engine/core/property.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "fuzz/byte_input.h"
#include "fuzz/t3d_level.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

using namespace vc;

using Input = ByteInput;

const char* const kClasses[] = {"Engine.Light",   "Engine.Trigger",  "Engine.PathNode", "Engine.PlayerStart",
                                "Engine.ZoneInfo", "Engine.Mover",   "Engine.Brush",    "Engine.Teleporter"};
const char* const kNames[] = {"Lamp", "Door", "a", "Zz9", "Trigger0"};
const char kLetters[] = "ab \"'=()\r\nZ,.";

bool skipped(const UProperty& property) {
    static const Name names[] = {Name("Level"), Name("XLevel"), Name("Region"), Name("Brush")};
    for (Name n : names)
        if (property.name == n) return true;
    return false;
}

// Sets one element of a property the exporter writes from the input.
void setElement(Input& in, UObject* actor, const UProperty& property, const std::vector<UObject*>& actors) {
    uint8_t* at = actor->values + property.offset + int64_t(in.byte() % property.arrayDim) * property.elementSize();
    switch (property.propertyType) {
    case PropertyType::ByteProperty:
        *at = in.byte();
        break;
    case PropertyType::IntProperty: {
        // Unsigned arithmetic: the top byte may make the value the lowest int.
        const int32_t v = int32_t((uint32_t(in.byte()) << 24 | uint32_t(in.byte()) << 3) - 1000u);
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case PropertyType::BoolProperty: {
        const uint32_t v = in.byte() & 1;
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case PropertyType::FloatProperty: {
        const float v = float(int16_t(uint16_t(in.byte() << 8 | in.byte()))) * 0.125f;
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case PropertyType::NameProperty: {
        const Name v(kNames[in.byte() % std::size(kNames)]);
        std::memcpy(at, &v, sizeof v);
        break;
    }
    case PropertyType::StrProperty:
    case PropertyType::StringProperty: {
        std::string& text = *reinterpret_cast<std::string*>(at);
        text.clear();
        for (int n = in.byte() % 8; n > 0; --n)
            text += kLetters[in.byte() % (sizeof kLetters - 1)];
        break;
    }
    case PropertyType::ObjectProperty: {
        UObject* v = actors[in.byte() % actors.size()];
        if (in.byte() & 1) v = nullptr;
        if (v && property.propertyClass && !v->isA(property.propertyClass)) v = nullptr;
        std::memcpy(at, &v, sizeof v);
        break;
    }
    default:
        break;
    }
}

// The lines of a text without XLevel, Region and polygon normals, with the actors' and
// models' names replaced by their places ("#2", "#m"): names differ, places
// must not.
std::vector<std::string> comparable(const std::string& text, ULevel* level) {
    const std::string package = level->outer->name.toString() + ".";
    std::unordered_map<std::string, std::string> places;
    for (size_t i = 0; i < level->actors.size(); ++i) {
        places[level->actors[i]->name.toString()] = "#" + std::to_string(i);
        if (UObject* model = readField<UObject*>(level->actors[i], offsets::Actor::Brush))
            places[model->name.toString()] = "#m";
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(at, end - at);
        at = end;
        if (line.starts_with("    XLevel=") || line.starts_with("    Region=")) continue;
        // The polygon reader derives normals from the vertices again.
        if (line.starts_with("             Normal ")) continue;
        if (line.starts_with("Begin Actor") || line.starts_with("    Begin Brush")) line.erase(line.find(" Name="));
        for (size_t from = 0; (from = line.find(package, from)) != std::string::npos;) {
            size_t stop = from + package.size();
            while (stop < line.size() && std::isalnum(static_cast<unsigned char>(line[stop])))
                ++stop;
            auto place = places.find(line.substr(from + package.size(), stop - from - package.size()));
            const std::string token = place == places.end() ? "#?" : place->second;
            line.replace(from, stop - from, token);
            from += token.size();
        }
        lines.push_back(line);
    }
    return lines;
}

std::string varied(const std::string& text, uint8_t how) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        if (lineStart && (how & 4)) out += " \t ";
        lineStart = c == '\n';
        if (c == '\r' && (how & 2)) continue;
        out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fuzz::noLeakCheckPerInput(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::T3dLevel& source = *[] {
        startEngine(KELVOX_FUZZ_GAME_DATA);
        return new fuzz::T3dLevel("FuzzT3dSource");
    }();
    static fuzz::T3dLevel& target = *new fuzz::T3dLevel("FuzzT3dTarget");

    Input in{data, size, 1.0f};
    const uint8_t how = in.byte();
    ULevel* level = source.level();
    UObject* package = level->outer;
    for (int n = in.byte() % 7; n > 0; --n) {
        UObject* actor = objects::constructObject(objects::findClass(kClasses[in.byte() % std::size(kClasses)]), package,
                                                  Name(), 0);
        actor->loaded = true;
        level->actors.push_back(actor);
    }
    for (UObject* actor : level->actors) {
        writeField(actor, offsets::Actor::Level, level->actors[0]);
        const Vector at{float(int8_t(in.byte())) * 4, float(int8_t(in.byte())) * 4, float(int8_t(in.byte())) * 4};
        writeField(actor, offsets::Actor::Location, at);
        std::vector<const UProperty*> carried;
        for (const UProperty* property : actor->objectClass->allProperties())
            if (t3d::carriesProperty(*property) && !skipped(*property) &&
                actor->objectClass->findProperty(property->name) == property)
                carried.push_back(property);
        for (int n = in.byte() % 6; n > 0 && !carried.empty(); --n)
            setElement(in, actor, *carried[in.byte() % carried.size()], level->actors);
        if (actor->isA(objects::findClass("Engine.Brush")) && (in.byte() & 1)) {
            auto* model = static_cast<UModel*>(objects::constructObject(objects::findClass("Engine.Model"), package, Name(), 0));
            auto* polys = static_cast<UPolys*>(objects::constructObject(objects::findClass("Engine.Polys"), package, Name(), 0));
            model->polys = polys;
            if (in.byte() & 1) buildCubeBrush(*polys, nullptr, 8 + in.byte(), 8 + in.byte(), 8 + in.byte());
            else buildCylinderBrush(*polys, 3 + in.byte() % 10, nullptr, 8 + in.byte(), 8 + in.byte());
            writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
        }
    }
    const std::string first = exportT3dMap(level->actors);
    std::string text = varied(first, how);
    ULevel* into = target.level();
    const std::vector<UObject*> old = into->actors;
    if (how & 8) {
        // Adding: every actor but the level info joins the level's own, which stay alive.
        const std::vector<UObject*> made = importT3d(into, text, false);
        std::vector<UObject*> expected = old;
        expected.insert(expected.end(), made.begin(), made.end());
        if (made.size() + 1 != level->actors.size() || into->actors != expected) std::abort();
        for (UObject* actor : old)
            if (actor->pendingKill) std::abort();
        for (UObject* actor : made)
            if (readField<UObject*>(actor, offsets::Actor::Level) != old[0]) std::abort();
    } else {
        const std::vector<UObject*> made = importT3d(into, text, true);
        const std::string second = exportT3dMap(into->actors);
        if (made.size() != level->actors.size() || comparable(first, level) != comparable(second, into)) {
            std::fprintf(stderr, "first:\n%s\nsecond:\n%s\n", first.c_str(), second.c_str());
            std::abort();
        }
        // The text brings its own level info and builder brush: every old actor goes.
        for (UObject* actor : old)
            if (!actor->pendingKill) std::abort();
        // A second replace whose references name, by path, actors that it kills.
        std::string named;
        for (int n = in.byte() % 4; n > 0; --n) {
            UClass* cls = objects::findClass(kClasses[in.byte() % std::size(kClasses)]);
            named += "Begin Actor Class=" + cls->name.toString() + "\r\n";
            for (int k = in.byte() % 4; k > 0; --k) {
                std::vector<const UProperty*> references;
                for (const UProperty* property : cls->allProperties())
                    if (property->propertyType == PropertyType::ObjectProperty && t3d::carriesProperty(*property) &&
                        !skipped(*property))
                        references.push_back(property);
                if (references.empty()) break;
                const UProperty* property = references[in.byte() % references.size()];
                const UObject* to = into->actors[in.byte() % into->actors.size()];
                named += property->name.toString() + "=" + to->objectClass->name.toString() + "'" +
                         into->outer->name.toString() + "." + to->name.toString() + "'\r\n";
            }
            named += "End Actor\r\n";
        }
        for (UObject* actor : importT3d(into, named, true)) {
            auto live = [](UObject*& reference) {
                if (reference && reference->pendingKill) std::abort();
            };
            objects::visitReferences(actor->objectClass->properties, actor->values, live);
        }
    }
    source.reset();
    target.reset();
    return 0;
}
