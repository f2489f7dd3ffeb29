/*
 * Writes small Core, Engine and Fire packages as .v files for tests. The rows of
 * engine/vm/offsets.def, expanded once into classes and once into properties, decide most of what
 * Engine and Fire hold. Each writer fills one Builder: it declares objects first, which gives them
 * reference numbers, then sets records that use those numbers, and finally has write() turn the
 * whole into bytes. The Builder's objectClass must be set before fields or classes are added,
 * because struct imports, object properties and superclasses refer to it.
 */
#include "tests/support/engine_packages.h"

#include "engine/core/property.h"
#include "tests/core/script_package.h"
#include "tests/support/record_encoder.h"
#include "tests/support/sandbox.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace vc::test {

namespace {

struct ListedClass {
    const char* package;
    const char* name;
};
// A class added to the list under Engine or Fire also needs a row in `superclasses`, or addClasses
// throws std::out_of_range on looking it up.
constexpr ListedClass listedClasses[] = {
#define VC_OFFSET_CLASS(package, cls) {#package, #cls},
#include "engine/vm/offsets.def"
};

// `type` is a view, so the text behind it must outlive the field; the ones made here point at
// string literals.
struct Field {
    std::string name;
    std::string_view type;
    int32_t count = 1;
    uint32_t flags = 0;
};

// Native (0x1000) and const (0x2).
constexpr uint32_t kIntrinsic = 0x1002;

struct ListedProperty {
    const char* cls;
    const char* name;
    std::string_view type;
    int32_t count;
};
constexpr ListedProperty listedProperties[] = {
#define VC_OFFSET(cls, property, type, count) {#cls, #property, #type, count},
#include "engine/vm/offsets.def"
};

// Classes Engine holds beyond the offset list: the class table and the input
// bindings look them up, and the resource classes are made for their exports.
const char* const extraEngineClasses[] = {
    "InterpolationPoint", "Camera", "Viewport", "Palette", "Font", "Sound", "Music", "Polys",
    "Primitive",          "Model",  "Level",    "LodMesh"};

// The superclass of every class written; "Object" is Core's, "Engine.Texture"
// is imported by Fire.
const std::map<std::string, std::string, std::less<>> superclasses = {
    {"Actor", "Object"},
    {"Pawn", "Actor"},
    {"PlayerPawn", "Pawn"},
    {"Info", "Actor"},
    {"ZoneInfo", "Info"},
    {"LevelInfo", "ZoneInfo"},
    {"SkyZoneInfo", "ZoneInfo"},
    {"WarpZoneInfo", "ZoneInfo"},
    {"GameInfo", "Info"},
    {"PlayerReplicationInfo", "Info"},
    {"Brush", "Actor"},
    {"Mover", "Brush"},
    {"NavigationPoint", "Actor"},
    {"PathNode", "NavigationPoint"},
    {"Teleporter", "NavigationPoint"},
    {"Inventory", "Actor"},
    {"Weapon", "Inventory"},
    {"Pickup", "Inventory"},
    {"Ammo", "Pickup"},
    {"Projectile", "Actor"},
    {"Decoration", "Actor"},
    {"Carcass", "Decoration"},
    {"HUD", "Actor"},
    {"Light", "Actor"},
    {"Decal", "Actor"},
    {"Trigger", "Actor"},
    {"Effects", "Actor"},
    {"SpawnNotify", "Actor"},
    {"Keypoint", "Actor"},
    {"InterpolationPoint", "Keypoint"},
    {"Camera", "PlayerPawn"},
    {"Canvas", "Object"},
    {"Console", "Object"},
    {"Player", "Object"},
    {"Viewport", "Player"},
    {"Bitmap", "Object"},
    {"Texture", "Bitmap"},
    {"ScriptedTexture", "Texture"},
    {"Primitive", "Object"},
    {"Model", "Primitive"},
    {"Mesh", "Primitive"},
    {"LodMesh", "Mesh"},
    {"Palette", "Object"},
    {"Font", "Object"},
    {"Sound", "Object"},
    {"Music", "Object"},
    {"Polys", "Object"},
    {"Level", "Object"},
    {"FractalTexture", "Engine.Texture"},
    {"FireTexture", "FractalTexture"},
    {"WaterTexture", "FractalTexture"},
    {"WaveTexture", "WaterTexture"},
    {"WetTexture", "WaterTexture"},
    {"IceTexture", "FractalTexture"},
};

struct CoreStruct {
    const char* name;
    std::vector<Field> members;
};
// In dependency order: a struct's members use only structs above it.
const CoreStruct coreStructs[] = {
    {"Vector", {{"X", "Float"}, {"Y", "Float"}, {"Z", "Float"}}},
    {"Rotator", {{"Pitch", "Int"}, {"Yaw", "Int"}, {"Roll", "Int"}}},
    {"Color", {{"R", "Byte"}, {"G", "Byte"}, {"B", "Byte"}, {"A", "Byte"}}},
    {"PointRegion", {{"Zone", "Object"}, {"iLeaf", "Int"}, {"ZoneNumber", "Byte"}}},
    {"Scale", {{"Scale", "Vector"}, {"SheerRate", "Float"}, {"SheerAxis", "Byte"}}},
    {"Plane", {{"X", "Float"}, {"Y", "Float"}, {"Z", "Float"}, {"W", "Float"}}},
    {"Coords", {{"Origin", "Vector"}, {"XAxis", "Vector"}, {"YAxis", "Vector"}, {"ZAxis", "Vector"}}},
};

PropertyType propertyTypeOf(std::string_view type) {
    using enum PropertyType;
    static const std::map<std::string_view, PropertyType> types = {
        {"Byte", ByteProperty},     {"Int", IntProperty},     {"Bool", BoolProperty},
        {"Float", FloatProperty},   {"Name", NameProperty},   {"Str", StrProperty},
        {"Object", ObjectProperty}, {"Class", ClassProperty}, {"Pointer", PointerProperty},
        {"Array", ArrayProperty},
    };
    // Whatever the table lacks is taken for a struct: "Vector" gives StructProperty, and addFields
    // then passes the same text to structRef as the struct's name. A new plain type must therefore
    // be in the table before a field uses it.
    auto it = types.find(type);
    return it == types.end() ? StructProperty : it->second;
}

// One package being written, with where its references to Core's Object
// class and structs lead.
struct Builder {
    ScriptPackage package;
    int32_t objectClass = 0;
    std::map<std::string, int32_t, std::less<>> structs;

