/*
 * Builds the classes of one package from their script sources. addClass splits a source into body
 * and default properties and ties a class object to its parent; compile then walks the class tree
 * from the root, parents first, once to parse and link and once to compile code and set defaults.
 * Exec lines run between the two walks. The shared state holds the source paths, the default texts
 * and the error count, which is not reset here, so an error in addClass also makes a later compile
 * return false.
 */
#include "compiler/package_compiler.h"
#include "compiler/default_properties.h"

#include "compiler/keywords.h"
#include "compiler/script_compiler.h"
#include "compiler/script_objects.h"
#include "editor/assets/asset_handlers.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/object_paths.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <unordered_set>

namespace vc::compiler {

namespace {

// The object flags given to each class made here, placeholder parents included.
constexpr uint32_t NewClassObjectFlags = 0x80004;

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Takes "\r\n", a lone "\r" and a lone "\n" as one line break each and keeps empty lines:
// "a\r\n\r\nb" gives "a", "" and "b". The results are views into `text`, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

std::string_view afterBlanks(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return line.substr(i);
}

// The word must end where the keyword does: "defaultproperties{" opens a block,
// "defaultpropertiesX" does not.
bool opensDefaults(std::string_view line) {
    std::string_view rest = afterBlanks(line);
    constexpr std::string_view word = "defaultproperties";
    if (rest.size() < word.size() || !equalsIgnoreCase(rest.substr(0, word.size()), word)) return false;
    return rest.size() == word.size() || !isAlphaNumeric(static_cast<unsigned char>(rest[word.size()]));
}

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// The live class of that name directly in the package.
UClass* classInPackage(UObject* package, std::string_view name) {
    // Looked up without interning: a name that was never interned can't belong to any class.
    Name wanted = findName(name);
    if (wanted.isNone()) return nullptr;
    for (UStruct* object : registeredStructs()) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (live(cls) && cls->outer == package && cls->name == wanted) return cls;
    }
    return nullptr;
}

bool isPackageNativeName(Name name) {
    // Both tables are searched with the name in lower case.
    std::string lower = toLower(name.toString());
    return objects::nativeClassNames().contains(lower) || objects::editorClassNames().contains(lower);
}

} // namespace

// A position past the end gives an empty word, so callers may add a fixed offset to a match
// without checking the length of the line.
std::string wordAt(std::string_view line, size_t position) {
    while (position < line.size() && isBlank(line[position]))
        ++position;
    size_t end = position;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    return position < line.size() ? std::string(line.substr(position, end - position)) : std::string();
}

size_t findIgnoreCase(std::string_view text, std::string_view word) {
    if (word.empty()) return 0;
    return toLower(text).find(toLower(word));
}

PackageCompiler::PackageCompiler(UObject* package, LogSink log)
    : state_(std::make_unique<PackageCompilerState>()) {
    state_->package = package;
    state_->log = std::move(log);
    state_->assetCommand = dispatchAssetCommand;
    state_->assetFinish = finishAssetCommands;
    // Lets the index know the classes that are registered already, before addClass looks up
    // parents in it.
    state_->classIndex.catchUp();
}

PackageCompiler::~PackageCompiler() = default;

int32_t PackageCompiler::errorCount() const {
    return state_->errorCount;
}

// Must be called before addClass, which reads the list to set the native flag on a class.
void PackageCompiler::setNativeClassNames(std::vector<Name>&& names) {
    state_->nativeClassNames = std::move(names);
}

// Splits a source into the script body and the text of its default properties, and picks the class
// and parent names out of the body. Lines are written back with "\r\n" whatever break they had.
// Names are searched only in front of "//", and the first match of each stands.
ClassSourceParts readClassSource(std::string_view text) {
    ClassSourceParts parts;
    std::vector<std::string_view> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (opensDefaults(line)) {
            // Neither the opening line nor the line that starts with "}" is kept, but a "{" on a
            // line of its own goes into the defaults. Without a closing line the block runs to the
            // end of the text.
            for (++i; i < lines.size(); ++i) {
                std::string_view rest = afterBlanks(lines[i]);
                if (!rest.empty() && rest.front() == '}') break;
                parts.defaults.append(lines[i]).append("\r\n");
            }
            continue;
        }
        parts.body.append(line).append("\r\n");
        std::string_view scanned = line.substr(0, line.find("//"));
        if (parts.className.empty()) {
            size_t p = findIgnoreCase(scanned, "class");
            // The offset is the five letters of the word plus one separator: "class Foo expands
            // Bar;" has the match at 0 and reads "Foo" from 6.
            if (p != std::string_view::npos) parts.className = wordAt(scanned, p + 6);
        }
        if (parts.parentName.empty()) {
            size_t p = findIgnoreCase(scanned, "expands");
            if (p == std::string_view::npos) p = findIgnoreCase(scanned, "extends");
            if (p != std::string_view::npos) {
                // The word runs up to the next blank, so it may carry the semicolon: "Bar;" is cut
                // to "Bar".
                parts.parentName = wordAt(scanned, p + 7);
                while (!parts.parentName.empty() && parts.parentName.back() == ';')
                    parts.parentName.pop_back();
            }
        }
    }
    return parts;
}

