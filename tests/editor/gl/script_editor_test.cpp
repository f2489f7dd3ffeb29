// The Script Editor and the class defaults window in editor frames: buffers,
// tabs, the jump to a line, compiles from the open buffers, and the defaults
// grid, driven through the UI harness on the workspace tests' classes.

#include "editor/panels/script_view.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"
#include "tests/editor/script_fixture.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/kit_scripts.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vc::test {
namespace {

using editor::ScriptBuffer;

class ScriptEditor : public ScriptClassesFixture {
protected:
    void SetUp() override {
        ScriptClassesFixture::SetUp();
        ASSERT_NE(compileScriptPackage("ScriptEd", {{"Foo", workspaceSource("ScriptEd", "Foo")}}), nullptr);
        edFoo = objects::findClass("ScriptEd.Foo");
        ASSERT_NE(edFoo, nullptr);
        ui = std::make_unique<UiHarness>(*editor);
        ui->frame(); // the first frame builds the font
    }
    void TearDown() override {
        ui.reset();
        EditorFixture::TearDown();
    }

    ImGuiTabBar* scriptTabs() const {
        return UiHarness::findTabBar(UiHarness::findWindow("Script Editor"), "scripts");
    }
    ImGuiWindow* results() const { return UiHarness::findWindow("Script Editor/results", true); }
    // The centre of the message's row in the results list of the last frame.
    ImVec2 messageRow(size_t index) const {
        const ImGuiWindow* list = results();
        const float step = ImGui::GetTextLineHeight() + ImGui::GetStyle().ItemSpacing.y;
        return ImVec2(list->DC.CursorStartPos.x + 20.0f,
                      list->DC.CursorStartPos.y + step * float(index) + ImGui::GetTextLineHeight() * 0.5f);
    }
    // The text field's own window in the front tab.
    static ImGuiWindow* field() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string(window->Name).find("##source") != std::string::npos && window->Active) return window;
        return nullptr;
    }
    // Each coloured run of the pairs must lie exactly on the field's own
    // glyphs of the same text, in the token's colour.
    void expectColouredOnGlyphs(const std::vector<std::pair<std::string, editor::TokenKind>>& runs) {
        ImGuiWindow* text = field();
        ASSERT_NE(text, nullptr);
        const ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
        for (const auto& [run, kind] : runs) {
            SCOPED_TRACE(run);
            const auto drawn = UiHarness::findDrawnText(*text->DrawList, run);
            size_t coloured = 0;
            for (const UiHarness::DrawnText& over : drawn) {
                if (over.colour != editor::tokenColour(kind)) continue;
                ++coloured;
                const bool onGlyphs = std::any_of(drawn.begin(), drawn.end(), [&](const UiHarness::DrawnText& own) {
                    return own.colour == plain && own.at.x == over.at.x && own.at.y == over.at.y;
                });
                EXPECT_TRUE(onGlyphs) << over.at.x << "," << over.at.y;
            }
            EXPECT_EQ(coloured, 1u);
        }
    }
    // The scrolling view of the front tab.
    static ImGuiWindow* view() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
            const std::string name = window->Name;
            if (name.find("/view_") != std::string::npos && name.find("##source") == std::string::npos &&
                window->Active)
                return window;
        }
        return nullptr;
    }

    UClass* edFoo = nullptr;
    std::unique_ptr<UiHarness> ui;
};

