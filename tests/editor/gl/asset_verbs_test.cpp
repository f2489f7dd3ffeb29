// The asset verbs run in an initialised editor: imports and their follow-ups,
// saving, the sound and music verbs on the real audio system (SDL's dummy
// output), the mesh and paint verbs and the dialog requests.

#include "tests/editor/asset_files.h"
#include "tests/editor/editor_kit.h"

#include "editor/geometry/poly.h"
#include "engine/audio/audio_system.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"
#include "tests/support/sandbox.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Drives the editor through text commands and checks what each one leaves behind: its return
// value, the reply in statusText, the list of modified packages, the requested browser tab and the
// objects made current. The steps of a test build on one another, since a package imported or a
// spark painted early on is counted or looked up later, so reordering them changes the expected
// values. Several steps first plant a value in an editor field so that a later check can tell a
// real write from a field left alone.
class AssetVerbs : public AssetFilesFixture {};

TEST_F(AssetVerbs, ImportRoutineRepliesAndLogs) {
    // A missing PACKAGE=, an empty one and an assetexec with no arguments are refused alike, with
    // the same reply.
    for (const char* line : {"textureimport FILE=a.bmp", "textureimport FILE=a.bmp PACKAGE=", "assetexec"}) {
        EXPECT_FALSE(command(line)) << line;
        EXPECT_EQ(editor->statusText, "missing PACKAGE=") << line;
    }
    // Refused imports must not mark a package as modified; the same check follows the failing
    // assetexec below.
    EXPECT_TRUE(editor->modifiedContentPackages.empty());
    EXPECT_FALSE(command("nosuchverb x"));
    EXPECT_EQ(editor->statusText, "unknown command nosuchverb");

    // A failing command replies its first line; every line reaches standard error.
    EXPECT_FALSE(command("assetexec P BOGUS ONE"));
    // rfind with position 0 can match only at the start, so a result of 0 means the reply begins
    // with the prefix.
    EXPECT_EQ(editor->statusText.rfind("Warning: ", 0), 0u) << editor->statusText;
    EXPECT_TRUE(waitForLogLine(editor->logCapture, editor->statusText));
    EXPECT_TRUE(editor->modifiedContentPackages.empty());

    // A successful import also runs its follow-ups: the package is listed as modified, becomes the
    // texture package, and the textures tab is requested.
    EXPECT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P"));
    EXPECT_EQ(editor->statusText, "TEXTURE IMPORT into P");
    EXPECT_EQ(editor->modifiedContentPackages, Names{"P"});
    EXPECT_EQ(editor->texturePackage, "P");
    EXPECT_EQ(editor->browserTabRequest, "textures");
    ASSERT_NE(editor->currentTexture, nullptr);
    // Without NAME= the texture takes the file's stem, so Stone.pcx becomes Stone.
    EXPECT_EQ(editor->currentTexture->name.toString(), "Stone");
    EXPECT_EQ(vc::currentTexture(), editor->currentTexture);
    // An import leaves the properties window closed, unlike texturenew, which opens it in the next
    // test.
    EXPECT_FALSE(editor->texturePropertiesOpen);
    // Kept to prove that the grouped import below makes a second object rather than returning this
    // one.
    UTexture* first = editor->currentTexture;
    // Names match ignoring case and the last match wins: the grouped one made later.
    EXPECT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P GROUP=Walls NAME=stone"));
    ASSERT_NE(editor->currentTexture, nullptr);
    EXPECT_NE(editor->currentTexture, first);
    EXPECT_EQ(editor->currentTexture->outer->name.toString(), "Walls");

    // The leading space belongs to the expected reply, which is compared exactly.
    EXPECT_TRUE(command("assetexec P TEXTURE IMPORT FILE=Stone.pcx NAME=Exec"));
    EXPECT_EQ(editor->statusText, " TEXTURE into P");

    // The runner throws on a path through a plain file: the message is the
    // reply and the next command still runs.
    std::ofstream(workDir / "plain") << "x";
    EXPECT_FALSE(command("textureimport FILE=plain/a.bmp PACKAGE=Q"));
    EXPECT_FALSE(editor->statusText.empty());
    // The reply has to be the exception's own text, not the fixed phrase for an import that fails
    // without throwing.
    EXPECT_NE(editor->statusText, "import failed");
    EXPECT_TRUE(waitForLogLine(editor->logCapture, editor->statusText));
    // Q is not listed because its import failed, and P appears once although several imports went
    // into it.
    EXPECT_EQ(editor->modifiedContentPackages, Names{"P"});
    EXPECT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P NAME=After"));
}

