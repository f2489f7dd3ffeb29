/*
 * Writes script classes out as source files or packages, edits their default values and deletes
 * them. Both exports go through writeSources, which answers per class, so a class with an unusable
 * name does not stop the others. changedClasses_ links the operations: setDefault adds a class,
 * exporting or deleting it takes it out, and the changed-only export selects by it. Exporting,
 * saving and setting a default turn exceptions into reported messages, so their callers see only a
 * count or a bool.
 */
#include "editor/workspace/script_workspace.h"

#include "compiler/default_properties.h"
#include "compiler/script_objects.h"
#include "compiler/script_package.h"
#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object_paths.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <cstdlib>
#include <exception>

namespace vc::editor {

namespace {

namespace fs = std::filesystem;

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// Whether the property needs the class to stay: it holds or names objects
// of the class, or its struct or enumeration is declared inside the class
// (erasing the class would leave it pointing at freed memory).
bool refersTo(const UProperty& property, const UClass* cls, const ClassSet& classes) {
    return property.propertyClass == cls || property.metaClass == cls ||
           (property.structType && ScriptWorkspace::findTrackedAncestor(property.structType, classes)) ||
           (property.enumType && ScriptWorkspace::findTrackedAncestor(property.enumType, classes));
}

} // namespace

std::vector<std::string> scriptPackageNames() {
    // The set removes duplicates, as many classes share a package, and leaves the names sorted.
    std::set<std::string> names;
    for (UStruct* structure : compiler::registeredStructs())
        if (auto* cls = dynamic_cast<UClass*>(structure); live(cls) && cls->scriptText && cls->outer)
            names.insert(cls->outer->name.toString());
    return {names.begin(), names.end()};
}

// Returns one entry per class in the order given: empty when the file was written, otherwise the
// class's path name if its name was refused, or the file path if writing failed.
std::vector<std::string> ScriptWorkspace::writeSources(std::span<UClass* const> classes) {
    std::vector<std::string> failed(classes.size());
    // Maps positions in files back to positions in classes. With three classes and the second
    // refused it holds {0, 2}, so the result for files[1] lands in failed[2].
    std::vector<size_t> written;
    std::vector<std::string> texts;
    std::vector<FileBytes> files;
    texts.reserve(classes.size());
    for (size_t i = 0; i < classes.size(); ++i) {
        UClass* cls = classes[i];
        // Names from a package file become path components only when a script
        // could have declared them: "../x" would leave the user data folder.
        if (!cls->outer || !isValidScriptName(cls->name.toString()) ||
            !isValidScriptName(cls->outer->name.toString())) {
            failed[i] = cls->pathName();
            continue;
        }
        written.push_back(i);
        texts.push_back(compiler::withDefaultProperties(cls));
    }
    // The files get pointers into texts, so this starts only once the last text is stored. Growing
    // texts later could move short strings and leave those pointers dangling.
    files.reserve(written.size());
    for (size_t k = 0; k < written.size(); ++k)
        files.push_back({classSourcePath(classes[written[k]]),
                         {reinterpret_cast<const uint8_t*>(texts[k].data()), texts[k].size()}});
    const std::vector<bool> done = compiler::writeEachFileBytes(files);
    for (size_t k = 0; k < written.size(); ++k)
        if (!done[k]) failed[written[k]] = files[k].path.string();
    return failed;
}

int32_t ScriptWorkspace::exportScripts(bool changedOnly) {
    messages_.clear();
    try {
        return runExportScripts(changedOnly);
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return 0;
    }
}

int32_t ScriptWorkspace::runExportScripts(bool changedOnly) {
    // The loop below sees registered classes only, so loading has to come first.
    loadAllClasses();
    std::vector<UClass*> classes;
    for (UStruct* structure : compiler::registeredStructs()) {
        auto* cls = dynamic_cast<UClass*>(structure);
        if (live(cls) && cls->scriptText && (!changedOnly || changedClasses_.contains(cls))) classes.push_back(cls);
    }
    int32_t count = 0;
    for (const std::string& failed : writeSources(classes)) {
        if (!failed.empty())
            report("Error, cannot write " + failed, true);
        else
            ++count;
    }
    if (changedOnly) changedClasses_.clear();
    report("Exported " + std::to_string(count) + " class(es) to " + userDataDirectory().string(), false);
    return count;
}

bool ScriptWorkspace::exportClass(UClass* cls) {
    messages_.clear();
    if (!cls || !cls->scriptText) {
        report("Error, class has no script to export", true);
        return false;
    }
    try {
        // Loads just this class's text, where the bulk export loads all classes.
        objects::ensureLoaded(cls->scriptText);
        objects::flushLoadQueue();
        // The span covers the single pointer cls, so the result has exactly one entry and front()
        // is valid.
        if (const std::string failed = writeSources({&cls, 1}).front(); !failed.empty()) {
            report("Error, cannot write " + failed, true);
            return false;
        }
        // Taken out only after the write succeeded: a class that failed to export stays marked as
        // changed.
        changedClasses_.erase(cls);
        report("Exported " + cls->name.toString() + " to " + classSourcePath(cls).string(), false);
        return true;
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return false;
    }
}

bool ScriptWorkspace::save(const std::string& packageName) {
    messages_.clear();
    // The name becomes a file name below the user data folder.
    if (!isValidScriptName(packageName)) {
        report("Error, invalid package or class name", true);
        return false;
    }
    try {
        return runSave(packageName);
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return false;
    }
}

bool ScriptWorkspace::runSave(const std::string& packageName) {
    const Name name(packageName);
    // The writer takes live objects only: what the file holds and nothing
    // has made yet would be lost.
    if (Linker* linker = objects::findLinker(name)) {
        const auto count = int32_t(linker->packageFile().exports().size());
        // Exports are numbered from 1 here, so the loop includes count itself.
        for (int32_t i = 1; i <= count; ++i)
            objects::ensureLoaded(linker->objectAt(i));
        // The load queue is emptied before the package's objects are collected below.
        objects::flushLoadQueue();
    }
    UObject* package = objects::findOrCreatePackage(name);
    for (UObject* object : compiler::collectPackageObjects(package)) {
        // Fields and text buffers may be saved. The first object of another kind refuses the whole
        // package, before a folder or file is touched.
        if (dynamic_cast<UField*>(object) || dynamic_cast<UTextBuffer*>(object)) continue;
        report("Error, cannot save " + packageName + ": " +
                   (object->objectClass ? object->objectClass->name.toString() : std::string("object")) + " " +
                   object->name.toString() + " is not script content",
               true);
        return false;
    }
    const fs::path path = userDataDirectory() / "System" / (packageName + ".v");
    std::error_code ignored; // the writer then reports what failed
    fs::create_directories(path.parent_path(), ignored);
    std::string error;
    bool saved = false;
    // The inner catch gives an exception from the writer the same message, with the path, as a
    // plain false return.
    try {
        saved = compiler::savePackageObjects(package, path, &error);
    } catch (const std::exception& thrown) {
        error = thrown.what();
    }
    if (!saved) {
        report("Error, failed to save " + path.string() + ": " + error, true);
        return false;
    }
    report("Saved " + path.string(), false);
    return true;
}

// Takes a property name with an optional index in either bracket style and writes into the class's
// default object. "Items[2]" and "Items(2)" both give name Items and index 2; "Items" alone means
// index 0.
bool ScriptWorkspace::setDefault(UClass* cls, const std::string& reference, const std::string& value) {
    messages_.clear();
    try {
        const size_t open = reference.find_first_of("([");
        // strtol stops at the closing bracket, so the bracket need not be cut off first.
        const long index = open == std::string::npos ? 0 : std::strtol(reference.c_str() + open + 1, nullptr, 10);
        // Looked up, not interned: a typo adds nothing to the name table.
        const Name name = findName(std::string_view(reference).substr(0, open));
        UObject* defaults = cls ? cls->defaultObject.get() : nullptr;
        // Each condition guards the next, and a null cls ends with a null property. Past the check
        // below, cls, defaults and its values are therefore all usable.
        UProperty* property = defaults && defaults->values && !name.isNone() ? cls->findProperty(name) : nullptr;
        // Both ends are checked because the index goes straight into the address below: with
        // arrayDim 4, only 0 to 3 pass.
        if (!property || index < 0 || index >= property->arrayDim) {
            report("Error, " + (cls ? cls->name.toString() : std::string("class")) + " has no property " + reference,
                   true);
            return false;
        }
        // With offset 40 and elements of 4 bytes, index 2 lies 48 bytes into the values.
        uint8_t* element = defaults->values + property->offset + index * property->elementSize();
        if (!property->importText(element, value)) {
            report("Error, cannot set " + reference + " to " + value, true);
            return false;
        }
        changedClasses_.insert(cls);
        // Reports the value read back from memory rather than the text passed in, which shows how
        // the input was understood.
        report("Set default " + cls->name.toString() + "." + reference + " to " + property->exportText(element),
               false);
        return true;
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return false;
    }
}

// Works in two passes over all objects: the first only looks for reasons to refuse, the second
// marks. A refusal therefore leaves every object as it was.
bool ScriptWorkspace::deleteClass(UClass* cls) {
    messages_.clear();
    if (!cls || !cls->scriptText || (cls->objectFlags & NativeClassObjectFlag)) {
        report("Error, cannot delete a built-in or native class", true);
        return false;
    }
    const std::string refused = "Error, cannot delete " + cls->name.toString() + ": ";
    UObject* defaults = cls->defaultObject.get();
    const ClassSet self{cls};
    const UClass* classClass = objects::classClass();
    for (UObject* object : objects::allObjects()) {
        // The default object is skipped because it is an instance of the class and would otherwise
        // count as a use of it.
        if (!live(object) || object == cls || object == defaults) continue;
        // Comparing the class pointer first spares most objects the cast. Only direct subclasses
        // are tested, as a deeper one hangs on a direct one.
        if (object->objectClass == classClass)
            if (auto* other = dynamic_cast<UClass*>(object); other && other->superField == cls) {
                report(refused + "it has subclass " + other->name.toString(), true);
                return false;
            }
        if (object->objectClass == cls) {
            report(refused + "it is used by " + object->pathName(), true);
            return false;
        }
        // Properties declared inside the class are exempt, since they go with it. Without that, a
        // class with a variable of its own type could not be deleted.
        if (UProperty* property = object->asProperty();
            property && refersTo(*property, cls, self) && !findTrackedAncestor(property->outer, self)) {
            report(refused + "it is referenced by " + property->pathName(), true);
            return false;
        }
    }
    // Marks what lies inside the class at whatever depth, such as its functions and their
    // properties; the defaults and the class itself follow separately.
    for (UObject* object : objects::allObjects())
        if (live(object) && findTrackedAncestor(object->outer, self)) objects::markPendingKill(object);
    if (defaults) objects::markPendingKill(defaults);
    objects::markPendingKill(cls);
    // Keeps the set from holding a pointer to a class that is about to go.
    changedClasses_.erase(cls);
    report("Deleted " + cls->pathName(), false);
    return true;
}

} // namespace vc::editor
