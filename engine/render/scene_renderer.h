#pragma once

#include "engine/core/math_types.h"
#include "engine/render/lightmap_atlas.h"
#include "engine/render/render_device.h"
#include "engine/render/render_settings.h"
#include "engine/resources/resource_classes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc {

class UObject;
class ULevel;
class UModel;
class UMesh;
class UTexture;
struct GLTextureRecord;

// The one object through which a host draws a level and its actors. It owns
// the render device, the level's lightmap atlas and every cache kept between
// frames; caches are dropped only by invalidateCaches and pruneDeletedObjects.
// Each cache's records are completed by the drawing code that fills them.
class SceneRenderer {
public:
    // Render modes, set by the editor around each pane's render.
    enum RenderMode : uint8_t {
        Textured = 0,
        Wireframe = 1,
        Zones = 2,
        BspCuts = 3,
        LightingOnly = 4,
        Unlit = 5,
    };

    // Everything derived once from a level's model for drawing it.
    struct LevelCache {
        // Null when the cache is empty; the next render then rebuilds it.
        ULevel* cachedLevel = nullptr;
        UModel* levelModel = nullptr;
        // Static mesh ids on the device; 0 when there is none.
        uint32_t levelMesh = 0;
        uint32_t detailMesh = 0;
        std::vector<Vector> detailPositions;
        bool skyFlag = false;
        uint32_t mirrorMesh = 0;
        UObject* levelInfo = nullptr;
        std::vector<SceneVertex> levelVertices;
        std::vector<SceneVertex> wireframeLines;
        std::vector<SceneVertex> portalTriangles;
        uint32_t zonesDebugMesh = 0;
        uint32_t cutsDebugMesh = 0;
    };

    // A light that reached an actor at its last selection, with its fade.
    struct ActorLightFade {
        UObject* light = nullptr;
        int32_t fade = 0;
    };

    // One slot of the corona table; a null light is free.
    struct Corona {
        UObject* light = nullptr;
        float brightness = 0.0f;
    };

    // Key of a mesh cache entry: compared by actor, then mesh, then light actor.
    struct MeshCacheKey {
        UObject* actor = nullptr;
        UMesh* mesh = nullptr;
        UObject* lightActor = nullptr;
        bool operator<(const MeshCacheKey& other) const;
    };
    // Posed and lit data of one (actor, mesh, light actor).
    struct MeshCacheEntry {
        UObject* lightActor = nullptr;
        UMesh* mesh = nullptr;
        UObject* actor = nullptr;
    };
    // Key of an animation state: compared by animation actor, then mesh.
    struct MeshAnimKey {
        UObject* actor = nullptr;
        UMesh* mesh = nullptr;
        bool operator<(const MeshAnimKey& other) const;
    };

    // Draw state of an actor batch or translucent item.
    struct BatchState {
        // Lightmap page texture; 0: no lightmap.
        uint32_t lightmap = 0;
        // Bit i: dynamic light i of the frame reaches the geometry.
        uint32_t lightMask = 0;
        // Non-zero: back faces are culled.
        uint8_t cull = 0;
    };

    // Geometry a mesh or mover hands to batching: a triangle list.
    struct DrawList {
        uint64_t key = 0;
        uint32_t flags = 0;
        uint32_t texture = 0;
        uint8_t translucent = 0;
        BatchState state;
        Vector boundsMin;
        Vector boundsMax;
        std::vector<SceneVertex> vertices;
    };

    // Translucent geometry of an actor, sorted with the level's translucent spans.
    struct TranslucentItem {
        int32_t order = 0;
        float distance = 0.0f;
        int32_t flags = 0;
        uint32_t texture = 0;
        // Soft-particle fade distance; 0: no fade.
        float fadeDistance = 0.0f;
        BatchState state;
        std::vector<SceneVertex> vertices;
    };

    // The drawing data of one mover actor.
    struct MoverCache {
        bool valid = false;
        Vector location;
        Rotator rotation;
        Vector scale;
        Vector prePivot;
        UModel* model = nullptr;
        Vector sphereCenter;
        float sphereRadius = 0.0f;
        // Texture records of the cache's device; dropped with it.
        std::vector<const GLTextureRecord*> textures;
        std::vector<uint32_t> polyFlags;
        std::vector<DrawList> drawLists;
        // Shared with draws in flight: the last holder frees them.
        std::shared_ptr<UModel> modelCopy;
        std::shared_ptr<LightmapAtlas> atlas;
        int64_t animatedFrame = 0;
        UTexture* overrideTexture = nullptr;
    };

    // The occlusion query of one tested actor.
    struct OcclusionQuery {
        // 0: not created yet.
        uint32_t id = 0;
        uint8_t pending = 0;
        uint8_t hasResult = 0;
        uint8_t visible = 0;
        int64_t issueScene = 0;
        int64_t resultScene = 0;
    };

    using BatchMap = std::unordered_map<uint64_t, std::vector<SceneVertex>>;

    // The renderer over a GL render device; needs a current OpenGL 3.3 core
    // context for its whole life. Throws when a shader does not build.
    SceneRenderer();
    // The renderer over a device it owns; the device must be usable (its
    // graphics context current) for the renderer's whole life.
    explicit SceneRenderer(std::unique_ptr<RenderDevice> device);
    // Releases every device resource made for the level, then the caches,
    // the level cache and the atlas; the device goes last.
    ~SceneRenderer();
    SceneRenderer(const SceneRenderer&) = delete;
    SceneRenderer& operator=(const SceneRenderer&) = delete;

