#pragma once

#include "engine/core/name.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vc {
class UClass;
class UObject;
class UStruct;
} // namespace vc

namespace vc::compiler {

// The object of `objectClass` (or a subclass) named by a bare name or a dotted
// Package.Group.Name path, loaded; null when there is none.
UObject* findObjectByPath(UClass* objectClass, std::string_view path);

// The compiler's index of classes and plain structs by name. It keeps up with
// the registry: every lookup first indexes the objects registered since the
// previous one. Per name it holds the object registered first, unless that
// one was pending kill when a later one came.
class ClassIndex {
public:
    ClassIndex();
    ~ClassIndex();
    ClassIndex(const ClassIndex&) = delete;
    ClassIndex& operator=(const ClassIndex&) = delete;

    // Indexes every registry object from the cursor to the end of the registry.
    void catchUp();
    // Enters a class or plain struct under its name; ignores other objects.
    void add(UObject* object);
    // Catches up, then adds the object when it is live.
    void catchUpAndAdd(UStruct* object);
    // A plain struct by name; null when none.
    UStruct* findStruct(std::string_view name);
    // A class by name, by dotted path or as an intrinsic class; null when none.
    UClass* findObject(std::string_view name);

    uint64_t cursor() const { return cursor_; }

    // Takes erased objects out of the maps.
    void forget(const std::unordered_set<UObject*>& erased);

private:
    template <typename T> void enter(std::unordered_map<Name, T*>& map, T* object);
    template <typename T> T* lookup(std::unordered_map<Name, T*>& map, Name name);

    uint64_t cursor_ = 0;
    std::unordered_map<Name, UClass*> classes_;
    std::unordered_map<Name, UStruct*> structs_;
};

} // namespace vc::compiler