TEST_F(AssetVerbs, NewTextureAndMeshFollowUps) {
    // Creating a texture makes it both the current texture and the one shown in the properties
    // window, which opens.
    EXPECT_TRUE(command("texturenew NAME=T CLASS=Engine.Texture PACKAGE=P USIZE=64 VSIZE=64"));
    EXPECT_EQ(editor->statusText, "TEXTURE NEW into P");
    ASSERT_NE(editor->texturePropertiesTexture, nullptr);
    EXPECT_EQ(editor->texturePropertiesTexture->name.toString(), "T");
    EXPECT_EQ(editor->texturePropertiesTexture, editor->currentTexture);
    EXPECT_TRUE(editor->texturePropertiesOpen);

    // The second argument carries extra import parameters; X=2 shows up below as the mesh's X
    // scale.
    UMesh* mesh = importTetra("M", " X=2");
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(editor->statusText, "MESH IMPORT into M");
    // The imported mesh has one sequence, All, covering two frames from frame 0, and the viewer
    // starts on it at position 0.
    ASSERT_EQ(mesh->sequences.size(), 1u);
    EXPECT_EQ(mesh->sequences[0].name.toString(), "All");
    EXPECT_EQ(mesh->sequences[0].startFrame, 0);
    EXPECT_EQ(mesh->sequences[0].frameCount, 2);
    EXPECT_FLOAT_EQ(mesh->scale.X, 2.0f);
    EXPECT_EQ(editor->meshPackage, "M");
    EXPECT_EQ(editor->meshList, std::vector<UObject*>{mesh});
    EXPECT_EQ(editor->browserTabRequest, "meshes");
    EXPECT_TRUE(editor->meshViewerOpen);
    EXPECT_EQ(editor->meshSequence, Name("All"));
    EXPECT_EQ(editor->meshPosition, 0.0f);
    EXPECT_FLOAT_EQ(editor->meshPitch, 0.2f);
    EXPECT_EQ(editor->meshZoom, 1.0f);

    // A MESH= that names no mesh of the package: no browse, no viewer.
    editor->currentMesh = nullptr;
    // The import above set these fields, so they are cleared first; otherwise a follow-up that
    // wrongly set them again would go unnoticed.
    editor->meshViewerOpen = false;
    editor->browserTabRequest.clear();
    // Called directly, without an import, so that only the follow-up's own lookup is tested. Its
    // X=3 must not reach the Tetra mesh, whose scale stays at the 2 checked at the end.
    editor->meshFollowUp("MESH=Nope X=3", "M");
    EXPECT_EQ(editor->currentMesh, nullptr);
    EXPECT_FALSE(editor->meshViewerOpen);
    EXPECT_TRUE(editor->browserTabRequest.empty());
    EXPECT_FLOAT_EQ(mesh->scale.X, 2.0f);
}

