/*
 * Covers what the workspace does with classes that already exist: exporting their source, saving
 * whole packages, changing defaults and deleting. Tests compile or borrow classes, mark some as
 * changed, run one operation and compare the messages, the changed set and the files on disk.
 * Exports go to Classes folders as text and take classes out of the changed set, whereas save
 * writes a package file under System and leaves that set alone. Most file checks read the result
 * back from disk instead of trusting the return value.
 */
#include "compiler/default_properties.h"
#include "compiler/keywords.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/text_buffer.h"
#include "tests/support/mod_package.h"
#include "tests/workspace/workspace_fixture.h"

#include <stdexcept>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

using ClassOutput = WorkspaceTest;

const std::string OutputBanner = "//=============================================================================";

// The count is fixed at one, so this fits only exports that write a single class.
std::string exportedLine() {
    return "Exported 1 class(es) to " + userDataDirectory().string();
}

// Every regular file below the folder, relative to it.
std::set<std::string> filesBelow(const fs::path& folder) {
    // A folder that does not exist gives an empty set, since the directory iterator would throw on
    // it.
    std::set<std::string> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), folder).string());
    return files;
}

// (class, object path) of every export of a package file.
std::multiset<std::pair<std::string, std::string>> exportsOf(const PackageFile& file) {
    // A multiset ignores the order of exports but still notices one that is lost or doubled.
    // Export indices start at 1, so the loop runs up to and including size().
    std::multiset<std::pair<std::string, std::string>> list;
    for (int32_t i = 1; i <= int32_t(file.exports().size()); ++i)
        list.emplace(file.className(i), file.objectPath(i) + "." + file.objectName(i));
    return list;
}

// Gives a reference to one element inside the object's storage. T is not checked against the
// property, so the caller must choose the matching type; a missing property or element throws.
template <typename T> T& valueOf(UObject* object, const char* property, int32_t element = 0) {
    uint8_t* at = object->propertyValue(Name(property), element);
    if (!at) throw std::logic_error(std::string("no value ") + property);
    return *reinterpret_cast<T*>(at);
}

TEST_F(ClassOutput, ExportOfChangedClassesWritesTheNewClassOnce) {
    UClass* bar = workspace.newClass("MyPkg", "Bar", classOf("Engine.Actor"));
    ASSERT_NE(bar, nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(workspace.exportScripts(true), 1);
    EXPECT_EQ(texts(), std::vector<std::string>{exportedLine()});
    EXPECT_FALSE(workspace.messages().back().isError);
    EXPECT_EQ(filesBelow(userDataDirectory()), std::set<std::string>{"MyPkg/Classes/Bar.vsc"});
    // The file is the script text plus a defaultproperties block. The block is empty here because
    // the new class changes none of the values it inherits.
    EXPECT_EQ(readTextFile(userDataDirectory() / "MyPkg" / "Classes" / "Bar.vsc"),
              OutputBanner + "\r\n// Bar.\r\n" + OutputBanner + "\r\nclass Bar expands Actor;\r\n\r\ndefaultproperties\r\n{\r\n}\r\n");
    EXPECT_TRUE(workspace.changedClasses().empty());

    // The first export emptied the changed set, so a second one writes nothing. It still reports,
    // with a count of 0.
    EXPECT_EQ(workspace.exportScripts(true), 0);
    EXPECT_EQ(texts(), std::vector<std::string>{"Exported 0 class(es) to " + userDataDirectory().string()});
}

// The plain file blocks the folder of base and mid, while leaf belongs to WsMore and can be
// written. One failure must not stop the rest.
TEST_F(ClassOutput, ExportGoesOnPastClassesItCannotWrite) {
    // A plain file where the package's folder belongs.
    writeTextFile(userDataDirectory() / "WsShapes", "not a folder");
    for (UClass* cls : {leaf, mid, base})
        workspace.markChanged(cls);
    EXPECT_EQ(workspace.exportScripts(true), 1);
    // The errors come in the order base, mid, although the classes were marked leaf first, so
    // export order does not follow marking order.
    EXPECT_EQ(texts(), (std::vector<std::string>{"Error, cannot write " + workspace.classSourcePath(base).string(),
                                                 "Error, cannot write " + workspace.classSourcePath(mid).string(),
                                                 exportedLine()}));
    EXPECT_TRUE(workspace.messages()[0].isError);
    EXPECT_TRUE(workspace.messages()[1].isError);
    EXPECT_EQ(readTextFile(workspace.classSourcePath(leaf)), compiler::withDefaultProperties(leaf));
    // Exporting in bulk drops the marks of the classes that failed as well. A failed exportClass,
    // by contrast, keeps the mark.
    EXPECT_TRUE(workspace.changedClasses().empty());
}

TEST_F(ClassOutput, ExportOneClass) {
    // A null class and a class without script get the same refusal. The cast gives the list one
    // element type, as nullptr and a UClass* would not deduce together.
    for (UClass* cls : {static_cast<UClass*>(nullptr), bare}) {
        EXPECT_FALSE(workspace.exportClass(cls));
        EXPECT_EQ(texts(), std::vector<std::string>{"Error, class has no script to export"});
        EXPECT_TRUE(workspace.messages().back().isError);
    }
    UClass* foo = compileMyPkg();
    workspace.markChanged(foo);
    workspace.markChanged(base);
    EXPECT_TRUE(workspace.exportClass(foo));
    const fs::path file = userDataDirectory() / "MyPkg" / "Classes" / "Foo.vsc";
    EXPECT_EQ(texts(), std::vector<std::string>{"Exported Foo to " + file.string()});
    EXPECT_FALSE(workspace.messages().back().isError);
    const std::string written = readTextFile(file);
    EXPECT_EQ(written, compiler::withDefaultProperties(foo));
    EXPECT_NE(written.find("\r\ndefaultproperties\r\n{\r\n"), std::string::npos);
    EXPECT_NE(written.find("Speed=1.5"), std::string::npos);
    // Exporting one class clears only its own mark; base was marked too and stays in the set.
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{base});
}

