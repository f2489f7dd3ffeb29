/*
 * Checks that readPureExpression accepts bytecode only when its value rests on constants and
 * variables of self, and that the result can tell when it has gone stale. The fixture registers
 * the scalar natives and builds an Actor class with one instance; read() then puts assembled code
 * into scratch and reads it from offset 0. Two questions are kept apart: gather() and matches()
 * compare the values of the variables, while stillHolds() compares the code, the registered
 * operators and the object erase counter. The script in scratch must therefore stay as read() left
 * it until stillHolds() has been asked.
 */
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/struct.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/natives_scalar.h"
#include "engine/vm/pure_expression.h"
#include "tests/vm/vm_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vc::test {
namespace {

constexpr int kNot = 129, kAnd = 130, kIntEqual = 154;

class PureExpressionTest : public VmTest {
protected:
    void SetUp() override {
        VmTest::SetUp();
        vm::registerScalarNatives();
        actor = types.cls("Actor")
                    .prop(PropertyType::ByteProperty, "Role")
                    .prop(PropertyType::BoolProperty, "bOwned")
                    .prop(PropertyType::IntProperty, "Count")
                    .prop(PropertyType::StrProperty, "Text")
                    .link();
        types.defaultObject(actor);
        self = types.instance(actor, "A1");
    }

    UProperty* prop(const char* name) { return actor->findProperty(Name(name)); }
    Code& member(Code& c, const char* name) { return c.var(Op::MemberVar, prop(name)); }

    // Role == 4 && bOwned, with the skip over the second operand as compiled.
    Code roleAndOwned() {
        Code c = code();
        c.native(kAnd).native(kIntEqual).op(Op::ByteToInt);
        member(c, "Role").op(Op::IntConstByte).byte(4).op(Op::EndParms);
        c.op(Op::Skip);
        const size_t slot = c.wordSlot();
        const size_t from = c.offset();
        member(c.op(Op::BoolVar), "bOwned");
        c.op(Op::EndParms);
        // The distance runs from just behind the word to just behind EndParms, so a taken skip
        // lands after the whole And call.
        c.patchWord(slot, uint16_t(c.offset() - from));
        return c;
    }

    std::optional<vm::PureExpression> read(const Code& c) {
        scratch->script = c.bytes();
        return vm::readPureExpression(scratch, 0, actor);
    }

    UClass* actor = nullptr;
    UObject* self = nullptr;
};

TEST_F(PureExpressionTest, ReadsTheVariablesOfSelfItsOperatorsCompare) {
    const Code c = roleAndOwned();
    std::optional<vm::PureExpression> expression = read(c);
    ASSERT_TRUE(expression);
    ASSERT_EQ(expression->inputs.size(), 2u);
    EXPECT_EQ(expression->inputs[0].offset, uint32_t(prop("Role")->offset));
    EXPECT_EQ(expression->inputs[0].length, 1u);
    EXPECT_EQ(expression->inputs[1].offset, uint32_t(prop("bOwned")->offset));
    EXPECT_EQ(expression->inputs[1].length, 4u);
    EXPECT_EQ(expression->code, c.bytes());

    // The gathered bytes follow the variables, and so does the value.
    std::vector<uint8_t> before;
    expression->gather(self, before);
    EXPECT_TRUE(expression->matches(self, before));
    // Role starts at zero, so Role == 4 is false and the And yields 0. With Role 4 and bOwned 1
    // both operands hold, and the snapshot in before no longer matches.
    EXPECT_EQ(evalAs<int32_t>(c, self), 0);
    *reinterpret_cast<uint8_t*>(self->propertyValue(Name("Role"), 0)) = 4;
    *reinterpret_cast<int32_t*>(self->propertyValue(Name("bOwned"), 0)) = 1;
    EXPECT_FALSE(expression->matches(self, before));
    EXPECT_NE(evalAs<int32_t>(c, self), 0);
}

TEST_F(PureExpressionTest, RefusesWhatItCannotVouchFor) {
    const std::vector<std::pair<const char*, std::function<void(Code&)>>> cases = {
        {"a string variable", [&](Code& c) { member(c.op(Op::StringToBool), "Text"); }},
        {"a call", [&](Code& c) { c.op(Op::FinalCall).object(scratch).op(Op::EndParms); }},
        {"self", [&](Code& c) { c.op(Op::ObjectToBool).op(Op::Self); }},
        {"a native that is no operator", [&](Code& c) { c.native(0x70 + 1).op(Op::EndParms); }},
        {"an operator short of an operand", [&](Code& c) { c.native(kNot).op(Op::EndParms); }},
        {"an operator with an operand too many",
         [&](Code& c) { c.native(kNot).op(Op::True).op(Op::True).op(Op::EndParms); }},
        {"a skip that lands elsewhere",
         [&](Code& c) {
             // The distance of 1 covers the False token but not EndParms, which roleAndOwned
             // counts as well, so the skip would land inside the call.
             c.native(kAnd).op(Op::True).op(Op::Skip).word(1).op(Op::False).op(Op::EndParms);
         }},
        {"code cut short", [&](Code& c) { c.native(kAnd).op(Op::True); }},
        {"an unset object constant", [&](Code& c) { c.op(Op::ObjectToBool).op(Op::ObjectConst).i32(0); }},
    };
    for (const auto& [what, write] : cases) {
        Code c = code();
        write(c);
        EXPECT_FALSE(read(c)) << what;
    }
}

TEST_F(PureExpressionTest, NoticesCodeOperatorsAndObjectsThatChanged) {
    const Code c = roleAndOwned();
    std::optional<vm::PureExpression> expression = read(c);
    ASSERT_TRUE(expression);
    EXPECT_TRUE(expression->stillHolds(scratch, 0));
    // The same script asked about at another offset is another expression, so a result holds only
    // for the place it was read from.
    EXPECT_FALSE(expression->stillHolds(scratch, 1));

    // A single changed bit in the stored script has to be noticed. The second xor restores the
    // byte, so the checks that follow start from matching code again.
    scratch->script[7] ^= 1;
    EXPECT_FALSE(expression->stillHolds(scratch, 0));
    scratch->script[7] ^= 1;

    // Another handler under the same number makes the result stale, and putting the old one back
    // makes it hold again. What counts is the handler now in place, not whether a registration
    // happened in between.
    vm::registerNative(kAnd, nativeBoolOr);
    EXPECT_FALSE(expression->stillHolds(scratch, 0));
    vm::registerNative(kAnd, nativeBoolAnd);
    EXPECT_TRUE(expression->stillHolds(scratch, 0));

    // No object is erased here: a higher counter alone ends the validity, even though script and
    // operators still match.
    ++objectEraseCount;
    EXPECT_FALSE(expression->stillHolds(scratch, 0));
}

} // namespace
} // namespace vc::test
