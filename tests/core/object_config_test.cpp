/*
 * Checks how property values travel between objects and ini or localization files. The tests build
 * small classes, flag properties as config, globalconfig or localized, run a load or save, and
 * compare object values, the parsed ini and the bytes on disk. Loads prefer the user data folder
 * and fall back to System; saves go to user data. A save also reloads default objects of related
 * classes, which it finds among the registered objects. Parsed files stay in the config store, so
 * a test writes its file before the first use or clears the stored entries.
 */
#include "engine/core/class.h"
#include "engine/core/config_file.h"
#include "engine/core/config_names.h"
#include "engine/core/config_store.h"
#include "engine/core/directories.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::PropertySpec;
using test::readFile;
using test::sandboxDir;
using test::StructBuilder;
using test::TypeBuilder;
using test::writeFile;
using PT = PropertyType;

constexpr uint32_t kConfig = PropertyFlags::Config;
// Such a property is saved and loaded like a config one, but under the class that declares it.
constexpr uint32_t kGlobalConfig = PropertyFlags::Config | PropertyFlags::GlobalConfig;
constexpr uint32_t kLocalized = PropertyFlags::Localized;

// T must fit the property's type, since the cast checks nothing. A property or element without a
// value throws, which ends the test there instead of writing through null. The reference is
// writable even when the object is const.
template <typename T> T& configValueOf(const UObject* object, const char* property, int32_t element = 0) {
    uint8_t* address = object->propertyValue(Name(property), element);
    if (!address) throw std::logic_error(std::string("no value ") + property);
    return *reinterpret_cast<T*>(address);
}

// Goes through a file on disk so that the text takes the same path through ConfigFile::load as a
// real ini. Each call overwrites the same parsed.ini.
ConfigFile parse(std::string_view text) {
    const fs::path file = sandboxDir() / "parsed.ini";
    writeFile(file, text);
    ConfigFile parsed;
    parsed.load(file);
    return parsed;
}

class ObjectConfig : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(system);
        config::init(system);
    }

    // A linked config class of package Pkg with its default object, registered
    // so that the refresh after a save finds it.
    UClass* configClass(StructBuilder<UClass> builder, uint32_t classFlags = ClassFlags::Config,
                        const char* configName = nullptr) {
        // The class is reachable before link, so its flags and config name are in place by the
        // time it is linked and its default object is made. That object has to exist before it can
        // be registered below.
        UClass* cls = builder.get();
        cls->classFlags = classFlags;
        // Without a name of its own the class uses an inherited one, or System if there is none.
        if (configName) cls->ownConfigName = Name(configName);
        builder.link();
        t.defaultObject(cls);
        objects::registerObject(cls);
        objects::registerObject(cls->defaultObject.get());
        return cls;
    }

    const fs::path system = sandboxDir() / "game" / "System";
    // The package name is the first half of section names such as Pkg.Stats, and also names the
    // localization file, Pkg.int.
    TypeBuilder t{"Pkg"};
};

TEST_F(ObjectConfig, KeysAreTheBareNameOrOneIndexedKeyPerElement) {
    UClass* cls = t.cls("A")
                      .prop(PT::IntProperty, "Single")
                      .prop(PT::IntProperty, "Triple", {.arrayDim = 3})
                      .prop(PT::StrProperty, "Names", {.arrayDim = 2})
                      .link();
    UObject* object = t.instance(cls);
    const ConfigFile file = parse("[S]\r\n"
                                  "Triple=9\r\n"    // bare name of an array: ignored
                                  "triple[0]=1\r\n" // keys match in any case
                                  "Triple[2]=3\r\n"
                                  "Triple[3]=4\r\n" // past the end
                                  "Triple[01]=5\r\n"
                                  "Single[0]=6\r\n" // indexed key of a single value: ignored
                                  "Single=7\r\n"
                                  "Single=8\r\n" // a repeated key: the first wins
                                  "Names[1]=\"quoted\"\r\n"
                                  "[Other]\r\nNames[0]=elsewhere\r\n");
    // Both presets stand where [S] has no usable key. Triple[01] does not count as Triple[1], so
    // 42 stays, and Names[0] appears only under [Other], so "kept" stays.
    configValueOf<int32_t>(object, "Triple", 1) = 42;
    configValueOf<std::string>(object, "Names", 0) = "kept";
    // The section is asked for as "s" and must match [S].
    for (UProperty* p : cls->properties)
        p->importConfig(object->values, file, "s");

    EXPECT_EQ(configValueOf<int32_t>(object, "Single"), 7);
    EXPECT_EQ(configValueOf<int32_t>(object, "Triple", 0), 1);
    EXPECT_EQ(configValueOf<int32_t>(object, "Triple", 1), 42) << "a missing key keeps the element";
    EXPECT_EQ(configValueOf<int32_t>(object, "Triple", 2), 3);
    EXPECT_EQ(configValueOf<std::string>(object, "Names", 0), "kept");
    EXPECT_EQ(configValueOf<std::string>(object, "Names", 1), "quoted");

    // A missing section changes nothing.
    for (UProperty* p : cls->properties)
        p->importConfig(object->values, file, "Missing");
    EXPECT_EQ(configValueOf<int32_t>(object, "Single"), 7);
}

