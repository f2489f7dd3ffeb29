// The Textures tab of the browser: package and group choice, the verbs on the
// current texture, and the grid of thumbnails from the GL texture cache.

#include "editor/app/gui_texture.h"
#include "editor/geometry/poly.h"
#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/texture_browser.h"
#include "engine/core/object.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>

namespace vc::editor {

// Runs once for each drawn frame and keeps its choices in members. Most buttons go through
// command, so a click does the same as the typed verb.
void ContentPanels::drawTexturesTab() {
    // The list may change when an entry is chosen: the combo chooses after its loop.
    std::string chosen;
    if (drawPackageCombo(texturePackages, texturePackage, chosen)) textureList(chosen);
    drawTextureImportDialog();

    // An index past the end, as after a change to a shorter list, counts as all groups. The grid's
    // filter below applies the same test.
    const bool anyGroup = textureGroupIndex < 0 || size_t(textureGroupIndex) >= textureGroups.size();
    const std::string groupPreview =
        anyGroup ? "(all)" : textureGroups[size_t(textureGroupIndex)].empty() ? "(none)"
                                                                               : textureGroups[size_t(textureGroupIndex)];
    if (ImGui::BeginCombo("Group", groupPreview.c_str())) {
        if (ImGui::Selectable("(all)", textureGroupIndex < 0)) textureGroupIndex = -1;
        for (size_t i = 0; i < textureGroups.size(); ++i) {
            // The index as identifier keeps entries apart even when a group's own name reads like
            // one of the fixed labels.
            ImGui::PushID(int(i));
            const std::string& path = textureGroups[i];
            if (ImGui::Selectable(path.empty() ? "(none)" : path.c_str(), std::int32_t(i) == textureGroupIndex))
                textureGroupIndex = std::int32_t(i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::Checkbox("Surface mode", &surfaceMode);
    ImGui::Text("%zu surfaces selected", selectedSurfaces.size());
    if (currentTexture) {
        // The path is copied before the buttons run, so both commands name the texture this frame
        // started with, even if one changes currentTexture.
        const std::string path = currentTexture->pathName();
        ImGui::Text("Texture: %s", currentTexture->name.toString().c_str());
        if (ImGui::Button("Apply to selected surfaces")) command("applytexture " + path);
        probeItem("Textures", "Apply to selected surfaces");
        if (ImGui::Button("Properties...")) command("texprops " + path);
        probeItem("Textures", "Properties...");
        ImGui::SameLine();
        if (ImGui::Button("Select surfaces using it")) command("texusers");
        probeItem("Textures", "Select surfaces using it");
    }
    // The button needs only a non-empty selection. findtexture itself drops the indices that the
    // model no longer has.
    if (!selectedSurfaces.empty()) {
        if (ImGui::Button("Find texture of selected surface")) command("findtexture");
        probeItem("Textures", "Find texture of selected surface");
    }
    ImGui::SliderInt("Thumbnail", &thumbnailSize, 32, 128, "%d");

    if (ImGui::BeginChild("textures")) {
        const std::int32_t columns = thumbnailColumns(ImGui::GetContentRegionAvail().x, thumbnailSize);
        // Null means no filter, while an empty string is the "(none)" group, so the two must stay
        // distinct.
        const std::string* group =
            textureGroupIndex >= 0 && size_t(textureGroupIndex) < textureGroups.size()
                ? &textureGroups[size_t(textureGroupIndex)]
                : nullptr;
        const ImVec2 size{float(thumbnailSize), float(thumbnailSize)};
        std::int32_t inRow = 0;
        for (UObject* object : browserTextures) {
            if (group && objectGroupPath(object) != *group) continue;
            auto* texture = dynamic_cast<UTexture*>(object);
            // An object that is no UTexture, or has no record in the cache, is drawn as a "?"
            // button of the same size, which keeps the grid even.
            const GLTextureRecord* record = texture ? textures().textureFor(texture) : nullptr;
            // inRow counts the thumbnails already in the row. With 3 columns it goes 0, 1, 2, 3,
            // and the fourth thumbnail finds 3, skips SameLine and starts a new row at 1.
            if (inRow > 0 && inRow < columns) ImGui::SameLine();
            inRow = inRow < columns ? inRow + 1 : 1;

            // Read before the button, because a click changes currentTexture and the style colour
            // pushed below must be popped by the same answer.
            const bool wasCurrent = texture && texture == currentTexture;
            ImGui::PushID(object);
            ImGui::BeginGroup();
            if (wasCurrent) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.9f, 0.7f, 0.1f, 1.0f));
            // The image button takes the GL texture as its identifier, unique
            // within the object's scope.
            const bool clicked = record ? ImGui::ImageButton(imageOf(record->glTexture), size, ImVec2(0, 0),
                                                             ImVec2(1, 1), -1, ImVec4(0, 0, 0, 0), ImVec4(1, 1, 1, 1))
                                        : ImGui::Button("?", size);
            if (wasCurrent) ImGui::PopStyleColor();
            // Both the panel's member and setCurrentTexture are told, as findtexture does, so that
            // the two agree on the current texture.
            if (clicked && texture) {
                currentTexture = texture;
                setCurrentTexture(texture);
            }
            // ImGui answers for the last item, so this has to follow the button directly and come
            // before EndGroup makes the whole group the last item.
            const bool hovered = ImGui::IsItemHovered();
            if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                command("texprops " + object->pathName());
            // findtexture asks for this scroll. The request is cleared only when the current
            // texture is drawn, so it waits while a group filter hides that thumbnail.
            if (wasCurrent && scrollToCurrentTexture) {
                ImGui::SetScrollHereY(0.5f);
                scrollToCurrentTexture = false;
            }
            if (hovered)
                ImGui::SetTooltip("%s %ux%u", object->name.toString().c_str(), record ? record->width : 0u,
                                  record ? record->height : 0u);
            ImGui::EndGroup();
            probeItem("Textures", object->pathName());
            ImGui::PopID();
        }
    }
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the if.
    ImGui::EndChild();
}

} // namespace vc::editor
