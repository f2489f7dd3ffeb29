// The Script Editor: one tab per open class with its coloured source, the
// compile and export buttons, the cursor's line, and the workspace's messages,
// which jump to the class and line they name.

#include "editor/panels/script_panels.h"
#include "editor/panels/script_view.h"
#include "engine/core/class.h"
#include "engine/core/text_buffer.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <map>

namespace vc::editor {

namespace {

// Buffers hold their text as the text field keeps it (fieldTextFromBytes).
std::string scriptSource(const UClass* cls) {
    // Keeps one ScriptBuffer per open class, draws the buffers as tabs and passes changed sources
    // to the workspace to compile. openScript finds or creates a buffer and leaves requests, a tab
    // to select and a line to show, which scriptEditorWindow and scriptSourceView carry out when
    // they next draw. Whenever a buffer's text is replaced or edited, its line index must be
    // rebuilt, because the cursor line, scrolling and field size are computed from it. Compile and
    // export buttons only queue commands through pendingCommand.
    return cls && cls->scriptText ? fieldTextFromBytes(stripCarriageReturns(cls->scriptText->text)) : std::string();
}

} // namespace

void ScriptPanels::openScript(UClass* cls, std::int32_t line) {
    auto found = std::find_if(scriptBuffers.begin(), scriptBuffers.end(),
                              [cls](const ScriptBuffer& buffer) { return buffer.scriptClass == cls; });
    if (found == scriptBuffers.end()) {
        ScriptBuffer buffer;
        buffer.scriptClass = cls;
        // Both texts start out equal, so a newly opened buffer has nothing to save.
        buffer.text = buffer.savedText = scriptSource(cls);
        buffer.rebuildLineIndex(guiTextWidth());
        scriptBuffers.push_back(std::move(buffer));
        // push_back may move the vector's storage and invalidates the end iterator, so the new
        // buffer is looked up again as the last one.
        found = scriptBuffers.end() - 1;
    }
    // A line of 0 or less opens the tab and leaves the cursor and scroll position as they are.
    if (line > 0) {
        found->requestedLine = line;
        found->scrollToRequested = true;
    }
    scriptTabToSelect = std::int32_t(found - scriptBuffers.begin());
    showScriptEditor = true;
}

void ScriptPanels::replaceScriptSource(UClass* cls, std::int32_t line, const std::string& text) {
    // This must come first: it makes sure a buffer exists and sets scriptTabToSelect, which is
    // used as the index below.
    openScript(cls, line);
    ScriptBuffer& buffer = scriptBuffers[size_t(scriptTabToSelect)];
    // savedText is left as it was, so the new text is an unsaved edit, unlike after reloadScripts.
    buffer.text = fieldTextFromBytes(stripCarriageReturns(text));
    buffer.rebuildLineIndex(guiTextWidth());
}

void ScriptPanels::reloadScripts() {
    buildClassList();
    // A field being edited keeps a private copy of its text until it lets go.
    ImGui::ClearActiveID();
    for (ScriptBuffer& buffer : scriptBuffers) {
        // Both texts are replaced by the class's current source, so edits that were not compiled
        // are lost here.
        buffer.text = buffer.savedText = scriptSource(buffer.scriptClass);
        buffer.rebuildLineIndex(guiTextWidth());
    }
}

bool ScriptPanels::compileScripts(bool all) {
    std::map<UClass*, std::string> sources;
    // Only modified buffers are handed over, converted back from the field's form and with
    // carriage returns restored, which reverses what scriptSource does.
    for (const ScriptBuffer& buffer : scriptBuffers)
        if (buffer.modified())
            sources.emplace(buffer.scriptClass, withCarriageReturns(bytesFromFieldText(buffer.text)));
    const bool result = scriptWorkspace.compile(sources, all);
    showScriptEditor = true;
    // Reloading waits for success; after a failure the buffers keep their edits so the user can
    // correct them.
    if (result) {
        reloadScripts();
    } else {
        const auto& messages = scriptWorkspace.messages();
        // Errors that name no class are passed over, as there is no tab to jump to.
        const auto error = std::find_if(messages.begin(), messages.end(), [](const ScriptMessage& message) {
            return message.isError && message.scriptClass;
        });
        if (error != messages.end()) openScript(error->scriptClass, error->line);
    }
    statusText = scriptWorkspace.newestMessage();
    return result;
}

void ScriptPanels::scriptEditorWindow() {
    // Called before the visibility test, so it also runs while the Script Editor is closed.
    classDefaultsWindow();
    if (!showScriptEditor) return;
    ImGui::SetNextWindowPos(ImVec2(300, 80), ImGuiCond_FirstUseEver, ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(860, 620), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Script Editor", &showScriptEditor, 0)) {
        // ImGui requires End after every Begin, even when Begin returns false for a collapsed
        // window.
        ImGui::End();
        return;
    }
    if (ImGui::Button("Compile Changed")) pendingCommand = "compilescripts changed";
    ImGui::SameLine();
    if (ImGui::Button("Compile All")) pendingCommand = "compilescripts all";
    ImGui::SameLine();
    if (ImGui::Button("Export Changed")) pendingCommand = "exportscripts changed";
    // The index is the one recorded when the tabs were last drawn. Buffers may have been closed
    // since, so it is checked against the current size.
    if (activeScriptBuffer >= 0 && size_t(activeScriptBuffer) < scriptBuffers.size()) {
        const ScriptBuffer& active = scriptBuffers[size_t(activeScriptBuffer)];
        ImGui::SameLine();
        ImGui::Text("%s  Line %zu", active.scriptClass->pathName().c_str(),
                    lineNumberAt(active.lineStarts, uint64_t(std::max(active.cursor, 0))));
    }
    const float lineHeight = ImGui::GetTextLineHeightWithSpacing();
    // Cleared here and set again by the tab that is showing, so it stays -1 when no tab is drawn.
    activeScriptBuffer = -1;

    if (ImGui::BeginTabBar("scripts", 0)) {
        std::int32_t toClose = -1;
        for (size_t i = 0; i < scriptBuffers.size(); ++i) {
            ScriptBuffer& buffer = scriptBuffers[i];
            // The part after ### keeps the tab's identity while the marker comes and goes.
            const std::string label = buffer.scriptClass->name.toString() + (buffer.modified() ? " *" : "") +
                                      "###" + buffer.scriptClass->pathName();
            bool open = true;
            const ImGuiTabItemFlags flags =
                std::int32_t(i) == scriptTabToSelect ? ImGuiTabItemFlags_SetSelected : ImGuiTabItemFlags_None;
            if (ImGui::BeginTabItem(label.c_str(), &open, flags)) {
                activeScriptBuffer = std::int32_t(i);
                const float height =
                    std::max(ImGui::GetContentRegionAvail().y - 7.0f * lineHeight, 4.0f * ImGui::GetFontSize());
                scriptSourceView(buffer, height);
                ImGui::EndTabItem();
            }
            if (!open) toClose = std::int32_t(i);
        }
        ImGui::EndTabBar();
        // Closing waits until the tabs are finished, so that removing a buffer cannot upset the
        // loop over them.
        if (toClose >= 0) closeScriptTabOrAsk(size_t(toClose));
    }
    // The request holds for one frame; kept longer, it would force the same tab back whenever the
    // user picked another. A click on a message below sets it again after this reset, so that
    // request survives until the next frame.
    scriptTabToSelect = -1;

    ImGui::BeginChild("results", ImVec2(0, 0), true);
    const auto& messages = scriptWorkspace.messages();
    for (size_t i = 0; i < messages.size(); ++i) {
        const ScriptMessage& message = messages[i];
        // Messages can have the same text, so the index keeps their identifiers apart.
        ImGui::PushID(int(i));
        if (message.isError) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 110, 110, 255));
        const bool clicked = ImGui::Selectable(message.text.c_str(), false, 0);
        if (message.isError) ImGui::PopStyleColor();
        ImGui::PopID();
        if (clicked && message.scriptClass) openScript(message.scriptClass, message.line);
    }
    ImGui::EndChild();
    ImGui::End();
}