    // Imports a struct on its first use and reuses that reference afterwards. writeCore fills the
    // map with Core's own exports up front, so there the lookup succeeds and nothing is imported.
    int32_t structRef(std::string_view name) {
        auto it = structs.find(name);
        if (it != structs.end()) return it->second;
        int32_t import = package.importObject(objectClass, "Struct", std::string(name));
        structs.emplace(std::string(name), import);
        return import;
    }

    // Declares the fields inside `outer`, chained in order and ending in
    // `tail`; returns the first (or `tail` when there are none).
    int32_t addFields(int32_t outer, const std::vector<Field>& fields, int32_t tail) {
        // Two passes: a record names the export after it, so all fields need their numbers before
        // the first record is set. With exports 5, 6 and 7 and a tail of 0, the `next` values are
        // 6, 7 and 0.
        std::vector<int32_t> exports;
        for (const Field& field : fields)
            exports.push_back(package.declareProperty(propertyTypeOf(field.type), field.name, outer));
        for (size_t i = 0; i < fields.size(); ++i) {
            PropertyRecord record;
            record.type = propertyTypeOf(fields[i].type);
            record.arrayDim = fields[i].count;
            record.flags = fields[i].flags;
            record.next = i + 1 < fields.size() ? exports[i + 1] : tail;
            switch (record.type) {
            case PropertyType::ObjectProperty:
                // The type says only that the property holds an object, not of which class, so the
                // base class Object is used.
                record.propertyClass = objectClass;
                break;
            case PropertyType::ClassProperty:
                record.propertyClass = package.coreClass("Class");
                record.metaClass = objectClass;
                break;
            case PropertyType::StructProperty:
                record.structType = structRef(fields[i].type);
                break;
            case PropertyType::ArrayProperty: {
                // An array's element is a property of its own, declared inside the array and
                // reached through `inner`, not through the `next` chain. The list gives no element
                // type, so it is declared as Int.
                record.inner = package.declareProperty(PropertyType::IntProperty, fields[i].name, exports[i]);
                package.setRecord(record.inner, PropertyRecord{});
                break;
            }
            default:
                break;
            }
            package.setRecord(exports[i], record);
        }
        return exports.empty() ? tail : exports.front();
    }

