// The token rules, the keyword set, the line index and the view geometry of
// the script editor's colouring, measured with a fixed-advance font.

#include "editor/workspace/script_colouring.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vc::test {
namespace {

using editor::ScriptBuffer;
using editor::TokenKind;

// Eight pixels a byte, a tab four bytes wide: unlike any real font, so a
// width that skipped the measuring function would show.
float fixedWidth(std::string_view text) {
    float width = 0;
    for (char c : text)
        width += c == '\t' ? 32.0f : 8.0f;
    return width;
}

char kindLetter(TokenKind kind) {
    switch (kind) {
    case TokenKind::Plain: return 'p';
    case TokenKind::Comment: return 'c';
    case TokenKind::Number: return 'n';
    case TokenKind::String: return 's';
    case TokenKind::Name: return 'q';
    case TokenKind::Keyword: return 'k';
    case TokenKind::Directive: return 'd';
    }
    return '?';
}

// The runs of a line as "kind:text" joined by "|", blanks left out.
std::string describe(std::string_view line, bool inComment, bool* endsInComment) {
    std::string out;
    for (const editor::TokenRun& run : editor::scriptLineRuns(line, inComment, endsInComment)) {
        const std::string_view text = line.substr(run.start, run.end - run.start);
        if (run.kind == TokenKind::Plain && (text == " " || text == "\t")) continue;
        if (!out.empty()) out += '|';
        out += kindLetter(run.kind);
        out += ':';
        out += text;
    }
    return out;
}

TEST(ScriptTokens, LinesBecomeRuns) {
    struct Case {
        const char* line;
        bool inComment;
        const char* runs;
        bool endsInComment;
    };
    const Case cases[] = {
        {"/*/ x", false, "c:/*/|p:x", false},
        {"*/ word", true, "c:*/|p:word", false},
        {"still */ int", true, "c:still */|k:int", false},
        {"no end here", true, "c:no end here", true},
        {"a /* open", false, "p:a|c:/* open", true},
        {"a // c /*", false, "p:a|c:// c /*", false},
        {"  \t#exec a /* b", false, "d:#exec a /* b", false},
        {"a #b", false, "p:a|p:#|p:b", false},
        {"*/#x", true, "c:*/|p:#|p:x", false},
        {"\"a\\\"b", false, "s:\"a\\\"b", false},
        {"'x\\'", false, "q:'x\\'", false},
        {"\"/* no\" + x", false, "s:\"/* no\"|p:+|p:x", false},
        {"'/*", false, "q:'/*", false},
        {"s=\"a\\\\\"b", false, "p:s|p:=|s:\"a\\\\\"|p:b", false},
        {"Class CLASS classes class", false, "k:Class|k:CLASS|p:classes|k:class", false},
        {"12abc 0x1F 1.5e3 3.14", false, "n:12abc|n:0x1F|n:1.5e3|n:3.14", false},
        {"_x1 x1 -5", false, "p:_x1|p:x1|p:-|n:5", false},
        {"a/b/", false, "p:a|p:/|p:b|p:/", false},
        {"\xC3\xA9var", false, "p:\xC3|p:\xA9|k:var", false},
        {"", false, "", false},
        {"", true, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        bool open = !c.endsInComment;
        EXPECT_EQ(describe(c.line, c.inComment, &open), c.runs);
        EXPECT_EQ(open, c.endsInComment);
    }
    // Every byte of a line belongs to exactly one run, in order.
    const std::string line = "\tlocal int x; // c";
    size_t at = 0;
    for (const editor::TokenRun& run : editor::scriptLineRuns(line, false)) {
        EXPECT_EQ(run.start, at);
        at = run.end;
    }
    EXPECT_EQ(at, line.size());
}

TEST(ScriptTokens, KeywordSetHoldsExactlyTheEightyWords) {
    const char* words[] = {
        "abstract", "array", "assert", "auto", "bool", "break", "byte", "case", "class", "coerce", "config",
        "const", "continue", "default", "defaultproperties", "do", "editconst", "else", "enum", "event", "exec",
        "expands", "export", "extends", "false", "final", "float", "for", "foreach", "function", "global",
        "globalconfig", "goto", "guid", "if", "ignores", "input", "int", "intrinsic", "iterator", "latent",
        "local", "localized", "name", "native", "nativereplication", "new", "noexport", "none", "nousercreate",
        "operator", "optional", "out", "perobjectconfig", "postoperator", "preoperator", "private", "reliable",
        "replication", "return", "safereplace", "self", "simulated", "singular", "skip", "state", "static",
        "stop", "string", "struct", "super", "switch", "transient", "travel", "true", "unreliable", "until",
        "var", "while", "within"};
    const editor::KeywordSet& set = editor::scriptKeywords();
    EXPECT_EQ(set.size(), 80u);
    for (const char* word : words)
        EXPECT_EQ(set.count(word), 1u) << word;
    EXPECT_TRUE(editor::isScriptKeyword("DefaultProperties"));
    EXPECT_FALSE(editor::isScriptKeyword("defaultpropertiesx"));
    EXPECT_FALSE(editor::isScriptKeyword("public"));
}

TEST(ScriptLineIndex, StartsCommentsAndWidth) {
    struct Case {
        const char* text;
        std::vector<uint64_t> starts;
        std::vector<uint8_t> inComment;
        float widest;
    };
    const Case cases[] = {
        {"", {0}, {0}, 0.0f},
        {"a\n", {0, 2}, {0, 0}, 8.0f},
        {"/* a\nb */ c\nd", {0, 5, 12}, {0, 1, 0}, 48.0f},
        {"/*\n\n*/\n", {0, 3, 4, 7}, {0, 1, 1, 0}, 16.0f},
        {"#exec /*\nx", {0, 9}, {0, 0}, 64.0f},
        {"'/*\nx", {0, 4}, {0, 0}, 24.0f},
        // A tab measures as the font has it: 32 + 2 * 8 beats 4 * 8.
        {"\tab\nabcd", {0, 4}, {0, 0}, 48.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptBuffer buffer;
        buffer.text = c.text;
        buffer.rebuildLineIndex(fixedWidth);
        EXPECT_EQ(buffer.lineStarts, c.starts);
        EXPECT_EQ(buffer.lineInComment, c.inComment);
        EXPECT_EQ(buffer.widestLine, c.widest);
    }
    // A rebuild replaces the index of the earlier text.
    ScriptBuffer buffer;
    buffer.text = "/*\n\n";
    buffer.rebuildLineIndex(fixedWidth);
    buffer.text = "x";
    buffer.rebuildLineIndex(fixedWidth);
    EXPECT_EQ(buffer.lineStarts, std::vector<uint64_t>{0});
    EXPECT_EQ(buffer.lineInComment, std::vector<uint8_t>{0});
    EXPECT_EQ(buffer.widestLine, 8.0f);
}

TEST(ScriptView, VisibleLinesAndRunPlacement) {
    struct Case {
        float scrollY, paddingY, fontSize, viewHeight;
        size_t lines, first, end;
    };
    const Case cases[] = {
        {0, 3, 13, 130, 100, 0, 12},     // 130 / 13 = 10 rows, plus two
        {2, 3, 13, 130, 100, 0, 12},     // above the padding: first 0
        {133, 3, 13, 130, 100, 10, 22},  // (133 - 3) / 13 = 10
        {145, 3, 13, 129, 100, 10, 21},  // 10.9 and 9.9 truncate
        {1300, 3, 13, 130, 100, 99, 100}, // the end stops at the line count
        {0, 3, 13, 130, 5, 0, 5},
        {5000, 3, 13, 130, 5, 5, 5},     // scrolled past the text: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scrollY);
        const editor::VisibleLines lines = editor::visibleLines(c.scrollY, c.paddingY, c.fontSize, c.viewHeight,
                                                                c.lines);
        EXPECT_EQ(lines.first, c.first);
        EXPECT_EQ(lines.end, c.end);
    }
    // A run at byte k is placed at the width of the bytes before it.
    const std::string line = "\tint x; // c";
    std::vector<std::pair<TokenKind, float>> placed;
    for (const editor::TokenRun& run : editor::scriptLineRuns(line, false))
        if (editor::tokenColour(run.kind) != 0)
            placed.emplace_back(run.kind, 100.0f + fixedWidth(std::string_view(line).substr(0, run.start)));
    const std::vector<std::pair<TokenKind, float>> expected = {{TokenKind::Keyword, 132.0f},
                                                               {TokenKind::Comment, 188.0f}};
    EXPECT_EQ(placed, expected);
}

TEST(ScriptView, ScrollsToLinesAndFollowsTheCaret) {
    EXPECT_EQ(editor::requestedLineScroll(1, 13, 400), 0.0f);
    EXPECT_EQ(editor::requestedLineScroll(40, 13, 400), 39 * 13 - 200.0f);
    EXPECT_EQ(editor::requestedLineScroll(10, 13, 400), 0.0f);

    struct Case {
        editor::CaretScroll scroll;
        float caretX, caretY;
        editor::CaretScroll expected;
    };
    const Case cases[] = {
        {{0, 0}, 10, 50, {0, 0}},         // visible: unchanged
        {{0, 100}, 10, 50, {0, 50}},      // above: top line
        {{0, 0}, 10, 300, {0, 113}},      // below: bottom line 300 + 13 - 200
        {{100, 0}, 60, 0, {8, 0}},        // left: four glyphs of margin
        {{100, 0}, 20, 0, {0, 0}},        // never below zero
        {{0, 0}, 400, 0, {152, 0}},       // right: 400 + 52 - 300
        {{0, 0}, 287, 0, {0, 0}},         // the caret's cell still fits
        {{0, 0}, 288, 0, {40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caretX + c.caretY * 1000);
        const editor::CaretScroll got = editor::caretScroll(c.scroll, c.caretX, c.caretY, 13, 200, 300);
        EXPECT_EQ(got.x, c.expected.x);
        EXPECT_EQ(got.y, c.expected.y);
    }
}

TEST(ScriptBufferText, FieldFormKeepsEveryByte) {
    // Escapes are U+F700 + byte: EF 9C 80 .. EF 9F BF.
    const std::string e2 = "\xEF\x9F\xA2", c3 = "\xEF\x9F\x83", f0 = "\xEF\x9F\xB0", x90 = "\xEF\x9E\x90";
    struct Case {
        std::string bytes;
        std::string field;
    };
    const Case cases[] = {
        {"plain ascii\n", "plain ascii\n"},
        {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"}, // whole two- and three-byte characters stay
        {"end\xE2", "end" + e2},                                   // a lead byte cut at the end
        {"end\xF0\x90", "end" + f0 + x90},                         // a four-byte character cut short
        {"caf\xE9 ok", "caf" + std::string("\xEF\x9F\xA9") + " ok"}, // a single-byte code page letter
        {"\xC3(", c3 + "("},                                       // a lead byte before no continuation
        {std::string("a\0b", 3), "a\xEF\x9C\x80" "b"},             // NUL would end the field's text
        {"\xC0\xAF", "\xEF\x9F\x80\xEF\x9E\xAF"},                  // overlong
        {"\xED\xA0\x80", "\xEF\x9F\xAD\xEF\x9E\xA0\xEF\x9E\x80"},  // a surrogate
        {"\xF0\x9F\x98\x80", "\xEF\x9F\xB0\xEF\x9E\x9F\xEF\x9E\x98\xEF\x9E\x80"}, // past U+FFFF
        {"\xEF\x9C\x80", "\xEF\x9F\xAF\xEF\x9E\x9C\xEF\x9E\x80"},  // an escape character itself
        {"\xEF\x9B\xBF\xEF\xA0\x80", "\xEF\x9B\xBF\xEF\xA0\x80"},  // its neighbours stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(editor::fieldTextFromBytes(c.bytes), c.field);
        EXPECT_EQ(editor::bytesFromFieldText(c.field), c.bytes);
    }
}

TEST(ScriptBufferText, LineEndsAndCursorLines) {
    EXPECT_EQ(editor::stripCarriageReturns("a\r\nb\r\r\n"), "a\nb\n");
    EXPECT_EQ(editor::withCarriageReturns("a\nb\n\n"), "a\r\nb\r\n\r\n");
    ScriptBuffer buffer;
    buffer.text = "ab\ncd\n";
    buffer.rebuildLineIndex(fixedWidth);
    const std::pair<uint64_t, size_t> lines[] = {{0, 1}, {2, 1}, {3, 2}, {5, 2}, {6, 3}, {99, 3}};
    for (const auto& [offset, line] : lines)
        EXPECT_EQ(editor::lineNumberAt(buffer.lineStarts, offset), line) << offset;
    // A requested line moves to its start; past the end, to the last line's;
    // never past the field's own text.
    const std::pair<int32_t, int32_t> requests[] = {{1, 0}, {2, 3}, {3, 6}, {12, 6}};
    for (const auto& [line, position] : requests) {
        buffer.requestedLine = line;
        EXPECT_EQ(editor::requestedLinePosition(buffer, int32_t(buffer.text.size())), position) << line;
    }
    buffer.requestedLine = 3;
    EXPECT_EQ(editor::requestedLinePosition(buffer, 4), 4);
}

} // namespace
} // namespace vc::test
