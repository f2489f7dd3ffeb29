/*
 * Compiles the operators that follow, or stand in front of, an operand whose code is already
 * written. compileOperators reads a symbol, collects the operator functions of that name in scope,
 * compiles the right operand if one is needed and picks the overload with the cheapest
 * conversions. Operand code is written before the operator is known, so conversions and the call
 * are emitted at the end and then moved in front with moveCode. The result becomes the left
 * operand of the next round.
 */
#include "compiler/expression_parts.h"

#include "engine/core/function.h"
#include "engine/core/property.h"

#include <algorithm>
#include <vector>

namespace vc::compiler {

namespace expression {

namespace {

constexpr uint32_t kOperator = 0x1000;
constexpr uint32_t kPreOperator = 0x10;
constexpr uint32_t kSkip = 0x200;
// The cost of an operand that can't be converted at all. Costs are combined with max and not
// added, so this value can't overflow.
constexpr int32_t kMaxCost = 0x7FFFFFFF;

// The first two parameters of an operator function (the return value is not one).
std::vector<UProperty*> operands(const UFunction* function) {
    std::vector<UProperty*> found;
    for (UField* field = function->children; field && found.size() < 2; field = field->next) {
        auto* property = dynamic_cast<UProperty*>(field);
        // Bit 0x80 must be set and 0x400 clear, which keeps the return value out of the list.
        if (property && (property->propertyFlags & 0x480) == 0x80) found.push_back(property);
    }
    return found;
}

PropertyType typeOf(const UProperty* property) {
    return property ? PropertyType::fromProperty(*property) : PropertyType();
}

// Passes a compiled operand to its parameter: the conversion of a different
// kind in front of it, and for a skippable parameter the skip length too.
void passOperand(ScriptCompiler& compiler, const UProperty* parameter, const Token& value,
                 const CodeMark& from, bool skippable) {
    const PropertyType type = typeOf(parameter);
    if (parameter->propertyFlags & TypeFlags::Out) compiler.hasEffect = true;
    if (value.kind != type.kind) {
        const CodeMark m = compiler.mark();
        compiler.emitByte(uint8_t(type.conversion(value)));
        compiler.moveCode(from, m);
    }
    if (skippable && (parameter->propertyFlags & kSkip)) {
        const CodeMark m = compiler.mark();
        compiler.emitByte(0x18);
        // The length is the operand's size plus one, which also covers the 0x16 byte that
        // compileOperators writes after the last operand. An operand from 20 to 25 gives 25 + 1 -
        // 20 = 6.
        compiler.emitWord(uint32_t(m.codeSize + 1 - from.codeSize));
        compiler.moveCode(from, m);
    }
}

} // namespace

// `start` marks where the code of `left` begins. Each round moves its call there, so the mark
// holds for the next round too. A `left` of kind None means that there is no left operand and a
// prefix operator is looked for.
void compileOperators(ScriptCompiler& compiler, Token& left, int32_t maxPrecedence, const CodeMark& start) {
    for (;;) {
        Token symbol;
        if (!compiler.getToken(symbol, nullptr, true)) return;
        if (symbol.name.isNone() || compiler.nestCount <= 1) {
            compiler.rewindTo(symbol);
            return;
        }
        const bool prefix = left.kind == TypeKind::None;
        const uint32_t wanted = prefix ? kOperator | kPreOperator : kOperator;
        std::vector<UFunction*> candidates;
        // Goes from the innermost scope outwards, so candidates.back() comes from the outermost
        // scope with a match, and its precedence counts for the whole group.
        for (int32_t level = compiler.nestCount - 1; level >= 1; --level) {
            for (UField* field : scopeFields(compiler.nests[size_t(level)].node)) {
                auto* function = dynamic_cast<UFunction*>(field);
                if (function && function->friendlyName == symbol.name &&
                    (function->functionFlags & (kOperator | kPreOperator)) == wanted)
                    candidates.push_back(function);
            }
        }
        // A lower number binds tighter. The right operand below gets this operator's precedence as
        // its limit, and an equal precedence stops here, so "a - b - c" groups as "(a - b) - c".
        if (candidates.empty() || candidates.back()->operatorPrecedence >= maxPrecedence) {
            compiler.rewindTo(symbol);
            return;
        }
        const int32_t precedence = candidates.back()->operatorPrecedence;
        int32_t fewest = 3;
        for (UFunction* f : candidates)
            fewest = std::min(fewest, parameterCount(f));
        const std::string op = symbol.name.toString();

        Token right;
        CodeMark rightStart = compiler.mark();
        // The parameter count includes the return value, so 3 means two operands. If some
        // candidate takes fewer, the operator stands behind its operand and no right side is read.
        const bool hasRight = fewest == 3 || prefix;
        if (hasRight) {
            rightStart = compiler.mark();
            compiler.compileExpression(("Following '" + op + "'").c_str(), &right, precedence, &left,
                                       PropertyType());
            if (right.kind == TypeKind::None) fail("Bad or missing expression after '" + op + "'");
        }

        UFunction* best = nullptr;
        int32_t bestCost = 0;
        int32_t ties = 0;
        bool leftFits = false;
        bool rightFits = false;
        for (UFunction* f : candidates) {
            const std::vector<UProperty*> params = operands(f);
            const PropertyType first = typeOf(params.empty() ? nullptr : params[0]);
            const int32_t count = parameterCount(f);
            int32_t cost = 0;
            if (!prefix) {
                const int32_t leftCost = compiler.conversionCost(first, left);
                leftFits = leftFits || leftCost < kMaxCost;
                cost = leftCost;
                if (count == 3) {
                    const int32_t rightCost =
                        compiler.conversionCost(typeOf(params.size() > 1 ? params[1] : nullptr), right);
                    rightFits = rightFits || rightCost < kMaxCost;
                    // An overload is as good as its worse operand: costs 2 and 5 make 5. The
                    // lowest total wins, and only candidates with the fewest parameters can become
                    // best.
                    cost = std::max(leftCost, rightCost);
                }
            } else {
                cost = compiler.conversionCost(first, right);
                rightFits = rightFits || cost < kMaxCost;
            }
            if (!best) {
                if (count == fewest) {
                    best = f;
                    bestCost = cost;
                    ties = 1;
                } else if (cost == bestCost) {
                    ++ties;
                }
            } else if (cost < bestCost && count == fewest) {
                best = f;
                bestCost = cost;
                ties = 1;
            } else if (cost == bestCost) {
                ++ties;
            }
        }

        if (!best || bestCost == kMaxCost) {
            const bool equality = op == "==" || op == "!=";
            // Structs of the same type can be compared without an operator function: the
            // comparison byte and the struct reference go in front of both operands, and the
            // result is a bool.
            if (equality && hasRight && !prefix && left.kind == TypeKind::Struct &&
                right.kind == TypeKind::Struct && left.object && left.object == right.object) {
                const CodeMark m = compiler.mark();
                compiler.emitByte(op == "==" ? 0x32 : 0x33);
                compiler.emitObjectRef(left.object);
                compiler.moveCode(start, m);
                left = valueOf(PropertyType(TypeKind::Bool));
                continue;
            }
            if (!rightFits && leftFits) fail("Right type is incompatible with '" + op + "'");
            if (rightFits && !leftFits) fail("Left type is incompatible with '" + op + "'");
            fail("Types are incompatible with '" + op + "'");
        }
        if (ties > 1) {
            fail("Operator '" + op + "': Can't resolve overload (" + std::to_string(ties) +
                 " matches of quality " + std::to_string(bestCost) + ")");
        }

        const std::vector<UProperty*> params = operands(best);
        const int32_t count = parameterCount(best);
        // The right operand has to be finished first. Bytes inserted in front of the left one
        // shift everything behind it, and rightStart would no longer point at the right operand.
        if (hasRight) {
            const UProperty* parameter = (count == 3 && !prefix) ? params[1] : params[0];
            passOperand(compiler, parameter, right, rightStart, true);
        }
        if (!prefix) passOperand(compiler, params[0], left, start, false);
        const CodeMark m = compiler.mark();
        compiler.emitFunctionCall(best, true, false);
        compiler.moveCode(start, m);
        // Ends the operand list. The finished code is the call, the left operand, the right
        // operand and this byte, with any conversion or skip in front of its operand.
        compiler.emitByte(0x16);
        PropertyType type;
        if (UProperty* returned = returnValueProperty(best)) {
            type = PropertyType::fromProperty(*returned);
            type.flags &= ~TypeFlags::Out;
        }
        left = valueOf(type);
    }
}

} // namespace expression

} // namespace vc::compiler
