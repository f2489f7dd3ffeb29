#pragma once

// The level-of-detail tables of an imported mesh: the order in which its
// vertices are removed one at a time, each merged into its cheapest
// neighbour, with the faces, texture-coordinate vertices (wedges) and
// materials that let the renderer draw it at any vertex count. A re-import
// must rebuild the same order, so every list keeps its order, every search
// takes the first match, ties go to the earlier position and every
// floating-point step keeps a stated precision (this file is compiled without
// contraction into fused multiply-adds).

#include "editor/assets/mesh_order.h"
#include "engine/resources/resource_classes.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace vc::compiler {

// An expected removal order and what the builder found against it. The
// caller empties `ties` and zeroes the counts before the call.
struct LodOrderCheck {
    explicit LodOrderCheck(const std::vector<int32_t>& expected) : expectedOrder(expected) {}

    // Per collapse step, the input vertex expected to be removed.
    const std::vector<int32_t>& expectedOrder;
    // (expected vertex, another vertex whose cost equalled the removed one's).
    std::vector<std::pair<int32_t, int32_t>> ties;
    // Steps whose expected vertex was not the cheapest or was gone already.
    int32_t mismatches = 0;
    // Steps whose merge target had been removed before.
    int32_t deadTargets = 0;
};

struct LodBuildResult {
    // The input triangles without the special ones, renumbered to the output vertex order.
    std::vector<MeshTriangle> triangles;
    // Frame after frame, the special vertices, then LOD vertex i at S + i.
    std::vector<SourceVertex> vertexRecords;
    int32_t frameVertexCount = 0;
    // Per LOD vertex, the LOD vertex it merges into (0 for none).
    std::vector<uint16_t> lodVertexCollapse;
    // Per face, the LOD vertex count at or above which it is drawn.
    std::vector<uint16_t> lodFaceSteps;
    std::vector<LodFace> lodFaces;
    // Per wedge, the wedge it turns into when its vertex goes; itself for none.
    std::vector<uint16_t> lodWedgeCollapse;
    std::vector<LodWedge> lodWedges;
    std::vector<LodMaterial> lodMaterials;
    // Special-vertex indices of corners 0, 1 and 2, then 0.
    std::vector<LodSpecialFace> lodSpecialFaces;
    int32_t lodModelVertexCount = 0;
    int32_t lodSpecialVertexCount = 0;
};

// The working state of one build: every vertex, face and wedge record is
// allocated once, up front, and freed with the builder.
class LodCollapseBuilder {
public:
    struct Vertex;
    struct Wedge {
        int32_t id = 0;
        // Its vertex's id.
        int32_t vertex = 0;
        // u in the low byte, v in the high byte.
        uint16_t uv = 0;
    };
    struct Face {
        int32_t index = 0;
        Vertex* vertices[3] = {};
        Wedge* wedges[3] = {};
        int32_t material = 0;
        double normal[3] = {};
        bool linked = false;

        // The unit normal; not a number for a face of zero area.
        void computeNormal();
        bool has(const Vertex* vertex) const;
        // The first corner that is the vertex, else 2.
        int cornerOf(const Vertex* vertex) const;
    };
    struct Vertex {
        double position[3] = {};
        int32_t id = 0;
        std::vector<Vertex*> neighbours;
        std::vector<Face*> faces;
        // Parallel to faces: the wedge that face k uses at this vertex.
        std::vector<Wedge*> wedges;
        bool used = false;
        float cost = 0.0f;
        Vertex* target = nullptr;
        bool alive = true;
        // Once removed: the vertex count before its removal, less one.
        int32_t lodIndex = -1;
    };

    explicit LodCollapseBuilder(int32_t lodStyle);
    ~LodCollapseBuilder();

    // The cost of merging the vertex into its cheapest neighbour, and that neighbour.
    void computeVertexCost(Vertex& vertex);
    // Removes the vertex, merging it into the target when there is one.
    void collapseVertex(Vertex& vertex, Vertex* target);

