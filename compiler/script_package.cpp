/*
 * Chooses which registered objects belong in a package file, puts them in order and hands them to
 * a PackageWriter. collectPackageObjects makes the list, saveScriptPackage adds each object as an
 * export and saves, and the writer calls back into serializeScriptObject for an object's data. An
 * object replaced by a later compile can still be registered, so ownership is checked from the
 * struct's side and not just by following outers.
 */
#include "compiler/script_package.h"

#include "editor/assets/asset_handlers.h"
#include "engine/core/bytecode.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/package_output.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <exception>

namespace vc::compiler {

namespace {

constexpr uint32_t kNotForPackages = 0x4000;

// Whether `child` is still one of the struct's fields or its script text.
bool heldBy(const UStruct& structure, const UObject* child) {
    // A script text hangs on its own pointer, not in the field chain, so it is compared there.
    if (dynamic_cast<const UTextBuffer*>(child)) return structure.scriptText == child;
    for (const UField* field = structure.children; field; field = field->next)
        if (field == child) return true;
    return false;
}

} // namespace

uint32_t scriptExportFlags(const UObject* object) {
    const uint32_t flags = object->objectFlags;
    uint32_t result = flags & 0x067F0025;
    // The partner bits lie inside the mask and are kept. Flags 0x00100004 give 0x00160004:
    // 0x00100000 keeps 0x00010000 out, while the other two bits are added.
    if (!(flags & 0x00100000)) result |= 0x00010000;
    if (!(flags & 0x00200000)) result |= 0x00020000;
    if (!(flags & 0x00400000)) result |= 0x00040000;
    return result;
}

bool saveScriptPackage(UObject* package, const std::vector<UObject*>& objects,
                       const std::filesystem::path& path, std::string* error,
                       std::unique_ptr<PackageOutput> output) {
    PackageWriter writer(package->name);
    // A null outer stands for the package itself.
    for (UObject* object : objects)
        writer.addExport(object, object->outer == package ? nullptr : object->outer);

    // The writer turns every failure into false; a failed bytecode rewrite is
    // the caller's to see as the exception it is.
    std::exception_ptr rewriteFailure;
    writer.setNativeWriter([&rewriteFailure](PackageWriter& w, UObject* object, Writer& out) {
        try {
            serializeScriptObject(w, object, out);
        } catch (const BytecodeWriteError&) {
            rewriteFailure = std::current_exception();
            throw;
        }
    });
    writer.setExportFlagsFunction(scriptExportFlags);
    if (output) writer.setOutput(std::move(output));
    bool saved = writer.save(path, error);
    // Thrown only after save has returned, so the writer has finished its own failure handling
    // first.
    if (rewriteFailure) std::rethrow_exception(rewriteFailure);
    return saved;
}

bool savePackageObjects(UObject* package, const std::filesystem::path& path, std::string* error) {
    return saveScriptPackage(package, collectPackageObjects(package), path, error);
}

std::vector<UObject*> collectPackageObjects(UObject* package) {
    std::vector<UObject*> found;
    for (UObject* object : objects::allObjects()) {
        if (!object || object == package || object->pendingKill) continue;
        if (object->objectFlags & kNotForPackages) continue;
        if (object->objectClass && object->objectClass->defaultObject.get() == object) continue;
        if (auto* cls = dynamic_cast<UClass*>(object); cls && cls->isRegistered()) continue;
        if (object->outermost() != package || !isPackageContent(object)) continue;
        found.push_back(object);
    }
    // A package read from a file saves again in its own table order, whatever
    // order a load made its objects in; objects made since follow.
    Linker* file = objects::findLinker(package->name);
    if (file && file->packageObject == package) {
        // The partition keeps registry order among the objects not from this file, and only the
        // loaded part is sorted. With loaded export indexes 5 and 2 and new objects A and B, the
        // result is 2, 5, A, B.
        auto loaded = std::stable_partition(found.begin(), found.end(),
                                            [file](const UObject* object) { return object->linker == file; });
        std::sort(found.begin(), loaded,
                  [](const UObject* a, const UObject* b) { return a->exportIndex < b->exportIndex; });
    }
    return found;
}

bool isPackageContent(UObject* object) {
    // Trails one step behind outer, so each struct on the way up is asked whether it holds the
    // object directly beneath it. A parameter of a replaced function is thus refused at the
    // function's class, though the function itself still holds the parameter.
    UObject* below = object;
    // The outermost object, the package, is not examined.
    for (UObject* outer = object->outer; outer && outer->outer; below = outer, outer = outer->outer) {
        if (outer->pendingKill) return false;
        if (auto* structure = dynamic_cast<UStruct*>(outer); structure && !heldBy(*structure, below))
            return false;
    }
    return true;
}

void serializeScriptObject(PackageWriter& writer, UObject* object, Writer& out) {
    if (dynamic_cast<UField*>(object) || dynamic_cast<UTextBuffer*>(object))
        writeScriptRecord(writer, object, out);
    else
        dispatchWritePayload(writer, object, out);
}

} // namespace vc::compiler
