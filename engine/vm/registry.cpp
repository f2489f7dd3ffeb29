/*
 * Keeps the process-wide table that ties script functions to native code: natives by number,
 * natives by class and function name, and script hooks. The first call of registry builds the
 * table and installs the lookups and the cleanup of erased functions in the object services,
 * through which linking reaches them. bindNative checks the declaration around a call of
 * resolveNative, which picks the native or falls back to unimplementedNative. That fallback and
 * the two refusal functions hand the call to dropCall, which consumes its arguments so that the
 * script can go on behind it.
 */
#include "engine/vm/registry.h"

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/function_signature.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/vm/decoded_script.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace vc::vm {
namespace {

// Class chains are short; a damaged one that loops must not hang a lookup.
constexpr int kMaxClassChain = 128;

// Registration and lookup both build their keys here, so names match whatever their case. The
// class name may carry its package: "Engine.Actor" and "Sleep" give "engine.actor.sleep", the form
// packageKey looks for.
std::string nativeKey(std::string_view className, std::string_view functionName) {
    std::string key;
    key.reserve(className.size() + 1 + functionName.size());
    key += className;
    key += '.';
    key += functionName;
    return lowerCaseString(key);
}

std::string nativeKey(Name className, Name functionName) {
    return nativeKey(std::string_view(className.toString()), std::string_view(functionName.toString()));
}

// "package.class.function", lower-cased: a class of the same name in another
// package (a mod's) never gets a native or hook written for this one.
std::string packageKey(const UClass* cls, Name functionName) {
    const UObject* package = cls->outer;
    // Only the outermost object goes into the key; objects between it and the class are left out.
    while (package && package->outer)
        package = package->outer;
    if (!package) return nativeKey(cls->name, functionName);
    const std::string className = package->name.toString() + "." + cls->name.toString();
    const std::string function = functionName.toString();
    return nativeKey(std::string_view(className), std::string_view(function));
}

// Climbs past outers that are not classes, such as a state, to the nearest enclosing class; null
// when there is none.
const UClass* classOf(const UFunction* function) {
    for (const UObject* o = function->outer; o; o = o->outer)
        if (auto* cls = dynamic_cast<const UClass*>(o)) return cls;
    return nullptr;
}

void defaultCriticalHandler(const std::string& message) {
    std::fprintf(stderr, "Critical Error: %s\n", message.c_str());
    std::fflush(stderr);
    // Ends the process without exit handlers or static destructors, which could touch state that
    // is already broken.
    _exit(1);
}

} // namespace

Registry& registry() {
    struct Holder {
        Registry registry;
        // Functions linked from now on find their natives and hooks here,
        // and erasure clears what this table holds of erased functions.
        Holder() {
            // The lambdas reach the table through `this`: calling registry() in this constructor
            // would re-enter the initialisation of the static holder. They stay valid because the
            // holder lives until the program ends.
            ObjectServices& services = objectServices();
            services.resolveNative = resolveNative;
            services.bindNative = bindNative;
            services.findScriptHook = findScriptHook;
            services.nativeDeclaration = [this](int number) {
                return number >= 0 && number < kNativeSlots ? registry.nativeFunctions[size_t(number)]
                                                            : nullptr;
            };
            services.forgetNativeFunctions = [this](const std::function<bool(const UFunction*)>& gone) {
                // These tables hold plain pointers that would dangle once the functions are
                // erased. The natives array keeps its entries, since those point to native code
                // and not to script objects.
                for (UFunction*& function : registry.nativeFunctions)
                    if (function && gone(function)) function = nullptr;
                for (Registry::NativeSelf& entry : registry.nativeSelf)
                    if (entry.function && gone(entry.function)) entry = {};
                if (registry.currentNative && gone(registry.currentNative)) registry.currentNative = nullptr;
                forgetDecodedScripts(gone);
            };
        }
    };
    static Holder holder;
    return holder.registry;
}

void registerNative(int number, Native native) {
    // Number 0 is refused too: resolveNative and bindNative treat it as a function without a
    // number.
    if (number < 1 || number > kMaxNativeNumber)
        throw std::out_of_range("native number out of range: " + std::to_string(number));
    registry().natives[size_t(number)] = native;
}

void registerNamedNative(std::string_view className, std::string_view functionName,
                         std::string_view signature, Native native) {
    // A second registration under the same key replaces the first.
    registry().namedNatives[nativeKey(className, functionName)] = {native, std::string(signature)};
}

void registerNamedNatives(std::span<const NamedNativeEntry> entries) {
    for (const NamedNativeEntry& entry : entries)
        registerNamedNative(entry.className, entry.function, entry.signature, entry.native);
}

void registerScriptHook(std::string_view className, std::string_view functionName, Native native) {
    registry().exactHooks[nativeKey(className, functionName)] = native;
    // Tells findScriptHook that package keys are worth building; while no hook names a package, it
    // saves that work on each lookup.
    if (className.find('.') != std::string_view::npos) registry().packageHooks = true;
}

void registerInheritedScriptHook(std::string_view className, std::string_view functionName, Native native) {
    registry().inheritedHooks[nativeKey(className, functionName)] = native;
    if (className.find('.') != std::string_view::npos) registry().packageHooks = true;
}

namespace {

// The named native registered for the function's class (by package first),
// or null.
const Registry::NamedNative* namedNativeOf(const UFunction* function) {
    Registry& r = registry();
    if (r.namedNatives.empty()) return nullptr;
    const UClass* cls = classOf(function);
    if (!cls) return nullptr;
    // The key with the package is the more specific one and wins; the key without it matches a
    // class of that name in any package.
    auto it = r.namedNatives.find(packageKey(cls, function->name));
    if (it == r.namedNatives.end()) it = r.namedNatives.find(nativeKey(cls->name, function->name));
    return it == r.namedNatives.end() ? nullptr : &it->second;
}

bool declaredAsWritten(const UFunction* function, const Registry::NamedNative& named) {
    return matchesSignature(*function, named.signature);
}

} // namespace

// Picks the native in a fixed order: the one bound to the function's number, then one registered
// by name, then unimplementedNative. It does not throw over a differing signature; that is left to
// bindNative.
Native resolveNative(UFunction* function) {
    Registry& r = registry();
    const int number = function->nativeIndex;
    const bool numbered = number >= 1 && number <= kMaxNativeNumber;
    if (numbered) {
        // An implemented number keeps the first declaration bound to it (the
        // one the native was written for); bindNative refuses a later one that
        // differs. An unimplemented one follows the latest declaration.
        UFunction*& declared = r.nativeFunctions[size_t(number)];
        if (!declared || !r.natives[size_t(number)]) declared = function;
        if (Native n = r.natives[size_t(number)]) return n;
    }
    const Registry::NamedNative* named = namedNativeOf(function);
    // A native reading arguments the declaration does not give would read
    // past them: it runs only for the declaration it was written for.
    if (!named || !named->native || !declaredAsWritten(function, *named)) return unimplementedNative;
    // From here on the number counts as implemented: later functions with it get this native at
    // once, without a lookup by name.
    if (numbered) r.natives[size_t(number)] = named->native;
    return named->native;
}

Native bindNative(UFunction* function) {
    const int index = function->nativeIndex;
    // Worked out before resolveNative runs, because that call may fill the slot. An implemented
    // number takes precedence over the name, so the named signature matters only without one.
    const bool implemented = index >= 1 && index <= kMaxNativeNumber && registry().natives[size_t(index)];
    // resolveNative would quietly fall back to unimplementedNative here; binding reports the
    // mismatch instead, with both signatures.
    if (const Registry::NamedNative* named = implemented ? nullptr : namedNativeOf(function);
        named && named->native && !declaredAsWritten(function, *named))
        throw std::runtime_error("native " + function->pathName() + " is declared with another signature: " +
                                 signatureText(*function) + ", not " + named->signature);
    Native native = resolveNative(function);
    const int number = function->nativeIndex;
    // Functions without a usable number, or whose number is still unimplemented, share no slot, so
    // there is no earlier declaration to compare with.
    if (number < 1 || number > kMaxNativeNumber || !registry().natives[size_t(number)]) return native;
    const UFunction* declared = registry().nativeFunctions[size_t(number)];
    // Several functions may share a number as long as their signatures agree, since the one native
    // reads the same arguments for each.
    if (declared && declared != function && !sameSignature(*declared, *function))
        throw std::runtime_error("native " + std::to_string(number) + " is already declared as " +
                                 declared->pathName() + " with another signature");
    return native;
}

// Exact hooks are tried first and only for the class itself. Inherited hooks follow, from the
// class up through its parents, so the nearest one wins: with hooks on a class and on its parent,
// the class gets its own. At each step the package key goes before the plain one.
Native findScriptHook(const UClass* cls, Name function) {
    Registry& r = registry();
    if ((r.exactHooks.empty() && r.inheritedHooks.empty()) || !cls) return nullptr;
    if (r.packageHooks)
        if (auto it = r.exactHooks.find(packageKey(cls, function)); it != r.exactHooks.end()) return it->second;
    if (auto it = r.exactHooks.find(nativeKey(cls->name, function)); it != r.exactHooks.end())
        return it->second;
    if (r.inheritedHooks.empty()) return nullptr;
    int steps = 0;
    for (const UStruct* s = cls; s && steps < kMaxClassChain; s = s->superStruct(), ++steps) {
        // The chain is typed as UStruct, while a package key needs a class; a link that is not a
        // class is looked up by its plain name only.
        auto* sc = dynamic_cast<const UClass*>(s);
        if (r.packageHooks && sc)
            if (auto it = r.inheritedHooks.find(packageKey(sc, function)); it != r.inheritedHooks.end())
                return it->second;
        if (auto it = r.inheritedHooks.find(nativeKey(s->name, function)); it != r.inheritedHooks.end())
            return it->second;
    }
    return nullptr;
}

namespace {

std::string displayName(const UFunction* function) {
    return function->outer ? function->outer->name.toString() + "." + function->name.toString()
                           : function->name.toString();
}

// Evaluates and drops the arguments of a call to `f` that does not run, leaves
// its result empty and skips an iterator's body.
void dropCall(Frame& frame, void* result, const UFunction* f) {
    constexpr uint8_t kEndParms = uint8_t(Opcode::EndParms);
    bool ended = false;
    for (UProperty* parameter : f->parameters) {
        // A call may give fewer arguments than the function has parameters; the closing token then
        // ends the loop early and is consumed here.
        if (frame.nextIs(kEndParms)) {
            frame.endParms();
            ended = true;
            break;
        }
        // The operand behind a skip is evaluated like any other argument, so only the skip's own
        // header is read.
        if (frame.nextIs(uint8_t(Opcode::Skip))) frame.readSkip();
        // Room for any value of the type, however the argument was written.
        uint8_t* scratch = allocateValueBlock(std::max<int64_t>(parameter->elementSize() + 16, 32));
        parameter->initializeValue(scratch);
        // The scratch block has no owner that would free it, so a throwing argument must release
        // it before the error travels on.
        try {
            frame.step(frame.object, scratch);
        } catch (...) {
            parameter->destroyValue(scratch);
            freeValueBlock(scratch);
            throw;
        }
        parameter->destroyValue(scratch);
        freeValueBlock(scratch);
    }
    // Consumes the closing token only if the loop has not done so; taking it twice would swallow a
    // byte of the code that follows.
    if (!ended) frame.endParms();

    if (result && f->returnProperty) f->returnProperty->resetValue(result);
    // An iterator's body is skipped: the loop ends at once.
    if (f->functionFlags & FunctionFlags::Iterator) frame.iterate([] { return false; });
}

} // namespace

// Stands in for a native that has no implementation: it reports the function once and drops the
// call. The function is taken from currentNative, which must therefore name the function being
// called.
void unimplementedNative(UObject*, Frame& frame, void* result) {
    constexpr uint8_t kEndParms = uint8_t(Opcode::EndParms);
    Registry& r = registry();
    UFunction* f = r.currentNative;
    // Without the function the parameter types are unknown, so the arguments are stepped through
    // with no place for a result until the closing token.
    if (!f) {
        while (!frame.nextIs(kEndParms))
            frame.step(frame.object, nullptr);
        frame.endParms();
        return;
    }

    std::string display = displayName(f);
    // insert gives true only the first time a name is added, so a call repeated every tick prints
    // a single line.
    if (r.reportedUnimplemented.insert(display).second)
        std::fprintf(stderr, "unimplemented native %s (%d)\n", display.c_str(), int(f->nativeIndex));
    dropCall(frame, result, f);
}

// Null means that no class has to be checked: either no class encloses the function, or it belongs
// to the root class.
const UClass* requiredSelfClass(const UFunction* function) {
    const UClass* cls = classOf(function);
    if (!cls) return nullptr;
    static const Name object("Object");
    // Every object is an Object; a class of that name elsewhere in a chain is not the root.
    if (cls->name == object && !cls->superStruct()) return nullptr;
    return cls;
}

// Warns and drops the call instead of throwing, so the script goes on with an empty result. Both
// self and its class may be null and are then reported as None.
void refuseForeignSelf(UObject* self, Frame& frame, void* result, const UFunction* function,
                       const UClass* required) {
    frame.scriptWarning(
        "native " + displayName(function) + " needs self of class " + required->name.toString() +
        ", called on " + (self ? self->name.toString() : std::string("None")) + " of class " +
        (self && self->objectClass ? self->objectClass->name.toString() : std::string("None")));
    dropCall(frame, result, function);
}

std::string unverifiedCode(const UStruct& node) {
    return node.pathName() + " holds code the verifier has not passed";
}

void refuseUnverifiedCall(Frame& frame, void* result, const UFunction* function) {
    frame.scriptWarning("call refused: " + unverifiedCode(*function));
    dropCall(frame, result, function);
}

// Built on first use, so the handler can be fetched or replaced even while other static objects
// are still being initialised.
CriticalHandler& criticalHandler() {
    static CriticalHandler handler(defaultCriticalHandler);
    return handler;
}

CriticalHandler setCriticalHandler(CriticalHandler handler) {
    // The old handler is moved out before the new one is stored, and returned so that the caller
    // can put it back later.
    CriticalHandler previous = std::move(criticalHandler());
    criticalHandler() = std::move(handler);
    return previous;
}

int32_t assertionFailureCount() {
    return registry().assertionFailures;
}

std::string lowerCaseString(std::string_view text) {
    return toLower(text);
}

} // namespace vc::vm
