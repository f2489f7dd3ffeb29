// The content tabs' lists over package files on disk and objects made in
// memory: which objects each lists, in what order, and what browsing keeps.

#include "editor/panels/content_lists.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The qualified names of the listed objects, in list order.
Names namesOf(const std::vector<UObject*>& objects) {
    Names names;
    for (const UObject* object : objects)
        names.push_back(editor::qualifiedObjectName(object));
    return names;
}

class ContentBrowsing : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        gameData = sandboxDir() / "game-data";
    }
    UObject* make(const char* cls, UObject* outer, const char* name) {
        UClass* c = objects::findClass(cls);
        EXPECT_NE(c, nullptr) << cls;
        UObject* object = c ? objects::constructObject(c, outer, Name(name), 0x70004) : nullptr;
        if (auto* sound = dynamic_cast<USound*>(object)) {
            sound->format = Name("WAV");
            sound->data.assign(8, 1);
        }
        if (auto* music = dynamic_cast<UMusic*>(object)) {
            music->format = Name("it");
            music->data.assign(8, 1);
        }
        return object;
    }
    // Writes the objects, made in a scratch package, as the file of `package`;
    // objects whose outer is a group go into that group.
    void save(const std::string& package, const fs::path& file, const std::vector<UObject*>& exports) {
        PackageWriter writer{Name(package)};
        for (UObject* object : exports) {
            const bool grouped = object->outer && object->outer->outer;
            writer.addExport(object, grouped ? object->outer : nullptr);
        }
        writer.setNativeWriter(writeResourceNativeData);
        fs::create_directories(file.parent_path());
        std::string error;
        ASSERT_TRUE(writer.save(file, &error)) << error;
        objects::setPackagePath(Name(package), file);
    }
    // SndPkg in the Sounds folder: the sounds Door, alarm and Fx.Bang, the
    // texture Plain and the fire texture Flame (of a subclass of Texture).
    void writeSounds() {
        UObject* scratch = objects::findOrCreatePackage(Name("SndScratch"));
        UObject* fx = make("Core.Package", scratch, "Fx");
        save("SndPkg", gameData / "Sounds" / "SndPkg.vax",
             {make("Engine.Sound", scratch, "Door"), make("Engine.Sound", scratch, "alarm"), fx,
              make("Engine.Sound", fx, "Bang"), make("Engine.Texture", scratch, "Plain"),
              make("Fire.FireTexture", scratch, "Flame")});
    }

    fs::path gameData;
};

TEST_F(ContentBrowsing, ObjectsOfClassListsExportsOfExactlyTheClassesThenObjectsMadeInMemory) {
    writeSounds();
    if (HasFatalFailure()) return;
    UObject* package = objects::findOrCreatePackage(Name("SndPkg"));
    UObject* made = make("Engine.Sound", package, "Made");
    objects::markPendingKill(make("Engine.Sound", package, "Gone"));
    const std::vector<UObject*> first = editor::objectsOfClass("SndPkg", {"Sound"});
    EXPECT_EQ(namesOf(first), (Names{"alarm", "Door", "Fx.Bang", "Made"}));
    EXPECT_EQ(first.back(), made);
    // The exports are in memory now: each is listed once.
    EXPECT_EQ(editor::objectsOfClass("SndPkg", {"Sound"}), first);
    // Exactly the listed class: the subclass's export stays out.
    EXPECT_EQ(namesOf(editor::objectsOfClass("SndPkg", {"Texture"})), Names{"Plain"});
    EXPECT_TRUE(editor::objectsOfClass("NoSuchPackage", {"Sound"}).empty());
}

