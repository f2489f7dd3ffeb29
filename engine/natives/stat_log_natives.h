#pragma once

#include <filesystem>
#include <fstream>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

// The natives of StatLogFile (a local text log the game's scripts write) and
// StatLog (questions about the running game), bound by class and function
// name. registerStatLogNatives is declared in engine/natives/actor_natives.h.
namespace vc {

class UObject;
struct Frame;

// Where a log name lies: under the user data directory's "System" folder,
// normalised lexically. Empty (refused) for an absolute name, a name holding
// a NUL byte, or one that leads out of the user data directory: log names
// come from scripts of any package, which must not reach other files.
std::filesystem::path statLogFileName(std::string_view name);

// The open log of each StatLogFile object; destroying an entry closes its file.
std::unordered_map<const UObject*, std::ofstream>& openStatLogs();
// The erase listener: closes the logs of erased objects under their names.
void closeStatLogsOf(const std::unordered_set<UObject*>& objects);

void nativeOpenLog(UObject* object, Frame& frame, void* result);
void nativeCloseLog(UObject* object, Frame& frame, void* result);
void nativeFileLog(UObject* object, Frame& frame, void* result);
void nativeFileFlush(UObject* object, Frame& frame, void* result);
void nativeGetChecksum(UObject* object, Frame& frame, void* result);
void nativeLogBatcherNoop(UObject* object, Frame& frame, void* result);
void nativeBrowseRelativeLocalURL(UObject* object, Frame& frame, void* result);
void nativeInitialCheck(UObject* object, Frame& frame, void* result);
void nativeLogMutator(UObject* object, Frame& frame, void* result);
void nativeGetPlayerChecksum(UObject* object, Frame& frame, void* result);
void nativeGetGMTRef(UObject* object, Frame& frame, void* result);
void nativeGetMapFileName(UObject* object, Frame& frame, void* result);

struct StatLogNative {
    const char* className;
    const char* function;
    // The declaration it was written for, as vm::registerNamedNative takes it.
    const char* signature;
    void (*native)(UObject*, Frame&, void*);
};
// The named natives in registration order.
std::span<const StatLogNative> statLogNatives();

} // namespace vc
