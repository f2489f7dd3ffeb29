// Brush builders written in script: the BrushBuilder natives, the listing of
// the Editor package's builders, their one instance per class, running Build,
// the last builder message and what erasure takes from the native state.

#include "tests/geometry/builder_brush_fixture.h"
#include "tests/support/mod_package.h"

#include "editor/geometry/script_builders.h"
#include "engine/core/erasure.h"
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <gmock/gmock.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

using testing::HasSubstr;

using Sources = std::vector<std::pair<std::string, std::string>>;

// Builders of a test package deriving from the kit's BrushBuilder.
const Sources kTestBuilders = {
    {"Probe", "class Probe expands BrushBuilder;\n"
              "function int Count() { return GetVertexCount() * 100 + GetPolyCount(); }\n"
              "function vector At(int I) { return GetVertex(I); }\n"
              "function int AddV(float X, float Y, float Z) { local vector V;\n"
              "  V.X = X; V.Y = Y; V.Z = Z; return Vertexv(V); }\n"
              "function int Add3(float X, float Y, float Z) { return Vertex3f(X, Y, Z); }\n"
              "function Begin(bool Merge, name Group) { BeginBrush(Merge, Group); }\n"
              "function bool End() { return EndBrush(); }\n"
              "function Index(int I) { Polyi(I); }\n"
              "function Open() { PolyBegin(1); }\n"
              "function bool Bad(string S) { return BadParameters(S); }\n"
              "function bool BadWithout() { return BadParameters(); }\n"
              // Every form of the polygon natives, over a unit square.
              "function bool Faces() {\n"
              "  BeginBrush(false, 'Faces');\n"
              "  Vertex3f(0, 0, 0); Vertex3f(0, 1, 0); Vertex3f(1, 1, 0); Vertex3f(1, 0, 0);\n"
              "  Poly3i(1, 0, 1, 2);\n"
              "  Poly3i(-1, 0, 1, 2, 'Tri', 4);\n"
              "  Poly4i(1, 0, 1, 2, 3, 'Quad');\n"
              "  Poly4i(-1, 0, 1, 2, 3, , 64);\n"
              "  PolyBegin(1); Polyi(0); Polyi(1); Polyi(2); PolyEnd();\n"
              "  PolyBegin(-1, 'Open', 8); Polyi(1); Polyi(2); Polyi(3); PolyEnd();\n"
              "  return EndBrush(); }\n"
              "event bool Build() { BeginBrush(false, 'Probe'); Vertex3f(0, 0, 0);\n"
              "  Vertex3f(0, 1, 0); Vertex3f(1, 1, 0); Poly3i(1, 0, 1, 2); return EndBrush(); }\n"},
    {"NoBuild", "class NoBuild expands BrushBuilder;\n"},
    {"NoResult", "class NoResult expands BrushBuilder;\nevent Build() { BeginBrush(false, 'X'); }\n"},
    {"Failing", "class Failing expands BrushBuilder;\nnative function Boom();\n"
                "event bool Build() { Vertex3f(1, 2, 3); Boom(); return true; }\n"},
    {"Quiet", "class Quiet expands BrushBuilder;\nevent bool Build() { return true; }\n"},
    {"Twice", "class Twice expands BrushBuilder;\n"
              "event bool Build() { BeginBrush(false, 'Twice');\n"
              "  Vertex3f(0, 0, 0); Vertex3f(0, 1, 0); Vertex3f(1, 1, 0);\n"
              "  Poly3i(1, 0, 1, 2); EndBrush(); return EndBrush(); }\n"},
    // Indices 7 and 9 lie past the three vertices.
    {"PastEnd", "class PastEnd expands BrushBuilder;\n"
                "event bool Build() { BeginBrush(false, 'Past');\n"
                "  Vertex3f(0, 0, 0); Vertex3f(0, 1, 0); Vertex3f(1, 1, 0);\n"
                "  Poly3i(1, 0, 1, 7); Poly4i(1, 0, 9, 1, 2); return EndBrush(); }\n"},
};

