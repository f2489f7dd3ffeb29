/*
 * Builds the small world that expression tests compile against, and wraps the compiler so that a
 * source string goes in and code bytes or an error text comes out. SetUp declares properties,
 * operators and functions on Tester and Actor through the helpers, then fills the compiler's nest
 * stack by hand as if parsing stood inside F. After that compile writes to whichever function
 * codeTarget points at, and error goes through compile. enterStaticFunction edits a nest that
 * SetUp filled, so it has to come later.
 */
#include "tests/compiler/expression_fixture.h"

#include "compiler/keywords.h"

namespace vc::test {

UProperty* ExpressionTest::publicProp(UStruct* owner, Code type, const char* name, PropertySpec spec) {
    UProperty* p = types->declare(owner, type, name, spec);
    // Bit 0x4 is what makes a property public. Secret below is declared without this helper, lacks
    // the bit and is refused as private.
    p->objectFlags |= 0x4;
    return p;
}

UFunction* ExpressionTest::function(const char* name, uint32_t flags, UStruct* owner) {
    // A null owner means Tester, so tester has to be set before the first call that leaves the
    // owner out.
    UFunction* f = types->function(name, owner ? owner : tester, flags).get();
    f->friendlyName = Name(name);
    return f;
}

UFunction* ExpressionTest::op(const char* symbol, const char* name, int native, int precedence,
                              std::vector<Code> operands, Code result, uint32_t secondFlags) {
    // One operand makes a pre-operator, marked by 0x10: the flags of ++ come to 0x3411, those of a
    // binary + to 0x3401.
    const uint32_t pre = operands.size() == 1 ? 0x10 : 0;
    UFunction* f = function(name, 0x1 | 0x400 | 0x1000 | 0x2000 | pre);
    f->friendlyName = Name(symbol);
    f->nativeIndex = uint16_t(native);
    f->operatorPrecedence = uint8_t(precedence);
    const char* names[] = {"A", "B"};
    // secondFlags goes to the right operand, or to the sole operand of a pre-operator: && passes
    // 0x200, so A gets 0x80 and B 0x280, while ++ passes 0x100 and its A gets 0x180. names has two
    // entries, so operands may not hold more.
    for (size_t i = 0; i < operands.size(); ++i)
        publicProp(f, operands[i], names[i],
                   {.flags = 0x80u | (i == 0 && pre ? secondFlags : 0) | (i == 1 ? secondFlags : 0)});
    publicProp(f, result, "ReturnValue", {.flags = 0x80 | 0x100 | 0x400});
    return f;
}

void ExpressionTest::SetUp() {
    CompilerTest::SetUp();
    actor = engineClass("Actor");
    pawn = engineClass("Pawn");
    inventory = engineClass("Inventory");
    classClass = objects::classClass();
    vectorStruct = coreStruct("Vector");
    rotatorStruct = coreStruct("Rotator");
    tester = types->cls("Tester", actor).get();

    UStruct* flags = types->structure("Flags").get();
    publicProp(flags, Code::BoolProperty, "bOn");
    // 64 ints of 4 bytes make 256 bytes, one more than the 255 a context expression can carry.
    // Huge below has this type to reach that limit.
    UStruct* big = types->structure("Big").get();
    publicProp(big, Code::IntProperty, "W", {.arrayDim = 64});

    publicProp(actor, Code::IntProperty, "Armor");
    publicProp(actor, Code::StructProperty, "Huge", {.structType = big});
    types->declare(actor, Code::IntProperty, "Secret");
    function("Ping", 0, actor);

    publicProp(tester, Code::IntProperty, "Health");
    publicProp(tester, Code::BoolProperty, "bFlag");
    publicProp(tester, Code::IntProperty, "A", {.arrayDim = 4});
    publicProp(tester, Code::ArrayProperty, "Dyn",
               {.arrayDim = 1, .inner = types->property(Code::IntProperty)});
    publicProp(tester, Code::ByteProperty, "B");
    publicProp(tester, Code::FloatProperty, "Fl");
    publicProp(tester, Code::StructProperty, "V", {.structType = vectorStruct});
    publicProp(tester, Code::StructProperty, "R", {.structType = rotatorStruct});
    publicProp(tester, Code::StructProperty, "FS", {.structType = flags});
    publicProp(tester, Code::NameProperty, "N");
    publicProp(tester, Code::StrProperty, "S");
    publicProp(tester, Code::ObjectProperty, "Other", {.propertyClass = actor});
    publicProp(tester, Code::ObjectProperty, "P", {.propertyClass = pawn});
    publicProp(tester, Code::ObjectProperty, "Inv", {.propertyClass = inventory});
    publicProp(tester, Code::ClassProperty, "CA", {.propertyClass = classClass, .metaClass = actor});
    publicProp(tester, Code::ClassProperty, "CP", {.propertyClass = classClass, .metaClass = pawn});

    const Code I = Code::IntProperty, F = Code::FloatProperty, By = Code::ByteProperty,
               Bo = Code::BoolProperty;
    op("*", "Multiply_IntInt", 144, 16, {I, I}, I);
    op("+", "Add_IntInt", 146, 20, {I, I}, I);
    op("-", "Subtract_IntInt", 147, 20, {I, I}, I);
    op("+", "Add_FloatFloat", 174, 20, {F, F}, F);
    op("/", "Divide_FloatFloat", 172, 16, {F, F}, F);
    op("%", "Percent_ByteByte", 200, 18, {By, By}, By);
    op("%", "Percent_IntInt", 201, 18, {I, I}, I);
    op("==", "EqualEqual_IntInt", 154, 24, {I, I}, I);
    op("!=", "NotEqual_IntInt", 155, 26, {I, I}, I);
    op("&&", "AndAnd_BoolBool", 130, 30, {Bo, Bo}, Bo, 0x200);
    op("++", "AddAdd_PreInt", 163, 0, {I}, I, 0x100);

    // Shares native number 146 with the + on ints, so a call of Add starts with the same byte,
    // 0x92.
    UFunction* add = function("Add", 0x1 | 0x400);
    add->nativeIndex = 146;
    publicProp(add, I, "A", {.flags = 0x80});
    publicProp(add, I, "B", {.flags = 0x80});
    UFunction* foo = function("Foo", 0);
    publicProp(foo, I, "A", {.flags = 0x80});
    publicProp(foo, I, "B", {.flags = 0x80});
    UFunction* opt = function("Opt", 0);
    for (const char* n : {"X", "Y", "Radius"})
        publicProp(opt, I, n, {.flags = 0x80 | 0x10});
    UFunction* takeByte = function("TakeByte", 0);
    publicProp(takeByte, By, "B", {.flags = 0x80});
    UFunction* pawnFunction = function("Pawn", 0);
    publicProp(pawnFunction, I, "X", {.flags = 0x80});
    UFunction* spawn = function("Spawn", 0x1);
    publicProp(spawn, Code::ClassProperty, "SpawnClass",
               {.flags = 0x80 | 0x10, .propertyClass = classClass, .metaClass = actor});
    publicProp(spawn, Code::ObjectProperty, "ReturnValue",
               {.flags = 0x80 | 0x100 | 0x400, .propertyClass = actor});
    UFunction* vecArg = function("VecArg", 0);
    publicProp(vecArg, Code::StructProperty, "Vec", {.flags = 0x80 | 0x800, .structType = vectorStruct});

    body = function("F", 0x2);
    // Without the 0x80 flag these are plain locals of F and not parameters.
    for (const char* n : {"IA", "IB", "IC"})
        publicProp(body, I, n);
    staticBody = function("SF", 0x2 | 0x2000);

    compiler.compiledClass = tester;
    // Three levels, outermost first: global scope, class Tester, function F. topNest has to point
    // at the innermost one, whose function is also the code target.
    compiler.nestCount = 3;
    compiler.nests[0].type = compiler::NestType::GlobalScope;
    compiler.nests[1].type = compiler::NestType::Class;
    compiler.nests[1].node = tester;
    compiler.nests[1].allowed = 0xC04C;
    compiler.nests[2].type = compiler::NestType::Function;
    compiler.nests[2].node = body;
    compiler.nests[2].allowed = 0xA442;
    compiler.topNest = &compiler.nests[2];
    compiler.codeTarget = body;
}

// Puts SF in place of F at the innermost level; the class level stays Tester, so its names are
// still found. The mask loses just bit 0x8000: 0xA442 becomes 0x2442.
void ExpressionTest::enterStaticFunction() {
    compiler.nests[2].node = staticBody;
    compiler.nests[2].allowed = 0x2442;
    compiler.codeTarget = staticBody;
}

std::vector<uint8_t> ExpressionTest::compile(const std::string& source, compiler::PropertyType required,
                                             compiler::Token* result, const char* context) {
    // Tests compile many expressions into the same function, so the script is emptied first to
    // return the bytes of this one alone.
    compiler.codeTarget->script.clear();
    compiler.setText(source);
    compiler.compileExpression(context, result, 0x7FFFFFFF, nullptr, required);
    return compiler.codeTarget->script;
}

std::string ExpressionTest::error(const std::string& source, compiler::PropertyType required,
                                  const char* context) {
    // Bytes written before the error may stay in the script until the next compile clears them.
    return errorText([&] { compile(source, required, nullptr, context); });
}

} // namespace vc::test
