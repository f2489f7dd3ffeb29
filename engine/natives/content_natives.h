#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Natives that browse content lying on disk: the map files of the game data,
// the objects packages advertise in the Public sections of their .int files
// (classes of a meta class, textures that serve as skins), the map part of
// the current URL, and Actor.ConsoleCommand.
namespace vc {

class UObject;
struct Frame;

// One advertised object of a .int file.
struct IntEntry {
    std::string Name;
    std::string Class;
    std::string MetaClass;
    std::string Description;
};

// The field of an Object line's value: the text after `field=` where field
// starts the value or follows "(" or ","; a quoted text keeps its commas (an
// unclosed quote runs to the end); empty when missing.
std::string intObjectField(std::string_view value, std::string_view field);
// The entries of every .int file of the game data's System folder, files in
// path order, lines in file order.
std::vector<IntEntry> readIntFiles();
// The process-wide entries: read at the first use and never again.
const std::vector<IntEntry>& intEntries();
// (Name, Description) of the cached class entries whose meta class matches:
// the whole MetaClass when metaClass holds a point, else its part after the
// first point; both ignoring case.
std::vector<std::pair<std::string, std::string>> intEntriesOfClass(std::string_view metaClass);
// A Texture entry whose Name is longer than the prefix and begins with it,
// ignoring case.
bool isTextureEntry(std::string_view prefix, const IntEntry& entry);
// Position k moved by step around a ring of n > 0 places, in either direction.
size_t wrapPosition(size_t k, int32_t step, size_t n);

// Native 539 GetMapName, 547 GetURLMap, 545 GetNextSkin, Actor.GetNextInt,
// Actor.GetNextIntDesc, Pawn.CheckValidSkinPackage and Actor.ConsoleCommand.
void nativeGetMapName(UObject* self, Frame& frame, void* result);
void nativeGetURLMap(UObject* self, Frame& frame, void* result);
void nativeGetNextSkin(UObject* self, Frame& frame, void* result);
void nativeGetNextInt(UObject* self, Frame& frame, void* result);
void nativeGetNextIntDesc(UObject* self, Frame& frame, void* result);
void nativeCheckValidSkinPackage(UObject* self, Frame& frame, void* result);
void nativeActorConsoleCommand(UObject* self, Frame& frame, void* result);

} // namespace vc