    // Declares the classes, each with its listed fields (those not omitted).
    void addClasses(const std::vector<std::string>& names, const std::set<std::string>& omitted) {
        // All classes are declared before any superclass is resolved, since a class may stand
        // ahead of the one it derives from.
        std::map<std::string, int32_t, std::less<>> declared;
        for (const std::string& name : names)
            declared[name] = package.declareClass(name);
        for (const std::string& name : names) {
            const std::string& superName = superclasses.at(name);
            // "Object" is the Builder's objectClass. A name with a dot is split there and
            // imported: "Engine.Texture" becomes class Texture in package Engine. Any other
            // superclass must be among the classes being written: declared.at throws
            // std::out_of_range if, say, Pawn was left out but PlayerPawn was not.
            int32_t super = 0;
            if (superName == "Object") {
                super = objectClass;
            } else if (size_t dot = superName.find('.'); dot != std::string::npos) {
                super = package.importObject(package.importPackage(superName.substr(0, dot)), "Class",
                                             superName.substr(dot + 1));
            } else {
                super = declared.at(superName);
            }
            // The superclass goes into the export table entry as well as the class record.
            // References to exports count from 1, so reference 3 is slot 2 of the vector.
            int32_t cls = declared[name];
            package.assembler.exports[size_t(cls) - 1].superIndex = super;

            // Takes only the class's own rows, in list order. `omitted` is matched on class and
            // property joined by a dot, so a property of the same name in another class stays, and
            // an entry that matches no row has no effect.
            std::vector<Field> fields;
            for (const ListedProperty& p : listedProperties)
                if (name == p.cls && !omitted.contains(name + "." + p.name))
                    fields.push_back({p.name, p.type, p.count});
            ClassRecord record;
            record.superField = super;
            record.children = addFields(cls, fields, 0);
            package.setRecord(cls, record);
        }
    }

