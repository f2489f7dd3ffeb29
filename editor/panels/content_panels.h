#pragma once

// The content tabs and their verbs: the Textures, Sounds, Music and Meshes
// tabs, the content dialogs, the Texture Properties window, the Mesh Viewer,
// the procedural painter, the asset verbs and File > Save Content Package.
// Methods of the editor object through this base, which sees only the map,
// selection and status states and the editor's narrow interface
// (editor/app/editor_services.h): a change to another area's state does not
// rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"
#include "editor/services/procedural_paint.h"
#include "engine/core/name.h"

#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vc {
class UClass;
class UMesh;
class UObject;
} // namespace vc

namespace vc::editor {

struct MenuEntry;

struct ContentPanels : virtual MapState, virtual SelectionState, virtual StatusState, virtual EditorServices {
    // The content tabs and windows (editor/panels/textures_tab.cpp, audio_tabs.cpp,
    // mesh_viewer.cpp, texture_properties_window.cpp).
    void drawTexturesTab();
    void drawSoundsTab();
    void drawMusicTab();
    void drawMeshesTab();
    void drawTexturePropertiesWindow();
    void drawMeshViewerWindow();
    // The texture verbs (editor/panels/texture_verbs.cpp) and the asset verbs
    // (editor/panels/asset_verbs.cpp): false when the verb is none of theirs.
    bool textureCommand(const std::string& verb, const std::string& rest);
    bool assetCommand(const std::string& verb, const std::string& rest, bool& result);
    // The audio system was started.
    bool audioStarted = false;

    // --- Content package lists, procedural paint, content dialogs ---------
    // Packages changed since their last save; sorted, unique.
    std::vector<std::string> modifiedContentPackages;
    // Each content tab's known packages (sorted, unique, read at start-up),
    // its package and that package's objects.
    std::vector<std::string> soundPackageNames;
    std::string soundPackage;
    std::vector<UObject*> soundList;
    UObject* selectedSound = nullptr;
    std::vector<std::string> musicPackageNames;
    std::string musicPackage;
    std::vector<UObject*> musicList;
    UObject* selectedMusic = nullptr;
    std::vector<std::string> meshPackageNames;
    std::string meshPackage;
    std::vector<UObject*> meshList;
    void browseSoundPackage(const std::string& packageName);
    void browseMusicPackage(const std::string& packageName);
    void browseMeshPackage(const std::string& packageName);
    // The stroke of the procedural painter, across all textures.
    ProceduralPaintState paintState;
    // One paint step at a texel of the current texture; true when it changed it.
    bool paintProceduralTexture(std::int32_t x, std::int32_t y, bool left, bool right);
    // Fields of the content dialogs, shared by them all.
    std::string requestedPopup;
    std::array<char, 512> importFile{};
    std::array<char, 512> importDataFile{};
    std::array<char, 64> importPackage{};
    std::array<char, 64> importGroup{};
    std::array<char, 64> importName{};
    std::array<char, 128> importDetail{};
    bool importMipmaps = true;
    bool importMasked = false;
    bool importLevelOfDetail = true;
    std::array<float, 3> importScale{1.0f, 1.0f, 1.0f};
    // Asks for the dialog of that title and offers the package (else the fallback) in it.
    void requestContentDialog(const std::string& title, const std::string& package,
                              const std::string& fallback);
    // Opens the popup when it is the one requested, and drops the request.
    void openRequestedPopup(const std::string& title);
    // The New Texture dialog's classes (built once), its class and size choices.
    std::vector<UClass*> textureClasses;
    std::int32_t newTextureClass = 0;
    std::int32_t newTextureWidth = 8;
    std::int32_t newTextureHeight = 8;
    void browseTexturePackage(const std::string& packageName);
    void drawProceduralPaintSection();

    // --- Textures tab, texture verbs and Texture Properties window ----------
    // Makes the package the tab's: its textures by name, its groups, all shown.
    void textureList(const std::string& packageName);
    // The content-tool row of the Textures tab.
    void drawTextureImportDialog();
    std::string texturePackage;
    std::vector<UObject*> browserTextures;
    std::vector<std::string> textureGroups;
    // Into textureGroups; -1 shows every group.
    std::int32_t textureGroupIndex = -1;
    // The grid scrolls the current texture to its middle once.
    bool scrollToCurrentTexture = false;
    std::int32_t thumbnailSize = 64;
    UObject* texturePropertiesTexture = nullptr;
    bool texturePropertiesOpen = false;

    // --- Asset verbs, Mesh Viewer, Sounds and Music tabs, Save Content menu -
    // Runs the asset command line on the package of the arguments' PACKAGE=
    // (its name into `packageName`); the reply is in the status text.
    bool runImportLine(const std::string& arguments, const std::string& line, std::string& packageName);
    // Starts the audio system unless it runs; whether it runs. A failed start is tried again next time.
    bool ensureAudioStarted();
    // The voice "playsound" started last; 0 = none.
    std::uint32_t soundVoice = 0;
    // The verbs' own steps (editor/panels/asset_verbs.cpp).
    void textureFollowUp(const std::string& arguments, const std::string& packageName, bool created);
    void meshFollowUp(const std::string& arguments, const std::string& packageName);
    bool saveContentVerb(const std::string& arguments);
    bool playSoundVerb(const std::string& path);
    bool playMusicVerb(const std::string& path);
    bool paintFractalVerb(const std::string& arguments);
    bool contentDialogVerb(const std::string& key);
    // The Mesh Viewer: its mesh (null hides it), fallback skins, sequence and view.
    void setCurrentMesh(UObject* object);
    void drawMeshPreview(ImDrawList* draw, ImVec2 origin, ImVec2 size);
    UMesh* currentMesh = nullptr;
    std::vector<UObject*> meshSkins;
    Name meshSequence;
    float meshPosition = 0.0f;
    float meshYaw = 0.0f;
    float meshPitch = 0.0f;
    float meshZoom = 1.0f;
    bool meshPlaying = false;
    bool meshWireframe = false;
    bool meshViewerOpen = false;
    // A content dialog's text field, and its action button with "Cancel": the
    // action queues the line `line` makes and closes the dialog, unless the line is empty.
    void dialogField(const char* dialog, const char* label, std::span<char> buffer);
    void dialogActions(const char* dialog, const char* action, const std::function<std::string()>& line);
    // File > Save Content Package: the packages worth saving, as a menu entry.
    MenuEntry saveContentPackageMenu();
    void drawSaveContentPackageMenu();

protected:
    ~ContentPanels() = default;
};

} // namespace vc::editor
