/*
 * Lets script objects write statistics logs to disk and answers the small queries that go with
 * them. Opening a log turns the object's StatLogFile string into a path under the user data
 * directory and puts a stream in a map keyed by the object; writing, flushing and closing look it
 * up there and do nothing without an entry. Closing renames the file to the StatLogFinal name.
 * Registration binds the table of natives by class and function name and hooks object erasure, so
 * that a stream does not outlive its object.
 */
#include "engine/natives/stat_log_natives.h"

#include "engine/core/class.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/frame.h"
#include "engine/core/object.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/native_params.h"
#include "engine/net/internet_links.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/world/world.h"

#include <ctime>
#include <exception>
#include <string>
#include <system_error>

namespace vc {

namespace fs = std::filesystem;

namespace {

const Name& statLogFileProperty() {
    static const Name name("StatLogFile");
    return name;
}

const Name& statLogFinalProperty() {
    static const Name name("StatLogFinal");
    return name;
}

// The path a string property of the object names, empty when the object
// lacks the string or the name is refused.
fs::path logPathOf(UObject* object, const Name& property) {
    const std::string* name = object ? linkStringProperty(object, property) : nullptr;
    return name ? statLogFileName(*name) : fs::path();
}

// The game's Engine declares both classes; what each native reads is all
// its declaration has to give ("*": a value it evaluates and drops).
constexpr StatLogNative kNatives[] = {
    {"Engine.StatLogFile", "OpenLog", "void()", nativeOpenLog},
    {"Engine.StatLogFile", "CloseLog", "void()", nativeCloseLog},
    {"Engine.StatLogFile", "Watermark", "void(string)", nativeFileLog},
    {"Engine.StatLogFile", "GetChecksum", "void(out string)", nativeGetChecksum},
    {"Engine.StatLogFile", "FileFlush", "void()", nativeFileFlush},
    {"Engine.StatLogFile", "FileLog", "void(string)", nativeFileLog},
    {"Engine.StatLog", "ExecuteLocalLogBatcher", "void()", nativeLogBatcherNoop},
    {"Engine.StatLog", "ExecuteSilentLogBatcher", "void()", nativeLogBatcherNoop},
    {"Engine.StatLog", "BatchLocal", "void()", nativeLogBatcherNoop},
    {"Engine.StatLog", "ExecuteWorldLogBatcher", "void()", nativeLogBatcherNoop},
    {"Engine.StatLog", "BrowseRelativeLocalURL", "void(string)", nativeBrowseRelativeLocalURL},
    {"Engine.StatLog", "InitialCheck", "void(*)", nativeInitialCheck},
    {"Engine.StatLog", "LogMutator", "void(Object)", nativeLogMutator},
    {"Engine.StatLog", "GetPlayerChecksum", "void(*, out string)", nativeGetPlayerChecksum},
    {"Engine.StatLog", "GetGMTRef", "string()", nativeGetGMTRef},
    {"Engine.StatLog", "GetMapFileName", "string()", nativeGetMapFileName},
};

} // namespace

// Resolves a script-supplied name below the System folder and returns an empty path when it is
// refused. The work is on the path's text alone, so the file need not exist yet.
fs::path statLogFileName(std::string_view name) {
    // The system would end the path at an embedded zero character, so the file opened would differ
    // from the name checked here.
    if (name.find('\0') != std::string_view::npos) return {};
    const fs::path relative(name);
    if (relative.is_absolute()) return {};
    fs::path base;
    try {
        base = userDataDirectory().lexically_normal();
    } catch (const std::exception&) {
        return {};
    }
    // Normalising folds the dot-dot parts before the comparison. A name such as ../Logs/a.log
    // lands in Logs beside System and is accepted, while ../../a.log leaves the base directory and
    // is refused.
    const fs::path path = (base / "System" / relative).lexically_normal();
    const fs::path inside = path.lexically_relative(base);
    if (inside.empty() || inside == "." || *inside.begin() == "..") return {};
    return path;
}

// The map owns the streams, so erasing an entry also flushes and closes its file.
std::unordered_map<const UObject*, std::ofstream>& openStatLogs() {
    static std::unordered_map<const UObject*, std::ofstream> logs;
    return logs;
}

// Runs as the erase listener. The keys are bare addresses, so an entry left behind could be taken
// for the log of a later object at the same address.
void closeStatLogsOf(const std::unordered_set<UObject*>& objects) {
    auto& logs = openStatLogs();
    for (auto it = logs.begin(); it != logs.end();)
        it = objects.contains(const_cast<UObject*>(it->first)) ? logs.erase(it) : std::next(it);
}

void nativeOpenLog(UObject* object, Frame& frame, void*) {
    frame.endParms();
    if (!object) return;
    const fs::path path = logPathOf(object, statLogFileProperty());
    std::ofstream stream;
    if (!path.empty()) {
        // A failure to create the folders is not reported here; it shows up as a stream that does
        // not open.
        std::error_code ignored;
        fs::create_directories(path.parent_path(), ignored);
        // Truncation starts the log afresh, and binary mode keeps the line ends exactly as
        // nativeFileLog writes them.
        stream.open(path, std::ios::binary | std::ios::trunc);
    }
    // A refused or unopenable file still gets its (failed) stream, so that
    // later lines are dropped rather than reaching an earlier file.
    if (!stream.is_open()) stream.setstate(std::ios::failbit);
    openStatLogs()[object] = std::move(stream);
}

void nativeCloseLog(UObject* object, Frame& frame, void*) {
    frame.endParms();
    auto& logs = openStatLogs();
    auto it = logs.find(object);
    // Without an open log nothing is renamed, so a second close leaves the finished file alone.
    if (it == logs.end()) return;
    // The stream must go before the rename, so that buffered lines are on disk under the first
    // name when the file moves.
    logs.erase(it);
    const fs::path from = logPathOf(object, statLogFileProperty());
    const fs::path to = logPathOf(object, statLogFinalProperty());
    if (from.empty() || to.empty()) return;
    std::error_code ignored;
    // If the rename fails, for example because the target folder does not exist, the log stays
    // under its first name.
    fs::rename(from, to, ignored);
}

// Serves both FileLog and Watermark. The text is written by length and ended with a carriage
// return and line feed; a failed stream swallows both writes.
void nativeFileLog(UObject* object, Frame& frame, void*) {
    const std::string line = vm::readArg<std::string>(frame);
    frame.endParms();
    auto& logs = openStatLogs();
    auto it = logs.find(object);
    if (it == logs.end()) return;
    it->second.write(line.data(), std::streamsize(line.size()));
    it->second.write("\r\n", 2);
}

void nativeFileFlush(UObject* object, Frame& frame, void*) {
    frame.endParms();
    auto& logs = openStatLogs();
    if (auto it = logs.find(object); it != logs.end()) it->second.flush();
}

// The out parameter is bound to the caller's string before the parameters end, and the caller gets
// it back empty.
void nativeGetChecksum(UObject*, Frame& frame, void*) {
    std::string& checksum = readOutStringParam(frame);
    frame.endParms();
    checksum.clear();
}

void nativeLogBatcherNoop(UObject*, Frame& frame, void*) {
    frame.endParms();
}

// The argument has to be evaluated although it is not used, or the frame would not stand at the
// end of the parameters.
void nativeBrowseRelativeLocalURL(UObject*, Frame& frame, void*) {
    vm::readArg<std::string>(frame);
    frame.endParms();
}

void nativeInitialCheck(UObject*, Frame& frame, void*) {
    // Evaluates the argument with no place for its value, which moves the frame past it whatever
    // its type.
    frame.step(frame.object, nullptr);
    frame.endParms();
}

void nativeLogMutator(UObject* object, Frame& frame, void*) {
    UObject* mutator = vm::readArg<UObject*>(frame);
    frame.endParms();
    // None has no class to name, so no event is sent for it.
    if (!mutator || !mutator->objectClass) return;
    static const Name event("LogGameSpecial");
    ScriptCall call = ScriptCall::forEvent(object, event);
    // The event receives a fixed label and then the full name of the mutator's class, not of the
    // mutator object.
    call.addString("GameMutator").addString(mutator->objectClass->fullName());
    call.invoke();
}

void nativeGetPlayerChecksum(UObject*, Frame& frame, void*) {
    // The first argument is evaluated and dropped, so that the next read finds the out string.
    frame.step(frame.object, nullptr);
    std::string& checksum = readOutStringParam(frame);
    frame.endParms();
    checksum.clear();
}

void nativeGetGMTRef(UObject*, Frame& frame, void* result) {
    frame.endParms();
    // Both breakdowns go back through the local conversion with daylight
    // saving off, so their difference is the zone's standard offset.
    const std::time_t now = std::time(nullptr);
    std::tm local{}, gmt{};
    localtime_r(&now, &local);
    gmtime_r(&now, &gmt);
    local.tm_isdst = 0;
    gmt.tm_isdst = 0;
    const auto seconds = int64_t(std::difftime(std::mktime(&local), std::mktime(&gmt)));
    // The division drops part hours toward zero: a clock 19800 seconds ahead gives 5, and one
    // 12600 seconds behind gives -3.
    vm::writeResult(result, std::to_string(seconds / 3600));
}

void nativeGetMapFileName(UObject*, Frame& frame, void* result) {
    frame.endParms();
    const World* world = currentWorld();
    if (!world) return vm::writeResult(result, std::string());
    // Keeps what precedes the options: Arena?Game=x becomes Arena, then Arena.vkm. A URL without a
    // question mark is taken whole, and a name that already has an extension keeps it.
    std::string map = world->url.substr(0, world->url.find('?'));
    if (!fs::path(map).has_extension()) map += ".vkm";
    vm::writeResult(result, std::move(map));
}

// The span refers to the static table, so it stays valid for the whole run.
std::span<const StatLogNative> statLogNatives() {
    return kNatives;
}

void registerStatLogNatives() {
    static bool listening = false;
    // The flag keeps repeated registration from adding the erase listener again; the table itself
    // is registered on each call.
    if (!listening) {
        objects::addEraseListener(closeStatLogsOf);
        listening = true;
    }
    for (const StatLogNative& row : kNatives)
        vm::registerNamedNative(row.className, row.function, row.signature, row.native);
}

} // namespace vc
