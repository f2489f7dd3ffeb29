// The procedural texture framework: kinds, shared tables, the random source,
// source mips and the table of states with its per-frame update.

#include "engine/resources/procedural/procedural.h"
#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/resources/procedural/properties.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vc {

// A full turn is 256 steps, so a uint8_t angle wraps by itself and adding 64 turns a sine into a
// cosine.
uint8_t proceduralSine[256];
int8_t proceduralSineSigned[256];
uint8_t proceduralSinePlus32[256];
uint8_t waveHalfTable[1536];
uint8_t proceduralRandomBytes[512];
int32_t proceduralRandomIndex = 0;

// Fills the shared tables and puts the random bytes and their index back to the start, so the
// sequence from the table repeats after each call. A random script that has been set stays in
// place.
void initProceduralTables() {
    const double twoPi = double(6.2831854820251465f);
    const double offset = double(127.44999694824219f);
    for (int i = 0; i < 256; ++i) {
        // The offset just below 127.5 keeps the rounded values within 0 to 255 without a clamp:
        // the peak is 254.95 and the lowest point -0.05. Entry 0 is 127, entry 64 is 255 and entry
        // 192 is 0.
        proceduralSine[i] = uint8_t(lrintf(float(std::sin(twoPi * i / 256) * 127.5 + offset)));
        proceduralSineSigned[i] = int8_t(int(proceduralSine[i]) - 128);
        proceduralSinePlus32[i] = uint8_t(std::min(proceduralSine[i] + 32, 255));
    }
    for (int v = -512; v < 1024; ++v) {
        // Half of v, with one added up to 255, held to 0 to 255. For v = 100 it is 306 - 256 + 1 =
        // 51; for v = 600 it is 300, stored as 255. The index is shifted by 512 to allow negative
        // v.
        int value = ((v + 512) >> 1) - 256 + (v <= 255 ? 1 : 0);
        waveHalfTable[v + 512] = uint8_t(std::clamp(value, 0, 255));
    }
    uint32_t u = 1;
    for (uint8_t& byte : proceduralRandomBytes) {
        // The unsigned arithmetic wraps at 32 bits by design, and the byte comes from bits 16 to
        // 23.
        u = u * 214013u + 2531011u;
        byte = uint8_t(u >> 16);
    }
    proceduralRandomIndex = 0;
}

namespace {

// Builds the tables during static initialisation. Static initialisers in other source files have
// no fixed order against this one and must not rely on them.
const bool tablesBuilt = [] {
    initProceduralTables();
    return true;
}();

// A fixed list of words that can stand in for the random table, plus a count of all draws from
// either source.
struct RandomScript {
    std::vector<uint32_t> words;
    size_t next = 0;
    uint64_t calls = 0;
};

RandomScript& randomScript() {
    static RandomScript script;
    return script;
}

// The copy avoids an aliasing problem; the value of the word follows the byte order of the
// machine.
uint32_t readWord(size_t at) {
    uint32_t word;
    std::memcpy(&word, proceduralRandomBytes + at, 4);
    return word;
}

} // namespace

// Returns one word and mixes it into another with an exclusive or. From index 0 it returns the
// word at 128, changes the word at 4 and moves the index to 4, so 64 calls go once round the 256
// bytes. The state is global and unlocked: all textures share one sequence, and the order in which
// they are updated matters.
uint32_t proceduralRandom() {
    RandomScript& script = randomScript();
    ++script.calls;
    // A script that has run out gives 0 and does not fall back to the table; that takes setting an
    // empty script.
    if (!script.words.empty()) return script.next < script.words.size() ? script.words[script.next++] : 0;
    const int32_t k = proceduralRandomIndex;
    const uint32_t result = readWord(size_t((k + 128) % 256) & ~size_t(3));
    const size_t into = size_t((k + 4) % 256) & ~size_t(3);
    const uint32_t mixed = readWord(into) ^ result;
    std::memcpy(proceduralRandomBytes + into, &mixed, 4);
    proceduralRandomIndex = (k + 4) % 256;
    return result;
}

// Starts the new script at its first word. The call count and the position in the table carry on.
void setProceduralRandomScript(std::vector<uint32_t> words) {
    randomScript().words = std::move(words);
    randomScript().next = 0;
}

uint64_t proceduralRandomCalls() {
    return randomScript().calls;
}

// --- script properties ---