TEST_F(ContentBrowsing, SoundMusicAndMeshPackages) {
    writeSounds();
    if (HasFatalFailure()) return;
    // The sound packages were read at start-up; browsing only adds to them.
    editor->browseSoundPackage("SndPkg");
    EXPECT_EQ(editor->soundPackageNames, (Names{"KitSounds", "SndPkg"}));
    EXPECT_EQ(editor->soundPackage, "SndPkg");
    EXPECT_EQ(namesOf(editor->soundList), (Names{"alarm", "Door", "Fx.Bang"}));
    UObject* door = editor->soundList[1];
    editor->selectedSound = door;
    std::ofstream(gameData / "Sounds" / "Later.vax") << "x";
    editor->browseSoundPackage("Other");
    EXPECT_EQ(editor->soundPackageNames, (Names{"KitSounds", "Other", "SndPkg"}));
    EXPECT_TRUE(editor->soundList.empty());
    EXPECT_EQ(editor->selectedSound, door);

    // Music: the first listed piece is selected; none in a package without music.
    UObject* scratch = objects::findOrCreatePackage(Name("MusScratch"));
    save("MusPkg", gameData / "Music" / "MusPkg.vmx",
         {make("Engine.Music", scratch, "quartz"), make("Engine.Music", scratch, "A")});
    if (HasFatalFailure()) return;
    editor->browseMusicPackage("MusPkg");
    EXPECT_EQ(namesOf(editor->musicList), (Names{"A", "quartz"}));
    EXPECT_EQ(editor->selectedMusic, editor->musicList.front());
    editor->browseMusicPackage("SndPkg");
    EXPECT_TRUE(editor->musicList.empty());
    EXPECT_EQ(editor->selectedMusic, nullptr);

    // Meshes: both mesh classes, nothing else.
    UObject* meshes = objects::findOrCreatePackage(Name("MeshScratch"));
    save("MeshPkg", gameData / "System" / "MeshPkg.v",
         {make("Engine.Mesh", meshes, "Plain"), make("Engine.LodMesh", meshes, "Detailed"),
          make("Engine.Sound", meshes, "Noise")});
    if (HasFatalFailure()) return;
    editor->browseMeshPackage("MeshPkg");
    EXPECT_EQ(namesOf(editor->meshList), (Names{"Detailed", "Plain"}));
}

// A package counts for a tab by the classes of its objects, subclasses
// included, in whatever folder its file lies; a damaged file holds nothing.
TEST_F(ContentBrowsing, PackagesAreListedByWhatTheyHold) {
    UObject* scratch = objects::findOrCreatePackage(Name("FlameScratch"));
    save("Flames", gameData / "Elsewhere" / "Flames.v", {make("Fire.FireTexture", scratch, "Flame")});
    if (HasFatalFailure()) return;
    std::ofstream(gameData / "Sounds" / "Broken.vax") << "x";
    objects::setPackagePath(Name("Broken"), gameData / "Sounds" / "Broken.vax");
    const std::vector<Names> found = editor::packagesHolding({{"Texture"}, {"Sound"}});
    const auto lists = [&](size_t kind, const char* name) {
        return std::find(found[kind].begin(), found[kind].end(), name) != found[kind].end();
    };
    EXPECT_TRUE(lists(0, "Flames"));
    EXPECT_FALSE(lists(1, "Flames"));
    EXPECT_TRUE(lists(1, "KitSounds"));
    EXPECT_FALSE(lists(0, "Broken") || lists(1, "Broken"));
}

TEST_F(ContentBrowsing, ATexturePackageWithoutAFileShowsItsTexturesFromMemory) {
    UObject* package = objects::findOrCreatePackage(Name("FreshTex"));
    UObject* group = make("Core.Package", package, "Walls");
    UObject* b = make("Engine.Texture", package, "quartz");
    UObject* a = make("Engine.Texture", group, "A");
    UObject* fire = make("Fire.FireTexture", package, "Flame");
    make("Engine.Sound", package, "Noise");
    editor->textureGroupIndex = 0;
    editor->browseTexturePackage("FreshTex");
    EXPECT_EQ(editor->texturePackage, "FreshTex");
    EXPECT_NE(std::find(editor->texturePackages.begin(), editor->texturePackages.end(), "FreshTex"),
              editor->texturePackages.end());
    EXPECT_EQ(editor->browserTextures, (std::vector<UObject*>{a, fire, b}));
    EXPECT_EQ(editor->textureGroups, (Names{"", "Walls"}));
    EXPECT_EQ(editor->textureGroupIndex, -1);
}

} // namespace
} // namespace vc::test
