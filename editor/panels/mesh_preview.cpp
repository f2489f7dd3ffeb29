/*
 * Turns a posed mesh into shaded screen triangles and does the small sums behind playback,
 * dragging, zooming and vertex colours. meshPreviewTriangles centres the pose on its bounding box,
 * turns it by yaw and pitch, scales it to the canvas, then filters, shades and sorts. A caller
 * passes a result's textureIndex to previewTexture and its level to one of the two colour
 * functions. Nothing is remembered between calls, so the caller keeps position, pitch and zoom and
 * feeds them back in.
 */
#include "editor/panels/mesh_preview.h"

#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/resources/texture.h"

#include <algorithm>
#include <cmath>

namespace vc::editor {

float advanceMeshPosition(float position, float seconds, float rate, std::int32_t frameCount) {
    // Seconds times rate is a number of frames, and dividing by the frame count makes it a share
    // of the sequence. From 0.95, 0.1 s at rate 15 through 10 frames adds 0.15, giving 1.10, which
    // wraps to 0.10.
    const float next = position + seconds * rate / float(std::max(frameCount, 1));
    return next - std::floor(next);
}

float dragMeshPitch(float pitch, float pixels) {
    return std::clamp(pitch + pixels * 0.01f, -1.5f, 1.5f);
}

float wheelMeshZoom(float zoom, float wheel) {
    // The size of the wheel movement is ignored and its sign picks the step. The two factors are
    // reciprocal, so a step up and a step down cancel unless a limit was hit.
    if (wheel > 0.0f) return std::clamp(zoom * 1.1f, 0.1f, 20.0f);
    if (wheel < 0.0f) return std::clamp(zoom * 0.9090909f, 0.1f, 20.0f);
    return zoom;
}

std::vector<PreviewTriangle> meshPreviewTriangles(const std::vector<Vector>& points,
                                                  const std::vector<DrawTriangle>& triangles,
                                                  const MeshPreviewView& view) {
    std::vector<PreviewTriangle> out;
    if (points.empty()) return out;
    Vector low = points.front(), high = points.front();
    for (const Vector& p : points) {
        low = {std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z)};
        high = {std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z)};
    }
    const Vector centre{(low.X + high.X) * 0.5f, (low.Y + high.Y) * 0.5f, (low.Z + high.Z) * 0.5f};
    const Vector half{(high.X - low.X) * 0.5f, (high.Y - low.Y) * 0.5f, (high.Z - low.Z) * 0.5f};
    // Half the box's diagonal, so no point lies farther from the centre than this at whatever
    // angle the mesh is turned. The fit therefore doesn't change while the user rotates it.
    const float radius = std::sqrt(half.X * half.X + half.Y * half.Y + half.Z * half.Z);
    // Pixels per mesh unit. A 400 by 300 canvas and radius 50 at zoom 1 give 300 * 0.48 / 50 =
    // 2.88, so the mesh reaches at most 144 pixels from the middle. The lower bound of 1 keeps a
    // single-point pose from dividing by zero.
    const float scale = std::min(view.width, view.height) * 0.48f / std::max(radius, 1.0f) * view.zoom;
    const float midX = view.originX + view.width * 0.5f;
    const float midY = view.originY + view.height * 0.5f;
    const float cy = std::cos(view.yaw), sy = std::sin(view.yaw);
    const float cp = std::cos(view.pitch), sp = std::sin(view.pitch);

    // Each point as (depth, side, up).
    std::vector<Vector> viewed(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const float dx = points[i].X - centre.X, dy = points[i].Y - centre.Y, dz = points[i].Z - centre.Z;
        // Yaw turns about Z first, then pitch tilts the result. A greater depth is nearer the
        // viewer, and a positive pitch looks down on the mesh.
        const float a = dx * cy + dy * sy;
        const float side = -dx * sy + dy * cy;
        viewed[i] = {a * cp + dz * sp, side, dz * cp - a * sp};
    }

    // The depth is the sum of three corners, not their mean; the order is the same and a division
    // is saved.
    struct Sorted {
        float depth;
        PreviewTriangle triangle;
    };
    std::vector<Sorted> kept;
    const auto count = std::int64_t(points.size());
    for (size_t t = 0; t < triangles.size(); ++t) {
        const DrawTriangle& source = triangles[t];
        if (source.flags & 0x1u) continue;
        // Must come before the corners are read, as the indices go straight into `viewed`.
        if (!std::all_of(std::begin(source.vertex), std::end(source.vertex),
                         [count](std::int32_t v) { return v >= 0 && v < count; }))
            continue;
        Sorted entry{0.0f, {}};
        PreviewTriangle& out3 = entry.triangle;
        Vector corner[3];
        for (int k = 0; k < 3; ++k) {
            corner[k] = viewed[size_t(source.vertex[k])];
            entry.depth += corner[k].X;
            // Both axes are subtracted: side grows towards the left of the screen, and screen y
            // grows downwards while up grows upwards.
            out3.x[k] = midX - corner[k].Y * scale;
            out3.y[k] = midY - corner[k].Z * scale;
            out3.u[k] = source.U[k];
            out3.v[k] = source.V[k];
        }
        const Vector e1{corner[1].X - corner[0].X, corner[1].Y - corner[0].Y, corner[1].Z - corner[0].Z};
        const Vector e2{corner[2].X - corner[0].X, corner[2].Y - corner[0].Y, corner[2].Z - corner[0].Z};
        const Vector n{e1.Y * e2.Z - e1.Z * e2.Y, e1.Z * e2.X - e1.X * e2.Z, e1.X * e2.Y - e1.Y * e2.X};
        const float length = std::sqrt(n.X * n.X + n.Y * n.Y + n.Z * n.Z);
        // The absolute value lights a face the same whichever way its corners wind. Edge-on gives
        // 0.35 (level 89), face-on gives 1.0 (level 255), and a triangle without area takes 0.35
        // instead of dividing by zero.
        const float brightness = length > 0.0f ? std::min(std::fabs(n.X) / length * 0.65f + 0.35f, 1.0f) : 0.35f;
        out3.level = std::uint8_t(brightness * 255.0f);
        out3.textureIndex = source.textureIndex;
        // The position in the source list, so it still names the right triangle after skipping and
        // sorting.
        out3.index = std::int32_t(t);
        kept.push_back(entry);
    }
    // Stable: equal sums stay in triangle order.
    std::stable_sort(kept.begin(), kept.end(), [](const Sorted& a, const Sorted& b) { return a.depth < b.depth; });
    out.reserve(kept.size());
    for (const Sorted& entry : kept)
        out.push_back(entry.triangle);
    return out;
}

UObject* previewTexture(const std::vector<UObject*>& meshTextures, const std::vector<UObject*>& skins,
                        std::int32_t textureIndex) {
    if (textureIndex < 0) return nullptr;
    const auto at = size_t(textureIndex);
    // A null entry fails the cast as well and falls through to the skins.
    if (at < meshTextures.size() && dynamic_cast<UTexture*>(meshTextures[at])) return meshTextures[at];
    if (at < skins.size() && skins[at]) {
        objects::ensureLoaded(skins[at]);
        if (dynamic_cast<UTexture*>(skins[at])) return skins[at];
    }
    return nullptr;
}

std::uint32_t previewTexturedColour(std::uint8_t level) {
    const std::uint32_t g = level;
    return 0xFF000000u | (g << 16) | (g << 8) | g;
}

std::uint32_t previewUntexturedColour(std::uint8_t level) {
    const std::uint32_t g = level;
    // Red sits in the lowest byte and keeps the full level. Level 200 gives red 200, green 150 and
    // blue 100. Each division comes before its shift so that no bits spill into the neighbouring
    // channel.
    return 0xFF000000u | ((g / 2) << 16) | ((g * 3 / 4) << 8) | g;
}

} // namespace vc::editor