namespace procedural {

// Gives null unless the object has a class and values, and the property exists with exactly this
// type and at least count elements. Callers copy out of the result and so never read a value of
// the wrong size.
const uint8_t* propertyBytes(const UObject& object, const char* name, PropertyType type, int32_t count) {
    if (!object.objectClass || !object.values) return nullptr;
    const Name key(name);
    const UProperty* property = object.objectClass->findProperty(key);
    if (!property || property->propertyType != type || property->arrayDim < count) return nullptr;
    return object.propertyValue(key, 0);
}

namespace {
template <typename T> T read(const UObject& object, const char* name, PropertyType type) {
    // Stays zero when the property is not found, so a missing one reads as 0, false or null.
    T value{};
    if (const uint8_t* at = propertyBytes(object, name, type)) std::memcpy(&value, at, sizeof value);
    return value;
}
} // namespace

uint8_t byteProperty(const UObject& object, const char* name) {
    return read<uint8_t>(object, name, PropertyType::ByteProperty);
}
int32_t intProperty(const UObject& object, const char* name) {
    return read<int32_t>(object, name, PropertyType::IntProperty);
}
float floatProperty(const UObject& object, const char* name) {
    return read<float>(object, name, PropertyType::FloatProperty);
}
bool boolProperty(const UObject& object, const char* name) {
    // Booleans are read as a 32-bit word, in which any bit set counts as true.
    return read<uint32_t>(object, name, PropertyType::BoolProperty) != 0;
}
UObject* objectProperty(const UObject& object, const char* name) {
    return read<UObject*>(object, name, PropertyType::ObjectProperty);
}

// Rounds down: 256 gives 8, and so does 300. Both 0 and 1 give 0. Stopping at 31 keeps the shift
// within 32 bits.
int32_t log2Of(uint32_t v) {
    int32_t bits = 0;
    while (bits < 31 && (1u << (bits + 1)) <= v)
        ++bits;
    return bits;
}

} // namespace procedural

// --- kinds and sources ---

uint8_t proceduralKind(const UObject* object) {
    // Static, so the names are built on the first call and reused after that.
    static const Name fire("FireTexture"), wave("WaveTexture"), wet("WetTexture"), water("WaterTexture"),
        ice("IceTexture");
    if (!object || !object->objectClass) return 0;
    if (object->isAName(fire)) return 1;
    // Wave and wet are asked before water, so an object that answers to both gets the narrower
    // kind.
    if (object->isAName(wave)) return 3;
    if (object->isAName(wet)) return 4;
    if (object->isAName(water)) return 2;
    if (object->isAName(ice)) return 5;
    return 0;
}

bool isProceduralTexture(const UObject* object) {
    return proceduralKind(object) != 0;
}

namespace {

// Zero needs its own test, because 0 & (0 - 1) is 0 as well.
bool powerOfTwo(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

// The largest procedural texture: a bigger source can never be used, and a
// short mip is never grown past it.
constexpr uint32_t MaxSide = 256;

} // namespace

bool proceduralGrowsMip(const UObject* texture, const Mip& mip) {
    return isProceduralTexture(texture) && mip.USize <= MaxSide && mip.VSize <= MaxSide;
}

// A non-null result has power-of-two sides and at least USize * VSize bytes, so callers can index
// it without further checks. It points into the texture's own mip list and is good as long as that
// list stays unchanged.
const Mip* proceduralSourceMip(UObject* object) {
    if (!object) return nullptr;
    // Must come before the mips are looked at, which may not be there until the object is loaded.
    objects::ensureLoaded(object);
    auto* texture = dynamic_cast<UTexture*>(object);
    if (!texture || texture->mips.empty() || textureFormat(*texture) != uint8_t(TextureFormat::P8)) return nullptr;
    Mip& mip = texture->mips[0];
    if (!powerOfTwo(mip.USize) || !powerOfTwo(mip.VSize)) return nullptr;
    // Multiplied in 64 bits, as two large sides would overflow 32.
    const uint64_t texels = uint64_t(mip.USize) * mip.VSize;
    if (mip.data.size() < texels) {
        if (!proceduralGrowsMip(texture, mip)) return nullptr;
        // Fills the missing rows with index 0 in the texture itself, so the next call finds the
        // mip complete.
        mip.data.resize(size_t(texels), 0);
    }
    return &mip;
}

// Enlarges by repeating texels: with an xShift of 1, columns 6 and 7 both read source column 3.
// Places beyond the mip's data become 0. The shifts must not be negative.
std::vector<uint8_t> sampleTextureBits(const Mip& mip, int32_t width, int32_t height, int32_t xShift,
                                       int32_t yShift) {
    std::vector<uint8_t> out(size_t(std::max(width, 0)) * size_t(std::max(height, 0)));
    const uint64_t mipWidth = mip.USize ? uint64_t(1) << procedural::log2Of(mip.USize) : 0;
    const size_t have = mip.data.size();
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint64_t at = uint64_t(y >> yShift) * mipWidth + uint64_t(x >> xShift);
            out[size_t(y) * size_t(width) + size_t(x)] = at < have ? mip.data[size_t(at)] : 0;
        }
    return out;
}

