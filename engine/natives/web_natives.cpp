/*
 * Implements the script natives that hold a web request's variables and build a web response from
 * files. Their state lives in two tables keyed by object address, so entries must go when objects
 * are erased, or a new object at the same address would inherit them. Names are stored and looked
 * up in lower case. An included file goes through readWebInclude, which resolves it under the
 * response's IncludePath; text is then expanded with the object's substitutions, and the result is
 * handed back to the script through its SendText or SendBinary event.
 */
#include "engine/natives/web_natives.h"

#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/natives/actor_natives.h"
#include "engine/net/internet_links.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace vc {

namespace {

// Places the three ranges one after another: 'A' is 0, 'a' is 26 and '0' is 52. The -1 for other
// characters, '=' among them, tells decodeBase64 to skip them.
int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

void nativeDecodeBase64(UObject*, Frame& frame, void* result) {
    const std::string text = vm::readArg<std::string>(frame);
    frame.endParms();
    vm::writeResult(result, decodeBase64(text));
}

void nativeAddVariable(UObject* self, Frame& frame, void*) {
    std::string name = vm::readArg<std::string>(frame);
    std::string value = vm::readArg<std::string>(frame);
    frame.endParms();
    // The null test comes after the arguments are read, so the frame has moved past them either
    // way. Pairs are appended, so a name added twice keeps both values, which GetVariableCount and
    // GetVariableNumber rely on.
    if (self) webRequestVariables()[self].emplace_back(vm::lowerCaseString(name), std::move(value));
}

// The values of the name, in insertion order, or null when the object has none.
const WebVariables* variablesOf(const UObject* self) {
    auto& table = webRequestVariables();
    // Uses find rather than the index operator, so asking about an object does not create an entry
    // for it.
    auto it = table.find(self);
    return it == table.end() ? nullptr : &it->second;
}

// The value of the index-th pair of that name, or null.
const std::string* nthVariable(const UObject* self, const std::string& name, int32_t index) {
    // The index counts down on matching names only. With a=1, b=2, a=3 and index 1, the first a
    // lowers it to 0, b leaves it alone and the second a returns "3". The pointer leads into the
    // table, so it must be used before the table changes.
    const WebVariables* variables = variablesOf(self);
    if (!variables || index < 0) return nullptr;
    const std::string lower = vm::lowerCaseString(name);
    for (const auto& [key, value] : *variables)
        if (key == lower && index-- == 0) return &value;
    return nullptr;
}

void nativeGetVariable(UObject* self, Frame& frame, void* result) {
    const std::string name = vm::readArg<std::string>(frame);
    std::string fallback = vm::readOptionalArg<std::string>(frame, std::string());
    frame.endParms();
    // With several values under one name, the first one added is returned.
    const std::string* found = nthVariable(self, name, 0);
    vm::writeResult(result, found ? *found : fallback);
}

// The count is the bound for GetVariableNumber, whose valid indexes run from 0 to one less than
// it.
void nativeGetVariableCount(UObject* self, Frame& frame, void* result) {
    const std::string name = vm::readArg<std::string>(frame);
    frame.endParms();
    int32_t count = 0;
    if (const WebVariables* variables = variablesOf(self)) {
        const std::string lower = vm::lowerCaseString(name);
        for (const auto& pair : *variables) count += pair.first == lower ? 1 : 0;
    }
    vm::writeResult(result, count);
}

void nativeGetVariableNumber(UObject* self, Frame& frame, void* result) {
    const std::string name = vm::readArg<std::string>(frame);
    const int32_t index = vm::readArg<int32_t>(frame);
    std::string fallback = vm::readOptionalArg<std::string>(frame, std::string());
    frame.endParms();
    const std::string* found = nthVariable(self, name, index);
    vm::writeResult(result, found ? *found : fallback);
}

void nativeSubst(UObject* self, Frame& frame, void*) {
    const std::string name = vm::readArg<std::string>(frame);
    std::string value = vm::readArg<std::string>(frame);
    const bool clear = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    frame.endParms();
    if (!self) return;
    WebSubstitutions& substitutions = webResponseSubstitutions()[self];
    // Clearing comes before the assignment, so the new pair survives as the only one. Without it,
    // a repeated name replaces its old value.
    if (clear) substitutions.clear();
    substitutions[vm::lowerCaseString(name)] = std::move(value);
}

void nativeClearSubst(UObject* self, Frame& frame, void*) {
    frame.endParms();
    // A null object is harmless here, because Subst never stores an entry under null.
    webResponseSubstitutions().erase(self);
}

void nativeIncludeVHTM(UObject* self, Frame& frame, void*) {
    const std::string file = vm::readArg<std::string>(frame);
    frame.endParms();
    std::string content;
    if (!self || !readWebInclude(self, file, content)) return;
    // Stands in for an object without substitutions: the template is still expanded, so its named
    // placeholders vanish.
    static const WebSubstitutions none;
    const auto& table = webResponseSubstitutions();
    auto it = table.find(self);
    const std::string text = expandWebTemplate(content, it == table.end() ? none : it->second);
    static const Name sendText("SendText");
    callLinkEvent(self, sendText, {stringArg(text), boolArg(true)});
}

void nativeIncludeBinaryFile(UObject* self, Frame& frame, void*) {
    const std::string file = vm::readArg<std::string>(frame);
    frame.endParms();
    std::string content;
    if (!self || !readWebInclude(self, file, content)) return;
    static const Name sendBinary("SendBinary");
    const std::string_view bytes(content);
    // Sends the file in pieces of up to 255 bytes: 600 bytes go out as 255, 255 and 90, and an
    // empty file sends nothing. Each event runs script that may destroy the response, so
    // pendingKill is tested before every piece.
    for (size_t at = 0; at < bytes.size() && !self->pendingKill; at += 255) {
        const std::string_view chunk = bytes.substr(at, 255);
        if (!callLinkEvent(self, sendBinary, {intArg(int32_t(chunk.size())), bytesArg(chunk)})) break;
    }
}

} // namespace

