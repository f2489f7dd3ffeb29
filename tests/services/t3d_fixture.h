#pragma once

#include "editor/geometry/poly_list_text.h"
#include "editor/services/t3d_export.h"
#include "editor/services/t3d_import.h"
#include "tests/services/level_fixture.h"
#include "tests/support/type_builder.h"

#include <cstring>
#include <string>
#include <string_view>

namespace vc::test {

// Actor classes of the T3D tests, made once per process in the package
// "T3dTest" (found by the path "T3dTest.<class>"):
// - T3dThing < Engine.Actor: Quad (int[4]), Single (int), Text (string,
//   default "x"), native and transient ints with and without category, a
//   dynamic array, a fixed array, a pointer, Skin (Texture), Friend (Actor),
//   Held (Model) and Empty (dimension 0);
// - T3dRedeclared < T3dThing: declares Single again;
// - T3dAbstract < Engine.Actor, abstract.
struct T3dClasses {
    UClass* thing = nullptr;
    UClass* redeclared = nullptr;
    UClass* abstract = nullptr;
};

inline const T3dClasses& t3dClasses() {
    static const T3dClasses made = [] {
        static TypeBuilder types(TypeBuilder::Registered{}, "T3dTest");
        using enum PropertyType;
        UClass* actor = objects::findClass("Engine.Actor");
        const PropertySpec grouped{.flags = 0x1000};
        StructBuilder<UClass> thing = types.cls("T3dThing", actor);
        thing.prop(IntProperty, "Quad", {.arrayDim = 4})
            .prop(IntProperty, "Single")
            .prop(StrProperty, "Text")
            .prop(IntProperty, "NativeBare", {.flags = 0x1000})
            .prop(IntProperty, "NativeGrouped", grouped);
        thing.last()->category = Name("Tests");
        thing.prop(IntProperty, "TransientBare", {.flags = 0x2000}).prop(IntProperty, "TransientGrouped", {.flags = 0x2000});
        thing.last()->category = Name("Tests");
        thing.prop(ArrayProperty, "List", {.inner = types.property(IntProperty)})
            .prop(FixedArrayProperty, "Fixed", {.inner = types.property(IntProperty), .fixedCount = 2})
            .prop(PointerProperty, "Pointer")
            .prop(ObjectProperty, "Skin", {.propertyClass = objects::findClass("Engine.Texture")})
            .prop(ObjectProperty, "Friend", {.propertyClass = actor})
            .prop(ObjectProperty, "Held", {.propertyClass = objects::findClass("Engine.Model")})
            .prop(IntProperty, "Empty", {.arrayDim = 0});
        T3dClasses classes;
        classes.thing = thing.get();
        types.defaultObject(classes.thing);
        *reinterpret_cast<std::string*>(classes.thing->defaultObject->propertyValue(Name("Text"), 0)) = "x";
        classes.redeclared = types.cls("T3dRedeclared", classes.thing).prop(IntProperty, "Single").get();
        types.defaultObject(classes.redeclared);
        classes.abstract = types.cls("T3dAbstract", actor).get();
        types.defaultObject(classes.abstract);
        classes.abstract->classFlags |= 0x1;
        return classes;
    }();
    return made;
}

class T3dFixture : public LevelFixture {
public:
    void SetUp() override {
        LevelFixture::SetUp();
        classes = t3dClasses();
    }

    UObject* addThing(UClass* cls = nullptr) {
        UObject* actor = objects::constructObject(cls ? cls : classes.thing, level()->outer, Name(), 0);
        actor->loaded = true;
        level()->actors.push_back(actor);
        return actor;
    }
    template <typename T> static T& value(UObject* object, const char* property, int32_t element = 0) {
        return *reinterpret_cast<T*>(object->propertyValue(Name(property), element));
    }
    static std::string exported(UObject* actor) {
        std::string out;
        exportT3dActor(out, actor);
        return out;
    }
    // A header line and the lines given, each ended by CR LF, and the end line.
    static std::string block(UObject* actor, std::initializer_list<std::string_view> lines) {
        std::string out = "Begin Actor Class=" + actor->objectClass->name.toString() +
                          " Name=" + actor->name.toString() + "\r\n";
        for (std::string_view line : lines)
            out.append(line).append("\r\n");
        return out + "End Actor\r\n";
    }

    T3dClasses classes;
};

} // namespace vc::test
