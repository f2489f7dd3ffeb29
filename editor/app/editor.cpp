/*
 * Runs the editor's life around an SDL window: init starts the engine, lists the content and opens
 * the start map, then run repeats frames until something clears the running flag. Each frame takes
 * in events, runs one queued command, builds the ImGui interface, draws it, performs the scripted
 * actions and swaps the buffers. Windows ask for later work through shared fields, such as a
 * pending command or a tab request, which the frame loop consumes. The constructor only stores its
 * inputs and hooks the undo history, so init must come before run.
 */
#include "editor/app/editor.h"
#include "engine/render/scene_renderer.h"

#include "editor/app/icon_font.h"
#include "editor/app/keys.h"
#include "editor/panels/content_lists.h"
#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"

#include <SDL2/SDL.h>
#include <epoxy/gl.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#ifndef KELVOX_DEFAULT_GAME_DATA
// Used only when the build defines no folder of its own.
#define KELVOX_DEFAULT_GAME_DATA "game-data"
#endif

namespace vc::editor {

// Rows are in display order. The key is what browserTabRequest is compared with, so renaming one
// breaks the verbs that ask for that tab. The size must match the rows: a missing row would leave
// a null draw pointer for drawUi to call.
const std::array<BrowserTab, 8> Editor::browserTabs = {{
    {"actors", "Actors", 0xFAFA, &Editor::drawActorsTab},
    {"classes", "Classes", 0xEE9D, &Editor::drawClassesTab},
    {"textures", "Textures", 0xEB0A, &Editor::drawTexturesTab},
    {"brush", "Brush", 0xEBB8, &Editor::drawBuilderPanel},
    {"surface", "Surface", 0xF51B, &Editor::drawSurfaceTab},
    {"sounds", "Sounds", 0xEB51, &Editor::drawSoundsTab},
    {"music", "Music", 0xEAFC, &Editor::drawMusicTab},
    {"meshes", "Meshes", 0xEF23, &Editor::drawMeshesTab},
}};

float browserWidth(float width) {
    // A fifth of the width within limits: 1280 gives 256, anything under 900 gives 180 and
    // anything over 1600 gives 320.
    return std::clamp(0.2f * width, 180.0f, 320.0f);
}

float propertiesWidth(float width) {
    return std::clamp(0.24f * width, 220.0f, 400.0f);
}

std::vector<std::string> listPackageNames(const std::filesystem::path& folder, const std::string& extension) {
    std::vector<std::string> names;
    // Looks at this folder only, not below it. The extension includes its dot and is compared with
    // case; a folder that cannot be opened throws.
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension) names.push_back(entry.path().stem().string());
    // Directory order is unspecified, so the names are sorted, by character code: capitals come
    // before small letters.
    std::sort(names.begin(), names.end());
    return names;
}

bool keyPressed(int key, bool repeat) {
    const int scancode = keyScancode(key);
    // A key without a scancode is negative and counts as not pressed; ImGui would use it as an
    // array index.
    return scancode >= 0 && ImGui::IsKeyPressed(scancode, repeat);
}

Editor::Editor(SDL_Window* window, const EditorOptions& options, const std::filesystem::path& gameProgramPath)
    : window(window), options(options), gameProgramPath(gameProgramPath) {
    // A step begun while an actor drag runs would drop the drag's own step
    // with its moves: the drag ends first, its moves committed.
    history.beforeBegin = [this] {
        if (draggingActors || gizmoDragging) endActorDrag(actorDragIntact());
    };
}

Editor::~Editor() {
    // First, because the installed handler points at this object.
    restoreCriticalHandler();
    releasePaneTargets();
    releaseViewTarget();
    if (audioStarted) audio::AudioSystem::instance().shutdown();
}

