/*
 * Edits texture, palette and package objects through their class's property table, writing raw
 * values at each property's offset once its type has been checked. Setters that take a
 * RecordedNames list add the properties they touch, and finishTextureCommands later uses such
 * lists, held in pendingDefaultResets, to keep those values while the rest of the object returns
 * to its class defaults. A value whose name is not recorded is therefore lost at the finish. The
 * pending list and the name counters are process-wide state, and textureHandler hands out the
 * entry points, finish step included.
 */
#include "editor/assets/texture_objects.h"

#include "editor/assets/texture_commands.h"
#include "editor/assets/texture_export.h"
#include "editor/assets/texture_payload.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace vc::compiler {
namespace {

// The property of that name when its type is one of the given ones.
UProperty* typedProperty(UObject* object, Name property, std::initializer_list<PropertyType> types) {
    // Objects without a class or a value block end here, so the readers and writers built on this
    // lookup need no null checks of their own.
    if (!object || !object->values || !object->objectClass) return nullptr;
    UProperty* found = object->objectClass->findProperty(property);
    if (!found || std::find(types.begin(), types.end(), found->propertyType) == types.end()) return nullptr;
    return found;
}

// Copies sizeof value bytes whatever the property's own size, so the listed types must have
// elements as wide as T: one byte for ByteProperty, four for IntProperty and BoolProperty. A
// property that is absent or of another type is skipped silently.
template <typename T>
void writeElement(UObject* object, Name property, std::initializer_list<PropertyType> types, T value) {
    if (UProperty* found = typedProperty(object, property, types))
        std::memcpy(object->values + found->offset, &value, sizeof value);
}

// A missing property reads as 0, the same as one that holds 0.
int32_t readInt(UObject* object, Name property) {
    int32_t value = 0;
    if (UProperty* found = typedProperty(object, property, {PropertyType::IntProperty}))
        std::memcpy(&value, object->values + found->offset, sizeof value);
    return value;
}

// Stricter than setIntProperty: a bool property of that name is left alone.
void writeInt(UObject* object, Name property, int32_t value) {
    writeElement(object, property, {PropertyType::IntProperty}, value);
}

// The number of halvings that bring the side to 1 or less; at most 31, so
// that a power of two of it fits (callers keep sides far below that).
uint8_t sideBits(uint32_t side) {
    // Taking side - 1 keeps exact powers of two from being rounded up: 256 gives bit_width(255) =
    // 8, 257 gives bit_width(256) = 9, and 200 gives 8. Sides 0 and 1 both give 0, which also
    // keeps 0 - 1 from wrapping.
    return side <= 1 ? 0 : uint8_t(std::min(int(std::bit_width(side - 1)), 31));
}

// Objects marked pendingKill can still be in the object list, so lookups by name must pass over
// them.
bool isLive(const UObject* object) {
    return object && !object->pendingKill;
}

} // namespace

std::vector<PendingReset>& pendingDefaultResets() {
    // The initialiser runs once, so the erase listener is registered once. The list is on the heap
    // and never freed, which keeps the pointer held by the listener valid for as long as the
    // process runs.
    static std::vector<PendingReset>* list = [] {
        auto* made = new std::vector<PendingReset>;
        // An object erased before the finish step must not be reset.
        objects::addEraseListener([made](const std::unordered_set<UObject*>& going) {
            // Entries are nulled rather than removed, so the list keeps its order; the finish step
            // skips null objects.
            for (PendingReset& entry : *made)
                if (going.contains(entry.object)) entry.object = nullptr;
        });
        return made;
    }();
    return *list;
}

std::unordered_map<std::string, uint32_t>& uniqueNameCounters() {
    static std::unordered_map<std::string, uint32_t> counters;
    return counters;
}

// Walks all objects, so the cost grows with everything loaded. The class must match exactly, so an
// object of a derived class is not found; a null class accepts any.
UObject* findChildObject(UObject* outer, Name name, const UClass* cls) {
    for (UObject* object : objects::allObjects())
        if (isLive(object) && object->outer == outer && object->name == name &&
            (!cls || object->objectClass == cls))
            return object;
    return nullptr;
}

void setObjectProperty(UObject* object, Name property, UObject* value) {
    writeElement(object, property, {PropertyType::ObjectProperty}, value);
}

void setFloatProperty(UObject* object, Name property, float value) {
    writeElement(object, property, {PropertyType::FloatProperty}, value);
}

void setIntProperty(UObject* object, Name property, int32_t value) {
    writeElement(object, property, {PropertyType::IntProperty, PropertyType::BoolProperty}, value);
}

void setByteProperty(UObject* object, Name property, uint8_t value) {
    writeElement(object, property, {PropertyType::ByteProperty}, value);
}

