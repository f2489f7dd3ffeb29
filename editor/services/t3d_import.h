#pragma once

// Reading T3D text (the form t3d_export writes, or any text of that shape)
// into new actors of a level: the editor's paste and T3D import. The text is
// outside input: nothing in it is trusted beyond what these functions check.

#include <string>
#include <string_view>
#include <vector>

namespace vc {

class UClass;
class ULevel;
class UObject;

// One "Begin Actor" block as read.
struct T3dActorRecord {
    // The class named by "Class=" on the header line; null when not found.
    UClass* classObject = nullptr;
    // Every other line of the block outside a brush block, trimmed, in order.
    std::vector<std::string> propertyLines;
    // "Name=" of the header line; empty when absent.
    std::string name;
    // "Name=" of the "Begin Brush" line.
    std::string brushName;
    // The polygon list's lines after "Begin PolyList", trimmed, each ended by '\n'.
    std::string polyListText;
    bool hasBrush = false;
};

// A copy with every byte lower-cased (C tolower).
std::string t3dLowerCase(std::string_view text);
// The text without the blanks at either end.
std::string_view t3dTrimmed(std::string_view text);
// The value after the key (such as "Class="), found without regard to case
// where it starts the line or follows whitespace, up to the next whitespace;
// empty when the key is not there.
std::string t3dValue(std::string_view line, std::string_view key);
// The actor blocks of the text, in order. Lines outside actor blocks are
// ignored; a text that ends inside a block keeps that block as read.
std::vector<T3dActorRecord> parseT3dActors(std::string_view text);
// Makes one new actor (with a fresh name) per record of a placeable actor
// class, with the recorded property values and its own brush, and puts them
// into the level: appended in adding mode (where level infos are passed
// over); in replacing mode the text's level info and builder brush take the
// first two places, every other actor the level had is marked pending kill
// and no new actor keeps a reference to one of those. Returns the new actors
// in text order; empty when nothing was imported, and the level is then
// left as it was.
std::vector<UObject*> importT3d(ULevel* level, std::string_view text, bool replacing);

} // namespace vc
