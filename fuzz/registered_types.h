#pragma once

#include "engine/core/class.h"
#include "engine/core/field.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"

#include <cstdint>
#include <map>
#include <vector>

namespace fuzz {

// Script types made for a fuzz target and registered in the order made, so
// that fuzzed code names them by small registry indices. They live as long as
// the process.
struct RegisteredTypes {
    std::vector<vc::UObject*> owned;

    template <typename T, typename... Args> T* make(const char* name, vc::UObject* outer, Args... args) {
        T* object = new T(args...);
        object->name = vc::Name(name);
        object->outer = outer;
        vc::objects::registerObject(object);
        owned.push_back(object);
        return object;
    }
    // The package Fuzz and its class A, registry indices 1 and 2; A has no labels.
    static void registerPackageAndClass(vc::UObject& package, vc::UClass& a) {
        package.name = vc::Name("Fuzz");
        vc::objects::registerObject(&package);
        a.name = vc::Name("A");
        a.outer = &package;
        a.labelTableOffset = 0xFFFF;
        vc::objects::registerObject(&a);
    }
    // Declares a property as the next field of `owner`.
    vc::UProperty* prop(vc::UStruct* owner, vc::UField**& tail, vc::PropertyType type, const char* name,
                        int32_t dim = 1, uint32_t flags = 0) {
        auto* p = make<vc::UProperty>(name, owner, type);
        p->arrayDim = dim;
        p->propertyFlags = flags;
        *tail = p;
        tail = &p->next;
        return p;
    }
    // Declares a native operator of `owner` as the next field: its operands
    // (one or two of a type), its return value, and its number in `declared`,
    // where verification finds it (see declareNatives).
    vc::UFunction* nativeOperator(vc::UClass* owner, vc::UField**& tail, const char* name, int number, int operands,
                                  vc::PropertyType operand, vc::PropertyType value) {
        constexpr uint32_t kParm = vc::PropertyFlags::Parm;
        auto* function = make<vc::UFunction>(name, owner);
        function->functionFlags = vc::FunctionFlags::Native;
        function->nativeIndex = number;
        vc::UField** parameters = &function->children;
        prop(function, parameters, operand, "A", 1, kParm);
        if (operands == 2) prop(function, parameters, operand, "B", 1, kParm);
        prop(function, parameters, value, "ReturnValue", 1,
             kParm | vc::PropertyFlags::OutParm | vc::PropertyFlags::ReturnParm);
        *tail = function;
        tail = &function->next;
        declared[number] = function;
        return function;
    }
    // Lets verification find the natives' declarations.
    void declareNatives() {
        vc::objectServices().nativeDeclaration = [this](int number) -> vc::UFunction* {
            auto it = declared.find(number);
            return it == declared.end() ? nullptr : it->second;
        };
    }
    // An object of the class, named A0, with its values made.
    static void makeInstance(vc::UObject& object, vc::UClass& cls) {
        object.name = vc::Name("A0");
        object.objectClass = &cls;
        object.values = vc::allocateValueBlock(cls.size);
        cls.initializeValues(object.values);
    }

    std::map<int, vc::UFunction*> declared;
};

} // namespace fuzz