// New bytes go to a ".tmp" file beside the target first. With a folder occupying that name the
// write fails before the real file is touched, so the earlier source survives.
TEST_F(ClassOutput, FailedWriteKeepsThePreviousSource) {
    UClass* foo = compileMyPkg();
    const fs::path file = workspace.classSourcePath(foo);
    writeTextFile(file, "previous source\r\n");
    // A folder at the name the new bytes go to first.
    fs::create_directories(file.string() + ".tmp");
    workspace.markChanged(foo);
    EXPECT_FALSE(workspace.exportClass(foo));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error, cannot write " + file.string()});
    // The mark stays after the failure, which is why the bulk export below tries this class again.
    EXPECT_TRUE(workspace.changedClasses().contains(foo));
    EXPECT_EQ(workspace.exportScripts(true), 0);
    // Only the first message is compared, as the failure precedes whatever the export reports at
    // its end.
    EXPECT_EQ(texts().front(), "Error, cannot write " + file.string());
    EXPECT_EQ(readTextFile(file), "previous source\r\n");
}

// Package and class names become parts of file paths, so a name with "../" could lead out of the
// user data directory. Exporting and saving have to reject such names, while a well-named class in
// the same run is still written.
TEST_F(ClassOutput, NamesThatCannotBeDeclaredNeverBecomePaths) {
    ASSERT_NE(compileScriptPackage("../../Evil", {{"Sneak", "class Sneak expands Object;\r\n"}}), nullptr);
    UClass* sneak = nullptr;
    for (UObject* object : objects::allObjects())
        if (auto* cls = dynamic_cast<UClass*>(object); cls && cls->pathName() == "../../Evil.Sneak") sneak = cls;
    ASSERT_NE(sneak, nullptr);
    // A class of a package file may carry any name.
    auto* odd = compiler::createObject<UClass>(Name("../Up"), leaf->outer, objects::classClass(), 0);
    // Given a superclass and script text, the hand-made class has what an export needs, so that
    // its name is the only reason left to refuse it.
    odd->superField = classOf("Core.Object");
    odd->scriptText = compiler::createObject<UTextBuffer>(Name("ScriptText"), odd, objects::findClass("TextBuffer"), 0);
    odd->scriptText->text = "class Up expands Object;\r\n";
    for (UClass* cls : {sneak, odd, leaf})
        workspace.markChanged(cls);
    EXPECT_EQ(workspace.exportScripts(true), 1);
    EXPECT_EQ(texts(), (std::vector<std::string>{"Error, cannot write ../../Evil.Sneak",
                                                 "Error, cannot write WsMore.../Up", exportedLine()}));
    EXPECT_FALSE(workspace.exportClass(sneak));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error, cannot write ../../Evil.Sneak"});
    EXPECT_FALSE(workspace.save("../../Evil"));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error, invalid package or class name"});
    // Of the three marked classes only leaf reached the disk.
    EXPECT_EQ(filesBelow(userDataDirectory()), std::set<std::string>{"WsMore/Classes/Leaf.vsc"});
    // These are the places that simply joining the names to the directory would lead to.
    for (const fs::path& outside : {userDataDirectory() / "../../Evil/Classes/Sneak.vsc",
                                    userDataDirectory() / "WsMore/Classes/../Up.vsc",
                                    userDataDirectory() / "System/../../Evil.v"})
        EXPECT_FALSE(fs::exists(outside)) << outside;
}