TEST_F(ObjectConfig, AReferenceIntoADamagedPackageIsNoneAndLaterKeysStillApply) {
    writeFile(sandboxDir() / "Broken.v", "not a package at all");
    // The path leads to a file that is no package, so the lookup of Broken.Thing fails when the
    // package is opened, not because the package is unknown.
    objects::setPackagePath(Name("Broken"), sandboxDir() / "Broken.v");
    UClass* cls = t.cls("A").prop(PT::ObjectProperty, "Ref").prop(PT::IntProperty, "Count").link();
    UObject* object = t.instance(cls);
    // Ref starts out pointing at the object itself, so a null afterwards shows that the failed
    // import cleared the old value and did not just leave it.
    configValueOf<UObject*>(object, "Ref") = object;
    const ConfigFile file = parse("[S]\r\nRef=Broken.Thing\r\nCount=5\r\n");
    for (UProperty* p : cls->properties)
        p->importConfig(object->values, file, "S");
    EXPECT_EQ(configValueOf<UObject*>(object, "Ref"), nullptr);
    EXPECT_EQ(configValueOf<int32_t>(object, "Count"), 5);
    // Called directly, the import reports the failure as false and does not throw.
    EXPECT_FALSE(cls->properties[0]->importText(object->values, "Broken.Thing"));
}

TEST_F(ObjectConfig, SavingTwiceReplacesTheEntriesInPlace) {
    UClass* cls = configClass(t.cls("Stats")
                                  .prop(PT::IntProperty, "Plain")
                                  .prop(PT::IntProperty, "Score", {.arrayDim = 2, .flags = kConfig})
                                  .prop(PT::StrProperty, "Title", {.flags = kConfig})
                                  .prop(PT::FloatProperty, "Rate", {.flags = kConfig}),
                              ClassFlags::Config, "Stats");
    const fs::path saved = userDataDirectory() / "Stats.ini";
    // The file is there before the first save, with another section, one key of the class and one
    // unknown key, to show what a save leaves alone.
    writeFile(saved, "[Keep]\r\nx=1\r\n[Pkg.Stats]\r\nScore[1]=5\r\nExtra=e\r\n");
    UObject* object = t.instance(cls);
    configValueOf<int32_t>(object, "Score", 0) = 1;
    configValueOf<int32_t>(object, "Score", 1) = 2;
    object->saveConfig(cls);
    const std::string first = readFile(saved);
    // Score[1] keeps its place and only changes from 5 to 2. Keys not yet in the section follow
    // after Extra in property order: Score[0], Title, Rate. Empty and zero values are written too,
    // while Plain has no config flag and is left out.
    EXPECT_EQ(first, "[Keep]\r\nx=1\r\n\r\n"
                     "[Pkg.Stats]\r\nScore[1]=2\r\nExtra=e\r\nScore[0]=1\r\nTitle=\r\nRate=0.000000\r\n\r\n");

    configValueOf<int32_t>(object, "Score", 0) = -3;
    configValueOf<std::string>(object, "Title", 0) = "Champion";
    // Every key exists by now, so the second save changes values only: no line moves and none is
    // added.
    object->saveConfig(cls);
    EXPECT_EQ(readFile(saved), "[Keep]\r\nx=1\r\n\r\n[Pkg.Stats]\r\nScore[1]=2\r\nExtra=e\r\nScore[0]=-3\r\n"
                               "Title=Champion\r\nRate=0.000000\r\n\r\n");
    EXPECT_FALSE(fs::exists(system / "Stats.ini"));
}

