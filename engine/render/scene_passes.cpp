// The order in which a frame and each view of it are drawn: the frame start,
// the camera entry, the sky and mirror sub-views and the passes of one view.
#include "engine/render/level_cache.h"
#include "engine/render/light_model.h"
#include "engine/render/scene_renderer.h"

#include "engine/core/object.h"
#include "engine/core/vector_ops.h"
#include "engine/vm/field_access.h"
#include "engine/vm/natives_vector.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace vc {

using vector_ops::dot;
using vector_ops::operator+;
using vector_ops::operator-;
using vector_ops::operator*;

namespace {

// Passed to makeView for the main, sky and mirror views, and again to the ambient occlusion and
// depth capture calls, so a change here reaches all of them together.
constexpr float kNearPlane = 4.0f;
// Handed only to the two calls that work from scene depth. makeView does not receive it, so
// changing it here does not by itself move the end of a view.
constexpr float kFarPlane = 65536.0f;
// Views of this depth and deeper draw no mirrors.
constexpr int32_t kMirrorDepthLimit = 3;
constexpr int32_t kTwoSided = 0x100;
constexpr uint64_t kAllZones = ~uint64_t(0);

// Eight planes of four floats. The calls below pass the address of the first plane's first float,
// which works only while the planes lie without gaps.
static_assert(sizeof(SceneRenderer::View::clipPlanes) == 32 * sizeof(float), "the device reads the planes as one array");

// The list must not be empty, since the sum is divided by its size; both callers check for at
// least three points first.
Vector centroidOf(const std::vector<Vector>& points) {
    Vector sum;
    for (const Vector& p : points)
        sum = sum + p;
    return sum * (1.0f / float(points.size()));
}

} // namespace

void SceneRenderer::notePass(std::string_view pass, int32_t depth) {
    if (passSeam.note) passSeam.note(pass, depth);
}

// ---- Frame -----------------------------------------------------------------------

void SceneRenderer::beginFrame(int32_t frameWidth, int32_t frameHeight) {
    if (!clockFixed) clock = steadySeconds() - startTime;
    // A negative world time means none was given, and the frame then runs on the renderer's own
    // clock.
    frameTime = worldTime >= 0.0 ? worldTime : clock;
    // A negative previous time marks the first frame, which has nothing to measure a step from.
    if (previousFrameTime < 0.0) {
        fadeStep = 0;
    } else {
        // Clamped before the conversion: the host's times may jump by any
        // amount, or be NaN (which gives 0).
        const double step = (frameTime - previousFrameTime) * 768.0;
        // Fades move 768 units per second: a frame of 1/60 s gives 12.8, cut to 12, and any frame
        // of about a third of a second or longer gives the full 255. Time running backwards gives
        // 0.
        fadeStep = step >= 255.0 ? 255 : step > 0.0 ? int32_t(step) : 0;
    }
    // Added as unsigned so that the counter wraps at its limit; signed overflow would be
    // undefined.
    frameCounter = int32_t(uint32_t(frameCounter) + 1u);
    previousFrameTime = frameTime;
    // Flicker follows the clock and not frameTime, so a world time set by the host does not drive
    // it.
    refreshFlickerTables(float(clock));

    // A zero or negative size becomes 1, which keeps the aspect division below finite.
    width = std::max(frameWidth, 1);
    height = std::max(frameHeight, 1);
    aspect = float(width) / float(height);
    device->beginTextureFrame(frameTime);
    pruneDeletedObjects();

    // Only the window is captured; the editor's offscreen panes never are.
    gammaCaptureActive = device->isDefaultFramebuffer() && std::fabs(gammaExponent - 1.0f) >= 0.0001f;
    // Starts before the clear so that the whole frame goes into the capture. The exponent tested
    // is the one left by the last applyBrightness call, which is also what ends the capture.
    if (gammaCaptureActive) device->beginGammaCapture(width, height);

    device->setViewport(0, 0, width, height);
    // OpenGL ignores a depth clear while depth writes are off, so they are turned on before each
    // clear of depth in these passes.
    device->setDepthWrite(true);
    device->clear(true, true, 1.0f);
    device->beginCanvas(width, height);
}

