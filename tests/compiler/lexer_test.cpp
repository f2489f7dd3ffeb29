/*
 * Feeds short source texts to the compiler's tokenizer and checks tokens, values, line numbers and
 * error messages. A test loads text with source and then reads it to the end with tokens or calls
 * the compiler's own readers; first does both steps for a single token. Passing true to tokens or
 * first turns constants off, which changes how signs, quotes and literal words are read. For the
 * readers called directly, what stays in the input matters as much as the answer.
 */
#include "tests/compiler/code_fixture.h"

#include "tests/support/comma_locale.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vc::test {
namespace {

using compiler::Token;
using compiler::TokenType;
namespace TypeKind = compiler::TypeKind;

class LexerTest : public CodeTest {};

TEST_F(LexerTest, LengthLimitsAcceptTheMaximumAndRefuseOneMore) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Each text is exactly at its limit, and the cases add one character to cross it. For names
    // and strings the limit counts what stands between the quotes, so 255 characters pass although
    // the text is 257 long.
    const std::string id64(64, 'a');
    const std::string num64(64, '1');
    const std::string name64(64, 'n');
    const std::string str255(255, 's');
    const Case cases[] = {
        {id64, "<no error>"},
        {id64 + "a", "Identifer length exceeds maximum of 64"},
        {num64, "<no error>"},
        {num64 + "1", "Number length exceeds maximum of 64"},
        {"'" + name64 + "'", "<no error>"},
        {"'" + name64 + "n'", "Name length exceeds maximum of 64"},
        {"\"" + str255 + "\"", "<no error>"},
        {"\"" + str255 + "s\"", "String constant exceeds maximum of 255 characters"},
        {"*/", "Unexpected '*/' outside of comment"},
        {"a /* b /* c */", "End of script encountered inside comment"},
        {"/*", "End of script encountered inside comment"},
        {"\"abc\ndef\"", "Unterminated string constant"},
        {"'a-b'", "Illegal character in name"},
        {"'ab", "Illegal character in name"},
    };
    for (const Case& c : cases) {
        source(c.text);
        // Success is reported as the text "<no error>", so accepted and refused cases go through
        // the same comparison.
        EXPECT_EQ(errorText([&] { tokens(); }), c.error) << c.text;
    }
}

TEST_F(LexerTest, SignsJoinNumbersOnlyWhenConstantsAreAllowed) {
    // With constants allowed the minus goes to the number even right after an identifier, so "a-1"
    // gives a and -1. With constants off, as below, it gives a, - and 1; only then can the text be
    // read as a subtraction.
    source("a-1");
    std::vector<Token> t = tokens();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].text, "a");
    EXPECT_TRUE(t[1].isConstant());
    EXPECT_EQ(t[1].kind, TypeKind::Int);
    EXPECT_EQ(t[1].intValue, -1);

    source("a-1");
    t = tokens(true);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_TRUE(t[1].isSymbol());
    EXPECT_EQ(t[1].text, "-");
    EXPECT_EQ(t[2].intValue, 1);
}

TEST_F(LexerTest, CommentsJoinOrSeparateAndCountLines) {
    source("foo/**/bar /* x /* nested */ y */ baz // quux /* not a comment\n  last");
    const std::vector<Token> t = tokens();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, "foobar");
    EXPECT_EQ(t[1].text, "baz");
    EXPECT_EQ(t[2].text, "last");
    EXPECT_EQ(t[2].startLine, 2);
    EXPECT_EQ(t[0].startLine, 1);
}