// The size check keeps a struct of another width from being partly overwritten by the four colour
// bytes.
void setColorProperty(UObject* object, Name property, const std::array<uint8_t, 4>& color) {
    if (UProperty* found = typedProperty(object, property, {PropertyType::StructProperty});
        found && found->elementSize() == 4)
        std::memcpy(object->values + found->offset, color.data(), color.size());
}

// The cast also gives null when the property is empty or points to something that is not a
// palette, so callers treat both as having no palette.
UPalette* paletteProperty(UObject* object) {
    UProperty* found = typedProperty(object, Name("Palette"), {PropertyType::ObjectProperty});
    if (!found) return nullptr;
    UObject* value = nullptr;
    std::memcpy(&value, object->values + found->offset, sizeof value);
    auto* palette = dynamic_cast<UPalette*>(value);
    if (palette) objects::ensureLoaded(palette);
    return palette;
}

uint8_t unitToByte(float x) {
    const float scaled = x * 256.0f;
    // Worked values: 0.5 gives 127.5, a tie that goes to the even 128; 1.0 gives 255.5, which
    // rounds to 256 and is clamped to 255. Ties go to even under the default rounding mode.
    const double rounded = std::nearbyint(double(scaled) - 0.5);
    if (!(rounded > 0.0)) return 0; // NaN too
    return uint8_t(std::min(rounded, 255.0));
}

Name uniqueObjectName(UObject* outer, const std::string& base) {
    // One counter serves a base name across all outers, so numbers are not reused from one package
    // to the next.
    uint32_t& counter = uniqueNameCounters()[base];
    for (;;) {
        // The counter moves on even when the candidate is taken: at 3, with a live Palette3 in the
        // outer and Palette4 free, the result is Palette4 and the counter ends at 5. A candidate
        // that findName does not know cannot belong to an object, which saves the walk over all
        // objects.
        const std::string candidate = base + std::to_string(counter++);
        const Name existing = findName(candidate);
        if (existing.isNone() || !findChildObject(outer, existing, nullptr)) return Name::intern(candidate);
    }
}

// Each call uses up a Palette number. The result is null when the constructed object is not a
// UPalette, so callers check it.
UPalette* newPalette(UObject* outer, uint32_t flags) {
    // Engine's own class where its package is there, so that no second class of the name is made.
    UClass* paletteClass = objects::findClass("Engine.Palette");
    if (!paletteClass) paletteClass = objects::findOrCreateIntrinsicClass(Name("Palette"));
    UObject* made = objects::constructObject(paletteClass, outer, uniqueObjectName(outer, "Palette"), flags);
    return dynamic_cast<UPalette*>(made);
}

// The properties keep the image's real size while the mip gets the power-of-two size: 200 × 100
// leaves USize 200 and VSize 100, with UBits 8, VBits 7 and a zeroed mip of 256 × 128 = 32768
// bytes. Mips from an earlier import are dropped. The clamps start at the full size.
void textureSizeProperties(UTexture& texture, uint32_t width, uint32_t height, RecordedNames& names) {
    writeInt(&texture, Name("USize"), int32_t(width));
    writeInt(&texture, Name("UClamp"), int32_t(width));
    writeInt(&texture, Name("VSize"), int32_t(height));
    writeInt(&texture, Name("VClamp"), int32_t(height));
    const uint8_t uBits = sideBits(width);
    const uint8_t vBits = sideBits(height);
    setByteProperty(&texture, Name("UBits"), uBits);
    setByteProperty(&texture, Name("VBits"), vBits);
    const uint32_t u = uint32_t(1) << uBits;
    const uint32_t v = uint32_t(1) << vBits;
    texture.mips.clear();
    texture.mips.push_back(Mip{.USize = u, .VSize = v, .UBits = uBits, .VBits = vBits,
                               .data = std::vector<uint8_t>(size_t(u) * v)});
    for (const char* name : {"USize", "UClamp", "VSize", "VClamp", "UBits", "VBits"})
        names.push_back(Name(name));
}

