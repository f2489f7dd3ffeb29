// Default-properties text: values written as text, the lines of what differs
// from a parent, and the lines read back into a class's defaults.

#include "compiler/default_properties.h"
#include "tests/compiler/package_fixture.h"

#include "engine/core/property.h"
#include "engine/core/text_buffer.h"

#include <cstring>

namespace vc {
namespace {

// Compiles small script classes and checks the defaults text in both directions: stored values
// written out as text, and text read back into stored values. compileHolder puts the class below,
// with a defaults block chosen by the test, through compile(); the other helpers then reach the
// bytes of its default object by property name. Export checks change those bytes and compare text,
// import checks feed text and look at the bytes, and the round-trip tests chain the two. Changes
// to the default object last until the end of a test, so the order of steps matters.
const char* const kHolder = R"(class Holder expands Object;
enum EColor { C_Red, C_Green };
struct Pair { var float A; var float B; };
struct Wrapped { var Pair Inner; var int Cells[2]; };
var int Health;
var float Speed;
var int Ints[3];
var string Names[4];
var bool bHidden;
var Pair Offset;
var Wrapped Deep;
var name Tag;
var string Text;
var byte Level;
var EColor Color;
var Object Target;
var Holder Peer;
var class<Object> Kind;
var array<int> List;
)";

class DefaultPropertiesTest : public test::PackageCompileTest {
protected:
    // Both strings are pasted directly before a closing brace, so non-empty text has to end with a
    // line break. A failed compile is recorded but does not stop the test, since the class is
    // still returned. The child is not returned; a test that needs it looks it up by name.
    UClass* compileHolder(const std::string& defaults = "", const std::string& child = "") {
        UClass* cls = add("Holder", std::string(kHolder) + "defaultproperties\n{\n" + defaults + "}\n");
        if (!child.empty())
            add("Child", "class Child expands Holder;\ndefaultproperties\n{\n" + child + "}\n");
        EXPECT_TRUE(compile()) << ::testing::PrintToString(log);
        return cls;
    }
    // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
    // The exception fails the running test, with the property name as its message.
    static const UProperty& property(UClass* cls, const char* name) {
        UProperty* found = cls->findProperty(Name(name));
        if (!found) throw std::logic_error(name);
        return *found;
    }
    // The index counts whole elements from the property's offset and is not checked against the
    // declared array size, so the caller has to stay in range.
    static uint8_t* element(UClass* cls, const char* name, int32_t index = 0) {
        const UProperty& p = property(cls, name);
        return cls->defaultObject->values + p.offset + index * p.elementSize();
    }
    // Copying the bytes avoids alignment and aliasing problems, but T must have the stored width:
    // uint8_t for Level and Color, uint32_t for bHidden, a pointer for object references.
    template <typename T> static T value(UClass* cls, const char* name, int32_t index = 0) {
        T result;
        std::memcpy(&result, element(cls, name, index), sizeof result);
        return result;
    }
    // T is deduced from the argument unless spelled out. Level needs set<uint8_t>, because a bare
    // 7 is an int and would write four bytes over a one-byte value.
    template <typename T> static void set(UClass* cls, const char* name, T v, int32_t index = 0) {
        std::memcpy(element(cls, name, index), &v, sizeof v);
    }
    // The slot holds a live std::string, so it is changed by assignment through this reference;
    // copying raw bytes over it would corrupt the string's ownership of its memory.
    static std::string& text(UClass* cls, const char* name, int32_t index = 0) {
        return *reinterpret_cast<std::string*>(element(cls, name, index));
    }
    // With a null reference, struct members are measured against zero: an Offset of A=1, B=0 gives
    // "(A=1.000000)", without B.
    static std::string valueText(UClass* cls, const char* name, int32_t index = 0) {
        return compiler::propertyValueText(property(cls, name), element(cls, name, index), nullptr);
    }
    // The lines of the class against its superclass.
    static std::string changedLines(UClass* cls, int32_t indent) {
        auto* super = dynamic_cast<UClass*>(cls->superStruct());
        // Only the data() pointers are handed on, so both buffers must stay alive until the text
        // has been built.
        compiler::DefaultsBuffer own(cls), parent(super);
        return compiler::changedPropertiesText(cls, own.data(), super, parent.data(), indent);
    }
};

TEST_F(DefaultPropertiesTest, ValuesAreWrittenAsText) {
    UClass* cls = compileHolder();
    // Each change is applied just before its own check and is not undone. The rows include
    // fallbacks: 1e-7 switches to exponent form, as six decimals would show it as zero, and Color
    // 7 is written as a number because EColor has only two names.
    struct Row {
        const char* property;
        std::function<void()> change;
        const char* text;
    } rows[] = {
        {"Speed", [&] { set(cls, "Speed", 1.0f); }, "1.000000"},
        {"Speed", [&] { set(cls, "Speed", 1e-7f); }, "1.00000001e-07"},
        {"Health", [&] { set(cls, "Health", -12); }, "-12"},
        {"Level", [&] { set<uint8_t>(cls, "Level", 7); }, "7"},
        {"Color", [&] { set<uint8_t>(cls, "Color", 1); }, "C_Green"},
        {"Color", [&] { set<uint8_t>(cls, "Color", 7); }, "7"},
        {"bHidden", [&] { set<uint32_t>(cls, "bHidden", 1); }, "True"},
        {"Tag", [&] { set(cls, "Tag", Name("two words").index()); }, "\"two words\""},
        {"Tag", [&] { set(cls, "Tag", Name().index()); }, "None"},
        {"Target", [&] { set<UObject*>(cls, "Target", nullptr); }, "None"},
        {"Target", [&] { set<UObject*>(cls, "Target", cls); }, "Class'ScriptTest.Holder'"},
        {"Offset", [&] { set(cls, "Offset", 1.0f, 0); }, "(A=1.000000)"},
        {"Text", [&] { text(cls, "Text") = "a\\b"; }, "\"a\\\\b\""},
        // Quotes and control bytes as hex escapes, which the reader takes back.
        {"Text", [&] { text(cls, "Text") = "\"x\"\n"; }, "\"\\22x\\22\\0A\""},
        {"List", [] {}, ""},
    };
    for (const Row& row : rows) {
        row.change();
        EXPECT_EQ(valueText(cls, row.property), row.text) << row.property;
    }
    // A struct lists the members that differ from the reference, by name.
    const UProperty& offset = property(cls, "Offset");
    // A is zero and there is no reference, so B alone is listed.
    float pair[2] = {0.0f, 1.0f};
    EXPECT_EQ(compiler::propertyValueText(offset, reinterpret_cast<uint8_t*>(pair), nullptr), "(B=1.000000)");
    // A separate array with equal contents shows that the comparison goes by value, not by
    // address. With no member left to list, the result is empty text rather than "()".
    float same[2] = {0.0f, 1.0f};
    EXPECT_EQ(compiler::propertyValueText(offset, reinterpret_cast<uint8_t*>(pair),
                                          reinterpret_cast<uint8_t*>(same)),
              "");
}

TEST_F(DefaultPropertiesTest, ChangedLinesNameWhatDiffersFromTheParent) {
    // Health is 5 in both classes, so the child's line for it must vanish from the output. The
    // remaining lines come out in the order the properties are declared, Deep before Text,
    // although the child's block sets Text first.
    UClass* cls = compileHolder("Health=5\nText=\"Base\"\n",
                                "Health=5\nInts(1)=9\nText=\"base\"\nDeep=(Inner=(B=1.0),Cells[1]=4)\n");
    UClass* child = compiler->state().classIndex.findObject("Child");
    ASSERT_NE(child, nullptr);
    // Unchanged elements and values equal to the parent's stay out; a change
    // of letter case in a string is a change.
    EXPECT_EQ(changedLines(child, 4), "     Ints(1)=9\r\n"
                                      "     Deep=(Inner=(B=1.000000),Cells[1]=4)\r\n"
                                      "     Text=\"base\"\r\n");
    // The text is indented by one space more than asked: 4 gives five spaces, 0 gives one.
    EXPECT_EQ(changedLines(child, 0).substr(0, 8), " Ints(1)");

    // A class whose values are those of its parent: the trimmed text and an empty block.
    cls->scriptText->text = "\r\n  class Holder;\t \r\n\r\n";
    // Text and Health still hold the values compiled from the defaults block; they are put back to
    // empty and zero so that nothing differs from Object.
    text(cls, "Text").clear();
    set(cls, "Health", 0);
    // Line breaks and spaces are trimmed at both ends, but the trim at the end stops at the tab,
    // which therefore stays in the expected text.
    EXPECT_EQ(compiler::withDefaultProperties(cls), "class Holder;\t\r\n\r\ndefaultproperties\r\n{\r\n}\r\n");
}

TEST_F(DefaultPropertiesTest, LinesAreReadIntoTheDefaults) {
    // Malformed lines are mixed with good ones to show that a bad line is skipped and reading goes
    // on. compileHolder also expects the compile to succeed, so these messages must not count as
    // errors.
    UClass* cls = compileHolder(R"(    Health=100
    Health = 100
    Names(9)=Bob
    Names(2=Bob
    Names(1) Bob
    Names(2)=Bob
    Names(3)="\41\\"
    {
    // a comment
    bHidden=true
    bHidden=yes
    Speed=5.5
    Speed=abc
    Offset=(A=1.0,C=5,B=2.0)
    Deep=(Inner=(A=3.0,),Cells[1]=6)
    Tag=""
    Color=c_green
    Level=200
    Target=Class'ScriptTest.Holder'
    Kind=Holder
)");
    const std::string path = "ScriptTest.Holder: ";
    // The whole log is compared, which also proves what stays silent: the stray brace, the
    // comment, the unusable Speed value and the unknown struct member C. Reported lines are quoted
    // with their indentation.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Parsing Holder",
                       "Compiling Holder",
                       path + "Unknown property in defaults:     Health = 100",
                       path + "Out of bound array default property",
                       path + "Missing ')' in default properties subscript:     Names(2=Bob",
                       path + "Missing '=' in default properties assignment:     Names(1) Bob",
                   }));
    EXPECT_EQ(value<int32_t>(cls, "Health"), 100);
    EXPECT_EQ(text(cls, "Names", 2), "Bob");
    // The text "\41\\" decodes in two steps: hex 41 is the letter A, and the doubled backslash is
    // a single one.
    EXPECT_EQ(text(cls, "Names", 3), "A\\");
    EXPECT_EQ(value<uint32_t>(cls, "bHidden"), 1u);
    // Speed=abc overwrites the earlier 5.5 with zero. Integers behave differently: the next test
    // shows that "abc" leaves an int as it was.
    EXPECT_EQ(value<float>(cls, "Speed"), 0.0f);
    EXPECT_EQ(value<float>(cls, "Offset", 0), 1.0f);
    float b;
    // B lies four bytes into the struct, after the float A. An element index would not reach it,
    // since that steps by whole Pair values.
    std::memcpy(&b, element(cls, "Offset") + 4, 4);
    EXPECT_EQ(b, 2.0f);
    // The comma before the inner ")" is accepted. B and Cells[0] were not set, so they are still
    // zero and left out.
    EXPECT_EQ(compiler::propertyValueText(property(cls, "Deep"), element(cls, "Deep"), nullptr),
              "(Inner=(A=3.000000),Cells[1]=6)");
    EXPECT_EQ(value<uint32_t>(cls, "Tag"), 0u);
    // Enum names match without regard to letter case: c_green finds C_Green, which is 1.
    EXPECT_EQ(value<uint8_t>(cls, "Color"), 1);
    EXPECT_EQ(value<uint8_t>(cls, "Level"), 200);
    EXPECT_EQ(value<UObject*>(cls, "Target"), cls);
    // A bare class name is enough here; Target used the quoted form with the package path.
    EXPECT_EQ(value<UObject*>(cls, "Kind"), cls);
}

