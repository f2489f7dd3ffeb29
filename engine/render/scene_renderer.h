#pragma once

#include "engine/core/math_types.h"
#include "engine/render/light_model.h"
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
#include <unordered_set>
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

    // One surface of the mirror list: its plane (normal · p = distance on
    // it), zone, flags, vertex range in the mirror mesh and convex hull.
    struct MirrorSurface {
        Vector normal;
        float distance = 0.0f;
        uint8_t zone = 0;
        int32_t polyFlags = 0;
        int32_t firstVertex = 0;
        int32_t vertexCount = 0;
        std::vector<Vector> hull;
    };

    // Key of a level batch, ordered member by member: the texture (null
    // first, then by registry index, then by address), the flags unsigned,
    // the page signed, the zone.
    struct BatchKey {
        UTexture* texture = nullptr;
        uint32_t polyFlags = 0;
        int32_t lightmapPage = -1;
        uint8_t zone = 0;
        bool operator<(const BatchKey& other) const;
    };

    // Vertex ranges of one node polygon: in the level mesh, with the fog
    // zones of its sides, and in the detail mesh.
    struct NodeSpan {
        int32_t first = 0;
        int32_t count = 0;
        int32_t node = 0;
    };
    struct FogSpan {
        int32_t first = 0;
        int32_t count = 0;
        int32_t surface = 0;
        int32_t fogBack = 0;
        int32_t fogFront = 0;
        int32_t node = 0;
    };
    struct DetailSpan {
        int32_t first = 0;
        int32_t count = 0;
        int32_t surface = 0;
        int32_t node = 0;
    };
    // A vertex range of one batch that a node's polygon occupies.
    struct NodeDrawRecord {
        int32_t batch = 0;
        int32_t first = 0;
        int32_t count = 0;
    };

    // One draw batch of level polygons sharing a key; one contiguous range
    // of the level mesh.
    struct LevelBatch {
        UTexture* texture = nullptr;
        uint32_t polyFlags = 0;
        int32_t lightmapPage = -1;
        uint8_t zone = 0;
        // Texels times the texture's scale.
        float textureWidth = 64.0f;
        float textureHeight = 64.0f;
        UTexture* detailTexture = nullptr;
        std::vector<DetailSpan> detailSpans;
        // Filled only when touchesFogZone is set.
        std::vector<FogSpan> fogSpans;
        std::vector<NodeSpan> nodeSpans;
        uint8_t touchesFogZone = 0;
        int32_t firstVertex = 0;
        int32_t vertexCount = 0;
        Vector boundsMin;
        Vector boundsMax;
    };

    // The fog map last computed for a surface.
    struct SurfaceFogState {
        uint8_t valid = 0;
        uint8_t hasFog = 0;
        uint64_t fogSetHash = 0;
        Vector eye;
        Vector sphereCentre;
        // -1 until computed.
        float sphereRadius = -1.0f;
        int32_t volumeCount = 0;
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
        // In ascending key order.
        std::vector<LevelBatch> batches;
        bool skyFlag = false;
        uint32_t mirrorMesh = 0;
        std::vector<MirrorSurface> mirrors;
        // Per surface: the nodes naming it, in node order.
        std::vector<std::vector<int32_t>> surfaceNodes;
        std::vector<int32_t> nodeFogLights;
        std::vector<int32_t> leafFogLights;
        // Some leaf has a volumetric light list.
        bool hasVolumetricLeaves = false;
        std::vector<uint64_t> surfaceFogStamp;
        std::vector<SurfaceFogState> surfaceFog;
        std::vector<uint8_t> surfaceHasFog;
        std::unordered_map<int32_t, std::vector<Vector>> surfaceSamples;
        // Per surface: its PolyFlags with the flags its texture implies.
        std::vector<uint32_t> surfaceFlags;
        // Per node: its index in `mirrors`, or -1.
        std::vector<int32_t> nodeMirror;
        // Per node, plus one: where its draw records start; the last is the total.
        std::vector<int32_t> nodeDrawOffsets;
        std::vector<NodeDrawRecord> nodeDrawRecords;
        std::vector<uint32_t> nodeVisibleStamp;
        std::vector<uint32_t> surfaceVisibleStamp;
        std::vector<uint32_t> leafVisibleStamp;
        std::vector<uint32_t> culledVisibleStamp;
        std::vector<int32_t> culledOrderKey;
        std::vector<std::vector<NodeSpan>> batchVisibleSpans;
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
    // Posed and lit data of one (actor, mesh, light actor), defined below.
    struct MeshCacheEntry;
    // Key of an animation state: compared by animation actor, then mesh.
    struct MeshAnimKey {
        UObject* actor = nullptr;
        UMesh* mesh = nullptr;
        bool operator<(const MeshAnimKey& other) const;
    };

    // Where a mesh is drawn: a local point p goes to origin + axisX·p.x +
    // axisY·p.y + axisZ·p.z. The axes carry the scale.
    struct MeshTransform {
        Vector origin;
        Vector axisX;
        Vector axisY;
        Vector axisZ;
    };
    // The level of detail a mesh is drawn at.
    struct MeshLod {
        // Null for a mesh without levels of detail.
        const ULodMesh* lodMesh = nullptr;
        bool lodActive = false;
        bool morphing = false;
        // Model vertices kept.
        int32_t lodCount = 0;
        // Model vertices above this one are blended toward their collapse targets.
        int32_t morphStart = 0;
        // The unrounded vertex target; -1 for full detail.
        float lodValue = -1.0f;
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

    // The actor light selection as it was when a mesh or mover was lit.
    struct LightSnapshot {
        std::vector<UObject*> lights;
        std::vector<SpatialLight> records;
        std::vector<LightRgb> colors;
    };

    // Posed and lit data of one (actor, mesh, light actor): the posed
    // vertices stay while the pose key holds, the draw lists while every
    // lighting input is as it was when they were built.
    struct MeshCacheEntry {
        UObject* lightActor = nullptr;
        UMesh* mesh = nullptr;
        UObject* actor = nullptr;
        uint8_t valid = 0;
        uint8_t litValid = 0;
        MeshTransform transform;
        Name animSequence;
        float animFrame = 0.0f;
        Vector boundsCentre;
        float boundsRadius = 0.0f;
        // -1: full detail.
        float lodValue = -1.0f;
        std::vector<Vector> positions;
        std::vector<Vector> normals;
        // The faces below replace the mesh's triangle list.
        uint8_t hasLodFaces = 0;
        std::vector<DrawTriangle> lodFaces;
        // Per material slot, then the environment map: the record as last lit.
        std::vector<const GLTextureRecord*> glTextures;
        // Per slot: the texture's flags masked with unlit and masked.
        std::vector<uint32_t> slotFlags;
        uint32_t styleFlags = 0;
        uint8_t unlit = 0;
        float scaleGlow = 0.0f;
        float unlitBrightness = 0.0f;
        LightRgb ambient;
        Vector eye;
        LightSnapshot lights;
        // One list per (slot, blend kind).
        std::vector<DrawList> drawLists;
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
        LightRgb ambient;
        LightSnapshot lights;
        std::vector<DrawList> drawLists;
        // Shared with draws in flight: the last holder frees them.
        std::shared_ptr<UModel> modelCopy;
        // The brush modelCopy was made from; the movers of one brush share it.
        const UModel* copySource = nullptr;
        std::shared_ptr<LightmapAtlas> atlas;
        // A dynamic-light mover's atlas was lit at an earlier placement and
        // waits for the frame's relight work to allow lighting it again.
        bool atlasStale = false;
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

    // Pixels x0 to x1 - 1 of one row (0 at the top of the viewport).
    struct ScreenSpan {
        int32_t row = 0;
        int32_t x0 = 0;
        int32_t x1 = 0;
    };

    // What a view can see, with each node, leaf and rejected subtree stamped
    // by its place in the front-to-back walk (smaller is nearer the eye).
    struct ViewVisibility {
        // Nodes whose polygon passed the span test, in test order, and their stamps.
        std::vector<int32_t> visibleNodes;
        std::vector<int32_t> visibleNodeOrder;
        // (leaf, stamp) of the leaves the walk reached, in walk order.
        std::vector<std::pair<int32_t, int32_t>> visibleLeaves;
        // (node, stamp) of the nodes whose whole subtree was rejected.
        std::vector<std::pair<int32_t, int32_t>> culledNodes;
        // One more than the last stamp given; 0 when nothing was walked.
        int32_t orderCount = 0;
        // One list per mirror-list entry, same index.
        std::vector<std::vector<ScreenSpan>> mirrorSpans;
        std::vector<ScreenSpan> skySpans;
    };

    // A plane (x, y, z, w); a point p is on its kept side where x·p.x + y·p.y + z·p.z + w >= 0.
    using ClipPlane = std::array<float, 4>;

    // One camera as the renderer draws it; lives for one drawing routine.
    struct View {
        Vector eye;
        // Zero for views made from axes only.
        Rotator rotation;
        // Projection times view matrix, column-major.
        std::array<float, 16> viewProjection{};
        Vector forward;
        Vector right;
        Vector up;
        // Horizontal, in degrees.
        float fov = 0.0f;
        float tanH = 0.0f;
        float tanV = 0.0f;
        // Bit z: zone z may be drawn.
        uint64_t zoneMask = ~uint64_t(0);
        // 0 for a main view; sky and mirror views one more than their parent.
        int32_t depth = 0;
        // Reflected an odd number of times: front faces are counter-clockwise.
        bool mirrored = false;
        int32_t clipPlaneCount = 0;
        std::array<ClipPlane, 8> clipPlanes{};
        // For a mirror sub-view: the mirror's edge planes from its eye, then the mirror plane.
        std::vector<ClipPlane> portalPlanes;
        // For a mirror sub-view: the mirror polygon in world space.
        std::vector<Vector> portalPolygon;
        bool lightsEnabled = false;
        std::shared_ptr<ViewVisibility> visibility;
    };

    // Lets tests see and feed the passes: each pass tells `note` its name and
    // its view's depth (-1 without a view); the level cache build and the
    // visibility walk hand their result to the two fillers.
    struct PassSeam {
        std::function<void(std::string_view pass, int32_t depth)> note;
        std::function<void(SceneRenderer& renderer, ULevel* level)> fillLevelCache;
        std::function<void(SceneRenderer& renderer, View& view, const std::vector<ScreenSpan>* region)>
            fillVisibility;
        // Told by each actor-drawing call of the call and its actor.
        std::function<void(std::string_view call, UObject* actor)> drawCall;
    };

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

    // Starts a host frame of that size (at least 1 x 1).
    void beginFrame(int32_t frameWidth, int32_t frameHeight);
    // Draws one camera over the whole frame.
    void render(ULevel* level, const std::vector<UObject*>& actors, const Vector& eye, const Rotator& rotation,
                UObject* viewActor, float fov);
    // Draws one camera into the rectangle (origin top left); nothing for an
    // empty rectangle or a null level.
    void renderScene(ULevel* level, const std::vector<UObject*>& actors, const Vector& eye, const Rotator& rotation,
                     UObject* viewActor, float fov, int32_t x, int32_t y, int32_t w, int32_t h);
    // The sky zone as the view sees it through its sky spans.
    void drawSkyView(View& view, const std::vector<UObject*>& actors, UObject* viewActor);
    // The mirror sub-views of the view, deeper ones first.
    void renderView(View& view, const std::vector<UObject*>& actors);
    // Depth 0 outside the mirror's footprint as the parent sees it, 1 inside.
    void maskMirrorFootprint(const View& parent, const MirrorSurface& mirror);
    void drawScenePasses(View& view, const std::vector<UObject*>& actors, UObject* viewActor, bool fullFrame);
    void drawWireframeOverlay(View& view, const std::vector<UObject*>& actors, UObject* viewActor);
    void drawPortalOverlay(const View& view);
    void setupViewState(const View& view);

    // Fills every field of the view for the eye, axes, fov (degrees) and near
    // distance, at the current aspect.
    void makeView(View& view, const Vector& eye, const Vector& forward, const Vector& right, const Vector& up,
                  float fov, float nearPlane) const;
    // BSP lookups in the cached level model: zone 0 and leaf -1 without one.
    uint8_t zoneAtPoint(const Vector& point) const;
    int32_t leafAtPoint(const Vector& point) const;
    // The zone's ZoneInfo, or the LevelInfo for a zone without actor or past the zones.
    UObject* zoneInfoFor(uint8_t zone) const;
    // The zones a view in zone z may see; all ones when that is not known.
    uint64_t zoneVisibilityMask(uint8_t zone) const;
    // The zone number of an actor: its region's when set, else the one at its location.
    uint8_t actorZone(const UObject* actor) const;
    // The zone actor of an actor: its region's when set, else the one at its location.
    UObject* zoneActorOf(const UObject* actor) const;
    // The live SkyZoneInfo a ZoneInfo names, or null.
    static UObject* skyZoneOf(const UObject* zoneActor);
    // The plane through the eye and the edge a-b facing the centroid; zero
    // for a degenerate edge.
    static ClipPlane edgePlane(const Vector& a, const Vector& b, const Vector& eye, const Vector& centroid);

    // What the level cache build knows of one node polygon while it makes
    // its vertices.
    struct SurfaceContext {
        const UModel* model = nullptr;
        int32_t nodeIndex = 0;
        int32_t surfaceIndex = 0;
        Vector base;
        Vector textureU;
        Vector textureV;
        // Unit length or zero.
        Vector normal;
        // Surface texture, else the LevelInfo's DefaultTexture, else null.
        UTexture* texture = nullptr;
        // Texels times the texture's scale.
        float width = 64.0f;
        float height = 64.0f;
        // Unlit or Modulated: white vertices, no lightmap.
        bool selfLit = false;
    };
    // The polygons filed under one batch key during a build.
    struct KeyFiling {
        std::vector<SceneVertex> vertices;
        // (first, count, surface, back zone, front zone, node).
        std::vector<FogSpan> fogRecords;
        std::vector<NodeSpan> nodeRecords;
        std::vector<SceneVertex> detailVertices;
        // (count, surface, node); `first` is set when the batch is made.
        std::vector<DetailSpan> detailRecords;
    };
    // One mirror filing: a node whose polygon was filed under (surface, zone).
    struct MirrorFiling {
        int32_t node = 0;
        int32_t surface = 0;
        uint8_t zone = 0;
    };
    // Everything the node walk files, ordered as the batches and mirrors are made.
    struct LevelCacheFilings {
        std::map<BatchKey, KeyFiling> keys;
        std::map<std::pair<int32_t, uint8_t>, std::vector<SceneVertex>> mirrorVertices;
        std::vector<MirrorFiling> mirrorFilings;
        // Every vertex filed so far: polygons, mirrors, detail, wireframe and portals.
        int64_t vertexCount = 0;
    };

    // Builds the level cache from scratch. A damaged model (an index outside
    // its list) leaves the cache as for a level without a model and prints
    // one line; the level is not tried again until the cache is emptied.
    void buildLevelCache(ULevel* level, const std::vector<UObject*>& actors);
    // Files one node polygon built for the zone, with that ambient colour
    // and flag mask, flipped for a back side. Throws std::out_of_range for a
    // vertex-pool or point index outside its list.
    void buildSurfaceVertices(const SurfaceContext& context, uint8_t zone, const LightRgb& ambient,
                              uint32_t flagMask, bool flipped, LevelCacheFilings& filings);
    // Whether the zone's ZoneInfo (the LevelInfo for a zone without one) is a fog zone.
    bool isFogZone(uint8_t zone) const;

    // The frame's lights, with each one's brightness now.
    void collectLights(const std::vector<UObject*>& actors);
    // Draws the flicker tables (light_model.h) for the time.
    void refreshFlickerTables(float seconds);
    // A fresh visibility record for the view, confined to the region when given.
    void computeVisibility(View& view, const std::vector<ScreenSpan>* region);

    // The display name of a mode 0..5.
    static const char* renderModeName(uint8_t mode);
    // True and the mode set when the word is one of the six command words
    // exactly; false and the mode untouched otherwise.
    static bool parseRenderMode(std::string_view word, uint8_t& mode);
    // The zones-mode colour of a surface group and index (group 0: the base colour).
    static std::array<float, 3> surfaceDebugColor(uint8_t group, int32_t index, const std::array<float, 3>& base);
    // The BSP-cuts colour of an index.
    static std::array<float, 3> cutDebugColor(int32_t index);

    // Chooses the lights that reach the actor into actorLights,
    // actorLightRecords and actorLightColors.
    void gatherActorLights(UObject* actor);
    // The light selection's line test: true when level geometry lies between
    // the points (never without a current world). Counted in lightTraceCount.
    bool lightLineBlocked(const Vector& from, const Vector& to);
    // The level of detail of the mesh drawn at the actor's place in the view.
    MeshLod selectMeshLod(const UObject* actor, UMesh* mesh, const View& view) const;
    // Poses the mesh into meshWorldPositions and meshWorldNormals. `faces`
    // comes in as the mesh's triangle list and leaves pointing at
    // meshLodFaces when level-of-detail faces were built; lod.lodActive,
    // lod.morphing and lod.lodCount follow what was posed.
    void poseMesh(UObject* animActor, UMesh* mesh, Name animSequence, float animFrame, MeshLod& lod,
                  const MeshTransform& transform, const std::vector<DrawTriangle>*& faces);
    // The mesh's triangle list, built once.
    const std::vector<DrawTriangle>& meshTriangles(UMesh* mesh);

    // ---- Level geometry and actor batches ----

    // A visible translucent span of a level batch, drawn back to front with the actors' items.
    struct LevelTranslucentItem {
        int32_t orderKey = 0;
        const LevelBatch* batch = nullptr;
        int32_t first = 0;
        int32_t count = 0;
        int32_t node = 0;
    };
    // Which animated lightmaps the opaque pass relights: surfaces the view
    // found visible, seen from a zone the view may draw.
    struct RelightFilter {
        const SceneRenderer* renderer = nullptr;
        uint64_t viewZoneMask = 0;
        bool operator()(uint64_t surface, uint64_t zoneMask) const;
    };

    // Opaque pass (false): marks what the view sees and draws its opaque
    // batches; translucent pass (true): collects its translucent spans.
    void drawLevelGeometry(const View& view, bool translucent);
    // Draws the actors' translucent items merged with the level's, back to front.
    void drawSortedTranslucents(const View& view);
    // Sets the state of one level batch and draws the ranges of it;
    // nodeFilter is -1 or the one node the ranges belong to.
    void drawSurfaceBatch(const LevelBatch& batch, const View& view, const int32_t* firsts, const int32_t* counts,
                          int32_t rangeCount, int32_t nodeFilter, uint32_t& lightsCache);
    // Blend mode, shader flags and culling of poly flags.
    void applySurfaceState(int32_t flags, int32_t shaderFlags);
    void markVisibleGeometry(const View& view);
    // The merged visible ranges of the batch into rangeFirsts and rangeCounts.
    void buildDrawRanges(int32_t batchIndex);
    // Bit i: dynamic light i of the frame, of the same special-lit kind, reaches the box.
    uint32_t dynamicLightMask(const Vector& boxMin, const Vector& boxMax, uint8_t specialLit) const;
    // The level mesh coloured for the zones or BSP-cuts mode; 0 in other modes.
    uint32_t debugColorMesh();
    // Layers over a textured level batch.
    void drawFogOverlay(const LevelBatch& batch, const View& view, int32_t nodeFilter);
    void drawDetailTextures(const LevelBatch& batch, const View& view, int32_t nodeFilter);
    // The surface's fog map for the view, computed at most once per view
    // and reused while the eye and the fog volumes stay; true when it has a
    // non-zero texel (then stored in the atlas's fog page).
    bool updateSurfaceFog(int32_t surface, const View& view);

    // Routes each list to a translucent item or into the batch map.
    void submitDrawLists(const std::vector<DrawList>& lists, BatchMap& batchMap);
    // One item for the actor now being drawn (actorOrderKey, actorDistance).
    void addTranslucentItem(int32_t flags, uint32_t texture, const BatchState& state,
                            const std::vector<SceneVertex>& vertices, float fadeDistance);
    // Draws and empties every batch of the map (keeping keys and storage), then blend 0.
    void flushBatches(BatchMap& batchMap);
    void flushActorBatches();
    // One triangle list; nothing at all for an empty list.
    void drawBatch(uint32_t flags, uint32_t texture, const BatchState& state, const std::vector<SceneVertex>& vertices);

    // ---- Actor pass ----

    // Draws the actors of the list that the view can see: the others in list
    // order, then the decals between the mover and the mesh batch flushes.
    void drawActors(const std::vector<UObject*>& actors, const View& view, UObject* viewActor, bool fullFrame);
    // One actor by its kind.
    void drawActor(UObject* actor, const View& view);
    float actorRadius(UObject* actor);
    // Frustum, size and portal test; true: may be visible.
    bool actorSphereVisible(const View& view, const Vector& centre, float radius) const;
    // Wholly outside one of the four side planes.
    bool sphereOutsideFrustum(const View& view, const Vector& centre, float radius) const;
    // Touches a leaf the view's walk reached; true when that cannot be told.
    bool actorLeafVisible(const View& view, const Vector& centre, float radius);
    // The same test from the leaf already found at the centre.
    bool touchesReachedLeaf(const Vector& centre, float radius, int32_t leafAtCentre);
    // Sets actorOrderKey and actorDistance for the actor; returns the distance.
    float setActorSortKey(const UObject* actor, const View& view);
    // The actor alone, with its translucent parts; no visibility test.
    void drawSingleActor(UObject* actor, const View& view);
    void drawActorInView(UObject* actor, const Vector& location, const Rotator& rotation, bool clearDepth, float fov);
    // (x, y) is the top left corner in pixels.
    void drawActorInRect(UObject* actor, int32_t x, int32_t y, int32_t w, int32_t h, float fov);
    // Drawing of each actor kind; each tells the seam of its call first.
    // A mesh actor, and a Pawn's third-person weapon on its special face.
    void drawMeshActor(UObject* actor, const View& view);
    // Poses, lights and submits one mesh: `actor` gives skins, style and
    // glow, `lightActor` the zone, lights and fog leaf (never its own light),
    // `animActor` the animation. outPositions, when given, receives the
    // posed world positions.
    void drawMesh(UObject* actor, UObject* lightActor, UMesh* mesh, UObject* animActor,
                  const MeshTransform& transform, const View& view, std::vector<Vector>* outPositions);
    // The lit colour at a vertex from the actor light selection; the
    // highlight term needs a view.
    LightRgb lightVertex(const UObject* selfActor, const Vector& position, const Vector& normal,
                         const LightRgb& ambient, const View* view, float scaleGlow);
    // White when unlit, else lightVertex.
    LightRgb vertexColor(const UObject* selfActor, const Vector& position, const Vector& normal,
                         const LightRgb& ambient, bool unlit, float scaleGlow, const View* view);
    // The texture of material slot i, or null.
    static UTexture* meshSkin(UObject* actor, UMesh* mesh, size_t slot);
    // The texture of the environment-map slot, or null.
    static UTexture* meshEnvironmentMap(UObject* actor, UMesh* mesh, UObject* zone, UObject* levelInfo,
                                        UTexture* replacement);
    // The fog of the view's first `count` fog volumes at a point.
    LightRgb volumetricFogAt(const Vector& position, const View& view, size_t count) const;
    void saveLightSnapshot(LightSnapshot& snapshot) const;
    // The snapshot holds the current actor light selection.
    bool lightsUnchanged(const LightSnapshot& snapshot) const;
    // The pawn's Sprite when it is a live PlayerPawn and the Sprite a texture.
    static UTexture* spriteTextureOf(UObject* pawn);
    void drawSprite(UObject* actor, const View& view);
    void drawDecal(UObject* decal, const View& view);
    // A mover from its brush's polygons, lit per vertex, or through
    // drawMoverSurfaces when the brush carries lightmaps.
    void drawMover(UObject* actor);
    // A mover drawn from its own copy of the brush with a lightmap atlas of its own.
    void drawMoverSurfaces(UObject* actor, UModel* model);
    // The frame's lights whose reach touches the sphere, as the actor light selection.
    void gatherLightsInSphere(const Vector& centre, float radius);
    // Drops from the list the actors found hidden and issues new queries.
    void runOcclusionQueries(std::vector<UObject*>& actors, const View& view);
    // The texture of the chain from `texture` that the actor's remaining life span shows.
    UTexture* animOnceFrame(UObject* actor, UTexture* texture);
    // The sphere an occlusion query tests: false when the actor's cached
    // mesh pose cannot stand for it.
    bool occlusionSphere(UObject* actor, Vector& outCentre, float& outRadius) const;

    // ---- View lights and coronas ----

    // At most eight dynamic lights of the frame list, nearest first.
    void selectDynamicLights(const Vector& eye);
    // The fog volumes of the view, gathered front to back.
    void prepareViewLights(View& view);
    void addFogVolume(UObject* light, const View& view);
    bool sphereTouchesLeaf(const Vector& centre, int32_t leaf, float radius);
    void updateCorona(UObject* light, const View& view, int32_t& cursor, UObject* player, float fade);
    // Fades, updates and queues on the canvas the coronas the local player may see.
    void drawCoronas(View& view, int32_t x, int32_t y, int32_t w, int32_t h);

    // The monotonic clock in seconds, as whole microseconds.
    static double steadySeconds();

    // Members in the order the renderer's drawing code relies on.
    std::unique_ptr<RenderDevice> device;
    LightmapAtlas levelAtlas;
    LevelCache levelCache;
    // The vertices one level cache may build, of every kind: nodes sharing a
    // vertex pool let a few kilobytes of model ask for millions. It grows with
    // the model's stored bytes, where a node's polygon of n points stores at
    // least 2n + 43 bytes and builds about 8n vertices (the sample map builds
    // one for every eleven bytes), and a small map gets thirty times what the
    // sample map builds; the polygons past it are not drawn.
    static constexpr int64_t kLevelVerticesPerByte = 4;
    static constexpr int64_t kLevelVertexFloor = int64_t(1) << 16;
    static int64_t levelVertexBudgetFor(const UModel& model);
    // A cap beside the model's budget, for callers that want less.
    int64_t levelVertexBudget = INT64_MAX;
    // Node polygons the last build left out for the budget.
    int64_t levelNodesOverBudget = 0;
    // The frame's lights, and the chosen dynamic lights of the scene.
    std::vector<UObject*> frameLights;
    std::vector<SpatialLight> frameLightRecords;
    std::vector<LightRgb> frameLightColors;
    std::vector<DeviceLight> dynamicLights;
    // Per actor, the lights that reached it at its last selection.
    std::unordered_map<UObject*, std::vector<ActorLightFade>> actorLightCache;
    std::vector<UObject*> actorLights;
    std::vector<SpatialLight> actorLightRecords;
    // Colour times fade.
    std::vector<LightRgb> actorLightColors;
    int64_t lightTraceCount = 0;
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
    // Posing scratch, reused between calls.
    std::vector<Vector> meshLocalVertices;
    std::vector<Vector> meshLocalNormals;
    std::vector<Vector> meshWorldPositions;
    std::vector<Vector> meshWorldNormals;
    std::vector<DrawTriangle> meshLodFaces;
    std::vector<float> meshCollapseWeights;
    // Mesh drawing scratch: per vertex its lit colour, whether that was
    // computed, and its fog; per slot the texture, record and flags; per
    // (slot, blend kind) the 1-based draw list index; draw lists whose
    // vertex storage waits to be reused; the positions a weapon is placed on.
    std::vector<LightRgb> meshVertexColors;
    std::vector<uint8_t> meshVertexLit;
    std::vector<LightRgb> meshVertexFog;
    std::vector<UTexture*> meshSlotTextures;
    std::vector<const GLTextureRecord*> meshSlotRecords;
    std::vector<uint32_t> meshSlotFlags;
    std::vector<uint32_t> meshListIndex;
    std::vector<DrawList> meshSpareLists;
    std::vector<Vector> meshOwnerPositions;
    // Test seams: poses made, lit rebuilds and lightVertex calls.
    int64_t meshPoseCount = 0;
    int64_t meshLitCount = 0;
    int64_t lightVertexCount = 0;
    std::unordered_map<UObject*, MoverCache> moverCache;
    // Mover scratch: world positions of every polygon's vertices in polygon
    // order, and per polygon its texture record and flags. Test seams:
    // mover list rebuilds and mover atlas builds.
    std::vector<Vector> moverPositions;
    std::vector<const GLTextureRecord*> moverTextures;
    std::vector<uint32_t> moverPolyFlags;
    int64_t moverListBuildCount = 0;
    int64_t moverAtlasBuildCount = 0;
    // What the atlases of every mover may hold together, counted from their
    // last builds: pages, texels (as LightmapAtlas::texelsUsed) and lighting
    // work, so that many movers cost no more than one large level. Past them
    // a mover's surfaces show their zone's ambient colour.
    static constexpr int64_t kMoverAtlasPages = 64;
    static constexpr int64_t kMoverAtlasTexels = LightmapAtlas::kTexelBudget;
    static constexpr int64_t kMoverAtlasWork = int64_t(4) << 20;
    int64_t moverAtlasPages = kMoverAtlasPages;
    int64_t moverAtlasTexels = kMoverAtlasTexels;
    int64_t moverAtlasWork = kMoverAtlasWork;
    // The lighting work mover atlas builds may do per frame on average: a
    // moving dynamic-light mover is lit again when the work of the builds
    // before it has been paid off, and once more when it comes to rest.
    static constexpr int64_t kMoverRelightWorkPerFrame = int64_t(1) << 20;
    int64_t moverRelightWorkPerFrame = kMoverRelightWorkPerFrame;
    // Work the frames so far have left for mover atlas builds (negative
    // after a build larger than a frame's share), and the frame it was
    // last topped up.
    int64_t moverRelightCredit = 0;
    int64_t moverRelightFrame = -1;
    std::unordered_map<UObject*, OcclusionQuery> occlusionQueries;
    // Actor-pass lists.
    std::vector<UObject*> visibleActors;
    std::vector<UObject*> visibleDecals;
    std::vector<int32_t> leafWalkStack;
    // The sort key found with each visible actor's leaf, and where the actor stood.
    struct ActorSortKey {
        const UObject* actor;
        Vector at;
        int32_t key;
    };
    std::vector<ActorSortKey> visibleActorKeys;
    // Level-pass scratch: the batch indices with visible spans.
    std::vector<int32_t> visibleBatches;
    int32_t viewWidth = 0;
    int32_t viewHeight = 0;
    // Visibility-pass scratch: the span buffer, the walk stack, the pending
    // occluders and the collected spans; made at the first walk.
    class SpanBuffer;
    struct VisibilityScratch;
    std::shared_ptr<VisibilityScratch> visibilityScratch;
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
    // Sprite, decal and occlusion scratch: a texture chain and its set once
    // long; the clip polygon and vertices of a decal; the query ids issued
    // in this call and their bounding cubes, 36 vertices each.
    std::vector<UTexture*> animChain;
    std::unordered_set<UTexture*> animChainSet;
    std::vector<Vector> decalPolygon;
    std::vector<SceneVertex> decalVertices;
    std::vector<uint32_t> occlusionIssued;
    std::vector<SceneVertex> occlusionCubes;

    // Level drawing: the view stamp, the ranges of the batch being drawn,
    // the collected translucent spans, the lights last sent to the device and
    // the actor items' sort scratch.
    uint32_t visibleStamp = 0;
    std::vector<int32_t> rangeFirsts;
    std::vector<int32_t> rangeCounts;
    std::vector<LevelTranslucentItem> levelTranslucents;
    std::vector<DeviceLight> selectedLights;
    std::vector<uint32_t> translucentOrder;

    // View lights: the fog volumes of the current view with their colours,
    // the lights gathered for it, and the scratch of the light choices.
    std::vector<FogVolume> fogVolumes;
    std::vector<std::array<float, 3>> fogColors;
    // The surface fog map being computed (RGB per lightmap sample) with one
    // volume's densities at the samples, and a test seam: the fog density
    // evaluations made for surface fog maps.
    std::vector<uint8_t> fogScratch;
    std::vector<float> fogSampleDensities;
    int64_t surfaceFogDensityCount = 0;
    // Sorted by address: kept without allocating once the view's count was reached before.
    std::vector<UObject*> fogAddedLights;
    // (leaf, index in frameLights) of the view's fog candidates.
    std::vector<std::pair<int32_t, int32_t>> fogCandidates;
    // (key, index in frameLights) of the dynamic-light candidates.
    std::vector<std::pair<float, int32_t>> dynamicLightCandidates;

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

    PassSeam passSeam;

private:
    void notePass(std::string_view pass, int32_t depth);
    // The level cache build past the LevelInfo, for a level with a model;
    // throws std::out_of_range for an index outside its list.
    void fillLevelCache();
    // Drops what the cache keys of erased objects; runs from the erase listener.
    void forgetErased(const std::unordered_set<UObject*>& erased);
    // The one erase listener of every renderer alive.
    static void forgetErasedInLiveRenderers(const std::unordered_set<UObject*>& erased);
    // The frame and actor light lists without the erased lights, kept parallel.
    void forgetErasedLights(const std::unordered_set<UObject*>& erased);

    // Mesh caches and mover cache hold texture records and GL names.
    void clearMeshAndMoverCaches();
    // The pending-kill count and the sizes of the pruned caches after the last pass.
    std::array<uint64_t, 6> pruneState() const;

    std::array<uint64_t, 6> lastPrune_{};
    bool pruned_ = false;
    // Set when an object the level cache names was erased: the next frame
    // drops the cache before anything reads it.
    bool levelErased_ = false;
    // Queries of erased actors, destroyed at the next frame.
    std::vector<uint32_t> orphanQueries_;
};

} // namespace vc
