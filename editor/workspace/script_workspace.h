#pragma once

// The editor's keeper of script classes as text: the messages of its last
// operation, the classes changed since they were last written, where class
// sources live, and the compile that recompiles edited classes in the running
// editor and puts every class back when it fails. No window or GUI code.

#include "compiler/package_compiler.h"
#include "engine/core/class.h"
#include "engine/core/name.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vc::editor {

// One result line of a workspace operation.
struct ScriptMessage {
    std::string text;
    // The class the message is about; null when none.
    UClass* scriptClass = nullptr;
    // 1-based line in that class's source; 0 when none.
    int32_t line = 0;
    bool isError = false;
};

// A name a script may declare: not empty, no digit first, only ASCII letters,
// digits and "_".
bool isValidScriptName(std::string_view text);
// Equal lengths and equal bytes after ASCII lower-casing.
bool equalsNoCase(std::string_view a, std::string_view b);
// Empties the struct's property list and its name index.
void clearPropertyList(UStruct& structure);

// The parts of a compiler log line of the form file "(" line ") : " severity
// ", " text, split as the expression ^(.*)\((\d+)\) : (Error|Warning), (.*)$
// splits it: the file part as long as the rest still matches, no CR or LF
// anywhere. `line` holds the digits as written.
struct CompilerLineParts {
    std::string_view file;
    std::string_view line;
    std::string_view severity;
    std::string_view text;
};
std::optional<CompilerLineParts> matchCompilerLine(std::string_view line);

// The names of the packages that hold a live script class, each once, in
// byte order.
std::vector<std::string> scriptPackageNames();

// Classes looked up by any object pointer, so that a walk over outers finds
// a class of the set without asking each object its type.
using ClassSet = std::set<UClass*, std::less<>>;

class ScriptWorkspace {
public:
    // Source path (as handed to the compiler) to the class compiled from it.
    using PathMap = std::map<std::string, UClass*>;
    // Makes the compiler of one package; the real one unless a test puts
    // another in place.
    using CompilerFactory =
        std::function<std::unique_ptr<compiler::PackageCompiler>(UObject* package, compiler::LogSink log)>;

    // What a compile keeps of one class to put it back as it was.
    struct ClassSnapshot {
        UClass* cls = nullptr;
        uint32_t objectFlags = 0;
        // Field and struct.
        UField* superField = nullptr;
        UField* next = nullptr;
        UTextBuffer* scriptText = nullptr;
        UField* children = nullptr;
        Name friendlyName;
        int32_t line = 0;
        int32_t textPos = 0;
        std::vector<uint8_t> script;
        std::vector<UProperty*> properties;
        std::vector<UProperty*> nonTrivialProperties;
        int64_t size = 0;
        int64_t alignment = 1;
        int64_t valueCount = 0;
        bool linked = false;
        std::string linkError;
        // State.
        uint64_t probeMask = 0;
        uint64_t ignoreMask = 0;
        uint16_t labelTableOffset = 0;
        uint32_t stateFlags = 0;
        std::unordered_map<Name, UFunction*> functionMap;
        // Class.
        uint32_t classFlags = 0;
        std::array<uint32_t, 4> classGuid{};
        std::vector<ClassDependency> dependencies;
        std::vector<Name> packageImports;
        UClass* withinClass = nullptr;
        Name ownConfigName;
        UObject* defaultObject = nullptr;
        std::unordered_map<Name, UFunction*> classFunctionMap;
        std::unordered_map<Name, UState*> stateMap;
        UState* autoState = nullptr;
        // Live objects whose outer chain reaches the class (fields, functions,
        // states, script text), nearest tracked class first.
        std::vector<UObject*> ownedObjects;

        explicit ClassSnapshot(UClass* of);
        // Writes every kept member back (the name index is rebuilt on the
        // next lookup).
        void restore() const;
    };

