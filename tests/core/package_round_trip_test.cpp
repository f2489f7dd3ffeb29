// Objects saved by the package writer with the script-record writer and
// loaded back through a linker.

#include "engine/core/bytecode.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/opcodes.h"
#include "engine/core/package_scan.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"
#include "tests/core/package_fixture.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc {
namespace {

using test::PropertySpec;
using test::TypeBuilder;
using Op = vm::Opcode;
using PT = PropertyType;

// Copies the bytes instead of assigning through a cast pointer, so the slot needs no particular
// alignment. The size written is that of T, so callers must choose the type the property stores,
// such as uint32_t for a bool.
template <typename T> void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

// Memory-form code: references as 4-byte registry indices, names as 4-byte
// global name indices.
struct RoundTripCode {
    std::vector<uint8_t> bytes;
    RoundTripCode& op(Op token) { return byte(uint8_t(token)); }
    RoundTripCode& byte(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    RoundTripCode& u32(uint32_t value) {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        bytes.insert(bytes.end(), p, p + 4);
        return *this;
    }
    RoundTripCode& word(uint16_t value) { return byte(uint8_t(value)).byte(uint8_t(value >> 8)); }
    // A null reference is written as index 0, which ShapeEncoder turns back into "None". The
    // object must already be registered, because its index is copied into the code at this moment.
    RoundTripCode& ref(const UObject* object) { return u32(object ? object->index : 0); }
    RoundTripCode& name(const char* text) { return u32(Name(text).index()); }
    // The terminating NUL is copied too, as it marks the end of the string inside the code.
    RoundTripCode& text(const char* value) {
        bytes.insert(bytes.end(), value, value + std::strlen(value) + 1);
        return *this;
    }
    // The position at which the next byte will land. Gadget reads it right after the LabelTable
    // token to learn where the table starts.
    size_t offset() const { return bytes.size(); }
};

// Memory-form code with every reference and name replaced by 0, and the
// paths and names they held in order; two codes are the same program when
// all three agree.
struct CodeShape {
    std::vector<uint8_t> skeleton;
    std::vector<std::string> refs;
    std::vector<std::string> names;
    // The objects referred to, for checks beyond their paths.
    std::vector<UObject*> objects;

    bool operator==(const CodeShape& other) const {
        return skeleton == other.skeleton && refs == other.refs && names == other.names;
    }
};

// Stands in for the encoder that would map references and names to table entries. It notes what
// each one refers to and returns 0 for it, so the skeleton doesn't depend on registry or name
// indices. A reloaded object has a registry index of its own, and raw code would differ for that
// reason alone.
class ShapeEncoder : public BytecodeEncoder {
public:
    explicit ShapeEncoder(CodeShape& shape) : shape_(shape) {}
    int32_t packageIndex(int32_t registryIndex) override {
        // Zero and negative indices count as no object. A positive index outside the registry
        // makes at() throw, so a corrupt reference ends the test instead of being recorded.
        UObject* object = registryIndex > 0 ? objects::allObjects().at(size_t(registryIndex)) : nullptr;
        shape_.objects.push_back(object);
        shape_.refs.push_back(object ? object->pathName() : "None");
        return 0;
    }
    int32_t nameTableIndex(uint32_t nameIndex) override {
        shape_.names.push_back(Name::fromIndex(nameIndex).toString());
        return 0;
    }

private:
    CodeShape& shape_;
};

// A single writeScript pass fills the whole shape: the code goes straight into the skeleton, while
// the encoder, which holds a reference to the same shape, collects references, names and objects
// in the order they are met.
CodeShape shapeOf(const UStruct& s) {
    CodeShape shape;
    ShapeEncoder encoder(shape);
    Bytecode::writeScript(s.script, encoder, s.pathName(), shape.skeleton);
    return shape;
}

// Turns a map from names to objects into one of plain strings, so that the maps of an original and
// a reloaded class can be compared although they point to different objects.
std::map<std::string, std::string> pathsOf(const auto& map) {
    std::map<std::string, std::string> paths;
    for (const auto& [name, object] : map)
        paths[name.toString()] = object ? object->pathName() : "None";
    return paths;
}

// Holds one package through its whole trip. A test builds objects with types, passes them to
// addExports, then calls save and reopen, and fetches the new objects with reloaded. exportIndex
// ties the two halves together: it maps each original object to its export number, which the
// linker uses to find the copy. The originals stay in memory, so both sides can be compared
// directly.
class RoundTripTest : public ::testing::Test {
protected:
    // Core has to be booted before the builder is made, which is why types is an optional filled
    // here and not a plain member.
    void SetUp() override {
        coreObject = test::bootMinimalCore();
        types.emplace(TypeBuilder::Registered{}, "RoundTrip");
    }

