#pragma once

// The engine classes behind the game's resource script classes. Each adds to
// UObject the data an export stores after its tagged properties and reads it
// in load(). References to other objects are plain pointers into the object
// registry, which alone owns and destroys objects.

#include "engine/core/math_types.h"
#include "engine/core/name.h"
#include "engine/core/object.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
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
    void forgetNativeReferences(ObjectTest goes) override;
    // The glyph of the character code's low byte, or null. When found and
    // pageTexture is given, it receives the page's texture, loaded.
    const Glyph* glyph(uint32_t code, UTexture** pageTexture = nullptr) const;
    // Sum of (glyph width + spacing) over the bytes that have a glyph; 0 for
    // a null font (engine/resources/font_text.cpp).
    static float textWidth(const UFont* font, size_t length, const char* text, float spacing);
    // Height of the glyph "A", else of the space, else 0; 0 for a null font.
    static float lineHeight(const UFont* font);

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
    // Seconds; written by the audio system when it first decodes the data.
    float duration = 0.0f;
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
    void forgetNativeReferences(ObjectTest goes) override;
    std::vector<Poly> polys;
};

class UPrimitive : public UObject {
public:
    void load(PackageReader& reader, Linker& linker) override;
    Box boundingBox;
    Sphere boundingSphere;
};

// One plane of the BSP with the polygon that lies in it. Indices are not
// checked on load: whoever follows one checks it against its list.
struct BspNode {
    Plane plane;
    // Bit z for every non-zero zone number in this node and all nodes below it.
    uint64_t zoneMask = 0;
    uint8_t nodeFlags = 0;
    int32_t firstVertex = 0;
    int32_t surface = 0;
    int32_t back = -1;
    int32_t front = -1;
    int32_t coplanar = -1;
    int32_t collisionHull = 0;
    int32_t renderBound = 0;
    // Behind the plane, then in front of it.
    uint8_t zone[2] = {};
    uint8_t vertexCount = 0;
    int32_t leaf[2] = {};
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

struct BspVert {
    int32_t point = 0;
    int32_t side = 0;
};

struct BspZone {
    UObject* zoneActor = nullptr;
    uint64_t connectivity = 0;
    uint64_t extraMask = 0;
    // Not stored; zero after loading.
    int32_t workingValue = 0;
};

struct LightMapEntry {
    int32_t dataOffset = 0;
    Vector pan;
    int32_t uSize = 0;
    int32_t vSize = 0;
    float uScale = 0.0f;
    float vScale = 0.0f;
    int32_t lightActors = -1;
};

struct BspLeaf {
    int32_t zone = 0;
    int32_t firstLight = -1;
    int32_t firstVolumeLight = -1;
    uint64_t mask = 0;
};

// The BSP of a level or brush.
class UModel : public UPrimitive {
public:
    static constexpr size_t ZoneCount = 64;

    void load(PackageReader& reader, Linker& linker) override;
    void forgetNativeReferences(ObjectTest goes) override;

    std::vector<Vector> vectors;
    std::vector<Vector> points;
    std::vector<BspNode> nodes;
    std::vector<BspSurf> surfaces;
    std::vector<BspVert> vertexPool;
    int32_t sharedSideCount = 0;
    std::array<BspZone, ZoneCount> zones{};
    // Referenced, not owned.
    UPolys* polys = nullptr;
    std::vector<LightMapEntry> lightMaps;
    std::vector<uint8_t> lightBits;
    std::vector<Box> bounds;
    // Runs of node indices (bit 30: plane reversed), a negative end mark and
    // the six floats of the hull's box stored bit for bit.
    std::vector<int32_t> leafHulls;
    std::vector<BspLeaf> leaves;
    // Per-leaf runs of light actors, each ended by a null entry.
    std::vector<UObject*> lights;
    int32_t outside = 0;
    int32_t polysLinked = 0;
    // Not stored: counts geometry rebuilds and undo restores.
    uint32_t revision = 1;
};

// One navigation link between two navigation points.
struct ReachSpec {
    int32_t distance = 0;
    UObject* start = nullptr;
    UObject* end = nullptr;
    int32_t collisionRadius = 0;
    int32_t collisionHeight = 0;
    int32_t moveFlags = 0;
    uint8_t pruned = 0;
};

class ULevel : public UObject {
public:
    static constexpr size_t AttachedObjectCount = 16;

    void load(PackageReader& reader, Linker& linker) override;
    void forgetNativeReferences(ObjectTest goes) override;