TEST_F(ObjectConfig, SectionIsTheClassOrTheDeclaringClassForGlobalConfig) {
    UClass* a = configClass(t.cls("A")
                                .prop(PT::IntProperty, "Shared", {.flags = kGlobalConfig})
                                .prop(PT::IntProperty, "Own", {.flags = kConfig}));
    UClass* b = configClass(t.cls("B", a));
    UProperty* shared = a->properties[0];
    UProperty* own = a->properties[1];
    // The same class is asked about twice with different results: Shared goes to A, which declares
    // it, and Own goes to B, the class in question. With A as the class, Own goes to Pkg.A.
    EXPECT_EQ(config::sectionName(shared->outer, shared->propertyFlags, *b), "Pkg.A");
    EXPECT_EQ(config::sectionName(own->outer, own->propertyFlags, *b), "Pkg.B");
    EXPECT_EQ(config::sectionName(own->outer, own->propertyFlags, *a), "Pkg.A");
    // Globalconfig of a struct member: the class in question.
    EXPECT_EQ(config::sectionName(t.structure("S").get(), kGlobalConfig, *b), "Pkg.B");

    UObject* object = t.instance(b);
    configValueOf<int32_t>(object, "Shared") = 11;
    configValueOf<int32_t>(object, "Own") = 22;
    object->saveConfig(b);
    const ConfigFile& game = config::gameIni();
    EXPECT_EQ(game.get("Pkg.A", "Shared"), "11");
    EXPECT_EQ(game.get("Pkg.B", "Own"), "22");
    // Each value lands in one section only, not in that of the parent and the child both.
    EXPECT_FALSE(game.get("Pkg.B", "Shared"));
    EXPECT_FALSE(game.get("Pkg.A", "Own"));
    EXPECT_EQ(readFile(userDataDirectory() / "VarkanClashmoria.ini"),
              "[Pkg.A]\r\nShared=11\r\n\r\n[Pkg.B]\r\nOwn=22\r\n\r\n");

    // The values are set in the parsed ini held by the store. A new object picks them up from
    // there, with no save in between.
    config::gameIni().set("Pkg.A", "Shared", "33");
    config::gameIni().set("Pkg.B", "Own", "44");
    UObject* other = t.instance(b, "Other");
    other->loadConfig();
    EXPECT_EQ(configValueOf<int32_t>(other, "Shared"), 33);
    EXPECT_EQ(configValueOf<int32_t>(other, "Own"), 44);
}

TEST_F(ObjectConfig, PerObjectClassesUseTheObjectsNameAsSection) {
    // The PerObjectConfig flag is what moves an instance from the class's section to its own.
    UClass* cls = configClass(t.cls("Bot").prop(PT::IntProperty, "Skill", {.flags = kConfig}),
                              ClassFlags::Config | ClassFlags::PerObjectConfig, "Bots");
    writeFile(system / "Bots.ini", "[Foo]\r\nSkill=3\r\n[Pkg.Bot]\r\nSkill=1\r\n");
    // The section is the bare object name, without the package, so Foo reads 3 from [Foo] and not
    // 1 from [Pkg.Bot].
    UObject* foo = t.instance(cls, "Foo");
    foo->loadConfig();
    EXPECT_EQ(configValueOf<int32_t>(foo, "Skill"), 3);
    // The default object is the exception: it reads and writes the class's section, Pkg.Bot.
    cls->defaultObject->loadConfig();
    EXPECT_EQ(configValueOf<int32_t>(cls->defaultObject.get(), "Skill"), 1);

    configValueOf<int32_t>(foo, "Skill") = 7;
    foo->saveConfig(cls);
    configValueOf<int32_t>(cls->defaultObject.get(), "Skill") = 2;
    cls->defaultObject->saveConfig(cls);
    // The two saves go to the same file but touch only their own section, so Foo's 7 survives the
    // save of the default object.
    EXPECT_EQ(readFile(userDataDirectory() / "Bots.ini"),
              "[Foo]\r\nSkill=7\r\n\r\n[Pkg.Bot]\r\nSkill=2\r\n\r\n");
}

