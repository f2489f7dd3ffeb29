// The texture lists, the Texture Properties window's lines and the verbs
// texprops, texusers, findtexture and texgroup on the texture room.

#include "editor/geometry/poly.h"
#include "editor/panels/surface_selection.h"
#include "editor/panels/texture_browser.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "tests/editor/texture_room.h"

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::objectGroupPath;
using editor::textureInfoLines;

class TextureVerbs : public TextureRoomFixture {
protected:
    // Bare names in the browser's own order, without groups, so two textures called Red show up
    // twice.
    std::vector<std::string> listedNames() const {
        std::vector<std::string> names;
        for (const UObject* object : editor->browserTextures)
            names.push_back(object->name.toString());
        return names;
    }
    // Gives the surfaces the texture through the texture verbs.
    void applyTo(const std::string& texture, const editor::SurfaceSet& surfaces) {
        // The verb works on the editor's selection, which is replaced here and stays so
        // afterwards. The texture also becomes the current one, which TexUsers builds on.
        editor->selectedSurfaces = surfaces;
        ASSERT_TRUE(command("applytexture " + texture)) << editor->statusText;
    }
};

TEST_F(TextureVerbs, ListsAndGroups) {
    EXPECT_EQ(objectGroupPath(load("TestTex.Walls.Brick.Red")), "Walls.Brick");
    EXPECT_EQ(objectGroupPath(load("TestTex.Brick")), "");
    // The path leaves out the package and the object's own name, so a group directly under the
    // package has an empty one, just like an ungrouped texture.
    EXPECT_EQ(objectGroupPath(load("TestTex.Walls")), "");
    EXPECT_EQ(objectGroupPath(nullptr), "");

    editor->textureList("TestTex");
    EXPECT_EQ(editor->texturePackage, "TestTex");
    // Byte order, the fire texture among them, the palette and the groups not.
    EXPECT_EQ(listedNames(),
              (std::vector<std::string>{"Brick", "Flame", "Odd", "Plain", "Red", "Red", "Zebra", "quartz"}));
    // The empty entry stands for textures outside any group and comes first, which puts Walls at 1
    // and Walls.Brick at 2. An index of -1 means no filter.
    EXPECT_EQ(editor->textureGroups, (std::vector<std::string>{"", "Walls", "Walls.Brick"}));
    EXPECT_EQ(editor->textureGroupIndex, -1);

    // A package without a file empties the grid and keeps the rest.
    editor->textureGroupIndex = 2;
    editor->textureList("NoSuchTextures");
    EXPECT_TRUE(editor->browserTextures.empty());
    EXPECT_EQ(editor->texturePackage, "TestTex");
    EXPECT_EQ(editor->textureGroups, (std::vector<std::string>{"", "Walls", "Walls.Brick"}));
    EXPECT_EQ(editor->textureGroupIndex, 2);
}

TEST_F(TextureVerbs, InfoLines) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(textureInfoLines(load("TestTex.Walls.Brick.Red")),
              (Lines{"Name: TestTex.Walls.Brick.Red", "Group: Walls.Brick", "Size: 64 x 64, 1 mips", "Format: DXT1",
                     "Palette: None (0 colors)", "Detail: None", "Macro: None", "Scale: 1.000",
                     "Flags: Masked TwoSided"}));
    const Lines quartz = textureInfoLines(load("TestTex.quartz"));
    // The count is asserted because the lines are then read by index.
    ASSERT_EQ(quartz.size(), 9u);
    EXPECT_EQ(quartz[1], "Group: (none)");
    EXPECT_EQ(quartz[2], "Size: 512 x 128, 1 mips");
    EXPECT_EQ(quartz[3], "Format: RGB32");
    EXPECT_EQ(quartz[8], "Flags: None");
    EXPECT_EQ(textureInfoLines(load("TestTex.Odd"))[3], "Format: Unknown");
    EXPECT_EQ(textureInfoLines(load("TestTex.Zebra"))[4], "Palette: Pal (256 colors)");
    // Not a texture: the name and group lines only.
    EXPECT_EQ(textureInfoLines(load("TestTex.Pal")), (Lines{"Name: TestTex.Pal", "Group: (none)"}));
}

TEST_F(TextureVerbs, TexUsers) {
    const size_t count = model()->surfaces.size();
    // The test applies a texture to surface 2, so at least three surfaces must exist.
    ASSERT_GE(count, 3u);
    // No current texture, then no level model: failures without a reply.
    editor->statusText = "before";
    EXPECT_FALSE(command("texusers"));
    applyTo("TestTex.Brick", {0, 2});
    // Set again because applyTo ran a verb with a reply of its own.
    editor->statusText = "before";
    UModel* kept = editor->level->model;
    // The model is taken away for one command and put back before anything else needs it. The
    // check between uses EXPECT, so a failure cannot return early and leave the level without its
    // model.
    editor->level->model = nullptr;
    EXPECT_FALSE(command("texusers"));
    editor->level->model = kept;
    EXPECT_EQ(editor->statusText, "before");

    // Everything is selected first, so the result {0, 2} shows that texusers replaces the
    // selection and does not add to it.
    ASSERT_TRUE(command("polyselect all"));
    EXPECT_TRUE(command("texusers"));
    EXPECT_EQ(editor->selectedSurfaces, (editor::SurfaceSet{0, 2}));
    EXPECT_EQ(editor->statusText, "selected 2 surfaces using Brick");

    ASSERT_TRUE(command("texture TestTex.Zebra"));
    // Finding no user is still a success: the selection is emptied and the reply counts 0.
    EXPECT_TRUE(command("texusers"));
    EXPECT_TRUE(editor->selectedSurfaces.empty());
    EXPECT_EQ(editor->statusText, "selected 0 surfaces using Zebra");
}

