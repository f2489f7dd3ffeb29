#pragma once

// How the script editor colours a class source: the token rules that split a
// line into runs, the keyword set, the line index of an open buffer, and the
// small geometry of which lines a view shows and where it scrolls. No GUI
// code: text widths come through a measuring function the caller binds to its
// font.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vc {
class UClass;
}

namespace vc::editor {

// Letters and digits of script text are the ASCII ones.
inline bool isAsciiDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
inline bool isAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

enum class TokenKind : uint8_t { Plain, Comment, Number, String, Name, Keyword, Directive };

// One token of a line: bytes [start, end) of the line.
struct TokenRun {
    TokenKind kind = TokenKind::Plain;
    size_t start = 0;
    size_t end = 0;
    bool operator==(const TokenRun&) const = default;
};

// Hashes byte strings and views alike, so a word is looked up without a copy.
struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using KeywordSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The 80 lower-case keywords; built on the first call.
const KeywordSet& scriptKeywords();
// Whether the word is a keyword in any mix of cases.
bool isScriptKeyword(std::string_view word);

// The RGBA colour of a token kind (red in the low byte, as the GUI packs
// colours); 0 for plain text, which is not drawn over.
uint32_t tokenColour(TokenKind kind);

// Scans one line (without its LF) by the token rules, starting inside a block
// comment when `inComment`; hands every run to `sink` in order (plain words as
// one run, other plain bytes one run each) and returns whether the line ends
// inside an unclosed block comment. A null sink only follows the comment state.
bool scanScriptLine(std::string_view line, bool inComment, const std::function<void(const TokenRun&)>* sink);
// The runs of one line, for callers that want them as a list.
std::vector<TokenRun> scriptLineRuns(std::string_view line, bool inComment, bool* endsInComment = nullptr);

// The width in pixels of a byte string at the current font, without wrapping.
using TextWidth = std::function<float(std::string_view)>;

// One class source open in the script editor.
struct ScriptBuffer {
    UClass* scriptClass = nullptr;
    // The edited source, LF line ends only, as the text field holds it
    // (fieldTextFromBytes).
    std::string text;
    // The source as last loaded from the class's script text, held the same way.
    std::string savedText;
    // Byte offset of every line's start; never empty.
    std::vector<uint64_t> lineStarts{0};
    // 1 where the line begins inside a block comment an earlier line opened.
    std::vector<uint8_t> lineInComment{0};
    float widestLine = 0.0f;
    // 1-based line the field's cursor is to move to; 0 = none.
    int32_t requestedLine = 0;
    bool scrollToRequested = false;
    // The field's cursor as a byte offset into text.
    int32_t cursor = 0;
    int32_t lastScrolledCursor = -1;

    bool modified() const { return text != savedText; }
    size_t lineCount() const { return lineStarts.size(); }
    // Line i without its LF.
    std::string_view line(size_t i) const;
    // Rebuilds lineStarts, lineInComment and widestLine from text.
    void rebuildLineIndex(const TextWidth& width);
};

// The text without any CR byte.
std::string stripCarriageReturns(std::string_view text);
// The text with a CR before every LF.
std::string withCarriageReturns(std::string_view text);
// The bytes as text that the GUI's text field holds and writes back
// unchanged: a byte that is no part of a character the field keeps (a NUL, a
// byte of a malformed or cut sequence or of a character past U+FFFF, or of a
// character U+F700..U+F7FF) becomes the character U+F700 + the byte. The field
// reads nothing past a cut sequence and turns no byte into another.
std::string fieldTextFromBytes(std::string_view bytes);
// The bytes back: each character U+F700..U+F7FF becomes its byte.
std::string bytesFromFieldText(std::string_view text);
// How many line starts lie at or before the offset: the 1-based line of it.
size_t lineNumberAt(const std::vector<uint64_t>& lineStarts, uint64_t offset);
// Where the field's cursor goes for a requested 1-based line: that line's
// start (the last line's for a line past the end), never past the text's end.
int32_t requestedLinePosition(const ScriptBuffer& buffer, int32_t textLength);

// The lines a view shows, [first, end).
struct VisibleLines {
    size_t first = 0;
    size_t end = 0;
};
VisibleLines visibleLines(float scrollY, float paddingY, float fontSize, float viewHeight, size_t lineCount);
// The scroll that centres the 1-based line in a view of that height.
float requestedLineScroll(int32_t line, float fontSize, float viewHeight);

// The scroll that keeps a caret at (caretX, caretY) of that font size visible.
struct CaretScroll {
    float x = 0.0f;
    float y = 0.0f;
};
CaretScroll caretScroll(CaretScroll scroll, float caretX, float caretY, float fontSize, float viewHeight,
                        float visibleWidth);

} // namespace vc::editor
