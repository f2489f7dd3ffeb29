/*
 * Turns compiler log lines into messages tied to classes, loads classes with their script text,
 * and marks what a failed compile created as pending kill. During a compile each log line reaches
 * parseCompilerMessage, which splits it with matchCompilerLine and looks its file up in the path
 * map. Line numbers are shifted by lineOffsets_, so the compile has to fill that map before the
 * compiler runs. Messages gather in messages_ until the next compile clears them.
 */
#include "editor/workspace/script_workspace.h"

#include "compiler/script_objects.h"
#include "editor/workspace/script_colouring.h"
#include "engine/core/chain_walk.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vc::editor {

namespace {

unsigned char lowerAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// "(" digits ") : " Error|Warning ", " at `at`; the parts when it is there.
std::optional<CompilerLineParts> splitAt(std::string_view line, size_t at) {
    size_t p = at + 1;
    while (p < line.size() && isAsciiDigit(static_cast<unsigned char>(line[p])))
        ++p;
    // At least one digit is required, so "f() : Error, x" does not match here.
    if (p == at + 1) return std::nullopt;
    std::string_view digits = line.substr(at + 1, p - at - 1);
    std::string_view rest = line.substr(p);
    constexpr std::string_view between = ") : ";
    if (!startsWith(rest, between)) return std::nullopt;
    rest.remove_prefix(between.size());
    for (std::string_view severity : {std::string_view("Error"), std::string_view("Warning")}) {
        // The ", " must follow the severity directly, so "Errors, x" is refused. The returned
        // views point into the caller's line and live only as long as it does.
        if (startsWith(rest, severity) && startsWith(rest.substr(severity.size()), ", "))
            return CompilerLineParts{line.substr(0, at), digits, rest.substr(0, severity.size()),
                                     rest.substr(severity.size() + 2)};
    }
    return std::nullopt;
}

} // namespace