    // Adds the object and, for a struct, every field declared in it.
    void addExports(UObject* object) {
        // The object gets its export number before its fields do. Functions and states are structs
        // themselves, so the recursion also reaches parameters and functions declared in a state.
        // Objects outside the children chain, such as instances and the script text, need a call
        // of their own.
        exportIndex[object] = writer.addExport(object, object->outer);
        if (auto* s = dynamic_cast<UStruct*>(object))
            for (UField* field = s->children; field; field = field->next)
                addExports(field);
    }
    void save() {
        // The script-record writer has to be in place before save runs, because the package writer
        // relies on it for classes, functions and other script records.
        installScriptRecordWriter(writer);
        std::string error;
        ASSERT_TRUE(writer.save(path, &error)) << error;
    }
    // Opens the saved file afresh: every export becomes a new object.
    void reopen(bool restoreLatentActions) {
        // Replaces the linker that reloaded consults, so pointers fetched before a second reopen
        // belong to the earlier load and must be fetched again.
        linker = objects::openLinkerFromFile(Name("RoundTrip"), path, restoreLatentActions);
    }
    // The reloaded object of an export, loaded.
    template <typename T = UObject> T* reloaded(UObject* original) {
        // Gives null for an object that was never exported, and also when the loaded object is not
        // a T. Loading comes before the cast, so the caller can read the contents at once.
        auto it = exportIndex.find(original);
        if (it == exportIndex.end()) return nullptr;
        UObject* object = linker->objectAt(it->second);
        objects::ensureLoaded(object);
        return dynamic_cast<T*>(object);
    }
    // What a reference held in memory must be after the reload: the reloaded
    // export for an object of the package, the object itself otherwise.
    UObject* expectedReference(UObject* original) {
        // The Core Object class, for example, is not an export, so its import must resolve to the
        // very same pointer. Null is not in the map either and stays null.
        return exportIndex.contains(original) ? reloaded(original) : original;
    }
    // Compares every element of every property of the layout.
    void expectSameValues(const UStruct& layout, const uint8_t* original, const UStruct& reloadedLayout,
                          const uint8_t* values) {
        // The sizes must agree before the loop, which indexes both lists with the same i.
        ASSERT_EQ(layout.properties.size(), reloadedLayout.properties.size());
        for (size_t i = 0; i < layout.properties.size(); ++i) {
            const UProperty* p = layout.properties[i];
            const UProperty* q = reloadedLayout.properties[i];
            SCOPED_TRACE(p->name.toString());
            ASSERT_EQ(q->name, p->name);
            ASSERT_EQ(q->propertyType, p->propertyType);
            // Offsets and dimensions must match because the position computed from p below is used
            // in both value blocks.
            ASSERT_EQ(q->offset, p->offset);
            ASSERT_EQ(q->arrayDim, p->arrayDim);
            for (int32_t k = 0; k < p->arrayDim; ++k) {
                int64_t at = p->offset + k * p->elementSize();
                // The pointers are meant to differ here when the target was saved in the package,
                // so they are translated before comparing. Everything else goes through
                // identical(), including structs with object members; the struct row stores only
                // the Core Object class, which is the same pointer on both sides.
                if (p->propertyType == PT::ObjectProperty || p->propertyType == PT::ClassProperty) {
                    UObject *before, *after;
                    std::memcpy(&before, original + at, sizeof before);
                    std::memcpy(&after, values + at, sizeof after);
                    EXPECT_EQ(after, expectedReference(before)) << "element " << k;
                } else {
                    EXPECT_TRUE(p->identical(original + at, values + at)) << "element " << k;
                }
            }
        }
    }

