#pragma once

// The engine classes behind the game's resource script classes. Each adds to
// UObject the data an export stores after its tagged properties and reads it
// in load(). References to other objects are plain pointers into the object
// registry, which alone owns and destroys objects.

#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/core/object.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vc {

class PackageReader;
class PackageWriter;
class Writer;

// The values of a texture's Format byte this engine decodes.
enum class TextureFormat : uint8_t { P8 = 0, DXT1 = 3, RGBA8 = 5 };

struct Plane {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 0.0f;
};

struct Box {
    Vector min;
    Vector max;
    uint8_t valid = 0;
};

struct Sphere {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float W = 0.0f;
};

struct Mip {
    uint32_t USize = 0;
    uint32_t VSize = 0;
    uint8_t UBits = 0;
    uint8_t VBits = 0;
    std::vector<uint8_t> data;
};

class UPalette : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    // Bytes in memory R, G, B, A.
    std::vector<uint32_t> colors;
};

class UTexture : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    std::vector<Mip> mips;
    // Read only when bHasComp is set; always DXT1 blocks.
    std::vector<Mip> compressedMips;
};

class UFireTexture : public UTexture {
public:
    // Kind first, then seven parameter bytes.
    struct Spark {
        uint8_t bytes[8] = {};
    };
    void load(PackageReader& reader, Linker& linker) override;
    std::vector<Spark> sparks;
};

struct Glyph {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct FontPage {
    // Null when the stored reference is null or is not a texture.
    UTexture* texture = nullptr;
    std::vector<Glyph> glyphs;
};

class UFont : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    // The glyph of the character code's low byte, or null. When found and
    // pageTexture is given, it receives the page's texture, loaded.
    const Glyph* glyph(uint32_t code, UTexture** pageTexture = nullptr) const;

    std::vector<FontPage> pages;
    uint32_t charsPerPage = 256;
    // Stored from file version 69 on; kept for writing back, not interpreted.
    std::vector<std::pair<uint16_t, uint16_t>> codePairs;
    uint32_t codePairsValue = 0;
};

// Sounds and music store the same thing: a format name and a whole file.
class USound : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    Name format;
    std::vector<uint8_t> data;
};

class UMusic : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    Name format;
    std::vector<uint8_t> data;
};

struct Poly {
    Vector base;
    Vector normal;
    Vector textureU;
    Vector textureV;
    // Any number: the vertex limit belongs to the geometry build, not to storage.
    std::vector<Vector> vertices;
    uint32_t polyFlags = 0;
    UObject* actor = nullptr;
    UObject* texture = nullptr;
    Name itemName;
    int32_t link = -1;
    int32_t brushPoly = -1;
    int16_t panU = 0;
    int16_t panV = 0;
};

class UPolys : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    std::vector<Poly> polys;
};

class UPrimitive : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    Box boundingBox;
    Sphere boundingSphere;
};

struct BspSurf {
    UObject* texture = nullptr;
    uint32_t polyFlags = 0;
    int32_t base = 0;
    int32_t normal = 0;
    int32_t textureU = 0;
    int32_t textureV = 0;
    int32_t lightMap = -1;
    int32_t brushPoly = -1;
    int16_t panU = 0;
    int16_t panV = 0;
    UObject* actor = nullptr;
};

// The BSP of a level or brush. Its stored records beyond the primitive part
// are read by the geometry loaders, which add them here.
class UModel : public UPrimitive {
public:
    std::vector<Vector> vectors;
    std::vector<Vector> points;
    std::vector<BspSurf> surfaces;
    int32_t sharedSideCount = 0;
    // Referenced, not owned.
    UPolys* polys = nullptr;
    std::vector<uint8_t> lightBits;
    std::vector<Box> bounds;
    std::vector<int32_t> leafHulls;
    std::vector<UObject*> lights;
    int32_t outside = 0;
    int32_t polysLinked = 0;
    // Not stored: counts geometry rebuilds and undo restores.
    uint32_t revision = 1;
};

class ULevel : public UObject {
public:
    std::vector<UObject*> actors;
    std::string url;
    UModel* model = nullptr;
};

class UMesh : public UPrimitive {};

class ULodMesh : public UMesh {};

// Makes the object registry create the classes above for exports of their
// script classes.
void registerEngineResources();
void registerMeshResources();

} // namespace vc