TEST_F(AssetVerbs, SaveContent) {
    ASSERT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P"));
    const fs::path saved = sandboxDir() / "xdg" / "kelvox" / "Textures" / "P.vtx";
    EXPECT_TRUE(command("savecontent P"));
    const std::string reply = editor->statusText;
    ASSERT_EQ(reply.rfind("saved ", 0), 0u) << reply;
    // The prefix "saved " is six characters long, so the rest of the reply is the path of the
    // written file.
    const fs::path written = reply.substr(6);
    EXPECT_EQ(written.filename(), "P.vtx");
    EXPECT_EQ(written.parent_path().filename(), "Textures");
    EXPECT_TRUE(fs::is_regular_file(written));
    EXPECT_TRUE(waitForLogLine(editor->logCapture, reply));
    // A successful save takes the package off the modified list.
    EXPECT_TRUE(editor->modifiedContentPackages.empty());

    // Found and taken off the list ignoring case.
    editor->modifiedContentPackages = {"P"};
    // The reply equals the earlier one, so the file keeps the package's own spelling, P, and not
    // the p that was typed.
    EXPECT_TRUE(command("savecontent p"));
    EXPECT_EQ(editor->statusText, reply);
    EXPECT_TRUE(editor->modifiedContentPackages.empty());

    editor->modifiedContentPackages = {"P"};
    // A plain file stands where the target path needs a folder, which makes the write fail.
    std::ofstream(workDir / "plain") << "x";
    EXPECT_FALSE(command("savecontent P plain/P.vtx"));
    EXPECT_EQ(editor->statusText.rfind("save failed: ", 0), 0u) << editor->statusText;
    // "save failed: " has 13 characters, so a longer reply means that a reason follows it.
    EXPECT_GT(editor->statusText.size(), 13u);
    // After a failed save the package must stay listed, or its unsaved changes would no longer be
    // reported.
    EXPECT_EQ(editor->modifiedContentPackages, Names{"P"});

    // A package holding nothing is never written over a file.
    EXPECT_FALSE(command("savecontent Nothing"));
    EXPECT_EQ(editor->statusText, "save failed: package Nothing holds no objects");
    // Two parent_path steps lead from Textures/P.vtx to the folder above Textures, where System
    // would hold the file of this package.
    EXPECT_FALSE(fs::exists(written.parent_path().parent_path() / "System" / "Nothing.v"));
    // Names that would leave the user data folder.
    for (const char* name : {"a/b", "..", ".", "a\\b"}) {
        EXPECT_FALSE(command(std::string("savecontent ") + name)) << name;
        EXPECT_EQ(editor->statusText, std::string("save failed: bad package name ") + name);
    }
    // No argument counts as an empty package name, so the reply ends right after the space.
    EXPECT_FALSE(command("savecontent"));
    EXPECT_EQ(editor->statusText, "save failed: bad package name ");
}

TEST_F(AssetVerbs, SoundAndMusic) {
    EXPECT_TRUE(command("audioimport FILE=Beep.wav PACKAGE=S"));
    EXPECT_EQ(editor->statusText, "AUDIO IMPORT into S");
    EXPECT_EQ(editor->soundPackage, "S");
    EXPECT_EQ(editor->browserTabRequest, "sounds");
    ASSERT_EQ(editor->soundList.size(), 1u);
    // A texture placed in the sound package: the name resolves to an object, but one that cannot
    // be played.
    ASSERT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=S NAME=NotSound"));

    // A planted voice number: the refused playsound has to reset it to 0, and it must not start
    // the audio system either.
    editor->soundVoice = 77;
    EXPECT_FALSE(command("playsound S.NotSound"));
    EXPECT_EQ(editor->statusText, "cannot play S.NotSound");
    EXPECT_EQ(editor->soundVoice, 0u);
    EXPECT_FALSE(editor->audioStarted);

    audio::AudioSystem& audio = audio::AudioSystem::instance();
    EXPECT_TRUE(command("playsound S.Beep"));
    EXPECT_EQ(editor->statusText, "playing Beep");
    EXPECT_TRUE(editor->audioStarted);
    // 0 means no voice, so a sound that really started has another number. It is kept to check
    // that the next playsound stops it.
    const std::uint32_t first = editor->soundVoice;
    EXPECT_NE(first, 0u);
    EXPECT_TRUE(audio.isPlaying(first));
    EXPECT_EQ(editor->selectedSound, editor->soundList[0]);
    // Playing again replaces the running sound: a new voice number is handed out and the old voice
    // falls silent.
    EXPECT_TRUE(command("playsound S.Beep"));
    EXPECT_NE(editor->soundVoice, first);
    EXPECT_FALSE(audio.isPlaying(first));
    EXPECT_TRUE(audio.isPlaying(editor->soundVoice));

    // A marker text: the stop verbs succeed without writing a reply, so it must still be there
    // after all of them.
    editor->statusText = "before";
    const std::uint32_t second = editor->soundVoice;
    EXPECT_TRUE(command("stopsound"));
    EXPECT_EQ(editor->soundVoice, 0u);
    EXPECT_FALSE(audio.isPlaying(second));
    // Stopping with nothing playing is no error, for sounds and for music alike.
    EXPECT_TRUE(command("stopsound"));
    EXPECT_TRUE(command("stopmusic"));
    EXPECT_EQ(editor->statusText, "before");

    UMusic* tune = makeTune("Tunes", "Tune");
    // A sound is not music, so playmusic refuses it and leaves the selected music unset.
    EXPECT_FALSE(command("playmusic S.Beep"));
    EXPECT_EQ(editor->statusText, "cannot play S.Beep");
    EXPECT_EQ(editor->selectedMusic, nullptr);
    EXPECT_TRUE(command("playmusic Tunes.Tune"));
    EXPECT_EQ(editor->statusText, "playing Tune");
    EXPECT_EQ(editor->selectedMusic, tune);
    EXPECT_EQ(audio.musicState().music, tune);
    EXPECT_TRUE(command("stopmusic"));
    EXPECT_EQ(audio.musicState().music, nullptr);
}

