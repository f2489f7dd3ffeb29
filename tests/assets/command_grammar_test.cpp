/*
 * Checks the functions that read words and KEY=value pairs from a command line against one table
 * of cases. A helper makes a single kind of call and joins its result and output into one text, so
 * a case needs just a lambda and the expected string. The value outputs start at a known value,
 * which tells a call that wrote nothing from one that wrote a default.
 */
#include "engine/core/command_grammar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

namespace vc::compiler {
namespace {

std::string flag(bool found) {
    return found ? "true" : "false";
}

// Each helper runs one operation and shows the result and the output as one text.
std::string words(std::string_view line, std::initializer_list<std::string_view> verbs) {
    // The line is this helper's own view; parseCommand moves its start past a matched word, so the
    // next verb is tried on the rest, and the unread text is shown behind the bar. A miss still
    // drops leading blanks: "  IMPORTS" leaves "IMPORTS".
    std::string shown;
    for (std::string_view verb : verbs)
        shown += flag(parseCommand(line, verb)) + " ";
    return shown + "|" + std::string(line);
}

std::string text(std::string_view line, std::string_view key) {
    std::string value = "<unset>";
    bool found = parseString(line, key, value);
    // The call has its own statement above because the operands of + have no fixed order of
    // evaluation; inside this expression, value could be read before it is filled.
    return flag(found) + " " + value;
}

std::string integer(std::string_view line, std::string_view key) {
    int32_t value = 77;
    bool found = parseInt(line, key, value);
    return flag(found) + " " + std::to_string(value);
}

std::string byte(std::string_view line, std::string_view key) {
    // Starting at 77 tells two false results apart: a missing key leaves 77, while a key followed
    // by a letter writes 0.
    uint8_t value = 77;
    bool found = parseByte(line, key, value);
    return flag(found) + " " + std::to_string(value);
}

std::string real(std::string_view line, std::string_view key) {
    // std::to_string prints six decimals, hence 1.500000 in the table, and inf for a number too
    // large for a float.
    float value = 77;
    bool found = parseFloat(line, key, value);
    return flag(found) + " " + std::to_string(value);
}

std::string boolean(std::string_view line, std::string_view key, bool before) {
    // Where a write has to be seen, the start value is the opposite of the outcome: FLAG=yes
    // starts at true and must end at false.
    bool value = before;
    bool found = parseBool(line, key, value);
    return flag(found) + " " + flag(value);
}

// Digits follow the view's end in memory; none of them may be read.
const std::string Cut = "USIZE=12345 X=1.5e3";
// Both views point into Cut's storage, so Cut must be defined before them: these constants are
// initialised in order of definition. Reading past the ends would give 12345 instead of 12, and
// 1500 instead of 1.5.
const std::string_view CutInt = std::string_view(Cut).substr(0, 8);    // USIZE=12
const std::string_view CutFloat = std::string_view(Cut).substr(12, 6); // X=1.5e

struct Case {
    const char* what;
    std::function<std::string()> run;
    std::string expected;
};

TEST(CommandGrammar, Table) {
    // Whole numbers are clamped to 64 bits and then cut to the low 32: 4294967297 is 2^32 + 1 and
    // gives 1, twenty nines clamp to 2^63 - 1 and give -1, and their negative clamps to -2^63 and
    // gives 0. A byte keeps the low 8 bits, so 256 reads as 0 and -1 as 255. A byte of zero counts
    // as found when the digit stands right behind the key; "MIPS= 0" returns false.
    const Case cases[] = {
        {"blanks and case before both words",
         [] {
             return words("  audio  import FILE=a.wav", {"AUDIO", "IMPORT"});
         },
         "true true |FILE=a.wav"},
        {"a longer word does not match", [] { return words("IMPORTS x", {"IMPORT"}); }, "false |IMPORTS x"},
        {"leading blanks stay skipped on a miss", [] { return words("  IMPORTS", {"IMPORT"}); },
         "false |IMPORTS"},
        {"comma ends a word", [] { return words("AUDIO,IMPORT", {"AUDIO"}); }, "true |,IMPORT"},
        {"equals ends a word", [] { return words("AUDIO=x", {"AUDIO"}); }, "true |=x"},
        {"underscore ends a word", [] { return words("AUDIO_X", {"AUDIO"}); }, "true |_X"},
        {"a letter continues a word", [] { return words("AUDIOX", {"AUDIO"}); }, "false |AUDIOX"},
        {"word at the very end", [] { return words("audio", {"AUDIO"}); }, "true |"},
        {"view shorter than the word", [] { return words("AUD", {"AUDIO"}); }, "false |AUD"},

        {"first of two keys wins", [] { return text("NAME=a NAME=b", "NAME="); }, "true a"},
        {"key inside a longer key", [] { return text("FILENAME=x", "NAME="); }, "true x"},
        {"lower-case key in the line", [] { return text("file=x", "FILE="); }, "true x"},
        {"quoted value keeps blanks and backslashes",
         [] { return text(R"(FILE="My Sounds\a.wav" X=1)", "FILE="); }, R"(true My Sounds\a.wav)"},
        {"open quote takes the rest", [] { return text(R"(FILE="My Sounds\a.wav NAME=b)", "FILE="); },
         R"(true My Sounds\a.wav NAME=b)"},
        {"comma delimits", [] { return text("NAME=a,b", "NAME="); }, "true a"},
        {"key at the end", [] { return text("X NAME=", "NAME="); }, "true "},
        {"blank right behind the key", [] { return text("FILE= x", "FILE="); }, "true "},
        {"missing key leaves the output", [] { return text("FILE=x", "NAME="); }, "false <unset>"},

        {"digits stop at a letter", [] { return integer("USIZE=256VSIZE=128", "USIZE="); }, "true 256"},
        {"key at the end reads 0", [] { return integer("USIZE=", "USIZE="); }, "true 0"},
        {"low 32 bits", [] { return integer("USIZE=4294967297", "USIZE="); }, "true 1"},
        {"saturates in 64 bits", [] { return integer("USIZE=99999999999999999999", "USIZE="); }, "true -1"},
        {"saturates negative", [] { return integer("USIZE=-99999999999999999999", "USIZE="); }, "true 0"},
        {"blanks and sign", [] { return integer("USIZE= \t-12", "USIZE="); }, "true -12"},
        {"quoted number", [] { return integer(R"(USIZE="5")", "USIZE="); }, "true 0"},
        {"view cut inside a number", [] { return integer(CutInt, "USIZE="); }, "true 12"},
        {"missing key", [] { return integer("VSIZE=3", "USIZE="); }, "false 77"},

        {"float up to a comma", [] { return real("X=1.5,Y=2", "X="); }, "true 1.500000"},
        {"float view cut inside its exponent", [] { return real(CutFloat, "X="); }, "true 1.500000"},
        {"float exponent", [] { return real("X=-2.5e2", "X="); }, "true -250.000000"},
        {"float beyond the float range", [] { return real("X=1e300", "X="); }, "true inf"},

        {"byte 0", [] { return byte("MIPS=0", "MIPS="); }, "true 0"},
        {"byte 256", [] { return byte("MIPS=256", "MIPS="); }, "true 0"},
        {"byte -1", [] { return byte("MIPS=-1", "MIPS="); }, "true 255"},
        {"byte letter", [] { return byte("MIPS=x", "MIPS="); }, "false 0"},
        {"byte blank then 0", [] { return byte("MIPS= 0", "MIPS="); }, "false 0"},
        {"byte at the end", [] { return byte("MIPS=", "MIPS="); }, "false 0"},
        {"byte missing key", [] { return byte("X=1", "MIPS="); }, "false 77"},

        {"bool on", [] { return boolean("FLAG=on", "FLAG=", false); }, "true true"},
        {"bool TRUE", [] { return boolean("FLAG=TRUE", "FLAG=", false); }, "true true"},
        {"bool 1", [] { return boolean("FLAG=1", "FLAG=", false); }, "true true"},
        {"bool quoted", [] { return boolean(R"(FLAG="True")", "FLAG=", false); }, "true true"},
        {"bool yes", [] { return boolean("FLAG=yes", "FLAG=", true); }, "true false"},
        {"bool 1.0", [] { return boolean("FLAG=1.0", "FLAG=", true); }, "true false"},
        {"bool empty", [] { return boolean("FLAG=", "FLAG=", true); }, "true false"},
        {"bool missing key", [] { return boolean("X=1", "FLAG=", true); }, "false true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.run(), c.expected) << c.what;
}

} // namespace
} // namespace vc::compiler
