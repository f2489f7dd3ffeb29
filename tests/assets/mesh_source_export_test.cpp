/*
 * Checks two steps that turn an imported mesh back into source files: restoreDroppedFrames, which
 * puts frames back where DROPFRAMES lines took them out, and scratchImport, which writes the
 * files, imports them again and compares. The tests write a small grid, import it, wrap the mesh
 * with partOf into a SourceMeshPart and run one of the two steps on it. Results are read from the
 * parts' source vertices, the files on disk, the scratch meshes and the fixture's log. That log
 * gathers messages across calls, so cases that compare it whole clear it first. The import step is
 * a replaceable function, which lets a test count passes or hand back a crafted mesh.
 */
#include "editor/assets/lod_builder.h"
#include "engine/core/erasure.h"
#include "engine/core/object_paths.h"
#include "tests/assets/mesh_export_fixture.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vc::test {
namespace {

using namespace compiler;
namespace fs = std::filesystem;

// Used as a vertexMap in which each source vertex stands for the mesh vertex of the same number.
std::vector<int32_t> identity(int32_t count) {
    std::vector<int32_t> values(static_cast<size_t>(count));
    std::iota(values.begin(), values.end(), 0);
    return values;
}

// The importer's box and sphere of one frame of records.
std::pair<Box, MeshSphere> boundsOf(const SourceVertex* records, size_t V, bool measured) {
    // The records hold integers, while the box and sphere are computed on floats, so the points
    // are converted first. V must be at least 1, because the box starts from points[0].
    std::vector<Vector> points;
    for (size_t i = 0; i < V; ++i)
        points.push_back({float(records[i].X), float(records[i].Y), float(records[i].Z)});
    Box box;
    box.min = box.max = points[0];
    for (const Vector& p : points) {
        box.min = {std::min(box.min.X, p.X), std::min(box.min.Y, p.Y), std::min(box.min.Z, p.Z)};
        box.max = {std::max(box.max.X, p.X), std::max(box.max.Y, p.Y), std::max(box.max.Z, p.Z)};
    }
    // The flag has to match how the mesh was imported, since the spheres are later compared for
    // exact equality.
    return {box, meshBoundingSphere(points.data(), V, measured)};
}

// A restored frame cannot be expected to have its old vertices, only its old bounds. Kept frames
// are therefore compared vertex by vertex, and the frames put back only by the box and sphere
// computed from them.
TEST_F(MeshExportTest, DroppedFramesComeBackWithTheirBounds) {
    for (bool measured : {false, true}) {
        if (measured) makeMeasured();
        // The folder takes its name from the package, so it is set again after makeMeasured has
        // run.
        directory = root / package->name.toString();
        fs::create_directories(directory);
        // DROPFRAMES finds its mesh by name in every package: one name per package.
        const std::string name = measured ? "DropMeasured" : "Drop";
        writePair(sharedGridPair(name, 4, 3, 10, false));
        const std::string line = importLine(name);
        ASSERT_TRUE(run(line)) << log.front();
        // A second mesh from the same two files, left without drops, supplies all 10 frames for
        // comparison.
        ASSERT_TRUE(run("MESH IMPORT MESH=Full" + name + " ANIVFILE=" + name + "_a.3d DATAFILE=" + name + "_d.3d"));
        ASSERT_TRUE(run("MESH DROPFRAMES MESH=" + name + " STARTFRAME=2 NUMFRAMES=3"));
        // Positions count in what the first drop left. After frames 2, 3 and 4 are gone the mesh
        // holds 0, 1, 5, 6, 7, 8, 9, so STARTFRAME=4 removes the file's frame 7 and six remain.
        ASSERT_TRUE(run("MESH DROPFRAMES MESH=" + name + " STARTFRAME=4 NUMFRAMES=1"));
        auto* drop = dynamic_cast<ULodMesh*>(mesh(name.c_str()));
        auto* full = dynamic_cast<ULodMesh*>(mesh(("Full" + name).c_str()));
        ASSERT_TRUE(drop && full);
        ASSERT_EQ(drop->frameCount, 6);
        // Lines for other meshes or without a count are passed over.
        addClass(package, "Holder",
                 "class Holder expands Object;\r\n#exec " + line + "\r\n#exec MESH DROPFRAMES MESH=" + name +
                     " STARTFRAME=2 NUMFRAMES=3\r\n#exec MESH DROPFRAMES MESH=Full" + name +
                     " STARTFRAME=0 NUMFRAMES=1\r\n#exec MESH DROPFRAMES MESH=" + name + " STARTFRAME=1\r\n");
        // The second drop sits in another class, in lower case, indented and with a bare line
        // feed, and must still be found. It has to be applied after the one in Holder, because its
        // start frame counts in the shortened mesh.
        addClass(package, "Later", "  #exec mesh dropframes mesh=" + name + " startframe=4 numframes=1\n");

        std::vector<SourceMeshPart> parts = {partOf(drop, line)};
        parts[0].vertexMap = identity(drop->frameVertexCount);
        // Copied before the call, because restoring rewrites parts[0].sourceVertices in place.
        const std::vector<SourceVertex> current = parts[0].sourceVertices;
        ASSERT_TRUE(restoreDroppedFrames(parts[0], parts, [this](const std::string& text) { log.push_back(text); }));
        EXPECT_TRUE(log.empty());
        const size_t V = size_t(drop->frameVertexCount);
        const std::vector<SourceVertex>& restored = parts[0].sourceVertices;
        ASSERT_EQ(restored.size(), 10 * V);
        const std::vector<SourceVertex> original = meshSourceVertices(*full);
        // For each of the 10 file positions, the index of the kept frame there, or -1 for a
        // dropped one. Position 5 was the third frame to survive, so it maps to 2; position 7 went
        // with the second drop.
        const int map[10] = {0, 1, -1, -1, -1, 2, 3, -1, 4, 5};
        for (size_t p = 0; p < 10; ++p) {
            const SourceVertex* frame = &restored[p * V];
            if (map[p] >= 0) {
                EXPECT_TRUE(std::equal(frame, frame + V, &current[size_t(map[p]) * V])) << p;
                // Kept frames must match both the mesh after its drops and the mesh that had none,
                // which also proves that they returned to the right positions.
                EXPECT_TRUE(std::equal(frame, frame + V, &original[p * V])) << p;
                continue;
            }
            const auto [box, sphere] = boundsOf(frame, V, measured);
            // Indexed by p and not by map[p]: the boxes and spheres of dropped frames are still in
            // the mesh at their file positions, and they are all that is left of those frames.
            const Box& stored = drop->frameBoxes[p];
            const Sphere& ball = drop->frameSpheres[p];
            EXPECT_TRUE(box.min.X == stored.min.X && box.min.Y == stored.min.Y && box.min.Z == stored.min.Z &&
                        box.max.X == stored.max.X && box.max.Y == stored.max.Y && box.max.Z == stored.max.Z)
                << measured << " " << p;
            // The stored sphere keeps its radius in W.
            EXPECT_TRUE(sphere.X == ball.X && sphere.Y == ball.Y && sphere.Z == ball.Z && sphere.radius == ball.W)
                << measured << " " << p << " " << sphere.radius << " " << ball.W;
        }
    }
}

// Walks a table of small hand-made meshes through success, refusal and the no-change cases. A
// refusal must log exactly one warning and leave the mirrored part's vertices as they were.
TEST_F(MeshExportTest, DroppedFrameRefusalsAndStandIns) {
    // Meshes in memory of V vertices and F frames with bounds for `bounded` positions.
    struct Row {
        const char* name;
        int32_t V;
        int32_t F;
        // Bounds must cover the kept frames plus the dropped ones. Point has 2 frames and drops 1,
        // so 3 entries suffice; Short has 9 frames and drops one at position 9, but its 9 entries
        // end at position 8.
        size_t bounded;
        // Appended to a DROPFRAMES line for this row's mesh; an empty text adds no line at all.
        // Beyond is refused although 9 bounds exist, since a mesh of 3 frames cannot have lost one
        // at position 5.
        const char* drops;
        bool result;
        std::string message;
    } rows[] = {
        {"None", 8, 3, 3, "", true, ""},
        {"Six", 6, 4, 6, "STARTFRAME=2 NUMFRAMES=1", false, "Warning: Six dropped frame 2 has no matching stand-in"},
        {"Short", 7, 9, 9, "STARTFRAME=9 NUMFRAMES=1", false, "Warning: Short has no bounds for dropped frame 9"},
        {"Beyond", 7, 3, 9, "STARTFRAME=5 NUMFRAMES=1", false, "Warning: Beyond has no bounds for dropped frame 5"},
        {"Negative", 7, 3, 9, "STARTFRAME=1 NUMFRAMES=-2", false,
         "Warning: Negative has no bounds for dropped frame 1"},
        {"Point", 8, 2, 3, "STARTFRAME=1 NUMFRAMES=1", true, ""},
        {"Zero", 8, 2, 2, "STARTFRAME=1 NUMFRAMES=0", true, ""},
    };
    for (const Row& row : rows) {
        ULodMesh drop;
        drop.frameVertexCount = row.V;
        drop.frameCount = row.F;
        drop.vertices.assign(size_t(row.V * row.F), Vector{});
        // The mesh's own bounds are far wider than those of its frames, so the exact point
        // expected below can only come from the frame's box and sphere.
        drop.meshBox.min = {-10, -10, -10};
        drop.meshBox.max = {10, 10, 10};
        drop.meshSphere = {0, 0, 0, 100};
        // Every frame a single integer point with radius 0.
        Box point;
        point.min = point.max = {3, -4, 5};
        drop.frameBoxes.assign(row.bounded, point);
        drop.frameSpheres.assign(row.bounded, Sphere{3, -4, 5, 0});
        // The classes of earlier rows stay in the package. Each row has its own mesh name, so
        // their lines do not apply to it.
        if (*row.drops)
            addClass(package, std::string(row.name) + "Holder",
                     std::string("#exec MESH DROPFRAMES MESH=") + row.name + " " + row.drops + "\n");
        SourceMeshPart reference;
        reference.params.meshName = row.name;
        reference.package = package;
        reference.mesh = &drop;
        // Each vertex gets its own coordinates, so a frame that lands in the wrong place shows up
        // in the comparison.
        for (int32_t i = 0; i < row.V * row.F; ++i)
            reference.sourceVertices.push_back({int16_t(i), int16_t(-i), 1, 0});
        reference.vertexMap = identity(row.V);
        SourceMeshPart mirrored = reference;
        mirrored.params.unmirror = true;
        // The vector holds copies, which leaves `reference` with the vertices from before the call
        // to compare against.
        std::vector<SourceMeshPart> parts = {reference, mirrored};
        log.clear();
        EXPECT_EQ(restoreDroppedFrames(reference, parts, [this](const std::string& text) { log.push_back(text); }),
                  row.result)
            << row.name;
        EXPECT_EQ(log, row.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.message})
            << row.name;
        // None and Zero succeed without inserting a frame, so their vertices must stay as they
        // were, just as after a refusal.
        if (!row.result || std::string(row.name) != "Point") {
            EXPECT_EQ(parts[1].sourceVertices, reference.sourceVertices) << row.name;
            continue;
        }
        // Position 1 is the stand-in: the point itself, X negated for the mirrored part; own frames unchanged.
        const size_t V = size_t(row.V);
        ASSERT_EQ(parts[0].sourceVertices.size(), 3 * V);
        for (size_t p = 0; p < 3; ++p)
            for (size_t j = 0; j < V; ++j) {
                const size_t at = p * V + j;
                if (p == 1) {
                    EXPECT_EQ(parts[0].sourceVertices[at], (SourceVertex{3, -4, 5, 0}));
                    EXPECT_EQ(parts[1].sourceVertices[at], (SourceVertex{-3, -4, 5, 0}));
                } else {
                    // Skips the inserted frame when looking up the old one: position 0 reads old
                    // frame 0, and position 2 reads old frame 1.
                    const SourceVertex& own = reference.sourceVertices[(p ? p - 1 : 0) * V + j];
                    EXPECT_EQ(parts[0].sourceVertices[at], own);
                    EXPECT_EQ(parts[1].sourceVertices[at], own);
                }
            }
    }
}

