/*
 * Splits script text into coloured runs one line at a time, and holds the text conversion and
 * scroll arithmetic of an editing view. scanScriptLine is the core: the comment state it returns
 * for one line must be passed in for the next. rebuildLineIndex runs it over the buffer and stores
 * that state per line, so a single line can later be coloured through scriptLineRuns without
 * scanning from the top. The index must be rebuilt after each change of the text, since line and
 * requestedLinePosition rely on it.
 */
#include "editor/workspace/script_colouring.h"

#include <algorithm>

namespace vc::editor {

namespace {

bool isWordByte(unsigned char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '_';
}

// The offset of the first "*/" whose "*" lies at or after `from`; npos when none.
size_t commentEnd(std::string_view line, size_t from) {
    // The bound i + 1 < size keeps the second byte in range, also for an empty line, where size -
    // 1 would wrap round.
    for (size_t i = from; i + 1 < line.size(); ++i)
        if (line[i] == '*' && line[i + 1] == '/') return i;
    return std::string_view::npos;
}

// Red sits in the lowest byte and full alpha in the highest, so (230, 170, 100) gives 0xFF64AAE6.
// Each part must be at most 255, or it spills into the next.
constexpr uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) {
    return r | (g << 8) | (b << 16) | (0xFFu << 24);
}

} // namespace

const KeywordSet& scriptKeywords() {
    // Entries must be in lower case, because isScriptKeyword lowers the word before it looks it
    // up.
    static const KeywordSet words = {
        "abstract", "array",     "assert",     "auto",           "bool",         "break",
        "byte",     "case",      "class",      "coerce",         "config",       "const",
        "continue", "default",   "defaultproperties", "do",      "editconst",    "else",
        "enum",     "event",     "exec",       "expands",        "export",       "extends",
        "false",    "final",     "float",      "for",            "foreach",      "function",
        "global",   "globalconfig", "goto",    "guid",           "if",           "ignores",
        "input",    "int",       "intrinsic",  "iterator",       "latent",       "local",
        "localized", "name",     "native",     "nativereplication", "new",       "noexport",
        "none",     "nousercreate", "operator", "optional",      "out",          "perobjectconfig",
        "postoperator", "preoperator", "private", "reliable",    "replication",  "return",
        "safereplace", "self",   "simulated",  "singular",       "skip",         "state",
        "static",   "stop",      "string",     "struct",         "super",        "switch",
        "transient", "travel",   "true",       "unreliable",     "until",        "var",
        "while",    "within"};
    return words;
}