TEST_F(LexerTest, NumbersStopSilentlyAtTheFirstCharacterThatDoesNotFit) {
    struct Case {
        const char* text;
        int32_t kind;
        double value;
    };
    // An exponent is taken only after a decimal point: 1.5E2 is 150, but 1E5 stops at the E and
    // gives the int 1. Hex digits fill all 32 bits, so 0xFFFFFFFF comes out as -1.
    const Case cases[] = {
        {"1E5", TypeKind::Int, 1},       {"1.5E2", TypeKind::Float, 150},   {"0x10", TypeKind::Int, 16},
        {"0x1f", TypeKind::Int, 31},     {"12AB", TypeKind::Int, 12},       {"1.0f", TypeKind::Float, 1.0},
        {"-0.5", TypeKind::Float, -0.5}, {"0xFFFFFFFF", TypeKind::Int, -1},
    };
    for (const Case& c : cases) {
        const Token t = first(c.text);
        EXPECT_TRUE(t.isConstant()) << c.text;
        EXPECT_EQ(t.kind, c.kind) << c.text;
        // A double holds every int32 and every float exactly, so one column of expected values
        // serves both kinds without a tolerance.
        EXPECT_EQ(c.kind == TypeKind::Int ? double(t.intValue) : double(t.floatValue), c.value) << c.text;
    }
}

TEST_F(LexerTest, NumbersIgnoreTheProcessLocale) {
    // The pointer setlocale returns may be overwritten by the next call, so the name is copied
    // before the locale changes.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const bool comma = useCommaLocale();
    // Both numbers must be read while the comma locale is in force. The checks wait until the old
    // locale is back, so that neither a skip nor a failure leaves the process with the wrong one.
    const Token fraction = first("1.5");
    const Token scaled = first("2.5E1");
    std::setlocale(LC_NUMERIC, saved.c_str());
    if (!comma) GTEST_SKIP() << "no comma-decimal locale can be installed or built here";
    EXPECT_EQ(fraction.floatValue, 1.5f);
    EXPECT_EQ(scaled.floatValue, 25.0f);
}

TEST_F(LexerTest, SymbolsTakeTheLongestListedForm) {
    struct Case {
        const char* text;
        std::vector<std::string> symbols;
    };
    // The longest form known to the lexer wins and the rest starts a new symbol: ">>>=" becomes
    // ">>>" and "=", while "<>" splits into two. Spaces keep symbols apart, and a byte above 0x7F
    // is a symbol by itself.
    const Case cases[] = {
        {">>>=", {">>>", "="}}, {"<>", {"<", ">"}},
        {"&=", {"&", "="}},     {">>=", {">>", "="}},
        {"**", {"**"}},         {"+ + ++", {"+", "+", "++"}},
        {"~=", {"~="}},         {"\x80\xff", {"\x80", "\xff"}},
    };
    for (const Case& c : cases) {
        source(c.text);
        std::vector<std::string> got;
        for (const Token& t : tokens()) {
            EXPECT_TRUE(t.isSymbol()) << c.text;
            got.push_back(t.text);
        }
        EXPECT_EQ(got, c.symbols) << c.text;
    }
}

TEST_F(LexerTest, EndOfTextIsReportedAgainAndAgain) {
    source("  // only a comment");
    Token t;
    EXPECT_FALSE(compiler.getToken(t, nullptr, false));
    EXPECT_FALSE(compiler.getToken(t, nullptr, false));
    EXPECT_FALSE(compiler.matchSymbol(";"));
    // The 7 shows that a failed read leaves the caller's value untouched.
    int32_t value = 7;
    EXPECT_FALSE(compiler.getConstInt(value, nullptr));
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(compiler.getLineText(t));
    EXPECT_EQ(t.stringValue, "");
}

TEST_F(LexerTest, StringsAndNamesKeepTheirBytes) {
    Token t = first(R"("a\"b\\c\n /* x */")");
    EXPECT_EQ(t.kind, TypeKind::Str);
    EXPECT_EQ(t.stringValue, "a\"b\\cn /* x */");
    t = first("'Two Words'");
    EXPECT_EQ(t.kind, TypeKind::Name);
    EXPECT_EQ(t.nameValue.toString(), "Two Words");
    EXPECT_TRUE(first("''").nameValue.isNone());
    // A quote is a symbol when constants are off.
    EXPECT_TRUE(first("'abc'", true).isSymbol());
    // Double-quoted strings are read as strings even with constants off, unlike names in single
    // quotes.
    EXPECT_EQ(first("\"x\"", true).kind, TypeKind::Str);
}