// Imports the files again through the real import, counting the calls and
// keeping each pass's data file size.
struct CountingImport {
    std::vector<uintmax_t> dataSizes;
    // The returned function keeps a pointer to this object, which must outlive every use of it.
    std::function<void(const AssetContext&, const MeshImportParams&)> wrap() {
        return [this](const AssetContext& context, const MeshImportParams& params) {
            // Measured before the import, while the file on disk is the one written for this pass.
            dataSizes.push_back(fs::file_size(resolvePathNoCase(context.directory, params.dataFile)));
            importMesh(context, params);
        };
    }
};

// A re-import that holds the vertices of `mesh` with the trajectories moved
// as `arrange` says for the pass.
std::function<void(const AssetContext&, const MeshImportParams&)> craftedImport(
    const ULodMesh& mesh, int& pass, std::function<void(std::vector<Vector>&, size_t V, int pass)> arrange) {
    // The mesh and the pass counter are held by reference, so both must outlive the function;
    // `arrange` is copied.
    return [&mesh, &pass, arrange](const AssetContext& context, const MeshImportParams& params) {
        UClass* cls = objects::findClass("Engine.LodMesh");
        if (!cls) cls = objects::findOrCreateIntrinsicClass(Name("LodMesh"));
        auto* made = dynamic_cast<ULodMesh*>(
            objects::constructObject(cls, context.package, Name::intern(params.meshName), 0));
        // A failed assertion here leaves only this lambda, which is why it has to return void; the
        // import that called it goes on.
        ASSERT_NE(made, nullptr);
        made->frameVertexCount = mesh.frameVertexCount;
        made->frameCount = mesh.frameCount;
        made->wedges = mesh.wedges;
        made->materials = mesh.materials;
        made->vertices = mesh.vertices;
        // The counter goes up before the call, so `arrange` sees 1 on the first pass, and
        // afterwards it holds the number of passes made.
        arrange(made->vertices, size_t(mesh.frameVertexCount), ++pass);
    };
}

