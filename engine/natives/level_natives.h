#pragma once

#include "engine/core/frame.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>

// The level group: the natives of the level, the player and decals, with the
// canvas and warp-zone natives it registers too.
namespace vc {

class Linker;
class UObject;
struct Frame;

// One row of the level group's registration table: a native number, or a
// class and function name for a named native (number 0).
struct LevelNativeEntry {
    int number = 0;
    const char* className = nullptr;
    const char* functionName = nullptr;
    // A named native's declaration, as vm::registerNamedNative takes it.
    const char* signature = nullptr;
    Native native = nullptr;
};
// The rows in registration order.
std::span<const LevelNativeEntry> levelNativeTable();

// Where registrations go: the VM's registry by default, a recorder in tests.
struct NativeRegistrar {
    std::function<void(int number, Native native)> numbered;
    std::function<void(std::string_view className, std::string_view functionName, std::string_view signature,
                       Native native)>
        named;
};
void registerLevelNatives(const NativeRegistrar& registrar);

// Replaces every marker in the text, left to right; a replacement is never
// searched again in the same call.
std::string substituteKillMessage(std::string_view text, std::string_view marker, std::string_view replacement);

// Test seam: opens the package the entry level is read from. Empty means
// objects::loadPackageLinker.
std::function<Linker*(std::string_view package)>& entryPackageOpener();

void nativeGetLocalURL(UObject* self, Frame& frame, void* result);
void nativeGetAddressURL(UObject* self, Frame& frame, void* result);
void nativeDescribeReachSpec(UObject* self, Frame& frame, void* result); // 519
void nativeConsoleConsoleCommand(UObject* self, Frame& frame, void* result);
void nativePlayerPawnConsoleCommand(UObject* self, Frame& frame, void* result);
void nativeClientTravel(UObject* self, Frame& frame, void* result);
void nativeUpdateURL(UObject* self, Frame& frame, void* result); // 546
void nativeGetDefaultURL(UObject* self, Frame& frame, void* result);
void nativeGetEntryLevel(UObject* self, Frame& frame, void* result);
void nativeCopyToClipboard(UObject* self, Frame& frame, void* result);
void nativePasteFromClipboard(UObject* self, Frame& frame, void* result);
void nativeGetPlayerNetworkAddress(UObject* self, Frame& frame, void* result);
void nativeGetNetworkNumber(UObject* self, Frame& frame, void* result);
void nativeParseKillMessage(UObject* self, Frame& frame, void* result);
void nativeAttachDecal(UObject* self, Frame& frame, void* result);
void nativeDetachDecal(UObject* self, Frame& frame, void* result);

// Warp zones: 315 takes Loc, Vel and R into the zone's WarpCoords, 314 back out.
void nativeWarp(UObject* self, Frame& frame, void* result);   // 314
void nativeUnWarp(UObject* self, Frame& frame, void* result); // 315

} // namespace vc
