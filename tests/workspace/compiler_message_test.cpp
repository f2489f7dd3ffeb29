/*
 * Checks the path from one raw compiler log line to an editor message, together with the name
 * helpers beside it. parseCompilerMessage is driven with a table of lines and a path map, covering
 * dropped progress lines, line offsets and number overflow. matchCompilerLine, which splits a line
 * into file, number, severity and text, is compared with an equivalent regular expression over
 * generated input and then on one ambiguous line. The last test covers identifier rules and ASCII
 * case folding.
 */
#include "editor/workspace/script_workspace.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::ScriptWorkspace;

// A workspace whose line offsets a test may set, as a compile would.
class OffsetWorkspace : public ScriptWorkspace {
public:
    void setOffset(UClass* cls, int32_t offset) { lineOffsets_[cls] = offset; }
};

// One log line and the message it should give. When produces is false the fields after it are not
// looked at, since no message may appear.
struct Expected {
    const char* what;
    std::string line;
    bool produces;
    std::string text; // empty: the line as received
    bool hasClass;
    int32_t number;
    bool isError;
};

TEST(CompilerMessages, LogLinesBecomeMessages) {
    UClass foo;
    foo.name = Name("Foo");
    const std::string path = "/data/Ws/Classes/Foo.vsc";
    // Only this exact path leads to foo. The same path in other letter case is a miss in the table
    // below: its number is still read, but it gets no class and no offset.
    const ScriptWorkspace::PathMap paths = {{path, &foo}};

    const std::string longTail(1 << 20, 'x');
    std::string longNoMatch;
    // Every repeat has a bracketed number followed by a severity that does not count, so the
    // matcher meets a candidate every 13 characters and must reject them all.
    while (longNoMatch.size() < (1 << 20))
        longNoMatch += "((1) : Note, ";
    const std::vector<Expected> cases = {
        {"parsing progress", "Parsing Foo", false, "", false, 0, false},
        {"compiling progress", "Compiling Foo", false, "", false, 0, false},
        {"the word alone", "Parsing", true, "", false, 0, false},
        {"unregistered file", "Other.vsc(12) : Warning, x", true, "", false, 12, false},
        {"registered file with offset", path + "(7) : Error, x", true, "Foo(9) : Error, x", true, 9, true},
        {"split at the last severity", "a(1) : Error, b(2) : Warning, c", true, "", false, 2, false},
        {"restore line", "Failure: compile errors, all classes restored", true, "", false, 0, true},
        {"neither word", "Script vs. class name mismatch (a/b)", true, "", false, 0, false},
        {"other severity", path + "(3) : Note, x", true, "", false, 0, false},
        {"path in another case", "/data/ws/Classes/Foo.vsc(3) : Error, x", true, "", false, 3, true},
        {"carriage return", path + "(3) : Error, x\r", true, "", false, 0, true},
        {"line feed inside", path + "(3) : Warning, x\ny", true, "", false, 0, false},
        {"a megabyte of text", path + "(5) : Warning, " + longTail, true, "Foo(7) : Warning, " + longTail, true, 7,
         false},
        {"a megabyte that never matches", longNoMatch, true, "", false, 0, false},
        {"twenty digits", path + "(12345678901234567890) : Error, x", true, "", false, 0, true},
        {"beyond 32 bits", path + "(2147483648) : Warning, x", true, "", false, 0, false},
        {"offset past 32 bits", path + "(2147483647) : Warning, x", true, "", false, 0, false},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.what);
        // A new workspace for each case keeps messages of earlier cases out of the size checks.
        OffsetWorkspace workspace;
        workspace.setOffset(&foo, 2);
        workspace.parseCompilerMessage(c.line, paths);
        if (!c.produces) {
            EXPECT_TRUE(workspace.messages().empty());
            continue;
        }
        ASSERT_EQ(workspace.messages().size(), 1u);
        const editor::ScriptMessage& message = workspace.messages().back();
        EXPECT_EQ(message.text, c.text.empty() ? c.line : c.text);
        EXPECT_EQ(message.scriptClass, c.hasClass ? &foo : nullptr);
        EXPECT_EQ(message.line, c.number);
        EXPECT_EQ(message.isError, c.isError);
    }
}

// The matcher against the library's regular expression over every
// combination of short parts.
TEST(CompilerMessages, MatcherAgreesWithTheExpression) {
    const std::regex expression(R"(^(.*)\((\d+)\) : (Error|Warning), (.*)$)", std::regex::ECMAScript);
    const char* files[] = {"", "a", "a(1)", "x(", "((", "f\r"};
    const char* numbers[] = {"", "1", "042", "1a", "\xd9\xa3"};
    const char* middles[] = {") : ", "):", ") :  "};
    const char* severities[] = {"Error", "Warning", "Note", "error", "Errors"};
    const char* separators[] = {", ", ",", " ,"};
    const char* tails[] = {"", "t", "b(2) : Warning, c", "\r", "x\n", "(9) : Error, z"};
    size_t matched = 0;
    for (const char* file : files)
        for (const char* number : numbers)
            for (const char* middle : middles)
                for (const char* severity : severities)
                    for (const char* separator : separators)
                        for (const char* tail : tails) {
                            // The lists multiply to 8100 lines. The line must stay a named string,
                            // because groups holds iterators into it.
                            const std::string line = std::string(file) + "(" + number + middle + severity +
                                                     separator + tail;
                            std::smatch groups;
                            const bool expected = std::regex_search(line, groups, expression);
                            std::optional<editor::CompilerLineParts> parts = editor::matchCompilerLine(line);
                            ASSERT_EQ(parts.has_value(), expected) << line;
                            if (!expected) continue;
                            ++matched;
                            EXPECT_EQ(parts->file, groups.str(1)) << line;
                            EXPECT_EQ(parts->line, groups.str(2)) << line;
                            EXPECT_EQ(parts->severity, groups.str(3)) << line;
                            EXPECT_EQ(parts->text, groups.str(4)) << line;
                        }
    // Guards against an agreement in which both sides reject everything.
    EXPECT_GT(matched, 50u);

    // The file part runs to the last severity that lets the rest match.
    std::optional<editor::CompilerLineParts> parts = editor::matchCompilerLine("a(1) : Error, b(2) : Warning, c");
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->file, "a(1) : Error, b");
    EXPECT_EQ(parts->line, "2");
    EXPECT_EQ(parts->severity, "Warning");
    EXPECT_EQ(parts->text, "c");
}

TEST(ScriptNames, ValidNamesAndCaseFreeEquality) {
    EXPECT_TRUE(editor::isValidScriptName("_Foo2"));
    EXPECT_TRUE(editor::isValidScriptName("x"));
    for (const char* bad : {"", "2Foo", "a b", "a.b", "\x80", "Fo\xc3\xa9"})
        EXPECT_FALSE(editor::isValidScriptName(bad)) << bad;

    // Folding covers ASCII letters only. '[' and '{' differ by the same 0x20 bit as 'A' and 'a',
    // so folding by that bit alone would wrongly join them, and the bytes of an accented letter
    // must match exactly.
    EXPECT_TRUE(editor::equalsNoCase("MyClass", "MYCLASS"));
    EXPECT_FALSE(editor::equalsNoCase("MyClass", "MyClass2"));
    EXPECT_FALSE(editor::equalsNoCase("a[", "A{")); // '[' and '{' are not a case pair
    EXPECT_FALSE(editor::equalsNoCase("\xc3\xa9", "\xc3\x89"));
}

} // namespace
} // namespace vc::test
