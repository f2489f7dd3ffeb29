/*
 * Reads and writes script members by name, and carries the arguments of a hooked call over to
 * another script function, testing declared types before memory is touched. The typed accessors
 * share one lookup, member, which answers null for a missing object, class or property and for a
 * type mismatch, so reads fall back to an empty value and writes return false. HookArguments takes
 * the arguments off the frame once, into its own block. From there they can be read by index or
 * copied into a new ScriptCall that runs a script body.
 */
#include "engine/natives/script_members.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/script_call.h"

#include <cstring>
#include <unordered_set>

namespace vc {

namespace {

// The address of the element when the object's class declares the property
// with one of the two types.
uint8_t* member(const UObject* object, Name property, int32_t element, PropertyType type,
                PropertyType alternative) {
    if (!object || !object->objectClass) return nullptr;
    // The lookup starts from the object's own class, since two classes may declare the same name
    // with different types.
    const UProperty* p = object->objectClass->findProperty(property);
    if (!p || (p->propertyType != type && p->propertyType != alternative)) return nullptr;
    return object->propertyValue(property, element);
}

uint8_t* member(const UObject* object, Name property, int32_t element, PropertyType type) {
    return member(object, property, element, type, type);
}

// T has to be as wide as the storage of the given type, because sizeof T bytes are copied; a bool
// property, for example, is read as a uint32_t. The value starts zeroed, and that zero is the
// result when the lookup fails.
template <typename T> T plainMember(const UObject* object, Name property, PropertyType type) {
    T value{};
    if (const uint8_t* at = member(object, property, 0, type)) std::memcpy(&value, at, sizeof value);
    return value;
}

template <typename T> bool setPlainMember(UObject* object, Name property, PropertyType type, const T& value) {
    uint8_t* at = member(object, property, 0, type);
    if (!at) return false;
    std::memcpy(at, &value, sizeof value);
    return true;
}

// Types whose values a hook may pass from one function's block to another's
// when both declare them alike.
bool passable(const UProperty& a, const UProperty& b) {
    // The array sizes must agree too, because passTo hands over whole properties, not single
    // elements.
    if (a.propertyType != b.propertyType || a.arrayDim != b.arrayDim) return false;
    switch (a.propertyType) {
    case PropertyType::ByteProperty:
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return true;
    // A reference goes only where its declared class is admitted.
    case PropertyType::ObjectProperty:
        // Judged by the declared classes, not by the object held: a parameter declared Pawn passes
        // to one declared Actor, but not the other way round, even when the Actor parameter holds
        // a pawn. A target without a class takes any reference.
        return !b.propertyClass || (a.propertyClass && a.propertyClass->isChildOf(b.propertyClass));
    case PropertyType::ClassProperty:
        return !b.metaClass || (a.metaClass && a.metaClass->isChildOf(b.metaClass));
    case PropertyType::StructProperty:
        // Only the very same struct type matches; two structs with equal fields do not, nor do two
        // unset types.
        return a.structType && a.structType == b.structType;
    default:
        return false;
    }
}

} // namespace

float memberFloat(const UObject* object, Name property) {
    return plainMember<float>(object, property, PropertyType::FloatProperty);
}

bool setMemberFloat(UObject* object, Name property, float value) {
    return setPlainMember(object, property, PropertyType::FloatProperty, value);
}

bool memberBool(const UObject* object, Name property) {
    return plainMember<uint32_t>(object, property, PropertyType::BoolProperty) != 0;
}

bool setMemberBool(UObject* object, Name property, bool value) {
    // Stores a whole 32-bit word, 1 or 0, the width that memberBool reads back.
    return setPlainMember<uint32_t>(object, property, PropertyType::BoolProperty, value ? 1 : 0);
}

bool setMemberByte(UObject* object, Name property, uint8_t value) {
    return setPlainMember(object, property, PropertyType::ByteProperty, value);
}

// Class references can be read here, while setMemberObject writes object properties only.
UObject* memberObject(const UObject* object, Name property, int32_t element) {
    UObject* value = nullptr;
    if (const uint8_t* at =
            member(object, property, element, PropertyType::ObjectProperty, PropertyType::ClassProperty))
        std::memcpy(&value, at, sizeof value);
    return value;
}

bool setMemberObject(UObject* object, Name property, UObject* value, int32_t element) {
    uint8_t* at = member(object, property, element, PropertyType::ObjectProperty);
    if (!at) return false;
    // This second lookup finds the property again, since member has just succeeded with the same
    // name. A null value skips the class test, so a reference can be cleared whatever its class.
    const UClass* admitted = object->objectClass->findProperty(property)->propertyClass;
    if (value && admitted && !value->isA(admitted)) return false;
    std::memcpy(at, &value, sizeof value);
    return true;
}

std::string memberString(const UObject* object, Name property, int32_t element) {
    const uint8_t* at =
        member(object, property, element, PropertyType::StrProperty, PropertyType::StringProperty);
    // The storage of both text types is taken as a std::string, so the type test in member is what
    // makes this cast valid.
    return at ? *reinterpret_cast<const std::string*>(at) : std::string();
}

bool setMemberString(UObject* object, Name property, std::string_view value, int32_t element) {
    uint8_t* at = member(object, property, element, PropertyType::StrProperty, PropertyType::StringProperty);
    if (!at) return false;
    reinterpret_cast<std::string*>(at)->assign(value);
    return true;
}

UObject* objectResult(const ScriptCall& call) {
    return call.returnAs<UObject*>().value_or(nullptr);
}

std::string stringResult(const ScriptCall& call) {
    return call.returnAs<std::string>().value_or(std::string());
}

int32_t intResult(const ScriptCall& call) {
    return call.returnAs<int32_t>().value_or(0);
}

// Evaluates the arguments in declared order, each into the slot at its parameter's offset. The
// block is allocated first because step writes straight into it. The loop also stops at the end
// marker, so a call that leaves out trailing arguments does not read past its list.
HookArguments::HookArguments(Frame& frame) {
    function_ = frame.node ? frame.node->asFunction() : nullptr;
    if (function_) {
        buffer_.allocate(*function_);
        for (UProperty* parameter : function_->parameters) {
            if (frame.nextIs(uint8_t(vm::Opcode::EndParms))) break;
            frame.step(frame.object, buffer_.data() + parameter->offset);
        }
    }
    frame.endParms();
}

// Null when there is no function, the index is past the parameters or the declared type differs;
// the readers turn that into null or zero. The match is exact, so a class parameter is not
// returned by object().
const uint8_t* HookArguments::slot(size_t index, int propertyType) const {
    if (!function_ || index >= function_->parameters.size()) return nullptr;
    const UProperty* p = function_->parameters[index];
    return int(p->propertyType) == propertyType ? buffer_.data() + p->offset : nullptr;
}

UObject* HookArguments::object(size_t index) const {
    const uint8_t* at = slot(index, int(PropertyType::ObjectProperty));
    UObject* value = nullptr;
    if (at) std::memcpy(&value, at, sizeof value);
    return value;
}

float HookArguments::floatAt(size_t index) const {
    const uint8_t* at = slot(index, int(PropertyType::FloatProperty));
    float value = 0.0f;
    if (at) std::memcpy(&value, at, sizeof value);
    return value;
}

uint8_t HookArguments::byteAt(size_t index) const {
    const uint8_t* at = slot(index, int(PropertyType::ByteProperty));
    return at ? *at : 0;
}

// Parameters are paired by position, not by name, up to the end of the shorter list. Passing (int,
// float) to (int, string) copies the first and skips the second.
void HookArguments::passTo(ScriptCall& call) const {
    if (!function_ || !call.valid()) return;
    const std::vector<UProperty*>& from = function_->parameters;
    const std::vector<UProperty*>& to = call.function()->parameters;
    // The property does the copy because passable admits strings, and a raw memcpy would leave two
    // std::string objects owning one buffer.
    for (size_t i = 0; i < from.size() && i < to.size(); ++i)
        if (passable(*from[i], *to[i]))
            from[i]->copyValues(call.paramAddress(i), buffer_.data() + from[i]->offset);
}

void HookArguments::runScript(UObject* object, UFunction* function) const {
    ScriptCall call = ScriptCall::forFunction(object, function);
    passTo(call);
    call.invokeScript();
}

void runClassFunction(UObject* object, std::string_view classPath, Name function,
                      const HookArguments& arguments) {
    UClass* cls = objects::findClass(classPath);
    // The function comes from the named class, not from the object's own, so an override in a
    // subclass is passed over.
    if (cls && object && object->isA(cls)) arguments.runScript(object, cls->findFunction(function));
}

std::vector<UObject*> childWindows(const UObject* window) {
    static const Name first("FirstChildWindow");
    static const Name next("NextSiblingWindow");
    std::vector<UObject*> children;
    // The set keeps the walk finite: the links A, B, A give A and B. A window without the member
    // reads as null, which also ends the walk.
    std::unordered_set<const UObject*> seen;
    for (UObject* child = memberObject(window, first); child && seen.insert(child).second;
         child = memberObject(child, next))
        children.push_back(child);
    return children;
}

} // namespace vc