TEST_F(AssetVerbs, MeshVerbs) {
    ASSERT_TRUE(command("textureimport FILE=Stone.pcx PACKAGE=P"));
    // The name of a texture and a name that resolves to nothing both fail, and neither sets a
    // current mesh.
    EXPECT_FALSE(command("showmesh P.Stone"));
    EXPECT_EQ(editor->currentMesh, nullptr);
    EXPECT_FALSE(command("showmesh Nowhere.Nothing"));
    // Starting from 0.5 makes the reset to 0 visible. With no mesh shown, meshseq returns false
    // but still stores the sequence name and rewinds.
    editor->meshPosition = 0.5f;
    EXPECT_FALSE(command("meshseq Walk"));
    EXPECT_EQ(editor->meshSequence, Name("Walk"));
    EXPECT_EQ(editor->meshPosition, 0.0f);
    for (const char* line : {"meshplay", "meshframe 0.5", "meshview 1 2 3"})
        EXPECT_FALSE(command(line)) << line;

    UMesh* mesh = importTetra("M", "");
    ASSERT_NE(mesh, nullptr);
    // Cleared so that showmesh itself has to set the current mesh.
    editor->currentMesh = nullptr;
    EXPECT_TRUE(command("showmesh M.Tetra"));
    EXPECT_EQ(editor->currentMesh, mesh);
    struct Play {
        const char* line;
        bool playing;
    };
    // Only the exact argument 0 stops the playback; 00, x or no argument starts it. The stopping
    // rows in between make sure that each later start really flips the flag.
    for (const Play& play : {Play{"meshplay", true}, Play{"meshplay 0", false}, Play{"meshplay 00", true},
                             Play{"meshplay 0", false}, Play{"meshplay x", true}}) {
        EXPECT_TRUE(command(play.line));
        EXPECT_EQ(editor->meshPlaying, play.playing) << play.line;
    }
    EXPECT_TRUE(command("meshview 1 2 3"));
    EXPECT_EQ(editor->meshYaw, 1.0f);
    EXPECT_EQ(editor->meshPitch, 2.0f);
    EXPECT_EQ(editor->meshZoom, 3.0f);
    struct Frame {
        const char* line;
        float position;
    };
    // The position wraps into the range from 0 up to but not including 1: 1.25 gives 0.25, and
    // -0.25 gives 0.75. 1e30 has no fraction, 1e39 is beyond the range of a float, and both end at
    // 0, as does nan.
    for (const Frame& frame : {Frame{"meshframe 1.25", 0.25f}, Frame{"meshframe 1e30", 0.0f},
                               Frame{"meshframe -0.25", 0.75f}, Frame{"meshframe 1e39", 0.0f},
                               Frame{"meshframe nan", 0.0f}}) {
        // Reset before each row, so that an expected 0 cannot be left over from the row before.
        editor->meshPosition = 0.5f;
        EXPECT_TRUE(command(frame.line));
        EXPECT_EQ(editor->meshPosition, frame.position) << frame.line;
    }
}

