/*
 * Turns script text into tokens for the compiler. The character readers keep one step of undo in
 * prevPos and prevLine, and getToken builds on them to read a word, number, name, string or
 * symbol. A word then goes through makeIdentifierConstant, which may read on through the
 * compiler's own matching calls and turn the token into a constant such as a vector, an enum tag
 * or an object reference. Malformed text is reported by throwing a compile error, so callers get
 * either a whole token or none at all.
 */
#include "compiler/script_compiler.h"

#include "compiler/class_index.h"
#include "compiler/keywords.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <locale.h>

namespace vc::compiler {

namespace {

// Both limits are inclusive: a word of 64 characters or a string of 255 passes, and one character
// more throws.
constexpr size_t kMaxIdentifier = 64;
constexpr size_t kMaxString = 255;

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}
bool isIdentifierStart(uint8_t c) {
    return isLetter(c) || c == '_';
}
bool isIdentifierChar(uint8_t c) {
    return isLetter(c) || isDigit(c) || c == '_';
}
bool isBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
uint8_t toUpper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
}

// Numbers in script text never follow the process locale: a comma-decimal
// locale must not turn 1.5 into 1.
locale_t cNumericLocale() {
    // Made once and kept, so that the parse functions can name the locale per call and leave the
    // process locale alone.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// The second characters that extend a first one into a two-character symbol.
bool joinsSymbol(uint8_t first, uint8_t second) {
    switch (first) {
    case '<':
        return second == '<' || second == '=';
    case '>':
        return second == '=' || second == '>';
    case '!':
        return second == '=';
    case '+':
        return second == '+' || second == '=';
    case '-':
        return second == '-' || second == '=';
    case '*':
        return second == '=' || second == '*';
    case '/':
        return second == '=';
    case '&':
        return second == '&';
    case '|':
        return second == '|';
    case '^':
        return second == '^';
    case '=':
        return second == '=';
    case '~':
        return second == '=';
    default:
        return false;
    }
}

float parseScriptFloat(const std::string& text) {
    return float(strtod_l(text.c_str(), nullptr, cNumericLocale()));
}

// The narrowing keeps the low 32 bits instead of clamping: where long has 64 bits, 0xFFFFFFFF is
// read as 4294967295 and becomes -1. That lets a hex literal spell any 32-bit pattern.
int32_t parseScriptInt(const std::string& text, int base) {
    return int32_t(uint32_t(uint64_t(strtol_l(text.c_str(), nullptr, base, cNumericLocale()))));
}

// Declared ahead because getToken calls it, while its definition further down needs the helpers
// there.
void makeIdentifierConstant(ScriptCompiler& compiler, Token& token, const PropertyType* expected);

} // namespace

// Reads one character as it stands, comments included. At the end it returns 0 and leaves inputPos
// at textLength + 1, while prevPos holds textLength, so ungetChar after the end goes back to the
// end and not onto the last character.
unsigned char ScriptCompiler::getChar() {
    prevPos = inputPos;
    prevLine = inputLine;
    if (inputPos < textLength) {
        const uint8_t c = uint8_t(text[inputPos++]);
        if (c == '\n') inputLine = prevLine + 1;
        return c;
    }
    // One step past the end marks the end as read; never further.
    if (inputPos == textLength) ++inputPos;
    return 0;
}