// Stands in for a native that fails. It finishes the parameter list of a call without arguments
// and then throws, so the exception leaves from the middle of a running script. The listing test
// also uses its address as a marker that a second registration would overwrite.
void boom(UObject*, Frame& frame, void*) {
    frame.endParms();
    throw std::runtime_error("boom");
}

// Fixture for builders written in script. A test loads packages through load(), takes a class's
// one instance with instance(), and either runs its Build through runBrushBuilder or calls single
// functions through call(). Packages loaded by load() are noted in loadedPackages, and TearDown
// unloads what is still noted there. A test that unloads a package itself has to clear the list,
// or the same name is unloaded a second time.
class ScriptBuilderTest : public BuilderBrushTest {
protected:
    void TearDown() override {
        // The packages go before the base fixture's own teardown, so that builder classes and
        // their instances are erased while the rest of the test's setup still stands.
        for (const std::string& name : loadedPackages)
            unloadModPackage(name);
        BuilderBrushTest::TearDown();
    }

    // Compiles, saves and loads a package, as a stranger's package arrives.
    void load(const std::string& name, const Sources& sources) {
        // The assertions here return from this helper alone. A test that cannot go on without the
        // package therefore wraps the call in ASSERT_NO_FATAL_FAILURE.
        ModBuild build = buildModPackage(name, sources);
        ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
        // Noted before the load is checked, so that a package which loads with problems is still
        // unloaded in TearDown.
        loadedPackages.push_back(name);
        ASSERT_EQ(loadModPackage(name, build.bytes), std::vector<std::string>{});
    }

    // The kit's builders listed first (which registers the natives), then the test's.
    void loadTestBuilders() {
        // The order matters: the listing registers the BrushBuilder natives, then Boom is
        // registered, and last comes the package whose classes call them. Natives are found by
        // name, so the names have to be in the registry by the time the package needs them.
        ASSERT_FALSE(listBrushBuilderClasses().empty());
        vm::registerNamedNative("Failing", "Boom", "void()", boom);
        load("BuilderTest", kTestBuilders);
    }

    // A missing class is recorded as a failure and comes back as null. EXPECT is used because an
    // ASSERT cannot stand in a function that returns a value.
    static UClass* testClass(const std::string& name) {
        UClass* cls = objects::findClass("BuilderTest." + name);
        EXPECT_NE(cls, nullptr) << name;
        return cls;
    }
    UObject* instance(const std::string& name) { return builderInstance(testClass(name)); }

    // What a call of a builder's function returned.
    struct Returned {
        // The two optionals hold what returnAs gives for that type. They let a test tell a
        // returned false from no boolean result: comparing an empty optional with false or true
        // fails.
        std::optional<int32_t> integer;
        std::optional<bool> boolean;
        Vector vector;
    };
    // Runs a function of the object by name with the arguments `fill` adds.
    template <typename Fill = void (*)(ScriptCall&)>
    static Returned call(UObject* object, const char* function, Fill fill = [](ScriptCall&) {}) {
        // The function is looked up on the object's own class, so inherited functions are reached
        // only as far as findFunction finds them. The arguments must be added in the order of the
        // script declaration, and before invoke().
        ScriptCall made = ScriptCall::forFunction(object, object->objectClass->findFunction(Name(function)));
        EXPECT_TRUE(made.valid()) << function;
        fill(made);
        made.invoke();
        Returned returned{made.returnAs<int32_t>(), made.returnAs<bool>(), {}};
        // The raw copy is made only when the return value is exactly as large as a Vector. For an
        // int or bool the slot is smaller, and copying a whole Vector would read past it; the
        // vector then stays as it was initialised.
        if (made.returnAddress() && made.function()->returnProperty->elementSize() == int64_t(sizeof(Vector)))
            std::memcpy(&returned.vector, made.returnAddress(), sizeof(Vector));
        return returned;
    }
    // Gives -1 when no integer came back. The counts and indices expected in these tests are 0 or
    // more, so -1 cannot pass for a right answer.
    static int32_t intCall(UObject* object, const char* function) {
        return call(object, function).integer.value_or(-1);
    }
    // Adds a vertex through Vertex3f and gives the index it got, counted from 0 since the last
    // BeginBrush.
    static int32_t add3(UObject* object, float x, float y, float z) {
        return call(object, "Add3", [&](ScriptCall& c) { c.addFloat(x).addFloat(y).addFloat(z); })
            .integer.value_or(-1);
    }

