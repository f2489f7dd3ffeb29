/*
 * Checks how an asset command passes through a list of handlers: who is asked, in which order,
 * when the walk stops, and what ends up in the log. Most tests replace the real handlers with
 * recorders that note each call in one global script and answer as that script says. A test
 * therefore fills the script first, then runs a line or a dispatcher, then compares the noted
 * calls. The rest look at the real registry and at the audio handler's own answer to a bad path.
 */
#include "editor/assets/asset_handlers.h"
#include "editor/assets/audio_assets.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "tests/assets/audio_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>

namespace vc::test {
namespace {

using compiler::AssetContext;
using compiler::AssetHandler;

// What the recording handlers did, in order, and how they answer.
struct Script {
    // One text per call, such as "run0 X Y" or "finish1"; the digit is the handler's place in the
    // list.
    std::vector<std::string> calls;
    // The arrays are indexed by that same place; a null log text means the handler logs nothing.
    bool accepts[3] = {false, false, false};
    const char* logs[3] = {nullptr, nullptr, nullptr};
    const char* finishLogs[3] = {nullptr, nullptr, nullptr};
    // Called inside a run slot, so a test can look at the state a handler would meet, or throw
    // from there.
    std::function<void()> onRun;
};
// Global because the recorders are plain functions and have no other way to reach a test's
// settings.
Script script;

// The call is noted before onRun, so a run that throws still shows up in the record.
template <int I> bool recordRun(const AssetContext& context, const std::string& line) {
    script.calls.push_back("run" + std::to_string(I) + " " + line);
    if (script.onRun) script.onRun();
    if (script.logs[I]) context.log(script.logs[I]);
    return script.accepts[I];
}
template <int I> bool recordExport(UObject*, const std::string& type, const std::filesystem::path&) {
    script.calls.push_back("export" + std::to_string(I) + " " + type);
    return script.accepts[I];
}
// The accepting handler writes its own number, so the output bytes tell which one answered.
template <int I> bool recordPayload(PackageWriter&, UObject*, Writer& out) {
    script.calls.push_back("payload" + std::to_string(I));
    if (script.accepts[I]) out.writeU8(uint8_t(I));
    return script.accepts[I];
}
template <int I> void recordFinish(const AssetContext& context) {
    script.calls.push_back("finish" + std::to_string(I));
    if (script.finishLogs[I]) context.log(script.finishLogs[I]);
}

// Three records; the middle one has only its run and finish slots.
std::vector<AssetHandler> recordingHandlers() {
    // The second slot, exportSources, is null in all three records, and the empty slots let the
    // tests see that a walk passes over them.
    AssetHandler first{recordRun<0>, nullptr, recordExport<0>, recordPayload<0>, recordFinish<0>};
    AssetHandler middle{recordRun<1>, nullptr, nullptr, nullptr, recordFinish<1>};
    AssetHandler last{recordRun<2>, nullptr, recordExport<2>, recordPayload<2>, nullptr};
    return {first, middle, last};
}

class AssetRunnerTest : public AudioSandboxTest {
protected:
    void SetUp() override {
        AudioSandboxTest::SetUp();
        // The script outlives a test, so it is reset here; otherwise calls and answers of the
        // previous test would leak into the next.
        script = Script{};
    }
    // Hands the recorders to the runner in place of the registry, with the fixture's package,
    // folder and log.
    bool runRecorded(const std::string& line) {
        return compiler::runAssetCommandWith(recordingHandlers(), package, directory, line, log);
    }
};

TEST_F(AssetRunnerTest, TheRunnerReportsWhetherTheRunLoggedAnything) {
    // The earlier entry must not count: the result depends on what this run adds, not on whether
    // the log is empty.
    log = {"earlier"};
    EXPECT_FALSE(run("FOO BAR"));
    EXPECT_EQ(log, (std::vector<std::string>{"earlier", "Warning: unsupported command FOO BAR"}));
    EXPECT_FALSE(run(""));
    EXPECT_EQ(log.back(), "Warning: unsupported command ");
    EXPECT_EQ(log.size(), 3u);

    struct Case {
        bool accepts;
        const char* logs;
        const char* finishLogs;
        bool result;
        std::vector<std::string> added;
    };
    // In the last case the finish step's text stands before the unsupported-command warning, which
    // fixes the order: handlers, finish steps, then the warning. The third case shows that a
    // finish step's log alone turns a taken line into a failure.
    const Case cases[] = {
        {true, nullptr, nullptr, true, {}},
        {true, "Warning: bad", nullptr, false, {"Warning: bad"}},
        {true, nullptr, "Warning: from finish", false, {"Warning: from finish"}},
        {false, nullptr, "Warning: from finish", false,
         {"Warning: from finish", "Warning: unsupported command X Y"}},
    };
    for (const Case& c : cases) {
        script = Script{};
        // The middle handler gives the answer, so the first is asked in each case and the last
        // just when the middle one refuses.
        script.accepts[1] = c.accepts;
        script.logs[1] = c.logs;
        script.finishLogs[0] = c.finishLogs;
        log = {"kept"};
        EXPECT_EQ(runRecorded("X Y"), c.result);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(log, expected);
        // The finish steps run whether or not a handler took the line.
        std::vector<std::string> calls{"run0 X Y", "run1 X Y"};
        if (!c.accepts) calls.push_back("run2 X Y");
        calls.insert(calls.end(), {"finish0", "finish1"});
        EXPECT_EQ(script.calls, calls);
    }
}

TEST_F(AssetRunnerTest, DispatchersWalkTheRecordsInOrderUntilOneTakesIt) {
    const std::vector<AssetHandler> handlers = recordingHandlers();
    PackageWriter writer{Name("Out")};
    Writer out;
    // None takes it: every filled slot was asked, in order.
    EXPECT_FALSE(compiler::dispatchOver(handlers, &AssetHandler::exportObject, package, std::string("wav"),
                                        std::filesystem::path("x")));
    EXPECT_FALSE(compiler::dispatchOver(handlers, &AssetHandler::writePayload, writer, package, out));
    // No record fills this slot, so the result is false and no call is added to the list below.
    EXPECT_FALSE(compiler::dispatchOver(handlers, &AssetHandler::exportSources, context(directory),
                                        std::string("x")));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"export0 wav", "export2 wav", "payload0", "payload2"}));
    EXPECT_TRUE(out.bytes().empty());

    // The first true stops the walk.
    script = Script{};
    // The last handler would accept as well, but its absence from the calls shows that it was not
    // reached.
    script.accepts[0] = script.accepts[2] = true;
    EXPECT_TRUE(compiler::dispatchOver(handlers, &AssetHandler::writePayload, writer, package, out));
    EXPECT_TRUE(compiler::dispatchOver(handlers, &AssetHandler::runCommand, context(directory),
                                       std::string("L")));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"payload0", "run0 L"}));
    EXPECT_EQ(out.bytes(), (std::vector<uint8_t>{0}));

    // Every finish slot runs, none stops the others.
    script = Script{};
    // The last record has no finish slot and is passed over.
    compiler::finishOver(handlers, context(directory));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"finish0", "finish1"}));
}