void resetTextureState(UTexture& texture, RecordedNames& names) {
    if (!paletteProperty(&texture)) {
        // Made only to use up a Palette number, as the imports that follow expect.
        if (UPalette* spent = newPalette(texture.outer, 0)) {
            spent->colors.resize(256);
            for (uint32_t i = 0; i < 256; ++i)
                spent->colors[i] = i | i << 8 | i << 16;
            // Marked dead at once, so findChildObject passes over it; only the advanced counter
            // remains as its effect.
            spent->pendingKill = true;
        }
    }
    // The clamps are limited by the sizes stored at this moment, so USize and VSize must be set
    // before this call. A UClamp of 300 with a USize of 256 becomes 256, and a negative one
    // becomes 0.
    const int32_t u = readInt(&texture, Name("USize"));
    const int32_t v = readInt(&texture, Name("VSize"));
    writeInt(&texture, Name("UClamp"), std::min(std::max(readInt(&texture, Name("UClamp")), 0), u));
    writeInt(&texture, Name("VClamp"), std::min(std::max(readInt(&texture, Name("VClamp")), 0), v));
    // Declared as an int or a float: zero bits are 0 either way.
    writeElement(&texture, Name("Accumulator"), {PropertyType::IntProperty, PropertyType::FloatProperty},
                 int32_t(0));
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const double seconds = double(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()) / 1e9;
    // The seconds are stored as the bit pattern of a double, split over two int elements with the
    // low half in element 0. That is why the property must be an array of at least two.
    const uint64_t bits = std::bit_cast<uint64_t>(seconds);
    if (UProperty* time = typedProperty(&texture, Name("InternalTime"), {PropertyType::IntProperty});
        time && time->arrayDim >= 2) {
        const uint32_t halves[2] = {uint32_t(bits), uint32_t(bits >> 32)};
        std::memcpy(texture.values + time->offset, halves, sizeof halves);
    }
    // Of the values written here only this one is recorded; the clamps survive the finish step
    // only if their names were recorded elsewhere, as textureSizeProperties does.
    names.push_back(Name("InternalTime"));
}

std::vector<UProperty*> textureFlagProperties(const UClass* cls) {
    std::vector<UProperty*> flags;
    if (!cls) return flags;
    const Name first("bInvisible");
    bool started = false;
    // The position in the result is the bit number used by applyTextureFlags, so the declaration
    // order of the bools in the class matters. Bools before bInvisible are passed over, and
    // without a bInvisible the result is empty.
    for (UProperty* property : cls->properties) {
        if (property->propertyType != PropertyType::BoolProperty) continue;
        started = started || property->name == first;
        if (!started) continue;
        flags.push_back(property);
        // A flags word has 32 bits, so a further property would have no bit to read.
        if (flags.size() == 32) break;
    }
    return flags;
}

void applyTextureFlags(UTexture& texture, uint32_t flags, RecordedNames& names) {
    const std::vector<UProperty*> properties = textureFlagProperties(texture.objectClass);
    // Bits that are 0 are written and recorded as well: flags of 5 set the first and third
    // property and clear the others, and the cleared ones also hold against class defaults of
    // true.
    for (size_t i = 0; i < properties.size(); ++i) {
        const uint32_t value = (flags >> i) & 1;
        std::memcpy(texture.values + properties[i]->offset, &value, sizeof value);
        names.push_back(properties[i]->name);
    }
}

std::optional<PalettedImage> textureImage(UTexture& texture) {
    objects::ensureLoaded(&texture);
    if (texture.mips.empty()) return std::nullopt;
    const Mip& mip = texture.mips.front();
    // Multiplied in 64 bits so that large sides cannot wrap and slip past the size check below.
    // Bytes beyond USize × VSize are ignored.
    const uint64_t count = uint64_t(mip.USize) * mip.VSize;
    if (mip.data.size() < count) return std::nullopt;
    PalettedImage image;
    image.width = mip.USize;
    image.height = mip.VSize;
    image.pixels.assign(mip.data.begin(), mip.data.begin() + ptrdiff_t(count));
    const UPalette* palette = paletteProperty(&texture);
    for (size_t i = 0; i < 256; ++i) {
        // Decided per index, so a palette with 16 colours supplies entries 0 to 15 and the grey
        // ramp fills 16 to 255.
        if (palette && palette->colors.size() > i) {
            uint8_t bytes[4];
            std::memcpy(bytes, &palette->colors[i], sizeof bytes);
            image.palette[i] = {bytes[0], bytes[1], bytes[2], bytes[3]};
        } else {
            const uint8_t grey = uint8_t(i);
            image.palette[i] = {grey, grey, grey, 255};
        }
    }
    return image;
}

std::string importObjectName(std::string_view line, const std::string& file) {
    std::string name;
    if (parseString(line, "NAME=", name)) return name;
    std::string path = file;
    // With one kind of separator a single search finds the last: "Art\Walls/Brick.old.pcx" gives
    // "Brick", since the cut is at the first dot of the file name. A name without a dot is kept
    // whole.
    std::replace(path.begin(), path.end(), '\\', '/');
    const size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.substr(0, last.find('.'));
}