    // Checks the inputs, links faces and wedges and costs every vertex;
    // `triangles` is taken over (the caller's list is left empty).
    void prepare(std::vector<MeshTriangle>& triangles, const std::vector<SourceVertex>& records,
                 int32_t vertexCount, int32_t frameCount, int32_t lodFrame, bool lodNoTexture);
    // The remaining vertices, in id order.
    std::vector<Vertex*> vertices() const {
        std::vector<Vertex*> remaining;
        for (Vertex* vertex : vertices_)
            if (vertex->alive) remaining.push_back(vertex);
        return remaining;
    }
    // Removes every vertex and builds the tables; once, after prepare.
    LodBuildResult finish(LodOrderCheck* check);

private:
    struct NormalTree;

    void removeIfNonNeighbour(Vertex& a, Vertex* b);
    void deleteFace(Face& face);
    // Takes the vertex out of its neighbours' lists and the remaining vertices.
    void releaseVertex(Vertex& vertex);
    // The wedge lists and the faces' final wedge numbers.
    void buildWedgeTables();

    int32_t style_ = 0;
    const std::vector<SourceVertex>* records_ = nullptr;
    size_t vertexCount_ = 0;
    size_t frameCount_ = 0;
    LodBuildResult result_;
    // Input indices of the special vertices.
    std::vector<int32_t> special_;
    // Per face, its material and its three wedges (creation indices).
    std::vector<int32_t> faceMaterial_;
    std::vector<int32_t> faceWedges_;
    // Vertex by id, also once removed.
    std::vector<Vertex*> byId_;
    std::vector<Vertex> vertexStore_;
    std::vector<Face> faceStore_;
    // The vertices kept after prepare, in id order, and how many remain.
    std::vector<Vertex*> vertices_;
    size_t remaining_ = 0;
    std::vector<Wedge> wedges_;
    // Copies of wedges taken before a collapse changed them.
    std::vector<Wedge> wedgeHistory_;
    // Input vertex index per id.
    std::vector<int32_t> inputIndex_;
    std::vector<int32_t> faceSteps_;
    std::vector<LodMaterial> materials_;
    // Reused by every cost computation.
    std::vector<Wedge*> scratchWedges_;
    std::vector<const Face*> scratchSides_;
    std::vector<const Face*> scratchKnownSides_;
    std::vector<std::pair<int32_t, uint32_t>> scratchCorners_;
    std::unique_ptr<NormalTree> tree_;
};

// The wedge sort key of a LOD vertex and a uv: the vertex in the upper 16
// bits of a signed 32-bit value.
int32_t lodWedgeKey(int32_t lodVertex, uint16_t uv);
// Sign of the wrapped 32-bit difference a − b: beyond LOD vertex 32767 keys
// turn negative and the difference decides.
int compareLodWedgeKeys(int32_t a, int32_t b);

// Builds the LOD tables of a mesh of `vertexCount` vertices per frame and
// `frameCount` frames, with costs from frame `lodFrame`. `lodStyle` bits:
// 0x1 distance factor 1, 0x2 curvature at least 0.35 on two-sided edges, 0x4
// wedge factor 2.1 instead of 0.7, 0x8 no curvature, 0x10 wedge factor × 1.7
// on transparent edges, 0x20 distance squared. Throws std::invalid_argument
// when a frame, a triangle's vertex index, the record count or the expected
// order does not fit, and std::length_error when an output index would not
// fit 16 bits.
LodBuildResult buildLodCollapseOrder(std::vector<MeshTriangle>& triangles, const std::vector<SourceVertex>& records,
                                     int32_t vertexCount, int32_t frameCount, int32_t lodStyle, int32_t lodFrame,
                                     bool lodNoTexture, LodOrderCheck* check = nullptr);

} // namespace vc::compiler
