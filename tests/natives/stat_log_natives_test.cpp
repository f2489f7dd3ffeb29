#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/natives/stat_log_natives.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "engine/world/world.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/mod_package.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// Natives that take an object or an out parameter are reached through small script wrappers, since
// the fixture's call helpers pass only strings and read back only a return value. Both checksum
// wrappers preset S to "x", so a native that leaves its out parameter alone is told apart from one
// that writes an empty string.
const std::vector<ClassSource>& statLogSources() {
    // StatLog comes before StatLogFile, which extends it and so inherits its natives and its
    // Recorded variable.
    static const std::vector<ClassSource> sources = {
        {"Engine.StatLog",
         "class StatLog expands Info;\n"
         "var string Recorded;\n"
         "native final function ExecuteLocalLogBatcher();\n"
         "native final function ExecuteSilentLogBatcher();\n"
         "native final static function BatchLocal();\n"
         "native final function ExecuteWorldLogBatcher();\n"
         "native static function BrowseRelativeLocalURL( string URL );\n"
         "native final function InitialCheck( Actor Game );\n"
         "native final function LogMutator( Actor M );\n"
         "native final function GetPlayerChecksum( Actor P, out string Checksum );\n"
         "native static function string GetGMTRef();\n"
         "native function string GetMapFileName();\n"
         "event LogGameSpecial( string SpecialID, string SpecialParam ) { Recorded = Recorded $ SpecialID "
         "$ \"=\" $ SpecialParam $ \";\"; }\n"
         "function CallMutator( Actor M ) { LogMutator( M ); }\n"
         "function string PlayerChecksum() { local string S; S = \"x\"; GetPlayerChecksum( Self, S ); "
         "return S; }\n"
         "function CallRest() { ExecuteLocalLogBatcher(); ExecuteSilentLogBatcher(); BatchLocal(); "
         "ExecuteWorldLogBatcher(); BrowseRelativeLocalURL( \"u\" ); InitialCheck( Self ); }\n"},
        {"Engine.StatLogFile",
         "class StatLogFile expands StatLog;\n"
         "var string StatLogFile, StatLogFinal;\n"
         "native final function OpenLog();\n"
         "native final function CloseLog();\n"
         "native final function Watermark( string EventString );\n"
         "native final function GetChecksum( out string Checksum );\n"
         "native final function FileFlush();\n"
         "native final function FileLog( string EventString );\n"
         "function string Checksum() { local string S; S = \"x\"; GetChecksum( S ); return S; }\n"},
        {"TestMutator", "class TestMutator expands Info;\n"},
    };
    return sources;
}

class StatLogNatives : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests may use log without
    // checking it again.
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        // The natives are bound to the game's Engine classes; the test's own
        // package stands in for it.
        bindStatLogNativesIn("StatTest");
        ASSERT_NE(compileScriptPackage("StatTest", statLogSources()), nullptr);
        log = make("StatTest.StatLogFile");
        ASSERT_NE(log, nullptr);
        userData = userDataDirectory();
        system = userData / "System";
    }

    // Registers every row a second time under the given package, keeping only the part of the
    // class name from the dot on: "Engine.StatLog" with package "StatTest" becomes
    // "StatTest.StatLog". A class name without a dot would make substr throw, because find then
    // returns npos.
    static void bindStatLogNativesIn(const std::string& package) {
        for (const StatLogNative& row : statLogNatives()) {
            const std::string_view cls = row.className;
            vm::registerNamedNative(package + std::string(cls.substr(cls.find('.'))), row.function,
                                    row.signature, row.native);
        }
    }

    UObject* make(const char* cls) {
        // All objects go into one package of their own, apart from the package that holds their
        // classes.
        return objects::constructObject(objects::findClass(cls), objects::findOrCreatePackage(Name("StatObjects")),
                                        Name(), 0);
    }
    // Returns a reference into the object's own storage, so assigning to it changes the script
    // variable. The cast checks nothing: the property has to be a string, and the reference must
    // not outlive the object.
    std::string& text(UObject* object, const char* property) {
        return *reinterpret_cast<std::string*>(object->propertyValue(Name(property), 0));
    }
    // The arguments are all passed as strings, in order. A failed assertion leaves only this
    // helper; the calling test carries on.
    void call(UObject* object, const char* function, const std::vector<std::string>& args = {}) {
        ScriptCall c = ScriptCall::forEvent(object, Name(function));
        ASSERT_TRUE(c.valid()) << function;
        for (const std::string& arg : args) c.addString(arg);
        c.invoke();
    }
    // Uses EXPECT because ASSERT cannot return from a function that yields a value. The fallback
    // "?" keeps a missing return value distinct from the empty string that several tests expect.
    std::string callString(UObject* object, const char* function) {
        ScriptCall c = ScriptCall::forEvent(object, Name(function));
        EXPECT_TRUE(c.valid()) << function;
        c.invoke();
        return c.returnAs<std::string>().value_or("?");
    }
    // A file that is missing reads as an empty string, so tests that care about absence ask
    // fs::exists instead. Binary mode keeps "\r\n" visible as two bytes.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next step looks at it. Existing content is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Sets the name the log is opened under and the name CloseLog renames it to. Either may be
    // changed while a log is open, which LogFiles relies on.
    void names(UObject* object, const std::string& file, const std::string& final) {
        text(object, "StatLogFile") = file;
        text(object, "StatLogFinal") = final;
    }

    UObject* log = nullptr;
    // Relative log names are resolved against system, not against userData.
    fs::path userData, system;
};