TEST_F(ClassOutput, SaveRefusesWhatIsNotScriptContent) {
    UClass* foo = compileMyPkg();
    // The texture is made directly inside the package, as foo->outer is MyPkg. One such object is
    // enough to refuse the whole save, and the message gives its class and name.
    objects::constructObject(objects::findClass("Engine.Texture"), foo->outer, Name("Stone"), 0);
    EXPECT_FALSE(workspace.save("MyPkg"));
    EXPECT_EQ(texts(), std::vector<std::string>{"Error, cannot save MyPkg: Texture Stone is not script content"});
    EXPECT_TRUE(workspace.messages().back().isError);
    // Without even a System folder, it is clear that the refusal came before any writing.
    EXPECT_FALSE(fs::exists(userDataDirectory() / "System"));
}

TEST_F(ClassOutput, SaveWritesTheScriptPackage) {
    UClass* foo = compileMyPkg();
    workspace.markChanged(foo);
    EXPECT_TRUE(workspace.save("MyPkg"));
    const fs::path file = userDataDirectory() / "System" / "MyPkg.v";
    EXPECT_EQ(texts(), std::vector<std::string>{"Saved " + file.string()});
    EXPECT_FALSE(workspace.messages().back().isError);
    // Saving the package does not count as exporting the source, so the mark remains.
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{foo});
    std::unique_ptr<PackageFile> saved = PackageFile::open(file);
    std::set<std::string> classes;
    // An export whose own class is "Class" is a script class; the rest, such as properties and
    // text buffers, are passed over.
    for (int32_t i = 1; i <= int32_t(saved->exports().size()); ++i)
        if (saved->className(i) == "Class") classes.insert(saved->objectName(i));
    EXPECT_EQ(classes, (std::set<std::string>{"Foo", "Holder", "Target"}));
}

// A package opened from bytes makes its objects on demand. Saving only what is in memory would
// drop DiskLeaf, so save has to bring in the remaining exports first.
TEST_F(ClassOutput, SaveKeepsExportsNothingHasMadeYet) {
    const ModBuild build = buildModPackage("WsDisk", {{"DiskBase", "class DiskBase expands Object;\nvar int D;\n"},
                                                      {"DiskLeaf", "class DiskLeaf expands DiskBase;\nvar int E;\n"}});
    ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
    Linker* linker = openPackageBytes("WsDisk", build.bytes);
    // One export made and loaded; the others only in the file.
    const int32_t first = linker->packageFile().findExport("Class", "DiskBase");
    // Export indices start at 1, so a result that is not positive means the class was not found.
    ASSERT_GT(first, 0);
    objects::ensureLoaded(linker->objectAt(first));
    objects::flushLoadQueue();

    EXPECT_TRUE(workspace.save("WsDisk")) << testing::PrintToString(texts());
    std::unique_ptr<PackageFile> saved = PackageFile::open(userDataDirectory() / "System" / "WsDisk.v");
    // Compares against the file the package was opened from: same classes, same object paths,
    // nothing lost or added.
    EXPECT_EQ(exportsOf(*saved), exportsOf(linker->packageFile()));
}

TEST_F(ClassOutput, SaveReportsTheWritersFailure) {
    compileMyPkg();
    // A plain file where the System folder belongs.
    writeTextFile(userDataDirectory() / "System", "not a folder");
    EXPECT_FALSE(workspace.save("MyPkg"));
    const std::string prefix = "Error, failed to save " + (userDataDirectory() / "System" / "MyPkg.v").string() + ": ";
    ASSERT_EQ(workspace.messages().size(), 1u);
    EXPECT_TRUE(lastText().starts_with(prefix)) << lastText();
    // Some reason must follow the prefix. Its wording is left open, since it comes from the
    // writer.
    EXPECT_GT(lastText().size(), prefix.size());
    EXPECT_TRUE(workspace.messages().back().isError);
}