    UClass* coreObject = nullptr;
    std::optional<TypeBuilder> types;
    PackageWriter writer{Name("RoundTrip")};
    std::unordered_map<UObject*, int32_t> exportIndex;
    std::filesystem::path path = test::sandboxDir() / "RoundTrip.v";
    Linker* linker = nullptr;
};

TEST_F(RoundTripTest, PropertyValuesComeBackIdentical) {
    UStruct* vec = types->structure("Vec")
                       .prop(PT::FloatProperty, "X")
                       .prop(PT::FloatProperty, "Y")
                       .prop(PT::FloatProperty, "Z")
                       .link();
    UStruct* mixed = types->structure("Mixed")
                         .prop(PT::IntProperty, "A")
                         .prop(PT::BoolProperty, "B")
                         .prop(PT::ByteProperty, "C")
                         .prop(PT::StrProperty, "S")
                         .prop(PT::NameProperty, "N")
                         .prop(PT::ObjectProperty, "O", {.propertyClass = coreObject})
                         .prop(PT::StructProperty, "V", {.structType = vec})
                         .link();
    auto holder = types->cls("Holder", coreObject);
    UClass* cls = holder.get();
    using Set = std::function<void(uint8_t*)>;
    // One row becomes one property of Holder, named P plus the row number. value is applied to the
    // saved instance and defaultValue, where given, to the class defaults; element picks the array
    // slot that both write to.
    struct Row {
        const char* what;
        PT type;
        PropertySpec spec;
        int32_t element;
        Set value;
        Set defaultValue = nullptr;
    };
    // Rows that pair an empty value with a set default catch a writer that drops zeros: float 0
    // with default 1.5 would then come back as 1.5. The array rows set a single slot, 2 of 3 and
    // the last of 0x4001, and the comparison later walks all the others too, so a value landing in
    // the wrong slot is noticed.
    const Row rows[] = {
        {"byte", PT::ByteProperty, {}, 0, [](uint8_t* v) { *v = 255; }},
        {"int", PT::IntProperty, {}, 0, [](uint8_t* v) { put<int32_t>(v, INT_MIN); }},
        {"int element 2", PT::IntProperty, {.arrayDim = 3}, 2, [](uint8_t* v) { put<int32_t>(v, 7); }},
        {"int element 0x4000",
         PT::IntProperty,
         {.arrayDim = 0x4001},
         0x4000,
         [](uint8_t* v) { put<int32_t>(v, -9); }},
        {"bool", PT::BoolProperty, {}, 0, [](uint8_t* v) { put<uint32_t>(v, 1); }},
        {"bool false, default true",
         PT::BoolProperty,
         {},
         0,
         [](uint8_t* v) { put<uint32_t>(v, 0); },
         [](uint8_t* v) { put<uint32_t>(v, 1); }},
        {"float", PT::FloatProperty, {}, 0, [](uint8_t* v) { put(v, -0.5f); }},
        {"float 0, default 1.5",
         PT::FloatProperty,
         {},
         0,
         [](uint8_t* v) { put(v, 0.0f); },
         [](uint8_t* v) { put(v, 1.5f); }},
        {"object imported",
         PT::ObjectProperty,
         {.propertyClass = coreObject},
         0,
         [&](uint8_t* v) { put<UObject*>(v, coreObject); }},
        {"object exported",
         PT::ObjectProperty,
         {.propertyClass = coreObject},
         0,
         [&](uint8_t* v) { put<UObject*>(v, vec); }},
        {"object none, default set",
         PT::ObjectProperty,
         {.propertyClass = coreObject},
         0,
         [](uint8_t* v) { put<UObject*>(v, nullptr); },
         [&](uint8_t* v) { put<UObject*>(v, coreObject); }},
        {"class",
         PT::ClassProperty,
         {.propertyClass = coreObject, .metaClass = coreObject},
         0,
         [&](uint8_t* v) { put<UObject*>(v, cls); }},
        {"name", PT::NameProperty, {}, 0, [](uint8_t* v) { put(v, Name("Hello")); }},
        {"name none, default set",
         PT::NameProperty,
         {},
         0,
         [](uint8_t* v) { put(v, Name()); },
         [](uint8_t* v) { put(v, Name("X")); }},
        {"str", PT::StrProperty, {}, 0, [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = "abc"; }},
        {"str empty, default set",
         PT::StrProperty,
         {},
         0,
         [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = ""; },
         [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = "x"; }},
        {"str beyond 8 bits",
         PT::StrProperty,
         {},
         0,
         [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = "\xC5\x81\xC3\xB3\x64\xC5\xBA"; }},
        {"str of 8-bit bytes",
         PT::StrProperty,
         {},
         0,
         [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = "caf\xE9"; }},
        {"string",
         PT::StringProperty,
         {},
         0,
         [](uint8_t* v) { *reinterpret_cast<std::string*>(v) = "text"; }},
        {"struct of floats",
         PT::StructProperty,
         {.structType = vec},
         0,
         [](uint8_t* v) {
             put(v, 1.0f);
             put(v + 4, 2.0f);
             put(v + 8, 3.0f);
         }},
        {"struct of every member kind",
         PT::StructProperty,
         {.structType = mixed},
         0,
         [&](uint8_t* v) {
             // Member positions are looked up by name in the linked struct, so the setters do not
             // depend on how the members are padded.
             auto at = [&](const char* member) { return v + mixed->findProperty(Name(member))->offset; };
             put<int32_t>(at("A"), -1);
             put<uint32_t>(at("B"), 1);
             *at("C") = 9;
             *reinterpret_cast<std::string*>(at("S")) = "in";
             put(at("N"), Name("Inner"));
             put<UObject*>(at("O"), coreObject);
             // Eight bytes into the nested Vec lies Z, after two 4-byte floats, so only the last
             // float of the inner struct is set.
             put(at("V") + 8, 6.0f);
         }},
    };
    // The row's distance from the start of the array is its number, and the element lambda below
    // rebuilds the same name from it. Rows can be added or moved without renumbering.
    for (const Row& row : rows)
        holder.prop(row.type, "P" + std::to_string(&row - rows), row.spec);
    // The default object comes after the last property has been added, since its value block must
    // have room for every one of them.
    UObject* defaults = types->defaultObject(cls);
    auto element = [&](UObject* object, const Row& row) {
        return object->propertyValue(Name("P" + std::to_string(&row - rows)), row.element);
    };
    for (const Row& row : rows)
        if (row.defaultValue) row.defaultValue(element(defaults, row));
    UObject* item = types->instance(cls, "Item");
    for (const Row& row : rows)
        row.value(element(item, row));

    // Vec and Mixed are not fields of Holder, so exporting the class does not bring them along.
    addExports(cls);
    addExports(vec);
    addExports(mixed);
    addExports(item);
    save();
    reopen(false);

    auto* reloadedItem = reloaded(item);
    ASSERT_NE(reloadedItem, nullptr);
    auto* reloadedClass = reloaded<UClass>(cls);
    ASSERT_NE(reloadedClass, nullptr);
    // The item must belong to the reloaded class, not to the original that is still in memory
    // under the same path.
    ASSERT_EQ(reloadedItem->objectClass, reloadedClass);
    // Finishing the queued loads first makes sure that problems they raise are in the list checked
    // next.
    objects::flushLoadQueue();
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
    {
        SCOPED_TRACE("object");
        expectSameValues(*cls, item->values, *reloadedClass, reloadedItem->values);
    }
    {
        SCOPED_TRACE("class defaults");
        expectSameValues(*cls, defaults->values, *reloadedClass, reloadedClass->defaultObject->values);
    }
}

// Gadget (from Core's Object): Count and Target, the functions Helper and
// Fire, the auto state Idle with the function Touch and a label table, and
// the state Alert (parent Idle) with the function Bump, whose code jumps to
// a label.
struct Gadget {
    TypeBuilder& types;
    UClass* cls;
    UFunction *helper, *fire, *touch, *bump;
    UState *idle, *alert;
    UProperty* amount;

