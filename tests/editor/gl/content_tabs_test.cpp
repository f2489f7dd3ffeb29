// The Sounds, Music and Meshes tabs, the Mesh Viewer and the Save Content
// Package menu drawn in the editor's own frames.

#include "tests/editor/asset_files.h"
#include "tests/editor/gl/panel_shot.h"
#include "tests/editor/ui_harness.h"

#include "editor/app/main_menu.h"
#include "editor/panels/mesh_preview.h"
#include "engine/audio/audio_system.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string_view>

namespace vc::test {
namespace {

using Names = std::vector<std::string>;

class ContentTabs : public AssetFilesFixture {
protected:
    void prepareGameData(const std::filesystem::path& dir) override {
        std::filesystem::create_directories(dir / "Sounds");
        for (const char* name : {"Ambient.vax", "Doors.vax", "Weapons.vax", "notes.txt"})
            std::ofstream(dir / "Sounds" / name) << "x";
    }
    void SetUp() override {
        AssetFilesFixture::SetUp();
        if (HasFatalFailure()) return;
        // Room for the Browser's lines and the viewer's whole first row.
        SDL_SetWindowSize(window, 1280, 1024);
        ui = std::make_unique<UiHarness>(*editor);
        editor->uiProbes.enabled = true;
        // Two clicks make a double click however long the frames take.
        ImGui::GetIO().MouseDoubleClickTime = 1e6f;
    }
    void TearDown() override {
        ui.reset();
        AssetFilesFixture::TearDown();
    }
    void showTab(const char* key) {
        editor->browserTabRequest = key;
        freshFrame();
        freshFrame();
    }
    void freshFrame() {
        editor->uiProbes.items.clear();
        ui->frame();
    }
    bool probed(const std::string& item) const { return editor->uiProbes.items.contains(item); }
    // Whether a window of that name, or one of its child windows, drew the text in the last frame.
    static bool drawn(const std::string& window, const std::string& text) {
        for (ImGuiWindow* found : ImGui::GetCurrentContext()->Windows)
            if (std::string_view(found->Name).starts_with(window) && found->Active &&
                !UiHarness::findDrawnText(*found->DrawList, text).empty())
                return true;
        return false;
    }