// --- the state ---

namespace {

// Sizes above this are far beyond any procedural texture and get no image at
// all: the sizes in a package must not decide a large allocation per texture.
constexpr int64_t MaxInvalidSide = 1024;

} // namespace

// Prepares a fresh state. The sizes, bits, masks and a cleared image are in place before the setup
// of the kind runs, because that setup relies on them.
void FireSimulation::setupFromProperties(FireSimulation& state, UTexture* texture) {
    state.texture = texture;
    state.kind = proceduralKind(texture);
    if (!texture) return;
    state.palette = texturePalette(*texture);
    int64_t width = std::max<int64_t>(1, procedural::intProperty(*texture, "UClamp"));
    int64_t height = std::max<int64_t>(1, procedural::intProperty(*texture, "VClamp"));
    // The size of the first mip wins over the clamp properties, which serve when there is no
    // usable mip.
    if (!texture->mips.empty() && texture->mips[0].USize != 0) {
        width = texture->mips[0].USize;
        height = texture->mips[0].VSize;
    }
    // The limits are tested first, so the casts to 32 bits lose nothing.
    state.valid = width <= int64_t(MaxSide) && height <= int64_t(MaxSide) && powerOfTwo(uint32_t(width)) &&
                  powerOfTwo(uint32_t(height));
    if (width > MaxInvalidSide || height > MaxInvalidSide) {
        // Too large to show even as a blank: no image, nothing to output.
        state.width = state.height = 0;
        state.image.clear();
        return;
    }
    state.width = int32_t(width);
    state.height = int32_t(height);
    // Also done for sizes that are not valid but within bounds, say 100 by 100: such a texture is
    // shown as a blank image.
    state.image.assign(size_t(width * height), 0);
    if (!state.valid) return;
    state.uBits = procedural::log2Of(uint32_t(width));
    state.vBits = procedural::log2Of(uint32_t(height));
    state.uMask = state.width - 1;
    state.vMask = state.height - 1;
    switch (state.kind) {
    case 1:
        state.setupFire(*texture);
        break;
    case 3:
    case 4:
        state.setupWater(*texture);
        break;
    case 5:
        state.setupIce(*texture);
        break;
    default:
        break;
    }
}

void FireSimulation::step(FireSimulation& state) {
    switch (state.kind) {
    case 1:
        state.stepFire();
        break;
    case 3:
    case 4:
        state.stepWater();
        break;
    case 5:
        state.stepIce();
        break;
    default:
        break;
    }
}

// --- the table ---

namespace {

// Holds plain pointers that own nothing; the constructor enters each table and the destructor
// takes it out, so none dangles.
std::vector<ProceduralTextures*>& liveTables() {
    static std::vector<ProceduralTextures*> tables;
    return tables;
}

void forgetInLiveTables(const std::unordered_set<UObject*>& gone) {
    for (ProceduralTextures* table : liveTables())
        table->forgetErased(gone);
}

} // namespace

ProceduralTextures::ProceduralTextures() {
    // The listener is registered once, with the first table, and reaches all live tables through
    // the shared list.
    static const bool listening = [] {
        objects::addEraseListener(forgetInLiveTables);
        return true;
    }();
    static_cast<void>(listening);
    liveTables().push_back(this);
}

ProceduralTextures::~ProceduralTextures() {
    std::erase(liveTables(), this);
}

// Drops a state when its texture or its palette is erased, as both are held as raw pointers.
// Source textures need no check: their texels are copied, and the objects are looked up again on
// each refresh.
void ProceduralTextures::forgetErased(const std::unordered_set<UObject*>& gone) {
    std::erase_if(states_, [&gone](const auto& entry) {
        const FireSimulation* state = entry.second.get();
        // The cast merely matches the key type of the set; the object behind the pointer is not
        // touched.
        if (gone.contains(const_cast<UObject*>(entry.first))) return true;
        return state && state->palette && gone.contains(state->palette);
    });
}