TEST_F(TextureVerbs, FindTexture) {
    // Surfaces 1 and 2 now carry Red and surface 3 carries Stone, which the lookups below rely on.
    applyTo("TestTex.Walls.Brick.Red", {1, 2});
    applyTo("OtherTex.Rock.Stone", {3});
    editor->textureList("TestTex");

    // No selection: nothing.
    editor->selectedSurfaces.clear();
    editor->statusText = "before";
    EXPECT_FALSE(command("findtexture"));
    EXPECT_EQ(editor->statusText, "before");

    // The lowest of three, in the shown package.
    editor->selectedSurfaces = {2, 1, 3};
    // Cleared so that the checks below can be met only by what findtexture sets.
    editor->currentTexture = nullptr;
    EXPECT_TRUE(command("findtexture"));
    EXPECT_EQ(editor->statusText, "found TestTex.Walls.Brick.Red");
    UObject* red = load("TestTex.Walls.Brick.Red");
    EXPECT_EQ(editor->currentTexture, red);
    EXPECT_EQ(currentTexture(), red);
    // The index of Walls.Brick in the groups of TestTex, behind the empty entry and Walls.
    EXPECT_EQ(editor->textureGroupIndex, 2);
    EXPECT_TRUE(editor->scrollToCurrentTexture);
    EXPECT_EQ(editor->browserTabRequest, "textures");

    // Another package: the tab switches to it and shows the texture's group.
    editor->scrollToCurrentTexture = false;
    editor->selectedSurfaces = {3, 4};
    EXPECT_TRUE(command("findtexture"));
    EXPECT_EQ(editor->statusText, "found OtherTex.Rock.Stone");
    EXPECT_EQ(editor->texturePackage, "OtherTex");
    // OtherTex has no ungrouped texture, so its list lacks the empty entry and Rock sits at 0.
    EXPECT_EQ(editor->textureGroups, (std::vector<std::string>{"Rock"}));
    EXPECT_EQ(editor->textureGroupIndex, 0);
    EXPECT_EQ(editor->currentTexture, load("OtherTex.Rock.Stone"));
    EXPECT_TRUE(editor->scrollToCurrentTexture);

    // An untextured surface.
    model()->surfaces[0].texture = nullptr;
    // The lowest surface decides even when it has no texture. The verb fails and does not go on to
    // surface 3, which has one.
    editor->selectedSurfaces = {0, 3};
    EXPECT_FALSE(command("findtexture"));
    EXPECT_EQ(editor->statusText, "surface has no texture");
}

TEST_F(TextureVerbs, TexGroupNeverReplies) {
    editor->textureList("TestTex");
    struct Row {
        const char* line;
        int32_t index;
    };
    editor->statusText = "before";
    // Each row starts from the index the one before it left. After Walls at 1, the unknown Nowhere
    // must bring back -1, and "walls" shows that a group name is matched by case. Unknown names
    // succeed as well, without a reply.
    for (const Row& row : {Row{"texgroup (none)", 0}, Row{"texgroup Walls.Brick", 2}, Row{"texgroup (all)", -1},
                           Row{"texgroup Walls", 1}, Row{"texgroup Nowhere", -1}, Row{"texgroup walls", -1}}) {
        EXPECT_TRUE(command(row.line)) << row.line;
        EXPECT_EQ(editor->textureGroupIndex, row.index) << row.line;
    }
    EXPECT_EQ(editor->statusText, "before");
    // Without an ungrouped texture, "(none)" finds nothing.
    editor->textureList("OtherTex");
    EXPECT_TRUE(command("texgroup (none)"));
    EXPECT_EQ(editor->textureGroupIndex, -1);
}

TEST_F(TextureVerbs, TexProps) {
    editor->statusText = "before";
    // With neither an argument nor a current texture the verb fails in silence.
    EXPECT_FALSE(command("texprops"));
    EXPECT_EQ(editor->statusText, "before");
    EXPECT_FALSE(editor->texturePropertiesOpen);

    // The object exists but is a palette, so it is refused by type. The window must stay closed
    // and without a texture.
    EXPECT_FALSE(command("texprops TestTex.Pal"));
    EXPECT_EQ(editor->statusText, "no texture TestTex.Pal");
    EXPECT_FALSE(editor->texturePropertiesOpen);
    EXPECT_EQ(editor->texturePropertiesTexture, nullptr);

    editor->statusText = "before";
    EXPECT_TRUE(command("texprops TestTex.Brick"));
    // Loading the path again gives the object already in memory, so the pointers can be compared.
    UObject* brick = load("TestTex.Brick");
    EXPECT_EQ(editor->currentTexture, brick);
    EXPECT_EQ(editor->texturePropertiesTexture, brick);
    EXPECT_TRUE(editor->texturePropertiesOpen);
    // Success leaves the reply alone, unlike the failure above, which names the texture it could
    // not use.
    EXPECT_EQ(editor->statusText, "before");
}

} // namespace
} // namespace vc::test
