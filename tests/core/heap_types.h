#pragma once

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "tests/support/type_builder.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace vc::test {

// Script types and objects made on the heap and registered, as the linker
// makes them. Nothing here frees them: erasure does, and whatever is left
// stays reachable from the registry at exit.
class HeapTypes {
public:
    explicit HeapTypes(std::string_view packageName = "Game") {
        package_ = make<UObject>(packageName, nullptr);
    }

    UObject* package() const { return package_; }

    template <typename T = UClass> T* cls(std::string_view name, UClass* super = nullptr) {
        T* made = make<T>(name, package_);
        made->superField = super;
        return made;
    }
    UStruct* structure(std::string_view name) { return make<UStruct>(name, package_); }
    UState* state(std::string_view name, UClass* owner) {
        UState* made = make<UState>(name, owner);
        append(owner, made);
        return made;
    }
    UFunction* function(std::string_view name, UStruct* owner) {
        UFunction* made = make<UFunction>(name, owner);
        append(owner, made);
        return made;
    }
    // A property outside any declaration chain (an array's inner, say).
    UProperty* property(PropertyType type, std::string_view name = "Inner", const PropertySpec& spec = {}) {
        UProperty* made = make<UProperty>(name, package_, type);
        spec.applyTo(*made);
        return made;
    }
    // A property declared in `owner` after its fields so far.
    UProperty* declare(UStruct* owner, PropertyType type, std::string_view name,
                       const PropertySpec& spec = {}) {
        UProperty* made = property(type, name, spec);
        made->outer = owner;
        append(owner, made);
        return made;
    }
    // A registered object of the class with its class defaults (the class is
    // linked first); its outer is the package unless given.
    static UObject* instance(UClass* cls, std::string_view name, UObject* outer) {
        return objects::constructObject(cls, outer, Name::intern(name), 0);
    }
    UObject* instance(UClass* cls, std::string_view name) { return instance(cls, name, package_); }

    template <typename T, typename... Args> T* make(std::string_view name, UObject* outer, Args&&... args) {
        T* made = new T(std::forward<Args>(args)...);
        made->name = Name::intern(name);
        made->outer = outer;
        objects::registerObject(made);
        return made;
    }

private:
    static void append(UStruct* owner, UField* field) {
        UField** tail = &owner->children;
        while (*tail)
            tail = &(*tail)->next;
        *tail = field;
    }

    UObject* package_ = nullptr;
};

// Element `element` of a property in an object's values, as T.
template <typename T> T& valueOf(UObject* object, std::string_view property, int32_t element = 0) {
    uint8_t* at = object->propertyValue(Name::intern(property), element);
    if (!at) throw std::logic_error("no property " + std::string(property));
    return *reinterpret_cast<T*>(at);
}

// The dynamic array of a property in an object's values.
inline std::vector<uint8_t>& arrayOf(UObject* object, std::string_view property) {
    return valueOf<std::vector<uint8_t>>(object, property);
}

// Appends an object reference to a dynamic array of objects.
inline void appendReference(std::vector<uint8_t>& array, UObject* object) {
    size_t at = array.size();
    array.resize(at + sizeof object);
    std::memcpy(array.data() + at, &object, sizeof object);
}

inline UObject* referenceAt(const std::vector<uint8_t>& array, size_t element,
                            size_t stride = sizeof(UObject*), size_t offset = 0) {
    UObject* object;
    std::memcpy(&object, array.data() + element * stride + offset, sizeof object);
    return object;
}

} // namespace vc::test
