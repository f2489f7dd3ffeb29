#include "engine/core/object.h"

#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/property.h"

#include <algorithm>
#include <vector>

namespace vc {

uint8_t* allocateValueBlock(int64_t size) {
    return new uint8_t[size_t(std::max<int64_t>(size, 1))]();
}

void freeValueBlock(uint8_t* block) {
    delete[] block;
}

UObject::UObject() = default;

UObject::~UObject() {
    if (values && !sharedValues) {
        if (objectClass) objectClass->destroyValues(values);
        freeValueBlock(values);
    }
    values = nullptr;
    stateFrameData.reset();
}

void UObject::load(PackageReader&, Linker&) {}

void UObject::hook() {}

namespace {

const UField* superOf(const UField* field) {
    return field->superField;
}

} // namespace

bool UObject::isA(const UClass* cls) const {
    if (!cls) return false;
    const UField* start = objectClass;
    return walkChain(start, superOf, [cls](const UField* c) { return c == cls; });
}

bool UObject::isAName(Name className) const {
    const UField* start = objectClass;
    return walkChain(start, superOf, [className](const UField* c) { return c->name == className; });
}

UObject* UObject::outermost() {
    UObject* o = this;
    while (o->outer)
        o = o->outer;
    return o;
}

uint8_t* UObject::propertyValue(Name property, int32_t element) const {
    if (!values || !objectClass) return nullptr;
    UProperty* p = objectClass->findProperty(property);
    if (!p || element < 0 || element >= p->arrayDim) return nullptr;
    return values + p->offset + element * p->elementSize();
}

std::string UObject::pathName() const {
    // Outermost first; walked, not recursed, so a deep chain cannot exhaust
    // the stack, and one that loops (damaged data) ends.
    std::vector<const UObject*> chain;
    walkChain(
        this, [](const UObject* o) -> const UObject* { return o->outer; },
        [&chain](const UObject* o) {
            chain.push_back(o);
            return false;
        });
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (it != chain.rbegin()) path += '.';
        path += (*it)->name.toString();
    }
    return path;
}

std::string UObject::fullName() const {
    std::string full = objectClass ? objectClass->name.toString() : std::string("None");
    full += ' ';
    full += pathName();
    return full;
}

UClass::~UClass() {
    // The default object's values are laid out by this class, so it goes while
    // the layout is still intact.
    defaultObject.reset();
    // A class that is its own class (the meta-class, or a damaged package's
    // copy of it) lays out its own values: they go now too, since by the time
    // the object part is destroyed this is no longer a class to call into.
    if (objectClass == this && values && !sharedValues) {
        destroyValues(values);
        freeValueBlock(values);
        values = nullptr;
    }
}

UFunction* UState::findFunction(Name name) const {
    auto it = functionMap.find(name);
    return it == functionMap.end() ? nullptr : it->second;
}

UFunction* UClass::findFunction(Name name) const {
    auto it = classFunctionMap.find(name);
    return it == classFunctionMap.end() ? nullptr : it->second;
}

UState* UClass::findState(Name name) const {
    auto it = stateMap.find(name);
    return it == stateMap.end() ? nullptr : it->second;
}

} // namespace vc