void Editor::init() {
    logCapture.start();
    objects::setEditorMode(true);
    const std::filesystem::path gameData = findGameDataDirectory(KELVOX_DEFAULT_GAME_DATA);
    startEngine(gameData.string());
    // Installed after the engine has started, so a critical error during startup still goes to the
    // handler that was there before.
    installCriticalHandler();
    // Frees any earlier renderer before the new one is built; the assignment alone would have both
    // alive at once.
    sceneRenderer.reset();
    sceneRenderer = std::make_unique<SceneRenderer>();
    mapNames = listPackageNames(gameData / "Maps", ".vkm");
    // The results come back in the order of the groups, so the four moves below must keep the same
    // order. The last group gathers two mesh classes into one list.
    std::vector<std::vector<std::string>> holding =
        packagesHolding({{"Texture"}, {"Sound"}, {"Music"}, {"Mesh", "LodMesh"}});
    texturePackages = std::move(holding[0]);
    soundPackageNames = std::move(holding[1]);
    musicPackageNames = std::move(holding[2]);
    meshPackageNames = std::move(holding[3]);
    buildClassList();
    if (!options.newMap.empty()) {
        newMap(options.newMap);
    } else if (options.mapOmitted && !objects::packageKnown(Name(options.map))) {
        // Nothing was asked for: a missing start map is no error to greet a user with.
        newMap("Untitled");
    } else {
        // A bare name is a file of the working folder only when no package
        // answers to it, so the map search keeps its say.
        const std::filesystem::path mapFile = options.map;
        // With an error code the check does not throw; a path that cannot be examined counts as no
        // file.
        std::error_code error;
        if (std::filesystem::is_regular_file(mapFile, error) &&
            (mapFile.has_parent_path() || !objects::packageKnown(Name(options.map))))
            openMapFile(mapFile);
        else
            openMap(options.map);
    }
    // Needs the map's actors, so it follows the opening of the map.
    if (!options.select.empty()) command("select " + options.select);
    for (const FrameAction& action : options.actions)
        addAutomationAction(action.frame, action.action);
}

void Editor::run() {
    while (running)
        runFrame();
}

void Editor::runFrame() {
    reapPlayedGames();
    SDL_Event event;
    // Closing the last window also posts a quit; only a quit of its own
    // (a signal) ends the editor without asking about unsaved work.
    bool windowClosed = false;
    // SDL posts the window's close event ahead of the quit it causes, so the flag is already set
    // when that quit arrives.
    while (SDL_PollEvent(&event)) {
        ImGui_ImplSDL2_ProcessEvent(&event);
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE) {
            windowClosed = true;
            quitOrAsk();
        } else if (event.type == SDL_QUIT && !windowClosed) {
            running = false;
        }
    }
    if (!pendingCommand.empty()) {
        // Emptied first, so the command may queue the next one.
        const std::string line = std::move(pendingCommand);
        // A moved-from string may still hold text, which would run the same command again next
        // frame.
        pendingCommand.clear();
        command(line);
    }
    int width = 0, height = 0;
    // The size in pixels, which can exceed the window's own size on high-density displays; the
    // viewport and the screenshot need pixels.
    SDL_GL_GetDrawableSize(window, &width, &height);

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // Comes after the SDL backend has written the real mouse state, so the synthetic input
    // overrides it, and before ImGui::NewFrame reads it.
    feedInputEvents(frameNumber);
    ImGui::NewFrame();
    drawUi(width, height);
    ImGui::Render();
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.12f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    runFrameActions(frameNumber, width, height);

    ++frameNumber;
    // With a limit of 3, frames 0, 1 and 2 run and the loop ends when the counter reaches 3; 0
    // means no limit. The screenshot is taken before the swap, after which the back buffer's
    // contents are undefined.
    if (options.frames > 0 && frameNumber >= options.frames) {
        if (!options.screenshot.empty() && !saveScreenshot(width, height, options.screenshot))
            screenshotFailed = true;
        running = false;
    }
    SDL_GL_SwapWindow(window);
}