TEST_F(DefaultPropertiesTest, TokensAndBadValues) {
    std::string token;
    struct Row {
        const char* text;
        bool path;
        const char* token;
        int consumed; // -1: null
    } rows[] = {
        {"\"\"", false, "", 2},
        {"\"a\\22b\"x", false, "a\"b", 7},
        {"\"\\0d\\0A\"", false, "\r\n", 8},
        {"\"open", false, "", -1},
        {"\"cut\\4", false, "", -1},
        {"Pkg.Group.Tex'", true, "Pkg.Group.Tex", 13},
        {"Pkg.Group.Tex'", false, "Pkg", 3},
        {"a_b-c d", false, "a_b-c", 5},
        {"=x", false, "=", 0},
        {"", false, "", 0},
    };
    // The token string is shared by all rows, so the reader has to replace old contents. The last
    // row shows it: empty input must clear the "=" left by the row before. That "=" is also
    // reported without being consumed, so a loop over tokens cannot count on the position moving.
    for (const Row& row : rows) {
        const char* end = compiler::readDefaultsToken(row.text, token, row.path);
        if (row.consumed < 0) {
            EXPECT_EQ(end, nullptr) << row.text;
            continue;
        }
        ASSERT_NE(end, nullptr) << row.text;
        EXPECT_EQ(end - row.text, row.consumed) << row.text;
        EXPECT_EQ(token, row.token) << row.text;
    }

    UClass* cls = compileHolder();
    compiler::ClassIndex& index = compiler->state().classIndex;
    set(cls, "Health", 4);
    // Text that is no number is not a failure for an int: the returned pointer stays at the start
    // and the stored 4 survives. The byte and the unclosed struct below return null instead.
    EXPECT_STREQ(compiler::importPropertyValue(index, property(cls, "Health"), "abc", element(cls, "Health")),
                 "abc");
    EXPECT_EQ(value<int32_t>(cls, "Health"), 4);
    EXPECT_EQ(compiler::importPropertyValue(index, property(cls, "Level"), "x", element(cls, "Level")),
              nullptr);
    EXPECT_EQ(compiler::importPropertyValue(index, property(cls, "Offset"), "(A=1.0", element(cls, "Offset")),
              nullptr);
    // An object of another class than the property's is not stored.
    set<UObject*>(cls, "Peer", cls);
    // The path names an existing object, but that object is a class and not a Holder instance.
    // Parsing still succeeds, and the slot is set to null rather than keeping the pointer placed
    // there beforehand.
    EXPECT_NE(compiler::importPropertyValue(index, property(cls, "Peer"), "Class'ScriptTest.Holder'",
                                            element(cls, "Peer")),
              nullptr);
    EXPECT_EQ(value<UObject*>(cls, "Peer"), nullptr);

    // A fixed array takes exactly its count of values, with an optional last comma.
    UProperty inner(PropertyType::IntProperty), fixed(PropertyType::FixedArrayProperty);
    fixed.inner = &inner;
    fixed.fixedCount = 3;
    int32_t cells[3] = {};
    auto* bytes = reinterpret_cast<uint8_t*>(cells);
    EXPECT_EQ(compiler::importPropertyValue(index, fixed, "(1,2)", bytes), nullptr);
    // The result points just past the ")", at the x, so a caller can carry on from there.
    EXPECT_STREQ(compiler::importPropertyValue(index, fixed, "(4,-5,6,)x", bytes), "x");
    EXPECT_EQ(compiler::propertyValueText(fixed, bytes, nullptr), "(4,-5,6)");
}