void ScriptPanels::scriptSourceView(ScriptBuffer& buffer, float height) {
    ImGui::BeginChild("view", ImVec2(0, height), true, ImGuiWindowFlags_HorizontalScrollbar);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fontSize = ImGui::GetFontSize();
    const float viewHeight = ImGui::GetWindowHeight() - style.ScrollbarSize;
    if (buffer.scrollToRequested) {
        ImGui::SetScrollY(requestedLineScroll(buffer.requestedLine, fontSize, viewHeight));
        ImGui::SetKeyboardFocusHere();
        buffer.scrollToRequested = false;
    }
    // As large as the whole text, so the view does all the scrolling.
    const ImVec2 available = ImGui::GetContentRegionAvail();
    // Two extra font sizes of width and two extra lines leave room past the text. With 100 lines
    // and a font size of 13 the field is at least 102 x 13 = 1326 high, plus the padding.
    const ImVec2 size(std::max(available.x, 2.0f * style.FramePadding.x + buffer.widestLine + 2.0f * fontSize),
                      std::max(available.y, 2.0f * style.FramePadding.y + float(buffer.lineCount() + 2) * fontSize));
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_AllowTabInput | ImGuiInputTextFlags_NoHorizontalScroll |
                                      ImGuiInputTextFlags_CallbackAlways | ImGuiInputTextFlags_CallbackResize;
    // Remembered before the field runs, because the check after it looks for requestedLine having
    // gone back to 0 during the call.
    const std::int32_t requested = buffer.requestedLine;
    if (ImGui::InputTextMultiline("##source", buffer.text.data(), buffer.text.capacity() + 1, size, flags,
                                  scriptInputCallback, &buffer))
        buffer.rebuildLineIndex(guiTextWidth());
    const ImVec2 fieldCorner = ImGui::GetItemRectMin();
    // Taking the focus scrolls the field's top into view: once the cursor
    // has landed on the requested line, centre that line again.
    if (requested > 0 && buffer.requestedLine == 0) {
        ImGui::SetScrollY(requestedLineScroll(requested, fontSize, viewHeight));
        buffer.lastScrolledCursor = buffer.cursor;
    }

    // Scrolling follows the caret only when it has moved since the last time, so the user can
    // scroll away from a resting cursor.
    if (ImGui::IsItemActive() && buffer.cursor != buffer.lastScrolledCursor) {
        // Line numbers start at 1 and lineStarts is indexed from 0, hence the subtraction.
        const size_t line = lineNumberAt(buffer.lineStarts, uint64_t(std::max(buffer.cursor, 0))) - 1;
        const size_t start = size_t(buffer.lineStarts[line]);
        const size_t end = std::min(size_t(std::max(buffer.cursor, 0)), buffer.text.size());
        const float caretY = float(line) * fontSize + style.FramePadding.y;
        // The caret's x is the width of the text between the line's start and the cursor: start 40
        // and end 52 measure 12 bytes. Taking the smaller of start and end keeps the length from
        // wrapping when the end lies before the start.
        const float caretX = style.FramePadding.x +
                             guiTextWidth()(std::string_view(buffer.text).substr(start, end - std::min(start, end)));
        const CaretScroll now{ImGui::GetScrollX(), ImGui::GetScrollY()};
        const CaretScroll next = caretScroll(now, caretX, caretY, fontSize, viewHeight,
                                             ImGui::GetWindowWidth() - style.ScrollbarSize);
        if (next.x != now.x) ImGui::SetScrollX(next.x);
        if (next.y != now.y) ImGui::SetScrollY(next.y);
        buffer.lastScrolledCursor = buffer.cursor;
    }

    // Drawn after the field so that it lands on top, and moved in by the frame padding to line up
    // with the field's own text.
    drawScriptColouring(buffer,
                        ImVec2(fieldCorner.x + style.FramePadding.x, fieldCorner.y + style.FramePadding.y),
                        ImGui::GetScrollY(), viewHeight, ImGui::GetFont(), fontSize);
    ImGui::EndChild();
}

} // namespace vc::editor
