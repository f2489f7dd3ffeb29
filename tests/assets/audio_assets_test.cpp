/*
 * Runs AUDIO IMPORT lines against a sandbox of small sound files and checks the objects, log lines
 * and files that result. The tests follow a sound on its whole way: from a file into a package,
 * through saving and loading, and out to a file again. The helper run goes through the asset
 * runner, where a logged line means failure, while some tests call the audio functions directly
 * and see their own result. Sound bytes are compared unchanged throughout, as no step decodes
 * them.
 */
#include "editor/assets/audio_assets.h"
#include "engine/core/linker.h"
#include "tests/assets/audio_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AudioAssetsTest : public AudioSandboxTest {};

TEST_F(AudioAssetsTest, ImportMakesOrRefillsTheSoundOfThatName) {
    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.wav"));
    EXPECT_TRUE(log.empty());
    auto* door = dynamic_cast<USound*>(find(package, "Door"));
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->pathName(), "MyPackage.Door");
    EXPECT_EQ(door->objectFlags, 0x80004u);
    EXPECT_EQ(door->format, Name("WAV"));
    EXPECT_EQ(door->data, doorWav);

    // Again: the same object, the file's new bytes.
    const size_t before = objectCount();
    // The file now holds other bytes, so an import that kept the old data would be noticed below.
    writeBytes(directory / "Door.wav", soundsWav);
    EXPECT_TRUE(run("audio import file=Door.wav"));
    // The pointer is compared, not just the name: an import over an existing sound refills it in
    // place, so pointers held elsewhere stay good. The unchanged object count confirms that no
    // second object was made.
    EXPECT_EQ(find(package, "Door"), door);
    EXPECT_EQ(door->data, soundsWav);
    EXPECT_EQ(objectCount(), before);

    // Components in any case; the sound keeps the name it has.
    EXPECT_TRUE(run("AUDIO IMPORT FILE=sounds\\DOOR.Wav NAME=Slam"));
    // NAME= decides the object's name, and the file's own name is then not used.
    auto* slam = dynamic_cast<USound*>(find(package, "Slam"));
    ASSERT_NE(slam, nullptr);
    EXPECT_EQ(slam->format, Name("WAV"));
    EXPECT_EQ(slam->data, soundsWav);

    // Just the last extension is cut off, so a dot inside the file name stays in the object's
    // name.
    writeBytes(directory / "a/b/Door.Open.wav", doorWav);
    EXPECT_TRUE(run("AUDIO IMPORT FILE=a\\b\\Door.Open.wav"));
    EXPECT_NE(find(package, "Door.Open"), nullptr);

    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.mp3 NAME=Creak"));
    // The format comes from the extension in FILE=, since NAME= holds none here.
    EXPECT_EQ(dynamic_cast<USound*>(find(package, "Creak"))->format, Name("MP3"));
    EXPECT_EQ(dynamic_cast<USound*>(find(package, "Creak"))->data, mp3);
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty log.
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(AudioAssetsTest, GroupsPackagesAndNeighboursOfOtherClasses) {
    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.wav GROUP=Doors"));
    // The group becomes a package inside the package, and the sound lies in it rather than
    // directly in the outer one, as the last check of this block shows.
    UObject* doors = find(package, "Doors", "Package");
    ASSERT_NE(doors, nullptr);
    EXPECT_EQ(doors->objectFlags, 0x4u);
    EXPECT_NE(find(doors, "Door"), nullptr);
    EXPECT_EQ(find(package, "Door"), nullptr);

    // The word none, in lower case too, means no group: the sound goes straight into the package
    // and no package of that name appears.
    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.wav GROUP=none"));
    EXPECT_NE(find(package, "Door"), nullptr);
    EXPECT_EQ(find(package, "None", "Package"), nullptr);

    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.wav PACKAGE=Other"));
    // PACKAGE= wins over the package the command was given.
    EXPECT_NE(find(objects::findOrCreatePackage(Name("Other")), "Door"), nullptr);

    // An empty FILE= is taken silently and makes nothing.
    size_t before = objectCount();
    // FILE= is present but empty here; a line without any FILE= is an error, as the test of the
    // problems shows.
    EXPECT_TRUE(run("AUDIO IMPORT FILE= NAME=Nothing"));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(objectCount(), before);

    // An object Knock of another class stays; the Sound is made beside it.
    UObject* plain = objects::constructObject(objects::bootCore(), package, Name("Knock"), 0);
    EXPECT_TRUE(run("AUDIO IMPORT FILE=Door.wav NAME=Knock"));
    UObject* knock = find(package, "Knock");
    ASSERT_NE(knock, nullptr);
    // Two objects named Knock now share the package, told apart by their class.
    EXPECT_NE(knock, plain);
    // The neighbour was not marked for removal to make room for the sound.
    EXPECT_FALSE(plain->pendingKill);
    EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(AudioAssetsTest, ProblemsAreLoggedAndImportNothing) {
    // A folder is no file to import.
    fs::create_directories(directory / "Folder.wav");
    // The format is read from FILE= and the name in the message from NAME= when given, so
    // FILE=Sounds with NAME=Door.wav reports an empty format in Door.wav. AUDIOIMPORT shows that
    // the command word must stand alone.
    const std::pair<const char*, const char*> cases[] = {
        {"AUDIO IMPORT FILE=Door.ufx", "Warning: Invalid old-format sound Door"},
        {"AUDIO IMPORT FILE=Door.ogg", "Warning: Unrecognized sound format 'OGG' in Door"},
        {"AUDIO IMPORT FILE=Door", "Warning: Unrecognized sound format '' in Door"},
        {"AUDIO IMPORT NAME=Door", "Warning: Bad AUDIO IMPORT, missing FILE="},
        {"AUDIO IMPORT FILE=x.wav NAME=Door", "Warning: Can't find file 'x.wav' for import"},
        {"AUDIO IMPORT FILE=Sounds NAME=Door.wav", "Warning: Unrecognized sound format '' in Door.wav"},
        {"AUDIO IMPORT FILE=folder.WAV NAME=Door", "Warning: Can't find file 'folder.WAV' for import"},
        {"AUDIO FOO", "Warning: unsupported command AUDIO FOO"},
        {"AUDIOIMPORT FILE=Door.wav", "Warning: unsupported command AUDIOIMPORT FILE=Door.wav"},
    };
    for (const auto& [line, message] : cases) {
        // Cleared for each line, so the comparison also catches a second message from the same
        // line.
        log.clear();
        EXPECT_FALSE(run(line)) << line;
        EXPECT_EQ(log, std::vector<std::string>{message}) << line;
    }
    // Most of these lines would have named their sound Door, so an object made before the refusal
    // would be found here.
    EXPECT_EQ(find(package, "Door"), nullptr);
}

TEST_F(AudioAssetsTest, SoundFilesAboveTheCapAreRefusedUnread) {
    // Sparse: 300 MiB on the books, no block of it on disk.
    const fs::path big = directory / "Big.wav";
    int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // Sets the length alone: 300 MiB is 314572800 bytes, above the cap of 268435456.
    ASSERT_EQ(::ftruncate(fd, off_t(300) << 20), 0);
    ::close(fd);
    // A peak does not fall again, so the difference below shows memory that was in use for a
    // moment and freed before the call returned.
    const long peakBefore = peakRssKilobytes();
    EXPECT_FALSE(run("AUDIO IMPORT FILE=Big.wav"));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: Can't import 'Big.wav': file larger than 256 MiB"});
    EXPECT_EQ(find(package, "Big"), nullptr);
    // The figures are in KiB: 64L << 10 is 65536, or 64 MiB, far less than reading the file whole
    // would take.
    EXPECT_LT(peakRssKilobytes() - peakBefore, 64L << 10);
}

TEST_F(AudioAssetsTest, SoundsExportAsWavAndMusicUnderItsOwnFormat) {
    ASSERT_TRUE(run("AUDIO IMPORT FILE=Door.mp3"));
    UObject* sound = find(package, "Door");
    const fs::path out = sandboxDir() / "out";
    // The sound holds MP3 data, yet wav is the type it answers to; the bytes go out as they are,
    // with no conversion.
    EXPECT_TRUE(compiler::dispatchExportObject(sound, "WAV", out / "a.wav"));
    EXPECT_EQ(readBytes(out / "a.wav"), mp3);
    EXPECT_FALSE(compiler::dispatchExportObject(sound, "mp3", out / "b.mp3"));

    auto* music = make<UMusic>("Music", "Tune");
    music->format = Name("xm");
    music->data = {1, 2, 3};
    // The music's format is matched without regard to case: "XM" fits the stored "xm".
    EXPECT_TRUE(compiler::dispatchExportObject(music, "XM", out / "tune.xm"));
    EXPECT_EQ(readBytes(out / "tune.xm"), music->data);
    EXPECT_FALSE(compiler::dispatchExportObject(music, "wav", out / "tune.wav"));
    EXPECT_FALSE(compiler::exportSoundObject(nullptr, "wav", out / "none.wav"));
    // A refused export must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(out / "b.mp3") || fs::exists(out / "tune.wav") || fs::exists(out / "none.wav"));
}

TEST_F(AudioAssetsTest, SourcesGoBackToTheirFileInsideTheRoot) {
    ASSERT_TRUE(run("AUDIO IMPORT FILE=sounds\\door.wav GROUP=Doors"));
    // A folder beside the package's, whose files the line names as written.
    const fs::path beside = root / "Copy";
    // The backslash of the line becomes a folder level on disk, and the missing folders are made.
    EXPECT_TRUE(compiler::dispatchExportSources(context(beside), "AUDIO IMPORT FILE=sounds\\door.wav GROUP=Doors"));
    EXPECT_EQ(readBytes(beside / "sounds/door.wav"), soundsWav);
    EXPECT_TRUE(log.empty());

    EXPECT_FALSE(compiler::exportAudioSources(context(beside), "AUDIO IMPORT FILE=Knock.wav GROUP=Knocks"));
    EXPECT_FALSE(compiler::exportAudioSources(context(beside), "AUDIO IMPORT NAME=Door"));
    // The first call gives one message and the second gives two: without FILE= the lookup goes on
    // under the name None, even though NAME=Door is there.
    EXPECT_EQ(log, (std::vector<std::string>{"Warning: AUDIO IMPORT source: no sound Knock",
                                             "Warning: Bad AUDIO IMPORT, missing FILE=",
                                             "Warning: AUDIO IMPORT source: no sound None"}));
    // Looking for a sound in a group that does not exist must not create the group.
    EXPECT_EQ(find(package, "Knocks", "Package"), nullptr);

    // The FILE= text names the same file for the export as for the import:
    // ".." climbs from the command's folder as far as the folder holding the
    // package folders (root); folders in their case on disk.
    const fs::path classes = directory / "Classes";
    // Checked at the end as well: nothing may be written at this place itself.
    const fs::path absolute = sandboxDir() / "abs.wav";
    struct Case {
        fs::path directory;
        std::string file;
        fs::path written;
    };
    // An absolute path loses its root and counts from the command's folder, so "\abs.wav" ends as
    // abs.wav in that folder. In the last case the folder takes its case from the disk, while the
    // file name keeps the case of the line.
    const Case cases[] = {
        {directory, "../Other/Sounds/x.wav", root / "Other/Sounds/x.wav"},
        {classes, "..\\Sounds\\x.wav", directory / "Sounds/x.wav"},
        {classes, "../../Other/x.wav", root / "Other/x.wav"},
        {directory, "Sounds/../y.wav", directory / "y.wav"},
        {directory, absolute.string(), directory / absolute.relative_path()},
        {directory, "\\abs.wav", directory / "abs.wav"},
        {directory, "SOUNDS\\Z.wav", directory / "Sounds/Z.wav"},
    };
    for (const Case& c : cases) {
        log.clear();
        const std::string line = "AUDIO IMPORT FILE=\"" + c.file + "\" GROUP=Doors NAME=door";
        EXPECT_TRUE(compiler::exportAudioSources(context(c.directory), line)) << c.file;
        EXPECT_EQ(readBytes(c.written), soundsWav) << c.file;
        // Other bytes than the export wrote: the import that follows can only bring them back if
        // it opens this very file.
        writeBytes(c.written, doorWav);
        const std::string back = "AUDIO IMPORT FILE=\"" + c.file + "\" NAME=Back";
        EXPECT_TRUE(compiler::runAudioCommand(context(c.directory), back)) << c.file;
        EXPECT_TRUE(log.empty()) << c.file << ": " << log.front();
        auto* read = dynamic_cast<USound*>(find(package, "Back"));
        ASSERT_NE(read, nullptr) << c.file;
        EXPECT_EQ(read->data, doorWav) << c.file;
        // Back is refilled in each round, so its bytes are emptied to keep an import that did
        // nothing from passing on the last round's data.
        read->data.clear();
    }
    // Above root: the export is refused with a message, the import finds nothing.
    for (const auto& [from, file] : std::vector<std::pair<fs::path, std::string>>{
             {classes, "../../../x.wav"}, {directory, "Sounds/../../../y.wav"}}) {
        // From Classes, three steps up pass the package folder and then root. From the package
        // folder, the first ".." just undoes Sounds, and the next two lead above root.
        log.clear();
        EXPECT_FALSE(compiler::exportAudioSources(context(from),
                                                  "AUDIO IMPORT FILE=" + file + " GROUP=Doors NAME=door"));
        // True although a warning is logged: the handler's own result says that it took the line,
        // and it is the runner that turns a logged line into a failure.
        EXPECT_TRUE(compiler::runAudioCommand(context(from), "AUDIO IMPORT FILE=" + file + " NAME=Up"));
        EXPECT_EQ(log, (std::vector<std::string>{"Warning: " + file +
                                                     " lies outside the folder that holds the packages",
                                                 "Warning: Can't find file '" + file + "' for import"}));
    }
    // These are the places where a path would land if ".." were followed too far, dropped, or an
    // absolute path taken as it stands.
    for (const fs::path& outside :
         {root / "x.wav", root.parent_path() / "x.wav", root.parent_path() / "y.wav", classes / "x.wav",
          classes / "Sounds", absolute})
        EXPECT_FALSE(fs::exists(outside)) << outside;
}

// A Sound class that does not make the engine's sound objects cannot take the
// file: the line says so and leaves no object behind.
TEST_F(AudioAssetsTest, ASoundClassWithoutTheNativeKindIsReported) {
    auto& factories = objects::registry().classFactories;
    // Takes the entry out of the registry but keeps it in the handle, so the same factory can be
    // put back.
    auto factory = factories.extract(Name("Sound"));
    ASSERT_FALSE(factory.empty());
    EXPECT_FALSE(run("AUDIO IMPORT FILE=Door.wav NAME=Plain"));
    // Put back before the checks, since the registry is shared and later tests need the Sound
    // factory.
    factories.insert(std::move(factory));
    EXPECT_EQ(log, std::vector<std::string>{"Warning: Can't import 'Door.wav': class Sound cannot hold sound data"});
    EXPECT_EQ(find(package, "Plain"), nullptr);
}

TEST_F(AudioAssetsTest, SavedSoundAndMusicReloadWithTheirFormatAndBytes) {
    ASSERT_TRUE(run("AUDIO IMPORT FILE=Door.wav"));
    auto* sound = dynamic_cast<USound*>(find(package, "Door"));
    auto* music = make<UMusic>("Music", "Tune");
    music->format = Name("xm");
    music->data.assign(1000, 7);
    Linker* linker = saveThroughHandlers("Saved", {sound, music});
    ASSERT_NE(linker, nullptr);
    // The list is shared, so it is emptied to leave just the problems of the two loads below.
    objects::loadProblems().clear();
    // Export numbers start at 1 and follow the order in which the objects were handed to the save.
    auto* s = RawPackage::loadExport<USound>(linker, 1);
    auto* m = RawPackage::loadExport<UMusic>(linker, 2);
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    ASSERT_TRUE(s && m);
    EXPECT_EQ(s->format, Name("WAV"));
    EXPECT_EQ(s->data, doorWav);
    EXPECT_EQ(m->format, Name("xm"));
    EXPECT_EQ(m->data, music->data);
}

// The reference tools of the sound library, when installed, read the sound
// that went through import, package and export as the file it came from.
TEST_F(AudioAssetsTest, AnExportedSoundIsTheSourceFileByteForByte) {
    ASSERT_TRUE(run("AUDIO IMPORT FILE=Door.wav"));
    Linker* linker = saveThroughHandlers("Saved", {find(package, "Door")});
    // Read from the saved package, so the export below does not work from the imported object
    // still in memory.
    UObject* reloaded = linker->objectAt(1);
    const fs::path exported = sandboxDir() / "exported.wav";
    ASSERT_TRUE(compiler::dispatchExportObject(reloaded, "wav", exported));
    EXPECT_EQ(readBytes(exported), doorWav);

    // The shell finds both tools or the test ends here as skipped; the byte comparison above has
    // already run by then.
    if (std::system("command -v sndfile-cmp >/dev/null 2>&1 && command -v sndfile-info >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sndfile-programs not installed";
    const std::string source = (directory / "Door.wav").string();
    EXPECT_EQ(std::system(("sndfile-cmp '" + source + "' '" + exported.string() + "' >/dev/null").c_str()), 0);
    // The status of a pipeline is that of its last command, so 0 means grep found the line with
    // two channels.
    EXPECT_EQ(std::system(("sndfile-info '" + exported.string() + "' | grep -q 'Channels *: 2'").c_str()), 0);
}

} // namespace
} // namespace vc::test