// Adds an empty slot if there is none, which update then fills.
std::unique_ptr<FireSimulation>& ProceduralTextures::stateFor(UTexture* texture) {
    return states_[texture];
}

// Never inserts. An absent entry and an empty slot both give null.
FireSimulation* ProceduralTextures::find(const UObject* texture) const {
    auto it = states_.find(texture);
    return it == states_.end() ? nullptr : it->second.get();
}

void ProceduralTextures::forget(UTexture* texture) {
    states_.erase(texture);
}

void ProceduralTextures::reset() {
    states_.clear();
}

// Unlike reset, swapping with empty containers gives their memory back too.
void ProceduralTextures::clear() {
    std::unordered_map<const UObject*, std::unique_ptr<FireSimulation>>().swap(states_);
    std::vector<uint8_t>().swap(scratch_);
}

// Turns heat indices into four bytes per texel. On false the output arguments are left untouched.
bool ProceduralTextures::output(const FireSimulation& state, std::vector<uint8_t>& rgba, int32_t& outWidth,
                                int32_t& outHeight) {
    const size_t texels = size_t(state.width) * size_t(state.height);
    if (texels == 0 || state.image.size() < texels) return false;
    outWidth = state.width;
    outHeight = state.height;
    uint32_t colours[256];
    // With no palette, or one under 256 colours, the index becomes a shade of grey: 128 gives
    // 0x808080.
    const bool paletted = state.palette && state.palette->colors.size() >= 256;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t rgb = paletted ? (state.palette->colors[c] & 0x00FFFFFFu) : (c | c << 8 | c << 16);
        // Index 0 is fully transparent and all others opaque, whatever alpha the palette holds.
        colours[c] = rgb | (c == 0 ? 0u : 0xFF000000u);
    }
    // Colours are stored R, G, B, A in memory; so are the output texels.
    rgba.resize(texels * 4);
    uint8_t* out = rgba.data();
    const uint8_t* in = state.image.data();
    for (size_t i = 0; i < texels; ++i) {
        const uint32_t colour = colours[in[i]];
        out[i * 4] = uint8_t(colour);
        out[i * 4 + 1] = uint8_t(colour >> 8);
        out[i * 4 + 2] = uint8_t(colour >> 16);
        out[i * 4 + 3] = uint8_t(colour >> 24);
    }
    return true;
}

// Brings procedural textures used as sources up to the same time and copies their images into this
// state's buffers. Sources that are not procedural keep what their buffers already hold.
void ProceduralTextures::refreshSources(FireSimulation& state, UTexture* texture, double time) {
    struct Reference {
        const char* property;
        std::vector<uint8_t>* buffer;
    };
    Reference references[2] = {{"SourceTexture", &state.source}, {nullptr, nullptr}};
    if (state.kind == 5) references[1] = {"GlassTexture", &state.glass};
    for (const Reference& reference : references) {
        // An empty buffer marks a source that is not in use.
        if (!reference.property || reference.buffer->empty()) continue;
        UObject* object = procedural::objectProperty(*texture, reference.property);
        auto* other = dynamic_cast<UTexture*>(object);
        if (!other || other == texture || !isProceduralTexture(other)) continue;
        const FireSimulation* current = find(other);
        // Skipping sources already at this time keeps a texture referenced
        // twice per level (ice) from doubling the work at each level.
        const bool upToDate = current && current->timeValid && current->lastTime == time;
        // The updating flag breaks cycles: if A uses B and B uses A, the inner refresh finds A
        // marked and takes its image as it stands. The depth limit bounds long chains.
        if ((!current || (!current->updating && !upToDate)) && sourceDepth_ < MaxSourceDepth) {
            ++sourceDepth_;
            int32_t w = 0, h = 0;
            // The pixels written to scratch_ are not needed; the call is made to advance the
            // source's state.
            update(other, scratch_, w, h, time);
            --sourceDepth_;
        }
        // Looked up again, because the update may just have created this state.
        const FireSimulation* ref = find(other);
        if (!ref || !ref->valid) continue;
        const size_t texels = size_t(state.width) * size_t(state.height);
        if (ref->uBits == state.uBits && ref->vBits == state.vBits && ref->image.size() >= texels) {
            std::copy_n(ref->image.begin(), texels, reference.buffer->begin());
        } else if (state.kind == 4 && ref->width <= state.width && ref->height <= state.height) {
            // A smaller source is enlarged for wet textures: 64 texels across in 256 gives a shift
            // of 8 - 6 = 2, so each texel covers four columns.
            Mip view{.USize = uint32_t(ref->width), .VSize = uint32_t(ref->height), .data = ref->image};
            *reference.buffer = sampleTextureBits(view, state.width, state.height, state.uBits - ref->uBits,
                                                  state.vBits - ref->vBits);
        }
    }
}

