// The components of a brush, their change hash, the selection click and the
// selection's points: functions of a polygon list and a placement alone.

#include "editor/brush/brush_components.h"

#include "editor/geometry/brush_edit.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vc::editor {
namespace {

constexpr uint64_t kHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kHashPrime = 0x100000001b3ull;

// The bytes in little-endian order, as the hash is defined on them.
template <typename T>
void feed(uint64_t& hash, const T& value) {
    static_assert(std::endian::native == std::endian::little);
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= kHashPrime;
    }
}

} // namespace

bool sameVertexSet(std::span<const Vector> a, std::span<const Vector> b) {
    if (a.size() != b.size()) return false;
    for (const Vector& p : a)
        if (std::none_of(b.begin(), b.end(), [&](const Vector& q) { return sameBrushVertex(p, q); })) return false;
    return true;
}

std::vector<Component> collectBrushComponents(EditMode mode, const UModel& model) {
    std::vector<Component> out;
    switch (mode) {
    case EditMode::Object:
        break;
    case EditMode::Vertex:
        for (const Vector& v : geometry::uniqueVertices(model))
            out.push_back({v});
        break;
    case EditMode::Edge:
        for (const BrushEdge& edge : geometry::uniqueEdges(model))
            out.push_back({edge.first, edge.second});
        break;
    case EditMode::Face:
        if (model.polys)
            for (const Poly& poly : model.polys->polys)
                out.push_back(poly.vertices);
        break;
    }
    return out;
}

BrushPlacement brushPlacement(const UObject* brush) {
    return {readField<Vector>(brush, offsets::Actor::Location), readField<Rotator>(brush, offsets::Actor::Rotation),
            readField<Vector>(brush, offsets::Actor::PrePivot), readField<Vector>(brush, offsets::Brush::MainScale),
            readField<Vector>(brush, offsets::Brush::PostScale)};
}

uint64_t componentHash(std::span<const Poly> polys, const BrushPlacement& placement) {
    uint64_t hash = kHashStart;
    for (const Poly& poly : polys) {
        feed(hash, uint64_t(poly.vertices.size()));
        for (const Vector& v : poly.vertices) {
            feed(hash, v.X);
            feed(hash, v.Y);
            feed(hash, v.Z);
        }
    }
    feed(hash, placement.location.X);
    feed(hash, placement.location.Y);
    feed(hash, placement.location.Z);
    feed(hash, placement.rotation.Pitch);
    feed(hash, placement.rotation.Yaw);
    feed(hash, placement.rotation.Roll);
    for (const Vector* v : {&placement.prePivot, &placement.mainScale, &placement.postScale}) {
        feed(hash, v->X);
        feed(hash, v->Y);
        feed(hash, v->Z);
    }
    return hash;
}

std::string toggleComponent(std::vector<Component>& selection, const Component& component, bool add, EditMode mode) {
    const auto found = std::find_if(selection.begin(), selection.end(),
                                    [&](const Component& selected) { return sameVertexSet(selected, component); });
    if (found != selection.end()) {
        if (add) selection.erase(found);
    } else if (add) {
        selection.push_back(component);
    } else {
        selection = {component};
    }
    const size_t count = selection.size();
    return "selected " + std::to_string(count) + " " + editModeRow(mode).word + (count == 1 ? "" : "s");
}

std::vector<Vector> distinctPoints(std::span<const Component> selection) {
    std::vector<Vector> out;
    for (const Component& component : selection)
        for (const Vector& p : component)
            if (std::none_of(out.begin(), out.end(), [&](const Vector& q) { return sameBrushVertex(p, q); })) out.push_back(p);
    return out;
}

} // namespace vc::editor
