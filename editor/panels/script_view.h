#pragma once

// The GUI side of the script editor's text view: widths at the GUI's font,
// the coloured overlay drawn over the text field's own glyphs, and the text
// field's callback.

#include "editor/workspace/script_colouring.h"

#include <imgui.h>

#include <string_view>

namespace vc::editor {

// Measures with the font at that size, without wrapping.
TextWidth fontTextWidth(ImFont* font, float fontSize);
// Measures with the GUI's current font and size.
TextWidth guiTextWidth();

// Draws the coloured runs of the visible lines into `list`; line 0 sits at
// `origin`.
void drawScriptRuns(ImDrawList& list, const ScriptBuffer& buffer, ImVec2 origin, float scrollY, float viewHeight,
                    ImFont* font, float fontSize);
// The overlay of the view's text field: drawn into the field's own scrolling
// region (the last child window of the current window), clipped to it.
void drawScriptColouring(const ScriptBuffer& buffer, ImVec2 origin, float scrollY, float viewHeight, ImFont* font,
                         float fontSize);

// The text field's callback; its user data is the ScriptBuffer.
int scriptInputCallback(ImGuiInputTextCallbackData* data);

} // namespace vc::editor