    std::unique_ptr<UiHarness> ui;
};

TEST_F(ContentTabs, SoundsTabListsSelectsAndPlays) {
    showTab("sounds");
    // Files that hold no sound are not listed.
    EXPECT_EQ(editor->soundPackageNames, (Names{"KitSounds"}));
    ASSERT_TRUE(command("audioimport FILE=Beep.wav PACKAGE=MySounds"));
    EXPECT_EQ(editor->soundPackageNames, (Names{"KitSounds", "MySounds"}));
    showTab("sounds");
    ASSERT_TRUE(probed("Sounds/Beep"));
    EXPECT_FALSE(probed("Sounds/Play"));

    editor->statusText = "before";
    ui->click(probeCentre(*editor, "Sounds/Beep"));
    freshFrame();
    ASSERT_NE(editor->selectedSound, nullptr);
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_EQ(editor->soundVoice, 0u);
    EXPECT_TRUE(probed("Sounds/Play"));
    auto* sound = dynamic_cast<USound*>(editor->selectedSound);
    ASSERT_NE(sound, nullptr);
    char line[128];
    std::snprintf(line, sizeof line, "%s, %zu bytes, %.2f s", sound->format.c_str(), sound->data.size(), 2.0);
    EXPECT_TRUE(drawn("Browser", line)) << line;

    // Stop with nothing playing leaves the status; a double click plays.
    ui->click(probeCentre(*editor, "Sounds/Stop"));
    freshFrame();
    EXPECT_EQ(editor->statusText, "before");
    const ImVec2 beep = probeCentre(*editor, "Sounds/Beep");
    ui->click(beep);
    ui->click(beep);
    freshFrame();
    EXPECT_EQ(editor->statusText, "playing Beep");
    EXPECT_NE(editor->soundVoice, 0u);
}

TEST_F(ContentTabs, MusicTabShowsWhatPlays) {
    showTab("music");
    EXPECT_TRUE(drawn("Browser", "(choose)"));
    EXPECT_FALSE(probed("Music/Play"));
    UMusic* tune = makeTune("Tunes", "Tune");
    ASSERT_NE(tune, nullptr);
    ASSERT_TRUE(command("browsemusic Tunes"));
    EXPECT_EQ(editor->selectedMusic, tune);
    showTab("music");
    ASSERT_TRUE(probed("Music/Play"));
    EXPECT_FALSE(drawn("Browser", "Playing"));
    ui->click(probeCentre(*editor, "Music/Play"));
    freshFrame();
    EXPECT_EQ(editor->statusText, "playing Tune");
    EXPECT_TRUE(drawn("Browser", "Playing Tune order"));
    ui->click(probeCentre(*editor, "Music/Stop"));
    freshFrame();
    EXPECT_FALSE(drawn("Browser", "Playing Tune order"));

    // A double click on a package without music browses it and plays nothing.
    ASSERT_TRUE(command("browsemusic Empty"));
    showTab("music");
    editor->statusText = "before";
    const ImVec2 empty = probeCentre(*editor, "Music/Empty");
    ui->click(empty);
    ui->click(empty);
    freshFrame();
    EXPECT_EQ(editor->musicPackage, "Empty");
    EXPECT_EQ(editor->selectedMusic, nullptr);
    EXPECT_EQ(editor->statusText, "before");
}

TEST_F(ContentTabs, MeshViewerAndMeshesTab) {
    UMesh* mesh = importTetra("M", "");
    ASSERT_NE(mesh, nullptr);
    showTab("meshes");
    ASSERT_TRUE(probed("Meshes/Tetra"));
    editor->meshViewerOpen = false;
    editor->currentMesh = nullptr;
    ui->click(probeCentre(*editor, "Meshes/Tetra"));
    freshFrame();
    EXPECT_EQ(editor->currentMesh, mesh);
    EXPECT_TRUE(editor->meshViewerOpen);
    // Wide enough for the whole first row of the canvas.
    ImGui::SetWindowSize("Mesh Viewer", ImVec2(880, 520));
    freshFrame();
    EXPECT_TRUE(drawn("Mesh Viewer", "M.Tetra  Mesh  4 verts  2 frames  4 triangles"));
    EXPECT_TRUE(probed("Mesh Viewer/All (2)"));
    char frameLine[64];
    std::snprintf(frameLine, sizeof frameLine, "Frame 0/2  Rate %.1f", double(mesh->sequences[0].rate));
    EXPECT_TRUE(drawn("Mesh Viewer", frameLine)) << frameLine;

    // Filled: the untextured colour of each drawn level; wireframe: outlines only.
    ImGuiWindow* canvas = UiHarness::findWindow("Mesh Viewer/meshCanvas", true);
    ASSERT_NE(canvas, nullptr);
    const auto countColour = [&](ImU32 colour) {
        size_t n = 0;
        for (const ImDrawVert& v : canvas->DrawList->VtxBuffer)
            n += v.col == colour;
        return n;
    };
    // The shades depend on the view's angles only, not on where the canvas lies.
    std::vector<Vector> points;
    mesh->frameVertices(mesh->findSequence(editor->meshSequence), points, 0.0f);
    const std::vector<editor::PreviewTriangle> expected = editor::meshPreviewTriangles(
        points, mesh->buildTriangles(), {editor->meshYaw, editor->meshPitch, 1.0f, 0.0f, 0.0f, 100.0f, 100.0f});
    ASSERT_EQ(expected.size(), 4u);
    std::set<std::uint8_t> levels;
    for (const editor::PreviewTriangle& t : expected)
        levels.insert(t.level);
    size_t filled = 0;
    for (std::uint8_t level : levels)
        filled += countColour(editor::previewUntexturedColour(level));
    EXPECT_EQ(filled, 3 * expected.size());
    EXPECT_EQ(countColour(editor::kPreviewWireColour), 0u);
    editor->meshWireframe = true;
    freshFrame();
    canvas = UiHarness::findWindow("Mesh Viewer/meshCanvas", true);
    ASSERT_NE(canvas, nullptr);
    EXPECT_GT(countColour(editor::kPreviewWireColour), 0u);
    for (std::uint8_t level : levels)
        EXPECT_EQ(countColour(editor::previewUntexturedColour(level)), 0u) << int(level);

    // Without sequences: an empty list, no frame line, and playing stays put.
    mesh->sequences.clear();
    editor->setCurrentMesh(mesh);
    editor->meshPlaying = true;
    editor->meshPosition = 0.25f;
    freshFrame();
    freshFrame();
    EXPECT_FALSE(probed("Mesh Viewer/All (2)"));
    EXPECT_FALSE(drawn("Mesh Viewer", "Frame"));
    EXPECT_EQ(editor->meshPosition, 0.25f);
    // The close box hides the viewer; the mesh stays.
    editor->meshViewerOpen = false;
    freshFrame();
    EXPECT_EQ(UiHarness::findWindow("Mesh Viewer")->Active, false);
    EXPECT_EQ(editor->currentMesh, mesh);
}

// The viewer of the tetrahedron as the preview draws it, against its reference.
TEST_F(ContentTabs, MeshViewerShot) {
    ASSERT_NE(importTetra("M", ""), nullptr);
    // Opaque, so the panes behind stay out of the shot.
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg].w = 1.0f;
    ImGui::GetStyle().Colors[ImGuiCol_ChildBg].w = 1.0f;
    freshFrame();
    ImGui::SetWindowFocus("Mesh Viewer");
    editor->meshYaw = 0.6f;
    freshFrame();
    freshFrame();
    ImGuiWindow* viewer = UiHarness::findWindow("Mesh Viewer");
    ASSERT_NE(viewer, nullptr);
    // The controls above the view show whole inside the window, the frame
    // and rate line among them, and the view takes the room left below.
    float bottom = 0;
    for (const char* item : {"Play", "Wireframe", "Position", "Frame"}) {
        const auto found = editor->uiProbes.items.find(std::string("Mesh Viewer/") + item);
        ASSERT_NE(found, editor->uiProbes.items.end()) << item;
        const editor::PaneRect rect = found->second;
        EXPECT_TRUE(viewer->InnerRect.Contains(
            ImRect(rect.pos, ImVec2(rect.pos.x + rect.size.x, rect.pos.y + rect.size.y))))
            << item;
        bottom = std::max(bottom, rect.pos.y + rect.size.y);
    }
    const editor::PaneRect view = editor->uiProbes.items.at("Mesh Viewer/meshView");
    EXPECT_GE(view.pos.y, bottom);
    EXPECT_GE(view.size.y, 300.0f);
    const PanelShot shot = shootWindow(*editor, *viewer);
    ASSERT_FALSE(shot.rgba.empty());
    EXPECT_TRUE(matchesPanelReference(shot, "mesh_viewer.bmp"));
}

TEST_F(ContentTabs, SaveContentPackageMenu) {
    auto entries = [&] {
        Names names;
        for (const editor::MenuEntry& entry : editor->saveContentPackageMenu().entries())
            names.push_back(entry.label + (entry.shortcut.empty() ? "" : " (" + entry.shortcut + ")"));
        return names;
    };
    EXPECT_FALSE(editor->saveContentPackageMenu().enabled);
    EXPECT_TRUE(entries().empty());

    ASSERT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P"));
    ASSERT_EQ(editor->texturePackage, "P");
    EXPECT_TRUE(editor->saveContentPackageMenu().enabled);
    EXPECT_EQ(entries(), (Names{"P (modified)"}));
    ASSERT_TRUE(command("savecontent P"));
    EXPECT_EQ(entries(), (Names{"P"}));

    // Only modified: gone after its save.
    ASSERT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=Other"));
    editor->texturePackage = "P";
    editor->meshPackage = "Meshy";
    EXPECT_EQ(entries(), (Names{"Other (modified)", "P", "Meshy"}));
    ASSERT_TRUE(command("savecontent Other"));
    EXPECT_EQ(entries(), (Names{"P", "Meshy"}));

    // A painted package comes before the tabs' packages; choosing queues its save.
    editor->modifiedContentPackages = {"F"};
    EXPECT_EQ(entries(), (Names{"F (modified)", "P", "Meshy"}));
    const std::vector<editor::MenuEntry> items = editor->saveContentPackageMenu().entries();
    ASSERT_TRUE(items[0].action());
    EXPECT_EQ(editor->pendingCommand, "savecontent F");
}

} // namespace
} // namespace vc::test
