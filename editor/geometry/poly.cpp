#include "editor/geometry/poly.h"

#include "editor/geometry/vector_ops.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vc {
namespace {

UObject* gCurrentTexture = nullptr;

constexpr PolyFlagLabel kLabels[] = {
    {PolyFlag::Invisible, "Invisible"},
    {PolyFlag::Masked, "Masked"},
    {PolyFlag::Translucent, "Translucent"},
    {PolyFlag::NotSolid, "Not solid"},
    {PolyFlag::Environment, "Environment"},
    {PolyFlag::Semisolid, "Semisolid"},
    {PolyFlag::Modulated, "Modulated"},
    {PolyFlag::FakeBackdrop, "Fake backdrop"},
    {PolyFlag::TwoSided, "Two sided"},
    {PolyFlag::UPan, "U pan"},
    {PolyFlag::VPan, "V pan"},
    {PolyFlag::NoSmooth, "No smooth"},
    {PolyFlag::BigWavy, "Big wavy"},
    {PolyFlag::SmallWavy, "Small wavy"},
    {PolyFlag::Flat, "Flat"},
    {PolyFlag::NoMerge, "No merge"},
    {PolyFlag::CloudWavy, "Cloud wavy"},
    {PolyFlag::DirtyShadows, "Dirty shadows"},
    {PolyFlag::BrightCorners, "Bright corners"},
    {PolyFlag::SpecialLit, "Special lit"},
    {PolyFlag::Gouraud, "Gouraud"},
    {PolyFlag::Unlit, "Unlit"},
    {PolyFlag::ZonePortal, "Zone portal"},
    {PolyFlag::Mirrored, "Mirrored"},
};

} // namespace

std::span<const PolyFlagLabel> polyFlagLabels() {
    return kLabels;
}

void setCurrentTexture(UObject* texture) {
    gCurrentTexture = texture;
}
UObject* currentTexture() {
    return gCurrentTexture;
}

Vector safeNormal(const Vector& v) {
    double squared = double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z;
    if (squared < 1e-8) return {};
    float scale = float(1.0 / std::sqrt(squared));
    return {v.X * scale, v.Y * scale, v.Z * scale};
}