// Element references work with either bracket, without the closing one ("Arr(2"), and in any
// letter case ("arr[1]"). The success message repeats the reference as typed but shows the value
// as stored, so "2.5" comes back as 2.500000.
TEST_F(ClassOutput, SetDefault) {
    UClass* foo = compileMyPkg();
    UObject* thing = make(foo, "FooThing");
    // Differs from both the old default of 1.5 and the new one of 2.5, so a change reaching the
    // live instance would be seen at the end.
    valueOf<float>(thing, "Speed") = 9.0f;
    UObject* defaults = foo->defaultObject.get();
    struct Case {
        UClass* cls;
        std::string reference, value, message;
    } cases[] = {
        {foo, "Speed", "2.5", "Set default Foo.Speed to 2.500000"},
        {foo, "Arr(2", "7", "Set default Foo.Arr(2 to 7"},
        {foo, "arr[1]", "5", "Set default Foo.arr[1] to 5"},
        {foo, "Arr[3]", "1", "Error, Foo has no property Arr[3]"},
        {foo, "Arr(-1)", "1", "Error, Foo has no property Arr(-1)"},
        {foo, "Arr(99999999999999999999)", "1", "Error, Foo has no property Arr(99999999999999999999)"},
        {foo, "Nothing", "1", "Error, Foo has no property Nothing"},
        {foo, "", "1", "Error, Foo has no property "},
        {nullptr, "Speed", "1", "Error, class has no property Speed"},
        {foo, "Tex", "Engine.Actor", "Error, cannot set Tex to Engine.Actor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // The expected return value and error flag follow from the message, so the table needs no
        // extra column.
        const bool success = c.message.starts_with("Set default ");
        EXPECT_EQ(workspace.setDefault(c.cls, c.reference, c.value), success);
        EXPECT_EQ(texts(), std::vector<std::string>{c.message});
        EXPECT_EQ(workspace.messages().back().isError, !success);
    }
    EXPECT_EQ(valueOf<float>(defaults, "Speed"), 2.5f);
    // Arr has elements 0 to 2. Only 1 and 2 were set; element 0 still being 0 shows that the
    // refused indices -1, 3 and the one too large for 64 bits did not end up there.
    EXPECT_EQ(valueOf<int32_t>(defaults, "Arr", 0), 0);
    EXPECT_EQ(valueOf<int32_t>(defaults, "Arr", 1), 5);
    EXPECT_EQ(valueOf<int32_t>(defaults, "Arr", 2), 7);
    // Engine.Actor is a class, not a texture, so the refused assignment leaves the reference null.
    EXPECT_EQ(valueOf<UObject*>(defaults, "Tex"), nullptr);
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{foo});
    // Live instances keep their values.
    EXPECT_EQ(valueOf<float>(thing, "Speed"), 9.0f);
    EXPECT_EQ(valueOf<int32_t>(thing, "Arr", 2), 0);
}

// Sets up one blocker of each kind: Bar is a subclass of foo, HolderThing is a live instance of
// Holder, and the property Holder.Held refers to Target. Null, scriptless and native classes are
// refused whatever uses them.
TEST_F(ClassOutput, DeleteClassRefusesWhileAnythingUsesIt) {
    UClass* foo = compileMyPkg();
    UClass* target = classOf("MyPkg.Target");
    UClass* holder = classOf("MyPkg.Holder");
    UClass* bar = workspace.newClass("MyPkg", "Bar", foo);
    ASSERT_NE(bar, nullptr);
    UObject* held = make(holder, "HolderThing");
    struct Case {
        UClass* cls;
        std::string message;
    } cases[] = {
        {nullptr, "Error, cannot delete a built-in or native class"},
        {bare, "Error, cannot delete a built-in or native class"},
        {native, "Error, cannot delete a built-in or native class"},
        {foo, "Error, cannot delete Foo: it has subclass Bar"},
        {holder, "Error, cannot delete Holder: it is used by WsObjects.HolderThing"},
        {target, "Error, cannot delete Target: it is referenced by MyPkg.Holder.Held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_FALSE(workspace.deleteClass(c.cls));
        EXPECT_EQ(texts(), std::vector<std::string>{c.message});
        EXPECT_TRUE(workspace.messages().back().isError);
    }
    // A refused deletion must leave the classes untouched.
    for (UClass* cls : {foo, target, holder, bar})
        EXPECT_FALSE(cls->pendingKill) << cls->name.toString();

    // Once the users go, each can go.
    objects::markPendingKill(held);
    EXPECT_TRUE(workspace.deleteClass(holder));
    EXPECT_TRUE(workspace.deleteClass(target));
    EXPECT_TRUE(workspace.deleteClass(bar));
    EXPECT_EQ(lastText(), "Deleted MyPkg.Bar");
}

// Foo has a property of type Foo. A reference from inside the class being deleted must not count
// as a use, or such a class could not be deleted at all.
TEST_F(ClassOutput, DeleteClassWithAPropertyOfItsOwnType) {
    UClass* foo = compileMyPkg();
    workspace.markChanged(foo);
    workspace.markChanged(base);
    const fs::path source = workspace.classSourcePath(foo);
    const fs::path package = userDataDirectory() / "System" / "MyPkg.v";
    writeTextFile(source, "source on disk");
    writeTextFile(package, "package on disk");
    UObject* defaults = foo->defaultObject.get();
    // Collected before the deletion, because the filter takes only objects that are still live. It
    // finds whatever has foo somewhere above it in the chain of outers, however deep.
    std::vector<UObject*> owned;
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && editor::ScriptWorkspace::findTrackedAncestor(object->outer, {foo}))
            owned.push_back(object);
    ASSERT_GE(owned.size(), 5u); // four properties and the script text

    EXPECT_TRUE(workspace.deleteClass(foo));
    EXPECT_EQ(texts(), std::vector<std::string>{"Deleted MyPkg.Foo"});
    EXPECT_FALSE(workspace.messages().back().isError);
    EXPECT_TRUE(foo->pendingKill);
    EXPECT_TRUE(defaults->pendingKill);
    for (UObject* object : owned)
        EXPECT_TRUE(object->pendingKill) << object->pathName();
    // The deleted class leaves the changed set, and the mark on base is kept.
    EXPECT_EQ(workspace.changedClasses(), std::set<UClass*>{base});
    // Deleting works in memory only: neither the exported source nor the saved package file is
    // touched.
    EXPECT_EQ(readTextFile(source), "source on disk");
    EXPECT_EQ(readTextFile(package), "package on disk");
    EXPECT_FALSE(classOf("MyPkg.Target")->pendingKill);
}

