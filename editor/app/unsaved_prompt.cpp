// Unsaved work is never dropped unasked: replacing a modified level (from
// the menus or a line typed into the Log window), quitting with it or with
// modified Script Editor buffers, or closing a modified Script Editor tab
// first asks save, discard or cancel. The window's buttons answer through the
// "answer" verb, so a scripted run answers the same way and never waits on a
// window. A first save never replaces another map's file unasked either.

#include "editor/app/command_table.h"
#include "editor/app/command_verbs.h"
#include "editor/app/editor.h"
#include "engine/core/class.h"

#include <imgui.h>

#include <algorithm>
#include <filesystem>

namespace vc::editor {
namespace {

constexpr const char* kQuestionWindow = "Unsaved Changes";
constexpr const char* kNameWindow = "Save Map As";

// The verbs that put another level in place of the open one.
bool replacesLevel(const std::string& verb) {
    return verb == "open" || verb == "openfile" || verb == "new" || verb == "importt3d";
}

ScriptBuffer* firstModifiedBuffer(std::vector<ScriptBuffer>& buffers) {
    const auto found = std::find_if(buffers.begin(), buffers.end(),
                                    [](const ScriptBuffer& buffer) { return buffer.modified(); });
    return found == buffers.end() ? nullptr : &*found;
}

// The open buffer of the class the question is about; none once it closed.
ScriptBuffer* questionBuffer(std::vector<ScriptBuffer>& buffers, const UClass* cls) {
    const auto found = std::find_if(buffers.begin(), buffers.end(),
                                    [cls](const ScriptBuffer& buffer) { return buffer.scriptClass == cls; });
    return found == buffers.end() ? nullptr : &*found;
}

} // namespace

bool Editor::levelModified() const {
    return level && (history.state() != savedHistoryState || levelBuiltSinceSave);
}

void Editor::markLevelSaved() {
    savedHistoryState = history.state();
    levelBuiltSinceSave = false;
}

void Editor::replaceMapOrAsk(const std::string& line) {
    if (!levelModified()) {
        pendingCommand = line;
        return;
    }
    unsavedQuestion = {UnsavedQuestion::Subject::Map, line, false, nullptr, true};
}

bool Editor::typedCommand(const std::string& line) {
    if (!levelModified() || !replacesLevel(splitCommandLine(line).verb)) return command(line);
    replaceMapOrAsk(line);
    statusText = mapName + " has unsaved changes: answer save, discard or cancel";
    return true;
}

void Editor::quitOrAsk() {
    if (!levelModified()) {
        quitOrAskScripts();
        return;
    }
    unsavedQuestion = {UnsavedQuestion::Subject::Map, std::string(), true, nullptr, true};
}

void Editor::quitOrAskScripts() {
    const ScriptBuffer* buffer = firstModifiedBuffer(scriptBuffers);
    if (!buffer) {
        running = false;
        return;
    }
    unsavedQuestion = {UnsavedQuestion::Subject::Script, std::string(), true, buffer->scriptClass, true};
}

std::filesystem::path Editor::firstSavePath() const {
    return userMapsDir() / (mapName + ".vkm");
}

void Editor::saveOrAskName() {
    std::error_code error;
    if (!mapPath.empty() || !std::filesystem::exists(firstSavePath(), error)) {
        command("save");
        return;
    }
    saveAsName.fill('\0');
    saveNameQuestion = true;
}

void Editor::closeScriptTabOrAsk(std::size_t index) {
    if (index >= scriptBuffers.size()) return;
    if (!scriptBuffers[index].modified()) {
        scriptBuffers.erase(scriptBuffers.begin() + std::ptrdiff_t(index));
        return;
    }
    unsavedQuestion = {UnsavedQuestion::Subject::Script, std::string(), false,
                       scriptBuffers[index].scriptClass, true};
    scriptTabToSelect = std::int32_t(index);
}

bool Editor::answerVerb(const std::string& rest) {
    if (unsavedQuestion.subject == UnsavedQuestion::Subject::Script &&
        !questionBuffer(scriptBuffers, unsavedQuestion.scriptClass))
        unsavedQuestion = {};
    if (unsavedQuestion.subject == UnsavedQuestion::Subject::None) {
        statusText = "nothing to answer";
        return false;
    }
    if (rest != "save" && rest != "discard" && rest != "cancel") {
        statusText = "answer save, discard or cancel";
        return false;
    }
    // Taken first: whatever runs below may ask again.
    const UnsavedQuestion question = std::move(unsavedQuestion);
    unsavedQuestion = {};
    if (rest == "cancel") {
        statusText = "cancelled";
        return true;
    }
    if (question.subject == UnsavedQuestion::Subject::Script) {
        // A failed compile keeps the tab, its edits and the error in view.
        if (rest == "save" && !compileScripts(false)) return false;
        if (question.quit) {
            running = false;
            return true;
        }
        if (ScriptBuffer* buffer = questionBuffer(scriptBuffers, question.scriptClass)) {
            if (rest == "discard") statusText = "discarded edits of " + question.scriptClass->name.toString();
            scriptBuffers.erase(scriptBuffers.begin() + (buffer - scriptBuffers.data()));
        }
        return true;
    }
    // A failed save leaves the map open and current; its reply says why.
    if (rest == "save" && !saveVerb()) return false;
    if (question.quit) {
        quitOrAskScripts();
        return true;
    }
    return command(question.line);
}

void Editor::drawUnsavedQuestion() {
    if (unsavedQuestion.popupPending) {
        ImGui::OpenPopup(kQuestionWindow);
        unsavedQuestion.popupPending = false;
    }
    const bool script = unsavedQuestion.subject == UnsavedQuestion::Subject::Script;
    // A tab closed some other way needs no answer any more.
    if (script && !questionBuffer(scriptBuffers, unsavedQuestion.scriptClass)) unsavedQuestion = {};
    if (!ImGui::BeginPopupModal(kQuestionWindow, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    if (unsavedQuestion.subject == UnsavedQuestion::Subject::None) {
        // Answered by a command line, not by these buttons.
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const bool quitting = unsavedQuestion.quit;
    const std::string subject = !script    ? mapName
                                : quitting ? "The Script Editor"
                                           : unsavedQuestion.scriptClass->pathName();
    ImGui::Text("%s has unsaved changes.", subject.c_str());
    ImGui::TextUnformatted(!script    ? "Save them first?"
                           : quitting ? "Compile them before quitting?"
                                      : "Compile them before the tab closes?");
    struct Choice {
        const char* label;
        const char* answer;
    };
    for (const Choice& choice :
         {Choice{"Save", "save"}, Choice{"Discard", "discard"}, Choice{"Cancel", "cancel"}}) {
        if (choice.answer[0] != 's') ImGui::SameLine();
        if (ImGui::Button(choice.label)) pendingCommand = std::string("answer ") + choice.answer;
        probeItem(kQuestionWindow, choice.label);
    }
    ImGui::EndPopup();
}

void Editor::drawSaveNameQuestion() {
    if (saveNameQuestion) {
        ImGui::OpenPopup(kNameWindow);
        saveNameQuestion = false;
    }
    if (!ImGui::BeginPopupModal(kNameWindow, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::Text("%s is already in the Maps folder.", firstSavePath().filename().string().c_str());
    ImGui::TextUnformatted("Save this map under another name:");
    ImGui::InputText("Name", saveAsName.data(), saveAsName.size());
    probeItem(kNameWindow, "Name");
    const std::string name = saveAsName.data();
    std::error_code error;
    const bool taken = !name.empty() && name.find('/') == std::string::npos &&
                       std::filesystem::exists(userMapsDir() / (name + ".vkm"), error);
    if (taken) ImGui::TextUnformatted("That name is taken too.");
    ImGui::BeginDisabled(name.empty() || taken);
    if (ImGui::Button("Save")) {
        pendingCommand = "saveas " + name;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    probeItem(kNameWindow, "Save");
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    probeItem(kNameWindow, "Cancel");
    ImGui::EndPopup();
}

} // namespace vc::editor