void Editor::drawUi(int width, int height) {
    // Read before anything is drawn, so a popup that closes during this frame still counts as open
    // for the whole of it.
    anyPopupOpen = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
    drawMainMenu();
    selectActorsTab = selectActorsTabRequest;
    // Cleared before the tabs are drawn, so a request raised while drawing survives to the next
    // frame.
    selectActorsTabRequest = false;

    const float menuHeight = ImGui::GetFrameHeight();
    const float w = float(width), h = float(height);
    const float browser = browserWidth(w);
    const float properties = propertiesWidth(w);
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse;

    ImGui::SetNextWindowPos(ImVec2(0, menuHeight));
    ImGui::SetNextWindowSize(ImVec2(browser, h - menuHeight));
    if (ImGui::Begin("Browser", nullptr, fixed)) {
        // Scroll rather than shrink: a narrow browser would cut every label down to its icon and "...".
        if (ImGui::BeginTabBar("browserTabs", ImGuiTabBarFlags_FittingPolicyScroll)) {
            for (const BrowserTab& tab : browserTabs) {
                ImGuiTabItemFlags flags = 0;
                if (browserTabRequest == tab.key || (selectActorsTab && std::strcmp(tab.key, "actors") == 0))
                    flags |= ImGuiTabItemFlags_SetSelected;
                if (ImGui::BeginTabItem(iconLabel(tab.icon, tab.label).c_str(), nullptr, flags)) {
                    (this->*tab.draw)();
                    ImGui::EndTabItem();
                }
            }
            ImGui::EndTabBar();
        }
    }
    // ImGui wants End after every Begin, even one that returned false; tab bars and tab items are
    // ended only when they opened.
    ImGui::End();
    selectActorsTab = false;
    // Left set, it would force the same tab every frame and the user could not switch away.
    browserTabRequest.clear();

    ImGui::SetNextWindowPos(ImVec2(w - properties, menuHeight));
    ImGui::SetNextWindowSize(ImVec2(properties, h - menuHeight));
    if (ImGui::Begin("Properties", nullptr, fixed)) drawPropertiesPanel();
    ImGui::End();

    // The panes get what the side windows leave: at a width of 1280 that is 1280 - 256 - 307.2 =
    // 716.8.
    drawPanes(ImVec2(browser, menuHeight), ImVec2(w - browser - properties, h - menuHeight));

    drawRebuildWindow();
    if (showGrid) drawGridWindow();
    drawBrushScaleWindow();
    drawTexturePropertiesWindow();
    textureCache.beginFrame(ImGui::GetTime());
    drawMeshViewerWindow();
    scriptEditorWindow();
    drawDiagnosticWindows();
    drawBuilderToolWindows();
    drawUnsavedQuestion();
    drawSaveNameQuestion();

    // Queued, so it runs at the start of the next frame outside the interface code. The compile
    // verb tests only for "all"; "changed" works like any other word.
    if (keyPressed(keyCode("F7"), false)) pendingCommand = "compilescripts changed";

    checkActorDrag();
    checkBrushDrag();
    handleShortcuts();
    handleEditModeKeys();
    // Cleared last, so the panels drawn above could still react to a change made before them.
    selectionChanged = false;
}

bool Editor::saveScreenshot(int width, int height, const std::string& path) {
    bool written = false;
    if (width > 0 && height > 0) {
        const std::size_t row = std::size_t(width) * 4;
        std::vector<unsigned char> pixels(row * std::size_t(height));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        std::vector<unsigned char> flipped(pixels.size());
        // OpenGL's first row is the bottom one and the bitmap's is the top: with height 3, row 0
        // is copied from row 2.
        for (int y = 0; y < height; ++y)
            std::memcpy(flipped.data() + std::size_t(y) * row, pixels.data() + std::size_t(height - 1 - y) * row, row);
        // The surface borrows these pixels without copying them, so the buffer must outlive it.
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(flipped.data(), width, height, 32, int(row),
                                                                  SDL_PIXELFORMAT_RGBA32);
        if (surface) {
            SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
            // The final 1 makes SDL close the file itself, whether or not the write succeeds.
            written = file && SDL_SaveBMP_RW(surface, file, 1) == 0;
            SDL_FreeSurface(surface);
        }
    }
    if (!written) std::fprintf(stderr, "cannot write screenshot %s\n", path.c_str());
    return written;
}

} // namespace vc::editor
