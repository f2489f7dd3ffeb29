// The Meshes tab and the Mesh Viewer: a mesh's sequences played in a preview
// the editor draws into the GUI's own draw list, flat-shaded and depth-sorted.

#include "editor/app/gui_texture.h"
#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/mesh_preview.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace vc::editor {
namespace {

// Reads an object reference out of the raw property storage. It gives null both when the object
// has no values or the property isn't found there and when the stored reference is null, so
// callers can't tell these apart.
UObject* objectProperty(const UObject* object, const char* property, std::int32_t element) {
    UObject* value = nullptr;
    if (const uint8_t* at = object->values ? object->propertyValue(Name(property), element) : nullptr)
        std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

// Makes the object the previewed mesh, finds skins for it and resets the view. Null or an object
// that is no mesh clears currentMesh and returns early; the other fields keep their old values,
// which the drawing methods don't reach while currentMesh is null.
void ContentPanels::setCurrentMesh(UObject* object) {
    if (object) {
        objects::ensureLoaded(object);
        objects::flushLoadQueue();
    }
    currentMesh = dynamic_cast<UMesh*>(object);
    if (!currentMesh) return;
    // Emptied before the search, so a mesh that no actor class uses doesn't inherit the skins of
    // the one shown before.
    meshSkins.clear();
    for (UObject* candidate : objects::allObjects()) {
        auto* cls = dynamic_cast<UClass*>(candidate);
        if (!cls || cls->pendingKill || !cls->defaultObject || !actorClass || !cls->isChildOf(actorClass)) continue;
        const UObject* defaults = cls->defaultObject.get();
        // The first actor class whose defaults show this mesh supplies the skins; later matches
        // are not looked at because of the break below.
        if (objectProperty(defaults, "Mesh", 0) != currentMesh) continue;
        UObject* skin = objectProperty(defaults, "Skin", 0);
        for (std::int32_t i = 0; i < 8; ++i) {
            UObject* entry = objectProperty(defaults, "MultiSkins", i);
            // One entry is pushed for each of the eight slots, even a null one, so that a slot's
            // place in meshSkins equals the texture index previewTexture looks up. An empty
            // MultiSkins slot takes the class's Skin.
            meshSkins.push_back(entry ? entry : skin);
        }
        break;
    }
    meshSequence = currentMesh->sequences.empty() ? Name() : currentMesh->sequences.front().name;
    meshViewerOpen = true;
    meshPosition = 0.0f;
    meshYaw = 0.0f;
    // A slight tilt, so the mesh is first seen a little from above.
    meshPitch = 0.2f;
    meshZoom = 1.0f;
}

// Draws the current pose into the given rectangle. The vertices and triangles are worked out
// afresh on each call from meshSequence, meshPosition and the view fields, so a change to any of
// these shows without further notice. Clipping and the background are left to the caller.
void ContentPanels::drawMeshPreview(ImDrawList* draw, ImVec2 origin, ImVec2 size) {
    if (!currentMesh) return;
    std::vector<Vector> points;
    currentMesh->frameVertices(currentMesh->findSequence(meshSequence), points, meshPosition);
    if (points.empty()) return;
    const MeshPreviewView view{meshYaw, meshPitch, meshZoom, origin.x, origin.y, size.x, size.y};
    const std::vector<PreviewTriangle> triangles = meshPreviewTriangles(points, currentMesh->buildTriangles(), view);
    // The texture now pushed on the draw list, or null for none. Triangles must stay in depth
    // order and can't be grouped by texture, so a push happens just where the texture changes
    // between neighbours.
    ImTextureID current = nullptr;
    for (const PreviewTriangle& triangle : triangles) {
        const ImVec2 corner[3] = {{triangle.x[0], triangle.y[0]}, {triangle.x[1], triangle.y[1]},
                                  {triangle.x[2], triangle.y[2]}};
        if (meshWireframe) {
            draw->AddTriangle(corner[0], corner[1], corner[2], kPreviewWireColour, 1.0f);
            continue;
        }
        const GLTextureRecord* record = nullptr;
        if (auto* texture = dynamic_cast<UTexture*>(previewTexture(currentMesh->textures, meshSkins,
                                                                   triangle.textureIndex)))
            record = textures().textureFor(texture);
        const bool textured = record && record->glTexture != 0;
        // Untextured triangles go through the same textured path with the white texture, so that
        // the vertex colour alone decides what is seen.
        const ImTextureID id = imageOf(textured ? record->glTexture : textures().whiteTexture());
        // Texel coordinates are divided by the texture's size to give the 0 to 1 range the GUI
        // expects: u 64 on a texture 256 wide becomes 0.25. The lower bound of 1 guards against a
        // zero size.
        const float width = textured ? float(std::max<std::uint32_t>(record->width, 1)) : 256.0f;
        const float height = textured ? float(std::max<std::uint32_t>(record->height, 1)) : 256.0f;
        const ImU32 colour =
            textured ? previewTexturedColour(triangle.level) : previewUntexturedColour(triangle.level);
        // The texture has to be switched before space is reserved, since the reserved indices join
        // the draw command that is current at that moment.
        if (id != current) {
            if (current) draw->PopTextureID();
            draw->PushTextureID(id);
            current = id;
        }
        draw->PrimReserve(3, 3);
        // Read after PrimReserve, which may restart the numbering when 16-bit indices would run
        // out, and before the loop, because PrimWriteVtx advances the counter. The three indices
        // and vertices written must match the reserved counts.
        const auto base = ImDrawIdx(draw->_VtxCurrentIdx);
        for (int k = 0; k < 3; ++k) {
            draw->PrimWriteIdx(ImDrawIdx(base + k));
            draw->PrimWriteVtx(corner[k], ImVec2(triangle.u[k] / width, triangle.v[k] / height), colour);
        }
    }
    if (current) draw->PopTextureID();
}

// Draws the viewer for one frame: sequences on the left, controls and canvas on the right. Input
// is applied to the fields before drawMeshPreview runs, so a drag, wheel step or playback step
// shows in the same frame.
void ContentPanels::drawMeshViewerWindow() {
    if (!meshViewerOpen || !currentMesh) return;
    ImGui::SetNextWindowPos(ImVec2(360, 120), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(680, 520), ImGuiCond_FirstUseEver);
    // The close button clears meshViewerOpen, which makes the next call return at the top. End is
    // needed even when Begin returns false, as for a collapsed window.
    if (!ImGui::Begin("Mesh Viewer", &meshViewerOpen)) {
        ImGui::End();
        return;
    }
    UMesh* mesh = currentMesh;
    ImGui::Text("%s  %s  %d verts  %d frames  %zu triangles", mesh->pathName().c_str(),
                mesh->objectClass ? mesh->objectClass->name.c_str() : "", int(mesh->frameVertexCount),
                int(mesh->frameCount), mesh->buildTriangles().size());

    ImGui::BeginChild("sequences", ImVec2(180, 0), true);
    for (const MeshSequence& sequence : mesh->sequences) {
        const std::string label = sequence.name.toString() + " (" + std::to_string(sequence.frameCount) + ")";
        if (ImGui::Selectable(label.c_str(), sequence.name == meshSequence)) {
            meshSequence = sequence.name;
            // A new sequence starts from its beginning, as the old position is a share of another
            // sequence.
            meshPosition = 0.0f;
        }
        probeItem("Mesh Viewer", label);
    }
    ImGui::EndChild();
    ImGui::SameLine();

    ImGui::BeginChild("meshCanvas", ImVec2(0, 0), false);
    if (ImGui::Button(meshPlaying ? "Pause" : "Play")) meshPlaying = !meshPlaying;
    // The button's label changes with the state, but the probe keeps one name for it.
    probeItem("Mesh Viewer", "Play");
    ImGui::SameLine();
    ImGui::Checkbox("Wireframe", &meshWireframe);
    probeItem("Mesh Viewer", "Wireframe");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(180);
    // Stops short of 1 because a position of 1 would be the start of the next loop.
    ImGui::SliderFloat("Position", &meshPosition, 0.0f, 0.999f, "%.3f");
    probeItem("Mesh Viewer", "Position");
    if (const MeshSequence* sequence = mesh->findSequence(meshSequence)) {
        const std::int32_t frames = std::max(sequence->frameCount, 1);
        char text[96];
        // Frames are counted from 0: position 0.55 in a sequence of 10 frames shows "Frame 5/10",
        // and the last one shows as 9/10.
        std::snprintf(text, sizeof text, "Frame %d/%d  Rate %.1f", int(float(frames) * meshPosition), int(frames),
                      double(sequence->rate));
        // On the row of the controls while it fits there, else below them.
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
        if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + ImGui::CalcTextSize(text).x <= right)
            ImGui::SameLine();
        ImGui::TextUnformatted(text);
        probeItem("Mesh Viewer", "Frame");
        // Steps after the text is written, so the label gives the position before this step while
        // the preview below uses the one after it.
        if (meshPlaying && sequence->frameCount >= 1)
            meshPosition = advanceMeshPosition(meshPosition, ImGui::GetIO().DeltaTime, sequence->rate, frames);
    }
    // Taken before the invisible button, which moves the cursor past the canvas.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Keeps both sides positive, since InvisibleButton does not accept a zero size.
    const ImVec2 size(std::max(available.x, 32.0f), std::max(available.y, 32.0f));
    // Claims the mouse over the canvas, so that a drag turns the mesh instead of moving the
    // window.
    ImGui::InvisibleButton("meshView", size);
    probeItem("Mesh Viewer", "meshView");
    const ImGuiIO& io = ImGui::GetIO();
    // The item stays active while the button is held, so a drag goes on outside the canvas. 50
    // pixels to the right add 0.5 radians of yaw, which has no limit, unlike pitch.
    if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        meshYaw += io.MouseDelta.x * 0.01f;
        meshPitch = dragMeshPitch(meshPitch, io.MouseDelta.y);
    }
    if (ImGui::IsItemHovered() && io.MouseWheel != 0.0f) meshZoom = wheelMeshZoom(meshZoom, io.MouseWheel);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 end(origin.x + size.x, origin.y + size.y);
    draw->PushClipRect(origin, end, true);
    draw->AddRectFilled(origin, end, IM_COL32(0x20, 0x20, 0x28, 0xFF));
    drawMeshPreview(draw, origin, size);
    draw->PopClipRect();
    ImGui::EndChild();
    ImGui::End();
}

