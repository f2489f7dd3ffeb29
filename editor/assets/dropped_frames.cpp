#include "editor/assets/mesh_assets.h"
#include "editor/assets/mesh_source_export.h"
#include "engine/core/command_grammar.h"
#include "engine/core/name.h"
#include "engine/resources/resource_classes.h"

#include <array>
#include <cmath>
#include <map>
#include <optional>

namespace vc::compiler {
namespace {

// Stand-in searches stop after this many sphere columns: a damaged box can
// otherwise ask for billions.
constexpr int64_t RadiusSearchLimit = int64_t(1) << 26;

// A run of the full-length frame list: current frames from `frame` on, or
// dropped frames.
struct FrameRun {
    bool dropped = false;
    int64_t length = 0;
    int64_t frame = 0;
};

using Point = std::array<int32_t, 3>;

// Inserts `count` dropped frames before full-length position `start`.
void insertDropped(std::vector<FrameRun>& runs, int64_t start, int64_t count) {
    // With one run of 10 kept frames, inserting 3 before position 4 gives kept frames 0 to 3, the
    // 3 dropped ones, then 6 kept frames from frame 4 on.
    int64_t position = 0;
    for (size_t k = 0; k < runs.size(); ++k) {
        FrameRun& run = runs[k];
        if (start == position) {
            runs.insert(runs.begin() + std::ptrdiff_t(k), FrameRun{true, count, 0});
            return;
        }
        if (start < position + run.length) {
            const int64_t before = start - position;
            // The tail is copied and the run shortened before the insert, which may move the
            // elements and leave `run` dangling. A dropped run has no source frame to advance.
            FrameRun tail = run;
            tail.length -= before;
            if (!tail.dropped) tail.frame += before;
            run.length = before;
            runs.insert(runs.begin() + std::ptrdiff_t(k) + 1, {FrameRun{true, count, 0}, tail});
            return;
        }
        position += run.length;
    }
    runs.push_back({true, count, 0});
}

// A box bound cut toward zero; false when it is no 16-bit coordinate.
bool boundOf(float value, int32_t& out) {
    // Written as a negated range test so that NaN fails too. The cut lets -32768.9 pass as -32768
    // and 32767.9 as 32767.
    if (!(value > -32769.0f && value < 32768.0f)) return false;
    out = int32_t(value);
    return true;
}

int32_t roundedCentre(float value) {
    return int32_t(std::round(double(value)));
}

// The stand-in block of dropped frame `p`: seven points that import back to
// its box and sphere, then its rounded centre for every other vertex.
std::optional<std::vector<SourceVertex>> substituteBlock(const UMesh& mesh, size_t p, size_t V, bool measured) {
    if (V < 7) return std::nullopt;
    const Box& box = mesh.frameBoxes[p];
    const float radius = mesh.frameSpheres[p].W;
    const float meshRadius = mesh.meshSphere.W;
    const float bmin[3] = {box.min.X, box.min.Y, box.min.Z};
    const float bmax[3] = {box.max.X, box.max.Y, box.max.Z};
    const float mmin[3] = {mesh.meshBox.min.X, mesh.meshBox.min.Y, mesh.meshBox.min.Z};
    const float mmax[3] = {mesh.meshBox.max.X, mesh.meshBox.max.Y, mesh.meshBox.max.Z};
    Point lo, hi, rounded, clamped;
    float m[3], c[3];
    for (int a = 0; a < 3; ++a) {
        if (!boundOf(bmin[a], lo[a]) || !boundOf(bmax[a], hi[a])) return std::nullopt;
        m[a] = (bmin[a] + bmax[a]) * 0.5f;
        rounded[a] = roundedCentre(m[a]);
        c[a] = (mmin[a] + mmax[a]) * 0.5f;
        const double k = std::round(double(c[a]));
        // The mesh centre, rounded and held inside the frame's box: bounds 0 and 10 turn 14 into
        // 10. The negated test sends NaN to the lower bound, so the cast gets a value in range.
        clamped[a] = !(k >= lo[a]) ? lo[a] : k > hi[a] ? hi[a] : int32_t(k);
    }
    // 1.001 as a double and as a widened float differ in the late digits, which can decide the
    // exact radius comparison below.
    const double factor = measured ? 1.001 : double(1.001f);
    // The sums and roundings of the importer's bounding sphere.
    auto withinMesh = [&](const Point& q) {
        const double dx = double(c[0]) - q[0], dy = double(c[1]) - q[1], dz = double(c[2]) - q[2];
        const float squared = float(dx * dx + dy * dy + dz * dz);
        return float(std::sqrt(double(squared)) * factor) <= meshRadius;
    };
    auto frameDistance = [&](const Point& q) {
        const double dx = double(m[0]) - q[0], dy = double(m[1]) - q[1], dz = double(m[2]) - q[2];
        return dx * dx + dy * dy + dz * dz;
    };

    std::array<Point, 7> points;
    double largest = 0.0;
    for (int e = 0; e < 6; ++e) {
        // Points 0 to 5 touch the six box sides: e = 3 gives axis 1 at its upper bound, with axes
        // 0 and 2 free.
        const int axis = e / 2;
        const int u = axis == 0 ? 1 : 0;
        const int w = axis == 2 ? 1 : 2;
        bool found = false;
        double best = 0.0;
        for (int candidate = 0; candidate < 4; ++candidate) {
            Point q;
            q[axis] = e % 2 ? hi[axis] : lo[axis];
            // The two free axes take the frame's or the mesh's centre, in all four combinations.
            // The first keeps the point near the frame's centre, the second pulls it towards the
            // mesh's centre; of those inside the mesh sphere, the nearest to the frame's centre
            // wins.
            q[u] = candidate & 2 ? clamped[u] : rounded[u];
            q[w] = candidate & 1 ? clamped[w] : rounded[w];
            if (!withinMesh(q)) continue;
            const double distance = frameDistance(q);
            if (!found || distance < best) {
                found = true;
                best = distance;
                points[size_t(e)] = q;
            }
        }
        if (!found) return std::nullopt;
        // The squared distance of the farthest box point; the sphere point must reach at least as
        // far, or it would not set the radius.
        largest = e == 0 ? best : std::max(largest, best);
    }

    // A point on the sphere: the frame's radius back from its distance.
    const double t = double(radius) / factor;
    const double t2 = t * t;
    if (hi[0] < lo[0]) return std::nullopt;
    int64_t budget = RadiusSearchLimit;
    bool found = false;
    for (int32_t x = lo[0]; x <= hi[0] && !found; ++x) {
        const double dx = double(x) - m[0];
        const double rest = t2 - dx * dx;
        if (!(rest >= 0.0)) continue;
        // Outside this band every y leaves A below zero.
        const double reach = std::sqrt(rest) + 1.0;
        const int32_t yFrom = int32_t(std::max(double(lo[1]), std::floor(double(m[1]) - reach)));
        const int32_t yTo = int32_t(std::min(double(hi[1]), std::ceil(double(m[1]) + reach)));
        for (int32_t y = yFrom; y <= yTo && !found; ++y) {
            const double dy = double(y) - m[1];
            // What is left of the squared radius for z: with t = 5, dx = 3 and dy = 0, A is 16 and
            // z lies 4 above or below the centre.
            const double A = t2 - dx * dx - dy * dy;
            if (!(A >= 0.0)) continue;
            if (--budget < 0) return std::nullopt;
            const double h = std::sqrt(A);
            const double mz = double(m[2]);
            // The sphere seldom crosses a column at a whole number, so the neighbours on both
            // sides of each crossing are tried.
            for (double z : {std::floor(mz + h), std::ceil(mz + h), std::floor(mz - h), std::ceil(mz - h)}) {
                if (z < lo[2] || z > hi[2]) continue;
                const Point q = {x, y, int32_t(z)};
                const double distance = frameDistance(q);
                if (distance < largest) continue;
                // Repeats the importer's roundings and asks for the very same float; a nearly
                // equal radius would not come back unchanged.
                if (float(std::sqrt(double(float(distance))) * factor) != radius) continue;
                if (!withinMesh(q)) continue;
                points[6] = q;
                found = true;
                break;
            }
        }
    }
    if (!found) return std::nullopt;

    const SourceVertex centre{int16_t(rounded[0]), int16_t(rounded[1]), int16_t(rounded[2]), 0};
    // One record beyond the block: the centre, for map entries outside it.
    std::vector<SourceVertex> block(V + 1, centre);
    for (size_t i = 0; i < points.size(); ++i)
        block[i] = {int16_t(points[i][0]), int16_t(points[i][1]), int16_t(points[i][2]), 0};
    return block;
}

} // namespace

bool restoreDroppedFrames(const SourceMeshPart& reference, std::vector<SourceMeshPart>& parts,
                          const std::function<void(const std::string&)>& log) {
    const std::string& meshName = reference.params.meshName;
    std::vector<std::pair<int32_t, int32_t>> drops;
    forEachClassScriptLine(reference.package, [&](std::string_view line) {
        std::string name;
        int32_t start = 0, count = 0;
        if (parseCommand(line, "#exec") && parseCommand(line, "MESH") && parseCommand(line, "DROPFRAMES") &&
            parseString(line, "MESH=", name) && equalsIgnoreCase(name, meshName) &&
            parseInt(line, "STARTFRAME=", start) && parseInt(line, "NUMFRAMES=", count))
            drops.emplace_back(start, count);
    });
    if (drops.empty()) return true;

    const UMesh& mesh = *reference.mesh;
    const size_t V = size_t(std::max(mesh.frameVertexCount, 0));
    std::vector<FrameRun> runs;
    if (mesh.frameCount > 0) runs.push_back({false, mesh.frameCount, 0});
    int64_t length = std::max(mesh.frameCount, 0);
    // Each start counts in the list the earlier drops had left. With 10 frames, dropping 2 at 0
    // and then 3 at 5 leaves 5; going back, 3 are put in at 5 and then 2 at 0, which makes 10
    // again.
    for (auto drop = drops.rbegin(); drop != drops.rend(); ++drop) {
        const auto [start, count] = *drop;
        if (start < 0 || start > length || count < 0) {
            log("Warning: " + meshName + " has no bounds for dropped frame " + std::to_string(start));
            return false;
        }
        if (count == 0) continue;
        insertDropped(runs, start, count);
        length += count;
    }

    const bool measured = packageUsesMeasuredTextureLod(reference.package);
    const size_t bounded = std::min(mesh.frameBoxes.size(), mesh.frameSpheres.size());
    std::map<size_t, std::vector<SourceVertex>> blocks;
    for (SourceMeshPart& part : parts) {
        const bool mirrored = part.params.unmirror != reference.params.unmirror;
        std::vector<SourceVertex> full;
        int64_t position = 0;
        for (const FrameRun& run : runs) {
            if (!run.dropped) {
                for (int64_t f = run.frame; f < run.frame + run.length; ++f)
                    for (size_t j = 0; j < V; ++j) {
                        // A part with too few vertices is filled up with default ones, so that
                        // each kept frame still has V entries.
                        const uint64_t at = uint64_t(f) * V + j;
                        full.push_back(at < part.sourceVertices.size() ? part.sourceVertices[size_t(at)]
                                                                       : SourceVertex{});
                    }
                position += run.length;
                continue;
            }
            for (int64_t end = position + run.length; position < end; ++position) {
                const size_t p = size_t(position);
                if (uint64_t(position) >= bounded) {
                    log("Warning: " + meshName + " has no bounds for dropped frame " + std::to_string(position));
                    return false;
                }
                auto block = blocks.find(p);
                if (block == blocks.end()) {
                    std::optional<std::vector<SourceVertex>> made = substituteBlock(mesh, p, V, measured);
                    if (!made) {
                        log("Warning: " + meshName + " dropped frame " + std::to_string(position) +
                            " has no matching stand-in");
                        return false;
                    }
                    block = blocks.emplace(p, std::move(*made)).first;
                }
                for (size_t j = 0; j < V; ++j) {
                    const int32_t from = j < part.vertexMap.size() ? part.vertexMap[j] : -1;
                    // The map gives the vertex's place in the reference block; a missing, negative
                    // or too large entry takes slot V, the centre.
                    SourceVertex vertex = block->second[from >= 0 && size_t(from) < V ? size_t(from) : V];
                    // The unsigned step makes -32768, whose negation does not fit in 16 bits, wrap
                    // back to itself.
                    if (mirrored) vertex.X = int16_t(uint16_t(-int32_t(vertex.X)));
                    full.push_back(vertex);
                }
            }
        }
        // Parts are replaced one by one, so after a false return the earlier ones may already have
        // full length.
        part.sourceVertices = std::move(full);
    }
    return true;
}

} // namespace vc::compiler
