#include "engine/core/config_store.h"
#include "tests/support/sandbox.h"
#include "tests/vm/natives_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using ::testing::HasSubstr;

// Native 127 takes a start and an optional count. A start of -1 or past the end gives nothing, and
// a count of 100 is cut to what is left. A count of -1 gives the whole text from 0 but nothing
// from 2. Native 236 uses the low 16 bits of its number: 65601 is 65536 + 65 and gives "A", 65536
// leaves 0 and gives an empty string, and 300 does not fit a byte and gives "?".
TEST_F(NativesTest, StringResults) {
    // Longer than 65535, the largest count native 127 applies when its count is omitted, so the
    // expected result is cut there.
    const std::string big(70000, 'x');
    struct Row {
        int number;
        std::vector<Arg> args;
        std::string expected;
    } rows[] = {
        {112, {stringArg("ab"), stringArg("cd")}, "abcd"},
        {168, {stringArg("ab"), stringArg("cd")}, "ab cd"},
        {168, {stringArg(""), stringArg("")}, " "},
        {127, {stringArg("hello"), intArg(1), intArg(3)}, "ell"},
        {127, {stringArg("hello"), intArg(1)}, "ello"},
        {127, {stringArg("hello"), intArg(7)}, ""},
        {127, {stringArg("hello"), intArg(-1)}, ""},
        {127, {stringArg("hello"), intArg(2), intArg(-1)}, ""},
        {127, {stringArg("hello"), intArg(0), intArg(-1)}, "hello"},
        {127, {stringArg("hello"), intArg(3), intArg(100)}, "lo"},
        {127, {stringArg(big), intArg(0)}, std::string(65535, 'x')},
        {128, {stringArg("abc"), intArg(10)}, "abc"},
        {128, {stringArg("abc"), intArg(2)}, "ab"},
        {128, {stringArg("abc"), intArg(-1)}, ""},
        {234, {stringArg("hello"), intArg(2)}, "lo"},
        {234, {stringArg("hello"), intArg(0)}, ""},
        {234, {stringArg("abc"), intArg(9)}, "abc"},
        {235, {stringArg("abc-xyz1\xE9")}, "ABC-XYZ1\xE9"},
        {236, {intArg(65)}, "A"},
        {236, {intArg(65601)}, "A"},
        {236, {intArg(65536)}, ""},
        {236, {intArg(0xE9)}, "\xE9"},
        {236, {intArg(300)}, "?"},
    };
    // The row has to be a reference: the failure message works out the row number as &row - rows,
    // which a copy would break.
    for (const Row& row : rows) {
        // The result replaces whatever the target held.
        std::string got = "stale";
        eval(callCode(row.number, row.args), &got, self);
        EXPECT_EQ(got, row.expected) << "native " << row.number << " row " << (&row - rows);
    }
}

TEST_F(NativesTest, MidAcceptsAnOmittedCountWrittenAsNothing) {
    // Here the count is present in the bytecode as Op::Nothing, whereas the table above simply
    // ends the parameters early. Both must take the rest of the string.
    Arg nothing = [](Code& c) { c.op(Op::Nothing); };
    EXPECT_EQ(call<std::string>(127, {stringArg("hello"), intArg(1), nothing}), "ello");
}