TEST_F(AssetVerbs, PaintFractalAndContentDialog) {
    namespace Fire = offsets::FireTexture;
    UObject* package = objects::findOrCreatePackage(Name("F"));
    auto* fire = dynamic_cast<UFireTexture*>(
        objects::constructObject(objects::findClass("Fire.FireTexture"), package, Name("Flames"), 0));
    auto* plain = dynamic_cast<UTexture*>(
        objects::constructObject(objects::findClass("Engine.Texture"), package, Name("Plain"), 0));
    ASSERT_TRUE(fire && plain);
    // Both textures get one level of 64 by 32 texels, one byte each, so the two differ only in
    // class.
    for (UTexture* t : {static_cast<UTexture*>(fire), plain})
        t->mips.push_back({.USize = 64, .VSize = 32, .data = std::vector<uint8_t>(64 * 32)});
    // Well above the four sparks this test reaches, so the limit never affects the counts.
    ASSERT_TRUE(writeField<int32_t>(fire, Fire::SparksLimit, 100));
    ASSERT_TRUE(writeField<uint8_t>(fire, Fire::SparkType, 10));  // one spark a step, no lines

    // A texture that is not a fire texture cannot be painted: the command fails and its package is
    // not marked modified.
    editor->currentTexture = plain;
    EXPECT_FALSE(command("paintfractal 10 10"));
    EXPECT_TRUE(editor->modifiedContentPackages.empty());

    editor->currentTexture = fire;
    EXPECT_TRUE(command("paintfractal 10 10"));
    EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), 1);
    EXPECT_EQ(editor->modifiedContentPackages, Names{"F"});
    // The state a finished command must leave: the last point is remembered and neither button
    // counts as held, so the next command does not continue this stroke.
    auto released = [&](int x, int y) {
        const ProceduralPaintState& s = editor->paintState;
        return s.prevX == x && s.prevY == y && !s.prevPaint && !s.prevErase;
    };
    EXPECT_TRUE(released(10, 10));
    // Paints once, then lets go at (X2, Y).
    EXPECT_TRUE(command("paintfractal 5 5 left 7"));
    // With X2 but no Y2 only the first point is painted, so the count goes from 1 to 2.
    EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), 2);
    EXPECT_TRUE(released(7, 5));
    EXPECT_TRUE(command("paintfractal 20 20 left 40 20"));
    // With both end coordinates a spark is set at (20, 20) and another at (40, 20): 2 becomes 4.
    EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), 4);
    EXPECT_TRUE(released(40, 20));
    // The right button erases at both points: (5, 5) and (10, 10), then (40, 20).
    EXPECT_TRUE(command("paintfractal 5 5 right 40 20"));
    // Of the four sparks only the one at (20, 20) is left.
    EXPECT_EQ(readField<int32_t>(fire, Fire::NumSparks), 1);
    EXPECT_TRUE(released(40, 20));
    // No spark is near (60, 2), so nothing is erased and the command returns false, yet the
    // release point is still recorded.
    EXPECT_FALSE(command("paintfractal 60 2 right"));
    EXPECT_TRUE(released(60, 2));

    // Fails here because no dialog request is waiting; the same words succeed further down, once
    // one is.
    EXPECT_FALSE(command("contentdialog nosuch"));
    EXPECT_TRUE(command("contentdialog soundimport"));
    EXPECT_EQ(editor->requestedPopup, "Import Sound");
    EXPECT_EQ(std::string(editor->importPackage.data()), "MyPackage");
    EXPECT_EQ(editor->browserTabRequest, "sounds");
    EXPECT_TRUE(command("contentdialog nosuch"));  // the earlier request still waits
    // The texture dialog proposes the current texture package, where the sound dialog above
    // proposed MyPackage.
    editor->texturePackage = "Walls";
    EXPECT_TRUE(command("contentdialog texturenew"));
    EXPECT_EQ(editor->requestedPopup, "New Texture");
    EXPECT_EQ(std::string(editor->importPackage.data()), "Walls");
    EXPECT_EQ(editor->browserTabRequest, "textures");
}

} // namespace
} // namespace vc::test