// Reads one character with block comments removed. Comments nest, so depth has to return to zero
// before a character is handed out. prevPos is set once, before the first comment, so ungetChar
// goes back over the skipped comments as well. Line breaks inside a comment are still counted but
// not returned.
unsigned char ScriptCompiler::getCharSkippingComments() {
    prevPos = inputPos;
    prevLine = inputLine;
    int depth = 0;
    for (;;) {
        if (inputPos >= textLength) {
            if (inputPos == textLength) ++inputPos;
            if (depth > 0) detail::throwCompileError("End of script encountered inside comment");
            return 0;
        }
        const uint8_t c = uint8_t(text[inputPos++]);
        const uint8_t next = inputPos < textLength ? uint8_t(text[inputPos]) : 0;
        if (c == '\n') {
            ++inputLine;
            if (depth == 0) return c;
        } else if (c == '/') {
            if (next == '*') {
                ++depth;
                ++inputPos;
                if (inputPos >= textLength)
                    detail::throwCompileError("End of script encountered inside comment");
            } else if (depth == 0) {
                return c;
            }
        } else if (c == '*') {
            if (next == '/') {
                if (depth == 0) detail::throwCompileError("Unexpected '*/' outside of comment");
                --depth;
                ++inputPos;
            } else if (depth == 0) {
                return c;
            }
        } else if (depth == 0) {
            return c;
        } else if (c == 0) {
            detail::throwCompileError("End of script encountered inside comment");
        }
    }
}

unsigned char ScriptCompiler::getLeadingChar() {
    for (;;) {
        const uint8_t c = getCharSkippingComments();
        if (isBlank(c)) continue;
        if (c == '/' && inputPos < textLength && text[inputPos] == '/') {
            while (!isLineEnd(getChar())) {
            }
            continue;
        }
        return c;
    }
}

unsigned char ScriptCompiler::getCharRaw(bool raw) {
    return raw ? getChar() : getCharSkippingComments();
}

// Undoes the last read only. Every read overwrites prevPos and prevLine, so a second call in a row
// changes nothing and two characters can't be given back.
void ScriptCompiler::ungetChar() {
    inputPos = prevPos;
    inputLine = prevLine;
}

