/*
 * Feeds stored input to the GUI through two context hooks and reads results back from the GUI's
 * internal state. The input methods only change members; a hook copies these into the GUI's input
 * when the next frame begins, so nothing takes effect until a frame runs. click and pressKey run
 * their own frames, while hover and type leave that to the caller. The static finders look at what
 * the latest frame left behind.
 */
#include "tests/editor/ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vc::test {

// Needs a current GUI context. The context copies each hook, so the locals may go, but it keeps
// `this` as user data, so the harness must stay at one address until its destructor removes the
// hooks.
UiHarness::UiHarness(editor::Editor& editor) : editor_(editor) {
    ImGuiContextHook hook;
    hook.Type = ImGuiContextHookType_NewFramePre;
    hook.Callback = &UiHarness::beforeNewFrame;
    hook.UserData = this;
    hook_ = ImGui::AddContextHook(ImGui::GetCurrentContext(), &hook);
    ImGuiContextHook after;
    after.Type = ImGuiContextHookType_EndFramePre;
    // The callback is a plain function pointer, so the lambda cannot capture and gets the harness
    // from the user data. It runs before the frame is closed, when windows can still be added.
    after.Callback = [](ImGuiContext*, ImGuiContextHook* own) {
        auto* self = static_cast<UiHarness*>(own->UserData);
        if (self->drawAfterUi) self->drawAfterUi();
    };
    after.UserData = this;
    afterHook_ = ImGui::AddContextHook(ImGui::GetCurrentContext(), &after);
}

UiHarness::~UiHarness() {
    // If the editor's GUI has already been shut down, the hooks went with its context and there is
    // nothing to remove.
    if (!ImGui::GetCurrentContext()) return;
    ImGui::RemoveContextHook(ImGui::GetCurrentContext(), hook_);
    ImGui::RemoveContextHook(ImGui::GetCurrentContext(), afterHook_);
}

void UiHarness::beforeNewFrame(ImGuiContext*, ImGuiContextHook* hook) {
    auto* self = static_cast<UiHarness*>(hook->UserData);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = self->mouse_;
    io.MouseDown[self->mouseButton_] = self->mouseDown_;
    // Releases come before held keys, so a key in both sets ends up down. The release set and the
    // text are emptied after use and act for one frame only, while held keys are written again
    // every frame.
    for (int key : self->keysReleased_)
        io.KeysDown[key] = false;
    self->keysReleased_.clear();
    for (int key : self->keysDown_)
        io.KeysDown[key] = true;
    if (!self->text_.empty()) io.AddInputCharactersUTF8(self->text_.c_str());
    self->text_.clear();
}

void UiHarness::frame() {
    editor_.runFrame();
}

void UiHarness::frames(int count) {
    for (int i = 0; i < count; ++i)
        frame();
}

ImVec2 probeCentre(const editor::Editor& editor, const std::string& item) {
    const auto found = editor.uiProbes.items.find(item);
    EXPECT_NE(found, editor.uiProbes.items.end()) << item;
    // The expectation above does not stop the function, so this check keeps the end iterator from
    // being dereferenced.
    if (found == editor.uiProbes.items.end()) return {-1, -1};
    return {found->second.pos.x + found->second.size.x / 2, found->second.pos.y + found->second.size.y / 2};
}

void UiHarness::hover(ImVec2 at) {
    mouse_ = at;
}

void UiHarness::click(ImVec2 at) {
    // One frame of hovering first: an item drawn over another (a tab's close
    // button) takes the mouse only from the frame after it was hovered.
    mouse_ = at;
    frame();
    mouseDown_ = true;
    frame();
    mouseDown_ = false;
    frame();
}

void UiHarness::click(ImVec2 at, int button) {
    mouseButton_ = button;
    click(at);
    // Reset only after click has run its release frame. The hook writes just the current button,
    // so an earlier reset would leave the other one pressed.
    mouseButton_ = 0;
}

void UiHarness::pressKey(int key) {
    keysDown_.insert(key);
    frame();
    keysDown_.erase(key);
    keysReleased_.insert(key);
    frame();
}