// Registers one source and returns its class, or null after logging a bad definition. Sources may
// come in any order, since a parent not seen yet gets a placeholder that its own source fills
// later. Nothing is compiled until compile() is called.
UClass* PackageCompiler::addClass(const std::string& text, const std::filesystem::path& path) {
    PackageCompilerState& s = *state_;
    ClassSourceParts source = readClassSource(text);
    std::string& body = source.body;
    std::string& defaults = source.defaults;
    const std::string& className = source.className;
    const std::string& parentName = source.parentName;

    std::string stem = path.stem().string();
    auto badDefinition = [&] {
        s.logLine("Bad class definition '" + className + "'/'" + parentName + "' in " + path.string());
        ++s.errorCount;
        return nullptr;
    };
    // Object is the root and so the one class that may go without a parent.
    if (className.empty() || (parentName.empty() && className != "Object")) return badDefinition();
    if (!equalsIgnoreCase(className, stem))
        s.logLine("Script vs. class name mismatch (" + stem + "/" + className + ")");

    UClass* cls = classInPackage(s.package, className);
    // A native class of the Engine or Editor package that the engine made
    // when something looked its name up before this source came is taken
    // over as this source's class, so what is compiled and saved does not
    // depend on the order of lookups. Core's type classes stay the engine's.
    const bool madeByEngine = cls && cls->isRegistered() && isPackageNativeName(cls->name);
    // A native class that the engine did not make by itself keeps the parent it has, and the
    // parent named in the source is not looked at.
    const bool keepsSuperclass = cls && !madeByEngine && (cls->objectFlags & NativeClassObjectFlag);

    // The parent as it would be resolved; a class may not derive from itself,
    // directly or through the classes that derive from it.
    UClass* parent = nullptr;
    if (!keepsSuperclass && !parentName.empty()) {
        // The package's own classes come first, so a class here is preferred to one of the same
        // name elsewhere.
        parent = classInPackage(s.package, parentName);
        if (!parent) parent = s.classIndex.findObject(parentName);
        // A class of an open package that nothing has made yet (Core's
        // Commandlet, say) is made and loaded now.
        if (!parent && (parent = objects::findClass(parentName))) s.classIndex.catchUp();
        // The definition is refused before `cls` is touched, so an existing class stays as it was.
        // A cycle would cut these classes off from the root that compile() starts its walk at.
        if (equalsIgnoreCase(parentName, className) || (cls && parent && parent->isChildOf(cls)))
            return badDefinition();
    }

    if (cls) {
        if (madeByEngine) {
            objects::releaseIntrinsicClass(cls);
            cls->objectFlags = NewClassObjectFlags;
        }
        // Drops the old defaults and layout so that link() in compile() starts from an empty
        // class. The old default object is released from the class first and then marked for
        // removal.
        if (cls->defaultObject || madeByEngine) {
            if (UObject* defaults = cls->defaultObject.release()) objects::markPendingKill(defaults);
            cls->linked = false;
            cls->properties.clear();
            cls->nonTrivialProperties.clear();
            cls->propertyCache = {};
            cls->size = 0;
            cls->alignment = 1;
        }
    } else {
        // If file and class name differ only in case, the spelling of the file name is used.
        cls = createObject<UClass>(Name::intern(equalsIgnoreCase(stem, className) ? stem : className),
                                   s.package, objects::classClass(), NewClassObjectFlags);
        s.classIndex.catchUpAndAdd(cls);
    }
    if (std::find(s.nativeClassNames.begin(), s.nativeClassNames.end(), cls->name) !=
        s.nativeClassNames.end())
        cls->objectFlags |= NativeClassObjectFlag;

    if (!keepsSuperclass) {
        // An empty class stands in for a parent that nothing has provided. When its source is
        // added, classInPackage finds this same object, so the link stays valid. If no source
        // comes, compile() reports the class derived from it.
        if (!parent && !parentName.empty()) {
            parent = createObject<UClass>(Name::intern(parentName), s.package, objects::classClass(),
                                          NewClassObjectFlags);
            s.classIndex.catchUpAndAdd(parent);
        }
        cls->superField = parent;
    }

    cls->scriptText =
        createObject<UTextBuffer>(Name("ScriptText"), cls, findClassNamed("TextBuffer"), 0x300000);
    cls->scriptText->text = std::move(body);
    // Both flags are cleared because the walks in compile() skip a class that still carries them.
    cls->classFlags &= ~(ClassFlags::Parsed | ClassFlags::Compiled);

    s.defaultsText[cls] = std::move(defaults);
    s.sourcePaths[cls] = path;
    return cls;
}

