// The property grid, the Properties panel and the multi-selection inspector,
// on a new map with an actor of the test class GridProbe (a value of every
// kind the grid draws). Setters and functions run in process; rows, text
// edits and drags run in the editor's own frames, aimed at the probes of the
// items they draw.

#include "editor/panels/actor_inspector.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/editor/editor_kit.h"
#include "tests/editor/ui_harness.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/type_builder.h"
#include "tests/workspace/workspace_fixture.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

namespace vc::test {
namespace {

using editor::InputEvent;
using editor::InputEventKind;

// Runs each test on a new map that holds one GridProbe. Tests change values through the setters or
// through queued input, then compare the stored value, the status text and the undo history.
// Clicks and drags get their coordinates from the rectangles the panel records under
// "Properties/", so a frame must be drawn before an item can be aimed at.
class PropertyGrid : public EditorFixture {
protected:
    // The order matters. The script package has to be compiled before findClass can find
    // GridPkg.GridProbe, and the map has to exist before the probe is spawned into it. A failed
    // ASSERT here makes GoogleTest skip the test body, so the tests use probeClass, light and
    // probe without checking them again.
    void SetUp() override {
        EditorFixture::SetUp();
        SDL_SetWindowSize(window, 1600, 1000);
        startEditor({});
        ASSERT_NE(compileScriptPackage("GridPkg", {{"GridProbe", workspaceSource("GridPkg", "GridProbe")}}), nullptr);
        ASSERT_TRUE(editor->newMap("Grid"));
        probeClass = objects::findClass("GridPkg.GridProbe");
        light = objects::findClass("Engine.Light");
        ASSERT_TRUE(probeClass && light);
        probe = spawn(probeClass);
        editor->uiProbes.enabled = true;
    }
    // Spawning adds no undo step: several tests take a step count, spawn more actors and still
    // expect the count to show just their own edits. The default position is the origin, which the
    // drag tests rely on when they read X as the distance moved.
    UObject* spawn(UClass* cls, const Vector& at = {}) {
        UObject* actor = editor->spawnActor(cls, at, {}, nullptr);
        editor->refreshActorList();
        return actor;
    }
    // Looks the name up in the object's own class, so it also serves for the LevelInfo and for
    // classes a test builds itself.
    static UProperty* prop(const UObject* object, const char* name) {
        return object->objectClass->findProperty(Name(name));
    }
    // Gives a reference straight into the object's storage. T must match how the property is
    // stored: uint8_t for a byte, std::string for a string, and std::vector<uint8_t> holding the
    // raw element bytes for a dynamic array. A write through it bypasses the setter, so it leaves
    // no undo step.
    template <typename T> static T& value(const UObject* object, const char* name, int32_t element = 0) {
        return *reinterpret_cast<T*>(editor::propertyValueAddress(object, prop(object, name), element));
    }
    size_t steps() const { return editor->history.undoCount(); }
    std::string lastStep() const { return editor->history.undoDescription(); }

