#pragma once

#include "engine/core/name.h"
#include "engine/core/package_file.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {

class UClass;
class UObject;

// One open package: its file read whole and the objects made from it so far.
// Package indices in the package's data (0 none, -i-1 import i, i+1 export i)
// become objects on demand: an export is created (empty, named, placed,
// registered and queued) when a reference to it is first followed and loaded
// later; an import is resolved once.
class Linker {
public:
    Linker(Name packageName, std::unique_ptr<PackageFile> file);
    ~Linker();
    Linker(const Linker&) = delete;
    Linker& operator=(const Linker&) = delete;

    const PackageFile& packageFile() const { return *file; }
    // The global name of a name-table entry; throws "name index out of range in <package>".
    Name globalName(int32_t nameIndex) const;
    Name readName(PackageReader& reader) const;
    // The 1-based number of the first export with this object name, of this
    // class (None: any class; an export with class index 0 is of class
    // "Class") at this dotted group path ("*": any, "": directly in the
    // package); 0 when none.
    int32_t findExport(Name objectName, Name className, std::string_view path) const;
    // The object of a package index, made on first use; null for 0, for an
    // import that cannot be resolved and, outside the editor, for exports
    // flagged 0x00100000 or 0x00200000.
    UObject* objectAt(int32_t packageIndex);
    UObject* readObject(PackageReader& reader);
    UObject* createExport(int32_t exportNumber);
    UObject* resolveImport(int32_t packageIndex);
    // Throws std::out_of_range for a number outside the export table.
    void setExportObject(int32_t exportNumber, UObject* object);
    // Nulls the resolved imports that are in the set; they stay marked resolved.
    void forgetImports(const std::unordered_set<UObject*>& gone);
    // Counts a value block made for an object of this package (an export, a
    // class default object, or the scratch block a struct tag is read into). The package's blocks together
    // may take a fixed allowance plus a multiple of the file's size; beyond that this throws "too much value
    // data for the size of <package>".
    void chargeValueBlock(int64_t size);

    Name packageName;
    // Linkers are numbered in the order they are made, from 1.
    uint64_t sequence = 0;
    UObject* packageObject = nullptr;
    // Restore the latent action and probe mask of stored state frames.
    bool restoreLatentActions = false;
    std::unique_ptr<PackageFile> file;
    // The package's name table as global names.
    std::vector<Name> names;
    std::vector<UObject*> exportObjects;
    std::vector<UObject*> importObjects;
    std::vector<bool> importResolved;
    // Bytes of value blocks charged so far.
    int64_t valueBytes = 0;
    // Stand-ins for the classes this package imports under names that no
    // package and no intrinsic class has (damaged data): they belong to this
    // package alone, go when its objects are erased, and are never found by
    // a lookup by name. One per name, so that its imports agree.
    std::unordered_map<Name, UClass*> standInClasses;

private:
    [[noreturn]] void fail(const char* text) const;
    // The object name of an import or export; None for 0.
    Name objectNameOf(int32_t packageIndex) const;
    // The import at the end of an import's outer chain: its package.
    int32_t outermostImport(int32_t packageIndex) const;
    // The name of the native class that the object of an export must have.
    Name nativeKind(const PackageFile::ExportEntry& entry);
};

namespace objects {

// The object made for an export whose native kind has that name: a script
// type object (function, state, struct, class, const, enum, text buffer or a
// property of the named type), else the object of the factory registered
// under the name, else a plain object.
std::unique_ptr<UObject> newObjectOfKind(Name kind);
// Loads the data of an export not loaded yet; nothing for null or loaded
// objects. Failures are printed and recorded in loadProblems, never thrown.
void ensureLoaded(UObject* object);
// The registered object at that index, loaded; null for 0, an index past the
// end and an emptied slot.
UObject* objectAtIndex(int32_t index);
// Loads every queued object, including those queued while it runs.
void flushLoadQueue();
// Creates, in every open linker, every export of that name (not loading them).
void loadExportsNamed(Name objectName);
// Retires the package's open linker, if any, and forgets its package object.
void detachLinker(Name packageName);

struct StateFrameLoader {
    // The latent action number a restored frame runs with for a stored one.
    static int32_t mapLatentAction(int32_t stored);
};

} // namespace objects
} // namespace vc