TEST_F(ScriptEditor, OpenScriptMakesFindsAndRequests) {
    editor->openScript(edFoo, 0);
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    const ScriptBuffer& made = editor->scriptBuffers[0];
    const std::string source = editor::stripCarriageReturns(edFoo->scriptText->text);
    EXPECT_EQ(source.find('\r'), std::string::npos);
    EXPECT_EQ(made.text, source);
    EXPECT_EQ(made.savedText, source);
    EXPECT_EQ(made.cursor, 0);
    EXPECT_EQ(made.lastScrolledCursor, -1);
    EXPECT_EQ(made.requestedLine, 0);
    EXPECT_FALSE(made.scrollToRequested);
    EXPECT_EQ(made.lineCount(), size_t(std::count(source.begin(), source.end(), '\n') + 1));
    EXPECT_GT(made.widestLine, 0.0f);
    EXPECT_EQ(editor->scriptTabToSelect, 0);
    EXPECT_TRUE(editor->showScriptEditor);

    editor->openScript(myFoo, 0);
    ui->frames(2); // a selected tab comes to the front in the frame after
    EXPECT_EQ(editor->activeScriptBuffer, 1);
    // Line 0 on an open buffer only brings its tab to the front.
    editor->openScript(edFoo, 0);
    ASSERT_EQ(editor->scriptBuffers.size(), 2u);
    EXPECT_EQ(editor->scriptTabToSelect, 0);
    EXPECT_EQ(editor->scriptBuffers[0].requestedLine, 0);
    ui->frames(2);
    EXPECT_EQ(editor->activeScriptBuffer, 0);
    EXPECT_EQ(editor->scriptTabToSelect, -1);
    EXPECT_EQ(editor->scriptBuffers[0].cursor, 0);

    // Line 12: the view centres it, the field takes the focus, and once it is
    // active the cursor moves to the line's start.
    editor->openScript(edFoo, 12);
    EXPECT_EQ(editor->scriptBuffers[0].requestedLine, 12);
    EXPECT_TRUE(editor->scriptBuffers[0].scrollToRequested);
    ui->frames(3);
    const ScriptBuffer& jumped = editor->scriptBuffers[0];
    EXPECT_FALSE(jumped.scrollToRequested);
    EXPECT_EQ(jumped.requestedLine, 0);
    EXPECT_EQ(jumped.cursor, int32_t(jumped.lineStarts[11]));
    EXPECT_EQ(jumped.lastScrolledCursor, jumped.cursor);
    // The status names the class and the cursor's line of the front tab.
    ui->frame();
    const ImGuiWindow* window = UiHarness::findWindow("Script Editor");
    EXPECT_EQ(UiHarness::findDrawnText(*window->DrawList, "ScriptEd.Foo  Line 12").size(), 1u);
}