    // Input through the editor's synthetic events, then enough frames for it to land.
    void act(const std::string& action, int frames) {
        // The action is queued for the current frame number, so it takes effect only in the frames
        // run below. With too few frames, a check after the call would see the state before the
        // input.
        editor->addAutomationAction(editor->frameNumber, action);
        for (int i = 0; i < frames; ++i)
            frame();
    }
    // Queues one raw event, offset frames after the current one. Nothing runs here; the caller
    // must draw the frames that consume it.
    void event(int32_t offset, InputEventKind kind, ImVec2 at, bool pressed = false) {
        InputEvent e;
        e.frame = editor->frameNumber + offset;
        e.kind = kind;
        e.position = {at.x, at.y};
        e.pressed = pressed;
        // The index stores the position the event is about to take in inputEvents, so this must
        // come before the push_back, while size() still equals that position.
        editor->inputEventIndex.add(e.frame, editor->inputEvents.size());
        editor->inputEvents.push_back(e);
    }
    // Probes stay in the map until it is cleared, so a false result says something about the
    // current rows only if aim() or click() emptied the map beforehand.
    bool probed(const std::string& item) const { return editor->uiProbes.items.count("Properties/" + item) != 0; }
    // Draws two frames with fresh probes, scrolls the item into the properties
    // region when it lies outside, and gives a point inside it.
    ImVec2 aim(const std::string& item, float dx = 6) {
        // Without the clear, the rectangle of a row that is no longer drawn would still be found
        // and aimed at.
        editor->uiProbes.items.clear();
        frame();
        frame();
        EXPECT_TRUE(probed(item)) << item;
        // EXPECT_TRUE records the failure but does not leave the function. This return avoids the
        // exception that at() would throw for a missing key, and the caller carries on with the
        // point (0, 0).
        if (!probed(item)) return {};
        ImGuiWindow* region = UiHarness::findWindow("Properties/properties", true);
        const editor::PaneRect* rect = &editor->uiProbes.items.at("Properties/" + item);
        if (region && (rect->pos.y < region->InnerRect.Min.y || rect->pos.y + rect->size.y > region->InnerRect.Max.y)) {
            // Puts the item's top 40 pixels below the region's top, unless ImGui clamps the
            // scroll. With the region's top at 100, no scroll and an item at 900, the new scroll
            // is 0 + 900 - 100 - 40 = 760, which moves the item to 140. The scroll applies from a
            // later frame, hence the two frames and the second lookup of the rectangle.
            ImGui::SetScrollY(region, region->Scroll.y + rect->pos.y - region->InnerRect.Min.y - 40);
            frame();
            frame();
            rect = &editor->uiProbes.items.at("Properties/" + item);
        }
        // Near the left edge and halfway down. For a row of several fields side by side this lands
        // in the first one, so location drags change X and rotation drags change Pitch.
        return ImVec2(rect->pos.x + dx, rect->pos.y + rect->size.y / 2);
    }
    // A click, and the frames a text field it opens needs to take the keyboard focus.
    void click(const std::string& item) { clickAt(aim(item)); }
    void clickAt(ImVec2 at) { act("click " + std::to_string(at.x) + " " + std::to_string(at.y), 6); }
    void key(const std::string& name) { act("key " + name, 3); }
    void type(const std::string& text) { act("type " + text, 2); }
    // Clicks the value, types the text after what it shows and presses Enter.
    void enter(const std::string& item, const std::string& text) {
        // The text is removed with End and twelve presses of Backspace, so this suits values of up
        // to 12 characters; the rest of a longer one would stay in front of the new text.
        click(item);
        key("End");
        for (int i = 0; i < 12; ++i)
            key("Backspace");
        type(text);
        key("Enter");
    }
    // Holds the left button on the item and moves the mouse right by one
    // pixel a frame over `frames` frames, then lets go.
    void drag(const std::string& item, int frames, float perFrame = 1) {
        // aim() draws frames itself, so it has to run before any event is queued: the offsets
        // below count from the frame number it leaves behind.
        const ImVec2 start = aim(item);
        event(0, InputEventKind::MousePos, start);
        // The press comes one frame after the mouse arrives, so that the item is already hovered
        // when the button goes down.
        event(1, InputEventKind::MouseButton, start, true);
        for (int i = 1; i <= frames; ++i)
            event(1 + i, InputEventKind::MousePos, ImVec2(start.x + float(i) * perFrame, start.y));
        // Releases where the last move ended, so letting go adds no movement. For 30 frames the
        // mouse arrives at offset 0, the press is at 1, the moves are at 2 to 31 and the release
        // is at 32; the 35 frames run below leave time for it to be handled.
        event(frames + 2, InputEventKind::MouseButton, ImVec2(start.x + float(frames) * perFrame, start.y), false);
        for (int i = 0; i < frames + 5; ++i)
            frame();
    }
    // Where the properties region drew the text in the last frame.
    static std::vector<UiHarness::DrawnText> drawn(const std::string& text, const char* window = "Properties") {
        // Window names are matched by prefix, which takes in the panel's child windows, such as
        // the scrolling region, as well as the panel itself.
        std::vector<UiHarness::DrawnText> all;
        for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
            if (std::string(w->Name).rfind(window, 0) != 0 || !w->DrawList) continue;
            const auto found = UiHarness::findDrawnText(*w->DrawList, text);
            all.insert(all.end(), found.begin(), found.end());
        }
        return all;
    }

