// The class verbs through the dispatcher on the workspace tests' classes:
// what each one sets of the class windows and the status line.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/kit_scripts.h"
#include "tests/workspace/workspace_fixture.h"
#include "tests/support/type_builder.h"

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vc::test {
namespace {

class ClassVerbs : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        ASSERT_NE(compileScriptPackage("MyPkg", {{"Foo", workspaceSource("MyPkg", "Foo")},
                                                 {"Target", workspaceSource("MyPkg", "Target")},
                                                 {"Holder", workspaceSource("MyPkg", "Holder")}}),
                  nullptr);
        foo = objects::findClass("MyPkg.Foo");
        ASSERT_NE(foo, nullptr);
        types = std::make_unique<TypeBuilder>(TypeBuilder::Registered{}, "ClassVerbsPkg");
        bare = types->cls("NoDefaults").get();
    }
    void TearDown() override {
        types.reset();
        EditorFixture::TearDown();
    }
    // A class without a default object.
    std::unique_ptr<TypeBuilder> types;
    UClass* foo = nullptr;
    UClass* bare = nullptr;
};

TEST_F(ClassVerbs, MenuAndDefaultsVerbsSetTheClassWindows) {
    struct Row {
        std::string line;
        bool result;
        std::function<void(editor::Editor&)> check;
    };
    auto& e = *editor;
    const std::vector<Row> rows = {
        {"classmenu MyPkg.Foo", true,
         [&](editor::Editor& ed) {
             EXPECT_EQ(ed.classMenuClass, foo);
             EXPECT_EQ(ed.selectedClass, foo);
             EXPECT_TRUE(ed.openClassMenu);
             EXPECT_EQ(ed.browserTabRequest, "classes");
             EXPECT_EQ(ed.statusText, "before");
         }},
        {"classmenu NoSuch", false,
         [&](editor::Editor& ed) {
             EXPECT_EQ(ed.classMenuClass, nullptr);
             EXPECT_FALSE(ed.openClassMenu);
             EXPECT_EQ(ed.selectedClass, foo);
         }},
        {"classdefaults MyPkg.Foo", true,
         [&](editor::Editor& ed) {
             EXPECT_EQ(ed.classDefaultsClass, foo);
             EXPECT_TRUE(ed.showClassDefaults);
         }},
        {"classdefaults close", true,
         [&](editor::Editor& ed) {
             EXPECT_EQ(ed.classDefaultsClass, nullptr);
             EXPECT_FALSE(ed.showClassDefaults);
         }},
        {"classdefaults NoSuch", false,
         [&](editor::Editor& ed) {
             EXPECT_FALSE(ed.showClassDefaults);
             EXPECT_EQ(ed.statusText, "before");
         }},
        {"classdefaults ClassVerbsPkg.NoDefaults", false,
         [&](editor::Editor& ed) {
             EXPECT_FALSE(ed.showClassDefaults);
             EXPECT_EQ(ed.statusText, "NoDefaults has no default properties");
         }},
        {"exportclass NoSuch", false,
         [&](editor::Editor& ed) { EXPECT_EQ(ed.statusText, "Error, class has no script to export"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        e.statusText = "before";
        e.showClassDefaults = true;
        EXPECT_EQ(command(row.line), row.result);
        row.check(e);
    }
    // An unknown verb handed to the class verbs touches nothing.
    e.classMenuClass = foo;
    e.browserTabRequest.clear();
    EXPECT_FALSE(e.classCommand("classmenux", "MyPkg.Foo"));
    EXPECT_EQ(e.classMenuClass, foo);
    EXPECT_TRUE(e.browserTabRequest.empty());
}

TEST_F(ClassVerbs, RefusedDeleteChangesNothing) {
    auto& e = *editor;
    e.selectedClass = bare;
    e.classMenuClass = bare;
    e.classDefaultsClass = bare;
    EXPECT_FALSE(command("deleteclass ClassVerbsPkg.NoDefaults"));
    EXPECT_EQ(e.selectedClass, bare);
    EXPECT_EQ(e.classMenuClass, bare);
    EXPECT_EQ(e.classDefaultsClass, bare);
    EXPECT_EQ(e.statusText.rfind("Error, ", 0), 0u) << e.statusText;
}

} // namespace
} // namespace vc::test
