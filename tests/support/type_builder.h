#pragma once

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/state.h"
#include "engine/core/struct.h"
#include "engine/core/text_buffer.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace vc::test {

// The optional parameters of a property.
struct PropertySpec {
    int32_t arrayDim = 1;
    uint32_t flags = 0;
    UStruct* structType = nullptr;
    UClass* propertyClass = nullptr;
    UClass* metaClass = nullptr;
    UEnum* enumType = nullptr;
    UProperty* inner = nullptr;
    UProperty* valueProperty = nullptr;
    int32_t fixedCount = 0;

    // Copies the spec into a property.
    void applyTo(UProperty& p) const;
};

class TypeBuilder;

// The name of the Core type class whose objects have the object's C++ type
// (Class, Function, IntProperty ...); null for a plain object.
const char* typeClassName(const UObject& object);

// Declares the fields of one struct, class, state or function in order:
//   builder.cls("Actor").prop(PropertyType::IntProperty, "Health").link();
template <typename T> class StructBuilder {
public:
    StructBuilder(TypeBuilder& owner, T* target) : owner_(owner), target_(target) {}

    // Appends a property to the declaration chain.
    StructBuilder& prop(PropertyType type, std::string_view name, const PropertySpec& spec = {});
    // A parameter (flag 0x80 added to spec.flags).
    StructBuilder& param(PropertyType type, std::string_view name, PropertySpec spec = {});
    // The return value, named ReturnValue.
    StructBuilder& ret(PropertyType type, PropertySpec spec = {});
    // Changes the property declared last.
    StructBuilder& dim(int32_t arrayDim);
    StructBuilder& flags(uint32_t propertyFlags);

    UProperty* last() const { return last_; }
    T* get() const { return target_; }
    // Lays the struct out (once) and returns it.
    T* link() {
        target_->ensureLinked();
        return target_;
    }

private:
    TypeBuilder& owner_;
    T* target_;
    UProperty* last_ = nullptr;
};

// Builds script types in memory with their plain constructors and owns every
// object it makes; instances go first, then default objects, then structs,
// then properties, so every value is destroyed while its layout is intact.
// Every object gets the next registry index from 1 on.
//
// A registered builder makes objects as the engine holds them instead (Core
// must be booted): each is registered, script types are objects of Core's
// type classes (Class, Function, IntProperty ...), the package is the
// registry's package object of that name, classes link fully (maps, default
// object) and the registry keeps every object when the builder goes.
class TypeBuilder {
public:
    struct Registered {};

    explicit TypeBuilder(std::string_view packageName = "TestPackage");
    TypeBuilder(Registered, std::string_view packageName);
    ~TypeBuilder();
    TypeBuilder(const TypeBuilder&) = delete;
    TypeBuilder& operator=(const TypeBuilder&) = delete;

    // The package object that is the outer of every top-level type.
    UObject* package() const { return package_; }

    StructBuilder<UStruct> structure(std::string_view name, UStruct* super = nullptr);
    StructBuilder<UClass> cls(std::string_view name, UClass* super = nullptr);
    // A function; with an owner it is declared in the owner after its fields so far.
    StructBuilder<UFunction> function(std::string_view name, UStruct* owner = nullptr,
                                      uint32_t functionFlags = 0);
    StructBuilder<UState> state(std::string_view name, UStruct* owner = nullptr, UState* parent = nullptr);

    // A property outside any declaration chain (the inner of an array, say).
    UProperty* property(PropertyType type, std::string_view name = "Inner", const PropertySpec& spec = {});
    // A property declared in `owner` after its fields so far.
    UProperty* declare(UStruct* owner, PropertyType type, std::string_view name,
                       const PropertySpec& spec = {});
    UEnum* enumeration(std::string_view name, std::initializer_list<std::string_view> names);
    UConst* constant(std::string_view name, std::string_view value);
    UTextBuffer* textBuffer(std::string_view name, std::string_view text, UObject* outer = nullptr);

    // Lays the class out and gives it a default object whose values start from
    // the superclass's defaults; a registered builder links the class.
    UObject* defaultObject(UClass* cls);
    // An object of the class whose values are initialised and copied from the
    // class's default object when it has one.
    UObject* instance(UClass* cls, std::string_view name = "Instance", UObject* outer = nullptr);

    // Takes over an object made elsewhere (it gets the next index).
    template <typename T> T* adopt(std::unique_ptr<T> object) {
        T* raw = object.get();
        raw->index = nextIndex_++;
        objects_.push_back(std::move(object));
        if (registered_) enter(raw);
        return raw;
    }

private:
    template <typename T, typename... Args> T* make(std::string_view name, UObject* outer, Args&&... args);

    // Registers a new object of a registered builder with its type class.
    void enter(UObject* object);

    std::vector<std::unique_ptr<UObject>> objects_;
    uint32_t nextIndex_ = 1;
    UObject* package_ = nullptr;
    bool registered_ = false;
};

// A value block laid out by a struct, initialised on construction and
// destroyed with the struct's own rules when it goes.
class ValueBlock {
public:
    explicit ValueBlock(const UStruct& layout);
    ~ValueBlock();
    ValueBlock(const ValueBlock&) = delete;
    ValueBlock& operator=(const ValueBlock&) = delete;

    uint8_t* data() const { return data_; }
    // Element `element` of the named property, as T.
    template <typename T> T& at(std::string_view property, int32_t element = 0) const {
        return *reinterpret_cast<T*>(address(property, element));
    }
    uint8_t* address(std::string_view property, int32_t element = 0) const;

private:
    const UStruct& layout_;
    uint8_t* data_;
};

template <typename T>
StructBuilder<T>& StructBuilder<T>::prop(PropertyType type, std::string_view name, const PropertySpec& spec) {
    last_ = owner_.declare(target_, type, name, spec);
    return *this;
}

template <typename T>
StructBuilder<T>& StructBuilder<T>::param(PropertyType type, std::string_view name, PropertySpec spec) {
    spec.flags |= PropertyFlags::Parm;
    return prop(type, name, spec);
}

template <typename T> StructBuilder<T>& StructBuilder<T>::ret(PropertyType type, PropertySpec spec) {
    spec.flags |= PropertyFlags::Parm | PropertyFlags::OutParm | PropertyFlags::ReturnParm;
    return prop(type, "ReturnValue", spec);
}

template <typename T> StructBuilder<T>& StructBuilder<T>::dim(int32_t arrayDim) {
    last_->arrayDim = arrayDim;
    return *this;
}

template <typename T> StructBuilder<T>& StructBuilder<T>::flags(uint32_t propertyFlags) {
    last_->propertyFlags = propertyFlags;
    return *this;
}

} // namespace vc::test
