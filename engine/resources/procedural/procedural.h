#pragma once

// Procedural textures: fire, wave, wet and ice textures whose pixels are
// computed while the game runs. The package data of such a texture is an
// ordinary P8 texture; a separate simulation state per texture object is
// advanced with elapsed time and hands the renderer a fresh RGBA image.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {

class UObject;
class UPalette;
class UTexture;
struct Mip;

// 1 fire, 2 water (no simulation of its own), 3 wave, 4 wet, 5 ice; 0 for
// anything else. Tested by class name along the superclass chain, fire
// first and wave and wet before their common water base.
uint8_t proceduralKind(const UObject* object);
bool isProceduralTexture(const UObject* object);
// Whether the mip may hold fewer bytes than its texels: a procedural
// texture of at most 256 x 256 texels makes its own pixels, so it may be
// stored without them.
bool proceduralGrowsMip(const UObject* texture, const Mip& mip);

// Process-wide tables, built once at start-up.
extern uint8_t proceduralSine[256];
extern int8_t proceduralSineSigned[256];
extern uint8_t proceduralSinePlus32[256];
// Indexed by v + 512 for v from -512 to 1023.
extern uint8_t waveHalfTable[1536];
extern uint8_t proceduralRandomBytes[512];
extern int32_t proceduralRandomIndex;
void initProceduralTables();

// The one random source every procedural texture shares: a lagged XOR over
// the first 256 bytes of the random table.
uint32_t proceduralRandom();
// Test seam: while a script is set, draws return its words in order (0 once
// it is used up) and leave the table alone; an empty script restores the
// table. Every draw is counted either way.
void setProceduralRandomScript(std::vector<uint32_t> words);
uint64_t proceduralRandomCalls();

// The first mip of a P8 texture with power-of-two sizes, loading the object
// when needed; null otherwise. A short mip of a procedural texture is
// extended with zeros (up to 256 x 256 texels); that of a plain one is refused.
const Mip* proceduralSourceMip(UObject* texture);
// A width x height enlargement of the mip by the powers of two 2^xShift and
// 2^yShift (nearest texel); texels the mip's data does not reach read 0.
std::vector<uint8_t> sampleTextureBits(const Mip& mip, int32_t width, int32_t height, int32_t xShift,
                                       int32_t yShift);

// The simulation state of one procedural texture. Fields are public so that
// tests can set a state up as they need it.
class FireSimulation {
public:
    UTexture* texture = nullptr;
    uint8_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t uBits = 0;
    int32_t vBits = 0;
    int32_t uMask = 0;
    int32_t vMask = 0;
    bool valid = false;
    std::vector<uint8_t> image;
    UPalette* palette = nullptr;

    bool timeValid = false;
    double lastTime = 0.0;
    float accumulator = 0.0f;
    int32_t primedCount = 0;
    int32_t stepCount = 0;
    // Heat table (fire), shading table (wave) or displacement table (wet).
    uint8_t table[1024] = {};
    // Set while the table's update of this texture runs: a source that leads
    // back to it is then not refreshed again.
    bool updating = false;

    // Fire. Records of 8 bytes: type, heat, x, y, a, b, c, d.
    std::vector<std::array<uint8_t, 8>> sparks;
    int32_t sparkCount = 0;
    int32_t sparkLimit = 0;
    std::vector<uint8_t> previous;
    bool capturePending = true;
    bool rising = false;

    // Water kinds. Drops are records of type, depth, x, y, a, b, c, d.
    std::vector<uint8_t> heights;
    std::array<std::array<uint8_t, 8>, 256> drops{};
    int32_t dropCount = 0;
    uint8_t waveParity = 0;

    // Wet and ice.
    std::vector<uint8_t> source;
    // Ice.
    std::vector<uint8_t> glass;
    float masterCount = 0.0f;
    float uDisplace = 0.0f;
    float vDisplace = 0.0f;
    float uPosition = 0.0f;
    float vPosition = 0.0f;
    uint8_t panningStyle = 0;
    uint8_t timeMethod = 0;
    uint8_t horizPanSpeed = 0;
    uint8_t vertPanSpeed = 0;
    uint8_t frequency = 0;
    uint8_t amplitude = 0;
    bool moveIce = false;

    // Builds the state from the texture's properties.
    static void setupFromProperties(FireSimulation& state, UTexture* texture);
    // One simulation step of the state's kind.
    static void step(FireSimulation& state);

    // Parts of the set-up and the steps, callable alone.
    void setupFire(UTexture& from);
    void setupWater(UTexture& from);
    void setupIce(UTexture& from);
    void buildHeatTable(uint8_t renderHeat);
    void stepFire();
    void runSpark(int32_t index);
    void randomDrift(uint8_t& x, uint8_t& y, int32_t dx, int32_t dy);
    void drawBolt(uint8_t x, uint8_t y, uint8_t cx, uint8_t cy, uint8_t h0, uint8_t h1);
    void plot(int32_t px, int32_t py, uint8_t value);
    void runDrops();
    void stepWater();
    void moveIceBy(float dt);
    void stepIce();
};

// The table of procedural states the renderer's texture cache owns. Every
// live table drops the states of erased textures and palettes.
class ProceduralTextures {
public:
    ProceduralTextures();
    ~ProceduralTextures();
    ProceduralTextures(const ProceduralTextures&) = delete;
    ProceduralTextures& operator=(const ProceduralTextures&) = delete;

    // Advances the texture's state to `time` (seconds). True when rgba now
    // holds outWidth x outHeight RGBA texels to upload.
    bool update(UTexture* texture, std::vector<uint8_t>& rgba, int32_t& outWidth, int32_t& outHeight,
                double time);
    // The texture's slot, inserted empty when absent.
    std::unique_ptr<FireSimulation>& stateFor(UTexture* texture);
    // The texture's state, or null.
    FireSimulation* find(const UObject* texture) const;
    size_t size() const { return states_.size(); }
    void forget(UTexture* texture);
    void reset();
    void clear();
    void setUpdateRate(float rate) { updateRate_ = rate; }
    float updateRate() const { return updateRate_; }

    // Drops every state whose texture or palette is in the set.
    void forgetErased(const std::unordered_set<UObject*>& gone);

private:
    void refreshSources(FireSimulation& state, UTexture* texture, double time);
    static bool output(const FireSimulation& state, std::vector<uint8_t>& rgba, int32_t& outWidth,
                       int32_t& outHeight);

    // By address only: the key of an erased texture is never followed.
    std::unordered_map<const UObject*, std::unique_ptr<FireSimulation>> states_;
    std::vector<uint8_t> scratch_;
    float updateRate_ = 0.0f;
    // Sources refreshed on behalf of others, nested: a long chain of wet
    // textures in a package must not exhaust the stack.
    static constexpr int32_t MaxSourceDepth = 32;
    int32_t sourceDepth_ = 0;
};

} // namespace vc
