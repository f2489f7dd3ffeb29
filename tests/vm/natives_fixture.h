/*
 * Turns a native call into a number and a list of arguments that tests can write inline. Each Arg
 * is a closure that appends one operand to a Code buffer; callArg puts a list of them between the
 * native's number and an EndParms, and NativesTest evaluates the buffer with H1 as the executing
 * object. Tests of out parameters pass var or element, then read H1's storage back through member.
 * Those helpers look up properties of Holder, so they work once SetUp has run.
 */
#pragma once

#include "engine/core/function.h"
#include "engine/core/math_types.h"
#include "engine/core/object.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vc::test {

// One argument expression of a native call.
using Arg = std::function<void(Code&)>;

inline Arg intArg(int32_t v) {
    return [v](Code& c) { c.intConst(v); };
}
inline Arg floatArg(float v) {
    return [v](Code& c) { c.floatConst(v); };
}
inline Arg byteArg(uint8_t v) {
    return [v](Code& c) { c.op(Op::ByteConst).byte(v); };
}
inline Arg boolArg(bool v) {
    return [v](Code& c) { c.op(v ? Op::True : Op::False); };
}
inline Arg vectorArg(Vector v) {
    return [v](Code& c) { c.op(Op::VectorConst).f32(v.X).f32(v.Y).f32(v.Z); };
}
inline Arg rotatorArg(Rotator r) {
    return [r](Code& c) { c.op(Op::RotatorConst).i32(r.Pitch).i32(r.Yaw).i32(r.Roll); };
}
inline Arg stringArg(std::string v) {
    return [v](Code& c) { c.stringConst(v); };
}
inline Arg nameArg(std::string v) {
    return [v](Code& c) { c.nameConst(v); };
}
inline Arg objectArg(const UObject* o) {
    return [o](Code& c) {
        // Null has an opcode of its own without an operand, so object() is reached with a real
        // pointer.
        if (o)
            c.op(Op::ObjectConst).object(o);
        else
            c.op(Op::NoObject);
    };
}
// A native call nested as an argument.
inline Arg callArg(int number, std::vector<Arg> args) {
    // Both captures are copies, because the closure runs after the caller's list may be gone. A
    // nested callArg emits its own EndParms, so calls can sit inside calls.
    return [number, args](Code& c) {
        c.native(number);
        for (const Arg& a : args)
            a(c);
        c.op(Op::EndParms);
    };
}

// The object natives installed, and an object "H1" of class Holder whose
// variables serve as out-parameter arguments.
class NativesTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        registerObjectNatives();
        // Both structs are linked before Holder, whose struct variables take them as structType.
        // Their fields follow the order of the C++ types, since tests view the same storage as
        // Vector or Rotator.
        vectorStruct = types.structure("Vector")
                           .prop(PropertyType::FloatProperty, "X")
                           .prop(PropertyType::FloatProperty, "Y")
                           .prop(PropertyType::FloatProperty, "Z")
                           .link();
        rotatorStruct = types.structure("Rotator")
                            .prop(PropertyType::IntProperty, "Pitch")
                            .prop(PropertyType::IntProperty, "Yaw")
                            .prop(PropertyType::IntProperty, "Roll")
                            .link();
        holder = types.cls("Holder")
                     .prop(PropertyType::ByteProperty, "B")
                     .prop(PropertyType::IntProperty, "I")
                     .prop(PropertyType::FloatProperty, "F")
                     .prop(PropertyType::StructProperty, "V", {.structType = vectorStruct})
                     .prop(PropertyType::StructProperty, "V2", {.structType = vectorStruct})
                     .prop(PropertyType::StructProperty, "V3", {.structType = vectorStruct})
                     .prop(PropertyType::StructProperty, "R", {.structType = rotatorStruct})
                     .prop(PropertyType::StrProperty, "S")
                     .prop(PropertyType::ObjectProperty, "O")
                     .prop(PropertyType::IntProperty, "Arr", {.arrayDim = 3})
                     .link();
        types.defaultObject(holder);
        self = types.instance(holder, "H1");
    }

    // The reference points straight into H1's storage. Nothing checks T against the declared
    // property, so the caller has to pair them, such as int32_t with "I"; element runs from 0 to 2
    // for "Arr".
    template <typename T> T& member(const char* name, int32_t element = 0) {
        return *reinterpret_cast<T*>(self->propertyValue(Name(name), element));
    }
    // An argument naming one of H1's variables.
    Arg var(const char* name) {
        // The lookup happens when the argument is built, the emission when the closure runs.
        UProperty* p = holder->findProperty(Name(name));
        return [p](Code& c) { c.var(Op::MemberVar, p); };
    }
    Arg element(const char* array, int32_t index) {
        UProperty* p = holder->findProperty(Name(array));
        // The index comes before the array in the stream: element("Arr", 1) emits ArrayElement,
        // the constant 1, then the variable.
        return [p, index](Code& c) { c.op(Op::ArrayElement).intConst(index).var(Op::MemberVar, p); };
    }

    Code callCode(int number, const std::vector<Arg>& args) {
        // The outermost call is encoded exactly like a nested one, just into a fresh buffer.
        Code c = code();
        callArg(number, args)(c);
        return c;
    }
    // Evaluates native `number` on H1 with the arguments and returns its result.
    template <typename T> T call(int number, const std::vector<Arg>& args) {
        return evalAs<T>(callCode(number, args), self);
    }
    // A linked class of the package Core, where the engine binds its named natives.
    UClass* coreClass(const char* name) {
        if (!corePackage) {
            // Made on first use and then shared by the classes that follow.
            corePackage = types.adopt(std::make_unique<UObject>());
            corePackage->name = Name("Core");
        }
        auto builder = types.cls(name);
        // The outer is set before link(), so the class already sits in Core when it is linked.
        builder.get()->outer = corePackage;
        return builder.link();
    }
    // Evaluates the native function `cls`.`function`, bound by name, on H1.
    template <typename T> T callNamed(const char* cls, const char* function, const std::vector<Arg>& args) {
        // operator[] inserts a null entry for a new name, and the reference lets the next line
        // fill it, so a class is built once per test.
        UClass*& owner = namedClasses[cls];
        if (!owner) owner = coreClass(cls);
        UFunction* f = types.function(function, owner, FunctionFlags::Native).link();
        // Declared without parameters: the native is taken from the table as
        // it is, the binding's check of the declaration aside.
        const auto named = vm::registry().namedNatives.find(
            vm::lowerCaseString("Core." + std::string(cls) + "." + std::string(function)));
        // Keys are lower case: "Object" and "Localize" are looked up as "core.object.localize". A
        // name absent from the table leaves f->native as the builder set it.
        if (named != vm::registry().namedNatives.end()) f->native = named->second.native;
        Code c = code();
        c.op(Op::FinalCall).object(f);
        for (const Arg& a : args)
            a(c);
        c.op(Op::EndParms);
        return evalAs<T>(c, self);
    }
    // Evaluates it without wanting the result.
    void callDiscarding(int number, const std::vector<Arg>& args) {
        // The null result pointer is how a native learns that its value is unwanted.
        eval(callCode(number, args), nullptr, self);
    }

    UStruct* vectorStruct = nullptr;
    UStruct* rotatorStruct = nullptr;
    UClass* holder = nullptr;
    UObject* self = nullptr;
    std::map<std::string, UClass*> namedClasses;
    UObject* corePackage = nullptr;
};

} // namespace vc::test
