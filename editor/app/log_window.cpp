// The Log window over the captured standard error, with its command box, and
// the per-frame pass over the four diagnostics windows.

#include "editor/app/diagnostic_panels.h"
#include "editor/app/keys.h"
#include "editor/app/log_capture.h"
#include "editor/app/tool_window.h"

#include <imgui.h>

#include <cfloat>

namespace vc::editor {

void DiagnosticPanels::drawDiagnosticWindows() {
    drawResultsWindow();
    drawLogWindow();
    drawSearchWindow();
    drawLevelPropertiesWindow();
    // The keys belong to a text field that has them.
    const ImGuiIO& io = ImGui::GetIO();
    if (io.WantTextInput) return;
    if (io.KeyCtrl && keyPressed(keyCode("F"), false)) showSearch = true;
    if (keyPressed(keyCode("F3"), false)) findNextActor();
}

void DiagnosticPanels::drawLogWindow() {
    if (!showLog) return;
    if (!beginToolWindow("Log", &showLog, ImVec2(640, 300), ImVec2(360, 120))) return;
    if (ImGui::Button("Clear")) log().clear();
    probeItem("Log", "Clear");
    ImGui::SameLine();
    ImGui::Checkbox("Scroll to end", &logScrollToEnd);

    const LogLines lines = log().lines();
    const float boxRoom = ImGui::GetFrameHeightWithSpacing();
    if (ImGui::BeginChild("lines", ImVec2(0, -boxRoom), true, ImGuiWindowFlags_HorizontalScrollbar)) {
        ImGuiListClipper clipper;
        clipper.Begin(int(lines.size()));
        while (clipper.Step())
            for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
                const std::string& line = lines[size_t(row)];
                ImGui::TextUnformatted(line.data(), line.data() + line.size());
            }
        // Follows new lines only while the last one is in view.
        if (logScrollToEnd && ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f)
            ImGui::SetScrollHereY(1.0f);
    }
    ImGui::EndChild();

    ImGui::SetNextItemWidth(-FLT_MIN);
    const bool enter = ImGui::InputTextWithHint("##command", "Editor command", commandInput.data(),
                                                commandInput.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    probeItem("Log", "command");
    if (enter && commandInput[0] != '\0') {
        const std::string line = commandInput.data();
        commandInput.fill('\0');
        log().append("> " + line);
        const bool done = typedCommand(line);
        log().append(done ? statusText : "failed: " + statusText);
        // The next command can be typed at once.
        ImGui::SetKeyboardFocusHere(-1);
    }
    ImGui::End();
}

} // namespace vc::editor