    // All functions and states are created before any code is written, because the code stores
    // their registry indices. The class defaults come last, once both properties and the function
    // they refer to exist.
    Gadget(TypeBuilder& t, UClass* coreObject) : types(t) {
        auto gadget = t.cls("Gadget", coreObject);
        gadget.prop(PT::IntProperty, "Count")
            .prop(PT::ObjectProperty, "Target", {.propertyClass = coreObject});
        cls = gadget.get();
        auto h = t.function("Helper", cls).param(PT::IntProperty, "Amount").ret(PT::IntProperty);
        helper = h.get();
        // Amount was declared first, so it is the head of Helper's field list.
        amount = helper->children ? dynamic_cast<UProperty*>(helper->children) : nullptr;
        fire = t.function("Fire", cls, 0x40).param(PT::IntProperty, "Power").get();
        fire->replicationOffset = 0x33;
        idle = t.state("Idle", cls).get();
        idle->stateFlags = 0x2;
        touch = t.function("Touch", idle).get();
        alert = t.state("Alert", cls, idle).get();
        bump = t.function("Bump", alert).get();
        cls->scriptText = t.textBuffer("ScriptText", "class Gadget;", cls);
        cls->classFlags = 0x4;
        cls->packageImports = {Name("Core")};

        // Helper returns its own parameter, so its code holds a reference to a property nested two
        // levels below the package's class.
        helper->script =
            RoundTripCode().op(Op::Return).op(Op::LocalVar).ref(amount).op(Op::Return).op(Op::Nothing).bytes;
        RoundTripCode fireCode;
        // Fire mixes the operand kinds that need translation on saving: a function, an imported
        // class, its own class, a null reference and a name. The number, the string and the jump
        // target 0 among them must pass through unchanged.
        fireCode.op(Op::FinalCall).ref(helper).op(Op::IntConst).u32(5).op(Op::EndParms);
        fireCode.op(Op::NameConst).name("Boom");
        fireCode.op(Op::ObjectConst)
            .ref(coreObject)
            .op(Op::ObjectConst)
            .ref(cls)
            .op(Op::ObjectConst)
            .ref(nullptr);
        fireCode.op(Op::StringConst).text("hi").op(Op::Jump).word(0).op(Op::Return).op(Op::Nothing);
        fire->script = fireCode.bytes;
        // Touch refers to itself, so the reference has to resolve to the new Touch while that same
        // function is being loaded.
        touch->script = RoundTripCode().op(Op::ObjectConst).ref(touch).op(Op::Return).op(Op::Nothing).bytes;

        // State code, then the label table after its token.
        RoundTripCode idleCode;
        // Tokens sit at offsets 0 to 3, so the table starts at 4. Its entries are a name and a
        // code offset: Begin leads to 0 and Hit to the second Nothing at 1. The entry named None
        // ends the table.
        idleCode.op(Op::Nothing).op(Op::Nothing).op(Op::Stop).op(Op::LabelTable);
        idle->labelTableOffset = uint16_t(idleCode.offset());
        idleCode.name("Begin").u32(0).name("Hit").u32(1).name("None").u32(0);
        idle->script = idleCode.bytes;
        RoundTripCode alertCode;
        // The name operand takes four bytes, so Stop is at 6, LabelTable at 7 and the table at 8.
        // Hit is defined here as well, at offset 0, and therefore hides the one in Idle.
        alertCode.op(Op::GotoLabel).op(Op::NameConst).name("Hit").op(Op::Stop).op(Op::LabelTable);
        alert->labelTableOffset = uint16_t(alertCode.offset());
        alertCode.name("Hit").u32(0).name("None").u32(0);
        alert->script = alertCode.bytes;

        UObject* defaults = t.defaultObject(cls);
        put<int32_t>(defaults->propertyValue(Name("Count"), 0), 5);
        // The default Target is a function inside the class itself, so the reloaded defaults must
        // point to the reloaded Fire.
        put<UObject*>(defaults->propertyValue(Name("Target"), 0), fire);
    }
};

TEST_F(RoundTripTest, ClassWithCodeStatesAndLabelsReloadsTheSame) {
    Gadget g(*types, coreObject);
    addExports(g.cls);
    addExports(g.cls->scriptText);
    save();
    reopen(false);

    auto* cls = reloaded<UClass>(g.cls);
    ASSERT_NE(cls, nullptr);
    objects::flushLoadQueue();
    EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});