void SceneRenderer::render(ULevel* level, const std::vector<UObject*>& actors, const Vector& eye,
                           const Rotator& rotation, UObject* viewActor, float fov) {
    // Canvas drawing queued so far has to reach the target before the scene does, or it would come
    // out in the wrong order.
    device->flushCanvas();
    // The debug modes draw without ambient occlusion and soft particles.
    const bool textured = renderMode == Textured;
    device->configureFrame(width, height, settings.samples, textured ? settings.ambientOcclusion : uint8_t(0),
                           textured && settings.softParticles);
    renderScene(level, actors, eye, rotation, viewActor, fov, 0, 0, width, height);
    device->resolveFrame(width, height, settings.fxaa);
    device->bindSceneProgram();
}

void SceneRenderer::renderScene(ULevel* level, const std::vector<UObject*>& actors, const Vector& eye,
                                const Rotator& rotation, UObject* viewActor, float fov, int32_t x, int32_t y,
                                int32_t w, int32_t h) {
    // Draws one pane, given with its origin at the top left. beginFrame must have set width and
    // height already. The members aspect, viewWidth and viewHeight take the pane's size; aspect is
    // put back at the end, the other two keep the pane's values.
    device->flushCanvas();
    if (w <= 0 || h <= 0 || !level) return;
    // forgetErased has only nulled the cache's pointers. The meshes are released here, before the
    // rebuild on the next line would overwrite their ids.
    if (levelErased_) invalidateCaches();
    if (level != levelCache.cachedLevel) buildLevelCache(level, actors);
    const bool fullFrame = x == 0 && y == 0 && w == width && h == height;
    sceneCounter += 1;
    collectLights(actors);
    selectDynamicLights(eye);

    // The device's origin is the bottom left.
    const int32_t bottom = height - y - h;
    // In a window 600 high, a pane with y 100 and h 200 gets a bottom of 300.
    device->setViewport(x, bottom, w, h);
    aspect = float(w) / float(h);
    // beginFrame has already cleared the full window. A smaller pane clears itself, and needs the
    // scissor for that because an OpenGL clear ignores the viewport.
    if (!fullFrame) {
        device->setScissor(x, bottom, w, h);
        device->setDepthWrite(true);
        device->clear(true, true, 1.0f);
    }
    viewWidth = w;
    viewHeight = h;

    const RotatorAxes axes = rotatorAxes(rotation);
    View view;
    makeView(view, eye, axes.X, axes.Y, axes.Z, fov, kNearPlane);
    view.rotation = rotation;

    // Marks the zones in the view's mask with the level time. workingValue is an integer that
    // receives the bits of the float, so a reader must cast the bits back and not convert the
    // number. The zone mask has to be set before this is called.
    auto stampZones = [&] {
        UModel* model = levelCache.levelModel;
        if (!levelCache.levelInfo || !model) return;
        const float now = readField<float>(levelCache.levelInfo, offsets::LevelInfo::TimeSeconds);
        for (size_t z = 0; z < model->zones.size(); ++z)
            if (zoneInMask(view.zoneMask, uint8_t(z))) model->zones[z].workingValue = std::bit_cast<int32_t>(now);
    };

    // Wireframe computes no visibility: it takes all zones and draws neither sky nor mirror
    // sub-views.
    if (renderMode == Wireframe) {
        view.zoneMask = kAllZones;
        stampZones();
        view.lightsEnabled = true;
        prepareViewLights(view);
        drawWireframeOverlay(view, actors, viewActor);
    } else {
        view.zoneMask = zoneVisibilityMask(zoneAtPoint(eye));
        stampZones();
        view.lightsEnabled = true;
        // No parent spans limit the main view. This must come before the sky and mirror steps,
        // which read the sky and mirror spans from its result.
        computeVisibility(view, nullptr);
        // The sky is drawn first and then only depth is cleared. Its colour stays as a backdrop,
        // and level geometry covers it whatever distance the sky surfaces had.
        if (levelCache.skyFlag) {
            drawSkyView(view, actors, viewActor);
            device->setDepthWrite(true);
            device->clear(false, true, 1.0f);
        }
        // Reflections also stay in the colour buffer while their depth is dropped, so it cannot
        // hide the main view drawn next.
        if (!levelCache.mirrors.empty()) {
            renderView(view, actors);
            device->setDepthWrite(true);
            device->clear(false, true, 1.0f);
        }
        prepareViewLights(view);
        device->clearOcclusionMask();
        drawScenePasses(view, actors, viewActor, fullFrame);
        drawCoronas(view, x, y, w, h);
        if (renderMode == Zones) drawPortalOverlay(view);
    }

    // Post passes draw unculled, whatever face order the last view left.
    device->setCulling(false);
    device->setDepthTest(false);
    if (!fullFrame) {
        device->disableScissor();
        device->setViewport(0, 0, width, height);
    }
    aspect = float(width) / float(height);
}

