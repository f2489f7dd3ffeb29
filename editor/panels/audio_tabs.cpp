// The Sounds and Music tabs: they list, select and play only by running the
// asset verbs, so the status line answers as for a typed command.

#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"

#include "engine/audio/audio_system.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>

namespace vc::editor {

// The order within one frame matters: the package choice refills soundList first, then the dialog
// and the details are drawn, then the rows. A row clicked here therefore shows its details from
// the next frame on.
void ContentPanels::drawSoundsTab() {
    std::string chosen;
    if (drawPackageCombo(soundPackageNames, soundPackage, chosen)) browseSoundPackage(chosen);
    probeItem("Sounds", "Package");
    // The null title leaves out the New button. "MySounds" is the package name proposed while no
    // package is picked.
    drawContentButtons(*this, "Sounds", soundPackage, "Import Sound", nullptr, "MySounds");

    openRequestedPopup("Import Sound");
    if (ImGui::BeginPopupModal("Import Sound", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        dialogField("Import Sound", "File (.wav)", importFile);
        dialogField("Import Sound", "Package", importPackage);
        dialogField("Import Sound", "Group", importGroup);
        dialogField("Import Sound", "Name", importName);
        // The line is built only when Import is clicked, from what the fields hold at that moment.
        // An empty line leaves the dialog open.
        dialogActions("Import Sound", "Import", [this] {
            return soundImportLine(fieldText(importFile), fieldText(importPackage), fieldText(importGroup), fieldText(importName));
        });
        ImGui::EndPopup();
    }

    // The cast gives null both when nothing is selected and when the selection is not a USound, so
    // the details and the play buttons vanish in either case.
    if (auto* sound = dynamic_cast<USound*>(selectedSound)) {
        ImGui::TextUnformatted(qualifiedObjectName(sound).c_str());
        const float seconds = audio::AudioSystem::instance().soundDuration(sound);
        ImGui::Text("%s, %zu bytes, %.2f s", sound->format.c_str(), sound->data.size(), double(seconds));
        if (ImGui::Button("Play")) command("playsound " + sound->pathName());
        probeItem("Sounds", "Play");
        ImGui::SameLine();
        if (ImGui::Button("Stop")) command("stopsound");
        probeItem("Sounds", "Stop");
    }

    ImGui::BeginChild("sounds", ImVec2(0, 0), false);
    for (UObject* object : soundList) {
        const std::string label = qualifiedObjectName(object);
        // The object's address is the row's ImGui identifier, so two rows with the same label stay
        // separate.
        ImGui::PushID(object);
        if (ImGui::Selectable(label.c_str(), object == selectedSound, ImGuiSelectableFlags_AllowDoubleClick)) {
            // The sound is loaded before it becomes the selection, because the details above read
            // its format, data and duration.
            objects::ensureLoaded(object);
            objects::flushLoadQueue();
            selectedSound = object;
            // AllowDoubleClick makes the row report the second click as well: the first click
            // selects, the second one also plays.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) command("playsound " + object->pathName());
        }
        ImGui::PopID();
        probeItem("Sounds", label);
    }
    ImGui::EndChild();
}

// The rows here are packages, not objects. Picking one browses it, and that selects the package's
// first music.
void ContentPanels::drawMusicTab() {
    std::string chosen;
    if (drawPackageCombo(musicPackageNames, musicPackage, chosen)) browseMusicPackage(chosen);
    probeItem("Music", "Package");

    if (selectedMusic) {
        ImGui::TextUnformatted(qualifiedObjectName(selectedMusic).c_str());
        if (ImGui::Button("Play")) command("playmusic " + selectedMusic->pathName());
        probeItem("Music", "Play");
        ImGui::SameLine();
        if (ImGui::Button("Stop")) command("stopmusic");
        probeItem("Music", "Stop");
        // This state comes from the audio system and not from the selection, so the line can name
        // another music than the one selected above.
        const audio::MusicState state = audio::AudioSystem::instance().musicState();
        if (state.music)
            ImGui::Text("Playing %s order %d row %d", state.music->name.c_str(), int(state.order), int(state.row));
    }

    ImGui::BeginChild("music", ImVec2(0, 0), false);
    for (const std::string& name : musicPackageNames) {
        if (ImGui::Selectable(name.c_str(), name == musicPackage, ImGuiSelectableFlags_AllowDoubleClick)) {
            browseMusicPackage(name);
            // The browse just above has already replaced selectedMusic. It is null for a package
            // without music, and then a double click only browses.
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left) && selectedMusic)
                command("playmusic " + selectedMusic->pathName());
        }
        probeItem("Music", name);
    }
    ImGui::EndChild();
}

} // namespace vc::editor