// Runs no frame. Several calls before the next frame add up to one input.
void UiHarness::type(const std::string& text) {
    text_ += text;
}

// Returns the first match in the context's window order, so with `prefix` a longer name can be
// found ahead of the exact one.
ImGuiWindow* UiHarness::findWindow(const std::string& name, bool prefix) {
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        const std::string own = window->Name;
        if (own == name || (prefix && own.compare(0, name.size(), name) == 0)) return window;
    }
    return nullptr;
}

ImGuiTabBar* UiHarness::findTabBar(ImGuiWindow* window, const char* id) {
    if (!window) return nullptr;
    return ImGui::GetCurrentContext()->TabBars.GetByKey(window->GetID(id));
}

std::vector<std::string> UiHarness::tabLabels(ImGuiTabBar* bar) {
    std::vector<ImGuiTabItem*> tabs;
    for (ImGuiTabItem& tab : bar->Tabs)
        tabs.push_back(&tab);
    // The stored order of tabs need not be the order on screen, so they are sorted by their offset
    // in the bar.
    std::sort(tabs.begin(), tabs.end(), [](const ImGuiTabItem* a, const ImGuiTabItem* b) {
        return a->Offset < b->Offset;
    });
    std::vector<std::string> labels;
    for (const ImGuiTabItem* tab : tabs) {
        const char* name = bar->GetTabName(tab);
        // Cuts off the hidden identifier part: "Grid##2" becomes "Grid".
        labels.emplace_back(name, ImGui::FindRenderedTextEnd(name));
    }
    return labels;
}

// The index counts in the bar's stored order, which can differ from the order of tabLabels. With
// the bar starting at 100, an offset of 50 and a scroll of 20, the tab begins at 130.
ImRect UiHarness::tabRect(ImGuiTabBar* bar, int index) {
    const ImGuiTabItem& tab = bar->Tabs[index];
    const float x = bar->BarRect.Min.x + tab.Offset - bar->ScrollingAnim;
    return ImRect(x, bar->BarRect.Min.y, x + tab.Width, bar->BarRect.Max.y);
}

// Recognises text by the font texture coordinates of its quads, since a draw list keeps no
// characters. The text must have been drawn with the first loaded font. Blanks are skipped, so
// "ab" also matches a drawn "a b".
std::vector<UiHarness::DrawnText> UiHarness::findDrawnText(const ImDrawList& list, std::string_view text) {
    ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    std::vector<const ImFontGlyph*> glyphs;
    // UTF-8, so that an icon is one glyph and not one per byte.
    for (const char *at = text.data(), *end = text.data() + text.size(); at < end;) {
        unsigned int c = 0;
        // Moves on by at least one byte, so the loop ends whatever the decoder returns.
        at += std::max(1, ImTextCharFromUtf8(&c, at, end));
        const ImFontGlyph* glyph = font->FindGlyph(ImWchar(c));
        if (glyph && glyph->Visible) glyphs.push_back(glyph);
    }
    std::vector<DrawnText> found;
    // With no glyphs to compare, every vertex would count as a match.
    if (glyphs.empty()) return found;
    const ImVector<ImDrawVert>& vertices = list.VtxBuffer;
    // A glyph is a quad of four vertices: its top-left corner first, its
    // bottom-right third.
    auto isGlyph = [&](int at, const ImFontGlyph* glyph) {
        return at + 3 < vertices.Size && vertices[at].uv.x == glyph->U0 && vertices[at].uv.y == glyph->V0 &&
               vertices[at + 2].uv.x == glyph->U1 && vertices[at + 2].uv.y == glyph->V1;
    };
    // Tries every vertex rather than every fourth, because other shapes in the list can leave the
    // quads at any offset. For two glyphs, a match at i covers vertices i to i + 7.
    for (int i = 0; i < vertices.Size; ++i) {
        size_t matched = 0;
        while (matched < glyphs.size() && isGlyph(i + int(matched) * 4, glyphs[matched]))
            ++matched;
        if (matched == glyphs.size()) found.push_back({vertices[i].pos, vertices[i].col});
    }
    return found;
}

} // namespace vc::test