    std::vector<UObject*> actors;
    // The map, then "?" and each option, then "#" and the portal when there is one.
    std::string url;
    UModel* model = nullptr;
    std::vector<ReachSpec> reachSpecs;
    float reservedFloat = 0.0f;
    std::array<UObject*, AttachedObjectCount> attachedObjects{};
    std::vector<std::pair<std::string, std::string>> travelInfo;
};

// A triangle as a mesh stores it: indices into one frame's vertices and
// texel coordinates.
struct MeshTriangle {
    uint16_t vertex[3] = {};
    struct {
        uint8_t U = 0;
        uint8_t V = 0;
    } tex[3] = {};
    uint32_t flags = 0;
    int32_t textureIndex = 0;
};

// A triangle as the renderer draws it. Vertex indices are passed through as
// the mesh gives them: the drawing code checks them against its pose.
struct DrawTriangle {
    int32_t vertex[3] = {};
    float U[3] = {};
    float V[3] = {};
    uint32_t flags = 0;
    int32_t textureIndex = 0;
    bool operator==(const DrawTriangle&) const = default;
};

struct MeshNotify {
    float time = 0.0f;
    Name function;
};

struct MeshSequence {
    Name name;
    Name group;
    int32_t startFrame = 0;
    int32_t frameCount = 0;
    float rate = 0.0f;
    // Sorted by time; equal times keep their stored order.
    std::vector<MeshNotify> notifies;
};

struct MeshConnection {
    int32_t triangleCount = 0;
    int32_t firstLink = 0;
};

class UMesh;

// A drawn actor's pose of one mesh, kept by the caller between frames.
struct MeshAnimState {
    const UMesh* mesh = nullptr;
    // The sequence being tweened into.
    Name sequence;
    float lastFrame = 0.0f;
    float tweenProgress = 0.0f;
    int32_t preparedCount = 0;
    std::vector<Vector> vertices;
};

// A vertex-animated mesh: every frame stores all vertices again.
class UMesh : public UPrimitive {
public:
    void load(PackageReader& reader, Linker& linker) override;
    void forgetNativeReferences(ObjectTest goes) override;
    // One draw triangle per stored triangle, in stored order.
    virtual std::vector<DrawTriangle> buildTriangles() const;

    const MeshSequence* findSequence(Name name) const;
    // The pose at a position (0 to 1 runs once through the sequence) between
    // two stored frames; false with an all-zero pose when the vertices do not
    // hold one frame.
    bool decodeFrame(const MeshSequence* sequence, std::vector<Vector>& out, float position) const;
    // Moves vertices from mesh space by origin, scale and rotation.
    void transformVertices(const std::vector<Vector>& in, std::vector<Vector>& out) const;
    void frameVertices(const MeshSequence* sequence, std::vector<Vector>& out, float position) const;
    // Prepares the state's pose for the sequence at a frame value; a negative
    // value tweens toward the sequence's first frame. Returns the number of
    // prepared vertices.
    int32_t animatedVertices(Name sequence, MeshAnimState& state, int32_t maxVertices, float frame) const;
    int32_t poseVertices(Name sequence, float frame, MeshAnimState& state, std::vector<Vector>& out,
                         int32_t maxVertices) const;

    std::vector<Vector> vertices;
    // Stored as four 16-bit values each rather than one packed word.
    bool wideVertices = false;
    std::vector<MeshTriangle> triangles;
    std::vector<MeshSequence> sequences;
    std::vector<MeshConnection> connections;
    Box meshBox;
    Sphere meshSphere;
    std::vector<int32_t> vertexLinks;
    std::vector<UObject*> textures;
    std::vector<Box> frameBoxes;
    std::vector<Sphere> frameSpheres;
    int32_t frameVertexCount = 0;
    int32_t frameCount = 0;
    uint32_t flagWords[2] = {};
    Vector scale;
    Vector origin;
    Rotator rotation;
    int32_t trailingValues[2] = {};
    std::vector<float> textureLod;
};

struct LodFace {
    uint16_t wedge[3] = {};
    uint16_t material = 0;
};

struct LodWedge {
    // Relative to leadingVertexCount.
    uint16_t vertex = 0;
    uint8_t U = 0;
    uint8_t V = 0;
};

struct LodMaterial {
    uint32_t flags = 0;
    int32_t textureIndex = 0;
};

struct LodSpecialFace {
    uint16_t values[4] = {};
};

// A mesh whose triangles go through wedges and collapse tables, so that it
// can be drawn with fewer vertices at a distance.
class ULodMesh : public UMesh {
public:
    void load(PackageReader& reader, Linker& linker) override;
    std::vector<DrawTriangle> buildTriangles() const override;

    int32_t remapVertex(uint32_t lodVertex) const;
    // The triangles at `lodCount` LOD vertices, into `out` (cleared first).
    void buildLodFaces(uint32_t lodCount, bool morph, uint32_t morphStart,
                       const std::vector<float>& morphWeights, std::vector<DrawTriangle>& out) const;

    std::vector<uint16_t> collapsePoints;
    std::vector<uint16_t> faceLevels;
    std::vector<LodFace> faces;
    std::vector<uint16_t> collapseWedges;
    std::vector<LodWedge> wedges;
    std::vector<LodMaterial> materials;
    std::vector<LodSpecialFace> specialFaces;
    uint32_t lodVertexCount = 0;
    uint32_t leadingVertexCount = 0;
    float sizeFactor = 0.0f;
    float lodHysteresis = 0.0f;
    float lodStrength = 0.0f;
    uint32_t lodMinVerts = 0;
    float lodMorph = 0.0f;
    float lodZDisp = 0.0f;
    std::vector<uint16_t> remapTable;
    uint32_t extraValue = 0;

private:
    // Per-call wedge resolution of buildLodFaces, kept so that calls with the
    // same sizes do not allocate.
    struct ResolvedWedge {
        uint16_t vertex = 0;
        uint8_t U = 0;
        uint8_t V = 0;
        bool resolved = false;
    };
    mutable std::vector<ResolvedWedge> resolved_;
    mutable std::vector<int64_t> chainEnds_;
};

// Makes the object registry create the classes above for exports of their
// script classes.
void registerEngineResources();
void registerMeshResources();

} // namespace vc
