/*
 * Prepares a sandboxed game-data directory, runs the editor program on it as a child process, and
 * sets up an editor inside the test process in a hidden window. The run helpers build an argument
 * list, hand it to the process harness and split the output into lines. The fixture works in
 * stages: SetUp makes window, OpenGL context and GUI, a later startEditor or startOnNewMap makes
 * the editor, and TearDown undoes them in reverse. Until that second stage the editor pointer is
 * null, so frame and command can't be used.
 */
#include "tests/editor/editor_kit.h"

#include "editor/app/gui_setup.h"
#include "tests/game/bmp_image.h"
#include "tests/game/process_harness.h"
#include "tests/support/sandbox.h"

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace vc::test {

std::filesystem::path makeEditorGameData() {
    const std::filesystem::path dir = sandboxDir() / "game-data";
    std::filesystem::create_directories(dir / "System");
    for (const auto& entry : std::filesystem::directory_iterator(kitGameDataDir() / "System")) {
        const std::filesystem::path link = dir / "System" / entry.path().filename();
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // present. Existing links are skipped, which lets the function run again in the same
        // sandbox without create_symlink throwing.
        if (!std::filesystem::exists(std::filesystem::symlink_status(link)))
            std::filesystem::create_symlink(entry.path(), link);
    }
    for (const char* folder : {"Maps", "Textures", "Help"})
        std::filesystem::create_directories(dir / folder);
    setenv("KELVOX_GAME_DATA", dir.c_str(), 1);
    return dir;
}

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty entry, but a blank line between two others is kept as one.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

EditorRun runEditor(const std::vector<std::string>& args, const std::filesystem::path& gameData,
                    const std::vector<std::pair<std::string, std::string>>& env) {
    KelvoxProcess::Setup setup;
    setup.args = args;
    setup.env = {{"KELVOX_GAME_DATA", (gameData.empty() ? makeEditorGameData() : gameData).string()}};
    // The software rasteriser stays loaded to the end, or what it still holds
    // would read as leaks of an unknown module.
    const char* rasteriser = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";
    // The path is checked first because the loader reports a library it can't preload on stderr,
    // which would end up in run.err.
    if (std::filesystem::exists(rasteriser)) setup.env.push_back({"LD_PRELOAD", rasteriser});
    setup.env.insert(setup.env.end(), env.begin(), env.end());
    const ProcessResult result = runKelvox(setup, std::chrono::seconds(100), KELVOX_EDITOR_PROGRAM);
    EditorRun run;
    run.status = result.status;
    run.timedOut = result.timedOut;
    run.out = splitLines(result.out);
    run.err = splitLines(result.err);
    run.errText = result.err;
    return run;
}

EditorRun runNewMapActions(const std::vector<std::pair<int, std::string>>& actions, int frames,
                           const std::vector<std::string>& extra) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--new", "T", "--frames", std::to_string(frames)});
    for (const auto& [frame, action] : actions)
        args.insert(args.end(), {"--at", std::to_string(frame) + ":" + action});
    return runEditor(args);
}

void EditorFixture::SetUp() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    prepareGameData(makeEditorGameData());
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    editor::EditorOptions size;
    size.width = 800;
    size.height = 600;
    window = editor::createEditorWindow(size, true);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    editor::startGui(window, context);
    // Set last, so that TearDown, which GoogleTest runs even after a failed ASSERT here, stops the
    // GUI only if it was started.
    gui = true;
}

void EditorFixture::startEditor(const editor::EditorOptions& with) {
    options = with;
    editor::applySwapInterval(options);
    editor = std::make_unique<editor::Editor>(window, options, "kelvox");
    editor->init();
}

UObject* EditorFixture::startOnNewMap() {
    startEditor({});
    EXPECT_TRUE(command("new T"));
    UObject* builder = editor->builderBrush();
    EXPECT_NE(builder, nullptr);
    return builder;
}

void EditorFixture::TearDown() {
    // The editor goes first, while the GUI and the OpenGL context it was made with still exist.
    editor.reset();
    if (gui) editor::stopGui();
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
}

bool waitForLogLine(const editor::LogCapture& capture, const std::string& line) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        for (const std::string& seen : capture.lines())
            if (seen == line) return true;
        // The deadline is tested after a scan, so the lines are looked at once more after the last
        // sleep.
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::array<int, 4> bmpPixel(const std::filesystem::path& file, int x, int y, int* width, int* height) {
    const BmpImage image = loadBmp(file);
    // The size is handed out before the range check, so a caller gets it even for a pixel outside
    // the image.
    if (width) *width = image.width;
    if (height) *height = image.height;
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return {-1, -1, -1, -1};
    const uint8_t* p = image.rgba.data() + (size_t(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

void startSyntheticFrame(editor::Editor& editor, std::int32_t frame) {
    SDL_Event event;
    while (SDL_PollEvent(&event))
        ImGui_ImplSDL2_ProcessEvent(&event);
    // Synthetic input goes in after the back ends have written the real window's state and before
    // ImGui::NewFrame reads it; earlier it could be overwritten. The frame is left open for the
    // caller to end.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    editor.feedInputEvents(frame);
    ImGui::NewFrame();
}

} // namespace vc::test