    for (UStruct* original :
         std::initializer_list<UStruct*>{g.cls, g.helper, g.fire, g.idle, g.touch, g.alert, g.bump}) {
        SCOPED_TRACE(original->pathName());
        auto* back = reloaded<UStruct>(original);
        ASSERT_NE(back, nullptr);
        // A path lookup that returned the original would make every later comparison pass
        // trivially, so the copy must be a different object with the same path.
        EXPECT_NE(back, original);
        EXPECT_EQ(back->pathName(), original->pathName());
        // Jumps and label tables hold offsets into the memory form, which stay valid only if the
        // reloaded code has the same length.
        EXPECT_EQ(back->script.size(), original->script.size());
        CodeShape before = shapeOf(*original), after = shapeOf(*back);
        EXPECT_EQ(after.skeleton, before.skeleton);
        EXPECT_EQ(after.refs, before.refs);
        EXPECT_EQ(after.names, before.names);
        // References to the package's own objects lead to the reloaded ones.
        for (size_t i = 0; i < after.objects.size(); ++i)
            EXPECT_EQ(after.objects[i], before.objects[i] ? expectedReference(before.objects[i]) : nullptr);
        EXPECT_EQ(back->superField ? back->superField->pathName() : "",
                  original->superField ? original->superField->pathName() : "");
    }
    // Spells the expected references out, since comparing two shapes alone would not notice an
    // encoder that misses the same reference in both.
    EXPECT_EQ(shapeOf(*g.fire).refs, (std::vector<std::string>{"RoundTrip.Gadget.Helper", "Core.Object",
                                                               "RoundTrip.Gadget", "None"}));

