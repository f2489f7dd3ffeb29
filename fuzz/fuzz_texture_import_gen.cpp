/*
 * Turns the input bytes into two small image files and one to four TEXTURE or FONT command lines,
 * then runs them in a sandbox. The images are drawn from the input first and the lines after them,
 * so the bytes that shape the images also decide where the lines' bytes begin. Names, groups,
 * classes and paths come from fixed tables, which makes clashes between lines frequent.
 */
#include "editor/assets/image_files.h"
#include "fuzz/byte_input.h"
#include "fuzz/texture_import_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Input : ByteInput {
    // Taking the table by reference lets N be deduced, so the modulo keeps the index in range when
    // entries are added.
    template <size_t N> const char* pick(const char* const (&table)[N]) { return table[byte() % N]; }
};

// Names that cross: animation frames, the generated names of palettes and
// textures, None, groups and textures of the sample game data.
const char* const names[] = {"Fire_A00", "Fire_A01", "Fire_A02", "fire_a99", "Wall_B01", "Palette0", "Palette1",
                             "Texture0", "Texture3", "None",     "Stone",    "Scratch",  "Engine",   "Fire_A"};
const char* const groups[] = {"None", "Walls", "walls", "Fire_A00", "Palette0", ""};
const char* const paths[] = {"None",          "Scratch.Stone", "Fire_A00", "Scratch.Walls.Fire_A01",
                             "Engine.Texture", "Nowhere.None",  "",         "Scratch.Palette0"};
const char* const classes[] = {"FireTexture", "IceTexture", "WaveTexture", "WetTexture",  "WaterTexture",
                               "Texture",     "Palette",    "Fire.FractalTexture", "Engine.Texture", "Font"};
// The empty entry leaves a key with nothing after its equals sign, as in "Mips=".
const char* const bools[] = {"On", "True", "1", "Off", "Yes", "0", "\"true\"", ""};

// A well-formed BMP or PCX of small power-of-two sides whose palette and
// pixels come from the input.
std::vector<uint8_t> image(Input& in) {
    vc::compiler::PalettedImage made;
    // The shift is 0 to 6, so each side is 1 to 64 and the two may differ.
    made.width = 1u << (in.byte() % 7);
    made.height = 1u << (in.byte() % 7);
    // Used below as colours | 1, which is never zero and so is a valid divisor; a byte of 2 gives
    // 3, so the pixels are 0 to 2.
    const uint8_t colours = in.byte();
    for (size_t i = 0; i < 256; ++i)
        made.palette[i] = {uint8_t(i % (colours | 1) * 37), in.byte(), uint8_t(i * 3), 255};
    for (size_t i = 0; i < size_t(made.width) * made.height; ++i)
        made.pixels.push_back(uint8_t(in.byte() % (colours | 1)));
    // The caller names both files .bmp, so a PCX may sit under a BMP name.
    return in.byte() & 1 ? vc::compiler::writeBmp(made) : vc::compiler::writePcx(made);
}

std::string line(Input& in) {
    switch (in.byte() % 8) {
    case 0:
        return std::string("TEXTURE NEW NAME=") + in.pick(names) + " CLASS=" + in.pick(classes) +
               " USIZE=" + std::to_string(1 << (in.byte() % 12)) + " VSIZE=" + std::to_string(1 << (in.byte() % 12)) +
               " PACKAGE=" + (in.byte() & 1 ? "Scratch" : "Other") + " GROUP=" + in.pick(groups);
    case 1:
        return std::string("FONT IMPORT FILE=Gen0.bmp NAME=") + in.pick(names);
    // Six of the eight values land here, so most lines are texture imports.
    default: {
        std::string text = std::string(in.byte() & 1 ? "texture  import" : "TEXTURE IMPORT") + " FILE=Gen" +
                           std::to_string(in.byte() % 2) + ".bmp";
        // Up to five options, drawn independently, so a key may appear twice with different
        // values.
        for (int k = in.byte() % 6; k > 0; --k) {
            switch (in.byte() % 9) {
            case 0: text += std::string(" NAME=") + in.pick(names); break;
            case 1: text += std::string(" GROUP=") + in.pick(groups); break;
            case 2: text += std::string(" Mips=") + in.pick(bools); break;
            // Shifting unsigned keeps high bits defined: 1 shifted by 31 is written as
            // -2147483648.
            case 3: text += " FLAGS=" + std::to_string(int32_t(uint32_t(in.byte()) << (in.byte() % 32))); break;
            case 4: text += " LODSet=" + std::to_string(in.byte()); break;
            case 5: text += std::string(" DETAIL=") + in.pick(paths); break;
            case 6: text += std::string(" MTEX=") + in.pick(paths); break;
            case 7: text += std::string(" NEXT=") + in.pick(paths); break;
            default: text += std::string(" ALPHATRICK=") + in.pick(bools); break;
            }
        }
        return text;
    }
    }
}

} // namespace

// Well-formed images and TEXTURE lines whose names collide with one another,
// with generated names and with the sample game data's objects.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::TextureSandbox sandbox;
    Input in{{data, size, 1.0f}};
    sandbox.write("Gen0.bmp", image(in));
    sandbox.write("Gen1.bmp", image(in));
    std::vector<std::string> lines;
    for (int k = 1 + in.byte() % 4; k > 0; --k)
        lines.push_back(line(in));
    sandbox.run(lines);
    return 0;
}