// ---- Views -----------------------------------------------------------------------

void SceneRenderer::drawScenePasses(View& view, const std::vector<UObject*>& actors, UObject* viewActor,
                                    bool fullFrame) {
    device->bindSceneProgram();
    // Set for this view's draws and switched off at the end by a count of zero, so that a mirror's
    // planes do not cut whatever is drawn later.
    device->setClipPlanes(view.clipPlanes.front().data(), view.clipPlaneCount);
    drawLevelGeometry(view, false);
    drawActors(actors, view, viewActor, fullFrame);
    // Runs after the first level pass and the actors but before the second level pass and the
    // translucents, which it therefore does not darken. Sky and mirror views have a depth of at
    // least 1 and skip it.
    if (view.depth == 0) device->renderAmbientOcclusion(kNearPlane, kFarPlane, view.tanH, view.tanV);
    drawLevelGeometry(view, true);
    // True at most while the main view's translucents are drawn. Sub-views see false, so they
    // never use a capture that belongs to another view.
    sceneDepthReady = view.depth == 0 ? device->captureSceneDepth(kNearPlane, kFarPlane) : false;
    drawSortedTranslucents(view);
    sceneDepthReady = false;
    if (view.clipPlaneCount > 0) device->setClipPlanes(view.clipPlanes.front().data(), 0);
}

// Draws the sky zone from the sky actor's position with the parent's view direction turned by the
// actor's rotation. The parent's own position is not carried over, so walking does not shift the
// sky. The parent's visibility must be computed already, and the caller has to deal with the depth
// left behind.
void SceneRenderer::drawSkyView(View& view, const std::vector<UObject*>& actors, UObject* viewActor) {
    UObject* sky = skyZoneOf(zoneInfoFor(zoneAtPoint(view.eye)));
    if (!sky) {
        // Not tried again until the level cache is built anew.
        levelCache.skyFlag = false;
        return;
    }
    if (!view.visibility || view.visibility->skySpans.empty()) return;

    const Vector skyEye = readField<Vector>(sky, offsets::Actor::Location);
    const RotatorAxes s = rotatorAxes(readField<Rotator>(sky, offsets::Actor::Rotation));
    // Reads the components of an axis as amounts along the sky actor's axes: a forward of (1, 0,
    // 0) becomes the actor's X axis.
    auto turn = [&](const Vector& a) { return s.X * a.X + s.Y * a.Y + s.Z * a.Z; };
    View skyView;
    makeView(skyView, skyEye, turn(view.forward), turn(view.right), turn(view.up), view.fov, kNearPlane);
    // Zone numbers are bytes from the map; masks have 64 bits.
    const uint8_t skyZone = zoneAtPoint(skyEye);
    // Zone 70 sets bit 6. Without the modulo a shift by 64 or more would be undefined. An eye in
    // zone 0 gets all zones.
    skyView.zoneMask = skyZone != 0 ? uint64_t(1) << (skyZone % 64) : kAllZones;
    // A rotation keeps handedness, so the sky has the same winding as its parent.
    skyView.mirrored = view.mirrored;
    skyView.depth = view.depth + 1;
    computeVisibility(skyView, &view.visibility->skySpans);

    device->bindSceneProgram();
    // A count of zero, because a parent's mirror planes are placed in the level around the parent
    // and mean nothing at the sky actor's position.
    device->setClipPlanes(skyView.clipPlanes.front().data(), 0);
    drawLevelGeometry(skyView, false);
    drawActors(actors, skyView, viewActor, false);
    drawLevelGeometry(skyView, true);
    drawSortedTranslucents(skyView);
}