bool isValidScriptName(std::string_view text) {
    if (text.empty() || isAsciiDigit(static_cast<unsigned char>(text.front()))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return isAsciiLetter(u) || isAsciiDigit(u) || u == '_';
    });
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(static_cast<unsigned char>(a[i])) != lowerAscii(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The name index is derived from the list, so both go together; a kept index would still find
// properties the class no longer has.
void clearPropertyList(UStruct& structure) {
    structure.properties.clear();
    structure.propertyCache = {};
}

// The greedy file part ends at the last "(" from which the rest matches; a
// CR or LF anywhere keeps the expression's "." from covering the line. Each
// digit run lies after one "(" only, so the scan stays linear.
std::optional<CompilerLineParts> matchCompilerLine(std::string_view line) {
    if (line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    // Tries each "(" from the right. In "a(1) : Error, b(2) : Error, c" the last one matches, so
    // the file part is "a(1) : Error, b". Setting end to the failed position makes the next search
    // start one byte before it, and end > 0 keeps end - 1 from wrapping.
    for (size_t end = line.size(); end > 0;) {
        size_t at = line.rfind('(', end - 1);
        if (at == std::string_view::npos) break;
        if (auto parts = splitAt(line, at)) return parts;
        end = at;
    }
    return std::nullopt;
}

ScriptWorkspace::ScriptWorkspace()
    : makeCompiler([](UObject* package, compiler::LogSink log) {
          return std::make_unique<compiler::PackageCompiler>(package, std::move(log));
      }) {}

ScriptWorkspace::~ScriptWorkspace() = default;

void ScriptWorkspace::report(const std::string& text, bool isError) {
    messages_.push_back({text, nullptr, 0, isError});
}

void ScriptWorkspace::markChanged(UClass* cls) {
    changedClasses_.insert(cls);
}

void ScriptWorkspace::parseCompilerMessage(const std::string& line, const PathMap& pathToClass) {
    // Progress lines leave no message at all.
    if ((line.size() >= 8 && startsWith(line, "Parsing ")) || (line.size() >= 10 && startsWith(line, "Compiling ")))
        return;
    // Fallback for lines that do not split: the whole text is kept without class or line, and
    // counts as an error if "Error" or "Failure" occurs anywhere in it, in exactly that case.
    auto plain = [&] {
        const bool isError = line.find("Error") != std::string::npos || line.find("Failure") != std::string::npos;
        messages_.push_back({line, nullptr, 0, isError});
    };
    std::optional<CompilerLineParts> parts = matchCompilerLine(line);
    int32_t number = 0;
    // A number the compiler cannot write (beyond 32 bits) leaves the line plain.
    if (!parts || std::from_chars(parts->line.data(), parts->line.data() + parts->line.size(), number).ec != std::errc())
        return plain();

    // The path must equal the map key byte for byte. An unknown file still gives a message, with a
    // null class, the original text and the unshifted number.
    auto found = pathToClass.find(std::string(parts->file));
    UClass* cls = found == pathToClass.end() ? nullptr : found->second;
    int64_t shifted = number;
    if (auto offset = lineOffsets_.find(cls); cls && offset != lineOffsets_.end()) shifted += offset->second;
    if (shifted > std::numeric_limits<int32_t>::max() || shifted < std::numeric_limits<int32_t>::min())
        return plain();

    ScriptMessage message{line, cls, int32_t(shifted), parts->severity == "Error"};
    if (cls)
        message.text = cls->name.toString() + "(" + std::to_string(shifted) + ") : " + std::string(parts->severity) +
                       ", " + std::string(parts->text);
    messages_.push_back(std::move(message));
}

// The compile uses this path both as path map key and as the name it gives addClass, so both must
// come out the same. A class without an outer gets no package folder.
std::filesystem::path ScriptWorkspace::classSourcePath(const UClass* cls) const {
    std::string package = cls->outer ? cls->outer->name.toString() : std::string();
    return userDataDirectory() / package / "Classes" / (cls->name.toString() + ".vsc");
}

void ScriptWorkspace::loadAllClasses() {
    // Loading can register objects, so the list is fetched again at every step.
    for (size_t i = 0; i < compiler::registeredStructs().size(); ++i) {
        UStruct* structure = compiler::registeredStructs()[i];
        if (structure->loaded) continue;
        auto* cls = dynamic_cast<UClass*>(structure);
        if (cls && !cls->pendingKill) objects::ensureLoaded(cls);
    }
    objects::flushLoadQueue();
    // Runs after the flush because it reads the scriptText of the loaded classes. Classes that
    // were loaded before are visited too, since their text may still be waiting.
    for (size_t i = 0; i < compiler::registeredStructs().size(); ++i) {
        auto* cls = dynamic_cast<UClass*>(compiler::registeredStructs()[i]);
        if (cls && !cls->pendingKill && cls->scriptText) objects::ensureLoaded(cls->scriptText);
    }
    objects::flushLoadQueue();
}

// The walk begins at the object itself, so callers that mean only its owners pass object->outer.
UClass* ScriptWorkspace::findTrackedAncestor(UObject* object, const ClassSet& classes) {
    UClass* found = nullptr;
    walkChain(
        object, [](UObject* o) { return o->outer; },
        [&](UObject* o) {
            if (auto at = classes.find(o); at != classes.end()) found = *at;
            return found != nullptr;
        });
    return found;
}

// The caller takes firstIndex from the object list's size before anything is created. Older
// classes in the set stay live themselves; only newer objects inside them are marked.
void ScriptWorkspace::discardCreatedObjects(size_t firstIndex, ClassSet& classes,
                                            const std::vector<UObject*>& packages) {
    auto& all = objects::allObjects();
    // All new classes are collected before anything is marked, so an object listed ahead of its
    // class is still caught.
    for (size_t i = firstIndex; i < all.size(); ++i) {
        auto* cls = dynamic_cast<UClass*>(all[i]);
        if (cls && std::find(packages.begin(), packages.end(), cls->outer) != packages.end()) classes.insert(cls);
    }
    for (size_t i = firstIndex; i < all.size(); ++i) {
        UObject* object = all[i];
        if (!object || object->pendingKill) continue;
        // A default object is recognised by its class and name prefix, whatever its outer is;
        // other instances of these classes are marked only if they lie inside one.
        const bool classDefaults = object->objectClass && classes.contains(object->objectClass) &&
                                   object->name.toString().starts_with("Default__");
        if (classes.contains(object) || classDefaults || findTrackedAncestor(object->outer, classes))
            objects::markPendingKill(object);
    }
}

} // namespace vc::editor