// Draws the package choice, the import dialog and the list of meshes. Picking a mesh goes through
// setCurrentMesh, which also opens the viewer and resets its view.
void ContentPanels::drawMeshesTab() {
    std::string chosen;
    if (drawPackageCombo(meshPackageNames, meshPackage, chosen)) browseMeshPackage(chosen);
    probeItem("Meshes", "Package");
    drawContentButtons(*this, "Meshes", meshPackage, "Import Mesh", nullptr, "MyMeshes");
    if (currentMesh) {
        ImGui::SameLine();
        // Reopens a closed viewer with its sequence, position and angles as they were left.
        if (ImGui::Button("View")) meshViewerOpen = true;
        probeItem("Meshes", "View");
    }

    // The request must be turned into an open popup before BeginPopupModal is asked about it in
    // this frame; both use the same title as their key.
    openRequestedPopup("Import Mesh");
    if (ImGui::BeginPopupModal("Import Mesh", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        dialogField("Import Mesh", "Name", importName);
        dialogField("Import Mesh", "Package", importPackage);
        dialogField("Import Mesh", "Anim file (_a.3d)", importFile);
        dialogField("Import Mesh", "Data file (_d.3d)", importDataFile);
        ImGui::Checkbox("Level of detail", &importLevelOfDetail);
        ImGui::InputFloat3("Scale", importScale.data(), "%.3f");
        dialogActions("Import Mesh", "Import", [this] {
            return meshImportLine(fieldText(importName), fieldText(importPackage), fieldText(importFile), fieldText(importDataFile),
                                  importLevelOfDetail, importScale.data());
        });
        ImGui::EndPopup();
    }

    ImGui::BeginChild("meshes");
    for (UObject* object : meshList) {
        const std::string label = qualifiedObjectName(object);
        // The object's address becomes part of the widget's id, so two rows with equal labels stay
        // separate.
        ImGui::PushID(object);
        if (ImGui::Selectable(label.c_str(), object == currentMesh)) setCurrentMesh(object);
        ImGui::PopID();
        probeItem("Meshes", label);
    }
    ImGui::EndChild();
}

} // namespace vc::editor