// Reads the next token and returns false at the end of the text, leaving the position there so
// that the end can be read again. With noConsts, words stay identifiers, a sign is not joined to a
// following digit and a single quote is a plain symbol. compileOperators depends on this: in "a
// -1" it must see the symbol "-" and not the constant -1. Unsigned numbers and double-quoted
// strings are constants in either mode.
bool ScriptCompiler::getToken(Token& token, const PropertyType* expected, bool noConsts) {
    token = Token();
    const uint8_t c = getLeadingChar();
    const uint8_t next = inputPos < textLength ? uint8_t(text[inputPos]) : 0;
    if (c == 0) {
        ungetChar();
        return false;
    }
    // Taken before anything else is read, since the next read moves prevPos. A block comment
    // directly in front of the token lies after this position.
    token.startPos = prevPos;
    token.startLine = prevLine;

    if (isIdentifierStart(c)) {
        std::string word(1, char(c));
        for (;;) {
            if (word.size() > kMaxIdentifier)
                detail::throwCompileError("Identifer length exceeds maximum of 64");
            const uint8_t more = getCharSkippingComments();
            if (!isIdentifierChar(more)) break;
            word += char(more);
        }
        ungetChar();
        token.text = word;
        token.type = TokenType::Identifier;
        // The keyword table interns the literal words, so build it before the lookup.
        keywords();
        token.name = findName(word);
        if (!noConsts) makeIdentifierConstant(*this, token, expected);
        return true;
    }

    // A sign belongs to the number only if a digit follows it at once, so "- 1" yields the symbol
    // "-" first.
    if (isDigit(c) || ((c == '+' || c == '-') && isDigit(next) && !noConsts)) {
        std::string word;
        bool isFloat = false;
        bool isHex = false;
        uint8_t ch = c;
        for (;;) {
            word += char(ch);
            if (ch == '.') isFloat = true;
            if (ch == 'X') isHex = true;
            if (word.size() > kMaxIdentifier)
                detail::throwCompileError("Number length exceeds maximum of 64");
            // Upper case lets one test cover both spellings of the hex digits and the X. The
            // letters A to F are taken even without an X: "1.5f" is collected as "1.5F", and
            // strtod stops at the F and gives 1.5.
            ch = toUpper(getCharSkippingComments());
            if (!(ch == '.' || isDigit(ch) || (ch >= 'A' && ch <= 'F') || ch == 'X')) break;
        }
        ungetChar();
        token.text = word;
        token.type = TokenType::Constant;
        if (isFloat) {
            token.kind = TypeKind::Float;
            token.floatValue = parseScriptFloat(word);
        } else {
            token.kind = TypeKind::Int;
            // Base 0 makes strtol read the 0X prefix itself, so "0X1F" gives 31. Without an X the
            // base is fixed at 10, so a leading zero does not mean octal: "010" gives 10.
            token.intValue = parseScriptInt(word, isHex ? 0 : 10);
        }
        return true;
    }

    if (c == '\'' && !noConsts) {
        std::string word;
        for (;;) {
            const uint8_t ch = getCharSkippingComments();
            if (ch == '\'') break;
            if (!(isIdentifierChar(ch) || ch == ' ')) detail::throwCompileError("Illegal character in name");
            word += char(ch);
            if (word.size() > kMaxIdentifier) detail::throwCompileError("Name length exceeds maximum of 64");
        }
        token.text = word;
        token.type = TokenType::Constant;
        token.kind = TypeKind::Name;
        // Interned, not just looked up as for words and symbols, because a name constant may be
        // the first use of that name.
        token.nameValue = Name::intern(word);
        return true;
    }

    if (c == '"') {
        std::string value;
        for (;;) {
            uint8_t ch = getChar();
            if (ch == '"') break;
            // A backslash makes the next character literal, which is how a quote or a backslash
            // gets into a string; "\n" gives the letter n. The line end test comes after this, so
            // a backslash can't carry a string over to the next line.
            if (ch == '\\') ch = getChar();
            if (isLineEnd(ch)) detail::throwCompileError("Unterminated string constant");
            value += char(ch);
            if (value.size() > kMaxString)
                detail::throwCompileError("String constant exceeds maximum of 255 characters");
        }
        token.type = TokenType::Constant;
        token.kind = TypeKind::Str;
        token.stringValue = std::move(value);
        return true;
    }

    std::string word(1, char(c));
    const uint8_t second = getCharSkippingComments();
    if (joinsSymbol(c, second)) {
        word += char(second);
        // Of the symbols, ">>" alone can grow to three characters. If the third is no ">", one
        // undo gives back just that character and ">>" stays consumed.
        if (c == '>' && second == '>') {
            if (getCharSkippingComments() == '>')
                word += '>';
            else
                ungetChar();
        }
    } else {
        ungetChar();
    }
    token.text = word;
    token.type = TokenType::Symbol;
    // A symbol that was not interned before gets the none name, which compileOperators takes as
    // the end of the operators.
    token.name = findName(word);
    return true;
}

} // namespace vc::compiler