namespace geometry {
namespace {

constexpr float kOnPlane = 0.25f;
constexpr float kPreciseOnPlane = 0.01f;
constexpr float kSameVertex = 0.002f;

bool sameVertex(const Vector& a, const Vector& b) {
    return withinOnEveryAxis(a, b, kSameVertex);
}

// Side planes closer than 1e-4 on every component are one direction.
bool sameDirection(const Vector& a, const Vector& b) {
    return withinOnEveryAxis(a, b, 1e-4f);
}

// Makes the piece a copy of every field of source but the vertices, with none yet and room for the
// source's count and the two crossings a cut adds (its vertex storage is kept).
void startPiece(Poly& piece, const Poly& source) {
    // A field added to Poly must be copied here too.
    static_assert(sizeof(Poly) == 112);
    piece.base = source.base;
    piece.normal = source.normal;
    piece.textureU = source.textureU;
    piece.textureV = source.textureV;
    piece.polyFlags = source.polyFlags;
    piece.actor = source.actor;
    piece.texture = source.texture;
    piece.itemName = source.itemName;
    piece.link = source.link;
    piece.brushPoly = source.brushPoly;
    piece.panU = source.panU;
    piece.panV = source.panV;
    piece.vertices.clear();
    piece.vertices.reserve(source.vertices.size() + 2);
}

// The two pieces a cut fills: outputs apart from the source are filled in place, keeping their vertex
// storage (a filter cuts into the same two polygons again and again); others get pieces made aside,
// which finish() moves into them.
class CutPieces {
public:
    CutPieces(const Poly& source, Poly* front, Poly* back)
        : front_(front), back_(back), apart_(front != &source && back != &source && front != back) {
        startPiece(this->front(), source);
        startPiece(this->back(), source);
    }
    Poly& front() { return apart_ ? *front_ : frontAside_; }
    Poly& back() { return apart_ ? *back_ : backAside_; }
    void finish() {
        if (apart_) return;
        *front_ = std::move(frontAside_);
        *back_ = std::move(backAside_);
    }

private:
    Poly* front_;
    Poly* back_;
    bool apart_;
    Poly frontAside_, backAside_;
};

} // namespace

int removeDuplicateVertices(Poly& poly) {
    std::vector<Vector>& v = poly.vertices;
    size_t kept = 0;
    if (!v.empty()) {
        Vector compare = v.back();
        for (size_t i = 0; i < v.size(); ++i) {
            if (sameVertex(v[i], compare)) continue;
            compare = v[i];
            v[kept++] = compare;
        }
    }
    if (kept > 2) {
        v.resize(kept);
        return int(kept);
    }
    v.clear();
    return 0;
}

int computeNormal(Poly& poly) {
    const std::vector<Vector>& v = poly.vertices;
    poly.normal = {};
    if (v.size() < 3) return 0;
    for (size_t k = 1; k + 1 < v.size(); ++k)
        poly.normal = poly.normal + cross(v[k] - v[0], v[k + 1] - v[0]);
    float squared = dot(poly.normal, poly.normal);
    // NaN (a NaN or infinite vertex) fails the test too; an infinite length
    // (from a vertex at infinity, or edges whose product overflows) would scale
    // the normal to zeros or NaN.
    if (!(squared >= 1e-4f) || std::isinf(squared)) {
        // No NaN or infinite normal is left for a later finalize to take as set.
        if (!std::isfinite(squared)) poly.normal = {};
        return 0;
    }
    poly.normal = poly.normal * float(1.0 / std::sqrt(double(squared)));
    return 1;
}

int finalize(Poly& poly) {
    removeDuplicateVertices(poly);
    if (poly.vertices.size() < 3) return -1;
    if (isZero(poly.normal) && computeNormal(poly) == 0) return -1;
    if (!isZero(poly.textureU) || !isZero(poly.textureV)) return 0;
    const std::vector<Vector>& v = poly.vertices;
    for (size_t i = 1; i < v.size(); ++i) {
        poly.textureU = safeNormal(cross(v[0] - v[i], poly.normal));
        poly.textureV = safeNormal(cross(poly.normal, poly.textureU));
        if (!isZero(poly.textureU) && !isZero(poly.textureV)) break;
    }
    return 0;
}

void flip(Poly& poly) {
    poly.normal = -poly.normal;
    std::reverse(poly.vertices.begin(), poly.vertices.end());
}

void transform(Poly& poly, const ModelCoords& coords, const Vector& pre, const Vector& post,
               float orientation) {
    poly.textureU = transformVector(poly.textureU, coords.direction);
    poly.textureV = transformVector(poly.textureV, coords.direction);
    poly.base = transformVector(poly.base - pre, coords.point) + post;
    for (Vector& v : poly.vertices)
        v = transformVector(v - pre, coords.point) + post;
    if (orientation < 0.0f) std::reverse(poly.vertices.begin(), poly.vertices.end());
    poly.normal = safeNormal(transformVector(poly.normal, coords.direction));
}

void splitInHalf(Poly& poly, Poly& second) {
    std::vector<Vector>& v = poly.vertices;
    size_t half = v.size() / 2;
    std::vector<Vector> rest;
    if (!v.empty()) {
        rest.assign(v.begin() + std::ptrdiff_t(half), v.end());
        rest.push_back(v[0]);
        v.resize(half + 1);
    }
    if (&second != &poly) {
        second = poly;
        second.vertices = std::move(rest);
    }
    poly.polyFlags |= PolyFlag::Cut;
    second.polyFlags |= PolyFlag::Cut;
}

int splitByPlane(const Poly& poly, const Vector& base, const Vector& normal, Poly* front, Poly* back,
                 bool precise) {
    const float t = precise ? kPreciseOnPlane : kOnPlane;
    const std::vector<Vector>& v = poly.vertices;
    if (v.empty()) return Coplanar;

    // One pass over the distances for the classification.
    float most = -INFINITY, least = INFINITY;
    for (const Vector& p : v) {
        float d = dot(p - base, normal);
        most = std::max(most, d);
        least = std::min(least, d);
    }
    if (most < t) return least > -t ? Coplanar : Back;
    if (least > -t) return Front;
    if (!front || !back) return Spanning;
    // The side of the last vertex off the plane, which the cut starts from.
    int lastSide = 0;
    for (size_t i = v.size(); i-- > 0 && lastSide == 0;) {
        const float d = dot(v[i] - base, normal);
        lastSide = d > t ? Front : d < -t ? Back : 0;
    }

    CutPieces pieces(poly, front, back);
    std::vector<Vector>& fv = pieces.front().vertices;
    std::vector<Vector>& bv = pieces.back().vertices;
    int side = lastSide;
    Vector previous = v.back();
    float dp = dot(previous - base, normal);
    for (const Vector& p : v) {
        float d = dot(p - base, normal);
        // The same closed band as the vertex test below: a previous vertex exactly at t
        // would otherwise project the crossing far outside the edge.
        bool previousOnPlane = dp >= -t && dp <= t;
        if (d > t || d < -t) {
            int here = d > t ? Front : Back;
            std::vector<Vector>& own = here == Front ? fv : bv;
            std::vector<Vector>& other = here == Front ? bv : fv;
            if (side != here) {
                if (previousOnPlane) {
                    own.push_back(previous);
                } else {
                    Vector edge = p - previous;
                    Vector crossing = previous + edge * (dot(base - previous, normal) / dot(edge, normal));
                    other.push_back(crossing);
                    own.push_back(crossing);
                }
            }
            own.push_back(p);
            side = here;
        } else {
            (side == Front ? fv : bv).push_back(p);
        }
        previous = p;
        dp = d;
    }
    pieces.front().polyFlags |= PolyFlag::Cut;
    pieces.back().polyFlags |= PolyFlag::Cut;
    pieces.finish();
    if (removeDuplicateVertices(*front) < 3) return Back;
    if (removeDuplicateVertices(*back) < 3) return Front;
    return Spanning;
}

int split(const Poly& poly, const Vector& base, const Vector& normal, Poly* front, Poly* back) {
    return splitByPlane(poly, base, normal, front, back, false);
}

int classify(const Poly& poly, const Plane& plane, Poly* front, Poly* back) {
    const Vector normal{plane.X, plane.Y, plane.Z};
    const std::vector<Vector>& v = poly.vertices;
    bool above = false, below = false;
    for (const Vector& p : v) {
        float d = dot(normal, p) - plane.W;
        above = above || d > kOnPlane;
        below = below || d < -kOnPlane;
    }
    if (!above) return below ? Back : Coplanar;
    if (!below) return Front;
    if (!front || !back) return Spanning;

    CutPieces pieces(poly, front, back);
    std::vector<Vector>& fv = pieces.front().vertices;
    std::vector<Vector>& bv = pieces.back().vertices;
    Vector previous = v.back();
    bool previousFront = dot(normal, previous) - plane.W >= 0.0f;
    for (const Vector& p : v) {
        bool isFront = dot(normal, p) - plane.W >= 0.0f;
        if (isFront != previousFront) {
            Vector edge = p - previous;
            Vector crossing = previous + edge * ((plane.W - dot(normal, previous)) / dot(normal, edge));
            fv.push_back(crossing);
            bv.push_back(crossing);
        }
        (isFront ? fv : bv).push_back(p);
        previous = p;
        previousFront = isFront;
    }
    pieces.finish();
    return Spanning;
}

bool cleanupConvex(Poly& poly) {
    std::vector<Vector>& v = poly.vertices;
    if (v.empty()) return true;
    // Outward side planes of the edges ending at each vertex; a zero-length edge drops its vertex. Kept
    // between calls: every node's polygon is cleaned up.
    static thread_local std::vector<Vector> sides;
    sides.clear();
    sides.reserve(v.size());
    for (size_t i = 0; i < v.size();) {
        const Vector& previous = i == 0 ? v.back() : v[i - 1];
        Vector side = cross(v[i] - previous, poly.normal);
        double squared = double(side.X) * side.X + double(side.Y) * side.Y + double(side.Z) * side.Z;
        if (squared < 1e-8) {
            v.erase(v.begin() + std::ptrdiff_t(i));
            if (v.size() < 3) {
                v.clear();
                return false;
            }
            continue;
        }
        sides.push_back(side * float(1.0 / std::sqrt(squared)));
        ++i;
    }
    for (size_t j = 0; j < v.size();) {
        const Vector& next = sides[j + 1 < sides.size() ? j + 1 : 0];
        if (sameDirection(sides[j], next)) {
            v.erase(v.begin() + std::ptrdiff_t(j));
            sides.erase(sides.begin() + std::ptrdiff_t(j));
            if (v.size() < 3) {
                v.clear();
                return false;
            }
            continue;
        }
        // split's Front or Spanning: a vertex on or past the band in front of the side plane.
        // The corner itself lies on its side plane: only the others are tested.
        const Vector& corner = v[j];
        const Vector& outward = sides[j];
        for (size_t k = 0; k < v.size(); ++k)
            if (k != j && dot(v[k] - corner, outward) >= kOnPlane) return false;
        ++j;
    }
    return true;
}

} // namespace geometry
} // namespace vc