// Draws the reflections seen in this view, not the view itself, which the caller draws afterwards.
// It calls itself for mirrors within mirrors: views of depth 0, 1 and 2 draw mirrors, so a chain
// ends after three reflections.
void SceneRenderer::renderView(View& view, const std::vector<UObject*>& actors) {
    if (view.depth >= kMirrorDepthLimit || levelCache.mirrorMesh == 0) return;
    for (size_t i = 0; i < levelCache.mirrors.size(); ++i) {
        // A copy: the passes below may change the list.
        const MirrorSurface mirror = levelCache.mirrors[i];
        if (!view.visibility || i >= view.visibility->mirrorSpans.size() || view.visibility->mirrorSpans[i].empty())
            continue;
        if (!zoneInMask(view.zoneMask, mirror.zone)) continue;

        Vector normal = mirror.normal;
        float w = mirror.distance;
        float dist = dot(normal, view.eye) - w;
        // An eye up to one unit behind a one-sided mirror still gets its reflection; farther
        // behind, the mirror is skipped.
        if (dist < -1.0f && !(mirror.polyFlags & kTwoSided)) continue;
        // Turns the plane to face the eye, so dist is never negative below. With normal (0, 0, 1),
        // w 10 and an eye at height 4, dist is -6; after the flip they are (0, 0, -1), -10 and 6,
        // and the reflected eye lands at height 16.
        if (dist < 0.0f) {
            normal = -normal;
            w = -w;
            dist = -dist;
        }
        auto reflectPoint = [&](const Vector& p) { return p - normal * (2.0f * (dot(normal, p) - w)); };
        // Directions have no position, so the plane's distance plays no part here.
        auto reflectAxis = [&](const Vector& a) { return a - normal * (2.0f * dot(a, normal)); };
        const Vector eye = view.eye - normal * (2.0f * dist);

        View sub;
        makeView(sub, eye, reflectAxis(view.forward), reflectAxis(view.right), reflectAxis(view.up), view.fov,
                 kNearPlane);
        // Taken from the mirror's zone, since the reflected eye lies behind the mirror, where its
        // own zone would say nothing useful.
        sub.zoneMask = zoneVisibilityMask(mirror.zone);
        sub.depth = view.depth + 1;
        // Each reflection reverses the winding, so a mirror within a mirror is back to the normal
        // one.
        sub.mirrored = !view.mirrored;
        sub.lightsEnabled = view.lightsEnabled;
        // Keeps what lies on the parent's side of the mirror.
        const ClipPlane mirrorPlane = {normal.X, normal.Y, normal.Z, -w};
        sub.clipPlanes[0] = mirrorPlane;
        sub.clipPlaneCount = 1;
        // Limits a nested reflection to the outer mirror's outline, reflected through this mirror.
        // One of the eight planes is already taken, so an outline of up to seven corners fits;
        // with more, only the mirror plane clips.
        if (view.portalPolygon.size() >= 3) {
            std::vector<Vector> points;
            points.reserve(view.portalPolygon.size());
            for (const Vector& p : view.portalPolygon)
                points.push_back(reflectPoint(p));
            // All edges or none: the device has eight planes.
            if (size_t(sub.clipPlaneCount) + points.size() <= sub.clipPlanes.size()) {
                const Vector centroid = centroidOf(points);
                for (size_t k = 0; k < points.size(); ++k)
                    sub.clipPlanes[size_t(sub.clipPlaneCount++)] =
                        edgePlane(points[k], points[(k + 1) % points.size()], eye, centroid);
            }
        }
        // The same kind of edge planes, from this mirror's own outline. They go into a growing
        // list, so the limit of eight does not apply.
        if (mirror.hull.size() >= 3) {
            const Vector centroid = centroidOf(mirror.hull);
            for (size_t k = 0; k < mirror.hull.size(); ++k)
                sub.portalPlanes.push_back(
                    edgePlane(mirror.hull[k], mirror.hull[(k + 1) % mirror.hull.size()], eye, centroid));
        }
        sub.portalPlanes.push_back(mirrorPlane);
        // The next level of recursion reflects this outline to build its clip planes.
        sub.portalPolygon = mirror.hull;

        computeVisibility(sub, &view.visibility->mirrorSpans[i]);
        // Deeper reflections come first, because the mask and the passes below draw over them.
        renderView(sub, actors);
        if (levelCache.skyFlag) {
            maskMirrorFootprint(view, mirror);
            drawSkyView(sub, actors, nullptr);
        }
        // Repeated even after the sky, whose depth would otherwise hide the geometry of the
        // reflected view.
        maskMirrorFootprint(view, mirror);
        if (sub.lightsEnabled) prepareViewLights(sub);
        drawScenePasses(sub, actors, nullptr, false);
    }
}