// The field's callback on a buffer of its own, as the field calls it.
TEST_F(ScriptEditor, InputCallbackPlacesTheCursorAndResizes) {
    ScriptBuffer buffer;
    buffer.text = "ab\ncd\nef";
    buffer.rebuildLineIndex(editor::guiTextWidth());
    struct Case {
        int32_t requested;
        int fieldLength;
        int32_t position;
    };
    const Case cases[] = {{2, 8, 3}, {99, 8, 6}, {3, 4, 4}, {0, 8, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        buffer.requestedLine = c.requested;
        ImGuiInputTextCallbackData data;
        data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
        data.UserData = &buffer;
        data.Buf = buffer.text.data();
        data.BufTextLen = c.fieldLength;
        data.CursorPos = data.SelectionStart = 5;
        data.SelectionEnd = 7;
        EXPECT_EQ(editor::scriptInputCallback(&data), 0);
        EXPECT_EQ(buffer.cursor, c.position);
        EXPECT_EQ(buffer.requestedLine, 0);
        if (c.requested > 0) {
            EXPECT_EQ(data.CursorPos, c.position);
            EXPECT_EQ(data.SelectionStart, c.position);
            EXPECT_EQ(data.SelectionEnd, c.position);
        }
    }
    ImGuiInputTextCallbackData resize;
    resize.EventFlag = ImGuiInputTextFlags_CallbackResize;
    resize.UserData = &buffer;
    resize.Buf = buffer.text.data();
    resize.BufTextLen = 300;
    editor::scriptInputCallback(&resize);
    EXPECT_EQ(buffer.text.size(), 300u);
    EXPECT_EQ(resize.Buf, buffer.text.data());
    EXPECT_EQ(buffer.text.substr(0, 8), "ab\ncd\nef");
    resize.BufTextLen = 2;
    editor::scriptInputCallback(&resize);
    EXPECT_EQ(buffer.text, "ab");
}

TEST_F(ScriptEditor, FieldKeepsTheBytesOfACutCharacter) {
    // The field decodes its text when it activates and writes it back while
    // active: a cut multi-byte sequence at the end must neither carry it past
    // the terminator nor come back as other bytes.
    const std::string source = editor::stripCarriageReturns(edFoo->scriptText->text);
    ASSERT_TRUE(std::all_of(source.begin(), source.end(), [](char c) { return uint8_t(c) < 0x80; }));
    for (const std::string cut : {"\xE2", "\xF0\x90", "\xC3"}) {
        SCOPED_TRACE(int(uint8_t(cut[0])));
        editor->scriptBuffers.clear();
        ui->frame();
        const std::string bytes = source + cut;
        editor->replaceScriptSource(edFoo, 2, bytes); // takes the focus: the field activates
        ScriptBuffer& buffer = editor->scriptBuffers[0];
        const std::string field = buffer.text;
        // Bytes past the terminator that would show up in the field's text.
        buffer.text += "QQQQ";
        buffer.text.resize(field.size());
        ui->frames(3);
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        ASSERT_NE(g.ActiveId, 0u);
        ASSERT_EQ(g.InputTextState.ID, g.ActiveId);
        // One character per ASCII byte and per byte of the cut sequence.
        EXPECT_EQ(g.InputTextState.CurLenW, int(bytes.size()));
        EXPECT_EQ(editor->scriptBuffers[0].text, field);
        EXPECT_EQ(editor::bytesFromFieldText(editor->scriptBuffers[0].text), bytes);
    }
}

TEST_F(ScriptEditor, TabsMarkersAndClosing) {
    editor->openScript(myFoo, 0);
    editor->openScript(edFoo, 0);
    ui->frames(2);
    // Two classes of one name: two tabs that read alike.
    EXPECT_EQ(UiHarness::tabLabels(scriptTabs()), (std::vector<std::string>{"Foo", "Foo"}));

    // Typing marks the buffer; deleting the character again clears the mark.
    editor->openScript(edFoo, 3);
    ui->frames(3);
    ui->type("Q");
    ui->frame();
    ScriptBuffer& edited = editor->scriptBuffers[1];
    EXPECT_TRUE(edited.modified());
    EXPECT_EQ(edited.text.substr(edited.lineStarts[2], 2), "Q/");
    ui->frame();
    EXPECT_EQ(UiHarness::tabLabels(scriptTabs()), (std::vector<std::string>{"Foo", "Foo *"}));
    ui->pressKey(SDL_SCANCODE_BACKSPACE);
    EXPECT_FALSE(editor->scriptBuffers[1].modified());
    ui->frame();
    EXPECT_EQ(UiHarness::tabLabels(scriptTabs()), (std::vector<std::string>{"Foo", "Foo"}));
    // Nothing modified: the compile runs with nothing to do.
    EXPECT_TRUE(editor->compileScripts(false));
    EXPECT_EQ(editor->statusText, "Success: Everything is up to date");

    // The close button of a modified tab asks first; each answer through
    // the verb, as a script gives it. A compile that fails keeps the tab.
    const auto mine = [&]() -> ScriptBuffer* {
        for (ScriptBuffer& buffer : editor->scriptBuffers)
            if (buffer.scriptClass == myFoo) return &buffer;
        return nullptr;
    };
    const auto clickClose = [&] {
        ui->frames(2);
        const size_t index = size_t(mine() - editor->scriptBuffers.data());
        const ImRect tab = UiHarness::tabRect(scriptTabs(), int(index));
        const float close = ImGui::GetFontSize() * 0.5f + ImGui::GetStyle().FramePadding.x;
        ui->click(ImVec2(tab.Max.x - close, (tab.Min.y + tab.Max.y) * 0.5f));
        ui->frames(2);
    };
    const auto asking = [] {
        const ImGuiWindow* question = UiHarness::findWindow("Unsaved Changes");
        return question && question->Active;
    };
    struct Case {
        const char* answer;
        const char* edit;
        bool closes;
        bool compiled;
    };
    const std::string original = editor::stripCarriageReturns(myFoo->scriptText->text);
    for (const Case& c : {Case{"cancel", "// kept\n", false, false}, Case{"save", "garbage here\n", false, false},
                          Case{"discard", "// dropped\n", true, false}, Case{"save", "// compiled\n", true, true}}) {
        SCOPED_TRACE(std::string(c.answer) + " " + c.edit);
        editor->openScript(myFoo, 0);
        mine()->text = editor::fieldTextFromBytes(original + c.edit);
        clickClose();
        ASSERT_NE(mine(), nullptr);
        ASSERT_TRUE(asking());
        EXPECT_EQ(command(std::string("answer ") + c.answer), c.answer != std::string("save") || c.compiled);
        ui->frames(2);
        EXPECT_EQ(mine() == nullptr, c.closes);
        EXPECT_EQ(editor->scriptBuffers.size(), c.closes ? 1u : 2u);
        EXPECT_EQ(editor::stripCarriageReturns(myFoo->scriptText->text).find(c.edit) != std::string::npos, c.compiled);
        EXPECT_FALSE(asking());
        if (mine()) mine()->text = mine()->savedText;
    }
    EXPECT_FALSE(command("answer save"));
    EXPECT_EQ(editor->statusText, "nothing to answer");
    // An unmodified tab closes at once.
    editor->openScript(myFoo, 0);
    clickClose();
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    EXPECT_EQ(editor->scriptBuffers[0].scriptClass, edFoo);
    EXPECT_FALSE(asking());
}

TEST_F(ScriptEditor, ResultsListWorksWithNoBufferOpen) {
    editor->scriptWorkspace.report("no class here", true);
    editor->showScriptEditor = true;
    ui->frames(2);
    ASSERT_NE(results(), nullptr);
    ui->click(messageRow(0));
    EXPECT_TRUE(editor->scriptBuffers.empty());

    // A message naming a class opens it at its line.
    const std::string broken = editor::stripCarriageReturns(edFoo->scriptText->text) + "garbage here\n";
    editor->replaceScriptSource(edFoo, 0, broken);
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    EXPECT_EQ(editor->scriptBuffers[0].text, broken);
    EXPECT_EQ(editor->scriptBuffers[0].savedText, editor::stripCarriageReturns(edFoo->scriptText->text));
    EXPECT_FALSE(editor->compileScripts(false));
    editor->scriptBuffers.clear();
    ui->frames(2);
    const auto& messages = editor->scriptWorkspace.messages();
    size_t named = messages.size();
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].scriptClass && named == messages.size()) named = i;
    ASSERT_LT(named, messages.size());
    ui->click(messageRow(named));
    ASSERT_EQ(editor->scriptBuffers.size(), 1u);
    EXPECT_EQ(editor->scriptBuffers[0].scriptClass, messages[named].scriptClass);
    ui->frames(3);
    const ScriptBuffer& opened = editor->scriptBuffers[0];
    EXPECT_EQ(opened.cursor, int32_t(opened.lineStarts[size_t(messages[named].line - 1)]));
}

