/*
 * Turns a script command line into a new or imported texture or font. The dispatcher matches the
 * leading words and hands the rest of the line on: imports go to functions declared elsewhere,
 * while TEXTURE NEW is carried out here. That path checks the parameters before it constructs
 * anything, then gives the object a blank palette, its size and, for procedural classes, their
 * start values. Start values come last because they may replace the blank palette. Failures are
 * only logged, so the boolean result tells whether the line was recognised, not whether it worked.
 */
#include "editor/assets/texture_commands.h"

#include "editor/assets/font_import.h"
#include "editor/assets/texture_import.h"
#include "editor/assets/texture_objects.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/command_grammar.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace vc::compiler {
namespace {

constexpr uint32_t NewTextureFlags = 0x80004;
constexpr uint32_t PaletteFlags = 0x4;

// A power of two has one bit set, which `side & (side - 1)` clears: 64 & 63 is 0, while 96 & 95 is
// 64. The range test is needed as well, since 0 would pass the bit test.
bool sideAllowed(int32_t side) {
    return side >= 1 && side <= 1024 && (side & (side - 1)) == 0;
}

// Packs in memory order, red first and alpha 0, so the result does not depend on the machine's
// byte order. Values are cut to eight bits, so callers keep them within 0 to 255.
uint32_t rgba(int r, int g, int b) {
    const uint8_t bytes[4] = {uint8_t(r), uint8_t(g), uint8_t(b), 0};
    uint32_t packed;
    std::memcpy(&packed, bytes, 4);
    return packed;
}

// Black through blue to near white in four segments of 64 colours.
std::vector<uint32_t> gradientPalette() {
    // Each slope is the distance to the next segment's start, so the segments join without a jump:
    // red runs 0 + 59 = 59, 59 + 55 = 114, 114 + 64 = 178. As j ends at 63, the last colour is
    // (254, 254, 255). Change a start and its neighbouring slopes together.
    static constexpr int start[4][3] = {{0, 0, 0}, {59, 67, 100}, {114, 127, 197}, {178, 187, 230}};
    static constexpr int slope[4][3] = {{59, 67, 100}, {55, 60, 97}, {64, 60, 33}, {78, 69, 26}};
    std::vector<uint32_t> colors;
    for (int s = 0; s < 4; ++s)
        for (int j = 0; j < 64; ++j) {
            int channel[3];
            for (int c = 0; c < 3; ++c)
                channel[c] = std::min(255, start[s][c] + (j * slope[s][c]) / 64);
            colors.push_back(rgba(channel[0], channel[1], channel[2]));
        }
    return colors;
}

std::vector<uint32_t> greyRamp() {
    std::vector<uint32_t> colors;
    for (int k = 0; k < 256; ++k)
        colors.push_back(rgba(k, k, k));
    return colors;
}

// A palette of these colours becomes the texture's, and colour 128 its average.
void givePalette(UTexture& texture, std::vector<uint32_t> colors) {
    UPalette* palette = newPalette(texture.outer, PaletteFlags);
    if (!palette) return;
    palette->colors = std::move(colors);
    setObjectProperty(&texture, Name("Palette"), palette);
    std::array<uint8_t, 4> average;
    // Entry 128 must exist, so the list handed in needs at least 129 colours; both callers pass
    // 256. It is a fixed pick from the middle, not a computed mean: (114, 127, 197) for the
    // gradient and (128, 128, 128) for the grey ramp.
    std::memcpy(average.data(), &palette->colors[128], average.size());
    setColorProperty(&texture, Name("MipZero"), average);
}

void setBytes(UObject* object, std::initializer_list<std::pair<const char*, uint8_t>> values) {
    for (const auto& [name, value] : values)
        setByteProperty(object, Name(name), value);
}

// Start values of the procedural classes, so that the texture runs at once.
void proceduralStartValues(UTexture& texture, int32_t width, int32_t height) {
    setIntProperty(&texture, Name("bParametric"), 1);
    setIntProperty(&texture, Name("bRealtime"), 1);
    // A side less one works as a bit mask only because sideAllowed admits nothing but powers of
    // two: 256 gives 255, with all eight low bits set.
    setIntProperty(&texture, Name("UMask"), width - 1);
    setIntProperty(&texture, Name("VMask"), height - 1);
    // Only the palette choice is exclusive. The blocks after it are tested one by one, so a
    // texture that answers to both WaterTexture and WaveTexture gets both groups of values.
    const bool fire = texture.isAName(Name("FireTexture"));
    if (fire || texture.isAName(Name("WaveTexture")) || texture.isAName(Name("WetTexture")))
        givePalette(texture, gradientPalette());
    else if (texture.isAName(Name("IceTexture")))
        givePalette(texture, greyRamp());
    if (fire) {
        setByteProperty(&texture, Name("RenderHeat"), 220);
        setIntProperty(&texture, Name("NumSparks"), 0);
        setByteProperty(&texture, Name("SparkType"), 4);
        setIntProperty(&texture, Name("SparksLimit"), 1024);
        setBytes(&texture, {{"FX_Frequency", 16}, {"FX_Phase", 16}, {"FX_Heat", 255}, {"FX_Size", 96},
                            {"FX_Area", 24}, {"FX_HorizSpeed", 130}, {"FX_VertSpeed", 142}});
    }
    if (texture.isAName(Name("WaterTexture"))) {
        setIntProperty(&texture, Name("NumDrops"), 0);
        setByteProperty(&texture, Name("DropType"), 1);
        setByteProperty(&texture, Name("WaveAmp"), 128);
        setBytes(&texture, {{"FX_Frequency", 8}, {"FX_Phase", 8}, {"FX_Amplitude", 255}, {"FX_Speed", 255},
                            {"FX_Radius", 128}, {"FX_Size", 30}, {"FX_Depth", 255}, {"FX_Time", 30}});
    }
    if (texture.isAName(Name("WaveTexture")))
        setBytes(&texture, {{"BumpMapAngle", 170}, {"BumpMapLight", 50}, {"PhongRange", 180}, {"PhongSize", 32}});
    if (texture.isAName(Name("IceTexture"))) {
        setFloatProperty(&texture, Name("UDisplace"), 0.0f);
        setFloatProperty(&texture, Name("VDisplace"), 0.0f);
        setBytes(&texture, {{"HorizPanSpeed", 128}, {"VertPanSpeed", 128}, {"PanningStyle", 0}, {"Frequency", 11},
                            {"Amplitude", 44}});
        setIntProperty(&texture, Name("MoveIce"), 1);
    }
}

// A name with a dot is looked up as it stands. A bare name is tried in Engine first and then in
// Fire, so an Engine class hides a Fire class of the same name. The result may be null or no
// texture class at all; newTexture tests for both.
UClass* namedTextureClass(const std::string& text) {
    if (text.find('.') != std::string::npos) return objects::findClass(text);
    if (UClass* engine = objects::findClass("Engine." + text)) return engine;
    return objects::findClass("Fire." + text);
}

void newTexture(const AssetContext& context, std::string_view line) {
    std::string name, className, package;
    int32_t width = 0, height = 0;
    // All five parameters are required. PACKAGE= is read here only to refuse a line without it or
    // with None; the outer itself comes from resolvePackageGroupParams, which gets the line again.
    const bool complete = parseString(line, "NAME=", name) && parseString(line, "CLASS=", className) &&
                          parseInt(line, "USIZE=", width) && parseInt(line, "VSIZE=", height) &&
                          parseString(line, "PACKAGE=", package);
    // An empty NAME= would name nothing the line could find again.
    if (!complete || name.empty() || equalsIgnoreCase(package, "None")) {
        context.log("Warning: Bad TEXTURE NEW");
        return;
    }
    UClass* cls = namedTextureClass(className);
    UClass* textureClass = findTextureClass();
    if (!cls || !textureClass || !cls->isChildOf(textureClass) || !sideAllowed(width) || !sideAllowed(height)) {
        context.log("Warning: Bad TEXTURE NEW");
        return;
    }
    UObject* outer = resolvePackageGroupParams(context.package, line, true);
    const Name objectName = Name::intern(name);
    // An existing object is an error here, whereas TEXTURE IMPORT resets a texture of the same
    // name and uses it again.
    if (findChildObject(outer, objectName, cls)) {
        context.log("Warning: Texture exists");
        return;
    }
    auto* texture = dynamic_cast<UTexture*>(objects::constructObject(cls, outer, objectName, NewTextureFlags));
    if (!texture) {
        context.log("Warning: Bad TEXTURE NEW");
        return;
    }
    // Made here: nothing may ever be read into it from a file.
    texture->loaded = true;
    // Applies only when construction left the texture without a palette. With 256 entries, every
    // value a pixel byte can hold has a colour.
    if (!paletteProperty(texture))
        if (UPalette* palette = newPalette(outer, PaletteFlags)) {
            palette->colors.assign(256, 0);
            setObjectProperty(texture, Name("Palette"), palette);
        }
    // Nothing a new texture is given goes back to the defaults.
    RecordedNames unrecorded;
    textureSizeProperties(*texture, uint32_t(width), uint32_t(height), unrecorded);
    if (texture->isAName(Name("FractalTexture"))) proceduralStartValues(*texture, width, height);
    if (texture->isAName(Name("FireTexture"))) setIntProperty(texture, Name("bMasked"), 0);
}

} // namespace