// The package is settled first because the group is looked up, or made, directly inside it.
UObject* resolvePackageGroupParams(UObject* package, std::string_view line, bool groups) {
    UObject* outer = package;
    std::string text;
    // An empty PACKAGE= names no package.
    if (parseString(line, "PACKAGE=", text) && !text.empty())
        outer = objects::findOrCreatePackage(Name::intern(text));
    // "None" in any case and an empty value both intern to None: no group.
    if (Name group; groups && parseString(line, "GROUP=", text) && !(group = Name::intern(text)).isNone()) {
        UClass* packageClass = objects::findOrCreateIntrinsicClass(Name("Package"));
        UObject* found = findChildObject(outer, group, packageClass);
        if (!found) found = objects::constructObject(packageClass, outer, group, 0x4);
        return found;
    }
    return outer;
}

UClass* findTextureClass() {
    const Name texture("Texture");
    const Name engine("Engine");
    // Only a class whose outer is a top-level Engine is taken, so a Texture class in another
    // package or in a group named Engine does not match.
    for (UObject* object : objects::allObjects()) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (isLive(cls) && cls->name == texture && cls->outer && cls->outer->name == engine &&
            !cls->outer->outer) {
            objects::ensureLoaded(cls);
            return cls;
        }
    }
    return objects::findClass("Engine.Texture");
}

void setTextureReferenceParam(std::string_view line, std::string_view key, UObject* object, Name property,
                              RecordedNames& names) {
    std::string value;
    if (!parseString(line, key, value)) return;
    // Clearing is recorded like setting, so that the finish step does not bring back a reference
    // from the class default.
    if (equalsIgnoreCase(value, "None")) {
        setObjectProperty(object, property, nullptr);
        names.push_back(property);
        return;
    }
    // A texture that is not found is not recorded, so unless the name was recorded elsewhere the
    // finish step gives the property its default.
    if (UObject* found = objects::findObject(value, findTextureClass())) {
        setObjectProperty(object, property, found);
        names.push_back(property);
    }
}

// A name equal to the prefix has no digits and fails, and number is left untouched on failure.
// With the prefix "Palette", "palette12" gives 12.
bool numberedNameSuffix(std::string_view name, std::string_view prefix, uint32_t& number) {
    if (name.size() <= prefix.size() || !equalsIgnoreCase(name.substr(0, prefix.size()), prefix)) return false;
    uint64_t value = 0;
    for (char c : name.substr(prefix.size())) {
        if (c < '0' || c > '9') return false;
        // Past 64 bits the name does not count as numbered.
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + uint64_t(c - '0');
    }
    number = uint32_t(value);
    return true;
}

void finishTextureCommands(const AssetContext&) {
    std::vector<PendingReset>& pending = pendingDefaultResets();
    std::unordered_set<UObject*> done;
    // Runs from the newest entry back, and done lets only the newest usable one for an object take
    // effect. If a texture was recorded first with USize and later with VSize, only VSize is kept
    // and USize returns to its default.
    for (auto entry = pending.rbegin(); entry != pending.rend(); ++entry) {
        UObject* object = entry->object;
        if (!isLive(object) || !object->objectClass || !object->values) continue;
        UClass* cls = object->objectClass;
        // Without default values there is nothing to return to, so the object stays as the command
        // left it.
        if (!cls->defaultObject || !cls->defaultObject->values) continue;
        if (!done.insert(object).second) continue;

        // The recorded values wait in a block of the same layout while the defaults go over the object.
        uint8_t* kept = allocateValueBlock(cls->size);
        // The block must hold initialised values before copyValues writes into it, and they are
        // destroyed before the block is freed, so that values owning memory are handled properly.
        cls->initializeValues(kept);
        std::vector<UProperty*> recorded;
        // Names the class does not have are dropped here, which is why setters may record a name
        // without checking that the property exists.
        for (Name name : entry->names)
            if (UProperty* property = cls->findProperty(name)) recorded.push_back(property);
        for (UProperty* property : recorded)
            property->copyValues(kept + property->offset, object->values + property->offset);
        // This overwrites the whole object, so the recorded values must already be in the kept
        // block; the loop after it puts them back over the defaults.
        cls->copyValues(object->values, cls->defaultObject->values);
        for (UProperty* property : recorded)
            property->copyValues(object->values + property->offset, kept + property->offset);
        cls->destroyValues(kept);
        freeValueBlock(kept);
    }
    // Emptied so that a later finish does not reset these objects again with old name lists.
    pending.clear();
}

AssetHandler textureHandler() {
    AssetHandler handler;
    handler.runCommand = runTextureCommand;
    handler.exportSources = exportTextureSources;
    handler.exportObject = exportTextureObject;
    handler.writePayload = writeTexturePayload;
    handler.finish = finishTextureCommands;
    return handler;
}

} // namespace vc::compiler