TEST_F(StatLogNatives, RegistrationOrderAndOneEraseListener) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Engine.StatLogFile", "OpenLog"},
        {"Engine.StatLogFile", "CloseLog"},
        {"Engine.StatLogFile", "Watermark"},
        {"Engine.StatLogFile", "GetChecksum"},
        {"Engine.StatLogFile", "FileFlush"},
        {"Engine.StatLogFile", "FileLog"},
        {"Engine.StatLog", "ExecuteLocalLogBatcher"},
        {"Engine.StatLog", "ExecuteSilentLogBatcher"},
        {"Engine.StatLog", "BatchLocal"},
        {"Engine.StatLog", "ExecuteWorldLogBatcher"},
        {"Engine.StatLog", "BrowseRelativeLocalURL"},
        {"Engine.StatLog", "InitialCheck"},
        {"Engine.StatLog", "LogMutator"},
        {"Engine.StatLog", "GetPlayerChecksum"},
        {"Engine.StatLog", "GetGMTRef"},
        {"Engine.StatLog", "GetMapFileName"},
    };
    std::vector<std::pair<std::string, std::string>> rows;
    const auto& named = vm::registry().namedNatives;
    for (const StatLogNative& row : statLogNatives()) {
        rows.emplace_back(row.className, row.function);
        std::string key = std::string(row.className) + "." + row.function;
        // The registry is keyed by lower-case names, such as "engine.statlogfile.openlog". The
        // cast is needed because tolower is undefined for negative char values.
        for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
        auto it = named.find(key);
        // Must be fatal, as the next lines dereference the iterator.
        ASSERT_NE(it, named.end()) << key;
        EXPECT_EQ(it->second.native, row.native) << key;
        EXPECT_EQ(it->second.signature, row.signature) << key;
    }
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(statLogNatives()[2].native, &nativeFileLog) << "Watermark logs like FileLog";
    EXPECT_EQ(statLogNatives()[5].native, &nativeFileLog);

    using Listener = void (*)(const std::unordered_set<UObject*>&);
    int listeners = 0;
    for (const objects::EraseListener& listener : objects::registry().eraseListeners) {
        // target gives null unless the stored callable has exactly this function pointer type, so
        // other kinds of listener are passed over. Counting, rather than stopping at the first
        // match, also catches a listener registered twice.
        const Listener* target = listener.target<Listener>();
        listeners += target && *target == &closeStatLogsOf ? 1 : 0;
    }
    EXPECT_EQ(listeners, 1);
}

// A stranger's StatLogFile gets none of the natives, whatever it declares; a
// declaration of the game's class that reads other types than the native
// fails its class: FileLog(int) would have the native free a string that is
// an int.
TEST_F(StatLogNatives, OnlyTheGamesClassesDeclaredAsWrittenGetTheNatives) {
    const std::vector<ClassSource> evil = {{"StatLogFile", "class StatLogFile expands Info;\n"
                                                           "var string StatLogFile, StatLogFinal;\n"
                                                           "native final function FileLog( int X );\n"
                                                           "function Run() { FileLog( 7 ); }\n"}};
    ASSERT_NE(compileScriptPackage("Evil", evil), nullptr);
    UObject* stranger = make("Evil.StatLogFile");
    ASSERT_NE(stranger, nullptr);
    testing::internal::CaptureStderr();
    // The call itself goes through; the unbound native reports itself on stderr when Run reaches
    // it.
    call(stranger, "Run");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("unimplemented native StatLogFile.FileLog"),
              std::string::npos);

    // Written where the natives were not bound to its package, loaded where they are.
    ModBuild build = buildModPackage("StatBad", evil);
    ASSERT_TRUE(build.compiled) << testing::PrintToString(build.log);
    bindStatLogNativesIn("StatBad");
    const std::vector<std::string> problems = loadModPackage("StatBad", build.bytes);
    // Unloaded before the check, so the package does not stay behind when the expectation fails.
    unloadModPackage("StatBad");
    EXPECT_NE(
        testing::PrintToString(problems).find("native StatBad.StatLogFile.FileLog is declared with another "
                                              "signature: void(int), not void(string)"),
        std::string::npos)
        << testing::PrintToString(problems);
}

