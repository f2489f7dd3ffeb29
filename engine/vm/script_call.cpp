/*
 * Carries calls from native code into script functions and brings the results back. A call owns
 * one buffer laid out by the function's properties: the add methods write arguments into it
 * through a shared cursor, run() executes the function over it, and the typed readers copy values
 * out. Arguments must therefore be added in declaration order and before the call is invoked. A
 * null function_ marks an inert call, which the accessors, the add methods and run() all test for.
 * Exceptions derived from std::exception that a native, hook or script body throws end in run()
 * and do not reach the native caller.
 */
#include "engine/vm/script_call.h"

#include "engine/core/bytecode_verifier.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "engine/vm/call_support.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <type_traits>

namespace vc {

namespace vm {
NetworkCallHook networkCallHook = nullptr;
} // namespace vm

namespace {

// Goes straight to stderr, so these reports neither add to the script warning count nor reach the
// critical error handler.
void reportScriptError(const UFunction* function, const std::exception& error) {
    std::fprintf(stderr, "script error in %s: %s\n", function->pathName().c_str(), error.what());
}

// The size is compared first, which keeps both index reads in range. A script of zero bytes does
// not count as an empty body.
bool hasEmptyBody(const UFunction& function) {
    const std::vector<uint8_t>& code = function.script;
    return code.size() == 2 && code[0] == uint8_t(vm::Opcode::Return) && code[1] == uint8_t(vm::Opcode::Nothing);
}

bool isType(const UProperty& p, PropertyType type) {
    return p.propertyType == type;
}

// The element size of the scalar types, which own no memory; 0 for the others.
int64_t plainElementSize(const UProperty& p) {
    // A type left to the default only sends takePlain down its slower general route. A size larger
    // than the real slot would let a write run into the neighbouring property.
    switch (p.propertyType) {
    case PropertyType::ByteProperty:
        return 1;
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
        return 4;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return 8;
    default:
        return 0;
    }
}

} // namespace

// The early return leaves function_ null while target_ is kept, so target() still answers for an
// inert call. Loading and linking come before the allocation because the buffer is laid out from
// the function.
ScriptCall::ScriptCall(UObject* object, UFunction* function) : target_(object) {
    if (!object || !function || object->pendingKill) return;
    loadIfNeeded(function);
    function->ensureLinked();
    function_ = function;
    buffer_.allocate(*function);
}

ScriptCall ScriptCall::forFunction(UObject* object, UFunction* function) {
    return ScriptCall(object, function);
}

ScriptCall ScriptCall::forEvent(UObject* object, Name event) {
    return ScriptCall(object, findEventFunction(object, event));
}

uint8_t* ScriptCall::paramAddress(size_t index) const {
    const UProperty* p = paramProperty(index);
    return p ? buffer_.data() + p->offset : nullptr;
}

// The return value lives in the same buffer as the parameters, at its own property's offset, so
// the address is good only as long as this call object.
uint8_t* ScriptCall::returnAddress() const {
    if (!function_ || !function_->returnProperty) return nullptr;
    return buffer_.data() + function_->returnProperty->offset;
}

UProperty* ScriptCall::paramProperty(size_t index) const {
    if (!function_ || index >= function_->parameters.size()) return nullptr;
    return function_->parameters[index];
}

// The cursor stops at the end of the parameter list, so surplus add calls find no slot and do
// nothing.
UProperty* ScriptCall::nextParamProperty() {
    UProperty* p = paramProperty(nextParam_);
    if (p) ++nextParam_;
    return p;
}

// The cursor moves before the fit is judged, so a refused argument still uses up its parameter and
// later arguments keep their places. The frame is never run; it only gives the warning its object
// and function.
uint8_t* ScriptCall::accept(bool fits, const char* what) {
    UProperty* p = nextParamProperty();
    if (!p) return nullptr;
    if (!fits) {
        Frame frame{target_, function_};
        frame.scriptWarning("parameter " + p->name.toString() + " does not take " + what);
        return nullptr;
    }
    return buffer_.data() + p->offset;
}

// Plain bytes go into any slot they fit that owns no memory (text, arrays,
// structs holding them), whose contents raw bytes would corrupt.
uint8_t* ScriptCall::takePlain(size_t size, const char* what) {
    // Looks at the next parameter without advancing; the fast path or accept() then advances
    // exactly once. For example, addInt on a byte parameter offers 4 bytes to a 1-byte slot, so
    // both tests fail and a warning follows, while addByte on an int parameter passes and writes
    // one byte of the four.
    UProperty* p = paramProperty(nextParam_);
    if (!p) return nullptr;
    // Events pass numbers and objects mostly: their slots take them without
    // the general size and ownership questions.
    if (const int64_t plain = plainElementSize(*p); plain > 0 && int64_t(size) <= plain) {
        ++nextParam_;
        return buffer_.data() + p->offset;
    }
    return accept(!p->needsDestruction() && int64_t(size) <= p->elementSize(), what);
}

namespace {

// The declared property type decides whether the bytes may be read as a T at all; a mismatch gives
// an empty optional and no warning.
template <typename T> std::optional<T> readAs(const UProperty* p, const uint8_t* at) {
    if (!p || !at) return std::nullopt;
    const PropertyType type = p->propertyType;
    // The argument only fixes the type to read, since its value is overwritten. Copying the bytes
    // avoids relying on the alignment of the slot.
    auto plain = [at]<typename V>(V value) {
        std::memcpy(&value, at, sizeof value);
        return value;
    };
    if constexpr (std::is_same_v<T, UObject*>) {
        if (type == PropertyType::ObjectProperty || type == PropertyType::ClassProperty)
            return plain(static_cast<UObject*>(nullptr));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (type == PropertyType::StrProperty || type == PropertyType::StringProperty)
            return *reinterpret_cast<const std::string*>(at);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        if (type == PropertyType::IntProperty) return plain(int32_t(0));
        // Only the single byte is read and then widened, so 200 stays 200 and the bytes after it,
        // which may belong to another property, are left out.
        if (type == PropertyType::ByteProperty) return int32_t(*at);
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        if (type == PropertyType::ByteProperty) return *at;
    } else if constexpr (std::is_same_v<T, float>) {
        if (type == PropertyType::FloatProperty) return plain(0.0f);
    } else if constexpr (std::is_same_v<T, Vector> || std::is_same_v<T, Rotator>) {
        // Only the engine's own struct of that name has that layout.
        static const Name structName(std::is_same_v<T, Vector> ? "Vector" : "Rotator");
        // The size is tested besides the name, so that copying sizeof(T) bytes cannot read past
        // the struct's element.
        if (type == PropertyType::StructProperty && p->structType && p->structType->name == structName &&
            p->elementSize() >= int64_t(sizeof(T)))
            return plain(T{});
    } else if constexpr (std::is_same_v<T, bool>) {
        // Bools are 32-bit words.
        if (type == PropertyType::BoolProperty || type == PropertyType::IntProperty) return plain(uint32_t(0)) != 0;
        if (type == PropertyType::ByteProperty) return *at != 0;
    }
    return std::nullopt;
}

} // namespace

template <typename T> std::optional<T> ScriptCall::returnAs() const {
    return readAs<T>(function_ ? function_->returnProperty : nullptr, returnAddress());
}

template <typename T> std::optional<T> ScriptCall::paramAs(size_t index) const {
    return readAs<T>(paramProperty(index), paramAddress(index));
}

// The template bodies are defined in this source file, so other sources can link only against the
// types instantiated here. A further T needs its own line.
template std::optional<UObject*> ScriptCall::returnAs<UObject*>() const;
template std::optional<std::string> ScriptCall::returnAs<std::string>() const;
template std::optional<int32_t> ScriptCall::returnAs<int32_t>() const;
template std::optional<uint8_t> ScriptCall::returnAs<uint8_t>() const;
template std::optional<float> ScriptCall::returnAs<float>() const;
template std::optional<bool> ScriptCall::returnAs<bool>() const;
template std::optional<UObject*> ScriptCall::paramAs<UObject*>(size_t) const;
template std::optional<std::string> ScriptCall::paramAs<std::string>(size_t) const;
template std::optional<int32_t> ScriptCall::paramAs<int32_t>(size_t) const;
template std::optional<uint8_t> ScriptCall::paramAs<uint8_t>(size_t) const;
template std::optional<float> ScriptCall::paramAs<float>(size_t) const;
template std::optional<bool> ScriptCall::paramAs<bool>(size_t) const;
template std::optional<Vector> ScriptCall::paramAs<Vector>(size_t) const;
template std::optional<Rotator> ScriptCall::paramAs<Rotator>(size_t) const;

ScriptCall& ScriptCall::addObject(UObject* value) {
    if (uint8_t* slot = takePlain(sizeof value, "an object")) std::memcpy(slot, &value, sizeof value);
    return *this;
}

ScriptCall& ScriptCall::addFloat(float value) {
    if (uint8_t* slot = takePlain(sizeof value, "a float")) std::memcpy(slot, &value, sizeof value);
    return *this;
}

// Looks ahead at the parameter's type because addInt would be refused by a one-byte slot. The cast
// keeps the low 8 bits, so 300 is stored as 44.
ScriptCall& ScriptCall::addByteOrInt(int32_t value) {
    const UProperty* next = paramProperty(nextParam_);
    if (next && isType(*next, PropertyType::ByteProperty)) return addByte(uint8_t(value));
    return addInt(value);
}

// The value is widened to a 32-bit word first, so a byte parameter refuses it with a warning.
ScriptCall& ScriptCall::addBool(bool value) {
    const uint32_t word = value ? 1 : 0;
    if (uint8_t* slot = takePlain(sizeof word, "a bool")) std::memcpy(slot, &word, sizeof word);
    return *this;
}

ScriptCall& ScriptCall::addByte(uint8_t value) {
    if (uint8_t* slot = takePlain(sizeof value, "a byte")) *slot = value;
    return *this;
}

ScriptCall& ScriptCall::addInt(int32_t value) {
    if (uint8_t* slot = takePlain(sizeof value, "an integer")) std::memcpy(slot, &value, sizeof value);
    return *this;
}

// Assigning through the cast needs a live std::string in the slot, hence the test for the text
// types. With no parameter left, accept() returns null before it would warn.
ScriptCall& ScriptCall::addString(const std::string& value) {
    const UProperty* p = paramProperty(nextParam_);
    bool text = p && (isType(*p, PropertyType::StrProperty) || isType(*p, PropertyType::StringProperty));
    if (uint8_t* slot = accept(text, "a string")) *reinterpret_cast<std::string*>(slot) = value;
    return *this;
}

// Struct slots have no plain size, so this goes through accept(), which judges size and memory
// ownership but not the struct's name.
ScriptCall& ScriptCall::addVector(const Vector& value) {
    if (uint8_t* slot = takePlain(sizeof value, "a vector")) std::memcpy(slot, &value, sizeof value);
    return *this;
}

ScriptCall& ScriptCall::addRotator(const Rotator& value) {
    if (uint8_t* slot = takePlain(sizeof value, "a rotator")) std::memcpy(slot, &value, sizeof value);
    return *this;
}

ScriptCall& ScriptCall::skipParam() {
    nextParamProperty();
    return *this;
}

void ScriptCall::invoke() {
    run(true);
}

void ScriptCall::invokeScript() {
    run(false);
}

void ScriptCall::run(bool useHook) {
    UObject* target = target_;
    UFunction* function = function_;
    if (!function || !target || target->pendingKill) return;
    uint8_t* buffer = buffer_.data();
    // Asked before natives, probes and depth checks alike; when it returns true, nothing below
    // runs.
    if (vm::networkCallHook && vm::networkCallHook(target, function, buffer)) return;

    // The registry lives as long as the process; asked once.
    static vm::Registry& r = vm::registry();
    Frame* const outerFrame = r.currentFrame;
    uint8_t* const result = returnAddress();

    if (function->functionFlags & FunctionFlags::Native) {
        // Natives entered from native code count no depth and pass no probe
        // or singular check, but an error inside one stops here all the same.
        try {
            // The frame runs over parameterCode and the filled buffer, not over the function's
            // script.
            Native native = vm::boundNative(function);
            Frame frame{target, function, function->parameterCode.data(), buffer};
            vm::trace("native", target, function);
            r.currentNative = function;
            native(target, frame, result);
        } catch (const std::exception& error) {
            reportScriptError(function, error);
            // An exception can leave currentFrame at a frame that unwinding has destroyed, so the
            // caller's frame is put back.
            r.currentFrame = outerFrame;
        }
        return;
    }

    // Both refusals are silent and come before the trace, so a refused event leaves no trace line.
    if (!target->isProbing(function->name) || vm::singularBlocked(target, function)) return;
    vm::trace("event", target, function);
    Frame frame{target, function, function->script.data(), buffer, outerFrame};
    // The frame already exists here because criticalError takes its position from it. The return
    // is needed since an installed handler may come back. A depth equal to kMaxCallDepth still
    // runs.
    if (r.callDepth > vm::kMaxCallDepth) {
        frame.criticalError(vm::kRecursionMessage);
        return;
    }
    if (vm::callsTooDeep()) {
        frame.criticalError(vm::kStackMessage);
        return;
    }
    // An event only declared holds nothing but its closing return: running it
    // changes nothing, and a world step raises such events for every actor.
    if (!(useHook && function->hook) && hasEmptyBody(*function)) return;
    // Warned, not reported as an error: an event may be raised every tick.
    if (!(useHook && function->hook) && !codeMayRun(*function)) {
        frame.scriptWarning("call refused: " + vm::unverifiedCode(*function));
        return;
    }
    // Made only once every refusal is past, and outside the try block so that it is still alive
    // while the handler below runs.
    vm::ScriptEntry entry(target, function);
    try {
        if (useHook && function->hook) {
            // A hook stands in for the body, so the frame is moved from the script to
            // parameterCode before the hook is entered.
            frame.code = function->parameterCode.data();
            vm::trace("native", target, function);
            r.currentNative = function;
            function->hook(target, frame, result);
        } else {
            frame.run();
        }
    } catch (const std::exception& error) {
        reportScriptError(function, error);
        r.currentFrame = outerFrame;
    }
}

// Has to agree with run(): a new effect there ahead of the empty-body return needs a matching test
// here, or callers will skip it.
bool ScriptCall::runsNothing(const UObject* object, const UFunction* function) {
    if (!function || !object || object->pendingKill) return true;
    // Unloaded or unlinked, it has work left for a call. A network hook sends
    // only replicated functions elsewhere; for any other it only decides
    // whether the call runs here, and an empty body changes nothing either way.
    constexpr uint32_t kMayDoSomething = FunctionFlags::Native | FunctionFlags::Replicated;
    if (!function->loaded || !function->linked || (function->functionFlags & kMayDoSomething) ||
        function->hook || !hasEmptyBody(*function))
        return false;
    // These report when run() meets them; a probe or singular refusal does not.
    return !vm::traceOn() && vm::registry().callDepth <= vm::kMaxCallDepth && !vm::callsTooDeep();
}

// The result tells whether a handler was found on a live object, not whether code ran: an empty
// body also gives true. The function already found is passed on, which saves a second lookup.
bool UObject::processEvent(Name event) {
    UFunction* function = findEventFunction(this, event);
    if (!function || pendingKill) return false;
    if (!ScriptCall::runsNothing(this, function)) ScriptCall::forFunction(this, function).invoke();
    return true;
}

} // namespace vc