    void write(const std::filesystem::path& system, const std::string& name) const {
        std::vector<uint8_t> bytes = package.assembler.build();
        // A file that cannot be opened is reported below too, since the stream then stays failed
        // through the write.
        std::ofstream out(system / (name + ".v"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write test package " + name);
    }
};

void writeCore(const std::filesystem::path& system) {
    Builder core;
    // Object comes first because the structs are declared inside it. All structs exist before any
    // member is added, so the Vector members of Scale and Coords resolve to exports of Core.
    core.objectClass = core.package.declareClass("Object");
    for (const CoreStruct& s : coreStructs)
        core.structs[s.name] = core.package.declare("Struct", s.name, core.objectClass);

    // Object's fields: the four intrinsic properties (native and const, as
    // each object's own identity), then the structs.
    int32_t firstStruct = core.structs.at(coreStructs[0].name);
    // A single chain hangs off Object: its four properties, then Vector through Coords. The tail
    // given to addFields joins the two parts; with 0 instead, the chain would stop at ObjectFlags.
    ClassRecord object;
    object.children = core.addFields(core.objectClass,
                                     {{"Name", "Name", 1, kIntrinsic},
                                      {"Class", "Object", 1, kIntrinsic},
                                      {"Outer", "Object", 1, kIntrinsic},
                                      {"ObjectFlags", "Int", 1, kIntrinsic}},
                                     firstStruct);
    core.package.setRecord(core.objectClass, object);
    for (size_t i = 0; i < std::size(coreStructs); ++i) {
        StructRecord record;
        // Vector leads to Rotator and so on, and Coords, the last, ends the chain with 0. The
        // members form a separate chain inside each struct.
        record.next = i + 1 < std::size(coreStructs) ? core.structs.at(coreStructs[i + 1].name) : 0;
        int32_t self = core.structs.at(coreStructs[i].name);
        record.children = core.addFields(self, coreStructs[i].members, 0);
        core.package.setRecord(self, record);
    }
    core.write(system, "Core");
}

// Key names by key number, the unnamed ones as IK_Unknown<hex>.
std::vector<std::string> inputKeyNames() {
    // 0x5B is one more than 'Z' (0x5A), the highest index written below.
    std::vector<std::string> names(0x5B);
    for (size_t i = 0; i < names.size(); ++i) {
        char text[32];
        // Two hex digits: slot 0x05 becomes IK_Unknown05 and slot 0x3A IK_Unknown3A.
        std::snprintf(text, sizeof text, "IK_Unknown%02zX", i);
        names[i] = text;
    }
    const std::pair<size_t, const char*> known[] = {
        {0x00, "IK_None"},        {0x01, "IK_LeftMouse"}, {0x02, "IK_RightMouse"}, {0x03, "IK_Cancel"},
        {0x04, "IK_MiddleMouse"}, {0x08, "IK_Backspace"}, {0x09, "IK_Tab"},        {0x0D, "IK_Enter"},
        {0x10, "IK_Shift"},       {0x11, "IK_Ctrl"},      {0x12, "IK_Alt"},        {0x13, "IK_Pause"},
        {0x14, "IK_CapsLock"},    {0x1B, "IK_Escape"},    {0x20, "IK_Space"},      {0x21, "IK_PageUp"},
        {0x22, "IK_PageDown"},    {0x23, "IK_End"},       {0x24, "IK_Home"},       {0x25, "IK_Left"},
        {0x26, "IK_Up"},          {0x27, "IK_Right"},     {0x28, "IK_Down"},
    };
    for (auto [key, name] : known)
        names[key] = name;
    // Digits and letters use their character code as key number, so '0' lands in slot 0x30 and 'A'
    // in 0x41.
    for (char c = '0'; c <= '9'; ++c)
        names[size_t(c)] = std::string("IK_") + c;
    for (char c = 'A'; c <= 'Z'; ++c)
        names[size_t(c)] = std::string("IK_") + c;
    return names;
}

std::vector<std::string> classesOf(std::string_view package) {
    std::vector<std::string> names;
    for (const ListedClass& c : listedClasses)
        if (package == c.package) names.push_back(c.name);
    return names;
}

void writeEngine(const std::filesystem::path& system, const EnginePackageOptions& options) {
    const std::set<std::string>& omitted = options.omittedProperties;
    const std::set<std::string>& omittedClasses = options.omittedClasses;
    Builder engine;
    engine.objectClass = engine.package.coreClass("Object");
    std::vector<std::string> names = classesOf("Engine");
    names.insert(names.end(), std::begin(extraEngineClasses), std::end(extraEngineClasses));
    // Has to precede addClasses, which declares every name it is given.
    std::erase_if(names, [&](const std::string& name) { return omittedClasses.contains(name); });
    engine.addClasses(names, omitted);

    if (options.inputKeyEnum) {
        // Entries are stored in order, so an entry's position is its key number. An empty
        // inputKeys selects the usual names, so it cannot be used to ask for an enum without
        // entries.
        int32_t keys = engine.package.declare("Enum", "EInputKey", 0);
        EnumRecord record;
        for (const std::string& key : options.inputKeys.empty() ? inputKeyNames() : options.inputKeys)
            record.names.push_back(engine.package.name(key));
        engine.package.setRecord(keys, record);
    }
    engine.write(system, "Engine");
}

// Engine.Texture is referred to by name as an import, so this works whether or not Engine is
// written. Of the two omission sets only omittedProperties reaches this package.
void writeFire(const std::filesystem::path& system, const std::set<std::string>& omitted) {
    Builder fire;
    fire.objectClass = fire.package.coreClass("Object");
    fire.addClasses(classesOf("Fire"), omitted);
    fire.write(system, "Fire");
}

} // namespace

std::filesystem::path writeEnginePackages(const EnginePackageOptions& options) {
    std::filesystem::path root = sandboxDir() / "game";
    std::filesystem::path system = root / "System";
    // Runs even with all three packages switched off. Files from an earlier call are not removed:
    // switching a package off skips the writing but leaves an existing file in place.
    std::filesystem::create_directories(system);
    if (options.core) writeCore(system);
    if (options.engine) writeEngine(system, options);
    if (options.fire) writeFire(system, options.omittedProperties);
    return root;
}

} // namespace vc::test