TEST_F(DefaultPropertiesTest, StringsSurviveExportAndImport) {
    UClass* cls = compileHolder();
    const std::string samples[] = {"say \"hi\"", "back\\slash", "two\r\nlines", "tab\tand \x01", "\\41"};
    // The last sample is a literal backslash followed by 41. It has to be written with a doubled
    // backslash, or reading it back would give the letter A. Line breaks need escapes too, because
    // the export is read line by line.
    for (const std::string& sample : samples) {
        text(cls, "Text") = sample;
        std::string lines = changedLines(cls, 4);
        // Clearing the value first means an import that stores nothing cannot pass by leaving the
        // sample in place.
        text(cls, "Text").clear();
        log.clear();
        compiler::importDefaultProperties(compiler->state(), cls, lines);
        EXPECT_EQ(log, std::vector<std::string>{}) << lines;
        EXPECT_EQ(text(cls, "Text"), sample) << lines;
    }
}

TEST_F(DefaultPropertiesTest, NamesSurviveExportAndImport) {
    UClass* cls = compileHolder();
    // Names made from quoted defaults text may hold any character.
    const std::string samples[] = {"Plain", "two words", "a,b",       "Pkg.Group",   "x)y",
                                   "_Lead", "-1",        "say\"hi\"", "back\\slash", "a=b"};
    for (const std::string& sample : samples) {
        // A name is stored as its index, with 0 standing for None, so resetting Tag to 0 below
        // removes the sample before the import.
        set<uint32_t>(cls, "Tag", uint32_t(Name(sample).index()));
        std::string lines = changedLines(cls, 4);
        set<uint32_t>(cls, "Tag", 0);
        log.clear();
        compiler::importDefaultProperties(compiler->state(), cls, lines);
        EXPECT_EQ(log, std::vector<std::string>{}) << lines;
        EXPECT_EQ(Name::fromIndex(value<uint32_t>(cls, "Tag")).toString(), sample) << lines;
    }
}