TEST_F(LexerTest, LiteralWordsBecomeConstantsInAnyCase) {
    Token t = first("TRUE");
    EXPECT_EQ(t.kind, TypeKind::Bool);
    EXPECT_EQ(t.boolValue, 1);
    t = first("false");
    EXPECT_EQ(t.kind, TypeKind::Bool);
    EXPECT_EQ(t.boolValue, 0);
    t = first("none");
    EXPECT_TRUE(t.isConstant());
    EXPECT_EQ(t.kind, TypeKind::Object);
    // The word none is a real constant of object kind whose value is null, not a missing value.
    EXPECT_EQ(t.objectValue, nullptr);
    EXPECT_TRUE(first("True", true).isIdentifier());
    // Vect without a parenthesis stays an identifier.
    EXPECT_TRUE(first("Vect;").isIdentifier());
}

TEST_F(LexerTest, VectorAndRotatorLiteralsNameTheirFirstMissingPart) {
    // The whole literal, with its parentheses and commas, becomes one token, hence the size of 1.
    source("Vect(1, -2.5, 3)");
    std::vector<Token> t = tokens();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].kind, TypeKind::Struct);
    EXPECT_EQ(t[0].vectorValue.Y, -2.5f);
    // Rotator parts are integers, but a float without a fraction is accepted: 16384.0 becomes
    // 16384, whereas 0.5 is refused in the cases below.
    source("Rot(0, 16384.0, -1)");
    t = tokens();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].rotatorValue.Yaw, 16384);
    EXPECT_EQ(t[0].rotatorValue.Roll, -1);

    // The message names the first thing that does not fit. "Vect(1, 2)" has its Y, so the missing
    // part is the comma before Z; in "2 3" the last component is complete, so the closing
    // parenthesis is missing.
    const std::pair<const char*, const char*> cases[] = {
        {"Vect(1, 2)", "Missing ',' in vector"},
        {"Vect(, 2, 3)", "Missing X component of vector"},
        {"Vect(1, 2, 3", "Missing ')' in vector"},
        {"Rot(0, 0.5, 0)", "Missing Yaw component of rotation"},
        {"Rot(0, 1, 2 3)", "Missing ')' in rotation"},
    };
    for (const auto& [text, error] : cases) {
        source(text);
        EXPECT_EQ(errorText([&] { tokens(); }), error) << text;
    }
}

TEST_F(LexerTest, ArrayCountNeedsCodeToCompileInto) {
    // With no code target the word is refused for itself; the error does not mention that A is
    // declared nowhere in this text.
    compiler.codeTarget = nullptr;
    source("ArrayCount(A)");
    EXPECT_EQ(errorText([&] { tokens(); }), "'ArrayCount' is not allowed here");
}

TEST_F(LexerTest, EnumTagsNeedTheExpectedEnum) {
    UEnum* colors = types.enumeration("EColor", {"Red", "Green", "Blue"});
    // Tags are looked up only in the enum the caller expects. Blue is the third tag, so its value
    // is 2, and the token also carries the enum. Without an expected type the same word is a plain
    // identifier, although the enum exists.
    const compiler::PropertyType expected(colors);
    source("Blue");
    Token t;
    ASSERT_TRUE(compiler.getToken(t, &expected, false));
    EXPECT_TRUE(t.isConstant());
    EXPECT_EQ(t.kind, TypeKind::Byte);
    EXPECT_EQ(t.byteValue, 2);
    EXPECT_EQ(t.object, colors);
    EXPECT_TRUE(first("Blue").isIdentifier());
}

TEST_F(LexerTest, GetConstIntTakesIntegralValuesAndLeavesTheRest) {
    int32_t value = 0;
    source("-3");
    EXPECT_TRUE(compiler.getConstInt(value, nullptr));
    EXPECT_EQ(value, -3);
    source("4.0");
    EXPECT_TRUE(compiler.getConstInt(value, nullptr));
    EXPECT_EQ(value, 4);

    types.enumeration("EColor", {"Red"});
    for (const char* refused : {"4.5", "True", "'abc'", "Red", "3e38.0", ";"}) {
        source(refused);
        // The 99 and the position check together show that a refusal changes neither the caller's
        // value nor the input, so another reader can try the same text.
        value = 99;
        EXPECT_FALSE(compiler.getConstInt(value, nullptr)) << refused;
        EXPECT_EQ(value, 99) << refused;
        EXPECT_EQ(compiler.inputPos, 0) << refused;
    }
    source("x");
    // A context string turns the quiet false into an error that names the context; with null the
    // caller decides what a missing number means.
    EXPECT_EQ(errorText([&] { compiler.getConstInt(value, "'Native'"); }),
              "'Native': Missing constant integer");

    float f = 0;
    // An integer is accepted where a float is wanted, and the second read takes the sign as part
    // of -0.5.
    source("2 -0.5");
    EXPECT_TRUE(compiler.getConstFloat(f));
    EXPECT_EQ(f, 2.0f);
    EXPECT_TRUE(compiler.getConstFloat(f));
    EXPECT_EQ(f, -0.5f);
}