TEST_F(ScriptEditor, CompileSendsModifiedBuffersWithCrLf) {
    editor->openScript(myFoo, 0);
    editor->openScript(edFoo, 0);
    ScriptBuffer& ed = editor->scriptBuffers[1];
    const std::string edited = editor::stripCarriageReturns(edFoo->scriptText->text) + "\n// one more line\n";
    ed.text = edited;
    EXPECT_TRUE(editor->compileScripts(false));
    // Only ScriptEd.Foo went to the compile, with CR LF line ends.
    EXPECT_EQ(editor->statusText, "Success: Compiled 1 class(es)");
    // The class's new text is the source less its defaults block.
    EXPECT_EQ(edFoo->scriptText->text.rfind(editor::withCarriageReturns(edited), 0), 0u);
    for (const ScriptBuffer& buffer : editor->scriptBuffers) {
        EXPECT_FALSE(buffer.modified());
        EXPECT_EQ(buffer.text, editor::stripCarriageReturns(buffer.scriptClass->scriptText->text));
    }

    // A failed compile keeps the edits and opens the first error's class at its line.
    const std::string broken = editor::stripCarriageReturns(myFoo->scriptText->text) + "var nosuchtype X;\n";
    editor->scriptBuffers[0].text = broken;
    editor->scriptTabToSelect = -1;
    EXPECT_FALSE(editor->compileScripts(false));
    EXPECT_EQ(editor->scriptBuffers[0].text, broken);
    EXPECT_TRUE(editor->scriptBuffers[0].modified());
    const auto& messages = editor->scriptWorkspace.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(editor->statusText, messages.back().text);
    const auto error = std::find_if(messages.begin(), messages.end(), [](const editor::ScriptMessage& message) {
        return message.isError && message.scriptClass;
    });
    ASSERT_NE(error, messages.end());
    EXPECT_EQ(error->scriptClass, myFoo);
    EXPECT_EQ(editor->scriptTabToSelect, 0);
    EXPECT_EQ(editor->scriptBuffers[0].requestedLine, error->line);
}

