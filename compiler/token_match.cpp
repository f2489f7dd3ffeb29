/*
 * Turns the tokenizer's output into yes or no answers for the parser. A get or match call consumes
 * a token that fits and otherwise puts the reader back with rewindTo, so a caller can try one
 * alternative after another. The peek calls put it back in both cases, and the require calls turn
 * a failed match into a compile error. getLineText works below the tokens, on single characters.
 */
#include "compiler/script_compiler.h"

#include <cmath>

namespace vc::compiler {

namespace {

// Succeeds only for whole values: 3.0 gives 3, while 3.5 truncates to 3, converts back to 3.0 and
// is refused. The range test is a negated conjunction so that NaN fails it too. On failure out
// keeps its value.
bool integralFloat(float value, int32_t& out) {
    // Range first: converting a float outside int32 is undefined.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return false;
    const int32_t truncated = int32_t(value);
    if (float(truncated) != value) return false;
    out = truncated;
    return true;
}

} // namespace

// The start of a token may be that of a block comment right before it, so such a comment is read
// again too.
void ScriptCompiler::rewindTo(const Token& token) {
    inputPos = prevPos = token.startPos;
    inputLine = prevLine = token.startLine;
}

bool ScriptCompiler::getIdentifier(Token& token, bool noConsts) {
    if (!getToken(token, nullptr, noConsts)) return false;
    if (token.type == TokenType::Identifier) return true;
    rewindTo(token);
    return false;
}

bool ScriptCompiler::getSymbol(Token& token) {
    if (!getToken(token, nullptr, false)) return false;
    if (token.type == TokenType::Symbol) return true;
    rewindTo(token);
    return false;
}

bool ScriptCompiler::getConstInt(int32_t& value, const char* context) {
    Token token;
    if (getToken(token, nullptr, false)) {
        if (token.type == TokenType::Constant) {
            int32_t result = 0;
            bool ok = true;
            // A whole float counts as an integer, so 4.0 is read as 4. Any other constant is put
            // back; then a null context means a plain false, and a given one a compile error.
            if (token.kind == TypeKind::Int)
                result = token.intValue;
            else if (token.kind == TypeKind::Byte)
                result = token.byteValue;
            else if (token.kind != TypeKind::Float || !integralFloat(token.floatValue, result))
                ok = false;
            if (ok) {
                value = result;
                return true;
            }
        }
        rewindTo(token);
    }
    if (context) detail::throwCompileError(std::string(context) + ": Missing constant integer");
    return false;
}

bool ScriptCompiler::getConstFloat(float& value) {
    Token token;
    if (!getToken(token, nullptr, false)) return false;
    if (token.type == TokenType::Constant) {
        if (token.kind == TypeKind::Float) {
            value = token.floatValue;
            return true;
        }
        if (token.kind == TypeKind::Int) {
            // Above 16777216 not every integer has a float: 16777217 becomes 16777216.
            value = float(token.intValue);
            return true;
        }
        if (token.kind == TypeKind::Byte) {
            value = float(token.byteValue);
            return true;
        }
    }
    rewindTo(token);
    return false;
}

bool ScriptCompiler::matchIdentifier(Name name) {
    Token token;
    if (!getToken(token, nullptr, false)) return false;
    if (token.type == TokenType::Identifier && token.name == name) return true;
    rewindTo(token);
    return false;
}

bool ScriptCompiler::matchSymbol(const char* symbol) {
    Token token;
    if (!getToken(token, nullptr, true)) return false;
    if (token.type == TokenType::Symbol && equalsIgnoreCase(token.text, symbol)) return true;
    rewindTo(token);
    return false;
}

bool ScriptCompiler::peekIdentifier(Name name) {
    Token token;
    if (!getToken(token, nullptr, true)) return false;
    // Rewinding moves only the reader; the token keeps its contents, so it can still be tested
    // afterwards.
    rewindTo(token);
    return token.type == TokenType::Identifier && token.name == name;
}

bool ScriptCompiler::peekSymbol(const char* symbol) {
    Token token;
    if (!getToken(token, nullptr, true)) return false;
    rewindTo(token);
    return token.type == TokenType::Symbol && equalsIgnoreCase(token.text, symbol);
}

void ScriptCompiler::requireIdentifier(Name name, const char* context) {
    if (!matchIdentifier(name))
        detail::throwCompileError("Missing '" + name.toString() + "' in " + std::string(context));
}

void ScriptCompiler::requireSymbol(const char* symbol, const char* context) {
    if (!matchSymbol(symbol))
        detail::throwCompileError("Missing '" + std::string(symbol) + "' in " + context);
}

bool ScriptCompiler::getLineText(Token& token) {
    token = Token();
    std::string line;
    uint8_t c = getLeadingChar();
    for (;;) {
        if (isLineEnd(c)) break;
        // c is already consumed, so text[inputPos] is the character after it. A lone '/' stays
        // part of the line.
        if (c == '/' && inputPos < textLength && (text[inputPos] == '/' || text[inputPos] == '*')) break;
        line += char(c);
        // Blanks at the end count towards the limit, since they are trimmed only after the loop.
        if (line.size() > 255) detail::throwCompileError("Directive line exceeds maximum of 255 characters");
        c = getChar();
    }
    // Hands back the line end or the '/' that stopped the loop, so the next read sees it.
    ungetChar();
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    token.type = TokenType::Constant;
    token.kind = TypeKind::Str;
    token.stringValue = line;
    // An empty line still leaves a valid empty string constant in the token; only the result tells
    // the difference.
    return !line.empty();
}

} // namespace vc::compiler