TEST_F(StatLogNatives, LogFiles) {
    names(log, "Logs/sub/a.log", "Logs/sub/final.log");
    // Gives the later rename an existing target to replace, and creates the directory both names
    // share.
    write(system / "Logs/sub/final.log", "old");
    call(log, "OpenLog");
    call(log, "FileLog", {"a"});
    call(log, "FileLog", {""});
    call(log, "Watermark", {"b"});
    call(log, "FileFlush");
    // Each line gets "\r\n" appended, so the empty string adds a bare "\r\n" between "a" and "b".
    // The log is still open here, which is why FileFlush has to come first.
    EXPECT_EQ(read(system / "Logs/sub/a.log"), "a\r\n\r\nb\r\n") << "flushed lines are visible, bytes as written";
    call(log, "FileLog", {"c\nd"});
    call(log, "CloseLog");
    EXPECT_FALSE(fs::exists(system / "Logs/sub/a.log"));
    // The newline inside "c\nd" is kept as it is; only the end of the line gets "\r\n".
    EXPECT_EQ(read(system / "Logs/sub/final.log"), "a\r\n\r\nb\r\nc\nd\r\n") << "renamed over the old file";
    EXPECT_TRUE(openStatLogs().empty());

    // CloseLog without OpenLog renames nothing; lines without a log go nowhere.
    write(system / "idle.log", "idle");
    names(log, "idle.log", "idle.final");
    call(log, "FileLog", {"lost"});
    call(log, "CloseLog");
    EXPECT_EQ(read(system / "idle.log"), "idle");
    EXPECT_FALSE(fs::exists(system / "idle.final"));

    // A second OpenLog closes the first file; later lines reach the new one only.
    names(log, "first.log", "unused");
    call(log, "OpenLog");
    call(log, "FileLog", {"1"});
    text(log, "StatLogFile") = "second.log";
    call(log, "OpenLog");
    call(log, "FileLog", {"2"});
    // Nothing flushed this file explicitly, so seeing the line shows that the second OpenLog
    // closed it.
    EXPECT_EQ(read(system / "first.log"), "1\r\n");
    // The name changed before CloseLog: the file named then is renamed; the written one keeps its name.
    write(system / "third.log", "third");
    names(log, "third.log", "third.final");
    call(log, "CloseLog");
    EXPECT_EQ(read(system / "second.log"), "2\r\n");
    EXPECT_EQ(read(system / "third.final"), "third");
    EXPECT_FALSE(fs::exists(system / "third.log"));

    // A log open on an erased object is closed under its StatLogFile name.
    UObject* other = make("StatTest.StatLogFile");
    names(other, "erased.log", "erased.final");
    call(other, "OpenLog");
    call(other, "FileLog", {"kept"});
    // Without this check the zero count below would also pass if the log had never been opened.
    ASSERT_EQ(openStatLogs().count(other), 1u);
    objects::eraseObjects({other});
    // The erased object's pointer serves only as a lookup key from here on and must not be
    // dereferenced.
    EXPECT_EQ(openStatLogs().count(other), 0u);
    EXPECT_EQ(read(system / "erased.log"), "kept\r\n");
    EXPECT_FALSE(fs::exists(system / "erased.final"));
}

