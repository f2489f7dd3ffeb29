/*
 * Runs the web request and response natives from script and checks what they return or send. Two
 * small script classes, compiled during set-up, make the natives reachable: one wraps the variable
 * lookups, the other overrides SendText and SendBinary so that output comes back through a test
 * native into the shared list webNotes(). A test builds an object, calls its functions by name
 * through ScriptCall, then reads the result, the list or the natives' side tables. Include files
 * are written to a sandbox folder that stands in for the game data directory until TearDown.
 * Output on stderr during a test fails it.
 */
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/natives/web_natives.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"
#include "tests/support/kit_scripts.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;

// One recorded call of the script function Note. The fields depend on the caller: SendText stores
// the text length in count and bNoCRLF in flag, while SendBinary stores the chunk size in count
// and in flag whether the chunk's last byte is 90.
struct WebNote {
    std::string event, text;
    int32_t count = 0;
    bool flag = false;
};

// The list lives as long as the process, so SetUp empties it and tests that make several calls
// clear it again before each one they count.
std::vector<WebNote>& webNotes() {
    static std::vector<WebNote> notes;
    return notes;
}

// Reads must follow the order of Note's parameters, because each one takes the next argument from
// the frame; endParms comes after the last of them.
void nativeWebNote(UObject*, Frame& frame, void*) {
    WebNote note;
    note.event = vm::readArg<std::string>(frame);
    note.text = vm::readOptionalArg<std::string>(frame, std::string());
    note.count = vm::readOptionalArg<int32_t>(frame, 0);
    // The script bool is read as a 32-bit integer, and a value other than zero counts as true.
    note.flag = vm::readOptionalArg<uint32_t>(frame, 0) != 0;
    frame.endParms();
    webNotes().push_back(note);
}

// The parameter types here and the signature string registered in SetUp describe the same native,
// so a change to one needs the same change in the other and in the reads of nativeWebNote.
const char* const kNote =
    "native final function Note( string Event, optional string Text, optional int Count, optional bool Flag );\n";

// The request wrappers cover the lookups with and without a default value, since an omitted script
// argument is a separate case for the native. In SendBinary, B[Count - 1] == 90 tells whether the
// chunk ends in the letter Z, which the chunk test puts at the very end of its file.
const std::vector<ClassSource>& webTestSources() {
    static const std::vector<ClassSource> sources = {
        {"WebTestRequest", "class WebTestRequest expands WebRequest;\n"
                           "function string Get( string N ) { return GetVariable( N ); }\n"
                           "function string GetOr( string N, string D ) { return GetVariable( N, D ); }\n"
                           "function string Nth( string N, int I ) { return GetVariableNumber( N, I ); }\n"
                           "function string NthOr( string N, int I, string D ) { return GetVariableNumber( N, I, D ); }\n"},
        {"WebTestResponse", std::string("class WebTestResponse expands WebResponse;\n") + kNote +
                                "function SendText( string Text, optional bool bNoCRLF ) { Note( \"SendText\", Text, "
                                "Len( Text ), bNoCRLF ); }\n"
                                "function SendBinary( int Count, byte B[255] ) { Note( \"SendBinary\", \"\", Count, "
                                "B[Count - 1] == 90 ); }\n"
                                "function Set( string N, string V ) { Subst( N, V ); }\n"},
    };
    return sources;
}

class WebNativesTest : public ::testing::Test {
protected:
    // The test package is compiled while the registry still names the kit's data directory; the
    // sandbox replaces it afterwards. Capturing stderr comes last, so messages from engine start
    // and compilation do not count against the natives.
    void SetUp() override {
        startEngine(kitGameDataDir().string());
        vm::registerNamedNative("WebTestResponse", "Note", "void(string, string, int, bool)", nativeWebNote);
        webNotes().clear();
        ASSERT_NE(objects::findClass("Links.WebResponse"), nullptr);
        ASSERT_NE(compileScriptPackage("WebTest", webTestSources()), nullptr);
        savedGameData = objects::registry().gameDataDirectory;
        gameData = sandboxDir() / "webgame";
        objects::registry().gameDataDirectory = gameData;
        fs::create_directories(gameData / "System" / "web" / "sub");
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the web natives print nothing";
        objects::registry().gameDataDirectory = savedGameData;
    }

