#include "editor/app/editor.h"
#include "editor/app/keys.h"

#include <SDL2/SDL_keyboard.h>

namespace vc::editor {

// This GUI version has no input event queue and rewrites the mouse position
// and buttons from SDL in its back end's new frame, so the synthetic state is
// kept here and written over the GUI's each frame, after the back end.
void Editor::feedInputEvents(std::int32_t frame) {
    ImGuiIO& io = ImGui::GetIO();
    // The GUI releases every key it holds when the window loses focus, as
    // happens on a display shared with other programs' windows; synthetic
    // keys stand for a user at this window and keep their state.
    if (!inputEvents.empty()) io.AppFocusLost = false;
    bool buttonThisFrame = false;
    ImVec2 buttonPos;
    for (const std::size_t index : inputEventIndex.at(frame)) {
        const InputEvent& event = inputEvents[index];
        ImVec2 at(event.position.x, event.position.y);
        if (!event.viewName.empty()) {
            const auto pane = paneRects.find(event.viewName);
            if (pane == paneRects.end()) continue;
            at = ImVec2(pane->second.pos.x + at.x * pane->second.size.x, pane->second.pos.y + at.y * pane->second.size.y);
        }
        switch (event.kind) {
        case InputEventKind::MousePos:
            syntheticMousePos = at;
            syntheticMouseActive = true;
            break;
        case InputEventKind::MouseButton:
            if (event.button >= 0 && std::size_t(event.button) < syntheticButtons.size())
                syntheticButtons[std::size_t(event.button)] = event.pressed;
            buttonThisFrame = true;
            buttonPos = at;
            break;
        case InputEventKind::Key:
            if (const KeyEntry* key = keyEntry(event.key)) {
                if (key->scancode >= 0) io.KeysDown[key->scancode] = event.pressed;
                if (event.pressed)
                    syntheticModifiers |= key->modifier;
                else
                    syntheticModifiers &= std::uint8_t(~key->modifier);
            }
            break;
        case InputEventKind::MouseWheel:
            io.MouseWheel += event.position.y;
            break;
        case InputEventKind::Text:
            io.AddInputCharactersUTF8(event.text.c_str());
            break;
        }
    }
    if (buttonThisFrame)
        io.MousePos = buttonPos;
    else if (syntheticMouseActive)
        io.MousePos = syntheticMousePos;
    for (std::size_t button = 0; button < syntheticButtons.size(); ++button)
        if (syntheticButtons[button]) io.MouseDown[button] = true;
    // Assigned, not OR-ed into the stored value: the back end writes the
    // modifiers only on real key events, so a synthetic Ctrl would never end.
    const SDL_Keymod real = SDL_GetModState();
    io.KeyCtrl = (real & KMOD_CTRL) != 0 || (syntheticModifiers & ModCtrl) != 0;
    io.KeyShift = (real & KMOD_SHIFT) != 0 || (syntheticModifiers & ModShift) != 0;
    io.KeyAlt = (real & KMOD_ALT) != 0 || (syntheticModifiers & ModAlt) != 0;
    io.KeySuper = (real & KMOD_GUI) != 0 || (syntheticModifiers & ModSuper) != 0;
}

} // namespace vc::editor