// Hands one exec line to the asset handler, with the directory of the source as its base. Problems
// are only logged and errorCount is left alone, so a bad line doesn't fail the build.
void PackageCompiler::runAssetLine(const std::filesystem::path& directory, const std::string& text) {
    PackageCompilerState& s = *state_;
    AssetContext context{s.package, directory, [&s](const std::string& line) { s.logLine(line); }};
    // A handler's problem is a warning like any other of an #exec line.
    try {
        if (!s.assetCommand || !s.assetCommand(context, text))
            s.logLine("Warning: unsupported #exec " + text);
    } catch (const std::exception& error) {
        s.logLine(std::string("Warning: ") + error.what());
    }
}

void PackageCompiler::finishAssetLines() {
    PackageCompilerState& s = *state_;
    if (!s.assetFinish) return;
    AssetContext context{s.package, {}, [&s](const std::string& line) { s.logLine(line); }};
    try {
        s.assetFinish(context);
    } catch (const std::exception& error) {
        s.logLine(std::string("Warning: ") + error.what());
    }
}

void PackageCompiler::runExecLines() {
    PackageCompilerState& s = *state_;
    for (const auto& [cls, text] : s.execLines) {
        auto path = s.sourcePaths.find(cls);
        std::filesystem::path base = path == s.sourcePaths.end() ? std::filesystem::path() : path->second;
        std::string_view line = text;
        if (!(parseCommand(line, "OBJ") && parseCommand(line, "LOAD"))) {
            // Passes the full text, because the tests above may already have moved `line` past its
            // first word.
            runAssetLine(base.parent_path(), text);
            continue;
        }
        std::string file;
        if (!parseString(line, "FILE=", file)) {
            s.logLine("Warning: OBJ LOAD: missing FILE=");
            continue;
        }
        std::string packageText;
        UObject* package = nullptr;
        // With PACKAGE= the objects go into that package, and the file is looked for from the
        // source's directory, ignoring case. Without it the package is loaded by the bare file
        // name. A dotted value is a path of nested packages.
        if (parseString(line, "PACKAGE=", packageText)) {
            package = packageText.find('.') == std::string::npos
                          ? objects::findOrCreatePackage(Name::intern(packageText))
                          : resolvePackagePath(packageText, true);
        }
        // A backslash is no path separator on every platform, and the stem taken below would
        // otherwise include the directories: "../Textures/Foo.utx" has to give "Foo".
        std::replace(file.begin(), file.end(), '\\', '/');
        Linker* linker = nullptr;
        try {
            if (package) {
                std::filesystem::path found = findFileNoCase(base.parent_path(), file);
                if (std::filesystem::exists(found)) linker = objects::openPackageLinker(package, found);
            } else {
                linker =
                    objects::loadPackageLinker(Name::intern(std::filesystem::path(file).stem().string()));
            }
            if (linker) {
                int32_t count = int32_t(linker->packageFile().exports().size());
                // Export references count from 1, so the last one is `count` itself. The queue is
                // flushed after all of them have been requested.
                for (int32_t i = 1; i <= count; ++i)
                    objects::ensureLoaded(linker->objectAt(i));
                objects::flushLoadQueue();
            }
        } catch (const std::exception& error) {
            s.logLine("Warning: OBJ LOAD " + file + ": " + error.what());
            continue;
        }
        if (!linker) s.logLine("Warning: OBJ LOAD could not load " + file);
    }
    // Emptied so that another compile() doesn't run the same lines again.
    s.execLines.clear();
}