    ScriptWorkspace();
    ~ScriptWorkspace();
    ScriptWorkspace(const ScriptWorkspace&) = delete;
    ScriptWorkspace& operator=(const ScriptWorkspace&) = delete;

    // The messages of the last operation.
    const std::vector<ScriptMessage>& messages() const { return messages_; }
    // The text of the newest message; empty when there is none.
    std::string newestMessage() const { return messages_.empty() ? std::string() : messages_.back().text; }
    // Classes whose source or defaults differ from what was last written.
    const std::set<UClass*>& changedClasses() const { return changedClasses_; }
    // Lines removed from the front of each class's edited text by the last compile.
    const std::map<UClass*, int32_t>& lineOffsets() const { return lineOffsets_; }

    void report(const std::string& text, bool isError);
    void markChanged(UClass* cls);
    // Turns one compiler log line into at most one message.
    void parseCompilerMessage(const std::string& line, const PathMap& pathToClass);

    // <user data>/<Package>/Classes/<Class>.vsc
    std::filesystem::path classSourcePath(const UClass* cls) const;
    // Loads every class and then every class's script text.
    void loadAllClasses();
    // Marks pending kill what was created from `firstIndex` on and belongs
    // to the classes of the set, which first gains every class created in
    // one of the packages.
    void discardCreatedObjects(size_t firstIndex, ClassSet& classes, const std::vector<UObject*>& packages);
    // The first class of the set on the outer chain from `object`; null when none.
    static UClass* findTrackedAncestor(UObject* object, const ClassSet& classes);
    // Whether values of `old` can be copied into `now` element by element.
    static bool sameNativeLayout(const UProperty* old, const UProperty* now);

    // Recompiles the edited classes (or all with `all`) and everything below
    // them; true on success or when nothing needed it. On failure every
    // class is as it was before. Never throws.
    bool compile(const std::map<UClass*, std::string>& sources, bool all);

    // A class made from the template below the parent, in memory only until
    // it is exported; null when refused or when it did not compile (then
    // nothing of it stays live).
    UClass* newClass(const std::string& package, const std::string& className, UClass* parent);
    // A class from a source file: a new class, or a new source for a script
    // class of the same package, which is then recompiled; null on failure.
    UClass* loadClass(const std::filesystem::path& file);
    // Writes the source of every script class (only the changed ones with
    // the flag, which then empties the changed set); the count written.
    int32_t exportScripts(bool changedOnly);
    bool exportClass(UClass* cls);
    // Writes the package's script content to <user data>/System/<package>.v.
    bool save(const std::string& packageName);
    // Sets one element of a class default from text; `reference` is a
    // property name, optionally with "(" or "[" and an element index.
    bool setDefault(UClass* cls, const std::string& reference, const std::string& value);
    // Marks the class and all it owns pending kill when nothing else uses it.
    bool deleteClass(UClass* cls);

    CompilerFactory makeCompiler;

protected:
    std::vector<ScriptMessage> messages_;
    std::set<UClass*> changedClasses_;
    std::map<UClass*, int32_t> lineOffsets_;

private:
    bool runCompile(const std::map<UClass*, std::string>& sources, bool all);
    // A class source that no live class holds yet, compiled into the package.
    struct NewSource {
        size_t first = 0;
        UObject* package = nullptr;
        UClass* cls = nullptr;
        bool compiled = false;
    };
    NewSource compileNewSource(const std::string& package, const std::string& text,
                               const std::filesystem::path& path);
    // Marks pending kill everything the failed source made in its package.
    void rollBack(const NewSource& made);
    UClass* runLoadClass(const std::filesystem::path& file);
    // Writes each class's source whole or not at all, the disk work shared.
    // Entry i is empty when class i was written, else what its error names:
    // the file, or the class when its names may not become a path.
    std::vector<std::string> writeSources(std::span<UClass* const> classes);
    int32_t runExportScripts(bool changedOnly);
    bool runSave(const std::string& packageName);
};

} // namespace vc::editor
