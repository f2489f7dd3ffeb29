#pragma once

#include "engine/core/name.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vc {

class PackageReader;
class ConfigFile;
class Linker;
class UClass;
class UState;
class UStruct;
class UProperty;
class UFunction;
struct StateFrame;

// Value blocks are allocated and freed only through these two, so that the
// code creating a block and the object that frees it agree. A block has at
// least one byte, starts zero-filled and is aligned for every property type.
uint8_t* allocateValueBlock(int64_t size);
void freeValueBlock(uint8_t* block);

// Base of every engine object.
class UObject {
public:
    UObject();
    // Destroys the values of the class's memory-owning properties and frees
    // the block unless it is shared, then frees the state frame.
    virtual ~UObject();
    // Reads the class-specific part of an export's data after its tagged properties.
    virtual void load(PackageReader& reader, Linker& linker);
    // Called as the last step of every export load; does nothing.
    virtual void hook();
    // The object as a property or function, or null: the interpreter asks
    // this for every variable and call it reads, where a dynamic_cast costs
    // more than the rest of the token.
    virtual UProperty* asProperty() { return nullptr; }
    virtual UFunction* asFunction() { return nullptr; }
    // Sets to null every reference the object keeps outside its value block
    // (its native data) to an object `goes` names. Erasure asks every object
    // that stays, in the same walk that clears value references.
    using ObjectTest = bool (*)(const UObject*);
    virtual void forgetNativeReferences(ObjectTest goes) { static_cast<void>(goes); }

    UObject(const UObject&) = delete;
    UObject& operator=(const UObject&) = delete;

    // True when the object's class is `cls` or derives from it; false for a
    // null class and for an object without class.
    bool isA(const UClass* cls) const;
    // True when the class or one of its superclasses carries the name.
    bool isAName(Name className) const;
    // The object at the end of the outer chain (the package, or this object).
    UObject* outermost();
    // The address of element `element` of the named property in `values`, or
    // null when there is no such property, value block or element.
    uint8_t* propertyValue(Name property, int32_t element) const;
    // Package.Group.Name
    std::string pathName() const;
    // The class name, a blank and the path name.
    std::string fullName() const;
    // Mirrors name, class, outer and flags into the Object class's script
    // properties Name, Class, Outer and ObjectFlags in the value block.
    void syncIntrinsicProperties();
    // Replaces the value block by a fresh one holding the class defaults.
    void resetToClassDefaults();

    // Reads the config properties of `cls` and its configurable superclasses
    // from `file` into this object's values.
    void loadConfigFrom(const UClass* cls, const ConfigFile& file);
    // Reloads the object's config and globalconfig properties from its class's file.
    void loadConfig();
    // Writes the object's config properties into the file of `cls`, saves it and
    // refreshes the defaults of related classes.
    void saveConfig(UClass* cls);

    // Events, defined by the VM (script_call.cpp, function_lookup.cpp).
    // Runs the event without parameters; false for a pending-kill object, a
    // blocked probe or no function of that name.
    bool processEvent(Name event);
    // Whether a probe event of that name would be let through (true for a
    // name that is not a probe).
    bool isProbing(Name event) const;

    // State code, defined by the VM (states.cpp).
    // The state frame, created on first use in no state.
    StateFrame& stateFrame();
    // None without state frame or state.
    Name stateName() const;
    // Moves the state code to a label of the current state or a parent state.
    bool gotoLabel(Name label);
    // Leaves the current state (EndState), enters another (BeginState) and
    // jumps to the label (Begin for None); false when an event changed the
    // state instead or the object ends up in no state.
    bool gotoState(Name state, Name label);
    void disableProbe(Name probe);
    void enableProbe(Name probe);
    // Sets the frame from a saved package; a class as `state` means no state.
    void restoreStateFrame(UState* state, UStruct* codeNode, int32_t codeOffset);
    // Runs the state code until it waits, stops or changes state five times.
    void runStateCode();

    Name name;
    UClass* objectClass = nullptr;
    UObject* outer = nullptr;
    uint32_t objectFlags = 0;
    // Registry slot; 0 while not registered.
    uint32_t index = 0;
    // Laid out by objectClass; owned unless sharedValues is set.
    uint8_t* values = nullptr;
    Linker* linker = nullptr;
    // 1-based export of `linker`; 0 when not exported.
    int32_t exportIndex = 0;
    bool loaded = true;
    bool pendingKill = false;
    // The block belongs to the registry (one shared copy of the class defaults).
    bool sharedValues = false;
    bool inSingularCall = false;
    // Script code names it by its registry index (indexForCode), for good:
    // its slot is never given to another object.
    mutable bool namedByCode = false;
    std::unique_ptr<StateFrame> stateFrameData;
};

} // namespace vc
