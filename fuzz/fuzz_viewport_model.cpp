// The viewports' walks over a level model taken from the input, as a damaged
// map package may hold one: any vertex-pool start, vertex count, point or
// surface index may leave its array. Surface picking, the edge list, the
// outlines of selected surfaces and their projection through a camera from
// the input must stay inside the arrays and give results that do too.

#include "editor/app/viewport_camera.h"
#include "editor/app/viewport_overlays.h"
#include "engine/resources/resource_classes.h"
#include "fuzz/byte_input.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

namespace {

// A direction of components -1 to 1 (often zero).
vc::Vector direction(ByteInput& in) {
    const float x = float(in.small()) / 127, y = float(in.small()) / 127;
    return {x, y, float(in.small()) / 127};
}

// A model of at most 31 points and surfaces, 127 pool entries and 31 nodes.
void readModel(ByteInput& in, vc::UModel& model) {
    for (int i = in.byte() % 32; i > 0; --i)
        model.points.push_back(in.vector());
    model.surfaces.resize(in.byte() % 32);
    for (int i = in.byte() % 128; i > 0; --i)
        model.vertexPool.push_back({in.small(), 0});
    for (int i = in.byte() % 32; i > 0; --i) {
        vc::BspNode node;
        const vc::Vector n = direction(in);
        node.plane = {n.X, n.Y, n.Z, in.value()};
        node.firstVertex = in.small();
        node.surface = in.small();
        node.vertexCount = in.byte();
        model.nodes.push_back(node);
    }
}

// Counts what is drawn.
class CountingSink : public vc::editor::LineSink {
public:
    void line(ImVec2, ImVec2, vc::editor::LineColour, float) override { ++lines; }
    void rect(ImVec2, ImVec2, vc::editor::LineColour, float) override {}
    void image(uint32_t, ImVec2, ImVec2) override {}
    size_t lines = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Coordinates on a grid of 8 units, so points and planes often coincide.
    ByteInput in{data, size, 8.0f};
    vc::UModel model;
    readModel(in, model);
    vc::ULevel level;
    level.model = &model;

    const vc::Vector origin = in.vector(), along = direction(in);
    const int32_t surface = vc::editor::pickSurface(&level, origin, along);
    if (surface < -1 || surface >= int32_t(model.surfaces.size())) std::abort();

    size_t corners = 0;
    for (const vc::BspNode& node : model.nodes)
        corners += node.vertexCount;
    const std::vector<vc::editor::Segment> edges = vc::editor::collectLevelEdges(&model);
    if (edges.size() > corners) std::abort();

    std::set<int32_t> selected;
    for (int i = in.byte() % 4; i > 0; --i)
        selected.insert(in.small());
    const std::vector<vc::editor::Segment> outlines = vc::editor::selectedSurfaceSegments(&model, selected);
    if (outlines.size() > corners) std::abort();

    vc::editor::PerspectiveCamera camera;
    camera.location = in.vector();
    camera.rotation = {in.small() * 512, in.small() * 512, in.small() * 512};
    camera.fov = float(in.byte());
    const vc::editor::PaneRect rect{{float(in.small()), float(in.small())}, {float(in.byte()), float(in.byte())}};
    const vc::editor::CameraView view(camera, rect);
    CountingSink sink;
    vc::editor::drawSegments(sink, view, edges, vc::editor::kSelectedColour, 1.5f);
    vc::editor::drawSegments(sink, view, outlines, vc::editor::kSurfaceOutlineColour, 1.5f);
    if (sink.lines > edges.size() + outlines.size()) std::abort();
    // The ray through a pixel is a unit vector or zero.
    const vc::Vector ray = view.ray({float(in.small()), float(in.small())});
    const float length = ray.X * ray.X + ray.Y * ray.Y + ray.Z * ray.Z;
    if (length != 0 && !(length > 0.999f && length < 1.001f)) std::abort();

    level.model = nullptr;
    return 0;
}