namespace vc::compiler {

namespace {

void fail(const std::string& message) {
    detail::throwCompileError(message);
}

void setConstant(Token& token, int32_t kind) {
    token.type = TokenType::Constant;
    token.kind = kind;
}

// Class'Package.Group.Name' after the class name: an object constant.
void readObjectReference(ScriptCompiler& compiler, Token& token) {
    ClassIndex& index = *compiler.classIndex;
    UClass* objectClass = index.findObject(token.text);
    // The token stays an identifier here, and the quote has not been consumed yet.
    if (!objectClass) return;
    // Actors live in levels, never in script packages, so they are no constants.
    const UClass* actorClass = index.findObject("Actor");
    if (actorClass && objectClass->isChildOf(actorClass)) return;
    compiler.matchSymbol("'");
    const std::string className = objectClass->name.toString();
    std::string path;
    for (;;) {
        Token part;
        if (!compiler.getIdentifier(part, true)) fail("Missing " + className + " name");
        path += part.text;
        // Each round adds one part, so Pkg.Group.Name is built up as "Pkg", "Pkg.Group" and
        // "Pkg.Group.Name".
        if (!compiler.matchSymbol(".")) break;
        path += '.';
    }
    UObject* object = findObjectByPath(objectClass, path);
    if (!object) fail("Can't find " + className + " '" + path + "'");
    if (!compiler.matchSymbol("'")) fail("Missing single quote after " + className + " name");
    setConstant(token, TypeKind::Object);
    token.objectValue = object;
    // The object's actual class is recorded, which may be more derived than the class written in
    // front of the quote. If the object is itself a class, metaClass holds it too.
    token.object = object->objectClass;
    token.metaClass = object->objectClass == objects::classClass() ? static_cast<UClass*>(object) : nullptr;
}

// Tries each constant form in turn and leaves the token an identifier if none fits. Vect and Rot
// count only with "(" after them, so as bare words they fall through to the later tests. Once the
// bracket is matched there is no way back: a missing part throws.
void makeIdentifierConstant(ScriptCompiler& compiler, Token& token, const PropertyType* expected) {
    const Keywords& words = keywords();
    if (token.name == words.Vect && compiler.matchSymbol("(")) {
        Vector value;
        if (!compiler.getConstFloat(value.X)) fail("Missing X component of vector");
        if (!compiler.matchSymbol(",")) fail("Missing ',' in vector");
        if (!compiler.getConstFloat(value.Y)) fail("Missing Y component of vector");
        if (!compiler.matchSymbol(",")) fail("Missing ',' in vector");
        if (!compiler.getConstFloat(value.Z)) fail("Missing Z component of vector");
        if (!compiler.matchSymbol(")")) fail("Missing ')' in vector");
        setConstant(token, TypeKind::Struct);
        token.object = compiler.classIndex->findStruct("Vector");
        token.vectorValue = value;
        return;
    }
    if (token.name == words.Rot && compiler.matchSymbol("(")) {
        Rotator value;
        if (!compiler.getConstInt(value.Pitch, nullptr)) fail("Missing Pitch component of rotation");
        if (!compiler.matchSymbol(",")) fail("Missing ',' in rotation");
        if (!compiler.getConstInt(value.Yaw, nullptr)) fail("Missing Yaw component of rotation");
        if (!compiler.matchSymbol(",")) fail("Missing ',' in rotation");
        if (!compiler.getConstInt(value.Roll, nullptr)) fail("Missing Roll component of rotation");
        if (!compiler.matchSymbol(")")) fail("Missing ')' in rotation");
        setConstant(token, TypeKind::Struct);
        token.object = compiler.classIndex->findStruct("Rotator");
        token.rotatorValue = value;
        return;
    }
    if (token.name == words.True || token.name == words.False) {
        setConstant(token, TypeKind::Bool);
        token.boolValue = token.name == words.True ? 1 : 0;
        return;
    }
    if (token.name == words.ArrayCount) {
        // The argument is compiled for its type alone, which still needs code
        // to be written into: outside a body there is none.
        if (!compiler.codeTarget) fail("'ArrayCount' is not allowed here");
        PropertyType argument;
        compiler.compileRequiredExpression(argument, "'ArrayCount'");
        if (argument.arrayDim < 2) fail("ArrayCount argument is not an array");
        setConstant(token, TypeKind::Int);
        token.intValue = argument.arrayDim;
        return;
    }
    // Compared by text, because findName gives the none name for unknown words too and the name
    // could not tell them apart.
    if (equalsIgnoreCase(token.text, "None")) {
        setConstant(token, TypeKind::Object);
        token.objectValue = nullptr;
        return;
    }
    // Enum tags are recognized only where the caller expects a byte of a known enum. The value is
    // the tag's position in the list, so the third tag becomes 2. Elsewhere the word stays an
    // identifier.
    if (expected && expected->kind == TypeKind::Byte && !token.name.isNone()) {
        if (UEnum* tags = expected->enumType()) {
            const auto found = std::find(tags->names.begin(), tags->names.end(), token.name);
            if (found != tags->names.end()) {
                setConstant(token, TypeKind::Byte);
                token.object = tags;
                token.byteValue = uint8_t(found - tags->names.begin());
                return;
            }
        }
    }
    if (compiler.classIndex && compiler.peekSymbol("'")) readObjectReference(compiler, token);
}

} // namespace

} // namespace vc::compiler