    auto* idle = reloaded<UState>(g.idle);
    EXPECT_EQ(idle->labelTableOffset, g.idle->labelTableOffset);
    EXPECT_EQ(idle->stateFlags, 0x2u);
    auto* fire = reloaded<UFunction>(g.fire);
    EXPECT_EQ(fire->functionFlags, 0x40u);
    EXPECT_EQ(fire->replicationOffset, 0x33);
    EXPECT_EQ(cls->scriptText->text, "class Gadget;");
    EXPECT_EQ(cls->classFlags, 0x4u);
    EXPECT_EQ(cls->packageImports, std::vector<Name>{Name("Core")});

    // The maps, rebuilt when the class linked, name the same functions and states.
    EXPECT_EQ(pathsOf(cls->classFunctionMap), pathsOf(g.cls->classFunctionMap));
    // Only Helper and Fire belong here; Touch and Bump are declared in states and are found
    // through the function maps of those states.
    EXPECT_EQ(pathsOf(cls->classFunctionMap).size(), 2u);
    EXPECT_EQ(pathsOf(cls->stateMap), pathsOf(g.cls->stateMap));
    auto* alert = reloaded<UState>(g.alert);
    EXPECT_EQ(pathsOf(alert->functionMap), pathsOf(g.alert->functionMap));
    // Alert's map holds the inherited Touch beside its own Bump.
    EXPECT_EQ(pathsOf(alert->functionMap),
              (std::map<std::string, std::string>{{"Bump", "RoundTrip.Gadget.Alert.Bump"},
                                                  {"Touch", "RoundTrip.Gadget.Idle.Touch"}}));
    ASSERT_NE(cls->autoState, nullptr);
    EXPECT_EQ(cls->autoState, idle);
    expectSameValues(*g.cls, g.cls->defaultObject->values, *cls, cls->defaultObject->values);

    // The reloaded state code finds its labels, its own first, then the parent state's.
    UObject* object = objects::constructObject(cls, linker->packageObject, Name("Obj"), 0);
    ASSERT_NE(object, nullptr);
    // The frame is set by hand to Alert without running any code, so the label search starts from
    // that state.
    object->stateFrame().state = alert;
    ASSERT_TRUE(object->gotoLabel(Name("Hit")));
    EXPECT_EQ(object->stateFrame().node, alert);
    EXPECT_EQ(object->stateFrame().code, alert->script.data());
    // Begin exists only in Idle's table, so the search moves on to the parent and the node becomes
    // Idle.
    ASSERT_TRUE(object->gotoLabel(Name("Begin")));
    EXPECT_EQ(object->stateFrame().node, idle);
    EXPECT_EQ(object->stateFrame().code, idle->script.data());
    object->stateFrame().state = idle;
    // Started from Idle, the same label leads to offset 1 of Idle's code, not to Alert's offset 0.
    ASSERT_TRUE(object->gotoLabel(Name("Hit")));
    EXPECT_EQ(object->stateFrame().code, idle->script.data() + 1);
}