bool isScriptKeyword(std::string_view word) {
    // No keyword is longer than this, so longer words need no lookup.
    constexpr size_t longest = 17;
    if (word.size() > longest) return false;
    char lower[longest];
    for (size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        lower[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    const KeywordSet& words = scriptKeywords();
    return words.find(std::string_view(lower, word.size())) != words.end();
}

uint32_t tokenColour(TokenKind kind) {
    switch (kind) {
    case TokenKind::Comment: return rgba(110, 190, 110);
    case TokenKind::Number: return rgba(180, 220, 140);
    case TokenKind::String: return rgba(230, 170, 100);
    case TokenKind::Name: return rgba(200, 160, 230);
    case TokenKind::Keyword: return rgba(110, 170, 255);
    case TokenKind::Directive: return rgba(220, 130, 220);
    case TokenKind::Plain: break;
    }
    // Plain text gets 0, which no colour above can equal because their alpha is 255.
    return 0;
}

// Returns whether a block comment is still open at the end of the line. The runs handed to the
// sink are in order and cover the line without gaps; an empty line gives none. A null sink leaves
// only the comment state to be computed.
bool scanScriptLine(std::string_view line, bool inComment, const std::function<void(const TokenRun&)>* sink) {
    const size_t n = line.size();
    auto emit = [&](TokenKind kind, size_t start, size_t end) {
        if (sink && end > start) (*sink)(TokenRun{kind, start, end});
    };
    size_t i = 0;
    if (inComment) {
        const size_t close = commentEnd(line, 0);
        if (close == std::string_view::npos) {
            emit(TokenKind::Comment, 0, n);
            return true;
        }
        i = close + 2;
        emit(TokenKind::Comment, 0, i);
    }
    // Only spaces and tabs so far: a "#" here starts a directive.
    bool blanksOnly = i == 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        const size_t start = i;
        if (c == '/' && i + 1 < n && line[i + 1] == '/') {
            emit(TokenKind::Comment, i, n);
            return false;
        }
        if (c == '/' && i + 1 < n && line[i + 1] == '*') {
            const size_t close = commentEnd(line, i + 1);
            if (close == std::string_view::npos) {
                emit(TokenKind::Comment, i, n);
                return true;
            }
            i = close + 2;
            emit(TokenKind::Comment, start, i);
        } else if (c == '"' || c == '\'') {
            ++i;
            while (i < n) {
                if (line[i] == '\\') {
                    // Steps over the escaped byte, so \" does not end the string. A backslash as
                    // the last byte takes i one past the end, which the min below corrects.
                    i += 2;
                } else if (static_cast<unsigned char>(line[i]) == c) {
                    ++i;
                    break;
                } else {
                    ++i;
                }
            }
            // A quote left open ends with the line; unlike a block comment, it is not carried to
            // the next one.
            i = std::min(i, n);
            emit(c == '"' ? TokenKind::String : TokenKind::Name, start, i);
        } else if (isAsciiDigit(c)) {
            // Letters and dots are taken in, so 0x1F and 1.5f are one run each; a sign before the
            // number is a plain run of its own.
            while (i < n && (isAsciiLetter(static_cast<unsigned char>(line[i])) ||
                             isAsciiDigit(static_cast<unsigned char>(line[i])) || line[i] == '.'))
                ++i;
            emit(TokenKind::Number, start, i);
        } else if (isAsciiLetter(c) || c == '_') {
            while (i < n && isWordByte(static_cast<unsigned char>(line[i])))
                ++i;
            // Without a sink the keyword lookup would be wasted, so it is skipped.
            if (sink)
                emit(isScriptKeyword(line.substr(start, i - start)) ? TokenKind::Keyword : TokenKind::Plain, start,
                     i);
        } else if (c == '#' && blanksOnly) {
            emit(TokenKind::Directive, i, n);
            return false;
        } else {
            // Moves on by one byte whatever it is, so the loop always comes to an end.
            ++i;
            emit(TokenKind::Plain, start, i);
        }
        blanksOnly = blanksOnly && (c == ' ' || c == '\t');
    }
    return false;
}

std::vector<TokenRun> scriptLineRuns(std::string_view line, bool inComment, bool* endsInComment) {
    std::vector<TokenRun> runs;
    const std::function<void(const TokenRun&)> sink = [&runs](const TokenRun& run) { runs.push_back(run); };
    const bool open = scanScriptLine(line, inComment, &sink);
    if (endsInComment) *endsInComment = open;
    return runs;
}

// The view leaves out the newline and is valid only until text changes. For "ab\ncd" the starts
// are {0, 3}, giving "ab" and "cd". The index i must be below lineStarts.size().
std::string_view ScriptBuffer::line(size_t i) const {
    const size_t start = lineStarts[i];
    const size_t end = i + 1 < lineStarts.size() ? lineStarts[i + 1] - 1 : text.size();
    return std::string_view(text).substr(start, end - start);
}

void ScriptBuffer::rebuildLineIndex(const TextWidth& width) {
    // There is always at least one line, even for empty text, and a trailing newline adds an empty
    // last one.
    lineStarts.assign(1, 0);
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        lineStarts.push_back(at + 1);
    lineInComment.clear();
    lineInComment.reserve(lineStarts.size());
    widestLine = 0.0f;
    bool inComment = false;
    for (size_t i = 0; i < lineStarts.size(); ++i) {
        // Stored before the line is scanned: the flag tells whether the line begins inside a
        // comment, not how it ends.
        lineInComment.push_back(inComment ? 1 : 0);
        const std::string_view text = line(i);
        inComment = scanScriptLine(text, inComment, nullptr);
        widestLine = std::max(widestLine, width(text));
    }
}

std::string stripCarriageReturns(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// Expects text with bare newlines, as stripCarriageReturns leaves it; an existing CR LF would
// become CR CR LF.
std::string withCarriageReturns(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

namespace {

// First of 256 private-use characters, U+F700 to U+F7FF, each standing for one raw byte.
constexpr uint32_t byteEscapes = 0xF700;

bool isContinuation(std::string_view text, size_t at) {
    return at < text.size() && (uint8_t(text[at]) & 0xC0) == 0x80;
}

// The three-byte character at `at` (lead byte checked by the caller).
uint32_t threeByteCharacter(std::string_view text, size_t at) {
    return (uint32_t(uint8_t(text[at]) & 0x0F) << 12) | (uint32_t(uint8_t(text[at + 1]) & 0x3F) << 6) |
           uint32_t(uint8_t(text[at + 2]) & 0x3F);
}

// The length of the character at `at` when the field keeps it as it is; 0
// when its first byte must be escaped.
size_t keptCharacterLength(std::string_view text, size_t at) {
    const uint8_t lead = uint8_t(text[at]);
    // A zero byte is escaped too, so the field text never contains a terminator in its middle.
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) return isContinuation(text, at + 1) ? 2 : 0;
    if (lead < 0xE0 || lead > 0xEF || !isContinuation(text, at + 1) || !isContinuation(text, at + 2)) return 0;
    const uint32_t c = threeByteCharacter(text, at);
    // Rejects overlong forms, surrogates and the escape range itself. Real text in that range is
    // escaped byte by byte, so decoding cannot mistake it for an escape.
    const bool kept = c >= 0x800 && (c < 0xD800 || c > 0xDFFF) && (c < byteEscapes || c > byteEscapes + 0xFF);
    return kept ? 3 : 0;
}

} // namespace

std::string fieldTextFromBytes(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t at = 0; at < bytes.size();) {
        if (const size_t length = keptCharacterLength(bytes, at)) {
            out.append(bytes.substr(at, length));
            at += length;
            continue;
        }
        // Byte 0xE9 becomes U+F7E9, stored as EF 9F A9. Only one byte is consumed, so the next is
        // judged afresh.
        const uint32_t c = byteEscapes + uint8_t(bytes[at++]);
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
    return out;
}

std::string bytesFromFieldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        // The whole escape range encodes with lead byte 0xEF, so other bytes can be copied without
        // decoding.
        if (uint8_t(text[at]) == 0xEF && isContinuation(text, at + 1) && isContinuation(text, at + 2)) {
            const uint32_t c = threeByteCharacter(text, at);
            if (c >= byteEscapes && c <= byteEscapes + 0xFF) {
                out += char(c - byteEscapes);
                at += 3;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

size_t lineNumberAt(const std::vector<uint64_t>& lineStarts, uint64_t offset) {
    return size_t(std::upper_bound(lineStarts.begin(), lineStarts.end(), offset) - lineStarts.begin());
}

int32_t requestedLinePosition(const ScriptBuffer& buffer, int32_t textLength) {
    // requestedLine counts from 1, and a number past the end falls back to the last line. The
    // index must already be built, as an empty one has no last line.
    const size_t line = std::min(size_t(buffer.requestedLine - 1), buffer.lineStarts.size() - 1);
    return int32_t(std::min<uint64_t>(uint64_t(std::max(textLength, 0)), buffer.lineStarts[line]));
}

VisibleLines visibleLines(float scrollY, float paddingY, float fontSize, float viewHeight, size_t lineCount) {
    // Written as a negated comparison so that NaN is caught along with zero and negative sizes,
    // before the divisions.
    if (!(fontSize > 0.0f)) return {0, 0};
    const float top = (scrollY - paddingY) / fontSize;
    const size_t first = top > 0.0f ? size_t(top) : 0;
    const float rows = viewHeight / fontSize;
    const size_t count = rows > 0.0f ? size_t(rows) : 0;
    // The two extra lines cover those cut off at the top and bottom edges. Scroll 100, padding 4,
    // font 16 and height 64 give first 6 and end 12, with end exclusive.
    const size_t end = std::min(first + count + 2, lineCount);
    // When the view is scrolled past the text, first is pulled back to end and the range is empty.
    return {std::min(first, end), end};
}

float requestedLineScroll(int32_t line, float fontSize, float viewHeight) {
    return std::max(0.0f, float(line - 1) * fontSize - viewHeight * 0.5f);
}

CaretScroll caretScroll(CaretScroll scroll, float caretX, float caretY, float fontSize, float viewHeight,
                        float visibleWidth) {
    // Vertically the view moves just far enough to show the caret's line: with font 16 and height
    // 160, a caret at 200 moves a scroll of 0 to 56.
    if (scroll.y > caretY)
        scroll.y = caretY;
    else if (caretY + fontSize > scroll.y + viewHeight)
        scroll.y = caretY + fontSize - viewHeight;
    // Sideways the view jumps further, leaving four font sizes of room, so typing on does not
    // scroll at every character. With font 16 and width 400, a caret at 500 moves a scroll of 0 to
    // 164.
    if (scroll.x > caretX)
        scroll.x = std::max(0.0f, caretX - 4.0f * fontSize);
    else if (caretX + fontSize > scroll.x + visibleWidth)
        scroll.x = caretX + 4.0f * fontSize - visibleWidth;
    return scroll;
}

} // namespace vc::editor