    // The class name carries its package, as in WebTest.WebTestRequest.
    UObject* make(const char* className) {
        return objects::constructObject(objects::findClass(className), objects::findOrCreatePackage(Name("WebObjects")),
                                        Name(), 0);
    }
    // Passes the first text, then the index if there is one, then the remaining texts, which fits
    // both Nth(N, I) and NthOr(N, I, D). The default of -100 means no index, leaving -1 free to be
    // tested as a real one. At least one text is required, since the first is read without a
    // check. A call that yields no string returns "?", which no test expects.
    std::string callString(UObject* object, const char* function, std::initializer_list<std::string> texts,
                           int32_t index = -100) {
        ScriptCall c = ScriptCall::forEvent(object, Name(function));
        EXPECT_TRUE(c.valid()) << function;
        auto text = texts.begin();
        c.addString(*text++);
        if (index != -100) c.addInt(index);
        for (; text != texts.end(); ++text) c.addString(*text);
        c.invoke();
        return c.returnAs<std::string>().value_or("?");
    }
    // For functions taken for their effect: the return value is dropped, and trailing optional
    // parameters can be left out, as with Subst or IncludeVHTM.
    void callWith(UObject* object, const char* function, std::initializer_list<std::string> texts) {
        ScriptCall c = ScriptCall::forEvent(object, Name(function));
        EXPECT_TRUE(c.valid()) << function;
        for (const std::string& text : texts) c.addString(text);
        c.invoke();
    }
    void writeFile(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the native finds the whole file. Binary mode keeps the bytes as given.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Gives a reference into the object's own property storage, so assigning to it changes what
    // the next include sees. It holds only while the object exists.
    std::string& includePath(UObject* response) {
        return *reinterpret_cast<std::string*>(response->propertyValue(Name("IncludePath"), 0));
    }

    fs::path savedGameData, gameData;
};

TEST_F(WebNativesTest, DecodeBase64) {
    UObject* request = make("WebTest.WebTestRequest");
    // Padding may be missing or superfluous, and blanks and newlines are skipped. "YQ" carries 12
    // bits, of which the first 8 make "a". "/+/+" is 63, 62, 63, 62 in six-bit groups, which
    // regroup into the bytes ff, ef, fe and so cover both non-alphanumeric digits.
    const std::pair<const char*, const char*> cases[] = {
        {"YWJj", "abc"}, {"YWJj==", "abc"}, {"YW Jj", "abc"}, {"YW\nJj", "abc"}, {"YQ", "a"}, {"", ""}, {"/+/+", "\xff\xef\xfe"}};
    for (const auto& [in, out] : cases) EXPECT_EQ(callString(request, "DecodeBase64", {in}), out) << in;
}

// Names match without regard to case, and adding a name again keeps both values in order. A plain
// lookup gives the first; the numbered one counts from zero.
TEST_F(WebNativesTest, RequestVariables) {
    UObject* request = make("WebTest.WebTestRequest");
    callWith(request, "AddVariable", {"Name", "1"});
    callWith(request, "AddVariable", {"Name", "2"});
    callWith(request, "AddVariable", {"Other", "x"});
    ScriptCall count = ScriptCall::forEvent(request, Name("GetVariableCount"));
    count.addString("name").invoke();
    EXPECT_EQ(count.returnAs<int32_t>(), 2);
    EXPECT_EQ(callString(request, "Get", {"NAME"}), "1");
    EXPECT_EQ(callString(request, "Get", {"missing"}), "");
    EXPECT_EQ(callString(request, "GetOr", {"missing", "dflt"}), "dflt");
    EXPECT_EQ(callString(request, "Nth", {"name"}, 1), "2");
    EXPECT_EQ(callString(request, "Nth", {"name"}, 2), "");
    // With two values, index 2 is one past the end and -1 lies before the start; both fall back to
    // the default, or to an empty string when none is given.
    EXPECT_EQ(callString(request, "NthOr", {"name", "dflt"}, 2), "dflt");
    EXPECT_EQ(callString(request, "NthOr", {"name", "dflt"}, -1), "dflt");

    objects::eraseObjects({request});
    EXPECT_TRUE(webRequestVariables().empty()) << "erased objects lose their entries";
}

TEST_F(WebNativesTest, SubstitutionsAndTemplates) {
    // One text holds four cases: a known name is replaced, "%%" becomes a single percent sign, an
    // unknown name becomes nothing, and the last percent sign, with no partner after it, stays.
    writeFile(gameData / "System" / "web" / "page", "Hello %User%, 100%% sure%missing%! 5% off");
    writeFile(gameData / "System" / "web" / "empty", "");
    UObject* response = make("WebTest.WebTestResponse");
    includePath(response) = "web";
    callWith(response, "Set", {"user", "Bob"});
    // The same name in another case replaces the earlier value, so the page greets Ann and not
    // Bob.
    callWith(response, "Set", {"USER", "Ann"});
    callWith(response, "IncludeVHTM", {"page"});
    ASSERT_EQ(webNotes().size(), 1u);
    EXPECT_EQ(webNotes()[0].text, "Hello Ann, 100% sure! 5% off");
    // The flag is bNoCRLF: the file's text is passed on with the request to add no line end.
    EXPECT_TRUE(webNotes()[0].flag);

    ScriptCall cleared = ScriptCall::forEvent(response, Name("Subst"));
    // The third argument drops the earlier substitutions before this one is added, so user is
    // gone. The name is stored in lower case.
    cleared.addString("Other").addString("o").addBool(true).invoke();
    EXPECT_EQ(webResponseSubstitutions().at(response), (WebSubstitutions{{"other", "o"}}));

    webNotes().clear();
    // An empty file still leads to one SendText with empty text, which tells it apart from a
    // refused or missing file, where SendText is not called.
    callWith(response, "IncludeVHTM", {"empty"});
    ASSERT_EQ(webNotes().size(), 1u);
    EXPECT_EQ(webNotes()[0].text, "");

    EXPECT_EQ(expandWebTemplate("5% off", {}), "5% off");
    // "%a%" turns into the text "%b%", which is copied out as it is. The template's own "%b%" has
    // no value and vanishes, leaving a single "%b%".
    EXPECT_EQ(expandWebTemplate("%a%%b%", {{"a", "%b%"}}), "%b%") << "values are not scanned again";

    ScriptCall::forEvent(response, Name("ClearSubst")).invoke();
    // Clearing removes the object's whole entry from the table. The Set that follows makes a new
    // one, so that the erasure has something to remove.
    EXPECT_EQ(webResponseSubstitutions().count(response), 0u);
    callWith(response, "Set", {"user", "Ann"});
    objects::eraseObjects({response});
    EXPECT_TRUE(webResponseSubstitutions().empty());
}

TEST_F(WebNativesTest, IncludeNamesStayInsideTheirFolder) {
    writeFile(gameData / "System" / "web" / "page", "inside");
    writeFile(gameData / "System" / "page", "outside");
    // Where a backslash is an ordinary character in file names this file really exists, so the
    // empty result expected below shows that the name itself is refused.
    writeFile(gameData / "System" / "web" / "a\\b", "backslash");
    UObject* response = make("WebTest.WebTestResponse");
    includePath(response) = "web";
    // A name may contain ".." as long as the path ends inside the folder: "sub/../page" does,
    // "sub/../../page" does not. "sub/.." ends at the folder itself, which is no file. The page
    // one level up says "outside", so a wrong step would show in the text.
    const std::pair<const char*, const char*> cases[] = {
        {"../page", ""},  {"/srv/page", ""}, {"a\\b", ""},  {"", ""},          {"sub/../page", "inside"},
        {"sub/..", ""},   {"./page", "inside"}, {"sub//../page", "inside"}, {"sub/../../page", ""}, {"missing", ""}};
    for (const auto& [name, expected] : cases) {
        webNotes().clear();
        callWith(response, "IncludeVHTM", {name});
        // An empty expectation means that nothing was sent, which is stricter than comparing with
        // an empty text.
        if (*expected)
            EXPECT_EQ(webNotes().size() == 1 ? webNotes()[0].text : "(none)", expected) << name;
        else
            EXPECT_TRUE(webNotes().empty()) << name;
    }

    // An absolute IncludePath replaces the System folder; an empty one is System itself.
    const fs::path elsewhere = sandboxDir() / "elsewhere";
    writeFile(elsewhere / "page", "absolute");
    const std::pair<std::string, const char*> bases[] = {{elsewhere.string(), "absolute"}, {"", "outside"}};
    for (const auto& [base, expected] : bases) {
        webNotes().clear();
        includePath(response) = base;
        callWith(response, "IncludeVHTM", {"page"});
        EXPECT_EQ(webNotes().size() == 1 ? webNotes()[0].text : "(none)", expected) << base;
    }
}

// A symbolic link is followed only where it stays inside the include folder,
// and a file past the size limit is refused unread.
TEST_F(WebNativesTest, IncludesStayInTheFolderThroughLinksAndHaveALimit) {
    const fs::path web = gameData / "System" / "web";
    writeFile(web / "page", "inside");
    writeFile(gameData / "System" / "page", "outside");
    fs::create_symlink(gameData / "System" / "page", web / "escape");
    fs::create_symlink("page", web / "inner");
    fs::create_symlink(gameData / "System", web / "up");
    // Here the include folder itself is reached through a link. That is allowed, because the page
    // still lies inside the folder the link leads to.
    fs::create_directory_symlink(web, gameData / "System" / "linked");
    writeFile(web / "huge", "");
    // One byte over the limit is the smallest size to be refused. The file has to exist before it
    // can be resized, hence the empty write above.
    fs::resize_file(web / "huge", kMaxWebIncludeBytes + 1); // sparse: no disk used
    UObject* response = make("WebTest.WebTestResponse");
    struct Case {
        const char* folder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"web", "escape", ""},   {"web", "up/page", ""},   {"web", "inner", "inside"},
        {"linked", "page", "inside"}, {"web", "huge", ""},
    };
    for (const Case& k : cases) {
        webNotes().clear();
        includePath(response) = k.folder;
        callWith(response, "IncludeVHTM", {k.name});
        if (*k.expected)
            EXPECT_EQ(webNotes().size() == 1 ? webNotes()[0].text : "(none)", k.expected) << k.name;
        else
            EXPECT_TRUE(webNotes().empty()) << k.name;
        webNotes().clear();
        callWith(response, "IncludeBinaryFile", {k.name});
        // The binary include keeps to the same rules, so it must send something exactly where the
        // text include did.
        EXPECT_EQ(webNotes().empty(), !*k.expected) << k.name;
    }
}