TEST_F(ObjectConfig, LineBreaksInAnObjectNameCannotAddSections) {
    UClass* cls = configClass(t.cls("Bot").prop(PT::StrProperty, "Greeting", {.flags = kConfig}),
                              ClassFlags::Config | ClassFlags::PerObjectConfig, "Bots");
    // Written out unchanged, this name would end its own section header and start a second one,
    // and the line break in the value would add a key to it.
    UObject* evil = t.instance(cls, "Foo]\r\n[Engine.Engine");
    configValueOf<std::string>(evil, "Greeting") = "hi\r\nGameRenderDevice=Evil";
    evil->saveConfig(cls);

    // The file is parsed afresh, because the point is what a later load makes of the bytes.
    ConfigFile reread;
    ASSERT_TRUE(reread.load(userDataDirectory() / "Bots.ini"));
    ASSERT_EQ(reread.sections.size(), 1u);
    // Each of the two line break characters became a space, so the text stays on one line and
    // shows two spaces where the break was.
    EXPECT_EQ(reread.sections[0].name, "Foo]  [Engine.Engine");
    ASSERT_EQ(reread.sections[0].entries.size(), 1u);
    EXPECT_EQ(reread.sections[0].entries[0].value, "hi  GameRenderDevice=Evil");
}

TEST_F(ObjectConfig, NamedFileIsReadFromUserDataElseSystemAndSavedToUserData) {
    UClass* cls = configClass(t.cls("TcpDriver").prop(PT::IntProperty, "MaxClients", {.flags = kConfig}),
                              ClassFlags::Config, "Network");
    const fs::path user = userDataDirectory();
    // Only the System copy exists at first, so the load has to fall back to it and gives 8.
    writeFile(system / "Network.ini", "[Pkg.TcpDriver]\r\nMaxClients=8\r\n");
    cls->applyConfigAndLocalization();
    UObject* defaults = cls->defaultObject.get();
    EXPECT_EQ(configValueOf<int32_t>(defaults, "MaxClients"), 8);

    configValueOf<int32_t>(defaults, "MaxClients") = 16;
    // The save creates the user's copy with 16, and the System file must keep its 8.
    defaults->saveConfig(cls);
    EXPECT_EQ(readFile(user / "Network.ini"), "[Pkg.TcpDriver]\r\nMaxClients=16\r\n\r\n");
    EXPECT_EQ(readFile(system / "Network.ini"), "[Pkg.TcpDriver]\r\nMaxClients=8\r\n");

    // A later run reads the user's copy in place of the System file.
    config::store().namedConfigs.clear();
    // The value is reset so that 16 can only come from the file read again.
    configValueOf<int32_t>(defaults, "MaxClients") = 0;
    cls->applyConfigAndLocalization();
    EXPECT_EQ(configValueOf<int32_t>(defaults, "MaxClients"), 16);
}

TEST_F(ObjectConfig, ClassLoadTakesConfigThenLocalizedValues) {
    UClass* base = configClass(t.cls("Menu")
                                   .prop(PT::StrProperty, "Both", {.flags = kConfig | kLocalized})
                                   .prop(PT::StrProperty, "BothIniOnly", {.flags = kConfig | kLocalized})
                                   .prop(PT::StrProperty, "Caption", {.flags = kLocalized})
                                   .prop(PT::IntProperty, "Inherited", {.flags = kConfig})
                                   .prop(PT::IntProperty, "Global", {.flags = kGlobalConfig})
                                   .prop(PT::IntProperty, "Plain"));
    UClass* menu = configClass(t.cls("SubMenu", base));
    ConfigFile& game = config::gameIni();
    // All three keys get the same text in the ini, so the checks below can tell which source had
    // the last word.
    for (const char* key : {"Both", "BothIniOnly", "Caption"})
        game.set("Pkg.SubMenu", key, "ini");
    game.set("Pkg.SubMenu", "Plain", "5");
    game.set("Pkg.SubMenu", "Inherited", "6");
    game.set("Pkg.SubMenu", "Global", "7");
    game.set("Pkg.Menu", "Inherited", "8");
    game.set("Pkg.Menu", "Global", "9");
    // The localization file is named after the package and its sections after the bare class, so
    // SubMenu is used here where the ini has Pkg.SubMenu.
    writeFile(system / "Pkg.int", "[SubMenu]\r\nBoth=\"localized\"\r\nCaption=\"Options\"\r\nPlain=1\r\n"
                                  "[Menu]\r\nBothIniOnly=wrong section\r\n");

    menu->applyConfigAndLocalization();
    const UObject* defaults = menu->defaultObject.get();
    // Localized values are applied after config ones, so the text from Pkg.int replaces "ini".
    EXPECT_EQ(configValueOf<std::string>(defaults, "Both"), "localized");
    // The only localized text for this key is under [Menu], which is not consulted for SubMenu, so
    // the ini value remains.
    EXPECT_EQ(configValueOf<std::string>(defaults, "BothIniOnly"), "ini");
    EXPECT_EQ(configValueOf<std::string>(defaults, "Caption"), "Options");
    EXPECT_EQ(configValueOf<int32_t>(defaults, "Inherited"), 6) << "inherited config reads the class's own section";
    EXPECT_EQ(configValueOf<int32_t>(defaults, "Global"), 9) << "globalconfig reads the declaring class's section";
    // Plain carries neither flag, so neither the 5 in the ini nor the 1 in the localization file
    // reaches it.
    EXPECT_EQ(configValueOf<int32_t>(defaults, "Plain"), 0);
    EXPECT_EQ(configValueOf<std::string>(base->defaultObject.get(), "Both"), "")
        << "only the loading class changes";
}

