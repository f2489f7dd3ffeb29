#include "editor/app/input_events.h"

#include "editor/app/editor.h"
#include "editor/app/keys.h"

#include <SDL2/SDL_keyboard.h>

#include <cstdio>
#include <limits>
#include <sstream>

namespace vc::editor {

bool expandInputAction(std::int32_t frame, const std::string& action, std::vector<InputEvent>& events) {
    std::istringstream in(action.substr(0, action.find('\n')));
    std::string word, viewName;
    in >> word;
    if (word == "clickview" || word == "dragview") {
        in >> viewName;
        word = word == "clickview" ? "click" : "drag";
    }
    const auto add = [&](std::int32_t offset, InputEventKind kind, float x, float y, std::int32_t button = 0,
                         bool pressed = false, std::int32_t key = 0, std::string text = {}) {
        const std::int64_t at = std::int64_t(frame) + offset;
        if (at > std::numeric_limits<std::int32_t>::max()) return;
        events.push_back({std::int32_t(at), kind, {x, y}, button, pressed, key, viewName, std::move(text)});
    };

    if (word == "click" || word == "rclick") {
        float x = 0, y = 0;
        in >> x >> y;
        const std::int32_t button = word == "rclick" ? 1 : 0;
        add(0, InputEventKind::MousePos, x, y);
        add(1, InputEventKind::MouseButton, x, y, button, true);
        add(2, InputEventKind::MouseButton, x, y, button, false);
    } else if (word == "drag" || word == "rdrag") {
        float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        in >> x1 >> y1 >> x2 >> y2;
        const std::int32_t button = word == "rdrag" ? 1 : 0;
        add(0, InputEventKind::MousePos, x1, y1);
        add(1, InputEventKind::MouseButton, x1, y1, button, true);
        for (int i = 1; i <= 8; ++i) {
            const float t = float(i) * 0.125f;
            add(1 + i, InputEventKind::MousePos, x1 + (x2 - x1) * t, y1 + (y2 - y1) * t);
        }
        add(10, InputEventKind::MouseButton, x2, y2, button, false);
    } else if (word == "wheel") {
        float x = 0, y = 0, amount = 0;
        in >> x >> y >> amount;
        add(0, InputEventKind::MousePos, x, y);
        add(1, InputEventKind::MouseWheel, 0, amount);
    } else if (word == "type") {
        // Everything after the one blank that follows the word.
        std::string text;
        std::getline(in, text);
        add(0, InputEventKind::Text, 0, 0, 0, false, 0, text.empty() ? text : text.substr(1));
    } else if (word == "key" || word == "keydown" || word == "keyup") {
        std::string name;
        in >> name;
        const int code = keyCode(name);
        if (code < 0) {
            std::fprintf(stderr, "unknown key %s\n", name.c_str());
            return true;
        }
        if (word != "keyup") add(0, InputEventKind::Key, 0, 0, 0, true, code);
        if (word != "keydown") add(word == "key" ? 1 : 0, InputEventKind::Key, 0, 0, 0, false, code);
    } else {
        return false;
    }
    return true;
}

// This GUI version has no input event queue and rewrites the mouse position
// and buttons from SDL in its back end's new frame, so the synthetic state is
// kept here and written over the GUI's each frame, after the back end.
void Editor::feedInputEvents(std::int32_t frame) {
    ImGuiIO& io = ImGui::GetIO();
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
