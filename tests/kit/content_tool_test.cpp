// The content tool: what it writes from nothing, that it writes the same
// bytes each time, that a package it wrote saves again unchanged, and what a
// property left out of the sources does to start-up.

#include "tests/kit/kit_fixture.h"

#include "compiler/script_package.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_scan.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup.h"

#include <algorithm>
#include <fstream>
#include <string>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// The header's GUID (16 bytes at 36) is new for every save.
std::vector<uint8_t> withoutGuid(std::vector<uint8_t> bytes) {
    if (bytes.size() >= 52) std::fill(bytes.begin() + 36, bytes.begin() + 52, 0);
    return bytes;
}

TEST(ContentTool, WritesEveryPackageTheSameWayTwice) {
    fs::path first = sandboxDir() / "first", second = sandboxDir() / "second";
    ASSERT_TRUE(runContentTool(KELVOX_CONTENT_SOURCE, first)) << toolLog(first);
    ASSERT_TRUE(runContentTool(KELVOX_CONTENT_SOURCE, second)) << toolLog(second);
    EXPECT_EQ(toolLog(first), "");
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        std::vector<uint8_t> a = fileBytes(first / "System" / (std::string(package) + ".v"));
        std::vector<uint8_t> b = fileBytes(second / "System" / (std::string(package) + ".v"));
        ASSERT_GT(a.size(), 52u);
        EXPECT_NE(a, b) << "each save has its own GUID";
        EXPECT_TRUE(withoutGuid(a) == withoutGuid(b));
    }
    for (const char* ini : {"Default.ini", "DefUser.ini"})
        EXPECT_EQ(fileBytes(first / "System" / ini), fileBytes(fs::path(KELVOX_CONTENT_SOURCE) / ini)) << ini;
    // What the build made is what the tool makes.
    for (const char* package : kPackages)
        EXPECT_TRUE(withoutGuid(fileBytes(kitDir() / "System" / (std::string(package) + ".v"))) ==
                    withoutGuid(fileBytes(first / "System" / (std::string(package) + ".v"))))
            << package;
}

// Each source of the kit is a class export of its package, and nothing else
// is: names the engine also makes as its own classes (Mesh, Primitive, Level,
// Viewport ...) included, whatever looked them up first.
TEST(ContentTool, EverySourceIsAClassExportOfItsPackage) {
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        std::vector<std::string> sources;
        for (const fs::directory_entry& entry :
             fs::directory_iterator(fs::path(KELVOX_CONTENT_SOURCE) / package / "Classes"))
            if (entry.path().extension() == ".vsc") sources.push_back(entry.path().stem().string());
        std::unique_ptr<PackageFile> file =
            PackageFile::open(kitDir() / "System" / (std::string(package) + ".v"));
        std::vector<std::string> classes;
        for (int32_t i = 1; i <= int32_t(file->exports().size()); ++i)
            if (file->exportAt(i).packageIndex == 0 && file->className(i) == "Class")
                classes.push_back(file->objectName(i));
        std::sort(sources.begin(), sources.end());
        std::sort(classes.begin(), classes.end());
        EXPECT_EQ(classes, sources);
    }
    objects::scanPackageDirectories(kitDir());
    objects::bootCore();
    for (const char* path : {"Engine.Mesh", "Engine.Primitive", "Engine.LodMesh", "Engine.Level"}) {
        UClass* cls = objects::findClass(path);
        ASSERT_NE(cls, nullptr) << path;
        EXPECT_NE(cls->linker, nullptr) << path << " is loaded from the package";
    }
    EXPECT_EQ(objects::findClass("Engine.LodMesh")->superField, objects::findClass("Engine.Mesh"));
    EXPECT_EQ(objects::findClass("Engine.Mesh")->superField, objects::findClass("Engine.Primitive"));
}

// Loads every export of the package in table order and saves it again. Core's
// objects are made by the boot, depth first, before the loop reaches them.
void expectResavedUnchanged(const char* package) {
    // The editor loads every export, script texts included, and saves the
    // payloads of textures (Engine's sprites) through its asset commands.
    objects::setEditorMode(true);
    registerEngineResources();
    objects::scanPackageDirectories(kitDir());
    objects::bootCore();
    fs::path original = kitDir() / "System" / (std::string(package) + ".v");
    Linker* linker = objects::loadPackageLinker(Name(package));
    ASSERT_NE(linker, nullptr);
    const int32_t count = int32_t(linker->packageFile().exports().size());
    for (int32_t i = 1; i <= count; ++i)
        linker->objectAt(i);
    objects::flushLoadQueue();
    fs::path again = sandboxDir() / (std::string(package) + ".v");
    std::string error;
    ASSERT_TRUE(compiler::savePackageObjects(linker->packageObject, again, &error)) << error;
    objects::setEditorMode(false);
    std::vector<uint8_t> before = withoutGuid(fileBytes(original)), after = withoutGuid(fileBytes(again));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_TRUE(after == before);
}

TEST(ContentTool, CoreLoadedAndSavedAgainKeepsItsBytes) {
    expectResavedUnchanged("Core");
}
TEST(ContentTool, GorvaneLoadedAndSavedAgainKeepsItsBytes) {
    expectResavedUnchanged("Gorvane");
}
TEST(ContentTool, EngineTestLoadedAndSavedAgainKeepsItsBytes) {
    expectResavedUnchanged("EngineTest");
}
TEST(ContentTool, FireLoadedAndSavedAgainKeepsItsBytes) {
    expectResavedUnchanged("Fire");
}
TEST(ContentTool, EngineLoadedAndSavedAgainKeepsItsBytes) {
    expectResavedUnchanged("Engine");
}

// Drops the line declaring the property from a class source.
void dropDeclaration(const fs::path& source, const std::string& declaration) {
    std::ifstream in(source, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    size_t at = text.find(declaration);
    ASSERT_NE(at, std::string::npos) << declaration;
    size_t end = text.find('\n', at);
    text.erase(at, end - at + 1);
    std::ofstream(source, std::ios::binary | std::ios::trunc) << text;
}

TEST(ContentTool, APropertyLeftOutUnbindsOnlyItself) {
    fs::path content = sandboxDir() / "content", data = sandboxDir() / "data";
    fs::copy(KELVOX_CONTENT_SOURCE, content, fs::copy_options::recursive);
    dropDeclaration(content / "Engine" / "Classes" / "Pawn.vsc", "var() float SightCounter;");
    ASSERT_TRUE(runContentTool(content, data)) << toolLog(data);

    ::testing::internal::CaptureStderr();
    startEngine(data.string());
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("missing class "), std::string::npos) << errors;
    EXPECT_EQ(offsets::Pawn::SightCounter, -1);
    for (auto table : {engineOffsetTable(), fireOffsetTable()})
        for (const OffsetClassBinding& entry : table)
            for (const OffsetBinding& binding : entry.properties)
                if (binding.variable != &offsets::Pawn::SightCounter) {
                    EXPECT_GE(*binding.variable, 0) << entry.path << "." << binding.property;
                }
}

} // namespace
} // namespace vc::test