TEST_F(ObjectConfig, ClassLoadDoesNothingWhileClassConfigurationIsOff) {
    UClass* cls = configClass(t.cls("Menu")
                                  .prop(PT::IntProperty, "Size", {.flags = kConfig})
                                  .prop(PT::StrProperty, "Caption", {.flags = kLocalized}));
    config::gameIni().set("Pkg.Menu", "Size", "4");
    writeFile(system / "Pkg.int", "[Menu]\r\nCaption=Options\r\n");
    // The switch holds back config and localized values alike. It belongs to the config store and
    // not to one class, so it has to be turned on again before the second half.
    config::setClassConfigEnabled(false);
    cls->applyConfigAndLocalization();
    // The ini and the localization file both hold values already, so the zero and the empty text
    // show that the load was skipped, not that there was nothing to read.
    EXPECT_EQ(configValueOf<int32_t>(cls->defaultObject.get(), "Size"), 0);
    EXPECT_EQ(configValueOf<std::string>(cls->defaultObject.get(), "Caption"), "");
    config::setClassConfigEnabled(true);
    cls->applyConfigAndLocalization();
    EXPECT_EQ(configValueOf<int32_t>(cls->defaultObject.get(), "Size"), 4);
    EXPECT_EQ(configValueOf<std::string>(cls->defaultObject.get(), "Caption"), "Options");
}

TEST_F(ObjectConfig, SavingRefreshesTheDefaultsOfTheClassAndItsConfigSubclasses) {
    // Flags of 0 make the root no config class. The refresh climbs no further than Game, and so
    // does not reach Other, which hangs from the same root.
    UClass* root = configClass(t.cls("Info").prop(PT::IntProperty, "Unrelated"), 0);
    UClass* game = configClass(t.cls("Game", root)
                                   .prop(PT::IntProperty, "Limit", {.flags = kConfig})
                                   .prop(PT::StrProperty, "Password", {.flags = kConfig}));
    UClass* deathmatch =
        configClass(t.cls("Deathmatch", game).prop(PT::IntProperty, "Frags", {.flags = kConfig}));
    UClass* custom = configClass(t.cls("Custom", deathmatch));
    UClass* other = configClass(t.cls("Other", root).prop(PT::IntProperty, "Limit", {.flags = kConfig}));
    // These keys are set without loading them into the default objects. A later change from 0
    // therefore shows that the refresh reached a class: Custom turns to 99 and Other stays at 0.
    config::gameIni().set("Pkg.Custom", "Limit", "99");
    config::gameIni().set("Pkg.Other", "Limit", "55");

    UObject* match = t.instance(deathmatch, "Match");
    configValueOf<int32_t>(match, "Limit") = 20;
    configValueOf<int32_t>(match, "Frags") = 30;
    configValueOf<std::string>(match, "Password") = "s3cret";
    ::testing::internal::CaptureStderr();
    // The object is a Deathmatch, but the class passed in decides which properties are written and
    // where: Limit and Password go to Pkg.Game.
    match->saveConfig(game);
    // The save must print nothing to stderr, so the password does not turn up there either.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    EXPECT_EQ(configValueOf<int32_t>(game->defaultObject.get(), "Limit"), 20);
    EXPECT_EQ(configValueOf<std::string>(game->defaultObject.get(), "Password"), "s3cret");
    // Only the class given was written: Frags stays out of the file and the
    // subclass's defaults.
    EXPECT_FALSE(config::gameIni().get("Pkg.Deathmatch", "Frags"));
    // Pkg.Deathmatch holds no Limit, so the default object takes the 20 just saved under its
    // parent, Pkg.Game.
    EXPECT_EQ(configValueOf<int32_t>(deathmatch->defaultObject.get(), "Limit"), 20);
    EXPECT_EQ(configValueOf<int32_t>(deathmatch->defaultObject.get(), "Frags"), 0);
    // The most derived section holding the key wins.
    EXPECT_EQ(configValueOf<int32_t>(custom->defaultObject.get(), "Limit"), 99);
    // Classes outside the run of config classes stay as they were.
    EXPECT_EQ(configValueOf<int32_t>(other->defaultObject.get(), "Limit"), 0);
}