// Returns true only if both walks finish and no error has been counted since this object was made.
bool PackageCompiler::compile() {
    PackageCompilerState& s = *state_;
    std::vector<UClass*> classes;
    for (UStruct* object : registeredStructs())
        if (auto* cls = dynamic_cast<UClass*>(object); live(cls)) classes.push_back(cls);
    // Puts loaded classes first, by linker and then by export position, and the others after them
    // by registry index. This fixes the order of siblings in the walks, so it doesn't depend on
    // how the registry lists them.
    std::stable_sort(classes.begin(), classes.end(), [](const UClass* a, const UClass* b) {
        if (bool(a->linker) != bool(b->linker)) return bool(a->linker);
        if (a->linker) {
            if (a->linker->sequence != b->linker->sequence) return a->linker->sequence < b->linker->sequence;
            return a->exportIndex < b->exportIndex;
        }
        return a->index < b->index;
    });
    std::unordered_map<const UClass*, std::vector<UClass*>> subclasses;
    for (UClass* cls : classes)
        subclasses[dynamic_cast<UClass*>(cls->superField)].push_back(cls);

    ScriptCompiler compiler(s);
    UClass* root = objects::bootCore();

    // Depth first from the root; a class is visited once even should the
    // tree be damaged.
    auto walk = [&](auto&& step) {
        std::unordered_set<const UClass*> visited;
        auto visit = [&](auto&& self, UClass* cls) -> bool {
            if (!visited.insert(cls).second) return true;
            if (!step(cls)) return false;
            auto it = subclasses.find(cls);
            if (it == subclasses.end()) return true;
            for (UClass* sub : it->second)
                if (!self(self, sub)) return false;
            return true;
        };
        return visit(visit, root);
    };

    // A class the walk cannot reach derives from a parent no source and no
    // package gave (a misspelled name): nothing of it would be compiled.
    std::unordered_set<const UClass*> reached;
    walk([&](UClass* cls) { return reached.insert(cls).second; });
    bool parentsFound = true;
    for (UClass* cls : classes) {
        // Placeholder parents have no script text and are passed over, so the report names the
        // class whose parent is missing. All such classes are reported before compile() gives up.
        if (!cls->scriptText || reached.contains(cls) || cls->outer != s.package) continue;
        auto* parent = dynamic_cast<UClass*>(cls->superField);
        auto source = s.sourcePaths.find(cls);
        s.logLine((source == s.sourcePaths.end() ? cls->name.toString() : source->second.string()) +
                  " : Error, Superclass " + (parent ? parent->name.toString() : std::string("None")) +
                  " of class " + cls->name.toString() + " not found");
        ++s.errorCount;
        parentsFound = false;
    }
    if (!parentsFound) return false;

    // The whole tree is parsed and linked before any code is compiled, so code can use members of
    // classes that come later in the walk. Linking parents first gives each class a finished
    // parent layout.
    bool parsed = walk([&](UClass* cls) {
        if (!cls->scriptText || (cls->classFlags & ClassFlags::Parsed)) return true;
        if (!compiler.compileClass(cls, 0)) return false;
        try {
            cls->link();
        } catch (const std::exception& error) {
            s.logLine(cls->name.toString() + ": Error, " + error.what());
            ++s.errorCount;
            // Clears the flags so that a later compile() takes up this class again.
            cls->classFlags &= ~(ClassFlags::Parsed | ClassFlags::Compiled);
            return false;
        }
        return true;
    });
    if (!parsed) return false;

    // Runs before the second walk so that objects loaded by these lines can be found when code
    // refers to them as Class'Name'.
    runExecLines();

    bool compiled = walk([&](UClass* cls) {
        if (!cls->scriptText || (cls->classFlags & ClassFlags::Compiled)) return true;
        if (!compiler.compileClass(cls, 1)) return false;
        if (UObject* defaults = cls->defaultObject.get(); defaults && defaults->values) {
            // The order matters: the values are reset, then the parent's are copied in, then the
            // class's own text is applied on top. If the parent has 100 for a property and the
            // text doesn't mention it, the class gets 100. This needs the parent's defaults to be
            // complete, which the parent-first walk provides.
            cls->destroyValues(defaults->values);
            cls->initializeValues(defaults->values);
            auto* super = dynamic_cast<UClass*>(cls->superField);
            if (super && super->defaultObject && super->defaultObject->values)
                super->copyValues(defaults->values, super->defaultObject->values);
            defaults->syncIntrinsicProperties();
            if (auto text = s.defaultsText.find(cls); text != s.defaultsText.end())
                importDefaultProperties(s, cls, text->second);
        }
        return true;
    });
    // Runs even if the second walk stopped early.
    finishAssetLines();
    return compiled && s.errorCount == 0;
}

} // namespace vc::compiler
