/*
 * Runs script natives that save and reload config properties, then compares the resulting ini text
 * and in-memory values with expected ones. The fixture builds a one-property class, its default
 * object and an instance, and the tests evaluate short bytecode sequences with that instance as
 * the context object. Giving the default object and the instance different numbers shows which of
 * them a native read or changed.
 */
#include "engine/core/class.h"
#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/core/directories.h"
#include "engine/core/registry.h"
#include "tests/support/sandbox.h"
#include "tests/vm/natives_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the \r\n line endings intact for exact comparison. A file that cannot be
// opened yields an empty string, so the comparison fails.
std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A config class Settings (package TestPackage, config file "Prefs") with an int
// property Volume, its default object and an instance S1.
class ConfigNativesTest : public NativesTest {
protected:
    void SetUp() override {
        NativesTest::SetUp();
        fs::create_directories(system);
        config::init(system);
        settings = types.cls("Settings")
                       .prop(PropertyType::IntProperty, "Volume", {.flags = PropertyFlags::Config})
                       .get();
        settings->classFlags = ClassFlags::Config;
        settings->ownConfigName = Name("Prefs");
        types.cls("Settings").link();
        types.defaultObject(settings);
        objects::registerObject(settings);
        objects::registerObject(settings->defaultObject.get());
        instance = types.instance(settings, "S1");
    }
    // The reference points into the object's own property storage, so the tests both read and
    // assign through it.
    int32_t& volume(UObject* object) {
        return *reinterpret_cast<int32_t*>(object->propertyValue(Name("Volume"), 0));
    }
    // Calls a native by name with no arguments: EndParms directly follows the function operand.
    void callOn(UObject* object, const char* function) {
        UFunction* f = types.function(function, namedClass(), FunctionFlags::Native).link();
        Code c = code();
        c.op(Op::FinalCall).object(f).op(Op::EndParms);
        eval(c, nullptr, object);
    }
    UClass* namedClass() {
        // Looked up on first use, then reused by later calls in the same test.
        if (!objectClass) objectClass = coreClass("Object");
        return objectClass;
    }

    const fs::path system = sandboxDir() / "game" / "System";
    UClass* settings = nullptr;
    UClass* objectClass = nullptr;
    UObject* instance = nullptr;
};

TEST_F(ConfigNativesTest, SaveConfigWritesSelfToTheUserDirectory) {
    volume(instance) = 7;
    Code c = code();
    callArg(536, {})(c);
    eval(c, nullptr, instance);
    EXPECT_EQ(slurp(userDataDirectory() / "Prefs.ini"), "[TestPackage.Settings]\r\nVolume=7\r\n\r\n");
    EXPECT_FALSE(fs::exists(system / "Prefs.ini"));
    // The save refreshes the class defaults from the file.
    EXPECT_EQ(volume(settings->defaultObject.get()), 7);
}

TEST_F(ConfigNativesTest, StaticSaveConfigSavesTheDefaultsAndResetConfigReloadsOnlyThem) {
    // With 3 in the defaults and 9 in the instance, Volume=3 in the file proves the defaults were
    // saved.
    volume(settings->defaultObject.get()) = 3;
    volume(instance) = 9;
    callOn(instance, "StaticSaveConfig");
    EXPECT_EQ(slurp(userDataDirectory() / "Prefs.ini"), "[TestPackage.Settings]\r\nVolume=3\r\n\r\n");

    // Both in-memory values now differ from the saved 3, so a default of 3 after the reset must
    // come from the reload, while 200 shows the instance was left alone.
    volume(settings->defaultObject.get()) = 100;
    volume(instance) = 200;
    callOn(instance, "ResetConfig");
    EXPECT_EQ(volume(settings->defaultObject.get()), 3);
    EXPECT_EQ(volume(instance), 200);
}

} // namespace
} // namespace vc::test
