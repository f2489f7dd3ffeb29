#include "engine/vm/natives_object.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/vm/native_args.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/registry.h"

#include <stdexcept>

#include <cstdint>
#include <string>
#include <utility>

namespace vc {
namespace {

using vm::readArg;
using vm::writeResult;

// Self's storage of the property named `text` (entered into the name table),
// or null when self has no class, no value block or no such property.
uint8_t* propertyStorage(UObject* self, const std::string& text, UProperty*& property) {
    const Name name(text);
    property = self && self->objectClass ? self->objectClass->findProperty(name) : nullptr;
    if (!property || !self->values) return nullptr;
    return self->values + property->offset;
}

} // namespace

void nativeIsA(UObject* object, Frame& frame, void* result) {
    const Name className = vm::readNameArg(frame);
    frame.endParms();
    writeResult(result, object && object->isAName(className));
}

void nativeClassIsChildOf(UObject*, Frame& frame, void* result) {
    auto* a = dynamic_cast<UClass*>(readArg<UObject*>(frame));
    auto* b = dynamic_cast<UClass*>(readArg<UObject*>(frame));
    frame.endParms();
    writeResult(result, a && b && a->isChildOf(b));
}

void nativeDynamicLoadObject(UObject*, Frame& frame, void* result) {
    const std::string path = readArg<std::string>(frame);
    // Any object that is not a class, None included, leaves the search unrestricted.
    auto* required = dynamic_cast<UClass*>(readArg<UObject*>(frame));
    const bool mayFail = frame.readOptionalBool(false);
    frame.endParms();
    UObject* found = nullptr;
    // A damaged package must not throw through the native: it is simply not found.
    try {
        found = objects::loadObject(path, required);
    } catch (const std::exception&) {
    }
    // A class lookup leaves the queue alone; whatever was queued loads now.
    objects::flushLoadQueue();
    if (!found && !mayFail) frame.scriptWarning("DynamicLoadObject failed: " + path);
    writeResult(result, found);
}

void nativeGetEnum(UObject*, Frame& frame, void* result) {
    auto* enumeration = dynamic_cast<UEnum*>(readArg<UObject*>(frame));
    const int32_t index = readArg<int32_t>(frame);
    frame.endParms();
    Name value;
    if (enumeration && index >= 0 && size_t(index) < enumeration->names.size())
        value = enumeration->names[size_t(index)];
    writeResult(result, value);
}

void nativeGetPropertyText(UObject* object, Frame& frame, void* result) {
    const std::string name = readArg<std::string>(frame);
    frame.endParms();
    UProperty* property = nullptr;
    std::string text;
    if (uint8_t* value = propertyStorage(object, name, property)) text = property->exportText(value);
    writeResult(result, std::move(text));
}

void nativeSetPropertyText(UObject* object, Frame& frame, void*) {
    const std::string name = readArg<std::string>(frame);
    const std::string text = readArg<std::string>(frame);
    frame.endParms();
    UProperty* property = nullptr;
    // A text that does not parse is ignored, as a missing property is.
    if (uint8_t* value = propertyStorage(object, name, property)) property->importText(value, text);
}

void nativeCommandletMain(UObject*, Frame& frame, void* result) {
    readArg<std::string>(frame);
    frame.endParms();
    writeResult(result, int32_t(0));
}

void vm::registerObjectQueryNatives() {
    registerNative(303, nativeIsA);
    registerNative(258, nativeClassIsChildOf);
    static constexpr NamedNativeEntry natives[] = {
        {"Core.Object", "GetEnum", "name(Object, int)", nativeGetEnum},
        {"Core.Object", "GetPropertyText", "string(string)", nativeGetPropertyText},
        {"Core.Object", "SetPropertyText", "void(string, string)", nativeSetPropertyText},
        {"Core.Commandlet", "Main", "int(string)", nativeCommandletMain},
    };
    registerNamedNatives(natives);
}

void vm::registerObjectLoadNatives() {
    static constexpr NamedNativeEntry natives[] = {
        {"Core.Object", "DynamicLoadObject", "Object(string, class<Object>, bool)", nativeDynamicLoadObject},
    };
    registerNamedNatives(natives);
}

} // namespace vc
