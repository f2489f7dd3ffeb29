/*
 * Turns T3D text into live actors of a level. parseT3dActors cuts the text into records; importT3d
 * then constructs an actor for each usable record, with a brush model where one is recorded,
 * applies the stored property lines, puts the actors into the level's list, and last writes Level
 * and Region and rebuilds brush BSPs. The Importer carries the tables of old names from the
 * construction to the property lines. Construction has to finish before the first line is applied,
 * because a line may refer to an actor further down the text.
 */
#include "editor/services/t3d_import.h"

#include "editor/geometry/brush_actors.h"
#include "editor/geometry/bsp_build.h"
#include "editor/geometry/poly_list_text.h"
#include "editor/services/t3d_export.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object_references.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vc {

namespace {

// Objects made by an import, as the editor makes its own.
constexpr uint32_t kImportFlags = 0x70001;
constexpr uint32_t kAbstractClass = 0x1;

bool space(char c) {
    // The cast is needed because isspace is undefined for negative values other than EOF, and
    // bytes above 127 are negative where char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// True when the line starts with the two words; `rest` is what follows them.
bool startsWith(std::string_view line, const char* first, const char* second, T3dLine& rest) {
    // Each match consumes its word, so the second is sought where the first ended. After a false
    // return `rest` may already stand past the first word, so callers read it only on success.
    rest = T3dLine{line.data(), line.size()};
    return rest.matchWord(first) && rest.matchWord(second);
}
bool startsWith(std::string_view line, const char* first, const char* second) {
    T3dLine rest;
    return startsWith(line, first, second, rest);
}

// The class a header names. A dotted path whose package name the process has
// never seen names no class: looking it up would only add the name to the
// name table.
UClass* classNamed(const std::string& path) {
    if (path.empty()) return nullptr;
    const size_t dot = path.find('.');
    if (dot != std::string::npos && findName(std::string_view(path).substr(0, dot)).isNone()) return nullptr;
    try {
        return objects::findClass(path);
    } catch (const std::exception&) {
        return nullptr; // a damaged package: no class, like an unknown one
    }
}

// strtol's reading of base-10 digits after optional whitespace and a sign;
// none when the number does not fit 32 bits.
std::optional<int32_t> elementIndex(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && space(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Reading stops at the first character that is no digit, so "3)" from a key such as "Skins(3)"
    // gives 3, and text without digits gives 0.
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stops long before 64 bits could overflow, however many digits follow. The bound is one
        // above the largest int32 because the sign is not applied yet: "-2147483648" must get
        // through here, while "2147483648" is refused by the range test after the loop.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return int32_t(value);
}

// The last path part of an object reference text, lower-cased:
// "Light'MyLevel.Light3'" gives "light3".
std::string referenceKey(std::string_view value) {
    // The class part goes first, so that in "Engine.Light'Light3'" its dot is not taken for the
    // last one of the path. Plain text such as "Light3" is only lower-cased.
    if (size_t quote = value.find('\''); quote != std::string_view::npos) value.remove_prefix(quote + 1);
    if (!value.empty() && value.back() == '\'') value.remove_suffix(1);
    if (size_t dot = value.rfind('.'); dot != std::string_view::npos) value.remove_prefix(dot + 1);
    return t3dLowerCase(value);
}

// An object property takes a live object of its class (any object when it
// names none): a reference never holds an object its code does not expect.
bool accepts(const UProperty& property, const UObject* object) {
    return object && !object->pendingKill && (!property.propertyClass || object->isA(property.propertyClass));
}

// importT3d writes Level and Region itself, and Brush from the actor's brush block, so a property
// line must not set them. skippedName in t3d_source_check.cpp holds the same five names; change
// both together.
bool isSkippedName(Name name) {
    static const Name skipped[] = {Name("Name"), Name("Level"), Name("XLevel"), Name("Region"), Name("Brush")};
    for (Name s : skipped)
        if (name == s) return true;
    return false;
}

// The state that the property lines of one import share. `references` must be complete before the
// first applyLine call.
struct Importer {
    ULevel* level;
    bool replacing;
    // Old names of the imported actors and brush models, lower case.
    std::unordered_map<std::string, UObject*> references;
    // Adding mode: the level's own actors by lower-case name, the first of each.
    std::unordered_map<std::string, UObject*> levelActors;
    // A flag of its own, since an empty table can also mean a level without live actors.
    bool levelActorsListed = false;

    // The table is filled at the first lookup, so an import without object references does not pay
    // for it. That moment lies before importT3d appends the new actors, so only actors the level
    // already had are found here.
    UObject* levelActorNamed(const std::string& key) {
        if (!levelActorsListed) {
            levelActorsListed = true;
            for (UObject* actor : level->actors)
                if (actor && !actor->pendingKill) levelActors.emplace(t3dLowerCase(actor->name.toString()), actor);
        }
        auto found = levelActors.find(key);
        return found == levelActors.end() ? nullptr : found->second;
    }

    // Sets one element from a line such as "Skins(2)=Texture'Pack.Wood'": property Skins, index 2,
    // the rest as value. Only the first '=' splits the line, so a value may contain more of them.
    // A line that fails a test is dropped without a report and the element stays as it was.
    void applyLine(UObject* actor, std::string_view line) {
        const size_t equals = line.find('=');
        if (line.empty() || equals == std::string_view::npos) return;
        std::string_view key = t3dTrimmed(line.substr(0, equals));
        const std::string_view value = t3dTrimmed(line.substr(equals + 1));
        int32_t index = 0;
        if (size_t paren = key.find('('); paren != std::string_view::npos) {
            const std::optional<int32_t> read = elementIndex(key.substr(paren + 1));
            if (!read) return;
            index = *read;
            key = key.substr(0, paren);
        }
        const Name name = findName(key);
        if (name.isNone() || isSkippedName(name)) return;
        UProperty* property = actor->objectClass->findProperty(name);
        // Only what the exporter writes may be set: pasted text must not reach
        // native or transient engine fields, arrays, maps or pointers.
        if (!property || !t3d::carriesProperty(*property)) return;
        // Keeps the address computed next inside the property: with an arrayDim of 4, indexes 0 to
        // 3 pass. elementIndex can return a negative number, hence the lower bound.
        if (index < 0 || index >= property->arrayDim) return;
        uint8_t* element = actor->values + property->offset + int64_t(index) * property->elementSize();
        if (property->propertyType == PropertyType::ObjectProperty) {
            const std::string ref = referenceKey(value);
            // Tried in order: an object made by this import wins over a level actor of the same
            // name, so pasted actors that refer to one another stay linked among the copies.
            UObject* candidates[2] = {nullptr, nullptr};
            if (!ref.empty()) {
                if (auto found = references.find(ref); found != references.end()) candidates[0] = found->second;
                if (!replacing) candidates[1] = levelActorNamed(ref);
            }
            for (UObject* candidate : candidates) {
                if (accepts(*property, candidate)) {
                    std::memcpy(element, &candidate, sizeof candidate);
                    return;
                }
            }
        }
        // Also reached by object references that neither table could satisfy, such as the path of
        // a texture; importText then reads the text itself.
        property->importText(element, value);
    }
};

} // namespace

std::string_view t3dTrimmed(std::string_view text) {
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string t3dLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string t3dValue(std::string_view line, std::string_view key) {
    // Lower-casing works byte by byte and keeps the length, so a position found in lowerLine also
    // holds in `line`, from which the value is cut with its case kept.
    const std::string lowerLine = t3dLowerCase(line), lowerKey = t3dLowerCase(key);
    size_t from = 0;
    while (true) {
        const size_t at = lowerLine.find(lowerKey, from);
        if (at == std::string::npos) return std::string();
        // The key must start a word: for "Name=" in "BrushName=A Name=B" the match inside
        // BrushName= is passed over and "B" is returned.
        if (at == 0 || space(line[at - 1])) {
            size_t end = at + lowerKey.size();
            while (end < line.size() && !space(line[end]))
                ++end;
            return std::string(line.substr(at + lowerKey.size(), end - at - lowerKey.size()));
        }
        from = at + 1;
    }
}

std::vector<T3dActorRecord> parseT3dActors(std::string_view text) {
    std::vector<T3dActorRecord> records;
    // The flags nest: inPolyList is set only within a brush block and inBrush only within an
    // actor, so the tests below go from the innermost block outwards. An "End Actor" inside an
    // open brush block therefore does not end the actor.
    bool inActor = false, inBrush = false, inPolyList = false;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        const size_t end = lf == std::string_view::npos ? text.size() : lf;
        const std::string_view line = t3dTrimmed(text.substr(at, end - at));
        at = end + 1;
        T3dLine rest;
        if (!inActor) {
            if (startsWith(line, "Begin", "Actor", rest)) {
                const std::string_view tail(rest.start, rest.length);
                // A record is added even when its class is not found, so that the lines of the
                // block have a place to go; importT3d passes over it later.
                T3dActorRecord& record = records.emplace_back();
                record.classObject = classNamed(t3dValue(tail, "Class="));
                record.name = t3dValue(tail, "Name=");
                inActor = true;
            }
            continue;
        }
        T3dActorRecord& record = records.back();
        if (inPolyList) {
            // The "End PolyList" line is stored as well, before it closes the block.
            record.polyListText.append(line);
            record.polyListText += '\n';
            if (startsWith(line, "End", "PolyList")) inPolyList = false;
        } else if (inBrush) {
            if (startsWith(line, "Begin", "PolyList")) inPolyList = true;
            else if (startsWith(line, "End", "Brush")) inBrush = false;
        } else if (startsWith(line, "Begin", "Brush", rest)) {
            record.hasBrush = true;
            record.brushName = t3dValue(std::string_view(rest.start, rest.length), "Name=");
            inBrush = true;
        } else if (startsWith(line, "End", "Actor")) {
            inActor = inBrush = inPolyList = false;
        } else {
            record.propertyLines.emplace_back(line);
        }
    }
    return records;
}

std::vector<UObject*> importT3d(ULevel* level, std::string_view text, bool replacing) {
    std::vector<UObject*> made;
    if (!level) return made;
    UClass* actorClass = objects::findClass("Engine.Actor");
    UClass* levelInfoClass = objects::findClass("Engine.LevelInfo");
    UClass* brushClass = objects::findClass("Engine.Brush");
    UObject* package = level->outermost();
    // madeFrom keeps pointers into this vector, so it must not grow or be moved while they are in
    // use.
    const std::vector<T3dActorRecord> records = parseT3dActors(text);

    Importer importer{level, replacing, {}, {}, false};
    std::vector<const T3dActorRecord*> madeFrom;
    for (const T3dActorRecord& record : records) {
        UClass* cls = record.classObject;
        if (!cls || !actorClass || !cls->isChildOf(actorClass) || (cls->classFlags & kAbstractClass)) continue;
        if (!replacing && levelInfoClass && cls->isChildOf(levelInfoClass)) continue;
        UObject* actor = objects::constructObject(cls, package, Name(), kImportFlags);
        if (!actor || !actor->values) continue;
        actor->loaded = true;
        // Assignment overwrites, so when two blocks bear one name the later actor receives the
        // references.
        if (!record.name.empty()) importer.references[t3dLowerCase(record.name)] = actor;
        if (record.hasBrush) {
            auto* model = dynamic_cast<UModel*>(objects::constructObject(findEngineClass("Model"), package, Name(),
                                                                         kImportFlags));
            auto* polys = dynamic_cast<UPolys*>(objects::constructObject(findEngineClass("Polys"), package, Name(),
                                                                         kImportFlags));
            if (model && polys) {
                model->loaded = polys->loaded = true;
                importPolyList(*polys, record.polyListText.data(), record.polyListText.size());
                model->polys = polys;
                geometry::refreshBounds(*model);
                // Written directly because applyLine passes over Brush lines.
                writeField(actor, offsets::Actor::Brush, static_cast<UObject*>(model));
                if (!record.brushName.empty()) importer.references[t3dLowerCase(record.brushName)] = model;
            }
        }
        made.push_back(actor);
        madeFrom.push_back(&record);
    }

    // Nothing to import leaves the level as it was, in either mode.
    if (made.empty()) return made;

    for (size_t i = 0; i < made.size(); ++i)
        for (const std::string& line : madeFrom[i]->propertyLines)
            importer.applyLine(made[i], line);

    if (!replacing) {
        level->actors.insert(level->actors.end(), made.begin(), made.end());
    } else {
        std::vector<UObject*>& old = level->actors;
        UObject* levelInfo = nullptr;
        UObject* builder = nullptr;
        for (UObject* actor : made) {
            // The level info may be of a derived class, but the builder brush must be exactly
            // Engine.Brush, so that an actor of a derived brush class is not taken for it. The
            // first of each in the text wins.
            if (!levelInfo && levelInfoClass && actor->isA(levelInfoClass)) levelInfo = actor;
            if (!builder && brushClass && actor->objectClass == brushClass) builder = actor;
        }
        // Without one in the text the level keeps its own entry from place 0, or place 1 for the
        // builder. The result is null when the old list was too short.
        if (!levelInfo) levelInfo = old.empty() ? nullptr : old[0];
        if (!builder) builder = old.size() < 2 ? nullptr : old[1];
        std::unordered_set<UObject*> killed;
        for (UObject* actor : old) {
            if (!actor || actor == levelInfo || actor == builder) continue;
            actor->pendingKill = true;
            killed.insert(actor);
        }
        // A reference the text spelled as a path (one the import's own names
        // did not match) may have found an actor that has just been killed.
        auto dropKilled = [&killed](UObject*& reference) {
            if (killed.contains(reference)) reference = nullptr;
        };
        if (!killed.empty())
            for (UObject* actor : made)
                objects::visitReferences(actor->objectClass->properties, actor->values, dropKilled);
        // Places 0 and 1 are taken even by a null, so the other actors start at place 2.
        std::vector<UObject*> actors{levelInfo, builder};
        for (UObject* actor : made)
            if (actor != levelInfo && actor != builder) actors.push_back(actor);
        level->actors = std::move(actors);
    }

    // Read after the list has its final form, so that replacing mode finds the level info just
    // chosen.
    UObject* first = level->actors.empty() ? nullptr : level->actors[0];
    // Level holds a LevelInfo: a first entry of another class is not stored there.
    if (!first || !levelInfoClass || !first->isA(levelInfoClass)) first = nullptr;
    for (size_t i = 0; i < made.size(); ++i) {
        UObject* actor = made[i];
        writeField(actor, offsets::Actor::Level, first);
        writeField(actor, offsets::Actor::Region, static_cast<UObject*>(nullptr));
        // bStatic may have been set by a property line, so this test has to come after those are
        // applied.
        if (madeFrom[i]->hasBrush && !readBoolField(actor, offsets::Actor::bStatic)) rebuildBrushBsp(actor);
    }
    return made;
}

} // namespace vc
