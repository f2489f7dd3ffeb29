#pragma once

// A GUI window of the editor's last frame cut out of a shot of the whole
// framebuffer and compared with its reference beside the tests
// (KELVOX_PANEL_REFS); KELVOX_WRITE_REFS=1 writes the reference first.

#include "editor/app/editor.h"
#include "tests/game/bmp_image.h"
#include "tests/support/sandbox.h"

#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vc::test {

// The largest channel difference from the reference; -1 (with a failure) when
// the shot or the reference cannot be had or their sizes differ.
inline int windowShotDifference(editor::Editor& editor, const ImGuiWindow& window, const std::string& reference) {
    const std::filesystem::path shot = sandboxDir() / "window_shot.bmp";
    int width = 0, height = 0;
    SDL_GL_GetDrawableSize(editor.window, &width, &height);
    if (!editor.saveScreenshot(width, height, shot.string())) {
        ADD_FAILURE() << "no shot";
        return -1;
    }
    const BmpImage whole = loadBmp(shot);
    const int x0 = int(window.Pos.x), y0 = int(window.Pos.y);
    const int w = int(window.Size.x), h = int(window.Size.y);
    if (whole.width != width || x0 < 0 || y0 < 0 || x0 + w > width || y0 + h > whole.height) {
        ADD_FAILURE() << "window " << window.Name << " lies outside the shot";
        return -1;
    }
    std::vector<uint8_t> crop;
    for (int y = y0; y < y0 + h; ++y)
        crop.insert(crop.end(), whole.rgba.begin() + (y * width + x0) * 4,
                    whole.rgba.begin() + (y * width + x0 + w) * 4);
    const std::filesystem::path path = std::filesystem::path(KELVOX_PANEL_REFS) / reference;
    if (std::getenv("KELVOX_WRITE_REFS")) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(crop.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
        if (surface) SDL_SaveBMP(surface, path.c_str());
        SDL_FreeSurface(surface);
    }
    const BmpImage expected = loadBmp(path);
    if (expected.width != w || expected.height != h) {
        ADD_FAILURE() << path << " is " << expected.width << " x " << expected.height << ", the window " << w
                      << " x " << h;
        return -1;
    }
    return largestDifference(expected.rgba, crop);
}

} // namespace vc::test