TEST_F(AssetRunnerTest, TheRegistryHoldsTextureAudioAndMeshInThatOrder) {
    const std::vector<AssetHandler>& handlers = compiler::assetHandlers();
    ASSERT_EQ(handlers.size(), 3u);
    // Both calls must give the same vector, not a fresh copy.
    EXPECT_EQ(&handlers, &compiler::assetHandlers());
    EXPECT_EQ(handlers[1].runCommand, &compiler::runAudioCommand);
    EXPECT_EQ(handlers[1].exportSources, &compiler::exportAudioSources);
    EXPECT_EQ(handlers[1].exportObject, &compiler::exportSoundObject);
    EXPECT_EQ(handlers[1].writePayload, &compiler::writeSoundPayload);
    EXPECT_EQ(handlers[1].finish, nullptr);

    // A plain object is no handler's: nothing is written.
    PackageWriter writer{Name("Out")};
    Writer out;
    // An object that is neither sound, music, texture nor mesh, so the walk runs through the whole
    // registry without a taker.
    UObject* plain = objects::constructObject(objects::bootCore(), package, Name("Plain"), 0);
    EXPECT_FALSE(compiler::dispatchWritePayload(writer, plain, out));
    EXPECT_TRUE(out.bytes().empty());
    EXPECT_FALSE(compiler::dispatchExportObject(plain, "wav", sandboxDir() / "plain.wav"));
    EXPECT_FALSE(std::filesystem::exists(sandboxDir() / "plain.wav"));
}

TEST_F(AssetRunnerTest, APackageWithAFileHasEveryExportLoadedBeforeTheHandlerRuns) {
    auto* first = make<USound>("Sound", "First");
    auto* second = make<UMusic>("Music", "Second");
    first->data = {1, 2};
    second->data = {3};
    Linker* linker = saveThroughHandlers("Stored", {first, second});
    ASSERT_NE(linker, nullptr);
    UObject* stored = objects::findOrCreatePackage(Name("Stored"));
    bool allLoaded = false;
    script.accepts[0] = true;
    // Runs within the first handler's run slot, so it sees the exports as the runner left them
    // just before. The flag starts false, so the test also fails if the handler is never reached.
    script.onRun = [&] {
        allLoaded = linker->exportObjects.size() == 2;
        for (UObject* object : linker->exportObjects)
            allLoaded = allLoaded && object && object->loaded;
    };
    EXPECT_TRUE(compiler::runAssetCommandWith(recordingHandlers(), stored, directory, "L", log));
    EXPECT_TRUE(allLoaded);
    // The first export went through the file and back with its bytes unchanged.
    EXPECT_EQ(dynamic_cast<USound*>(linker->exportObjects[0])->data, first->data);

    // Without a file the command works on what is in memory.
    EXPECT_TRUE(runRecorded("L"));
    EXPECT_TRUE(log.empty());
}

TEST_F(AssetRunnerTest, AnExceptionLeavesTheRunnerWithNoFinishAndNoLog) {
    // Thrown from the first handler's run slot: the later handlers and the finish steps are then
    // missing from the calls, and the log keeps just its old entry.
    script.onRun = [] {
        const auto loop = std::make_error_code(std::errc::too_many_symbolic_link_levels);
        throw std::filesystem::filesystem_error("loop", loop);
    };
    log = {"kept"};
    EXPECT_THROW(runRecorded("AUDIO IMPORT FILE=loop/x.wav"), std::filesystem::filesystem_error);
    EXPECT_EQ(script.calls, (std::vector<std::string>{"run0 AUDIO IMPORT FILE=loop/x.wav"}));
    EXPECT_EQ(log, (std::vector<std::string>{"kept"}));

    // The audio handler itself reports a path through a link loop as a file
    // it cannot find, rather than throwing.
    EXPECT_FALSE(run("AUDIO IMPORT FILE=loop/x.wav"));
    // The old entry is still first, and the run that threw has added nothing between the two.
    EXPECT_EQ(log, (std::vector<std::string>{"kept", "Warning: Can't find file 'loop/x.wav' for import"}));
}

} // namespace
} // namespace vc::test