// Gives vertex `to` the path of vertex `from` in every frame. Reading from a separate, unchanged
// source lets two calls swap a pair; within one array the second call would read what the first
// had overwritten.
void moveTrajectory(std::vector<Vector>& vertices, size_t V, size_t to, size_t from, const std::vector<Vector>& source) {
    for (size_t f = 0; f < vertices.size() / V; ++f)
        vertices[f * V + to] = source[f * V + from];
}

// Runs several cases on one grid and one SourceMesh, from a clean match to a collapse that cannot
// be reproduced. Each case sets its own parts and import function, because the values of the case
// before are still in place.
TEST_F(MeshExportTest, ReimportCheck) {
    writePair(sharedGridPair("Grid", 4, 3, 2, false));
    const std::string line = importLine("Grid");
    auto* grid = imported<ULodMesh>("Grid");
    ASSERT_NE(grid, nullptr);
    // With the imported files gone, finding them later proves that scratchImport wrote them.
    fs::remove(directory / "Grid_a.3d");
    fs::remove(directory / "Grid_d.3d");

    // Reproduced in the first pass: written once, one scratch mesh, set pending kill.
    CountingImport counting;
    SourceMesh source;
    source.log = [this](const std::string& text) { log.push_back(text); };
    source.reimport = counting.wrap();
    source.parts = {partOf(grid, line)};
    log.clear();
    const uint64_t doomed = objects::pendingKillCount();
    EXPECT_TRUE(scratchImport(source));
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_EQ(counting.dataSizes.size(), 1u);
    EXPECT_TRUE(fs::exists(directory / "Grid_a.3d") && fs::exists(directory / "Grid_d.3d"));
    const std::vector<ULodMesh*> made = scratchMeshes("Grid");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0]->pendingKill);
    // The scratch mesh is still flagged, yet the count is back at the value it had before the
    // call.
    EXPECT_EQ(objects::pendingKillCount(), doomed);
    expectSameLodMesh(*made[0], *grid, "first pass");

    const std::string shared = "MESH=Grid ANIVFILE=Grid_a.3d DATAFILE=x_d.3d";
    const int32_t V = grid->frameVertexCount;
    ASSERT_GE(V, 12);
    // Vertices 5 and 6 swapped, then 5 given 6's place: contradicting pairs.
    int pass = 0;
    source.parts = {partOf(grid, shared)};
    // Pass 1 swaps the two paths. Pass 2 moves only vertex 5, so 5 and 6 then share the path of 6,
    // which cannot agree with the swap seen before.
    source.reimport = craftedImport(*grid, pass, [grid](std::vector<Vector>& vertices, size_t n, int at) {
        moveTrajectory(vertices, n, 5, 6, grid->vertices);
        if (at == 1) moveTrajectory(vertices, n, 6, 5, grid->vertices);
    });
    log.clear();
    EXPECT_FALSE(scratchImport(source));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: inconsistent LOD collapse order for x_d.3d"});
    EXPECT_EQ(pass, 2);

    // A new misplaced vertex every pass: 64 passes, then the check gives up, successfully.
    pass = 0;
    source.parts = {partOf(grid, shared)};
    // The last vertex takes the path of another one each pass, and the modulus keeps it from being
    // given its own. With 12 vertices, passes 1 to 10 use vertices 1 to 10, pass 11 uses 0 and
    // pass 12 uses 1 again.
    source.reimport = craftedImport(*grid, pass, [grid](std::vector<Vector>& vertices, size_t n, int at) {
        moveTrajectory(vertices, n, n - 1, size_t(at) % (n - 1), grid->vertices);
    });
    log.clear();
    EXPECT_TRUE(scratchImport(source));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: LOD collapse order for x_d.3d not reproduced after refinement"});
    EXPECT_EQ(pass, 64);

    // Meshes of different faces.
    writePair(sharedGridPair("Small", 3, 3, 1, false));
    auto* small = imported<ULodMesh>("Small");
    source.reimport = importMesh;
    source.parts = {partOf(grid, shared), partOf(small, "MESH=Small ANIVFILE=Small_a.3d DATAFILE=y_d.3d")};
    log.clear();
    EXPECT_FALSE(scratchImport(source));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: meshes sharing y_d.3d do not share triangles"});

    // A collapse the builder cannot follow: its count of steps goes into the message, and the check goes on.
    source.parts = {partOf(grid, line)};
    // Swaps two vertices in the first frame only. The faces still name the old numbers, so the
    // collapse costs computed from these positions no longer lead to the mesh's own order.
    std::swap(source.parts[0].sourceVertices[2], source.parts[0].sourceVertices[size_t(V) - 2]);
    std::vector<int32_t> expected;
    const int32_t first = int32_t(grid->leadingVertexCount);
    // Lists the vertices after the leading ones from last to first. With 2 leading and 3 further
    // vertices, v starts at 5 and the list becomes 4, 3, 2.
    for (int32_t v = first + int32_t(grid->lodVertexCount); v-- > first;)
        expected.push_back(v);
    LodOrderCheck check(expected);
    std::vector<MeshTriangle> triangles = lodTrianglesFromFaces(*grid);
    // Running the builder directly gives the mismatch count that the warning must quote, so the
    // test need not fix a number.
    buildLodCollapseOrder(triangles, source.parts[0].sourceVertices, V, grid->frameCount, 0, 0, false, &check);
    ASSERT_GT(check.mismatches, 0);
    fs::remove(directory / "Grid_a.3d");
    log.clear();
    counting.dataSizes.clear();
    source.reimport = counting.wrap();
    EXPECT_TRUE(scratchImport(source));
    ASSERT_FALSE(log.empty());
    // Only the first message is compared, as the passes that follow may log more.
    EXPECT_EQ(log[0], "Warning: Grid LOD collapse order not reproducible (" + std::to_string(check.mismatches) +
                          " steps)");
    EXPECT_FALSE(counting.dataSizes.empty());
    EXPECT_TRUE(fs::exists(directory / "Grid_a.3d"));
}