    std::vector<std::string> loadedPackages;
};

// Removes the kit's Editor package from the package paths, so that the
// process has none until a test loads its own.
void forgetKitEditor() {
    // The key is the package name in lower case. This removes the path and nothing else, so it has
    // to run before the test builds or looks up its own Editor package.
    objects::registry().packagePaths.erase("editor");
}

// Gives "Package.Class" for each class, in the order of the list, so that one comparison checks
// package, name and order together.
std::vector<std::string> names(const std::vector<UClass*>& classes) {
    std::vector<std::string> out;
    for (UClass* cls : classes)
        out.push_back(cls->outermost()->name.toString() + "." + cls->name.toString());
    return out;
}

TEST_F(ScriptBuilderTest, TheKitListsCubeBuilderAndItBuildsABox) {
    // Listing loads the package and binds its natives. An empty error output shows that neither
    // step complained.
    testing::internal::CaptureStderr();
    const std::vector<UClass*> classes = listBrushBuilderClasses();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(names(classes), std::vector<std::string>{"Editor.CubeBuilder"});
    setBuilderBrush(brush);
    // The natives were found by name: Build runs them and writes the box.
    UObject* cube = builderInstance(classes[0]);
    ASSERT_NE(cube, nullptr);
    EXPECT_TRUE(runBrushBuilder(cube));
    ASSERT_EQ(written().size(), 6u);
    for (const Poly& poly : written()) {
        // The box is centred on the origin, so the base of a face points from the centre to that
        // face. For the face at x = 128 an outward normal (1, 0, 0) gives 128, and an inward one
        // would give -128.
        ASSERT_EQ(poly.vertices.size(), 4u);
        // Outward: every face's normal points away from the centre.
        EXPECT_GT(geometry::dot(poly.normal, poly.base), 0.0f);
        // With the builder's default sizes the corners lie at plus or minus 128 on the three axes,
        // which is a cube of side 256.
        for (const Vector& v : poly.vertices)
            EXPECT_TRUE(std::fabs(v.X) == 128 && std::fabs(v.Y) == 128 && std::fabs(v.Z) == 128);
    }
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Cube"));
    EXPECT_EQ(lastBuilderMessage(), "");

    // A size of 0 is refused with the builder's message; the brush stays.
    ASSERT_TRUE(writeField<float>(cube, classes[0]->propertyOffset("Height"), 0.0f));
    // Emptied first, because the box of the run before is still in the brush. Without this the
    // check below could not tell a refused run from one that wrote.
    written().clear();
    EXPECT_FALSE(runBrushBuilder(cube));
    EXPECT_EQ(lastBuilderMessage(), "Bad parameters in brush builder");
    EXPECT_TRUE(written().empty());

    // With no builder brush named, EndBrush fails and so does the run.
    ASSERT_TRUE(writeField<float>(cube, classes[0]->propertyOffset("Height"), 64.0f));
    setBuilderBrush(nullptr);
    EXPECT_FALSE(runBrushBuilder(cube));
    // The message of the refused height is gone, since a run clears it at the start, and the
    // failing EndBrush sets none of its own.
    EXPECT_EQ(lastBuilderMessage(), "");
    EXPECT_TRUE(written().empty());
}