// Comparisons go by unsigned byte value: "B" (66) sorts before "a" (97), and "\x80" (128) after
// "z" (122). A prefix sorts before the longer string. Native 237 gives the first byte, 0xC3 = 195,
// without decoding UTF-8, and 0 for an empty string. Native 126 gives the position of the first
// match, -1 for none and 0 for an empty search text. Native 124 ignores case for ASCII letters
// only, so "\xC9" and "\xE9" differ.
TEST_F(NativesTest, StringIntsAndBools) {
    struct Row {
        int number;
        std::vector<Arg> args;
        int32_t expected;
    } rows[] = {
        {125, {stringArg("hello")}, 5},
        {125, {stringArg("")}, 0},
        {126, {stringArg("hello"), stringArg("lo")}, 3},
        {126, {stringArg("hello"), stringArg("x")}, -1},
        {126, {stringArg("hello"), stringArg("")}, 0},
        {126, {stringArg(""), stringArg("a")}, -1},
        {237, {stringArg("\xC3\xA9")}, 195},
        {237, {stringArg("")}, 0},
        {115, {stringArg("B"), stringArg("a")}, 1},
        {115, {stringArg("ab"), stringArg("abc")}, 1},
        {115, {stringArg("abc"), stringArg("ab")}, 0},
        {116, {stringArg("\x80"), stringArg("z")}, 1},
        {120, {stringArg("ab"), stringArg("ab")}, 1},
        {121, {stringArg("a"), stringArg("ab")}, 0},
        {122, {stringArg("Hello"), stringArg("Hello")}, 1},
        {122, {stringArg("Hello"), stringArg("hello")}, 0},
        {123, {stringArg("Hello"), stringArg("hello")}, 1},
        {124, {stringArg("Hello"), stringArg("hELLO")}, 1},
        {124, {stringArg("Hello"), stringArg("Hello ")}, 0},
        {124, {stringArg("\xC9"), stringArg("\xE9")}, 0},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call<int32_t>(row.number, row.args), row.expected)
            << "native " << row.number << " row " << (&row - rows);
}

TEST_F(NativesTest, StringsHoldZeroBytes) {
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "a".
    member<std::string>("S") = std::string("a\0b", 3);
    EXPECT_EQ(call<int32_t>(125, {var("S")}), 3);
    EXPECT_EQ(call<int32_t>(126, {var("S"), stringArg("b")}), 2);
    EXPECT_EQ(call<std::string>(234, {var("S"), intArg(2)}), std::string("\0b", 2));
}

// Without a second argument the tag is ScriptLog; a name given there replaces it.
TEST_F(NativesTest, LogWritesTagAndMessage) {
    EXPECT_EQ(stderrOf([&] { callDiscarding(231, {stringArg("hello")}); }), "ScriptLog: hello\n");
    EXPECT_EQ(stderrOf([&] { callDiscarding(231, {stringArg("hello"), nameArg("Foo")}); }), "Foo: hello\n");
    // The message ends at its first zero byte.
    member<std::string>("S") = std::string("cut\0here", 8);
    EXPECT_EQ(stderrOf([&] { callDiscarding(231, {var("S")}); }), "ScriptLog: cut\n");
}

// Only the start of the warning is compared, so whatever follows "in " may vary.
TEST_F(NativesTest, WarnIssuesAScriptWarning) {
    EXPECT_THAT(stderrOf([&] { callDiscarding(232, {stringArg("careful")}); }),
                HasSubstr("script warning: careful (H1 in "));
}

// ---- Objects, classes and properties ---------------------------------------------

