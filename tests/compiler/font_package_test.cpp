#include "compiler/content_packages.h"
#include "engine/core/package_file.h"
#include "tests/assets/font_fixture.h"
#include "tests/assets/texture_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// A font dropped by a new import of its name, or abandoned by the factory,
// leaves nothing of itself in a saved package.
TEST_F(TextureSandboxTest, DroppedFontsLeaveNothingInASavedPackage) {
    writeBytes(directory / "Small.bmp", compiler::writeBmp(fullGlyphGrid().image));
    ASSERT_TRUE(run("FONT IMPORT FILE=Small.bmp"));
    ASSERT_TRUE(run("FONT IMPORT FILE=Small.bmp"));
    writeFactoryFont(directory, "Abandoned", rasterisedFont(100, 64));
    fs::remove(directory / "Fonts/Abandoned_1.pcx");
    EXPECT_FALSE(run("NEW TRUETYPEFONTFACTORY NAME=Abandoned"));

    const fs::path target = sandboxDir() / "Saved.vtx";
    std::string error;
    ASSERT_TRUE(compiler::saveContentPackage(package, target, &error)) << error;
    std::unique_ptr<PackageFile> saved = PackageFile::open(target);
    std::vector<std::string> names;
    for (int32_t i = 1; i <= int32_t(saved->exports().size()); ++i) {
        const int32_t outer = saved->exports()[size_t(i - 1)].packageIndex;
        names.push_back((outer ? saved->objectName(outer) + "." : std::string()) + saved->objectName(i));
    }
    // The live font with its page texture and the palette they use, nothing else.
    UFont* small = dynamic_cast<UFont*>(find(package, "Small", "Font"));
    ASSERT_NE(small, nullptr);
    UTexture* page = small->pages.at(0).texture;
    std::vector<std::string> expected{"Small", "Small." + page->name.toString(),
                                      "Small." + compiler::paletteProperty(page)->name.toString()};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

} // namespace
} // namespace vc::test