TEST_F(ClassOutput, DeleteClassRefusesWhileAnotherClassUsesItsTypes) {
    ASSERT_NE(compileScriptPackage("WsTypes", {{"Maker", "class Maker expands Object;\r\n"
                                                          "struct Pt { var int X; };\r\n"
                                                          "enum EKind { K_A, K_B };\r\n"},
                                               {"User", "class User expands Object;\r\n"}}),
              nullptr);
    UClass* maker = classOf("WsTypes.Maker");
    UClass* user = classOf("WsTypes.User");
    // Scripts reach another class's types only from below it; a package file
    // may hold any reference.
    UProperty* point = compiler::makeProperty(PropertyType::StructProperty, user, Name("P"), 0);
    point->structType = dynamic_cast<UStruct*>(objects::findObject("WsTypes.Maker.Pt", nullptr));
    UProperty* kind = compiler::makeProperty(PropertyType::ByteProperty, user, Name("K"), 0);
    kind->enumType = dynamic_cast<UEnum*>(objects::findObject("WsTypes.Maker.EKind", nullptr));
    // If either lookup had failed, the property would refer to nothing and the refusals below
    // would have no cause.
    ASSERT_NE(point->structType, nullptr);
    ASSERT_NE(kind->enumType, nullptr);
    // Both properties block at first, and the message names point. Marking it pending kill lets
    // the second pass reach the enum reference of kind; with both gone the deletion succeeds.
    for (UProperty* property : {point, kind}) {
        EXPECT_FALSE(workspace.deleteClass(maker));
        EXPECT_EQ(texts(), std::vector<std::string>{"Error, cannot delete Maker: it is referenced by " +
                                                    property->pathName()});
        objects::markPendingKill(property);
    }
    EXPECT_TRUE(workspace.deleteClass(maker));
}

// The names are derived from live classes, so WsLonely drops out once its only class is deleted.
TEST_F(ClassOutput, ScriptPackageNamesListEachLivePackageOnce) {
    UClass* foo = compileMyPkg();
    ASSERT_NE(compileScriptPackage("WsLonely", {{"Lonely", "class Lonely expands Object;\r\n"}}), nullptr);
    ASSERT_TRUE(workspace.deleteClass(classOf("WsLonely.Lonely")));
    const std::vector<std::string> names = editor::scriptPackageNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // Equal names are neighbours only in a sorted list, so this check for duplicates depends on
    // the one before it.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const char* expected : {"Core", "Engine", "MyPkg", "WsMore", "WsShapes"})
        EXPECT_EQ(std::count(names.begin(), names.end(), expected), 1) << expected;
    EXPECT_EQ(std::count(names.begin(), names.end(), "WsLonely"), 0);
    // Foo is the name of a class, which must not slip in among the packages.
    EXPECT_EQ(std::count(names.begin(), names.end(), foo->name.toString()), 0);
}

} // namespace
} // namespace vc::test
