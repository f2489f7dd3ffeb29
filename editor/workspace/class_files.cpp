/*
 * Creates a script class from a template or loads one from a source file, compiling it into live
 * objects. Both routes check the names and look for a live class of the same name first, then hand
 * the text to compileNewSource, which notes how many objects existed beforehand. A class made this
 * way goes into changedClasses_; after a failure, rollBack uses that count to discard what the
 * attempt created. Loading over an existing class of the same package recompiles it in place
 * instead.
 */
#include "editor/workspace/script_workspace.h"

#include "compiler/script_objects.h"
#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <exception>
#include <fstream>
#include <iterator>

namespace vc::editor {

namespace {

namespace fs = std::filesystem;

const std::string Banner = "//" + std::string(77, '=');

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// The first live class whose name equals the text in any letter case.
UClass* findLiveClass(std::string_view name) {
    for (UStruct* structure : compiler::registeredStructs())
        if (auto* cls = dynamic_cast<UClass*>(structure); live(cls) && equalsNoCase(cls->name.toString(), name))
            return cls;
    return nullptr;
}

// For Foo under Actor the declaration reads "class Foo expands Actor;", below a three-line banner.
// Lines end in CR LF.
std::string classTemplate(const std::string& className, const UClass& parent) {
    return Banner + "\r\n// " + className + ".\r\n" + Banner + "\r\nclass " + className + " expands " +
           parent.name.toString() + ";\r\n";
}

// Only regular files: a device or a pipe could hand over bytes without end.
bool readWholeFile(const fs::path& path, std::string& text) {
    std::error_code error;
    // The error_code overload makes a missing or unreadable path return false here instead of
    // throwing.
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

UClass* ScriptWorkspace::newClass(const std::string& package, const std::string& className, UClass* parent) {
    messages_.clear();
    if (!isValidScriptName(package) || !isValidScriptName(className)) {
        report("Error, invalid package or class name", true);
        return nullptr;
    }
    try {
        if (live(parent)) {
            // The parent is loaded before its scriptText is read, because loading may be what
            // fills that pointer in.
            objects::ensureLoaded(parent);
            objects::ensureLoaded(parent->scriptText);
            objects::flushLoadQueue();
        }
        // A deleted parent counts as none: its subclass would outlive it.
        if (!live(parent) || !parent->scriptText) {
            report("Error, parent class has no script", true);
            return nullptr;
        }
        // The search covers every package, so a class name can be taken even when the requested
        // package does not hold it.
        if (UClass* existing = findLiveClass(className)) {
            report("Error, class " + existing->pathName() + " already exists", true);
            return nullptr;
        }
        // Nothing is written: the file comes with the first export.
        const fs::path path = userDataDirectory() / package / "Classes" / (className + ".vsc");
        NewSource made = compileNewSource(package, classTemplate(className, *parent), path);
        if (made.compiled) {
            changedClasses_.insert(made.cls);
            report("Created " + package + "." + className, false);
            return made.cls;
        }
        // Reached also when the compiler threw: compileNewSource catches that itself and returns
        // with compiled false, so the rollback is not skipped.
        rollBack(made);
        report("Failure: class " + className + " was not created", true);
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
    }
    return nullptr;
}

// Reports a compiler failure through made.compiled rather than by throwing. On false the caller
// must call rollBack, since objects may already have been made; made.cls can be null then.
ScriptWorkspace::NewSource ScriptWorkspace::compileNewSource(const std::string& package, const std::string& text,
                                                             const fs::path& path) {
    NewSource made;
    // Counted before the package is looked up, so a package created here is also past the mark.
    // With 500 objects beforehand, index 500 is the first new one.
    made.first = objects::allObjects().size();
    made.package = objects::findOrCreatePackage(Name(package));
    // Declared outside the try block because the message callback holds a reference to it and must
    // not outlive it.
    PathMap pathToClass;
    // The compiler goes before the rollback, whatever ends the run.
    try {
        std::unique_ptr<compiler::PackageCompiler> packageCompiler =
            makeCompiler(made.package, [this, &pathToClass](const std::string& line) {
                parseCompilerMessage(line, pathToClass);
            });
        made.cls = packageCompiler->addClass(text, path);
        if (made.cls) {
            // Entered before compile() runs, so messages naming this path can be matched to the
            // class.
            pathToClass[path.string()] = made.cls;
            made.compiled = packageCompiler->compile();
        }
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        made.compiled = false;
    }
    return made;
}

void ScriptWorkspace::rollBack(const NewSource& made) {
    ClassSet none;
    discardCreatedObjects(made.first, none, {made.package});
}

UClass* ScriptWorkspace::loadClass(const fs::path& file) {
    messages_.clear();
    try {
        return runLoadClass(file);
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return nullptr;
    }
}

UClass* ScriptWorkspace::runLoadClass(const fs::path& file) {
    std::string text;
    if (!readWholeFile(file, text)) {
        report("Error, cannot open " + file.string(), true);
        return nullptr;
    }
    const std::string className = file.stem().string();
    const fs::path folder = file.parent_path();
    // ".../Foo/Classes/Bar.vsc" gives package Foo and class Bar; a file in a folder of another
    // name goes to MyLevel.
    const std::string package =
        equalsNoCase(folder.filename().string(), "Classes") ? folder.parent_path().filename().string() : "MyLevel";
    if (!isValidScriptName(package) || !isValidScriptName(className)) {
        report("Error, invalid package or class name for " + file.string(), true);
        return nullptr;
    }
    // Done before the name checks, which see registered classes only.
    loadAllClasses();

    auto sameName = [&](const UClass* cls) {
        return cls->outer && equalsNoCase(cls->outer->name.toString(), package);
    };
    if (UClass* existing = findLiveClass(className)) {
        // Only a scripted class in the same package may be replaced by the file; sameName compares
        // the packages, as the class name has matched already.
        if (!existing->scriptText || !sameName(existing)) {
            report("Error, class " + existing->pathName() + " already exists", true);
            return nullptr;
        }
        if (!compile({{existing, text}}, false)) return nullptr;
        report("Loaded " + existing->pathName() + " from " + file.string(), false);
        return existing;
    }
    // The compiler takes the header's name, which may differ from the
    // file's: an existing class of that name would be reset in place,
    // under its live instances, with nothing to restore it from.
    const std::string declared = compiler::readClassSource(text).className;
    if (!declared.empty() && !equalsNoCase(declared, className))
        if (UClass* existing = findLiveClass(declared)) {
            report("Error, class " + existing->pathName() + " already exists", true);
            return nullptr;
        }

    NewSource made = compileNewSource(package, text, file);
    // A successful run is not enough: the class itself must also carry the Compiled flag, or the
    // load counts as failed.
    if (made.compiled && (made.cls->classFlags & ClassFlags::Compiled)) {
        changedClasses_.insert(made.cls);
        report("Loaded " + made.cls->pathName() + " from " + file.string(), false);
        return made.cls;
    }
    // A parent that no source or package gives is made as a class without script.
    if (made.cls)
        if (auto* super = dynamic_cast<UClass*>(made.cls->superField); super && !super->scriptText)
            report("Error, superclass " + super->name.toString() + " of class " + className + " not found", true);
    // Comes after the superclass message, which still reads the objects that this discards.
    rollBack(made);
    report("Failure: " + file.string() + " was not loaded", true);
    return nullptr;
}

} // namespace vc::editor