TEST_F(StatLogNatives, PathsStayInsideTheUserDataDirectory) {
    const fs::path outside = userData.parent_path();
    const fs::path absolute = sandboxDir() / "abs.log";
    struct Case {
        std::string name;
        fs::path expected; // empty: refused
    };
    // Names may climb out of System but not out of userData: "../Logs/x.log" ends in
    // userData/Logs, while "sub/../../../x" cancels sub, then leaves System and userData. ".." is
    // refused too, as it names the directory itself. The explicit length 3 keeps the bytes after
    // the embedded null.
    const Case cases[] = {
        {"a.log", system / "a.log"},
        {"../Logs/x.log", userData / "Logs/x.log"},
        {"sub/./../b.log", system / "b.log"},
        {"../../x", {}},
        {"..", {}},
        {"../", {}},
        {"sub/../../../x", {}},
        {absolute.string(), {}},
        {std::string("a\0b", 3), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(statLogFileName(c.name), c.expected) << c.name;

    // Refused names write, create and replace nothing; their stream drops the lines.
    write(outside / "x", "keep");
    for (const std::string& name : {absolute.string(), std::string("../../y")}) {
        names(log, name, "fine.log");
        call(log, "OpenLog");
        call(log, "FileLog", {"line"});
        call(log, "CloseLog");
        EXPECT_FALSE(fs::exists(name.front() == '/' ? fs::path(name) : outside / "y")) << name;
        EXPECT_FALSE(fs::exists(system / "fine.log")) << name;
    }
    // Here only the final name is refused, so the log is written normally and keeps its opening
    // name after CloseLog.
    names(log, "inside.log", "../../x");
    call(log, "OpenLog");
    call(log, "FileLog", {"line"});
    call(log, "CloseLog");
    EXPECT_EQ(read(outside / "x"), "keep");
    EXPECT_EQ(read(system / "inside.log"), "line\r\n");
    names(log, "../Logs/x.log", "../Logs/y.log");
    call(log, "OpenLog");
    call(log, "CloseLog");
    EXPECT_TRUE(fs::exists(userData / "Logs/y.log"));
}

TEST_F(StatLogNatives, GameQuestions) {
    UObject* stat = make("StatTest.StatLog");
    EXPECT_EQ(callString(log, "Checksum"), "");
    EXPECT_EQ(callString(stat, "PlayerChecksum"), "");

    call(stat, "CallMutator");
    // CallMutator was called without an argument, so M is null.
    EXPECT_EQ(text(stat, "Recorded"), "") << "no event for a null mutator";
    ScriptCall withMutator = ScriptCall::forEvent(stat, Name("CallMutator"));
    withMutator.addObject(make("StatTest.TestMutator")).invoke();
    // LogMutator reports through the LogGameSpecial event, whose script body appends "ID=Param;"
    // to Recorded. The exact match also shows that the event fired once.
    EXPECT_EQ(text(stat, "Recorded"), "GameMutator=Class StatTest.TestMutator;");
    testing::internal::CaptureStderr();
    call(stat, "CallRest");
    // An unbound native would have printed its "unimplemented native" message here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the other natives exist and do nothing";

    EXPECT_EQ(callString(stat, "GetMapFileName"), "") << "no world";
    auto world = std::make_unique<World>();
    // The options from "?" on are dropped first, then ".vkm" is added if the file name has no
    // extension: "MyMap?Game=X" gives "MyMap.vkm", while "a.b?c.d" stays "a.b". A leading dot, as
    // in ".hidden", or a dot in a directory, as in "dir.d/map#2", does not count as an extension.
    const std::pair<const char*, const char*> maps[] = {
        {"MyMap?Game=X", "MyMap.vkm"}, {"MyMap.vkm?Game=X", "MyMap.vkm"}, {"", ".vkm"},
        {".hidden", ".hidden.vkm"},    {"dir.d/map#2", "dir.d/map#2.vkm"}, {"a.b?c.d", "a.b"},
    };
    for (const auto& [url, file] : maps) {
        world->url = url;
        EXPECT_EQ(callString(stat, "GetMapFileName"), file) << url;
    }
    world.reset();

    const char* saved = std::getenv("TZ");
    // Copied because the setenv calls below may invalidate the string getenv returned. Afterwards
    // saved only tells whether TZ was set at all.
    const std::string before = saved ? saved : "";
    // POSIX zone strings count hours west of Greenwich, so the sign flips: "EET-2" is two hours
    // ahead and gives "2". Half hours are cut toward zero, so "NST3:30" gives "-3", not "-4".
    const std::pair<const char*, const char*> zones[] = {
        {"EET-2", "2"}, {"EST5", "-5"}, {"IST-5:30", "5"}, {"NST3:30", "-3"}, {"UTC0", "0"}};
    for (const auto& [zone, hours] : zones) {
        setenv("TZ", zone, 1);
        tzset();
        EXPECT_EQ(callString(stat, "GetGMTRef"), hours) << zone;
    }
    // TZ belongs to the whole process, so it is put back for later tests. The loop uses EXPECT,
    // which lets a wrong zone still reach this point.
    if (saved) setenv("TZ", before.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace vc::test
