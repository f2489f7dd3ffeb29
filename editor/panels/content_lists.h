#pragma once

// The content tabs' package and object lists, the command lines of the
// content dialogs, and the procedural paint step, apart from any window.

#include "editor/services/procedural_paint.h"

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// For each kind (a list of class names), the packages of the game data and
// the user data, in any folder, that hold an object of one of its classes or
// of a subclass of one; each list sorted. A package is named by its file's
// stem and read from its open linker or its file; a file that cannot be read
// holds nothing.
std::vector<std::vector<std::string>> packagesHolding(const std::vector<std::vector<std::string>>& kinds);
// Appends the name unless the list holds it (exact compare), then sorts.
void addUniqueName(std::vector<std::string>& names, const std::string& name);
// Group path and name below the package, joined with dots.
std::string qualifiedObjectName(const UObject* object);
// The package's exports and in-memory objects whose own class name is one of
// `classNames`, sorted by lower-cased qualified name.
std::vector<UObject*> objectsOfClass(const std::string& packageName, const std::vector<std::string>& classNames);

// The text a dialog's zero-terminated field holds.
template <size_t N> std::string fieldText(const std::array<char, N>& field) {
    return std::string(field.data(), strnlen(field.data(), N));
}

// " KEY=\"value\"", or nothing for an empty value; the value is copied unchanged.
std::string quotedParam(const std::string& key, const std::string& value);
// Whether a field value may go into a line with these keys: no double quote,
// CR or LF, and no "KEY=" of the line in any letter case (the asset grammar
// finds a key anywhere in its line and has no escape for a quote).
bool safeFieldValue(const std::string& value, const std::vector<std::string>& keys);

// The lines the content dialogs queue; empty when the action must do nothing
// (a required field empty, or a field that is not a safe value).
std::string textureImportLine(const std::string& file, const std::string& package, const std::string& group,
                              const std::string& name, bool mipmaps, bool masked, const std::string& detail);
std::string textureNewLine(const std::string& name, const std::string& classPath, const std::string& package,
                           const std::string& group, int width, int height);
std::string soundImportLine(const std::string& file, const std::string& package, const std::string& group,
                            const std::string& name);
std::string meshImportLine(const std::string& name, const std::string& package, const std::string& animFile,
                           const std::string& dataFile, bool levelOfDetail, const float scale[3]);

// One painter step on a texture; true when it changed the texture's sparks or
// drops (the count, or for a fire texture a spark of an equally long list).
// False, without a step, for null and textures that cannot be painted.
bool proceduralPaintChanged(UObject* texture, ProceduralPaintState& state, int x, int y, bool left, bool right);

} // namespace vc::editor

namespace vc::editor {

struct ContentPanels;

// The "Package" combo of a content tab; true, with the name in `chosen`, when
// an entry was clicked this frame.
bool drawPackageCombo(const std::vector<std::string>& names, const std::string& current, std::string& chosen);

// A content tab's buttons: "Import..." (and "New..." with a title) asking for
// its dialog over the shown package or `fallback`, and "Save Package" queueing
// the shown package's save; each on the row before when it fits, probed under
// the tab's name.
void drawContentButtons(ContentPanels& editor, const char* tab, const std::string& package,
                        const char* importTitle, const char* newTitle, const char* fallback);

} // namespace vc::editor
