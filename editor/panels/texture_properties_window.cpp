// The Texture Properties window: a texture's description, a preview, two
// buttons, and its editable properties by category, written directly (not
// undoable).

#include "editor/geometry/poly.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/property_grid.h"
#include "editor/panels/texture_browser.h"
#include "editor/services/editor_history.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/render/scene_renderer.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>

namespace vc::editor {
// Draws one frame of the window. Closing it clears texturePropertiesOpen through Begin, and the
// next call then returns at once.
void ContentPanels::drawTexturePropertiesWindow() {
    if (!texturePropertiesOpen || !texturePropertiesTexture) return;
    UObject* object = texturePropertiesTexture;
    ImGui::SetNextWindowPos(ImVec2(360, 60), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(420, 560), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Texture Properties", &texturePropertiesOpen)) {
        // ImGui requires End even when Begin returned false; the same holds for EndChild below,
        // which is why it stands outside its if.
        ImGui::End();
        return;
    }
    for (const std::string& line : textureInfoLines(object))
        ImGui::TextUnformatted(line.c_str());
    auto* texture = dynamic_cast<UTexture*>(object);
    if (texture && texture->values) {
        // Without a cache record the preview is left out and the rest of the window still appears.
        if (const GLTextureRecord* record = textures().textureFor(texture)) {
            const PreviewSize preview = texturePreviewSize(record->width, record->height);
            ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(record->glTexture)),
                         ImVec2(preview.width, preview.height), ImVec2(0, 0), ImVec2(1, 1));
        }
    }
    // The button is tested first so that it is drawn for any object; for one that is no UTexture a
    // click does nothing.
    if (ImGui::Button("Use as current texture") && texture) {
        currentTexture = texture;
        setCurrentTexture(texture);
    }
    probeItem("Texture Properties", "Use as current texture");
    ImGui::SameLine();
    if (ImGui::Button("Select surfaces using it") && texture) {
        // Set before the command runs, so that "texusers" finds this texture as the current one.
        currentTexture = texture;
        command("texusers");
    }
    probeItem("Texture Properties", "Select surfaces using it");

    UClass* cls = object->objectClass;
    if (object->values && cls) {
        // The rows below write straight into the object, so the values are captured before them on
        // each frame and compared afterwards to notice an edit.
        const EditorHistory::PropertySnapshot before = EditorHistory::capture(object);
        if (ImGui::BeginChild("textureProperties")) {
            for (const auto& [category, properties] : propertyCategories(*cls, true)) {
                // A category that does not begin has no table to end, so EndTable is skipped with
                // it.
                if (!beginPropertyCategory(category, 140.0f)) continue;
                for (UProperty* property : properties)
                    for (std::int32_t element = 0; element < property->arrayDim; ++element)
                        objectPropertyRow(object, property, element, false);
                ImGui::EndTable();
            }
        }
        ImGui::EndChild();
        // After an edit the renderer's caches and the uploaded textures may still reflect the old
        // values, so both are dropped. Without a snapshot there is nothing to compare and they are
        // kept.
        if (before && !cls->identical(before.get(), object->values)) {
            if (SceneRenderer* scene = renderer()) scene->invalidateCaches();
            textures().clear();
            statusText = "edited " + object->name.toString();
        }
    }
    ImGui::End();
}

} // namespace vc::editor