// Confines the next draws to the mirror's outline through depth alone. Everything is cleared to 0,
// the nearest value, where the usual LessEqual test rejects what comes later; the mirror's own
// pixels are then set to 1, the farthest. It uses the parent's projection, as the mirror is seen
// from there, and leaves culling off.
void SceneRenderer::maskMirrorFootprint(const View& parent, const MirrorSurface& mirror) {
    device->bindSceneProgram();
    device->setViewProjection(parent.viewProjection.data());
    device->setClipPlanes(parent.clipPlanes.front().data(), parent.clipPlaneCount);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
    device->setSurfaceFlags(0);
    device->setDepthWrite(true);
    device->clear(false, true, 0.0f);
    device->setDepthTest(true);
    // The mirror writes 1 over a cleared 0, which LessEqual would reject. The test must still be
    // enabled, as OpenGL writes no depth without it.
    device->setDepthFunc(uint8_t(DepthFunc::Always));
    device->setDepthRange(1.0f, 1.0f);
    device->setCulling(false);
    device->setColorWrite(false);
    device->drawStaticMesh(levelCache.mirrorMesh, mirror.firstVertex, mirror.vertexCount);
    device->setColorWrite(true);
    device->setDepthRange(0.0f, 1.0f);
    device->setDepthFunc(uint8_t(DepthFunc::LessEqual));
}

// Clip planes, blend mode and culling are not touched; callers set those themselves.
void SceneRenderer::setupViewState(const View& view) {
    device->bindSceneProgram();
    device->setViewProjection(view.viewProjection.data());
    device->setTexturePan(0.0f, 0.0f);
    device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    device->setDepthTest(true);
    device->setDepthFunc(uint8_t(DepthFunc::LessEqual));
    // A reflected view turns the winding of every polygon.
    device->setFrontFaceClockwise(!view.mirrored);
}

void SceneRenderer::drawWireframeOverlay(View& view, const std::vector<UObject*>& actors, UObject* viewActor) {
    device->bindSceneProgram();
    device->setClipPlanes(view.clipPlanes.front().data(), view.clipPlaneCount);
    setupViewState(view);
    device->setTextureScale(1.0f, 1.0f);
    device->setTint(0.6f, 0.6f, 0.6f, 1.0f);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
    device->setSurfaceFlags(0);
    // Undoes the test that setupViewState enabled, so that the level's lines show through one
    // another.
    device->setDepthTest(false);
    device->drawVertices(levelCache.wireframeLines, true);
    device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    device->setWireframe(true);
    drawActors(actors, view, viewActor, false);
    drawSortedTranslucents(view);
    device->setWireframe(false);
}

// Keeps the depth test from setupViewState, so portals behind nearer geometry stay hidden. Culling
// is off to show them from both sides.
void SceneRenderer::drawPortalOverlay(const View& view) {
    setupViewState(view);
    device->setTextureScale(1.0f, 1.0f);
    device->setTint(1.0f, 0.25f, 0.9f, 0.45f);
    device->setBlendMode(uint8_t(BlendMode::Alpha));
    device->setSurfaceFlags(0);
    device->setCulling(false);
    device->drawVertices(levelCache.portalTriangles, false);
    device->setTint(1.0f, 1.0f, 1.0f, 1.0f);
    device->setBlendMode(uint8_t(BlendMode::Opaque));
}

// ---- Flicker tables ----------------------------------------------------------------

void SceneRenderer::refreshFlickerTables(float seconds) {
    notePass("refreshFlickerTables", -1);
    // The qualifier picks the function of the namespace; without it this method would call itself
    // without end.
    vc::refreshFlickerTables(seconds);
}

} // namespace vc