// The grid is changed before partOf wraps it, so the files must reproduce a material and a wedge
// that its faces do not use.
TEST_F(MeshExportTest, FillerTrianglesCarryUnusedWedges) {
    writePair(sharedGridPair("Grid", 4, 3, 2, false));
    const std::string line = importLine("Grid");
    auto* grid = imported<ULodMesh>("Grid");
    ASSERT_NE(grid, nullptr);
    // A material no face uses and a wedge no face names.
    grid->materials.push_back({0x100, 1});
    grid->wedges.push_back({0, 250, 251});
    CountingImport counting;
    SourceMesh source;
    source.log = [this](const std::string& text) { log.push_back(text); };
    source.reimport = counting.wrap();
    source.parts = {partOf(grid, line)};
    EXPECT_TRUE(scratchImport(source));
    ASSERT_GE(counting.dataSizes.size(), 2u);
    // The first pass comes without the extra entries. The second file is longer by one 16-byte
    // triangle record, so a single filler carries both the material and the wedge.
    EXPECT_EQ(counting.dataSizes[1], counting.dataSizes[0] + 16);
    const std::vector<ULodMesh*> made = scratchMeshes("Grid");
    ASSERT_FALSE(made.empty());
    // The last scratch mesh is the one to compare, since earlier passes made theirs before the
    // filler was added.
    EXPECT_EQ(made.back()->wedges.size(), grid->wedges.size());
    EXPECT_EQ(made.back()->materials.size(), grid->materials.size());
}

