// The class verbs through the dispatcher on the workspace tests' classes:
// what each one sets of the class windows and the status line.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "tests/editor/script_fixture.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace vc::test {
namespace {

// The tests type class verbs as command lines and look at what they leave behind: the menu and
// defaults windows, the selected class, the open script buffers and the newest workspace message.
// Two classes serve as subjects, foo from the base fixture's scripts and bare, which the local
// type builder makes without a default object. Since bare belongs to that builder, it is valid
// only until TearDown resets it.
class ClassVerbs : public ScriptClassesFixture {
protected:
    void SetUp() override {
        ScriptClassesFixture::SetUp();
        foo = myFoo;
        types = std::make_unique<TypeBuilder>(TypeBuilder::Registered{}, "ClassVerbsPkg");
        bare = types->cls("NoDefaults").get();
    }
    void TearDown() override {
        // The test's own package is released while the editor is still up, before the base
        // teardown runs.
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
    // The rows run in order on one editor, and some rely on the row before: the failed classmenu
    // still finds foo selected because the first row selected it.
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
             // A failed lookup clears the menu's class but leaves the selection alone.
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
             // An unknown class closes the defaults window without a message, whereas a known
             // class with no defaults also explains itself in the status line.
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
        // Both values are set again for each row. "before" shows whether the verb wrote a status,
        // and the open window shows that a refusal really closes it.
        e.statusText = "before";
        e.showClassDefaults = true;
        EXPECT_EQ(command(row.line), row.result);
        row.check(e);
    }
    // An unknown verb handed to the class verbs touches nothing.
    e.classMenuClass = foo;
    // Emptied so that a tab request left by the rows cannot be mistaken for a new one. The verb
    // tried next is classmenu with one letter more, which a mere prefix test would accept.
    e.browserTabRequest.clear();
    EXPECT_FALSE(e.classCommand("classmenux", "MyPkg.Foo"));
    EXPECT_EQ(e.classMenuClass, foo);
    EXPECT_TRUE(e.browserTabRequest.empty());
}

TEST_F(ClassVerbs, SetDefaultAndExportReportTheirOutcome) {
    struct Row {
        std::string line;
        bool result;
        std::string status;
    };
    // The value is everything after the property reference, its leading
    // blanks removed: a failed import shows it as it was handed over.
    const std::vector<Row> rows = {
        {"setdefault MyPkg.Foo Tex   (X=1,Y=2, Z=3)", false, "Error, cannot set Tex to (X=1,Y=2, Z=3)"},
        {"setdefault Engine.Light Tag    ", true, "Set default Light.Tag to None"},
        {"setdefault MyPkg.Foo Speed 2.5", true, "Set default Foo.Speed to 2.500000"},
        {"setdefault NoSuch Speed 1", false, "Error, class has no property Speed"},
        {"exportclass NoSuch", false, "Error, class has no script to export"},
    };
    // A successful reply shows the value as stored, not as typed: 2.5 comes back as 2.500000, and
    // a value of blanks alone becomes None. It also names the class without its package.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        editor->statusText = "before";
        EXPECT_EQ(command(row.line), row.result);
        EXPECT_EQ(editor->statusText, row.status);
    }

    // Closed first, to show that a successful export opens the script editor.
    editor->showScriptEditor = false;
    EXPECT_TRUE(command("exportclass MyPkg.Foo"));
    EXPECT_EQ(editor->statusText, "exported Foo.vsc");
    EXPECT_TRUE(editor->showScriptEditor);
    const std::string prefix = "Exported Foo to ";
    // The path of the written file is known only from the workspace's message, so it is cut out of
    // the text after the prefix.
    const std::string last = editor->scriptWorkspace.newestMessage();
    // Fatal, because the substr below makes sense only if the message starts with the prefix.
    ASSERT_EQ(last.rfind(prefix, 0), 0u) << last;
    EXPECT_NE(readTextFile(last.substr(prefix.size())).find("class Foo expands Object;"), std::string::npos);
}

