#pragma once

#include "compiler/property_type.h"
#include "engine/core/math_types.h"
#include "engine/core/name.h"

#include <cstdint>
#include <string>

namespace vc::compiler {

class ClassIndex;

enum class TokenType : int32_t {
    None = 0,
    Identifier = 1,
    Symbol = 2,
    Constant = 3,
};

// One token of the lexer. Its leading type record is the constant's type (and,
// for an expression's result, the expression's type); the value field of the
// constant's kind holds its value. Copied by value.
struct Token : PropertyType {
    TokenType type = TokenType::None;
    // The name-table entry of the text (looked up, never added); None when absent.
    Name name;
    // Where the token (or a block comment right before it) starts.
    int32_t startPos = 0;
    int32_t startLine = 0;
    // Identifier, symbol or number text; a name constant without its quotes.
    std::string text;

    uint8_t byteValue = 0;
    int32_t intValue = 0;
    uint8_t boolValue = 0;
    float floatValue = 0.0f;
    UObject* objectValue = nullptr;
    Name nameValue;
    // At most 255 characters.
    std::string stringValue;
    Vector vectorValue;
    Rotator rotatorValue;

    bool isIdentifier() const { return type == TokenType::Identifier; }
    bool isSymbol() const { return type == TokenType::Symbol; }
    bool isConstant() const { return type == TokenType::Constant; }

    // Retypes a constant to `required` when its value converts exactly;
    // otherwise leaves it as it is.
    void coerceConstant(ClassIndex& index, const PropertyType& required);
};

// NUL, line feed and carriage return.
inline bool isLineEnd(unsigned char c) {
    return c == 0 || c == '\n' || c == '\r';
}

} // namespace vc::compiler
