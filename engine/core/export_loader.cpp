#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/core/tagged_properties.h"

#include <cstdio>
#include <exception>
#include <string>
#include <typeinfo>

namespace vc {

namespace {

void reportFailure(UObject* object, const std::exception& error) {
    std::string fullName = object->fullName();
    std::fprintf(stderr, "warning: failed loading %s: %s\n", fullName.c_str(), error.what());
    objects::loadProblems().push_back(fullName + " failed: " + error.what());
}

// Frees the object's value block: a block shared by killed objects is only
// let go; an own block has its values destroyed by the class layout first,
// so text and arrays it owns are released.
void releaseValues(UObject& object) {
    if (object.sharedValues) {
        object.values = nullptr;
        object.sharedValues = false;
        return;
    }
    if (!object.values) return;
    if (object.objectClass) object.objectClass->destroyValues(object.values);
    freeValueBlock(object.values);
    object.values = nullptr;
}

// A fresh block laid out by the object's class, holding the class defaults
// unless the object is the class's default object itself.
void giveClassDefaultBlock(UObject& object) {
    UClass* cls = object.objectClass;
    releaseValues(object);
    object.values = allocateValueBlock(cls->size);
    cls->initializeValues(object.values);
    UObject* defaults = cls->defaultObject.get();
    if (defaults && defaults != &object && defaults->values) cls->copyValues(object.values, defaults->values);
}

void restoreStoredFrame(UObject& object, Linker& linker, const StateFrameHeader& header) {
    auto* state = dynamic_cast<UState*>(linker.objectAt(header.state));
    auto* codeNode = dynamic_cast<UStruct*>(linker.objectAt(header.node));
    object.restoreStateFrame(state, codeNode, header.codeOffset);
    if (!linker.restoreLatentActions || !object.stateFrameData) return;
    StateFrame& frame = *object.stateFrameData;
    frame.latentAction = objects::StateFrameLoader::mapLatentAction(header.latentAction);
    const UClass* cls = object.objectClass;
    uint64_t classProbes = cls ? cls->probeMask : 0;
    uint64_t base = frame.state ? (classProbes | frame.state->probeMask) & frame.state->ignoreMask
                                : (cls ? cls->probeMask & cls->ignoreMask : 0);
    // The header holds the probes that were enabled; the frame keeps those disabled.
    frame.probeDisableMask = base & ~header.probeMask;
}

} // namespace

void UObject::resetToClassDefaults() {
    UClass* cls = objectClass;
    if (!cls) return;
    if (!cls->defaultObject) {
        objects::ensureLoaded(cls);
        cls->link();
    }
    giveClassDefaultBlock(*this);
    syncIntrinsicProperties();
}

namespace objects {

void ensureLoaded(UObject* object) {
    if (!object || object->loaded) return;
    // Set first: a request for this object made during its load returns at once.
    object->loaded = true;
    Linker* linker = object->linker;
    if (!linker) return;
    const auto& exports = linker->packageFile().exports();
    if (object->exportIndex <= 0 || size_t(object->exportIndex) > exports.size()) return;
    const PackageFile::ExportEntry& entry = exports[size_t(object->exportIndex) - 1];
    Registry& r = registry();
    bool isClass = dynamic_cast<UClass*>(object) != nullptr;

    try {
        if (UClass* cls = object->objectClass; cls && !r.bootingCore) {
            ensureLoaded(cls);
            cls->link();
            linker->chargeValueBlock(cls->valueBlockCost());
            giveClassDefaultBlock(*object);
        } else if (!isClass) {
            r.bootDeferred.push_back(object);
        }
    } catch (const std::exception& error) {
        reportFailure(object, error);
    }

    StateFrameHeader header;
    if (entry.serialSize > 0) {
        std::span<const uint8_t> bytes = linker->packageFile().bytes();
        PackageReader reader(bytes.data(), bytes.size());
        // A negative offset lies beyond any data and fails the seek.
        size_t start = uint32_t(entry.serialOffset);
        try {
            reader.seek(start);
            if (entry.objectFlags & HasStateFrameFlag) header = readStateFrameHeader(reader);
            if (!isClass) {
                UStruct* layout = object->values ? object->objectClass : nullptr;
                readTaggedProperties(layout, object->values, reader, *linker);
            }
            object->load(reader, *linker);
            size_t consumed = reader.tell() - start;
            const UObject& loaded = *object;
            // Only native types read data of their own; a plain object's tail is not checked.
            if (consumed != size_t(entry.serialSize) && typeid(loaded) != typeid(UObject))
                r.loadProblems.push_back(object->fullName() + " consumed " + std::to_string(consumed) +
                                         " of " + std::to_string(entry.serialSize));
        } catch (const std::exception& error) {
            reportFailure(object, error);
        }
        if (header.state != 0) {
            try {
                restoreStoredFrame(*object, *linker, header);
            } catch (const std::exception& error) {
                reportFailure(object, error);
            }
        }
    }

    object->syncIntrinsicProperties();
    object->hook();
}

UObject* objectAtIndex(int32_t index) {
    const std::vector<UObject*>& objects = registry().objects;
    if (index <= 0 || size_t(index) >= objects.size()) return nullptr;
    UObject* object = objects[size_t(index)];
    ensureLoaded(object);
    return object;
}

void flushLoadQueue() {
    auto& queue = registry().loadQueue;
    while (!queue.empty()) {
        UObject* object = queue.front();
        queue.pop_front();
        ensureLoaded(object);
    }
}

int32_t StateFrameLoader::mapLatentAction(int32_t stored) {
    switch (stored) {
    case 256:
        return 384;
    case 261:
        return 385;
    case 301:
        return 302;
    case 500:
    case 502:
    case 504:
    case 506:
    case 508:
    case 510:
    case 527:
        return stored + 1;
    default:
        return stored;
    }
}

} // namespace objects
} // namespace vc