TEST_F(ScriptEditor, F7JumpsToTheErrorLine) {
    editor->openScript(edFoo, 0);
    editor->openScript(myFoo, 0);
    ui->frames(2);
    ScriptBuffer& ed = editor->scriptBuffers[0];
    const size_t start = ed.lineStarts[39];
    ed.text.replace(start, ed.lineStarts[40] - 1 - start, "\tTotal += NoSuchThing;");
    ed.rebuildLineIndex(editor::guiTextWidth());
    ui->pressKey(SDL_SCANCODE_F7); // queued in the first frame, run at the start of the second
    ASSERT_FALSE(editor->scriptWorkspace.messages().empty());
    EXPECT_EQ(editor->scriptBuffers[0].requestedLine, 40);
    ui->frames(3);
    EXPECT_EQ(editor->activeScriptBuffer, 0);
    ImGuiWindow* scrolled = view();
    ASSERT_NE(scrolled, nullptr);
    const float viewHeight = scrolled->Size.y - ImGui::GetStyle().ScrollbarSize;
    EXPECT_FLOAT_EQ(scrolled->Scroll.y, std::max(0.0f, 39.0f * ImGui::GetFontSize() - viewHeight * 0.5f));
    EXPECT_EQ(editor->scriptBuffers[0].cursor, int32_t(editor->scriptBuffers[0].lineStarts[39]));
}

// The overlay over the field's glyphs: every token kind, runs after tabs, and
// a view scrolled sideways.
TEST_F(ScriptEditor, ColouredRunsLieOnTheFieldsGlyphs) {
    const std::string wide(160, 'w');
    const std::string source = "// a line comment\n"
                               "  #exec TEXTURE IMPORT\n"
                               "\tvar\tint Count; /* opens\n"
                               "still open */ Rate = 1.5e3;\n"
                               "\tTag = 'Soldier'; Label = \"a\\\"b\";\n"
                               "plain words only\n" +
                               wide + " Defaultproperties 0x1F\n";
    editor->replaceScriptSource(edFoo, 0, source);
    ui->frame();
    // The whole window on the fixture's small display, or its right part is cut off.
    ImGuiWindow* window = UiHarness::findWindow("Script Editor");
    ImGui::SetWindowPos(window, ImVec2(100, 40));
    ImGui::SetWindowSize(window, ImVec2(600, 520));
    ui->frames(2);
    using K = editor::TokenKind;
    expectColouredOnGlyphs({{"// a line comment", K::Comment},
                            {"#exec TEXTURE IMPORT", K::Directive},
                            {"var", K::Keyword},
                            {"int", K::Keyword},
                            {"/* opens", K::Comment},
                            {"still open */", K::Comment},
                            {"1.5e3", K::Number},
                            {"'Soldier'", K::Name},
                            {"\"a\\\"b\"", K::String}});
    // Plain words get no copy.
    EXPECT_EQ(UiHarness::findDrawnText(*field()->DrawList, "plain words only").size(), 1u);

    // Scrolled sideways to the end of the wide line.
    ImGuiWindow* scrolled = view();
    ASSERT_NE(scrolled, nullptr);
    ImGui::SetScrollX(scrolled, ImGui::CalcTextSize(wide.c_str()).x);
    ui->frames(2);
    EXPECT_GT(view()->Scroll.x, 0.0f);
    expectColouredOnGlyphs({{"Defaultproperties", K::Keyword}, {"0x1F", K::Number}});
}