std::unordered_map<const UObject*, WebVariables>& webRequestVariables() {
    static std::unordered_map<const UObject*, WebVariables> table;
    return table;
}

std::unordered_map<const UObject*, WebSubstitutions>& webResponseSubstitutions() {
    static std::unordered_map<const UObject*, WebSubstitutions> table;
    return table;
}

// Called by the erase listener. The pointers serve only as keys and are not dereferenced.
void forgetWebObjects(const std::unordered_set<UObject*>& objects) {
    auto& variables = webRequestVariables();
    auto& substitutions = webResponseSubstitutions();
    if (variables.empty() && substitutions.empty()) return;
    for (UObject* object : objects) {
        variables.erase(object);
        substitutions.erase(object);
    }
}

// Collects six bits per character and emits a byte whenever eight are there. "TWFu" starts with 19
// and 22, which make 1238 in twelve bits; dropping the low four gives 77, 'M', and the rest yields
// "an". Padding and line breaks are skipped, and fewer than eight bits left at the end are
// dropped. Used bits need no clearing, as the mask hides them.
std::string decodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        const int value = base64Value(static_cast<unsigned char>(c));
        if (value < 0) continue;
        bits = (bits << 6) | uint32_t(value);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(char((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Replaces each %name% by its value. With name set to Bob, "Hi %Name%, 100%%" becomes "Hi Bob,
// 100%". An unknown name disappears, and values are not scanned again, so a percent sign inside
// one stays as it is. The keys must be in lower case, as Subst stores them.
std::string expandWebTemplate(std::string_view content, const WebSubstitutions& substitutions) {
    std::string out;
    out.reserve(content.size());
    std::string name;
    size_t at = 0;
    while (at < content.size()) {
        const size_t open = content.find('%', at);
        if (open == std::string_view::npos) break;
        out.append(content.substr(at, open - at));
        const size_t close = content.find('%', open + 1);
        if (close == std::string_view::npos) {
            // A percent sign without a partner is ordinary text: the append after the loop copies
            // it with everything behind it.
            at = open;
            break;
        }
        if (close == open + 1) {
            out.push_back('%');
        } else {
            name.assign(content.substr(open + 1, close - open - 1));
            for (char& c : name)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (auto it = substitutions.find(name); it != substitutions.end()) out.append(it->second);
        }
        at = close + 1;
    }
    if (at < content.size()) out.append(content.substr(at));
    return out;
}

// Resolves the name by its text alone, without touching the disk: "a/./b/../c.htm" becomes
// "a/c.htm", while "a/../../c.htm" is refused. The output is written only on success.
bool normalizeIncludeName(std::string_view name, std::string& normal) {
    if (name.empty() || name.find('\\') != std::string_view::npos) return false;
    const bool absolute = name.front() == '/';
    std::vector<std::string_view> parts;
    size_t at = 0;
    // Equality is allowed so that the end of the name is handled as a last, empty part; the step
    // past it then ends the loop.
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (part == "..") {
            // A ".." with nothing left to cancel is kept in the list, so that the check after the
            // loop can refuse the name.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    if (absolute) return false;
    for (const std::string_view part : parts)
        if (part == "..") return false;
    normal.clear();
    for (const std::string_view part : parts) {
        if (!normal.empty()) normal.push_back('/');
        normal.append(part);
    }
    // A name such as "a/.." comes out as the folder itself, which readWebInclude then turns down
    // because it is not a regular file.
    if (normal.empty()) normal.push_back('.');
    return true;
}

bool readWebInclude(UObject* response, std::string_view name, std::string& content) {
    std::string normal;
    if (!normalizeIncludeName(name, normal)) return false;
    static const Name includePathName("IncludePath");
    const std::string* includePath = linkStringProperty(response, includePathName);
    if (!includePath) return false;
    std::string path;
    // An absolute IncludePath is used as it stands; a relative or empty one lies under the System
    // folder of the game data directory.
    if (!includePath->empty() && includePath->front() == '/') {
        path = *includePath;
    } else {
        path = objects::registry().gameDataDirectory.string() + "/System";
        if (!includePath->empty()) path += "/" + *includePath;
    }
    const std::string folder = path;
    path += "/" + normal;
    std::error_code error;
    // Also sorts out missing files before canonical, which needs the path to exist.
    if (!std::filesystem::is_regular_file(path, error) || error) return false;
    // A symbolic link may point anywhere: only what really lies in the
    // include folder is served.
    const std::filesystem::path real = std::filesystem::canonical(path, error);
    if (error) return false;
    const std::filesystem::path realFolder = std::filesystem::canonical(folder, error);
    if (error) return false;
    const auto [folderEnd, unused] = std::mismatch(realFolder.begin(), realFolder.end(), real.begin(), real.end());
    (void)unused;
    if (folderEnd != realFolder.end()) return false;
    const uintmax_t size = std::filesystem::file_size(real, error);
    // The limit is checked before the buffer is sized, so a huge file costs no memory.
    if (error || size > kMaxWebIncludeBytes) return false;
    std::ifstream in(real, std::ios::binary);
    if (!in) return false;
    // The size it had when asked: a file that grows meanwhile gets no more room.
    content.resize(size_t(size));
    in.read(content.data(), std::streamsize(content.size()));
    // A file that shrank since its size was taken ends the read early, which does not set the bad
    // bit; the content is then cut to the bytes really read.
    if (in.bad()) return false;
    content.resize(size_t(in.gcount()));
    return true;
}

void registerWebNatives() {
    static bool listening = false;
    // A second call registers the natives again but adds the listener only once.
    if (!listening) {
        objects::addEraseListener(forgetWebObjects);
        listening = true;
    }
    // Each signature lists the parameters in the order the native reads them, optional ones
    // included; a change to one side needs the same change on the other.
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Links.WebRequest", "DecodeBase64", "string(string)", nativeDecodeBase64},
        {"Links.WebRequest", "AddVariable", "void(string, string)", nativeAddVariable},
        {"Links.WebRequest", "GetVariable", "string(string, string)", nativeGetVariable},
        {"Links.WebRequest", "GetVariableCount", "int(string)", nativeGetVariableCount},
        {"Links.WebRequest", "GetVariableNumber", "string(string, int, string)", nativeGetVariableNumber},
        {"Links.WebResponse", "Subst", "void(string, string, bool)", nativeSubst},
        {"Links.WebResponse", "ClearSubst", "void()", nativeClearSubst},
        {"Links.WebResponse", "IncludeVHTM", "void(string)", nativeIncludeVHTM},
        {"Links.WebResponse", "IncludeBinaryFile", "void(string)", nativeIncludeBinaryFile},
    };
    vm::registerNamedNatives(natives);
}

} // namespace vc
