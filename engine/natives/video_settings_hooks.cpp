/*
 * Adds rows to the game's video options page by running the page's own script function first and
 * then working on its controls. Two static tables describe the rows: Created builds a control for
 * each entry, BeforePaint lines them up again and Notify stores a changed one. No pointer to a
 * created control is kept; the later hooks recognise a row by comparing the control's Text with
 * the labels in the tables. The page's ControlOffset member serves as the cursor that stacks the
 * rows.
 */
#include "engine/natives/video_settings_hooks.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/host_hooks.h"
#include "engine/natives/script_members.h"
#include "engine/natives/ui_windows.h"
#include "engine/natives/viewport_settings.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <algorithm>

namespace vc {

namespace {

constexpr const char* kPageClass = "UMenu.UMenuVideoClientWindow";
constexpr const char* kComboClass = "UWindow.UWindowComboControl";
constexpr const char* kCheckboxClass = "UWindow.UWindowCheckbox";
constexpr float kRowHeight = 25.0f;
constexpr float kEditBoxWidth = 100.0f;
// The second Notify argument that marks a changed value; the Notify hook stores nothing for other
// codes.
constexpr uint8_t kChanged = 1;

const Name kControlOffset("ControlOffset");
const Name kScaleCombo("ScaleCombo");
const Name kDynamicLightsCheck("DynamicLightsCheck");
const Name kWinLeft("WinLeft");
const Name kWinWidth("WinWidth");
const Name kEditBoxWidthName("EditBoxWidth");
const Name kText("Text");

// A control of the class on the next row, at the template's left edge and
// width, with the row's text; the row below is the next one's.
UObject* addRow(UObject* page, const char* classPath, const UObject* sizeTemplate, const std::string& label,
                const std::string& help) {
    const float y = memberFloat(page, kControlOffset);
    UObject* control = uiCreateControlAt(page, classPath, memberFloat(sizeTemplate, kWinLeft), y,
                                         memberFloat(sizeTemplate, kWinWidth));
    uiSetControlText(control, label, help);
    return control;
}

// addRow only reads ControlOffset, so this must follow each row or the next one lands on top of
// it. The cursor starts where the page's own Created left it: from 300 the first rows lie at 300,
// 325 and 350.
void nextRow(UObject* page) {
    setMemberFloat(page, kControlOffset, memberFloat(page, kControlOffset) + kRowHeight);
}

// The stored choice of a row as an index into its choices.
int32_t shownIndex(const VideoChoiceSetting& row) {
    // The default is the row's offset, so a missing key shows choice 0. The subtraction is done in
    // 64 bits so that it cannot overflow.
    const int64_t index = int64_t(readViewportSetting(row.key, row.offset)) - row.offset;
    // A stored number outside the list shows the nearest choice: with four choices, 9 shows index
    // 3 and -2 shows index 0. The list must not be empty, or the upper bound would fall below the
    // lower one.
    return int32_t(std::clamp<int64_t>(index, 0, int64_t(row.choices.size()) - 1));
}

// The comparison is exact, including case, and works for both row types because each has a label
// member.
template <typename Row> bool hasLabel(const std::vector<Row>& rows, const std::string& text) {
    return std::any_of(rows.begin(), rows.end(), [&text](const Row& row) { return row.label == text; });
}

void storeChoice(UObject* page, UObject* control, const VideoChoiceSetting& row) {
    ScriptCall selected = ScriptCall::forEvent(control, Name("GetSelectedIndex"));
    selected.invoke();
    // Adding the offset reverses the subtraction in shownIndex, so a stored choice is shown again
    // as the same index.
    const int64_t value = int64_t(intResult(selected)) + row.offset;
    if (row.key != "DisplayMode") {
        writeViewportSetting(row.key, std::to_string(value));
        return;
    }
    // The host switches the window and stores the mode itself.
    const auto mode = DisplayMode(std::clamp<int64_t>(value, 0, 2));
    // Picking the mode that is already stored causes no switch. Without a host hook the pick is
    // dropped, since the key is not written here.
    if (mode == displayModeSetting() || !videoSettingsChangedHook) return;
    videoSettingsChangedHook(mode);
    // Runs after the hook has returned, so the page loads its settings once the host has dealt
    // with the new mode.
    ScriptCall::forEvent(page, Name("LoadAvailableSettings")).invoke();
}

} // namespace

// A label is both the text on screen and the mark by which the later hooks find the control.
// Labels must therefore stay unique across both tables; a shared one would store two keys at once.
const std::vector<VideoToggleSetting>& videoToggleSettings() {
    static const std::vector<VideoToggleSetting> rows = {
        {"Raw Mouse Input", "RawMouseInput",
         "Read the mouse without the system pointer acceleration. Wayland always does."},
        {"High Detail Textures", "UseS3TC", "Use the high resolution S3TC textures when they are installed."},
        {"Soft Particles", "SoftParticles",
         "Fade smoke and explosions where they touch walls and floors instead of cutting them off."},
        {"High Resolution Fonts", "TrueTypeFonts",
         "Draw menu and HUD text with smooth Liberation Sans letters when the text is large on screen, "
         "such as with UI Scale at 2x or more."},
    };
    return rows;
}

// The position of a choice is what gets stored, so reordering choices or inserting one changes the
// meaning of existing ini files. With offset 0, "4x" anti-aliasing is stored as 2. The UI Scale
// order matches uiScaleSetting, where 0 is automatic, 1 is unscaled and 2 to 4 are the factors.
const std::vector<VideoChoiceSetting>& videoChoiceSettings() {
    static const std::vector<VideoChoiceSetting> rows = {
        {"Display Mode",
         "DisplayMode",
         0,
         {"Windowed", "Fullscreen", "Borderless"},
         "Windowed runs in a window, Fullscreen switches the monitor to the chosen resolution, Borderless "
         "covers the desktop at its own resolution."},
        {"Anti-Aliasing",
         "Multisampling",
         0,
         {"Off", "2x", "4x", "8x"},
         "Smooth jagged edges with multisampling. Higher settings cost more performance."},
        {"Anisotropic Filtering",
         "Anisotropy",
         0,
         {"Off", "2x", "4x", "8x", "16x"},
         "Keep textures sharp when seen at an angle."},
        {"UI Scale",
         "UIScale",
         0,
         {"Auto", "Off", "2x", "3x", "4x"},
         "Draw the menus and console larger, for high resolution screens. Auto picks the size from the "
         "screen height."},
    };
    return rows;
}

void hookUMenuVideoClientWindowCreated(UObject* page, Frame& frame, void*) {
    HookArguments arguments(frame);
    // Must run before the rows are added: it is the page's own Created that sets up the template
    // controls and the ControlOffset read below.
    runClassFunction(page, kPageClass, Name("Created"), arguments);

    const UObject* scaleCombo = memberObject(page, kScaleCombo);
    for (const VideoChoiceSetting& row : videoChoiceSettings()) {
        UObject* combo = addRow(page, kComboClass, scaleCombo, row.label, row.help);
        ScriptCall::forEvent(combo, Name("SetEditable")).addBool(false).invoke();
        for (const std::string& choice : row.choices)
            ScriptCall::forEvent(combo, Name("AddItem")).addString(choice).invoke();
        // Set after the items are added, because the index refers to them.
        ScriptCall::forEvent(combo, Name("SetSelectedIndex")).addInt(shownIndex(row)).invoke();
        setMemberFloat(combo, kEditBoxWidthName, kEditBoxWidth);
        nextRow(page);
    }

    // Check boxes take their left edge and width from this control, drop-downs from ScaleCombo, so
    // each kind lines up with the page's own.
    const UObject* lightsCheck = memberObject(page, kDynamicLightsCheck);
    for (const VideoToggleSetting& row : videoToggleSettings()) {
        UObject* box = addRow(page, kCheckboxClass, lightsCheck, row.label, row.help);
        // A missing key leaves the box unchecked, and any stored number other than 0 checks it.
        setMemberBool(box, Name("bChecked"), readViewportSetting(row.key, 0) != 0);
        setMemberByte(box, Name("Align"), 0);
        nextRow(page);
    }
}

void hookUMenuVideoClientWindowBeforePaint(UObject* page, Frame& frame, void*) {
    HookArguments arguments(frame);
    runClassFunction(page, kPageClass, Name("BeforePaint"), arguments);

    const UClass* comboClass = objects::findClass(kComboClass);
    const UClass* checkboxClass = objects::findClass(kCheckboxClass);
    const UObject* scaleCombo = memberObject(page, kScaleCombo);
    const UObject* lightsCheck = memberObject(page, kDynamicLightsCheck);
    for (UObject* child : childWindows(page)) {
        const std::string text = memberString(child, kText);
        // Both class and label must match, so the page's own controls keep the layout its script
        // gave them. A class that was not found simply skips its kind of row.
        if (comboClass && child->isA(comboClass) && hasLabel(videoChoiceSettings(), text)) {
            uiSetSize(child, scaleCombo);
            setMemberFloat(child, kEditBoxWidthName, kEditBoxWidth);
        } else if (checkboxClass && child->isA(checkboxClass) && hasLabel(videoToggleSettings(), text)) {
            uiSetSize(child, lightsCheck);
        }
    }
}

void hookUMenuVideoClientWindowNotify(UObject* page, Frame& frame, void*) {
    HookArguments arguments(frame);
    runClassFunction(page, kPageClass, Name("Notify"), arguments);

    UObject* control = arguments.object(0);
    if (!control || arguments.byteAt(1) != kChanged) return;
    const std::string text = memberString(control, kText);
    // The label alone decides here, without a class test. Controls whose text is in neither table
    // fall through both loops and are left to the page's own Notify.
    for (const VideoChoiceSetting& row : videoChoiceSettings())
        if (row.label == text) storeChoice(page, control, row);
    for (const VideoToggleSetting& row : videoToggleSettings())
        if (row.label == text)
            writeViewportSetting(row.key, memberBool(control, Name("bChecked")) ? "True" : "False");
}

void registerVideoSettingsHooks() {
    // The hooks are registered under the bare class name, while runClassFunction is given the path
    // with its package.
    vm::registerScriptHook("UMenuVideoClientWindow", "Created", hookUMenuVideoClientWindowCreated);
    vm::registerScriptHook("UMenuVideoClientWindow", "BeforePaint", hookUMenuVideoClientWindowBeforePaint);
    vm::registerScriptHook("UMenuVideoClientWindow", "Notify", hookUMenuVideoClientWindowNotify);
}

} // namespace vc