    UClass* probeClass = nullptr;
    UClass* light = nullptr;
    UObject* probe = nullptr;
};

TEST_F(PropertyGrid, SetVerbsAndLevelInfoObjects) {
    editor->selectActor(probe);
    const size_t before = steps();
    EXPECT_TRUE(command("set DrawScale 2"));
    EXPECT_EQ(editor->statusText, "set DrawScale");
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Set DrawScale");
    EXPECT_EQ(value<float>(probe, "DrawScale"), 2.0f);
    ASSERT_TRUE(command("undo"));
    EXPECT_EQ(value<float>(probe, "DrawScale"), 1.0f);

    const size_t now = steps();
    // A refused value must leave everything but the status text alone: no undo step and the old
    // reference still in place.
    EXPECT_FALSE(command("set Skin NoPkg.Nothing"));
    EXPECT_EQ(editor->statusText, "cannot set Skin to NoPkg.Nothing");
    EXPECT_EQ(steps(), now);
    EXPECT_EQ(value<UObject*>(probe, "Skin"), nullptr);

    // The LevelInfo of the level, through the same setter the level verbs use.
    const std::vector<UObject*> info = editor::levelInfoObjects(editor->level);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info.front(), editor->levelInfoActor());
    // The trailing space is deliberate: the setter must store the text as given, without trimming
    // it.
    EXPECT_TRUE(editor->setPropertyText(info.front(), prop(info.front(), "Title"), 0, "Night Harbour "));
    EXPECT_EQ(value<std::string>(info.front(), "Title"), "Night Harbour ");
    EXPECT_EQ(lastStep(), "Set Title");
    // An element past ArrayDim is refused like a bad text.
    EXPECT_FALSE(editor->setPropertyText(probe, prop(probe, "IntArr"), 3, "1"));
    EXPECT_EQ(editor->statusText, "cannot set IntArr to 1");

    EXPECT_TRUE(editor::levelInfoObjects(nullptr).empty());
    ULevel empty;
    EXPECT_TRUE(editor::levelInfoObjects(&empty).empty());
    // Neither a null entry nor an actor of another class may be taken for a LevelInfo or stop the
    // search.
    empty.actors.push_back(nullptr);
    empty.actors.push_back(probe);
    EXPECT_TRUE(editor::levelInfoObjects(&empty).empty());
}

