#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/function_signature.h"
#include "engine/core/linker.h"
#include "engine/core/object_services.h"
#include "engine/core/registry.h"

#include <stdexcept>
#include <unordered_set>
#include <vector>

namespace vc {

namespace {

// Classes whose link is running; meeting one again means the class is its
// own ancestor, which only a damaged package can make.
std::unordered_set<const UClass*>& classesBeingLinked() {
    static std::unordered_set<const UClass*> linking;
    return linking;
}

// The fields declared in a struct, in order, each loaded. A chain that leads
// back into itself (only a damaged package makes one) fails the link rather
// than loop.
std::vector<UField*> declaredFields(const UStruct& owner) {
    std::vector<UField*> fields;
    forEachDeclaredField(owner, [&fields](UField* field) {
        objects::ensureLoaded(field);
        fields.push_back(field);
    });
    return fields;
}

// Lays a struct out once, after checking the field chain the layout walks.
void layOut(UStruct& s) {
    if (s.linked) return;
    declaredFields(s);
    s.link();
}

// Lays a function out and binds its native, unless an earlier link bound one.
// The binding runs either way: it refuses a declaration that restates an
// implemented native number with another signature.
void layOutFunction(UFunction& function) {
    layOut(function);
    if (!(function.functionFlags & FunctionFlags::Native)) return;
    if (auto& bind = objectServices().bindNative) {
        Native bound = bind(&function);
        if (!function.native) function.native = bound;
    }
}

// Refuses a function that takes the place of another of its name (in a
// subclass or a state) with another signature: calls are checked against
// the function the caller's class sees, and copy their arguments and result
// as that one lays them out.
void checkOverride(const UFunction* overridden, const UFunction& replacement) {
    if (!overridden || overridden == &replacement) return;
    const std::string why = overrideMismatch(*overridden, replacement);
    if (!why.empty())
        throw std::runtime_error(replacement.pathName() + " overrides " + overridden->pathName() +
                                 " with another signature: " + why);
}

bool isPlainState(const UField* field) {
    return dynamic_cast<const UState*>(field) && !dynamic_cast<const UFunction*>(field);
}

} // namespace

void UState::buildFunctionMap() {
    // This state and its parent states, nearest first; a class takes no
    // parent's functions.
    std::vector<UState*> chain{this};
    std::unordered_set<const UState*> seen{this};
    for (UState* state = this; !dynamic_cast<UClass*>(state);) {
        auto* parent = dynamic_cast<UState*>(state->superField);
        if (!parent) break;
        if (!seen.insert(parent).second) throw std::runtime_error("circular state chain in " + pathName());
        objects::ensureLoaded(parent);
        if (auto* owner = dynamic_cast<UClass*>(parent->outer)) objects::ensureLoaded(owner);
        chain.push_back(parent);
        state = parent;
    }

    // Each map is its parent's entries overridden by the state's own functions.
    const std::unordered_map<Name, UFunction*>* inherited = nullptr;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        UState& state = **it;
        std::unordered_map<Name, UFunction*> map;
        if (inherited) map = *inherited;
        // The class whose functions the state's own take the place of.
        auto* owner = dynamic_cast<UClass*>(state.outer);
        for (UField* field : declaredFields(state)) {
            if (auto* function = dynamic_cast<UFunction*>(field)) {
                layOutFunction(*function);
                UFunction*& entry = map[function->name];
                checkOverride(entry ? entry : owner ? owner->findFunction(function->name) : nullptr, *function);
                entry = function;
            }
        }
        state.functionMap = std::move(map);
        inherited = &state.functionMap;
    }
}

void UClass::link() {
    if (defaultObject) return;
    auto& linking = classesBeingLinked();
    if (!linking.insert(this).second) throw std::runtime_error("circular superclass chain in " + pathName());
    struct Done {
        std::unordered_set<const UClass*>& linking;
        const UClass* cls;
        ~Done() { linking.erase(cls); }
    } done{linking, this};

    auto* superClass = dynamic_cast<UClass*>(superField);
    if (superClass) {
        objects::ensureLoaded(superClass);
        superClass->link();
    }
    const std::vector<UField*> fields = declaredFields(*this);
    if (!linked) UStruct::link();

    classFunctionMap.clear();
    stateMap.clear();
    if (superClass) {
        classFunctionMap = superClass->classFunctionMap;
        stateMap = superClass->stateMap;
    }

    for (UField* field : fields) {
        if (auto* function = dynamic_cast<UFunction*>(field)) {
            layOutFunction(*function);
            UFunction*& entry = classFunctionMap[function->name];
            checkOverride(entry, *function);
            entry = function;
            auto& findHook = objectServices().findScriptHook;
            function->hook = findHook ? findHook(this, function->name) : nullptr;
        }
    }
    for (UField* field : fields) {
        if (!isPlainState(field)) continue;
        auto* state = static_cast<UState*>(field);
        layOut(*state);
        state->buildFunctionMap();
        stateMap[state->name] = state;
    }

    // The class's own auto state, else the state of the superclass's auto
    // state's name here, which may be one this class redeclares.
    autoState = nullptr;
    for (UField* field : fields) {
        if (!isPlainState(field)) continue;
        auto* state = static_cast<UState*>(field);
        if ((state->stateFlags & StateFlags::Auto) && stateMap.contains(state->name)) {
            autoState = stateMap[state->name];
            break;
        }
    }
    if (!autoState && superClass && superClass->autoState) autoState = findState(superClass->autoState->name);

    // Script structs declared in the class.
    for (UField* field : fields) {
        auto* structure = dynamic_cast<UStruct*>(field);
        if (structure && !dynamic_cast<UState*>(field) && !dynamic_cast<UFunction*>(field))
            layOut(*structure);
    }

    // Code runs only once it is known to be safe to run; before the default
    // object exists, so a class whose code fails stays unlinked.
    verifyClassCode(*this);

    // The default object: inherited properties start with the superclass's defaults.
    if (linker) linker->chargeValueBlock(valueBlockCost());
    defaultObject = objects::newObjectOfClass(this);
    UObject& defaults = *defaultObject;
    defaults.name = Name::intern("Default__" + name.toString());
    defaults.objectFlags = 0x4;
    defaults.objectClass = this;
    defaults.outer = outer;
    defaults.values = allocateValueBlock(size);
    initializeValues(defaults.values);
    if (superClass && superClass->defaultObject && superClass->defaultObject->values)
        superClass->copyValues(defaults.values, superClass->defaultObject->values);
    objects::registerObject(&defaults);
    defaults.syncIntrinsicProperties();
}

} // namespace vc