// parseCommand takes a matched word off the view it is given, so each attempt starts from a fresh
// copy of the line or of the rest. A known first word with an unknown verb, such as TEXTURE
// followed by something else, gives false and logs nothing.
bool runTextureCommand(const AssetContext& context, const std::string& line) {
    const std::string_view whole = line;
    std::string_view view = whole;
    if (parseCommand(view, "TEXTURE")) {
        if (std::string_view rest = view; parseCommand(rest, "NEW")) {
            newTexture(context, rest);
            return true;
        }
        if (std::string_view rest = view; parseCommand(rest, "IMPORT")) {
            importTexture(context, std::string(rest));
            return true;
        }
        return false;
    }
    view = whole;
    if (parseCommand(view, "FONT")) {
        if (!parseCommand(view, "IMPORT")) return false;
        importFont(context, std::string(view));
        return true;
    }
    view = whole;
    if (!parseCommand(view, "NEW")) return false;
    // At most one of the three words, which change nothing.
    parseCommand(view, "STANDALONE") || parseCommand(view, "PUBLIC") || parseCommand(view, "PRIVATE");
    if (parseCommand(view, "FONTFACTORY")) {
        importFont(context, std::string(view));
        return true;
    }
    if (parseCommand(view, "TRUETYPEFONTFACTORY")) {
        trueTypeFontFactory(context, std::string(view));
        return true;
    }
    return false;
}

} // namespace vc::compiler
