#pragma once

#include "engine/core/class.h"
#include "engine/core/field.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"

#include <cstdint>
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
};

} // namespace fuzz