TEST_F(ScriptBuilderTest, ListingRegistersTheNativesOnce) {
    // Needs a registry that no listing has touched yet, so nothing before this line may list the
    // builders.
    EXPECT_FALSE(brushBuilderNativesRegistered());
    listBrushBuilderClasses();
    EXPECT_TRUE(brushBuilderNativesRegistered());
    // A reference to the live table: the change made through it below is seen by the next listing.
    auto& named = vm::registry().namedNatives;
    // The keys are package, class and function in lower case, joined by dots.
    for (const char* function : {"beginbrush", "endbrush", "getvertexcount", "getvertex", "getpolycount",
                                 "badparameters", "vertexv", "vertex3f", "poly3i", "poly4i", "polybegin",
                                 "polyi", "polyend"})
        EXPECT_TRUE(named.contains(std::string("editor.brushbuilder.") + function)) << function;
    // A second listing leaves the table as it is.
    named["editor.brushbuilder.polyend"].native = boom;
    listBrushBuilderClasses();
    EXPECT_EQ(named["editor.brushbuilder.polyend"].native, boom);
}

// The builders of a test Editor package: its classes below BrushBuilder in
// export order, never the base and nothing outside its tree.
TEST_F(ScriptBuilderTest, ListingGivesTheBaseClassesDescendantsInExportOrder) {
    // Must come before the load, so that the name Editor leads to the test's package and not to
    // the kit's.
    forgetKitEditor();
    // Zeta stands before its base class, Alpha derives from BrushBuilder by way of Zeta, and
    // Outside is not related. The order is neither alphabetical nor base first, so a listing that
    // sorts or walks the tree from its root would give another result.
    load("Editor", {{"Zeta", "class Zeta expands BrushBuilder;\n"},
                    {"BrushBuilder", "class BrushBuilder expands Object abstract;\n"},
                    {"Outside", "class Outside expands Object;\n"},
                    {"Alpha", "class Alpha expands Zeta;\n"},
                    {"Mid", "class Mid expands BrushBuilder;\n"}});
    Linker* linker = objects::loadPackageLinker(Name("Editor"));
    ASSERT_NE(linker, nullptr);
    std::vector<std::string> exported;
    const PackageFile& file = linker->packageFile();
    // Export numbers start at 1 and run up to and including the size; 0 is not an export.
    for (int32_t i = 1; i <= int32_t(file.exports().size()); ++i)
        if (file.className(i) == "Class") exported.push_back(file.objectName(i));
    // The package keeps the order the sources came in, not the names' order.
    ASSERT_EQ(exported, (std::vector<std::string>{"Zeta", "BrushBuilder", "Outside", "Alpha", "Mid"}));
    // Of the five exports the base itself and Outside fall away. Alpha stays although its direct
    // parent is Zeta, so descent is followed through more than one level.
    const std::vector<std::string> expected = {"Editor.Zeta", "Editor.Alpha", "Editor.Mid"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(names(listBrushBuilderClasses()), expected);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScriptBuilderTest, NoEditorPackageOrNoBaseListsNothingQuietly) {
    // First case: there is no Editor package to be found. This is an ordinary state and must not
    // print anything.
    forgetKitEditor();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(listBrushBuilderClasses().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Second case: the package exists and even has a class called CubeBuilder, but it has no
    // BrushBuilder. A builder is known by its base class, not by its own name.
    load("Editor", {{"CubeBuilder", "class CubeBuilder expands Object;\n"}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(listBrushBuilderClasses().empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(ScriptBuilderTest, OneInstancePerClassInTheTransientPackage) {
    const std::vector<UClass*> classes = listBrushBuilderClasses();
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(builderInstance(nullptr), nullptr);
    UObject* cube = builderInstance(classes[0]);
    ASSERT_NE(cube, nullptr);
    // Asking again gives the same object, which is what lets settings and native state last from
    // one run to the next.
    EXPECT_EQ(builderInstance(classes[0]), cube);
    EXPECT_EQ(cube->objectClass, classes[0]);
    ASSERT_NE(cube->outer, nullptr);
    // The instance lives in the top-level Transient package, outside the package of its class, and
    // carries no object flags.
    EXPECT_EQ(cube->outer->name, Name("Transient"));
    EXPECT_EQ(cube->outer->outer, nullptr);
    EXPECT_EQ(cube->objectFlags, 0u);
    EXPECT_TRUE(cube->loaded);

    // Values set between runs stay: the second run builds the smaller box.
    setBuilderBrush(brush);
    const int64_t width = classes[0]->propertyOffset("Width");
    ASSERT_TRUE(writeField<float>(cube, width, 32.0f));
    ASSERT_TRUE(runBrushBuilder(cube));
    // The instance is asked for anew before the second run. A fresh object would have the default
    // Width and build the larger box; the kept one has 32, so the corners lie at 32 / 2 = 16 on
    // the Y axis.
    ASSERT_TRUE(runBrushBuilder(builderInstance(classes[0])));
    EXPECT_EQ(readField<float>(builderInstance(classes[0]), width), 32.0f);
    ASSERT_EQ(written().size(), 6u);
    for (const Poly& poly : written())
        for (const Vector& v : poly.vertices)
            EXPECT_EQ(std::fabs(v.Y), 16.0f);
}

TEST_F(ScriptBuilderTest, VerticesAndCountsOfABuilderObject) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    UObject* probe = instance("Probe");
    ASSERT_NE(probe, nullptr);
    // Count gives vertices * 100 + polygons in one number, so 300 means three vertices and no
    // polygon.
    EXPECT_EQ(intCall(probe, "Count"), 0);
    auto at = [&](int32_t i) { return call(probe, "At", [i](ScriptCall& s) { s.addInt(i); }).vector; };
    EXPECT_TRUE(near(at(0), {}, 0));

    auto addV = [&](float x, float y, float z) {
        return call(probe, "AddV", [&](ScriptCall& c) { c.addFloat(x).addFloat(y).addFloat(z); }).integer.value_or(-1);
    };
    // Vertex3f and Vertexv add to the same list, so their indices run on: 0, 1, 2.
    EXPECT_EQ(add3(probe, 1, 2, 3), 0);
    EXPECT_EQ(addV(4, 5, 6), 1);
    EXPECT_EQ(add3(probe, 7, 8, 9), 2);
    EXPECT_EQ(intCall(probe, "Count"), 300);
    EXPECT_TRUE(near(at(1), {4, 5, 6}, 0));
    EXPECT_TRUE(near(at(2), {7, 8, 9}, 0));
    // The indices lie just before the list, just past it and at the extremes. 1 << 30 is there for
    // its byte offset: for a vector of three floats 12 * 2^30 is 3 * 2^32, which in 32 bits wraps
    // to 0 and would look like the first vertex. The answer outside the list is the zero vector.
    for (int32_t outside : {-1, 3, 1 << 30, int32_t(0x80000000)})
        EXPECT_TRUE(near(at(outside), {}, 0)) << outside;

    // Polyi with no polygon is ignored; after PolyBegin it extends the last one.
    call(probe, "Index", [](ScriptCall& c) { c.addInt(3); });
    // Still 300: a polygon made up for the stray index would have given 301.
    EXPECT_EQ(intCall(probe, "Count"), 300);
    call(probe, "Open");
    // The list holds three vertices, so 3, 5 and 7 name none of them and are stored all the same.
    // Indices are checked when the brush is written, not when they are added, which lets a script
    // name vertices it adds later.
    for (int32_t i : {3, 5, 7})
        call(probe, "Index", [i](ScriptCall& c) { c.addInt(i); });
    const BuilderState& state = builderStates().at(probe);
    ASSERT_EQ(state.polys.size(), 1u);
    EXPECT_EQ(state.polys[0].indices, (std::vector<int32_t>{3, 5, 7}));
    EXPECT_EQ(state.polys[0].direction, 1);

    // BeginBrush starts both lists again and keeps its arguments.
    call(probe, "Begin", [](ScriptCall& c) { c.addBool(true).addInt(int32_t(Name("Again").index())); });
    EXPECT_EQ(intCall(probe, "Count"), 0);
    EXPECT_EQ(builderStates().at(probe).group, Name("Again"));
    EXPECT_TRUE(builderStates().at(probe).mergeCoplanars);
    // Numbering starts at 0 again after BeginBrush.
    EXPECT_EQ(addV(1, 1, 1), 0);

    // Another object of the class keeps lists of its own.
    UObject* other = objects::constructObject(testClass("Probe"), package, Name(), 0);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(intCall(other, "Count"), 0);
    EXPECT_EQ(add3(other, 0, 0, 0), 0);
    EXPECT_EQ(add3(other, 0, 0, 0), 1);
    // The probe keeps its single vertex, 1 * 100 + 0. The two vertices of the other object did not
    // reach it, so the state belongs to the object and not to the class.
    EXPECT_EQ(intCall(probe, "Count"), 100);
}

// Item names and flags, given or left out, and the direction of every form
// of polygon reach the written brush.
TEST_F(ScriptBuilderTest, PolygonFormsReachTheWrittenBrush) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    setBuilderBrush(brush);
    UObject* probe = instance("Probe");
    ASSERT_EQ(call(probe, "Faces").boolean, true);
    // One expected polygon. The corners are indices into the square below, in the order they have
    // after the direction was applied.
    struct Row {
        const char* item;
        uint32_t flags;
        std::vector<int> corners;
    };
    // The rows follow the order of the calls in Faces. Direction -1 turns the corners round:
    // Poly3i(-1, 0, 1, 2) gives 2, 1, 0, and the open form with 1, 2, 3 gives 3, 2, 1. An item or
    // flag left out counts as an empty name or 0, also when a later argument is given, as in the
    // fourth row.
    const Row rows[] = {
        {"", 0, {0, 1, 2}},         {"Tri", 4, {2, 1, 0}},     {"Quad", 0, {0, 1, 2, 3}},
        {"", 64, {3, 2, 1, 0}},     {"", 0, {0, 1, 2}},        {"Open", 8, {3, 2, 1}},
    };
    const Vector square[] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    // The count is asserted because the loop indexes the written polygons by row.
    ASSERT_EQ(written().size(), std::size(rows));
    for (size_t p = 0; p < std::size(rows); ++p) {
        const Poly& poly = written()[p];
        EXPECT_EQ(poly.itemName, Name(rows[p].item)) << p;
        EXPECT_EQ(poly.polyFlags, rows[p].flags) << p;
        ASSERT_EQ(poly.vertices.size(), rows[p].corners.size()) << p;
        for (size_t k = 0; k < rows[p].corners.size(); ++k)
            EXPECT_TRUE(near(poly.vertices[k], square[rows[p].corners[k]], 0)) << p << " vertex " << k;
    }
    EXPECT_EQ(readField<Name>(brush, offsets::Actor::Group), Name("Faces"));
}

TEST_F(ScriptBuilderTest, BadParametersLeavesTheMessageAndRunsClearIt) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    UObject* probe = instance("Probe");
    // An empty text gives the default message. A single space is not empty and is kept as it
    // stands, so the text is not trimmed.
    const struct {
        const char* given;
        const char* left;
    } cases[] = {{"", "Bad parameters in brush builder"}, {"Too thin", "Too thin"}, {" ", " "}};
    for (const auto& c : cases) {
        std::optional<bool> returned = call(probe, "Bad", [&](ScriptCall& s) { s.addString(c.given); }).boolean;
        EXPECT_EQ(returned, false) << c.given;
        EXPECT_EQ(lastBuilderMessage(), c.left);
    }
    EXPECT_EQ(call(probe, "BadWithout").boolean, false);
    EXPECT_EQ(lastBuilderMessage(), "Bad parameters in brush builder");

    // A run clears the message before Build; one that succeeds leaves none.
    EXPECT_TRUE(runBrushBuilder(instance("Quiet")));
    EXPECT_EQ(lastBuilderMessage(), "");
    call(probe, "BadWithout");
    // The clearing comes before the check for an object: a run with null fails and still removes
    // the old message.
    EXPECT_FALSE(runBrushBuilder(nullptr));
    EXPECT_EQ(lastBuilderMessage(), "");
}

TEST_F(ScriptBuilderTest, RunsWithoutAUsableBuildGiveFalse) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    setBuilderBrush(brush);
    // Two ways to have no result: NoBuild declares no Build of its own, and NoResult declares one
    // that returns nothing. The group X in the state shows that the second one did run, so false
    // stands for the missing result and not for a skipped call.
    EXPECT_FALSE(runBrushBuilder(instance("NoBuild")));
    EXPECT_FALSE(runBrushBuilder(instance("NoResult")));
    EXPECT_EQ(builderStates().at(instance("NoResult")).group, Name("X"));

    testing::internal::CaptureStderr();
    // The exception thrown by the native does not reach the test. It is reported with the full
    // name of the function, and the run gives false although the script would have returned true
    // after it.
    EXPECT_FALSE(runBrushBuilder(instance("Failing")));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("script error in BuilderTest.Failing.Build: boom"));
    // What the script did before the failure stays in the state; nothing is rolled back. The brush
    // is untouched because EndBrush was not reached.
    EXPECT_EQ(builderStates().at(instance("Failing")).vertices.size(), 1u);
    EXPECT_TRUE(written().empty());
}

TEST_F(ScriptBuilderTest, EndBrushTwiceWritesTheBrushOnce) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    setBuilderBrush(brush);
    // The result of Build is that of the second EndBrush, so a repeated call succeeds. One polygon
    // in the brush, not two, shows that writing does not add to what the call before left.
    EXPECT_TRUE(runBrushBuilder(instance("Twice")));
    ASSERT_EQ(written().size(), 1u);
    EXPECT_EQ(written()[0].vertices.size(), 3u);
    // The state stays after EndBrush.
    EXPECT_EQ(builderStates().at(instance("Twice")).polys.size(), 1u);
}

