/*
 * Switches the sound, music and mesh lists between packages and holds the steps shared by the
 * content dialogs. Browsing notes the package name, makes it current and replaces the object list.
 * A dialog starts as a request with a title and a package; the popup of that title opens when it
 * is next drawn, and its action button leaves a command line in pendingCommand. Painting on a
 * procedural texture resets its cached state and lists its package as modified.
 */
#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"

#include "engine/core/object.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <cstring>

namespace vc::editor {
namespace {

// The common steps of the sound, music and mesh browse operations.
void browsePackage(std::vector<std::string>& names, std::string& current, std::vector<UObject*>& list,
                   const std::string& packageName, const std::vector<std::string>& classNames) {
    addUniqueName(names, packageName);
    current = packageName;
    list = objectsOfClass(packageName, classNames);
}

template <size_t N> void copyField(std::array<char, N>& field, const std::string& text) {
    // Zeroing the field first supplies the terminator, as at most N - 1 bytes are copied over it.
    field.fill('\0');
    std::memcpy(field.data(), text.data(), std::min(text.size(), N - 1));
}

} // namespace

void ContentPanels::browseSoundPackage(const std::string& packageName) {
    browsePackage(soundPackageNames, soundPackage, soundList, packageName, {"Sound"});
}

void ContentPanels::browseMusicPackage(const std::string& packageName) {
    browsePackage(musicPackageNames, musicPackage, musicList, packageName, {"Music"});
    // The selection moves with the list: the first music, or null when the package has none.
    selectedMusic = musicList.empty() ? nullptr : musicList.front();
}

void ContentPanels::browseMeshPackage(const std::string& packageName) {
    browsePackage(meshPackageNames, meshPackage, meshList, packageName, {"Mesh", "LodMesh"});
}

bool ContentPanels::paintProceduralTexture(std::int32_t x, std::int32_t y, bool left, bool right) {
    // A call that changes nothing stops here, so the package is not listed as modified.
    if (!proceduralPaintChanged(currentTexture, paintState, x, y, left, right)) return false;
    textures().resetProceduralState(currentTexture);
    addUniqueName(modifiedContentPackages, currentTexture->outermost()->name.toString());
    return true;
}

void ContentPanels::requestContentDialog(const std::string& title, const std::string& package,
                                         const std::string& fallback) {
    requestedPopup = title;
    copyField(importPackage, package.empty() ? fallback : package);
}

void ContentPanels::dialogField(const char* dialog, const char* label, std::span<char> buffer) {
    ImGui::InputText(label, buffer.data(), buffer.size());
    probeItem(dialog, label);
}

void ContentPanels::dialogActions(const char* dialog, const char* action,
                                  const std::function<std::string()>& line) {
    if (ImGui::Button(action)) {
        const std::string made = line();
        // An empty line means the fields were not accepted, so the dialog stays open.
        if (!made.empty()) {
            pendingCommand = made;
            ImGui::CloseCurrentPopup();
        }
    }
    probeItem(dialog, action);
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    probeItem(dialog, "Cancel");
}

void ContentPanels::openRequestedPopup(const std::string& title) {
    // Each popup asks with its own title, and only the matching one takes the request. Clearing it
    // then opens the popup once instead of on each frame.
    if (requestedPopup != title) return;
    ImGui::OpenPopup(title.c_str());
    requestedPopup.clear();
}

} // namespace vc::editor