// The defaults window, with the property grid's rows.
class ClassDefaults : public ScriptEditor {
protected:
    static constexpr const char* kWindow = "Default Foo Properties###ClassDefaults/";
    // The value cells drawn in the next frame, top to bottom.
    std::vector<std::string> rows() {
        editor->uiProbes.enabled = true;
        editor->uiProbes.items.clear();
        ui->frame();
        std::vector<std::pair<float, std::string>> found;
        for (const auto& [key, rect] : editor->uiProbes.items) {
            if (key.rfind(kWindow, 0) != 0) continue;
            const std::string row = key.substr(std::string(kWindow).size());
            if (row.find('/') == std::string::npos && row.find("##") == std::string::npos &&
                row.rfind("header ", 0) != 0)
                found.emplace_back(rect.pos.y, row);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> list;
        for (const auto& entry : found)
            list.push_back(entry.second);
        return list;
    }
    ImVec2 cell(const std::string& row) const {
        const editor::PaneRect& rect = editor->uiProbes.items.at(kWindow + row);
        return ImVec2(rect.pos.x + 4, rect.pos.y + rect.size.y / 2);
    }
    // Clicks the value, types the text over it and presses Enter.
    void enter(const std::string& row, const std::string& text) {
        ui->click(cell(row));
        ui->frame();
        ui->pressKey(SDL_SCANCODE_END);
        for (size_t i = 0; i < 8; ++i)
            ui->pressKey(SDL_SCANCODE_BACKSPACE);
        ui->type(text);
        ui->frame();
        ui->pressKey(SDL_SCANCODE_RETURN);
    }
    int32_t& depth() { return *reinterpret_cast<int32_t*>(edFoo->defaultObject->propertyValue(Name("Depth"), 0)); }
};

TEST_F(ClassDefaults, DrawsOnlyALiveClassWithDefaults) {
    editor->showClassDefaults = true;
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(UiHarness::findWindow("Default Foo Properties###ClassDefaults", true), nullptr);
    editor->classDefaultsClass = edFoo;
    edFoo->pendingKill = true;
    EXPECT_TRUE(rows().empty());
    edFoo->pendingKill = false;
    EXPECT_TRUE(editor->showClassDefaults);

    ui->frame();
    ImGuiWindow* window = UiHarness::findWindow("Default Foo Properties###ClassDefaults");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Pos.x, 360.0f);
    EXPECT_EQ(window->Pos.y, 90.0f);
    EXPECT_EQ(window->Size.x, 460.0f);
    EXPECT_EQ(window->Size.y, 560.0f);
    // Categories in byte order, each element of an array a row of its own, no undo steps.
    const std::vector<std::string> expected = {"Depth", "Spread", "Glow", "Shades[0]", "Shades[1]", "Shades[2]"};
    EXPECT_EQ(rows(), expected);
    // Placed on first use only; the same window serves the next class.
    ImGui::SetWindowPos(window, ImVec2(50, 60));
    editor->classDefaultsClass = myFoo;
    EXPECT_TRUE(rows().empty()); // MyPkg.Foo declares nothing editable
    window = UiHarness::findWindow("Default Foo Properties###ClassDefaults");
    EXPECT_EQ(window->Pos.x, 50.0f);
}

TEST_F(ClassDefaults, EditsMarkTheClassInTheirFrameOnly) {
    editor->showClassDefaults = true;
    editor->classDefaultsClass = edFoo;
    ui->frame();
    rows();
    EXPECT_TRUE(editor->scriptWorkspace.changedClasses().empty());

    // An edit that leaves the value as it was marks nothing.
    editor->statusText = "before";
    const int32_t was = depth();
    enter("Depth", std::to_string(was));
    EXPECT_EQ(depth(), was);
    EXPECT_TRUE(editor->scriptWorkspace.changedClasses().empty());
    EXPECT_EQ(editor->statusText, "before");

    // An edit that changes the text marks the class in that frame only; no undo step.
    enter("Depth", "5");
    EXPECT_EQ(depth(), 5);
    EXPECT_EQ(editor->scriptWorkspace.changedClasses().count(edFoo), 1u);
    EXPECT_EQ(editor->statusText, "changed default properties of Foo");
    EXPECT_EQ(editor->history.undoCount(), 0u);
    editor->statusText = "later";
    ui->frame();
    EXPECT_EQ(editor->statusText, "later");

    // Back to the superclass's value: its line goes, which still counts.
    enter("Depth", "0");
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(editor->statusText, "changed default properties of Foo");
}

} // namespace
} // namespace vc::test