TEST_F(NativesTest, IsAAndClassIsChildOf) {
    // Derives from holder, the class of self, so the tests can look both up and down the chain.
    UClass* sub = types.cls("SubHolder", holder).link();
    UObject* subObject = types.instance(sub, "S1");
    EXPECT_EQ(call<int32_t>(303, {nameArg("Holder")}), 1);
    EXPECT_EQ(call<int32_t>(303, {nameArg("SubHolder")}), 0);
    // Same bytecode, run on an instance of the subclass: the answer comes from the object's class
    // and its superclasses, not from where the code was built.
    EXPECT_EQ(evalAs<int32_t>(callCode(303, {nameArg("Holder")}), subObject), 1);

    // Argument a is the possible child and b the parent. A class counts as its own child, while
    // null on either side, or an object that is no class, gives false.
    struct Row {
        UObject* a;
        UObject* b;
        bool expected;
    } rows[] = {
        {sub, holder, true},   {holder, holder, true},   {holder, sub, false},
        {self, holder, false}, {nullptr, holder, false}, {sub, nullptr, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(call<int32_t>(258, {objectArg(row.a), objectArg(row.b)}), row.expected ? 1 : 0)
            << (&row - rows);
}

// The three values make 0 to 2 the valid indices. An index of -1 or 3, an object that is no enum,
// and null all give the empty name, compared here by index.
TEST_F(NativesTest, GetEnumGivesNoneOutsideTheValues) {
    UEnum* e = types.enumeration("EColor", {"Red", "Green", "Blue"});
    struct Row {
        UObject* enumeration;
        int32_t index;
        Name expected;
    } rows[] = {
        {e, 0, Name("Red")}, {e, 2, Name("Blue")}, {e, -1, Name()},
        {e, 3, Name()},      {self, 0, Name()},    {nullptr, 0, Name()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(callNamed<uint32_t>("Object", "GetEnum", {objectArg(row.enumeration), intArg(row.index)}),
                  row.expected.index())
            << (&row - rows);
}

TEST_F(NativesTest, PropertiesAsText) {
    member<int32_t>("I") = 42;
    member<float>("F") = 1.5f;
    EXPECT_EQ(callNamed<std::string>("Object", "GetPropertyText", {stringArg("I")}), "42");
    // The property F is found by its lower-case name, and floats are written with six decimals.
    EXPECT_EQ(callNamed<std::string>("Object", "GetPropertyText", {stringArg("f")}), "1.500000");
    EXPECT_EQ(callNamed<std::string>("Object", "GetPropertyText", {stringArg("Missing")}), "");

    callNamed<int32_t>("Object", "SetPropertyText", {stringArg("I"), stringArg("17")});
    EXPECT_EQ(member<int32_t>("I"), 17);
    callNamed<int32_t>("Object", "SetPropertyText", {stringArg("S"), stringArg("words")});
    EXPECT_EQ(member<std::string>("S"), "words");
    // A missing property is ignored.
    callNamed<int32_t>("Object", "SetPropertyText", {stringArg("Missing"), stringArg("1")});
    // The name is known afterwards although no property carries it.
    EXPECT_NE(findName("Missing"), Name());
}

TEST_F(NativesTest, CommandletMainGivesZero) {
    EXPECT_EQ(callNamed<int32_t>("Commandlet", "Main", {stringArg("-help")}), 0);
}

TEST_F(NativesTest, LocalizeReadsThePackagesLocalisationFile) {
    const std::filesystem::path system = sandboxDir() / "game" / "System";
    std::filesystem::create_directories(system);
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before config::init and the lookups run. The third argument, Pkg, picks Pkg.int; the quotes
    // and the carriage return are not part of the result.
    std::ofstream(system / "Pkg.int") << "[Menu]\r\nTitle=\"Main menu\"\r\n";
    config::init(system);
    EXPECT_EQ(callNamed<std::string>("Object", "Localize",
                                     {stringArg("Menu"), stringArg("Title"), stringArg("Pkg")}),
              "Main menu");
    // A key that is not found gives a marker made of the language extension, package, section and
    // key.
    EXPECT_EQ(callNamed<std::string>("Object", "Localize",
                                     {stringArg("Menu"), stringArg("Gone"), stringArg("Pkg")}),
              "<?int?Pkg.Menu.Gone?>");
}

TEST_F(NativesTest, LocalizeWithoutASystemFolderGivesTheMissingText) {
    // The folder is not created here, so init gets a path that does not exist, and the lookup
    // still has to answer with the marker.
    config::init(sandboxDir() / "game" / "System");
    EXPECT_EQ(callNamed<std::string>("Object", "Localize",
                                     {stringArg("Menu"), stringArg("Title"), stringArg("Pkg")}),
              "<?int?Pkg.Menu.Title?>");
}

} // namespace
} // namespace vc::test