TEST_F(MeshExportTest, DamagedTablesAndClimbingNames) {
    writePair(sharedGridPair("Grid", 4, 3, 2, false));
    auto* grid = imported<ULodMesh>("Grid");
    ASSERT_NE(grid, nullptr);
    fs::remove(directory / "Grid_a.3d");
    fs::remove(directory / "Grid_d.3d");
    struct Row {
        const char* what;
        // Each function puts in an index equal to the size of the table it points into, the
        // smallest value that is out of range.
        void (*damage)(ULodMesh&);
    } rows[] = {
        {"wedge index", [](ULodMesh& m) { m.faces[1].wedge[1] = uint16_t(m.wedges.size()); }},
        {"wedge vertex", [](ULodMesh& m) { m.wedges[2].vertex = uint16_t(m.frameVertexCount); }},
        {"special index", [](ULodMesh& m) { m.specialFaces.push_back({{0, uint16_t(m.frameVertexCount), 1, 0}}); }},
        {"material index", [](ULodMesh& m) { m.faces[0].material = uint16_t(m.materials.size()); }},
    };
    for (const Row& row : rows) {
        // Bad is imported afresh for each row, so that only one kind of damage is present at a
        // time.
        writePair(sharedGridPair("Bad", 4, 3, 2, false));
        auto* bad = imported<ULodMesh>("Bad");
        ASSERT_NE(bad, nullptr);
        fs::remove(directory / "Bad_a.3d");
        fs::remove(directory / "Bad_d.3d");
        SourceMesh source;
        source.log = [this](const std::string& text) { log.push_back(text); };
        source.parts = {partOf(grid, importLine("Grid")), partOf(bad, importLine("Bad"))};
        // Damaged after partOf has read the mesh, so the bad index is met first by scratchImport.
        row.damage(*bad);
        log.clear();
        EXPECT_FALSE(scratchImport(source)) << row.what;
        EXPECT_EQ(log, std::vector<std::string>{"Warning: Bad has inconsistent LOD tables"}) << row.what;
        // The intact Grid comes first in the list, yet its data file must not appear either: all
        // parts are checked before anything is written.
        EXPECT_FALSE(fs::exists(directory / "Grid_d.3d") || fs::exists(directory / "Bad_a.3d")) << row.what;
    }
    // No frames beside a frame size nothing backs: the size read from the
    // package must not size the check's tables.
    {
        writePair(sharedGridPair("Bad", 4, 3, 2, false));
        auto* bad = imported<ULodMesh>("Bad");
        ASSERT_NE(bad, nullptr);
        fs::remove(directory / "Bad_a.3d");
        fs::remove(directory / "Bad_d.3d");
        SourceMesh source;
        source.log = [this](const std::string& text) { log.push_back(text); };
        source.parts = {partOf(bad, importLine("Bad"))};
        bad->frameCount = 0;
        bad->vertices.clear();
        source.parts[0].sourceVertices.clear();
        // With 0 frames the product of frames and vertices is 0 and agrees with the empty vertex
        // list, so comparing sizes alone would let this count of 2^30 through.
        bad->frameVertexCount = 1 << 30;
        log.clear();
        EXPECT_FALSE(scratchImport(source));
        EXPECT_EQ(log, std::vector<std::string>{"Warning: Bad has inconsistent LOD tables"});
    }
    // No vertices: nothing to divide by, nothing written.
    ULodMesh empty;
    SourceMesh source;
    source.parts = {partOf(&empty, importLine("Empty"))};
    EXPECT_FALSE(scratchImport(source));
    EXPECT_FALSE(fs::exists(directory / "Empty_d.3d"));

    // Names reach the other package folders, never above the folder holding them.
    source.parts = {partOf(grid, "MESH=Grid ANIVFILE=..\\Models\\Grid_a.3d DATAFILE=../../x_d.3d")};
    source.log = [this](const std::string& text) { log.push_back(text); };
    log.clear();
    EXPECT_FALSE(scratchImport(source));
    EXPECT_EQ(log, std::vector<std::string>{
                       "Warning: ../../x_d.3d lies outside the folder that holds the packages"});
    // Looks in both places, because the refused name must neither be followed upwards nor cut down
    // to a file inside the root.
    EXPECT_FALSE(fs::exists(root.parent_path() / "x_d.3d") || fs::exists(root / "x_d.3d"));
    // One step up and back down into a package folder is allowed, with either kind of slash.
    source.parts = {partOf(grid, "MESH=Grid ANIVFILE=..\\Models\\Grid_a.3d DATAFILE=../Models/x_d.3d")};
    EXPECT_TRUE(scratchImport(source));
    EXPECT_TRUE(fs::exists(root / "Models" / "x_d.3d") && fs::exists(root / "Models" / "Grid_a.3d"));
}

} // namespace
} // namespace vc::test