TEST_F(ScriptBuilderTest, IndicesPastTheVertexListAreLeftOut) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    setBuilderBrush(brush);
    EXPECT_TRUE(runBrushBuilder(instance("PastEnd")));
    // Both polygons are in the brush, the empty one too. In the first, index 7 falls away and
    // leaves 0 and 1, too few for a polygon. In the second, 9 falls away from 0, 9, 1, 2 and
    // leaves the triangle 0, 1, 2, whose second corner is vertex 1 at (0, 1, 0).
    ASSERT_EQ(written().size(), 2u);
    // Two vertices left: no polygon, but nothing read past the list.
    EXPECT_TRUE(written()[0].vertices.empty());
    ASSERT_EQ(written()[1].vertices.size(), 3u);
    EXPECT_TRUE(near(written()[1].vertices[1], {0, 1, 0}, 0));
}

// Erasure takes builder objects and brushes out of the native state.
TEST_F(ScriptBuilderTest, ErasedBuildersAndBrushesAreForgotten) {
    ASSERT_NO_FATAL_FAILURE(loadTestBuilders());
    setBuilderBrush(brush);
    UClass* probeClass = testClass("Probe");
    UObject* probe = builderInstance(probeClass);
    // Running first gives the probe an entry in the state table; without it the check after the
    // erasure would prove nothing.
    ASSERT_TRUE(runBrushBuilder(probe));
    ASSERT_TRUE(builderStates().contains(probe));
    objects::eraseObjects({probe});
    EXPECT_FALSE(builderStates().contains(probe));
    EXPECT_FALSE(builderInstances().contains(probeClass));
    // A new instance takes the place of the erased one. It must be in the object table at its own
    // index and start with no vertices, even if it happens to get the old address.
    UObject* next = builderInstance(probeClass);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(objects::allObjects()[next->index], next);
    EXPECT_EQ(intCall(next, "Count"), 0);

    // The brush goes: EndBrush has nothing to write into.
    objects::eraseObjects({brush});
    EXPECT_EQ(builderBrush(), nullptr);
    EXPECT_FALSE(runBrushBuilder(next));
    // Build ran up to EndBrush, so its three vertices are in the state although the run failed for
    // want of a brush.
    EXPECT_EQ(builderStates().at(next).vertices.size(), 3u);

    // Erasing the package of a class takes its instances and their entries.
    UObject* quiet = instance("Quiet");
    ASSERT_TRUE(runBrushBuilder(quiet));
    unloadModPackage("BuilderTest");
    // The package is already gone, so TearDown must not unload it again.
    loadedPackages.clear();
    EXPECT_TRUE(builderInstances().empty());
    // The object behind this pointer was erased with the package. It serves as a key here and must
    // not be followed.
    EXPECT_FALSE(builderStates().contains(next));
}