TEST_F(WebNativesTest, BinaryFilesGoOutIn255ByteChunks) {
    // 600 bytes split into 255, 255 and 90, with the Z as the last byte of the last chunk.
    writeFile(gameData / "System" / "bin", std::string(599, 'x') + "Z");
    writeFile(gameData / "System" / "empty", "");
    UObject* response = make("WebTest.WebTestResponse");
    callWith(response, "IncludeBinaryFile", {"bin"});
    ASSERT_EQ(webNotes().size(), 3u);
    EXPECT_EQ(webNotes()[0].count, 255);
    EXPECT_EQ(webNotes()[1].count, 255);
    // This 90 is the size of the remainder, 600 - 510. It equals the character code of Z only by
    // chance; the flag checked next is the comparison with that code.
    EXPECT_EQ(webNotes()[2].count, 90);
    EXPECT_TRUE(webNotes()[2].flag) << "the last byte arrives";
    webNotes().clear();
    callWith(response, "IncludeBinaryFile", {"empty"});
    EXPECT_TRUE(webNotes().empty());

}

TEST_F(WebNativesTest, NativesAreRegisteredByClassAndName) {
    // The table's keys are package, class and function in lower case, joined by dots.
    for (const char* name :
         {"links.webrequest.decodebase64", "links.webrequest.addvariable", "links.webrequest.getvariable",
          "links.webrequest.getvariablecount", "links.webrequest.getvariablenumber",
          "links.webresponse.subst", "links.webresponse.clearsubst", "links.webresponse.includevhtm",
          "links.webresponse.includebinaryfile"})
        EXPECT_EQ(vm::registry().namedNatives.count(name), 1u) << name;
}

} // namespace
} // namespace vc::test