TEST_F(RoundTripTest, StateFrameComesBackWhereItWas) {
    auto thing = types->cls("Thing", coreObject);
    UClass* cls = thing.get();
    UState* s = types->state("S", cls).get();
    // The class and the state contribute their probe masks, but only the state's ignore mask
    // narrows the result: (0xF0 | 0x0F) & ~1 is 0xFE, which contains 0x8A. If the class's ignore
    // mask were applied as well, only 0x80 of it would remain.
    cls->probeMask = 0x00F0;
    cls->ignoreMask = 0xFFFF'0000'0000'00C0;
    s->probeMask = 0x000F;
    s->ignoreMask = ~uint64_t(0x1);
    // This code has no label table, which is what 0xFFFF stands for here.
    s->labelTableOffset = 0xFFFF;
    // Nothing is a one-byte token, so each of the 20 offsets starts a statement and the resume
    // point 12 is acceptable.
    s->script.assign(20, uint8_t(Op::Nothing));
    types->defaultObject(cls);
    UObject* object = types->instance(cls, "Obj");
    StateFrame& frame = object->stateFrame();
    frame.state = s;
    frame.node = s;
    frame.code = s->script.data() + 12;
    frame.latentAction = 256;
    // Within the base mask (0xF0 | 0x0F) & ~1, the only probes a frame can store.
    frame.probeDisableMask = 0x8A;
    addExports(cls);
    addExports(object);
    save();

    // The same file is opened twice. The position in the code comes back either way, whereas the
    // latent action and the disabled probes are cleared when restoring is off.
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore);
        reopen(restore);
        UObject* back = reloaded(object);
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->stateFrameData, nullptr);
        const StateFrame& restored = *back->stateFrameData;
        auto* state = reloaded<UState>(s);
        EXPECT_EQ(restored.state, state);
        EXPECT_EQ(back->stateName(), Name("S"));
        EXPECT_EQ(restored.node, state);
        // The pointer is expected at the same distance into the new script, as the old address
        // means nothing after a reload.
        EXPECT_EQ(restored.code, state->script.data() + 12);
        EXPECT_EQ(restored.latentAction, restore ? 384 : 0);
        EXPECT_EQ(restored.probeDisableMask, restore ? 0x8Au : 0u);
        EXPECT_EQ(objects::loadProblems(), std::vector<std::string>{});
    }
}

// A saved game is outside input: a resume point inside a token refuses the
// frame with one load problem, while one at a statement comes back.
TEST_F(RoundTripTest, StateFrameResumingInsideATokenIsRefused) {
    auto thing = types->cls("Thing", coreObject);
    UClass* cls = thing.get();
    UState* s = types->state("S", cls).get();
    s->labelTableOffset = 0xFFFF;
    // IntConst 7 (five bytes), then two Nothing: statements start at 0, 5 and 6.
    s->script = {uint8_t(Op::IntConst), 7, 0, 0, 0, uint8_t(Op::Nothing), uint8_t(Op::Nothing)};
    types->defaultObject(cls);
    // Offset 5 is the first Nothing, right after the constant. Offset 2 falls among the four
    // operand bytes of IntConst, where decoding would take data for a token.
    const std::pair<const char*, int> saved[] = {{"AtStatement", 5}, {"InsideToken", 2}};
    std::vector<UObject*> objects;
    for (auto [name, offset] : saved) {
        UObject* object = types->instance(cls, name);
        StateFrame& frame = object->stateFrame();
        frame.state = s;
        frame.node = s;
        frame.code = s->script.data() + offset;
        objects.push_back(object);
    }
    addExports(cls);
    // Both objects go into one package, so the good frame shows that refusing the bad one does not
    // affect its neighbour.
    for (UObject* object : objects)
        addExports(object);
    save();

    reopen(true);
    auto* state = reloaded<UState>(s);
    UObject* good = reloaded(objects[0]);
    ASSERT_NE(good->stateFrameData, nullptr);
    EXPECT_EQ(good->stateFrameData->code, state->script.data() + 5);
    UObject* bad = reloaded(objects[1]);
    ASSERT_NE(bad, nullptr);
    // The object itself still loads. Having no frame at all and having a frame without a code
    // position both count as refused, since neither can resume.
    EXPECT_TRUE(!bad->stateFrameData || !bad->stateFrameData->code);
    // Exactly one problem means the good frame raised none, and it also guards the access to the
    // first entry below.
    ASSERT_EQ(objects::loadProblems().size(), 1u);
    EXPECT_NE(objects::loadProblems()[0].find("offset 2 of RoundTrip.Thing.S does not start a statement"),
              std::string::npos)
        << objects::loadProblems()[0];
}

} // namespace
} // namespace vc