TEST_F(ObjectConfig, ConfigNameIsInheritedAndDefaultsToSystem) {
    UClass* top = t.cls("Top").link();
    UClass* named = t.cls("Named", top).link();
    UClass* leaf = t.cls("Leaf", named).link();
    // The name is set after all three classes are linked and leaf still sees it, so configName
    // looks up the class chain when called and does not rely on a copy made at link time. The
    // nearest class with a name of its own wins.
    named->ownConfigName = Name("Network");
    EXPECT_EQ(top->configName(), Name("System"));
    EXPECT_EQ(named->configName(), Name("Network"));
    EXPECT_EQ(leaf->configName(), Name("Network"));
    leaf->ownConfigName = Name("User");
    EXPECT_EQ(leaf->configName(), Name("User"));
}

TEST_F(ObjectConfig, ClassesThatAreTheirOwnAncestorsDoNotHang) {
    UClass* a = configClass(t.cls("A").prop(PT::IntProperty, "P", {.flags = kConfig}));
    UClass* b = configClass(t.cls("B", a));
    UClass* self = configClass(t.cls("Self").prop(PT::IntProperty, "P", {.flags = kConfig}));
    // The loops are closed only after the classes are built, linked and registered. From here on,
    // a walk up the parents that waits for a null superField would not end.
    a->superField = b; // A -> B -> A
    self->superField = self;
    // No class in either loop has a config name, so the search goes all the way round, has to
    // notice that, and falls back to System.
    EXPECT_EQ(a->configName(), Name("System"));
    EXPECT_EQ(self->configName(), Name("System"));

    // P is declared in A, but as plain config it is read from the section of the class in
    // question, here Pkg.B.
    config::gameIni().set("Pkg.B", "P", "3");
    config::gameIni().set("Pkg.Self", "P", "4");
    UObject* object = t.instance(b);
    object->loadConfigFrom(b, config::gameIni());
    EXPECT_EQ(configValueOf<int32_t>(object, "P"), 3);
    // No value is checked after this call; the test is that it returns, although saving also looks
    // for related classes to refresh.
    object->saveConfig(b);
    UObject* lone = t.instance(self);
    lone->loadConfigFrom(self, config::gameIni());
    EXPECT_EQ(configValueOf<int32_t>(lone, "P"), 4);
    lone->saveConfig(self);
}

TEST_F(ObjectConfig, CallsWithAClassTheObjectIsNotOfChangeNothing) {
    UClass* a = configClass(t.cls("A").prop(PT::IntProperty, "P", {.flags = kConfig}));
    // Wide needs far more room than A: an int and eight strings against a single int. Using its
    // offsets on an instance of A would touch memory beyond that object's values.
    UClass* wide = configClass(t.cls("Wide")
                                   .prop(PT::IntProperty, "Q")
                                   .prop(PT::StrProperty, "Far", {.arrayDim = 8, .flags = kConfig}));
    // The key names the last element, so a load that skipped the class check would write as far
    // out as possible.
    config::gameIni().set("Pkg.Wide", "Far[7]", "x");
    UObject* object = t.instance(a);
    object->loadConfigFrom(wide, config::gameIni());
    object->saveConfig(wide);
    // A null class is accepted and ignored, by the save and by the load.
    object->saveConfig(nullptr);
    object->loadConfigFrom(nullptr, config::gameIni());
    EXPECT_FALSE(config::gameIni().get("Pkg.Wide", "Q"));
    // Far[7] was put there by the test, so Far[0] is the key that would give away a save under
    // Pkg.Wide.
    EXPECT_FALSE(config::gameIni().get("Pkg.Wide", "Far[0]"));
    EXPECT_EQ(configValueOf<int32_t>(object, "P"), 0);
}

} // namespace
} // namespace vc