// An object member that ends a struct value leaves the ")" to the struct, so
// the members after a nested struct are still read.
TEST_F(DefaultPropertiesTest, ObjectMembersEndingAStruct) {
    UClass* cls = add("Nest", "class Nest expands Object;\n"
                              "struct Ref { var Object O; };\n"
                              "struct Outer { var Ref In; var int B; };\n"
                              "var Outer Value;\n"
                              "defaultproperties\n{\n    Value=(In=(O=Class'ScriptTest.Nest'),B=1)\n}\n");
    ASSERT_TRUE(compile()) << ::testing::PrintToString(log);
    const UProperty& value = property(cls, "Value");
    uint8_t* element = cls->defaultObject->values + value.offset;
    EXPECT_EQ(compiler::propertyValueText(value, element, nullptr), "(In=(O=Class'ScriptTest.Nest'),B=1)");
    // Both lines are applied over the values already there. None must therefore replace the
    // compiled reference with null, which drops In from the text and leaves "(B=2)"; the bare name
    // Nest then restores the reference, written out again with its full path.
    for (const char* line : {"Value=(In=(O=None),B=2)", "Value=(In=(O=Nest),B=2)"}) {
        SCOPED_TRACE(line);
        compiler::importDefaultProperties(compiler->state(), cls, line);
        EXPECT_EQ(compiler::propertyValueText(value, element, nullptr),
                  std::string(line).find("None") != std::string::npos
                      ? "(B=2)"
                      : "(In=(O=Class'ScriptTest.Nest'),B=2)");
    }
}

} // namespace
} // namespace vc