TEST_F(PropertyGrid, AssignmentRule) {
    UClass* spot = light->createSubclass(Name("GridSpotLight"));
    UClass* start = objects::findClass("Engine.PlayerStart");
    UObject* texture = objects::constructObject(objects::findClass("Engine.Texture"),
                                                objects::findOrCreatePackage(Name("GridScratch")), Name("Stone"), 0);
    ASSERT_TRUE(spot && start && texture);
    UObject* lamp = spawn(light);
    // These three are built bare, with no class to restrict them, so the cases can show what the
    // property kind alone allows: a class property takes classes but not instances, an object
    // property takes both, and an int takes no object.
    UProperty anyClass(PropertyType::ClassProperty);
    UProperty anyObject(PropertyType::ObjectProperty);
    UProperty number(PropertyType::IntProperty);
    UProperty* lightClass = prop(probe, "LightClass");
    UProperty* tex = prop(probe, "Tex");

    struct Case {
        const UProperty* property;
        UObject* object;
        bool accepted;
    };
    // LightClass takes Light and its subclasses, but neither PlayerStart nor a Light actor, since
    // an instance is not a class. Null is refused even where the type would fit. The index printed
    // on failure counts from 0 through this table.
    const std::vector<Case> cases = {
        {lightClass, light, true},      {lightClass, spot, true},     {lightClass, start, false},
        {lightClass, lamp, false},      {&anyClass, start, true},     {&anyClass, lamp, false},
        {tex, texture, true},           {tex, lamp, false},           {tex, light, false},
        {&anyObject, lamp, true},       {&anyObject, light, true},    {&number, lamp, false},
        {&number, texture, false},      {tex, nullptr, false},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(editor::propertyAcceptsObject(cases[i].property, cases[i].object), cases[i].accepted) << i;
    // An object marked for deletion is refused even by the unrestricted property. The flag is
    // reset afterwards because the checks below need the texture to be assignable again.
    texture->pendingKill = true;
    EXPECT_FALSE(editor::propertyAcceptsObject(tex, texture));
    EXPECT_FALSE(editor::propertyAcceptsObject(&anyObject, texture));
    texture->pendingKill = false;

    // Nulls skipped; the order is texture, class, actor.
    EXPECT_EQ(editor::firstAssignableObject(&anyObject, {nullptr, light, lamp}), light);
    EXPECT_EQ(editor::firstAssignableObject(&anyObject, {texture, light, lamp}), texture);
    // All three candidates fail for different reasons: the texture is not a class, PlayerStart is
    // not a Light, and the lamp is an instance. The result is then null, not the first entry.
    EXPECT_EQ(editor::firstAssignableObject(lightClass, {texture, start, lamp}), nullptr);
    EXPECT_EQ(editor::firstAssignableObject(lightClass, {texture, spot, lamp}), spot);

    // "Use" is disabled without a candidate and shows no tooltip; with the
    // current texture it assigns it.
    editor->selectActor(probe);
    click("Tex/Use");
    EXPECT_EQ(value<UObject*>(probe, "Tex"), nullptr);
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        EXPECT_FALSE(std::string(w->Name).rfind("##Tooltip", 0) == 0 && w->Active) << w->Name;
    editor->currentTexture = dynamic_cast<UTexture*>(texture);
    ASSERT_NE(editor->currentTexture, nullptr);
    const size_t before = steps();
    click("Tex/Use");
    EXPECT_EQ(value<UObject*>(probe, "Tex"), texture);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Set Tex");
    editor->currentTexture = nullptr;
    texture->pendingKill = true;
}

TEST_F(PropertyGrid, ColourStructs) {
    UProperty* tint = prop(probe, "Tint");
    EXPECT_TRUE(editor::isColorStruct(tint));
    EXPECT_FALSE(editor::isColorStruct(prop(probe, "Nest")));
    EXPECT_FALSE(editor::isColorStruct(prop(probe, "Location")));
    EXPECT_FALSE(editor::isColorStruct(nullptr));
    TypeBuilder types(TypeBuilder::Registered{}, "GridColours");
    // Has the same name and member names as a colour struct, but R is an int. It must be refused,
    // because the conversion functions treat the members as bytes.
    UStruct* intColor = types.structure("Color")
                            .prop(PropertyType::IntProperty, "R")
                            .prop(PropertyType::ByteProperty, "G")
                            .prop(PropertyType::ByteProperty, "B")
                            .prop(PropertyType::ByteProperty, "A")
                            .link();
    UProperty* intTint = types.property(PropertyType::StructProperty, "IntTint", {.structType = intColor});
    EXPECT_FALSE(editor::isColorStruct(intTint));

    struct Case {
        float in;
        uint8_t out;
    };
    uint8_t* tintValue = editor::propertyValueAddress(probe, tint, 0);
    // Channels are scaled by 255, rounded to the nearest integer and clamped: 0.5 gives 127.5 and
    // so 128, 0.2 gives 51, -0.2 gives 0 and 1.3 gives 255. The first and the fourth byte are both
    // checked, so alpha follows the same rule.
    for (const Case c : {Case{0.5f, 128}, {0.2f, 51}, {-0.2f, 0}, {1.3f, 255}, {0.0f, 0}, {1.0f, 255}}) {
        editor::floatsToColor(tint, tintValue, {c.in, c.in, c.in, c.in});
        EXPECT_EQ(value<uint8_t>(probe, "Tint"), c.out) << c.in;
        EXPECT_EQ(tintValue[3], c.out) << c.in;
    }
    // Going through bytes loses precision: 0.5 comes back as 128/255, about 0.502. These four
    // values also set the colour that the picker click below has to change.
    editor::floatsToColor(tint, tintValue, {0.0f, 1.0f, 0.2f, 0.5f});
    const std::array<float, 4> channels = editor::colorToFloats(tint, tintValue);
    EXPECT_EQ(channels[0], 0.0f);
    EXPECT_EQ(channels[1], 1.0f);
    EXPECT_EQ(channels[2], 51.0f / 255.0f);
    EXPECT_EQ(channels[3], 128.0f / 255.0f);

    // The swatch opens the picker; a click in its square writes the whole
    // struct through the setter as one step.
    editor->selectActor(probe);
    click("Tint/color");
    ImGuiContext& gui = *ImGui::GetCurrentContext();
    ASSERT_GT(gui.OpenPopupStack.Size, 0);
    ImGuiWindow* picker = gui.OpenPopupStack.back().Window;
    ASSERT_NE(picker, nullptr);
    const size_t before = steps();
    clickAt(ImVec2(picker->InnerRect.Min.x + 30, picker->InnerRect.Min.y + 30));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Set Tint");
    const uint8_t* after = editor::propertyValueAddress(probe, tint, 0);
    // The three bytes still held 0, 255 and 51 from the conversion above. The check asks only for
    // a different colour, as the exact one depends on where in the square the click lands.
    EXPECT_NE(std::vector<uint8_t>(after, after + 3), (std::vector<uint8_t>{0, 255, 51}));
}

TEST_F(PropertyGrid, RowsOfEveryKind) {
    editor->selectActor(probe);
    aim("IntArr[0]");
    for (const char* row : {"IntArr[0]", "IntArr[1]", "IntArr[2]", "Quad[3]", "IntDyn/+", "IntDyn/-", "Note"})
        EXPECT_TRUE(probed(row)) << row;
    // A fixed array gets one row per element, so IntArr with three elements has rows 0 to 2 and no
    // row under its bare name.
    EXPECT_FALSE(probed("IntArr[3]"));
    EXPECT_FALSE(probed("IntArr"));
    // Arrays of values that own memory get no buttons.
    EXPECT_TRUE(probed("StrDyn##node"));
    EXPECT_FALSE(probed("StrDyn/+"));
    EXPECT_FALSE(probed("StrDyn/-"));

    // "+" appends a 0, "-" drops the last, at 0 elements "-" does nothing.
    auto& elements = value<std::vector<uint8_t>>(probe, "IntDyn");
    const size_t before = steps();
    value<std::vector<uint8_t>>(probe, "IntDyn") = {7, 0, 0, 0};
    click("IntDyn/+");
    ASSERT_EQ(elements.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(elements.begin() + 4, elements.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(lastStep(), "Add element IntDyn");
    click("IntDyn/-");
    click("IntDyn/-");
    EXPECT_TRUE(elements.empty());
    EXPECT_EQ(lastStep(), "Remove element IntDyn");
    // One add and two removes make three steps. The direct write of {7, 0, 0, 0} adds none, and
    // neither does the "-" click on the empty array below.
    EXPECT_EQ(steps(), before + 3);
    click("IntDyn/-");
    EXPECT_EQ(steps(), before + 3);
    EXPECT_FALSE(drawn("0 elements").empty());

    // An empty string shows a blank that still enters the text edit.
    click("Note");
    EXPECT_NE(editor->propertyEditId, 0u);
    EXPECT_EQ(editor->propertyEditObject, probe);
    EXPECT_EQ(editor->propertyEditText, "");
    key("Escape");
    EXPECT_EQ(editor->propertyEditId, 0u);

    // A struct member is written in place under the struct's label.
    click("Nest##node");
    aim("Nest/Slots[1]");
    EXPECT_TRUE(probed("Nest/Inner##node"));
    EXPECT_TRUE(probed("Nest/Slots[0]"));
    const size_t nested = steps();
    enter("Nest/Slots[1]", "7");
    EXPECT_EQ(steps(), nested + 1);
    // The step carries the name of the outermost property, not of the member that was edited.
    EXPECT_EQ(lastStep(), "Set Nest");
    const UStruct* outer = prop(probe, "Nest")->structType;
    const UProperty* slots = const_cast<UStruct*>(outer)->findProperty(Name("Slots"));
    // The address of Slots[1] is worked out by hand: the start of the struct in the actor, plus
    // the member's offset, plus the size of one element to get past Slots[0].
    EXPECT_EQ(*reinterpret_cast<int32_t*>(editor::propertyValueAddress(probe, prop(probe, "Nest"), 0) +
                                          slots->offset + slots->elementSize()),
              7);
}

TEST_F(PropertyGrid, MapPointerAndFixedArrayValues) {
    TypeBuilder types(TypeBuilder::Registered{}, "GridTypes");
    UProperty* inner = types.property(PropertyType::IntProperty);
    // Flag 1 is the bit the "Editable only" filter looks at. Even with it set, a map or pointer
    // value must stay read-only: a click opens no text edit.
    UClass* cls = types.cls("GridOpaqueProbe", probeClass)
                      .prop(PropertyType::MapProperty, "Table", {.flags = 1, .inner = inner, .valueProperty = inner})
                      .prop(PropertyType::PointerProperty, "Handle", {.flags = 1})
                      .prop(PropertyType::FixedArrayProperty, "Fixed", {.flags = 1, .inner = inner, .fixedCount = 3})
                      .link();
    UObject* actor = spawn(cls);
    ASSERT_NE(actor, nullptr);
    editor->selectActor(actor);
    const size_t before = steps();
    for (const char* row : {"Table", "Handle"}) {
        click(row);
        EXPECT_EQ(editor->propertyEditId, 0u) << row;
        const std::string text = prop(actor, row)->exportText(editor::propertyValueAddress(actor, prop(actor, row), 0));
        bool grey = false;
        for (const auto& at : drawn(text))
            grey = grey || at.colour == ImGui::GetColorU32(ImVec4(0.6f, 0.6f, 0.6f, 1.0f));
        EXPECT_TRUE(grey || text.empty()) << row;
    }
    EXPECT_TRUE(probed("Fixed##node"));
    EXPECT_FALSE(drawn("3 elements").empty());
    EXPECT_EQ(steps(), before);
}

TEST_F(PropertyGrid, TextEditMode) {
    editor->selectActor(probe);
    const size_t before = steps();
    // Enter applies through the setter.
    enter("IntArr[1]", "42");
    EXPECT_EQ(value<int32_t>(probe, "IntArr", 1), 42);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Set IntArr");
    EXPECT_EQ(editor->propertyEditId, 0u);

    // The click shows the value's text; a click elsewhere applies nothing.
    click("IntArr[1]");
    EXPECT_EQ(editor->propertyEditText, "42");
    // The typed character changes only the edit buffer. The click at the left edge of the window
    // takes the focus away, and the stored 42 must survive that.
    type("9");
    clickAt(ImVec2(4, 300));
    EXPECT_EQ(editor->propertyEditId, 0u);
    EXPECT_EQ(value<int32_t>(probe, "IntArr", 1), 42);
    EXPECT_EQ(steps(), before + 1);

    // A change of the selection through the primitives ends the edit.
    UObject* other = spawn(light);
    click("IntArr[1]");
    type("5");
    editor->toggleSelected(other);
    EXPECT_EQ(editor->propertyEditId, 0u);
    // Toggling the same actor again leaves the probe selected alone, so its rows are back for the
    // next click.
    editor->toggleSelected(other);
    click("IntArr[1]");
    editor->selectActor(other);
    EXPECT_EQ(editor->propertyEditId, 0u);
    // The edit ended with the selection, so Enter must not apply its text to either actor.
    key("Enter");
    EXPECT_EQ(value<int32_t>(probe, "IntArr", 1), 42);
    EXPECT_EQ(steps(), before + 1);

    // A long text entered unchanged keeps every character.
    editor->selectActor(probe);
    // Long enough to show that neither opening the edit nor applying it cuts the text to a short
    // buffer. Entering the same text again still records a step.
    const std::string longText(1000, 'k');
    value<std::string>(probe, "Note") = longText;
    click("Note");
    EXPECT_EQ(editor->propertyEditText, longText);
    key("Enter");
    EXPECT_EQ(value<std::string>(probe, "Note"), longText);
    EXPECT_EQ(lastStep(), "Set Note");
}

TEST_F(PropertyGrid, PanelSelectionsAndCategories) {
    frame();
    frame();
    EXPECT_FALSE(drawn("No actor selected").empty());
    UObject* other = spawn(probeClass);
    editor->setSelection({probe, other});
    frame();
    EXPECT_FALSE(drawn("2 actors selected").empty());
    EXPECT_TRUE(drawn("No actor selected").empty());

    editor->selectActor(probe);
    aim("IntArr[0]");
    const auto y = [&](const std::string& header) {
        return editor->uiProbes.items.at("Properties/header " + header).pos.y;
    };
    ASSERT_TRUE(probed("header None") && probed("header Zeta") && probed("header alphagrid"));
    // Categories are sorted with case taken into account: 'N' comes before 'Z', and both come
    // before the lower-case 'a'.
    EXPECT_LT(y("None"), y("Zeta"));
    EXPECT_LT(y("Zeta"), y("alphagrid"));
    EXPECT_TRUE(probed("Hidden"));
    for (const char* row : {"Quad[0]", "Quad[1]", "Quad[2]", "Quad[3]"})
        EXPECT_TRUE(probed(row)) << row;
    EXPECT_FALSE(probed("Quad[4]"));

    click("Editable only");
    ASSERT_TRUE(editor->propertiesEditableOnly);
    // Draws with fresh probes. Otherwise the rectangles recorded before the filter was switched on
    // would make "Hidden" and "header None" look present.
    aim("IntArr[0]");
    EXPECT_FALSE(probed("Hidden"));
    EXPECT_FALSE(probed("header None"));
    EXPECT_TRUE(probed("header Zeta"));
    // With the filter on, a header may appear only if the class has an editable property in that
    // category. The prefix "Properties/header " is 18 characters long, so substr(18) leaves the
    // category name; properties without a category count under "None".
    for (const auto& [key, rect] : editor->uiProbes.items)
        if (key.rfind("Properties/header ", 0) == 0 && rect.size.y > 0) {
            const std::string category = key.substr(18);
            bool any = false;
            for (UProperty* property : probeClass->properties)
                any = any || ((property->propertyFlags & 1) &&
                              (property->category.isNone() ? "None" : property->category.toString()) == category);
            EXPECT_TRUE(any) << category;
        }
}

TEST_F(PropertyGrid, LocationAndRotationDrags) {
    editor->selectActor(probe);
    const Vector start = readField<Vector>(probe, offsets::Actor::Location);
    const size_t before = steps();
    drag("drag Location", 30);
    const Vector moved = readField<Vector>(probe, offsets::Actor::Location);
    // Thirty pixels move the actor by more than 40 units, so a pixel is worth more than one unit.
    // The changes of all those frames must still end up as a single undo step.
    EXPECT_GT(moved.X, start.X + 40);
    EXPECT_EQ(moved.Y, start.Y);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Move " + probe->name.toString());
    ASSERT_TRUE(command("undo"));
    EXPECT_EQ(readField<Vector>(probe, offsets::Actor::Location).X, start.X);

    drag("drag Rotation", 30);
    EXPECT_NE(readField<Rotator>(probe, offsets::Actor::Rotation).Pitch, 0);
    EXPECT_EQ(lastStep(), "Rotate " + probe->name.toString());
    // The undo above took the count back to its start, so the rotation alone brings it to one
    // more.
    EXPECT_EQ(steps(), before + 1);

    // A mover's key base follows its location.
    UObject* mover = spawn(objects::findClass("Engine.Mover"));
    ASSERT_NE(mover, nullptr);
    editor->selectActor(mover);
    drag("drag Location", 30);
    const Vector there = readField<Vector>(mover, offsets::Actor::Location);
    EXPECT_NE(there.X, 0.0f);
    // BasePos is compared exactly with the location, not within a tolerance. If the two drifted
    // apart, the mover's keys would no longer fit the place it was dragged to.
    EXPECT_EQ(readField<Vector>(mover, offsets::Mover::BasePos).X, there.X);
}

TEST_F(PropertyGrid, CommonClassAndText) {
    UClass* spot = light->createSubclass(Name("GridSpot"));
    UClass* start = objects::findClass("Engine.PlayerStart");
    UObject* a = spawn(light);
    UObject* b = spawn(spot);
    UObject* c = spawn(start);
    EXPECT_EQ(editor::commonBaseClass({}), nullptr);
    EXPECT_EQ(editor::commonBaseClass({b}), spot);
    EXPECT_EQ(editor::commonBaseClass({b, a}), light);
    EXPECT_EQ(editor::commonBaseClass({a, b}), light);
    UClass* shared = editor::commonBaseClass({a, c});
    ASSERT_NE(shared, nullptr);
    EXPECT_TRUE(light->isChildOf(shared) && start->isChildOf(shared));
    EXPECT_FALSE(shared == light || shared == start);
    // Proves that the shared class is the nearest one: PlayerStart derives from none of the
    // classes between Light and it. Without this loop, a more distant base such as the root class
    // would pass too.
    for (UField* below = light->superField; below && below != shared; below = below->superField)
        EXPECT_FALSE(start->isChildOf(dynamic_cast<UStruct*>(below))) << below->name.toString();

    UProperty* brightness = light->findProperty(Name("LightBrightness"));
    std::string text = "x";
    // With no objects there is nothing to disagree, so the result is true, and the text is cleared
    // of its old "x". Differing values also clear the text but give false, so a caller needs the
    // return value to tell the two apart.
    EXPECT_TRUE(editor::commonPropertyText({}, brightness, 0, text));
    EXPECT_EQ(text, "");
    writeField<uint8_t>(a, offsets::Actor::LightBrightness, 64);
    writeField<uint8_t>(b, offsets::Actor::LightBrightness, 64);
    EXPECT_TRUE(editor::commonPropertyText({a, b}, brightness, 0, text));
    EXPECT_EQ(text, "64");
    writeField<uint8_t>(b, offsets::Actor::LightBrightness, 65);
    EXPECT_FALSE(editor::commonPropertyText({a, b}, brightness, 0, text));
    EXPECT_EQ(text, "");

    // Every import runs, even after one fails.
    UProperty* skin = light->findProperty(Name("Skin"));
    // An empty list counts as a failure here, unlike in commonPropertyText, because nothing was
    // set.
    EXPECT_FALSE(editor::setPropertyOnAll({}, brightness, 0, "1"));
    EXPECT_TRUE(editor::setPropertyOnAll({a, b}, brightness, 0, "9"));
    EXPECT_EQ(readField<uint8_t>(b, offsets::Actor::LightBrightness), 9);
    EXPECT_FALSE(editor::setPropertyOnAll({a, b}, skin, 0, "NoPkg.Nothing"));
    EXPECT_FALSE(editor::setPropertyOnAll({a, b}, brightness, 5, "3"));
}

TEST_F(PropertyGrid, InspectorEditsEverySelectedActor) {
    UObject* a = spawn(light, {0, 0, 0});
    UObject* b = spawn(light, {100, 0, 0});
    writeField<uint8_t>(a, offsets::Actor::LightBrightness, 10);
    writeField<uint8_t>(b, offsets::Actor::LightBrightness, 20);
    editor->setSelection({a, b});
    aim("LightBrightness");
    EXPECT_FALSE(drawn("Common class " + light->pathName()).empty());
    bool grey = false;
    for (const auto& at : drawn("(multiple values)"))
        grey = grey || at.colour == ImGui::GetColorU32(ImVec4(0.6f, 0.6f, 0.6f, 1.0f));
    EXPECT_TRUE(grey);

    const size_t before = steps();
    click("LightBrightness");
    EXPECT_NE(editor->propertyEditId, 0u);
    // An edit over several actors belongs to no single object, so the object stays null, and the
    // text starts empty because the values 10 and 20 differ.
    EXPECT_EQ(editor->propertyEditObject, nullptr);
    EXPECT_EQ(editor->propertyEditText, "");
    type("100");
    key("Enter");
    EXPECT_EQ(editor->statusText, "set LightBrightness on 2 actors");
    EXPECT_EQ(readField<uint8_t>(a, offsets::Actor::LightBrightness), 100);
    EXPECT_EQ(readField<uint8_t>(b, offsets::Actor::LightBrightness), 100);
    // Both actors are changed under one step, so a single undo covers the whole selection.
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(lastStep(), "Set LightBrightness");

    enter("Skin", "NoPkg.Nothing");
    EXPECT_EQ(editor->statusText, "cannot set Skin");
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(readField<UObject*>(a, offsets::Actor::Skin), nullptr);
    EXPECT_EQ(readField<UObject*>(b, offsets::Actor::Skin), nullptr);

    // Movers moved together keep their keys with them.
    UClass* moverClass = objects::findClass("Engine.Mover");
    UObject* m1 = spawn(moverClass, {0, 0, 0});
    UObject* m2 = spawn(moverClass, {0, 500, 0});
    editor->setSelection({a, b, m1, m2});
    drag("drag Location", 30);
    // The first light starts at X 0, so its new X is the distance dragged. The others must have
    // moved by the same amount: the second light from 100 to 100 + dx, both movers from 0 to dx.
    // The small tolerance allows for float rounding.
    const float dx = readField<Vector>(a, offsets::Actor::Location).X;
    EXPECT_GT(dx, 40.0f);
    EXPECT_NEAR(readField<Vector>(b, offsets::Actor::Location).X, 100 + dx, 1e-3);
    EXPECT_NEAR(readField<Vector>(m2, offsets::Actor::Location).X, dx, 1e-3);
    EXPECT_NEAR(readField<Vector>(m1, offsets::Mover::BasePos).X, dx, 1e-3);
    EXPECT_NEAR(readField<Vector>(m2, offsets::Mover::BasePos).X, dx, 1e-3);
    // Two steps since the count was taken: the brightness and this move. The refused Skin and the
    // spawned movers added none.
    EXPECT_EQ(steps(), before + 2);
    EXPECT_EQ(lastStep(), "Move 4 actors");

    // A click without a move still leaves its (empty) step.
    click("drag Location");
    EXPECT_EQ(readField<Vector>(a, offsets::Actor::Location).X, dx);
    EXPECT_EQ(steps(), before + 3);
    EXPECT_EQ(lastStep(), "Move 4 actors");
}

} // namespace
} // namespace vc::test
