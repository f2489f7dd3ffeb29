/*
 * Lays token colours over a multi-line text field and keeps the script buffer in step with that
 * field. The overlay finds the field's child window, clips to it and draws each run of the visible
 * lines at the x its preceding text measures, so the coloured glyphs land on the field's own. The
 * callback follows the field's resizes and cursor, and carries out a pending line jump.
 */
#include "editor/panels/script_view.h"

#include <imgui_internal.h>

#include <cfloat>

namespace vc::editor {

// The returned function holds the bare font pointer, so the font must outlive it.
TextWidth fontTextWidth(ImFont* font, float fontSize) {
    return [font, fontSize](std::string_view text) {
        return font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
    };
}

TextWidth guiTextWidth() {
    if (ImGui::GetFont()) return fontTextWidth(ImGui::GetFont(), ImGui::GetFontSize());
    // Before the first frame the GUI has no current font yet: its first one.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (atlas->Fonts.empty()) return [](std::string_view) { return 0.0f; };
    return fontTextWidth(atlas->Fonts[0], atlas->Fonts[0]->FontSize);
}

void drawScriptRuns(ImDrawList& list, const ScriptBuffer& buffer, ImVec2 origin, float scrollY, float viewHeight,
                    ImFont* font, float fontSize) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const VisibleLines lines = visibleLines(scrollY, style.FramePadding.y, fontSize, viewHeight,
                                            buffer.lineCount());
    std::string_view line;
    float y = 0.0f;
    // Reads `line` and `y` by reference: the loop below must set both before it scans a line.
    // Colour 0 leaves the field's own glyphs showing.
    const std::function<void(const TokenRun&)> draw = [&](const TokenRun& run) {
        const uint32_t colour = tokenColour(run.kind);
        if (colour == 0) return;
        const char* begin = line.data();
        const float x = run.start == 0
                            ? 0.0f
                            : font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, begin, begin + run.start).x;
        list.AddText(font, fontSize, ImVec2(origin.x + x, y), colour, begin + run.start, begin + run.end, 0.0f,
                     nullptr);
    };
    for (size_t i = lines.first; i < lines.end; ++i) {
        line = buffer.line(i);
        y = origin.y + float(i) * fontSize;
        scanScriptLine(line, buffer.lineInComment[i] != 0, &draw);
    }
}

void drawScriptColouring(const ScriptBuffer& buffer, ImVec2 origin, float scrollY, float viewHeight, ImFont* font,
                         float fontSize) {
    // The multi-line field draws its text in a child window of its own, the
    // newest child of the view after the field.
    ImGuiWindow* view = ImGui::GetCurrentWindow();
    // Works only right after the field is submitted, while it is still the newest child.
    if (view->DC.ChildWindows.Size == 0) return;
    ImGuiWindow* field = view->DC.ChildWindows.back();
    field->DrawList->PushClipRect(field->ClipRect.Min, field->ClipRect.Max, false);
    drawScriptRuns(*field->DrawList, buffer, origin, scrollY, viewHeight, font, fontSize);
    field->DrawList->PopClipRect();
}

int scriptInputCallback(ImGuiInputTextCallbackData* data) {
    auto* buffer = static_cast<ScriptBuffer*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        // Resizing can move the string's storage, so the field must be given the new pointer.
        buffer->text.resize(size_t(data->BufTextLen));
        data->Buf = buffer->text.data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        // A positive line is a pending jump; clearing it makes the jump happen once, after which
        // the user's cursor is followed again.
        if (buffer->requestedLine > 0) {
            const int32_t position = requestedLinePosition(*buffer, data->BufTextLen);
            data->CursorPos = data->SelectionStart = data->SelectionEnd = position;
            buffer->requestedLine = 0;
            buffer->cursor = position;
        } else {
            buffer->cursor = data->CursorPos;
        }
    }
    return 0;
}

} // namespace vc::editor
