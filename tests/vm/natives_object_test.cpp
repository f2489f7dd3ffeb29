/*
 * Checks how nativeDynamicLoadObject turns a path string into an object: what it returns, what it
 * prints and what it leaves in the load queue. The tests go through load, which assembles the
 * operands, calls the native directly on a hand-made frame and captures stderr. SetUp installs the
 * package P without opening it, so the order of steps inside a test decides what is loaded at each
 * point.
 */
#include "engine/vm/natives_object.h"

#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/vm/script_warnings.h"
#include "tests/core/package_fixture.h"
#include "tests/vm/natives_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

// A booted Core and a package P on disk holding the class Gadget and the
// objects Thing and Other of that class, not opened yet. Every object the calls name is a
// registered one, so the code reaches it by its registry index.
class DynamicLoadTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        UClass* object = bootMinimalCore();
        // The returned index serves as the class of the next two exports, so Gadget has to come
        // first.
        gadgetExport = package.exportObject("Gadget", 0);
        thingExport = package.exportObject("Thing", gadgetExport);
        otherExport = package.exportObject("Other", gadgetExport);
        package.install("P");
        self = objects::constructObject(object, objects::findOrCreatePackage(Name("Transient")), Name("Self"),
                                        0);
    }

    // Runs the native on self with the arguments; `printed` receives its output.
    UObject* load(const std::vector<Arg>& args, std::string& printed) {
        Code c = code();
        for (const Arg& arg : args)
            arg(c);
        c.op(Op::EndParms);
        // The frame reads from scratch->script, so the bytes must be stored there before the frame
        // is built.
        scratch->script = c.bytes();
        Frame frame{self, scratch, scratch->script.data()};
        UObject* found = nullptr;
        printed = stderrOf([&] { nativeDynamicLoadObject(self, frame, &found); });
        // The native has to consume the whole argument list with its EndParms, also when optional
        // arguments are left out or the load fails.
        EXPECT_EQ(frame.code, scratch->script.data() + scratch->script.size());
        return found;
    }
    std::string failure(const std::string& path) const {
        return "script warning: DynamicLoadObject failed: " + path + " (Self in " + scratch->pathName() +
               ")\n";
    }
    // Dereferences the lookup without a check, so P must have been opened before, as
    // loadPackageLinker does.
    Linker& linker() { return *objects::findLinker(Name("P")); }

    TestPackage package;
    int32_t gadgetExport = 0;
    int32_t thingExport = 0;
    int32_t otherExport = 0;
    UObject* self = nullptr;
};

// The third argument is the permission to fail quietly. Leaving it out counts as false, and an
// empty path fails like an unknown one.
TEST_F(DynamicLoadTest, AMissingObjectWarnsUnlessItMayFail) {
    struct Row {
        std::vector<Arg> args;
        std::string printed;
    } rows[] = {
        {{stringArg("P.Missing"), objectArg(nullptr), boolArg(true)}, ""},
        {{stringArg("Nowhere.Thing"), objectArg(nullptr), boolArg(true)}, ""},
        {{stringArg("P.Missing"), objectArg(nullptr), boolArg(false)}, failure("P.Missing")},
        {{stringArg("P.Missing"), objectArg(nullptr)}, failure("P.Missing")},
        {{stringArg(""), objectArg(nullptr)}, failure("")},
    };
    for (const Row& row : rows) {
        // The counter runs on from row to row, so each row compares with its own starting value.
        const int32_t warnings = vm::scriptWarningCount();
        std::string printed;
        EXPECT_EQ(load(row.args, printed), nullptr) << (&row - rows);
        EXPECT_EQ(printed, row.printed) << (&row - rows);
        EXPECT_EQ(vm::scriptWarningCount(), warnings + (row.printed.empty() ? 0 : 1)) << (&row - rows);
    }
}

TEST_F(DynamicLoadTest, ADamagedPackageIsNotFoundInsteadOfThrowing) {
    // Three bytes are too few for a package, yet the path is registered, so the lookup gets as far
    // as the file. The second load shows that the same damage warns once failure is not allowed.
    const std::filesystem::path broken = writeSandboxFile("Broken.v", {0x01, 0x02, 0x03});
    objects::setPackagePath(Name("Broken"), broken);
    std::string printed;
    EXPECT_EQ(load({stringArg("Broken.Thing"), objectArg(nullptr), boolArg(true)}, printed), nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(load({stringArg("Broken.Thing"), objectArg(nullptr)}, printed), nullptr);
    EXPECT_EQ(printed, failure("Broken.Thing"));
}

TEST_F(DynamicLoadTest, LoadsFromTheUnopenedPackageAndRestrictsOnlyByAClass) {
    std::string printed;
    UObject* thing = load({stringArg("P.Thing"), objectArg(nullptr)}, printed);
    ASSERT_NE(thing, nullptr);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(thing->pathName(), "P.Thing");
    EXPECT_TRUE(thing->loaded);
    // The load must have drained the queue by the time it returns.
    EXPECT_TRUE(objects::registry().loadQueue.empty());

    // A non-class object leaves the search unrestricted.
    EXPECT_EQ(load({stringArg("P.Thing"), objectArg(self)}, printed), thing);
    EXPECT_EQ(printed, "");

    UClass* classClass = objects::classClass();
    // Thing is a Gadget and not a class, so this restriction rejects it even though it is already
    // loaded; Gadget itself passes.
    EXPECT_EQ(load({stringArg("P.Thing"), objectArg(classClass)}, printed), nullptr);
    EXPECT_EQ(printed, failure("P.Thing"));
    UObject* gadget = load({stringArg("P.Gadget"), objectArg(classClass)}, printed);
    EXPECT_EQ(gadget, objects::findClass("P.Gadget"));
    // Two nulls would satisfy the comparison above, hence the separate check.
    EXPECT_NE(gadget, nullptr);
}

// The first row's lookup fails and the second succeeds with a different object. Thing is loaded
// after the first row, so the second queues Other, which is still unloaded.
TEST_F(DynamicLoadTest, EveryQueuedObjectLoadsWhateverTheOutcome) {
    struct Row {
        const char* path;
        UObject* cls;
        int32_t queuedExport;
    } rows[] = {{"P.Missing", nullptr, thingExport}, {"P.Gadget", objects::classClass(), otherExport}};
    for (const Row& row : rows) {
        objects::loadPackageLinker(Name("P"));
        // objectAt creates the object without loading it, which leaves it in the queue; the two
        // assertions confirm that starting point.
        UObject* queued = linker().objectAt(row.queuedExport);
        ASSERT_FALSE(queued->loaded) << row.path;
        ASSERT_FALSE(objects::registry().loadQueue.empty()) << row.path;
        std::string printed;
        load({stringArg(row.path), objectArg(row.cls), boolArg(true)}, printed);
        EXPECT_TRUE(objects::registry().loadQueue.empty()) << row.path;
        EXPECT_TRUE(queued->loaded) << row.path;
    }
}

} // namespace
} // namespace vc::test