// Advances the texture to the given time and writes its pixels. False means rgba was not filled:
// there is no image, or this time was already handled. A new state gives its picture even when it
// cannot be simulated.
bool ProceduralTextures::update(UTexture* texture, std::vector<uint8_t>& rgba, int32_t& outWidth,
                                int32_t& outHeight, double time) {
    if (!texture) return false;
    std::unique_ptr<FireSimulation>& slot = stateFor(texture);
    bool created = false;
    if (!slot) {
        slot = std::make_unique<FireSimulation>();
        FireSimulation::setupFromProperties(*slot, texture);
        created = true;
    }
    // The slot's node is stable, but a source's update may insert others:
    // keep the state, not the slot.
    FireSimulation& state = *slot;
    // The destructor clears the flag on every way out, including the many early returns below.
    struct Marking {
        FireSimulation& state;
        explicit Marking(FireSimulation& s) : state(s) { state.updating = true; }
        ~Marking() { state.updating = false; }
    } marking(state);

    // Sources go first, so that the step below works on their current images.
    if (state.kind == 4 || state.kind == 5) refreshSources(state, texture, time);

    float dt = 0.0f;
    if (state.timeValid) {
        // A second call for the same moment must not step again.
        if (time == state.lastTime) return created && output(state, rgba, outWidth, outHeight);
        dt = float(time - state.lastTime);
    }
    state.timeValid = true;
    state.lastTime = time;

    // A state that is not valid never changes, so its blank image is handed out just once.
    if (!state.valid) return created && output(state, rgba, outWidth, outHeight);
    // This mode moves by the elapsed time, so the warm-up and the frame rates below do not apply
    // to it.
    if (state.kind == 5 && state.timeMethod != 0) {
        if (!state.source.empty() && !state.glass.empty()) state.moveIceBy(dt);
        return output(state, rgba, outWidth, outHeight);
    }
    const int32_t primeCount = procedural::byteProperty(*texture, "PrimeCount");
    // Warm-up steps run before the first picture. The count is kept in the state, so they are not
    // repeated on later calls.
    while (state.primedCount < primeCount) {
        ++state.primedCount;
        FireSimulation::step(state);
    }
    float maxRate = procedural::floatProperty(*texture, "MaxFrameRate");
    float minRate = procedural::floatProperty(*texture, "MinFrameRate");
    // With no rate of its own the texture steps at each new time, unless updateRate_ sets a common
    // rate.
    if (maxRate == 0.0f) {
        if (updateRate_ <= 0.0f) {
            FireSimulation::step(state);
            return output(state, rgba, outWidth, outHeight);
        }
        maxRate = minRate = updateRate_;
    }
    // Seconds per step, kept between 0.01 and 100; this also keeps a rate of 0 away from the
    // division.
    auto period = [](float rate) { return rate < 0.01f ? 100.0f : rate > 100.0f ? 0.01f : 1.0f / rate; };
    const float maxPeriod = period(maxRate);
    const float minPeriod = period(minRate);
    state.accumulator += dt;
    // Too early for a step, but the unchanged image is still written and the result is true.
    if (state.accumulator < maxPeriod) return output(state, rgba, outWidth, outHeight);
    FireSimulation::step(state);
    // At most one step per call, and the time left over is capped. With rates of 20 and 10 the
    // periods are 0.05 and 0.1: a total of 0.06 steps and drops to 0, while 0.25 steps and keeps
    // 0.1, so the next call steps again. A long pause therefore causes no burst of steps.
    state.accumulator =
        state.accumulator < minPeriod ? 0.0f : std::min(state.accumulator - minPeriod, minPeriod);
    return output(state, rgba, outWidth, outHeight);
}

} // namespace vc
