/*
 * Builds a spiral stair as a list of brush polygons from a builder's parameters. The parameters
 * are read and checked first, then the face count is worked out and held against the limit before
 * anything is allocated. A table of edge angles and a few height functions then give each corner,
 * and one of three branches lists the slabs: stepped, sloped underside only, or sloped on both
 * sides. Centre post and outer wall come last and take the place of the slab walls they cover. Any
 * change to the faces listed must be matched in the count.
 */
#include "editor/geometry/spiral_stair.h"

#include "editor/geometry/builder_faces.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <numbers>
#include <vector>

namespace vc {
namespace {

// The faces a stair of these parameters has, in 64 bits, for the face limit.
int64_t spiralFaces(int64_t N, int64_t C, bool cs, bool ss, bool fi, bool fe) {
    // The terms mirror the branches of buildSpiralStair. Stepped slabs have six faces each; a
    // sloped ceiling takes two triangles per step, and sloped treads and walls double theirs as
    // well.
    const bool sloped = cs && ss;
    int64_t faces = sloped ? 8 * N + 2 : cs ? 6 * N + 1 : 6 * N;
    const int64_t wall = sloped ? 2 * N : N; // the inner or outer walls a fill replaces
    // One panel for each step after the first, C - 1 for the sectors past the last step, and one
    // triangle more under a sloped first step.
    const int64_t panels = N + C - 2 + (cs ? 1 : 0);
    // With N = 16, C = 16, no slopes and only the inner fill: 96 + 30 - 16 + 2 * 4 = 118 faces.
    if (fi) faces += panels - wall + (C >= 13 ? 2 * ((C + 4) / 5) : 2);
    if (fe) faces += panels - wall + 3 * C;
    return faces;
}

} // namespace

// The headroom warning goes into error while the build carries on, so text there does not by
// itself mean failure; the return value decides.
bool buildSpiralStair(const NativeBuilder& builder, UObject* brush, std::string* error) {
    double Ro = builderFloor(builder, "OuterSRad");
    double Ri = builderFloor(builder, "InnerSRad");
    const double Hs = builderFloor(builder, "StepHeight");
    const double T = builderFloor(builder, "StepThickness");
    double Rw = builderFloor(builder, "OuterWallRadius");
    const int64_t N = builderFloor(builder, "NumSteps");
    const int64_t C = builderFloor(builder, "CycleNum");
    const bool cs = builderFlag(builder, "CeilingSloped");
    const bool ss = builderFlag(builder, "SurfaceSloped");
    const bool fi = builderFlag(builder, "IntFill");
    const bool fe = builderFlag(builder, "ExtFill");
    const bool cw = builderFlag(builder, "Clockwise");
    if (!builder.params.empty()) {
        // A sloped ceiling climbs Hs within one step, so a thinner slab would have its underside
        // pass through its own tread at the far edge.
        if (cs && T < Hs)
            return builderFails(
                error, "Step Thickness must be Equal to or Greater than the Step Height for Sloped Ceiling.");
        if (ss && !cs) return builderFails(error, "You Cannot have a Sloped Step with a Stepped Ceiling.");
    }
    if (Ri >= Ro)
        return builderFails(error, "The Inner Stair Radius must be Less than the Outer Stair Radius.");
    if (fe && Ro >= Rw)
        return builderFails(error, "The Outer Wall Radius must be Greater than the Outer Stair Radius.");
    // The outer wall radius must be at least 1 even when no outer wall is asked for.
    if (Ro <= 0 || Ri <= 0 || T <= 0 || Hs <= 0 || Rw < 1 || N < 1)
        return builderFails(error, "You must use Positive non-zero values.");
    // Also guards the arithmetic below: C divides the full turn and serves as a modulus, and from
    // 3 up the cosine of half a step is at least 0.5.
    if (C < 3) return builderFails(error, "You must have at least 3 Steps per 360 degrees.");
    const int64_t faces = spiralFaces(N, C, cs, ss, fi, fe);
    // Must come before the edge table and the face list, whose sizes grow with N.
    if (!withinFaceLimit(faces, error)) return false;
    // Only a warning: less headroom under one full turn than a person needs.
    if (error && N >= C && Hs * double(C) < 48)
        *error = "Normal People will BUMP their heads on the steps above!";

    // Clockwise gives a positive angle step. Starting half a step round puts the corners of a
    // four-step turn at 45, 135, 225 and 315 degrees, so its sides lie square to the axes.
    const double dTheta = (cw ? 2 : -2) * std::numbers::pi / double(C);
    const double theta0 = dTheta / 2;
    if (builderFlag(builder, "AlignSide")) {
        // The flat sides, not the corners, then touch the circles of the given radii.
        const double c = std::cos(theta0);
        Ri /= c;
        Ro /= c;
        // Only the wall radius is rounded to a whole number; the two stair radii keep their
        // fractions.
        Rw = std::nearbyint(Rw / c);
    }
    // Step k covers edge[k − 1] to edge[k]; after each full turn the edge is
    // the first one again, so turns do not gather rounding.
    std::vector<double> edge(size_t(N + 1));
    edge[0] = theta0;
    for (int64_t k = 1; k <= N; ++k)
        edge[size_t(k)] = k % C == 0 ? theta0 : edge[size_t(k - 1)] + dTheta;
    // Half the total rise lies below height 0: 16 steps of 16 start at -128. The thickness is not
    // part of this centring, so zTop is 128 only when T is 16 too.
    const double z0 = double(float(-double(N) * Hs / 2));
    // Underside of step k at its near edge, with k counted from 1; the tread there is T higher.
    auto z = [&](int64_t k) { return z0 + double(k - 1) * Hs; };
    // The far end of step k's sloped faces; the last step is flat.
    auto h = [&](int64_t k) { return k < N ? z(k) + Hs : z(N); };
    const double zTop = z(N) + T;
    auto P = polarPoint;

    BrushPolyWriter writer;
    reserveFaces(writer, faces, 7);
    // A mirrored stair lists every face backwards, so that it still faces outward.
    auto face = [&](const char* item, std::initializer_list<BuilderPoint> points, bool backwards = false) {
        // Corner orders are written for a positive angle step. The two reasons to reverse cancel
        // out, so a backwards face on a mirrored stair is listed as written.
        addPointFace(writer, item, points, backwards != !cw);
    };
    auto flatTread = [&](int64_t k) {
        const double a = edge[size_t(k - 1)], b = edge[size_t(k)], t = z(k) + T;
        face("Step", {P(Ri, a, t), P(Ro, a, t), P(Ro, b, t), P(Ri, b, t)});
    };
    auto flatInner = [&](int64_t k) {
        const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k);
        face("Inner", {P(Ri, a, zk + T), P(Ri, b, zk + T), P(Ri, b, zk), P(Ri, a, zk)});
    };
    auto flatOuter = [&](int64_t k) {
        const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k);
        face("Outer", {P(Ro, a, zk), P(Ro, b, zk), P(Ro, b, zk + T), P(Ro, a, zk + T)});
    };
    auto firstRise = [&] {
        face("Rise", {P(Ro, theta0, z0), P(Ro, theta0, z0 + T), P(Ri, theta0, z0 + T), P(Ri, theta0, z0)});
    };
    auto lastRise = [&] {
        const double b = edge[size_t(N)], zN = z(N);
        face("Rise", {P(Ri, b, zN), P(Ri, b, zN + T), P(Ro, b, zN + T), P(Ro, b, zN)});
    };
    // The near and far edges of a sloped underside are level but at different heights and angles,
    // so the four corners do not lie in one plane and must be split into triangles. The flat last
    // step is split too, which keeps the count at 2 * N.
    auto ceilings = [&] {
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k), hk = h(k);
            face("Ceiling", {P(Ri, b, hk), P(Ro, b, hk), P(Ro, a, zk)});
            face("Ceiling", {P(Ri, a, zk), P(Ri, b, hk), P(Ro, a, zk)});
        }
    };

    if (!cs) {
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k);
            face("Step", {P(Ri, b, zk), P(Ro, b, zk), P(Ro, a, zk), P(Ri, a, zk)});
        }
        for (int64_t k = 1; k <= N; ++k)
            flatTread(k);
        // A rise stops where the neighbouring slab takes over.
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k);
            // Where T exceeds Hs, neighbouring slabs overlap at their shared edge and only the
            // exposed strips are listed. With Hs = 8 and T = 12, the front rise starts 4 above the
            // underside and the back rise ends 8 above it.
            const double q = k == 1 ? z0 : zk + std::max(T - Hs, 0.0);
            const double g = k < N ? zk + std::min(Hs, T) : zk + T;
            face("Rise", {P(Ro, a, q), P(Ro, a, zk + T), P(Ri, a, zk + T), P(Ri, a, q)});
            face("Rise", {P(Ri, b, zk), P(Ri, b, g), P(Ro, b, g), P(Ro, b, zk)});
        }
        for (int64_t k = 1; k <= N; ++k) {
            // A filled side leaves its slab walls out here, because the panels further down close
            // that cylinder instead.
            if (!fi) flatInner(k);
            if (!fe) flatOuter(k);
        }
    } else if (!ss) {
        for (int64_t k = 1; k <= N; ++k)
            flatTread(k);
        firstRise();
        for (int64_t k = 2; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], top = z(k) + T;
            // Starts at the tread of the step before, since the ramp underneath leaves nothing
            // else of the edge exposed.
            face("Rise", {P(Ro, a, top - Hs), P(Ro, a, top), P(Ri, a, top), P(Ri, a, top - Hs)});
        }
        lastRise();
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k);
            if (k == N) {
                if (!fe) flatOuter(k);
                if (!fi) flatInner(k);
            } else if (T == Hs) {
                // The ramp meets the tread at b: the walls are triangles.
                if (!fe) face("Outer", {P(Ro, a, zk), P(Ro, b, zk + Hs), P(Ro, a, zk + Hs)});
                if (!fi) face("Inner", {P(Ri, a, zk + Hs), P(Ri, b, zk + Hs), P(Ri, a, zk)});
            } else {
                // With Hs = 8 and T = 12 the wall is 12 high at a and 4 high at b.
                if (!fe) face("Outer", {P(Ro, a, zk), P(Ro, b, zk + Hs), P(Ro, b, zk + T), P(Ro, a, zk + T)});
                if (!fi) face("Inner", {P(Ri, a, zk + T), P(Ri, b, zk + T), P(Ri, b, zk + Hs), P(Ri, a, zk)});
            }
        }
        ceilings();
    } else {
        firstRise();
        lastRise();
        ceilings();
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], t = z(k) + T, ht = h(k) + T;
            // Split along the same diagonal as the ceiling below, so the slab is T thick, measured
            // vertically, over its whole area.
            face("Step", {P(Ro, a, t), P(Ro, b, ht), P(Ri, b, ht)});
            face("Step", {P(Ro, a, t), P(Ri, b, ht), P(Ri, a, t)});
        }
        for (int64_t k = 1; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)], zk = z(k), hk = h(k);
            if (!fi) {
                face("Inner", {P(Ri, b, hk + T), P(Ri, b, hk), P(Ri, a, zk)});
                face("Inner", {P(Ri, a, zk + T), P(Ri, b, hk + T), P(Ri, a, zk)});
            }
            if (!fe) {
                face("Outer", {P(Ro, a, zk), P(Ro, b, hk), P(Ro, b, hk + T)});
                face("Outer", {P(Ro, a, zk), P(Ro, b, hk + T), P(Ro, a, zk + T)});
            }
        }
    }

    // The panels on the cylinder of radius R that close it between the slabs:
    // under each step down to the tread one turn below (or the base), and over
    // the sectors that follow the last step up to the top.
    auto panels = [&](double R, const char* item, bool backwards) {
        // The gap under the first ramp has no height at theta0, hence a triangle.
        if (cs)
            face(item, {P(R, theta0 + dTheta, z0), P(R, theta0 + dTheta, z0 + Hs), P(R, theta0, z0)},
                 backwards);
        for (int64_t k = 2; k <= N; ++k) {
            const double a = edge[size_t(k - 1)], b = edge[size_t(k)];
            // With C = 8, step 10 stands over the tread of step 2; steps 2 to 8 stand over the
            // base.
            const double ua = k <= C ? z0 : z(k - C) + T;
            const double ub = ss && k > C ? ua + Hs : ua;
            const double va = z(k);
            const double vb = cs && k < N ? z(k) + Hs : z(k);
            face(item, {P(R, b, ub), P(R, b, vb), P(R, a, va), P(R, a, ua)}, backwards);
        }
        double a = edge[size_t(N)];
        for (int64_t m = 1; m < C; ++m) {
            const double b = a + dTheta;
            // Once a full turn exists, this is the tread of step N + m - C. For N = 20, C = 16, Hs
            // = T = 8 and m = 1 it gives 80 - 120 = -40, the tread of step 5. The maximum keeps
            // the panel from reaching below the base.
            const double ua = std::max(zTop - double(C - m) * Hs, z0);
            // In the last sector the sloped tread reaches zTop at b, so a four-sided panel would
            // have two corners in one place.
            if (ss && m == C - 1)
                face(item, {P(R, b, zTop), P(R, a, zTop), P(R, a, ua)}, backwards);
            else
                face(item, {P(R, b, ss ? ua + Hs : ua), P(R, b, zTop), P(R, a, zTop), P(R, a, ua)},
                     backwards);
            a = b;
        }
    };
    if (fi) panels(Ri, "CenterPost", false);
    // Here the solid lies outside the cylinder, so the panels must face the axis, opposite to
    // those of the post.
    if (fe) panels(Ro, "OuterInt", true);
    if (fi || fe) {
        std::vector<double> A(size_t(C + 1));
        for (int64_t j = 0; j < C; ++j)
            A[size_t(j)] = theta0 + double(j) * dTheta;
        // The exact first angle, not a sum, so that the ring closes without a gap.
        A[size_t(C)] = theta0;
        // The caps bypass the face helper, so the mirroring has to be passed in by hand.
        if (fi) addPrismCaps(writer, A, Ri, z0, zTop, !cw);
        if (fe) {
            // Three rings of C faces each, the 3 * C in the count: outside, underside and top of
            // the wall.
            for (int64_t j = 0; j < C; ++j) {
                const double a = A[size_t(j)], b = A[size_t(j + 1)];
                face("Outer", {P(Rw, b, z0), P(Rw, b, zTop), P(Rw, a, zTop), P(Rw, a, z0)});
            }
            for (int64_t j = 0; j < C; ++j) {
                const double a = A[size_t(j)], b = A[size_t(j + 1)];
                face("Base", {P(Rw, a, z0), P(Ro, a, z0), P(Ro, b, z0), P(Rw, b, z0)});
            }
            for (int64_t j = 0; j < C; ++j) {
                const double a = A[size_t(j)], b = A[size_t(j + 1)];
                face("Top", {P(Rw, b, zTop), P(Ro, b, zTop), P(Ro, a, zTop), P(Rw, a, zTop)});
            }
        }
    }
    return writer.writeToBrush(brush, "SPIRAL", false, error);
}

} // namespace vc
