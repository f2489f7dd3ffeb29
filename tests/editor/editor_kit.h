#pragma once

// The editor's test kit: a temporary game-data directory, runs of the real
// program, and a fixture holding an initialised editor in a hidden window.

#include "editor/app/editor.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// A game-data directory in the sandbox: links to the build's System files and
// its own empty Maps, Textures and Help. KELVOX_GAME_DATA names it; the user
// data folder holds no Maps folder until a save makes one.
std::filesystem::path makeEditorGameData();

struct EditorRun {
    int status = -1;
    bool timedOut = false;
    std::vector<std::string> out;
    std::vector<std::string> err;
    std::string errText;
};

// Runs kelvox-editor with the arguments on the game data (made when empty) and
// waits for its end; the display is the test's own (ctest runs it under a
// virtual X server). `env` is set on top.
EditorRun runEditor(const std::vector<std::string>& args, const std::filesystem::path& gameData = {},
                    const std::vector<std::pair<std::string, std::string>>& env = {});

// Runs kelvox-editor on a new map "T" for `frames` frames, each action at its
// frame ("--at frame:action"), with `extra` arguments in front.
EditorRun runNewMapActions(const std::vector<std::pair<int, std::string>>& actions, int frames,
                           const std::vector<std::string>& extra = {});

// A hidden window with an OpenGL 3.3 core context, the GUI, and an editor
// made from `options` and initialised on the kit's game data.
class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Called by SetUp before the editor starts; the default is none.
    virtual void prepareGameData(const std::filesystem::path&) {}
    void startEditor(const editor::EditorOptions& options);
    // Starts the editor on a new map "T"; its builder brush, null (with a
    // failure recorded) when either step fails.
    UObject* startOnNewMap();
    // One iteration of the frame loop.
    void frame() { editor->runFrame(); }
    bool command(const std::string& line) { return editor->command(line); }

    editor::EditorOptions options;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::unique_ptr<editor::Editor> editor;
    bool gui = false;
};

// Whether the log capture holds the line within a few seconds (its reader
// thread takes what descriptor 2 got in its own time).
bool waitForLogLine(const editor::LogCapture& capture, const std::string& line);

// Pixel of a BMP file (RGBA), or all -1 when the file does not load.
std::array<int, 4> bmpPixel(const std::filesystem::path& file, int x, int y, int* width = nullptr,
                            int* height = nullptr);

// Starts a GUI frame as the editor's loop does, up to the interface: the SDL
// events, the back ends' new frame and the synthetic input of that frame.
void startSyntheticFrame(editor::Editor& editor, std::int32_t frame);

} // namespace vc::test