TEST_F(ClassVerbs, LoadClassTakesAPathWithBlanks) {
    auto& e = *editor;
    // The blank is in a folder name, so the verb must take the whole rest of the line as the path.
    // The folder above Classes gives the package, which is why the class is then found as
    // LoadPkg.Loaded.
    const std::filesystem::path file = sandboxDir() / "my scripts" / "LoadPkg" / "Classes" / "Loaded.vsc";
    writeTextFile(file, "class Loaded expands Object;\r\n\r\nvar int Count;\r\n");
    // An edited buffer is left open on purpose, to see what a load does to it.
    e.openScript(foo, 0);
    e.scriptBuffers[0].text += "// edited\n";
    EXPECT_TRUE(command("loadclass " + file.string()));
    UClass* loaded = objects::findClass("LoadPkg.Loaded");
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(e.selectedClass, loaded);
    EXPECT_TRUE(e.showScriptEditor);
    EXPECT_EQ(e.statusText, e.scriptWorkspace.newestMessage());
    EXPECT_EQ(e.statusText.rfind("Loaded ", 0), 0u) << e.statusText;
    // The open buffers were reloaded; the loaded class is opened after them.
    ASSERT_EQ(e.scriptBuffers.size(), 2u);
    // The unsaved edit is gone: reloading put the buffer back in agreement with its saved text.
    EXPECT_FALSE(e.scriptBuffers[0].modified());
    EXPECT_EQ(e.scriptBuffers[1].scriptClass, loaded);
    // Tabs count from 0, so 1 is the newly loaded class behind foo's buffer.
    EXPECT_EQ(e.scriptTabToSelect, 1);
}

TEST_F(ClassVerbs, FailedLoadShowsTheFileAtTheError) {
    auto& e = *editor;
    // The file reloads MyPkg's Foo with a fault on its fourth line.
    const std::string broken = "class Foo expands Object;\r\n\r\nvar float Speed;\r\nvar nosuchtype Bad;\r\n";
    const std::filesystem::path file = sandboxDir() / "two words" / "MyPkg" / "Classes" / "Foo.vsc";
    writeTextFile(file, broken);
    // Foo's source is copied before the load, as the yardstick for savedText below. Carriage
    // returns are removed because buffers hold their text without them.
    const std::string source = editor::stripCarriageReturns(foo->scriptText->text);
    EXPECT_FALSE(command("loadclass " + file.string()));
    const auto& messages = e.scriptWorkspace.messages();
    // Picks the first error tied to a class, since messages may also be plain notes or concern no
    // class.
    const auto error = std::find_if(messages.begin(), messages.end(), [](const editor::ScriptMessage& message) {
        return message.isError && message.scriptClass;
    });
    // Fatal, as the iterator is dereferenced from here on.
    ASSERT_NE(error, messages.end()) << e.statusText;
    EXPECT_EQ(error->scriptClass, foo);
    EXPECT_EQ(e.statusText, e.scriptWorkspace.newestMessage());
    ASSERT_EQ(e.scriptBuffers.size(), 1u);
    const editor::ScriptBuffer& shown = e.scriptBuffers[0];
    EXPECT_EQ(shown.scriptClass, foo);
    EXPECT_EQ(shown.text, editor::stripCarriageReturns(broken));
    // The buffer shows the faulty file while its saved text is still the class's old source. The
    // two differ, so it counts as modified and the file's text can be corrected in place.
    EXPECT_EQ(shown.savedText, source);
    EXPECT_TRUE(shown.modified());
    // The editor is asked to go to the line the compiler reported. That line must be a real one,
    // greater than 0.
    EXPECT_EQ(shown.requestedLine, error->line);
    EXPECT_GT(error->line, 0);
    EXPECT_NE(e.selectedClass, foo);
}

TEST_F(ClassVerbs, DeleteTidiesTheClassWindows) {
    auto& e = *editor;
    UClass* target = objects::findClass("MyPkg.Target");
    ASSERT_NE(target, nullptr);
    // The parent is fetched while foo still exists. After the deletion foo is only compared as a
    // pointer and never read through.
    UClass* parent = static_cast<UClass*>(foo->superStruct());
    // Foo gets an edited buffer and target a clean one, so the checks can tell closing the deleted
    // class's buffer from closing them all.
    e.openScript(foo, 0);
    e.openScript(target, 0);
    e.scriptBuffers[0].text += "// edited\n";
    e.selectedClass = foo;
    e.classMenuClass = foo;
    e.classDefaultsClass = foo;
    e.buildClassList();
    // Looks the list up again on each call, so it gives the state before and after the deletion.
    const auto listed = [&] {
        const std::vector<UClass*>& below = e.classChildren[parent];
        return std::find(below.begin(), below.end(), foo) != below.end();
    };
    ASSERT_TRUE(listed());
    EXPECT_TRUE(command("deleteclass MyPkg.Foo"));
    EXPECT_EQ(e.statusText, "Deleted MyPkg.Foo");
    ASSERT_EQ(e.scriptBuffers.size(), 1u);
    EXPECT_EQ(e.scriptBuffers[0].scriptClass, target);
    // The selection moves up to the parent, while the menu and defaults windows are left with no
    // class.
    EXPECT_EQ(e.selectedClass, parent);
    EXPECT_EQ(e.classMenuClass, nullptr);
    EXPECT_EQ(e.classDefaultsClass, nullptr);
    EXPECT_FALSE(listed());
}

// All three class pointers are set to the class whose deletion is refused, so any tidying done
// before the refusal would show.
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