    // Drops everything built from the current level, textures included, so
    // that the next render rebuilds it.
    void invalidateCaches();
    // Drops the cache entries of objects marked pending kill. Objects are
    // noticed through objects::markPendingKill: while its count and the
    // sizes of the pruned caches are as at the last pass, nothing can have
    // become prunable and the caches are not walked.
    void pruneDeletedObjects();

    // Pins the clock; from then on frames no longer read the steady clock.
    void setClock(double seconds);
    // A negative time makes the frame time follow the clock.
    void setWorldTime(double seconds);
    void setRenderMode(uint8_t mode);
    Canvas2D* canvas();
    // Draws the pending 2D items and returns to opaque blending.
    void flushCanvas();
    // Sets the gamma exponent of the brightness and applies it to the frame.
    void applyBrightness(float brightness);
    void applySettings(const RenderSettings& settings);
    // The frame as RGBA rows from top to bottom.
    void captureScreenshot(std::vector<uint8_t>& pixels, int32_t& width, int32_t& height);

    // The display name of a mode 0..5.
    static const char* renderModeName(uint8_t mode);
    // True and the mode set when the word is one of the six command words
    // exactly; false and the mode untouched otherwise.
    static bool parseRenderMode(std::string_view word, uint8_t& mode);
    // The zones-mode colour of a surface group and index (group 0: the base colour).
    static std::array<float, 3> surfaceDebugColor(uint8_t group, int32_t index, const std::array<float, 3>& base);
    // The BSP-cuts colour of an index.
    static std::array<float, 3> cutDebugColor(int32_t index);

    // The monotonic clock in seconds, as whole microseconds.
    static double steadySeconds();

    // Members in the order the renderer's drawing code relies on.
    std::unique_ptr<RenderDevice> device;
    LightmapAtlas levelAtlas;
    LevelCache levelCache;
    // The frame's lights, and the chosen dynamic lights of the scene.
    std::vector<UObject*> frameLights;
    std::vector<DeviceLight> dynamicLights;
    // Per actor, the lights that reached it at its last selection.
    std::unordered_map<UObject*, std::vector<ActorLightFade>> actorLightCache;
    std::vector<UObject*> actorLights;
    std::array<Corona, 32> coronas{};
    // Fog state of the current view.
    std::vector<std::array<int64_t, 3>> fogColorKeys;
    uint64_t fogHash = 0;
    uint64_t fogGeneration = 0;
    double coronaTime = -1.0;
    std::unordered_map<UObject*, int32_t> frameLightIndex;
    std::vector<UObject*> lightCandidates;
    int32_t lightVisitStamp = 0;
    int32_t fadeStep = 0;
    int32_t frameCounter = 0;
    double previousFrameTime = -1.0;
    // Mesh caches: the triangle list of every mesh, posed and lit data per
    // (actor, mesh, light actor), animation states per (actor, mesh).
    std::unordered_map<UMesh*, std::vector<DrawTriangle>> meshTriangleLists;
    std::map<MeshCacheKey, MeshCacheEntry> meshCacheEntries;
    std::map<MeshAnimKey, MeshAnimState> meshAnimStates;
    std::unordered_map<UObject*, MoverCache> moverCache;
    std::unordered_map<UObject*, OcclusionQuery> occlusionQueries;
    // Actor-pass lists.
    std::vector<UObject*> visibleActors;
    std::vector<UObject*> visibleDecals;
    std::vector<int32_t> leafWalkStack;
    // Level-pass scratch: the batch indices with visible spans.
    std::vector<int32_t> visibleBatches;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    // Count of renderScene calls.
    int64_t sceneCounter = 0;
    // Opaque actor batches, and the side maps both share.
    BatchMap meshBatches;
    BatchMap moverBatches;
    std::unordered_map<uint64_t, uint32_t> batchFlags;
    std::unordered_map<uint64_t, uint32_t> batchTextures;
    std::unordered_map<uint64_t, BatchState> batchStates;
    // Never shrunk: items past the count keep their vertex storage.
    std::vector<TranslucentItem> translucentItems;
    size_t translucentCount = 0;
    std::vector<int32_t> nodeOrderKey;
    std::vector<int32_t> leafOrderKey;
    int32_t orderKeyLimit = 0;
    int32_t actorOrderKey = 0;
    float actorDistance = 0.0f;
    bool sceneDepthReady = false;

    // Frame state. The frame size is at least 1 x 1.
    int32_t width = 1;
    int32_t height = 1;
    float aspect = 1.0f;
    double clock = 0.0;
    bool clockFixed = false;
    // Negative: no world time.
    double worldTime = -1.0;
    double frameTime = 0.0;
    double startTime;
    float gammaExponent = 1.0f;
    bool gammaCaptureActive = false;
    RenderSettings settings;
    uint8_t renderMode = Textured;

private:
    // Mesh caches and mover cache hold texture records and GL names.
    void clearMeshAndMoverCaches();
    // The pending-kill count and the sizes of the pruned caches after the last pass.
    std::array<uint64_t, 6> pruneState() const;

    std::array<uint64_t, 6> lastPrune_{};
    bool pruned_ = false;
};

} // namespace vc