// A class named BrushBuilder elsewhere gets none of the natives, whatever it
// declares: its calls run as unimplemented natives. The editor's own class
// declaring one with other types fails to load.
TEST_F(ScriptBuilderTest, OnlyTheEditorsBuilderDeclaredAsWrittenGetsTheNatives) {
    listBrushBuilderClasses();
    // Vertexv and Poly3i are declared with a string where the editor's natives read other types,
    // so binding them would write or read the wrong sizes. Vertex3f is declared exactly as the
    // editor's, to show that a fitting signature is not enough in another package.
    load("Stranger", {{"BrushBuilder", "class BrushBuilder expands Object;\n"
                                       "native function int Vertexv(string V);\n"
                                       "native function Poly3i(int D, int I, int J, string K);\n"
                                       "native function int Vertex3f(float X, float Y, float Z);\n"
                                       "function int Run() {\n"
                                       "  Poly3i(1, 2, 3, \"long enough to overflow an int\");\n"
                                       "  return Vertexv(\"a text where a vector is read\"); }\n"
                                       "function int Fitting() { return Vertex3f(1, 2, 3); }\n"}});
    UClass* cls = objects::findClass("Stranger.BrushBuilder");
    ASSERT_NE(cls, nullptr);
    UObject* stranger = objects::constructObject(cls, package, Name(), 0);
    testing::internal::CaptureStderr();
    // An unimplemented native gives 0 and the script goes on, so Run reaches its return.
    EXPECT_EQ(intCall(stranger, "Run"), 0);
    EXPECT_EQ(intCall(stranger, "Fitting"), 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("unimplemented native BrushBuilder.Vertexv"));
    EXPECT_THAT(log, HasSubstr("unimplemented native BrushBuilder.Poly3i"));
    EXPECT_THAT(log, HasSubstr("unimplemented native BrushBuilder.Vertex3f"));
    // No entry was made for the object, so none of the editor's natives ran for it.
    EXPECT_FALSE(builderStates().contains(stranger));
    unloadModPackage("Stranger");
    loadedPackages.clear();

    forgetKitEditor();
    ModBuild build =
        buildModPackage("Editor", {{"BrushBuilder", "class BrushBuilder expands Object abstract;\n"
                                                    "native function int Vertexv(string V);\n"}});
    // The mismatch may be reported by the build or by the load. Both lists are joined, so the
    // check below does not depend on which step finds it.
    std::vector<std::string> problems = build.log;
    if (build.compiled) {
        std::vector<std::string> loaded = loadModPackage("Editor", build.bytes);
        problems.insert(problems.end(), loaded.begin(), loaded.end());
        // Unloaded here because this package did not go through load() and is not in
        // loadedPackages.
        unloadModPackage("Editor");
    }
    EXPECT_THAT(testing::PrintToString(problems),
                HasSubstr("native Editor.BrushBuilder.Vertexv is declared with another signature: "
                          "int(string), not int(Vector)"));
}

} // namespace
} // namespace vc::test