TEST_F(LexerTest, MatchingConsumesOnlyWhatMatches) {
    source("( a");
    // A failed match must leave the parenthesis in place, or the peek and match after it would
    // fail.
    EXPECT_FALSE(compiler.matchSymbol(")"));
    EXPECT_TRUE(compiler.peekSymbol("("));
    EXPECT_TRUE(compiler.matchSymbol("("));
    EXPECT_FALSE(compiler.peekIdentifier(Name("b")));
    EXPECT_TRUE(compiler.peekIdentifier(Name("A")));
    EXPECT_TRUE(compiler.matchIdentifier(Name("A")));
    EXPECT_FALSE(compiler.matchSymbol(";"));

    // A quote is a symbol to the matchers even before a name.
    source("'abc'");
    EXPECT_TRUE(compiler.peekSymbol("'"));
    EXPECT_TRUE(compiler.matchSymbol("'"));

    source("x\n\n  }");
    Token t;
    ASSERT_TRUE(compiler.getIdentifier(t, true));
    EXPECT_EQ(errorText([&] { compiler.requireSymbol(";", "'var'"); }), "Missing ';' in 'var'");
    EXPECT_EQ(compiler.inputLine, 3);
    EXPECT_EQ(errorText([&] { compiler.requireIdentifier(Name("Begin"), "'state'"); }),
              "Missing 'Begin' in 'state'");
}

TEST_F(LexerTest, LineTextRunsToTheLineEndOrAComment) {
    // The blanks and the tab before the comment are trimmed from the line text.
    source("#exec obj load  \t// trailing\nnext line");
    Token t;
    ASSERT_TRUE(compiler.matchSymbol("#"));
    ASSERT_TRUE(compiler.getLineText(t));
    EXPECT_EQ(t.stringValue, "exec obj load");
    EXPECT_EQ(t.kind, TypeKind::Str);
    EXPECT_TRUE(t.text.empty());
    // The comment stays in the input.
    EXPECT_EQ(compiler.getLeadingChar(), 'n');

    // Leading blank lines are skipped, so the text comes from the first line that has something on
    // it.
    source("   \n  second line /* c */");
    ASSERT_TRUE(compiler.getLineText(t));
    EXPECT_EQ(t.stringValue, "second line");

    source(std::string(255, 'x'));
    EXPECT_TRUE(compiler.getLineText(t));
    source(std::string(256, 'x'));
    // Only the fact of an error is checked here, not its wording.
    EXPECT_NE(errorText([&] { compiler.getLineText(t); }), "<no error>");
}

TEST_F(LexerTest, RawCharactersSkipCommentsOnRequestAndStepBack) {
    // With false, comments are skipped, so b follows a directly. Stepping back returns to where
    // that read began, before the comment, which is why the next raw read sees its slash.
    source("a/*c*/b");
    EXPECT_EQ(compiler.getCharRaw(false), 'a');
    EXPECT_EQ(compiler.getCharRaw(false), 'b');
    compiler.ungetChar();
    EXPECT_EQ(compiler.getCharRaw(true), '/');
    source("");
    EXPECT_EQ(compiler.getCharRaw(true), 0);
    EXPECT_EQ(compiler.getCharRaw(true), 0);
    // Reading past the end gives 0 each time, and the position may move at most one step beyond
    // the empty text.
    EXPECT_LE(compiler.inputPos, 1);
}

} // namespace
} // namespace vc::test
