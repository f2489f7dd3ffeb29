// The Actors tab on a map of lights of three classes (two of them script
// subclasses made by "newclass"): grouping under the filter, a selection made
// by a pending command opening and centring its row, and clicks.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "tests/editor/script_fixture.h"
#include "tests/editor/ui_harness.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>

namespace vc::test {
namespace {

class ActorsTab : public ScriptClassesFixture {
protected:
    void SetUp() override {
        ScriptClassesFixture::SetUp();
        ASSERT_TRUE(editor->newMap("Lights"));
        for (const char* name : {"SpotLight", "TriggerLight"})
            ASSERT_TRUE(command(std::string("newclass MyPkg ") + name + " Engine.Light")) << editor->statusText;
        UClass* light = objects::findClass("Engine.Light");
        UClass* spot = objects::findClass("MyPkg.SpotLight");
        UClass* trigger = objects::findClass("MyPkg.TriggerLight");
        ASSERT_TRUE(light && spot && trigger);
        for (int i = 0; i < 40; ++i)
            lights.push_back(editor->spawnActor(light, {float(i * 64), 0, 0}, {}, nullptr));
        spotLight = editor->spawnActor(spot, {0, 512, 0}, {}, nullptr);
        triggerLight = editor->spawnActor(trigger, {0, -512, 0}, {}, nullptr);
        // An actor of another class whose own name holds the filter.
        nightLight = editor->spawnActor(objects::findClass("Engine.PlayerStart"), {0, 0, 256}, {}, nullptr);
        ASSERT_TRUE(spotLight && triggerLight && nightLight);
        nightLight->name = Name("NightLightStart");
        editor->refreshActorList();
        editor->selectActor(nullptr);
        std::strcpy(editor->actorFilter.data(), "light");
        ui = std::make_unique<UiHarness>(*editor);
        editor->uiProbes.enabled = true;
        editor->browserTabRequest = "actors";
        ui->frames(2);
    }
    bool probed(const std::string& item) const { return editor->uiProbes.items.count("Actors/" + item) > 0; }
    ImVec2 centre(const std::string& item) const { return probeCentre(*editor, "Actors/" + item); }
    // The tab's scrolling region.
    static ImGuiWindow* region() {
        for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            if (std::string(window->Name).starts_with("Browser/") &&
                std::string(window->Name).find("/actors_") != std::string::npos)
                return window;
        return nullptr;
    }
    void redraw() {
        editor->uiProbes.items.clear();
        ui->frame();
    }

    std::vector<UObject*> lights;
    UObject* spotLight = nullptr;
    UObject* triggerLight = nullptr;
    UObject* nightLight = nullptr;
    std::unique_ptr<UiHarness> ui;
};

TEST_F(ActorsTab, GroupsSelectionAndClicks) {
    redraw();
    EXPECT_TRUE(probed("Light (40)"));
    EXPECT_TRUE(probed("SpotLight (1)"));
    EXPECT_TRUE(probed("TriggerLight (1)"));
    EXPECT_TRUE(probed("PlayerStart (1)"));
    EXPECT_FALSE(probed("Brush (1)"));
    // Groups start closed.
    EXPECT_FALSE(probed(lights[0]->name.toString()));

    // The user opens TriggerLight's group; a pending command then selects a
    // light far down: its group opens and its row is centred; the others stay.
    ui->click(centre("TriggerLight (1)"));
    redraw();
    EXPECT_TRUE(probed(triggerLight->name.toString()));
    UObject* far = lights[20];
    editor->pendingCommand = "select " + far->name.toString();
    redraw();
    EXPECT_EQ(editor->primaryActor, far);
    EXPECT_TRUE(probed(far->name.toString()));
    EXPECT_TRUE(probed(triggerLight->name.toString()));
    EXPECT_FALSE(probed(spotLight->name.toString()));
    redraw();
    ImGuiWindow* list = region();
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->Scroll.y, 0.0f);
    const float middle = list->InnerRect.GetCenter().y;
    EXPECT_LT(std::fabs(centre(far->name.toString()).y - middle), ImGui::GetFrameHeight());

    // Ctrl+click takes an actor out of the selection and leaves the camera.
    const Vector camera = editor->cameraLocation;
    editor->addAutomationAction(editor->frameNumber, "keydown LeftCtrl");
    ui->click(centre(far->name.toString()));
    editor->addAutomationAction(editor->frameNumber, "keyup LeftCtrl");
    ui->frame();
    EXPECT_FALSE(editor->isSelected(far));
    EXPECT_EQ(editor->cameraLocation.X, camera.X);
    EXPECT_EQ(editor->cameraLocation.Y, camera.Y);

    // A plain click selects it alone and moves the camera to it.
    UObject* next = lights[19];
    redraw();
    ui->click(centre(next->name.toString()));
    EXPECT_EQ(editor->selectedActors(), std::vector<UObject*>{next});
    EXPECT_NE(editor->cameraLocation.X, camera.X);
}

} // namespace
} // namespace vc::test
