/*
 * Takes pixels from the editor's framebuffer and checks them against stored images. A shot goes
 * through a BMP in the sandbox: the editor saves the whole frame, the file is read back, and the
 * wanted rows are copied out. A GUI window is shot as the rectangle it covers. On failure the shot
 * stays 0 x 0, so a caller can still compare it or ask it for pixels.
 */
#include "tests/editor/gl/panel_shot.h"

#include "editor/app/editor.h"
#include "tests/game/bmp_image.h"
#include "tests/support/sandbox.h"

#include <SDL2/SDL.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <filesystem>

namespace vc::test {

std::array<int, 4> PanelShot::pixel(int x, int y) const {
    // Outside the shot each channel is -1, which no byte can equal, so a colour check there fails
    // instead of reading past the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1, -1};
    // Four bytes per pixel: in a shot 10 wide, x 3 and y 2 give (20 + 3) * 4 = 92.
    const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

PanelShot shootPanel(editor::Editor& editor, int x, int y, int width, int height) {
    int frameWidth = 0, frameHeight = 0;
    SDL_GL_GetDrawableSize(editor.window, &frameWidth, &frameHeight);
    PanelShot shot;
    const std::filesystem::path file = sandboxDir() / "panel_shot.bmp";
    if (!editor.saveScreenshot(frameWidth, frameHeight, file.string())) {
        ADD_FAILURE() << "no screenshot";
        return shot;
    }
    const BmpImage whole = loadBmp(file);
    // The copy below steps through the file by frameWidth, so the file must have exactly the
    // frame's size and the rectangle must lie inside it.
    if (whole.width != frameWidth || whole.height != frameHeight || x < 0 || y < 0 || width <= 0 ||
        height <= 0 || x + width > frameWidth || y + height > frameHeight) {
        ADD_FAILURE() << "shot " << whole.width << " x " << whole.height << ", rectangle " << x << " " << y
                      << " " << width << " x " << height;
        return shot;
    }
    shot.width = width;
    shot.height = height;
    for (int row = y; row < y + height; ++row)
        shot.rgba.insert(shot.rgba.end(), whole.rgba.begin() + (row * frameWidth + x) * 4,
                         whole.rgba.begin() + (row * frameWidth + x + width) * 4);
    return shot;
}

PanelShot shootWindow(editor::Editor& editor, const ImGuiWindow& window) {
    return shootPanel(editor, int(window.Pos.x), int(window.Pos.y), int(window.Size.x), int(window.Size.y));
}

::testing::AssertionResult matchesPanelReference(const PanelShot& shot, const std::string& name) {
    const std::filesystem::path reference = std::filesystem::path(KELVOX_PANEL_REFS) / name;
    if (std::getenv("KELVOX_WRITE_REFS")) {
        // SDL wants writable pixels and does not copy them, so this vector must outlive the
        // surface.
        std::vector<uint8_t> pixels = shot.rgba;
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), shot.width, shot.height, 32,
                                                                  shot.width * 4, SDL_PIXELFORMAT_RGBA32);
        if (!surface) return ::testing::AssertionFailure() << "no surface for " << reference;
        const int saved = SDL_SaveBMP(surface, reference.c_str());
        SDL_FreeSurface(surface);
        if (saved != 0) return ::testing::AssertionFailure() << "cannot write " << reference;
    }
    // A reference just written is read back and compared too.
    const BmpImage expected = loadBmp(reference);
    if (expected.width != shot.width || expected.height != shot.height)
        return ::testing::AssertionFailure()
               << reference << " is " << expected.width << " x " << expected.height << ", the shot "
               << shot.width << " x " << shot.height;
    const int difference = largestDifference(expected.rgba, shot.rgba);
    if (difference > 2)
        return ::testing::AssertionFailure() << "differs from " << reference << " by " << difference;
    return ::testing::AssertionSuccess();
}

} // namespace vc::test
