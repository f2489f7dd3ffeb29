/*
 * Checks the text form of property values in both directions, from single scalars to nested
 * structs and object references. Exports read raw memory through a property, and imports write
 * into memory that already holds a value, so the tests can tell a stored zero from an untouched
 * slot. Numbers are read leniently and succeed even on nonsense, while types without a text form
 * refuse and leave the value alone. References are looked up through the global object services,
 * for which a second fixture installs a small registry that records what it was asked. The round
 * trips at the end of each part tie export and import together.
 */
#include "engine/core/class.h"
#include "engine/core/math_types.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::TypeBuilder;
using test::ValueBlock;
using PT = PropertyType;

class PropertyText : public ::testing::Test {
protected:
    void TearDown() override { objectServices() = {}; }

    // The property reads the value through its bare address, so T must have the width the property
    // stores: uint32_t for a bool or a name index, uint8_t for a byte.
    template <typename T> std::string exported(PT type, T value, const test::PropertySpec& spec = {}) {
        return t.property(type, "P", spec)->exportText(&value);
    }
    // Imports into a value that starts as `start`; returns the value and the result.
    template <typename T> std::pair<T, bool> imported(PT type, std::string_view text, T start = T()) {
        T value = start;
        bool ok = t.property(type)->importText(&value, text);
        return {value, ok};
    }

    // Builds the struct on first use and shares it for the rest of the test, so that properties
    // and value blocks refer to one and the same type.
    UStruct* vector() {
        if (!vector_)
            vector_ = t.structure("Vector")
                          .prop(PT::FloatProperty, "X")
                          .prop(PT::FloatProperty, "Y")
                          .prop(PT::FloatProperty, "Z")
                          .link();
        return vector_;
    }

    TypeBuilder t{"TextPkg"};
    UStruct* vector_ = nullptr;
};

TEST_F(PropertyText, ExportsScalars) {
    EXPECT_EQ(exported(PT::FloatProperty, 1.0f), "1.000000");
    // Six decimals are written, so a value this small comes out as zero, while the sign of a
    // negative zero is kept.
    EXPECT_EQ(exported(PT::FloatProperty, 1e-7f), "0.000000");
    EXPECT_EQ(exported(PT::FloatProperty, -0.0f), "-0.000000");
    EXPECT_EQ(exported(PT::FloatProperty, -2.5f), "-2.500000");
    EXPECT_EQ(exported(PT::FloatProperty, 0.1234565f), "0.123457");
    EXPECT_EQ(exported(PT::FloatProperty, 16777216.0f), "16777216.000000");
    EXPECT_EQ(exported(PT::FloatProperty, -std::numeric_limits<float>::infinity()), "-inf");
    EXPECT_EQ(exported(PT::IntProperty, int32_t(-42)), "-42");
    // Any nonzero bool counts as true, not just 1.
    EXPECT_EQ(exported(PT::BoolProperty, uint32_t(7)), "True");
    EXPECT_EQ(exported(PT::BoolProperty, uint32_t(0)), "False");
    EXPECT_EQ(exported(PT::ByteProperty, uint8_t(200)), "200");
    UEnum* e = t.enumeration("EMode", {"MODE_Off", "MODE_On"});
    // The enum has two names, so 1 is written as the second of them, and 2, which has none, falls
    // back to the number.
    EXPECT_EQ(exported(PT::ByteProperty, uint8_t(1), {.enumType = e}), "MODE_On");
    EXPECT_EQ(exported(PT::ByteProperty, uint8_t(2), {.enumType = e}), "2");
    EXPECT_EQ(exported(PT::NameProperty, Name("SomeName").index()), "SomeName");
    EXPECT_EQ(exported(PT::NameProperty, uint32_t(0)), "None");
    // An index that belongs to no name must read as None.
    EXPECT_EQ(exported(PT::NameProperty, uint32_t(0xFFFFFFF0)), "None");
    // A string on its own is written bare, and quotes in it are left as they are. Inside a struct
    // it gets quotes around it.
    EXPECT_EQ(exported(PT::StrProperty, std::string("\"as is\"")), "\"as is\"");
    // Types without a text form give an empty text.
    EXPECT_EQ(exported(PT::ArrayProperty, std::vector<uint8_t>{1, 2}), "");
    EXPECT_EQ(exported(PT::MapProperty, uint64_t(5)), "");
    EXPECT_EQ(exported(PT::PointerProperty, uint32_t(5)), "");
    EXPECT_EQ(exported(PT(14), uint32_t(5)), "");
}

TEST_F(PropertyText, ExportsObjectReferencesWithTheirClass) {
    UClass* classClass = t.cls("Class").link();
    UClass* texture = t.cls("Texture").link();
    // A class is an object too, and its own class supplies the prefix "Class" in the last check.
    texture->objectClass = classClass;
    UObject* group = t.instance(texture, "Grp");
    UObject* tex = t.instance(texture, "Tex", group);

    EXPECT_EQ(exported(PT::ObjectProperty, static_cast<UObject*>(nullptr)), "None");
    // The path runs from the package through the outer object to the object itself, with the name
    // of its class in front.
    EXPECT_EQ(exported(PT::ObjectProperty, tex), "Texture'TextPkg.Grp.Tex'");
    EXPECT_EQ(exported(PT::ClassProperty, static_cast<UObject*>(texture)), "Class'TextPkg.Texture'");
}

TEST_F(PropertyText, ExportsStructsAsNameValueLists) {
    ValueBlock v(*vector());
    // Writes all three floats at once through the address of X, which works because Vector has the
    // same layout as the three members.
    v.at<Vector>("X") = Vector{1.0f, 2.5f, 0.0f};
    EXPECT_EQ(vector()->properties[0]->offset, 0);
    UProperty* p = t.property(PT::StructProperty, "V", {.structType = vector()});
    EXPECT_EQ(p->exportText(v.data()), "(X=1.000000,Y=2.500000,Z=0.000000)");

    UStruct* s = t.structure("Mixed")
                     .prop(PT::StrProperty, "Label")
                     .prop(PT::IntProperty, "N")
                     .dim(2)
                     .prop(PT::StructProperty, "At", {.structType = vector()})
                     .prop(PT::ArrayProperty, "List")
                     .link();
    ValueBlock m(*s);
    m.at<std::string>("Label") = "a,b";
    m.at<int32_t>("N", 1) = 7;
    // Quotes keep the comma in the label from being read as a separator. A member with a dimension
    // is written element by element with its index, and the array, which has no text form, still
    // leaves its name behind.
    EXPECT_EQ(t.property(PT::StructProperty, "M", {.structType = s})->exportText(m.data()),
              "(Label=\"a,b\",N[0]=0,N[1]=7,At=(X=0.000000,Y=0.000000,Z=0.000000),List=)");

    UStruct* empty = t.structure("Empty").link();
    uint8_t none = 0;
    EXPECT_EQ(t.property(PT::StructProperty, "E", {.structType = empty})->exportText(&none), "()");
}

TEST_F(PropertyText, ImportsBools) {
    struct Case {
        const char* text;
        bool value;
    };
    // Only "true", "yes" and "1" count, in any letter case and with nothing around them: a
    // trailing space is enough to make "True " false. Other texts store false and still succeed.
    for (Case c : {Case{"TRUE", true},
                   {"yes", true},
                   {"Yes", true},
                   {"1", true},
                   {"True ", false},
                   {"2", false},
                   {"on", false},
                   {"01", false},
                   {"", false},
                   {"false", false}}) {
        // The slot starts as 9, so a true text must store exactly 1, and a false one must really
        // write 0.
        auto [value, ok] = imported<uint32_t>(PT::BoolProperty, c.text, 9);
        EXPECT_EQ(value, c.value ? 1u : 0u) << c.text;
        EXPECT_TRUE(ok) << c.text;
    }
}

TEST_F(PropertyText, ImportsIntegersInBaseTen) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Reading skips leading spaces, takes one sign and stops at the first character that is no
    // digit, so "0x1F" gives 0. Too large a number keeps its low 32 bits: 3000000000 - 2^32 =
    // -1294967296. The last row is past 64 bits as well and must wrap the same way.
    for (Case c : {Case{"12abc", 12},
                   {"abc", 0},
                   {"0x1F", 0},
                   {"3000000000", -1294967296},
                   {"  -17", -17},
                   {"+5", 5},
                   {"--5", 0},
                   {"", 0},
                   {"-2147483648", std::numeric_limits<int32_t>::min()},
                   {"99999999999999999999999", -159383553}}) {
        auto [value, ok] = imported<int32_t>(PT::IntProperty, c.text, 3);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_TRUE(ok);
    }
    // 2^32 + 1 wraps round to 1.
    EXPECT_EQ((imported<int32_t>(PT::IntProperty, "4294967297").first), 1);
}

TEST_F(PropertyText, ImportsBytesByEnumeratorOrNumber) {
    UEnum* e = t.enumeration("ERole", {"ROLE_None", "ROLE_Authority"});
    UProperty* p = t.property(PT::ByteProperty, "Role", {.enumType = e});
    uint8_t v = 0;
    // Enumerator names match in any letter case.
    EXPECT_TRUE(p->importText(&v, "role_AUTHORITY"));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(p->importText(&v, "300"));
    // Only the low byte is kept: 300 - 256 = 44.
    EXPECT_EQ(v, 44);
    EXPECT_TRUE(p->importText(&v, "ROLE_Nonexistent"));
    // A name the enum lacks is read as a number, which gives 0. The 44 from before shows that the
    // 0 was really stored.
    EXPECT_EQ(v, 0);
    EXPECT_EQ((imported<uint8_t>(PT::ByteProperty, "255").first), 255);
}

TEST_F(PropertyText, ImportsFloats) {
    struct Case {
        const char* text;
        float value;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Like integers, floats end at the first character that does not fit, so "1,5" is 1 and "0x10"
    // is 0. 1e39 is too large for a float and 1e400 for a double too; both become infinity with
    // their sign. A zero stays zero however large its exponent.
    for (Case c : {Case{"1.5", 1.5f},
                   {"  -2.25e2xyz", -225.0f},
                   {"+3", 3.0f},
                   {".5", 0.5f},
                   {"abc", 0.0f},
                   {"0x10", 0.0f},
                   {"1,5", 1.0f},
                   {"inf", inf},
                   {"-INF", -inf},
                   {"1e39", inf},
                   {"1e400", inf},
                   {"-1e400", -inf},
                   {"1e-400", 0.0f},
                   {"0.0000e999", 0.0f},
                   {"", 0.0f}}) {
        auto [value, ok] = imported<float>(PT::FloatProperty, c.text, 9.0f);
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_TRUE(ok);
    }
    // NaN differs from itself, so it cannot be a row in a table compared with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(imported<float>(PT::FloatProperty, "nan").first));
}

TEST_F(PropertyText, ImportsNamesAndTexts) {
    auto [name, ok] = imported<uint32_t>(PT::NameProperty, " Spaced Name ");
    EXPECT_TRUE(ok);
    // Spaces at the ends belong to the name and are not trimmed.
    EXPECT_EQ(Name::fromIndex(name).toString(), " Spaced Name ");
    // An empty text stores index 0, the one exported as None, in place of the 5.
    EXPECT_EQ((imported<uint32_t>(PT::NameProperty, "", 5).first), 0u);

    struct Case {
        const char* text;
        const char* value;
    };
    // One pair of quotes around the whole text is removed. A lone quote is too short to be a pair,
    // an opening quote without its partner stays, and a quote in the middle is kept as it is.
    for (Case c : {Case{"\"", "\""},
                   {"\"\"", ""},
                   {"\"open", "\"open"},
                   {"\"a\"b\"", "a\"b"},
                   {"plain", "plain"},
                   {"", ""}}) {
        for (PT type : {PT::StrProperty, PT::StringProperty}) {
            // Starting from 40 characters shows that the old text is replaced, not added to or
            // partly overwritten.
            auto [value, ok] = imported<std::string>(type, c.text, std::string(40, 'o'));
            EXPECT_EQ(value, c.value) << c.text;
            EXPECT_TRUE(ok);
        }
    }
}

TEST_F(PropertyText, UntypedTextsAreRefused) {
    for (PT type :
         {PT::ArrayProperty, PT::MapProperty, PT::FixedArrayProperty, PT::PointerProperty, PT(14)}) {
        // Eight distinct bytes reveal even a partial write by a refused import.
        uint64_t value = 0x1122334455667788;
        EXPECT_FALSE(t.property(type)->importText(&value, "5")) << int(type);
        EXPECT_EQ(value, 0x1122334455667788u);
    }
}

TEST_F(PropertyText, ImportsStructMembersByName) {
    UProperty* p = t.property(PT::StructProperty, "V", {.structType = vector()});
    struct Case {
        const char* text;
        Vector value;
    };
    // The value starts as 1, 2, 3, and members that are not named keep theirs. Extra opening
    // parentheses, stray commas and unknown names are passed over, and reading goes on after a
    // closing parenthesis. "X =5" changes nothing, because the space becomes part of the name. X
    // is a single value, so X[0] reaches it and X[1] does not.
    for (Case c : {Case{"(X=5)", {5, 2, 3}},
                   {"X =5", {1, 2, 3}},
                   {", X=5", {5, 2, 3}},
                   {"X=5", {5, 2, 3}},
                   {"((X=5,Z=-1)", {5, 2, -1}},
                   {"(x=5,Q=7,Y=6)", {5, 6, 3}},
                   {"(X=)", {0, 2, 3}},
                   {"(Y=8) Z=9", {1, 8, 9}},
                   {"no members", {1, 2, 3}},
                   {"", {1, 2, 3}},
                   {"X[1]=4", {1, 2, 3}},
                   {"X[0]=4", {4, 2, 3}}}) {
        Vector v{1, 2, 3};
        EXPECT_TRUE(p->importText(&v, c.text));
        EXPECT_EQ(v.X, c.value.X) << c.text;
        EXPECT_EQ(v.Y, c.value.Y) << c.text;
        EXPECT_EQ(v.Z, c.value.Z) << c.text;
    }
}

TEST_F(PropertyText, ImportsNestedStructsWithQuotedDelimiters) {
    UStruct* inner = t.structure("Inner").prop(PT::IntProperty, "A").prop(PT::StrProperty, "B").link();
    UStruct* outer = t.structure("Outer")
                         .prop(PT::IntProperty, "X")
                         .prop(PT::StructProperty, "In", {.structType = inner})
                         .prop(PT::IntProperty, "Z")
                         .prop(PT::NameProperty, "N")
                         .dim(2)
                         .link();
    UProperty* p = t.property(PT::StructProperty, "O", {.structType = outer});
    ValueBlock v(*outer);
    // The comma and parentheses in quotes must not end the member B, and the comma inside the
    // nested struct must not end In. Z and N[1] would be lost or misread if either did.
    EXPECT_TRUE(p->importText(v.data(), "(X=1,In=(A=2,B=\"x, (y)\"),Z=3,N[1]=Bob)"));
    EXPECT_EQ(v.at<int32_t>("X"), 1);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(v.address("In") + inner->findProperty(Name("A"))->offset), 2);
    EXPECT_EQ(*reinterpret_cast<std::string*>(v.address("In") + inner->findProperty(Name("B"))->offset),
              "x, (y)");
    EXPECT_EQ(v.at<int32_t>("Z"), 3);
    EXPECT_EQ(Name::fromIndex(v.at<uint32_t>("N", 1)).toString(), "Bob");

    // A member text ending in "=" empties that member.
    EXPECT_TRUE(p->importText(v.data(), "(In=(B=),X=,N[1]="));
    // The text just read has no closing parenthesis and is accepted all the same. Z is not named
    // in it and keeps its 3.
    EXPECT_EQ(v.at<int32_t>("X"), 0);
    // B lies at 8 in the nested struct, since the int before it ends at 4 and a string needs a
    // multiple of 8.
    EXPECT_EQ(*reinterpret_cast<std::string*>(v.address("In") + 8), "");
    EXPECT_EQ(v.at<uint32_t>("N", 1), 0u);
    EXPECT_EQ(v.at<int32_t>("Z"), 3);
}

TEST_F(PropertyText, ExportThenImportRestoresValues) {
    UEnum* e = t.enumeration("EDir", {"DIR_Up", "DIR_Down"});
    UStruct* s = t.structure("Round")
                     .prop(PT::ByteProperty, "B", {.enumType = e})
                     .prop(PT::ByteProperty, "Raw")
                     .prop(PT::IntProperty, "I")
                     .prop(PT::BoolProperty, "Flag")
                     .prop(PT::NameProperty, "N")
                     .prop(PT::StrProperty, "S")
                     .prop(PT::FloatProperty, "F")
                     .prop(PT::StructProperty, "V", {.structType = vector()})
                     .link();
    UProperty* p = t.property(PT::StructProperty, "R", {.structType = s});
    ValueBlock a(*s), b(*s);
    // The values are picked to survive the trip: the floats fit exactly into six decimals, the
    // byte B has an enumerator name while Raw has none, and the string contains a separator.
    a.at<uint8_t>("B") = 1;
    a.at<uint8_t>("Raw") = 250;
    a.at<int32_t>("I") = -123456;
    a.at<uint32_t>("Flag") = 1;
    a.at<uint32_t>("N") = Name("Walk").index();
    a.at<std::string>("S") = "with, comma";
    a.at<float>("F") = 0.125f;
    a.at<Vector>("V") = Vector{1, -2, 3.5f};
    std::string text = p->exportText(a.data());
    EXPECT_TRUE(p->importText(b.data(), text));
    EXPECT_TRUE(s->identical(a.data(), b.data())) << text;

    for (UProperty* member : s->properties) {
        if (member->propertyType == PT::StructProperty) continue;
        // A new block for each member, so that only that member's own text can have filled it.
        ValueBlock c(*s);
        EXPECT_TRUE(
            member->importText(c.data() + member->offset, member->exportText(a.data() + member->offset)));
        if (member->propertyType != PT::StrProperty) {
            EXPECT_TRUE(member->identical(a.data() + member->offset, c.data() + member->offset))
                << member->name.toString();
        }
    }
}

class ObjectReferenceText : public PropertyText {
protected:
    // Builds a small class tree, with Class, Texture and Sound below Object and FireTexture below
    // Texture, and one object each of Texture, FireTexture and Sound. Two hooks then play the
    // registry over just these.
    void SetUp() override {
        object = t.cls("Object").link();
        classClass = t.cls("Class", object).link();
        texture = t.cls("Texture", object).link();
        sound = t.cls("Sound", object).link();
        fire = t.cls("FireTexture", texture).link();
        // Done once all the classes exist, as Object is made before the class that describes it.
        for (UClass* c : {object, classClass, texture, sound, fire})
            c->objectClass = classClass;
        tex = t.instance(texture, "Tex");
        flames = t.instance(fire, "Flames");
        boom = t.instance(sound, "Boom");

        // Answers to the short name as well as to the full path, in any letter case.
        objectServices().findClass = [this](std::string_view path) -> UClass* {
            for (UClass* c : {object, classClass, texture, sound, fire})
                if (equalsIgnoreCase(c->name.toString(), path) || equalsIgnoreCase(c->pathName(), path))
                    return c;
            return nullptr;
        };
        // Notes each request before answering, so a test can see which path and class the import
        // asked for. An object outside the required class is treated as not found.
        objectServices().loadObject = [this](std::string_view path, UClass* required) -> UObject* {
            lookups.emplace_back(std::string(path), required);
            for (UObject* o : {tex, flames, boom})
                if (equalsIgnoreCase(o->pathName(), path) && (!required || o->isA(required))) return o;
            return nullptr;
        };
    }

    UObject* importInto(UProperty* p, std::string_view text, bool expected) {
        UObject* value = boom; // something to overwrite
        EXPECT_EQ(p->importText(&value, text), expected) << text;
        return value;
    }

    UClass *object, *classClass, *texture, *sound, *fire;
    UObject *tex, *flames, *boom;
    std::vector<std::pair<std::string, UClass*>> lookups;
};

TEST_F(ObjectReferenceText, NoneAndMissingStoreNull) {
    UProperty* p = t.property(PT::ObjectProperty, "T", {.propertyClass = texture});
    // "none" and an empty text are valid ways to say null and succeed. A path that leads nowhere
    // also stores null, but reports failure.
    EXPECT_EQ(importInto(p, "none", true), nullptr);
    EXPECT_EQ(importInto(p, "NONE", true), nullptr);
    EXPECT_EQ(importInto(p, "", true), nullptr);
    EXPECT_EQ(importInto(p, "TextPkg.Missing", false), nullptr);
    EXPECT_EQ(importInto(p, "Texture'TextPkg.Missing'", false), nullptr);

    // With the hooks gone the services are empty functions, and the import must cope with that
    // instead of calling them.
    objectServices() = {}; // no registry installed: nothing is found
    EXPECT_EQ(importInto(p, "TextPkg.Tex", false), nullptr);
}

TEST_F(ObjectReferenceText, FindsObjectsByPathAndClassPrefix) {
    UProperty* p = t.property(PT::ObjectProperty, "T", {.propertyClass = texture});
    EXPECT_EQ(importInto(p, "TextPkg.Tex", true), tex);
    EXPECT_EQ(lookups.back(), std::make_pair(std::string("TextPkg.Tex"), texture));
    // The prefix narrows the search: the request names FireTexture, not the wider Texture of the
    // property.
    EXPECT_EQ(importInto(p, "FireTexture'TextPkg.Flames'", true), flames);
    EXPECT_EQ(lookups.back(), std::make_pair(std::string("TextPkg.Flames"), fire));
    EXPECT_EQ(importInto(p, "Unknown'TextPkg.Tex", true), tex); // unknown prefix: the property's class
    EXPECT_EQ(lookups.back(), std::make_pair(std::string("TextPkg.Tex"), texture));
    EXPECT_EQ(importInto(p, "FireTexture'TextPkg.Tex'", false), nullptr); // not of the named class

    // Without a class of its own the property accepts any object, here a sound.
    UProperty* any = t.property(PT::ObjectProperty, "Any");
    EXPECT_EQ(importInto(any, "TextPkg.Boom", true), boom);
}

TEST_F(ObjectReferenceText, RefusesObjectsOutsideThePropertyClass) {
    UProperty* p = t.property(PT::ObjectProperty, "T", {.propertyClass = texture});
    EXPECT_EQ(importInto(p, "Sound'TextPkg.Boom'", false), nullptr);
    // Boom is an Object, so it fits the prefix, but it is no Texture and so does not fit the
    // property. The prefix cannot widen what the property allows.
    EXPECT_EQ(importInto(p, "Object'TextPkg.Boom'", false), nullptr);
}

TEST_F(ObjectReferenceText, ClassReferencesStayInsideTheMetaClass) {
    // The metaclass is the limit here: the class referred to must be Texture or derive from it.
    // Object is refused because it lies above Texture, not below.
    UProperty* p = t.property(PT::ClassProperty, "C", {.propertyClass = classClass, .metaClass = texture});
    EXPECT_EQ(importInto(p, "Class'TextPkg.FireTexture'", true), fire);
    EXPECT_EQ(importInto(p, "Texture", true), texture);
    EXPECT_EQ(importInto(p, "Whatever'Texture'", true), texture); // the prefix is ignored
    EXPECT_EQ(importInto(p, "Sound", false), nullptr);
    EXPECT_EQ(importInto(p, "Class'TextPkg.Object'", false), nullptr);
    EXPECT_EQ(importInto(p, "NoSuchClass", false), nullptr);

    // With no metaclass set, any class the registry knows will do.
    UProperty* anyClass = t.property(PT::ClassProperty, "A", {.propertyClass = classClass});
    EXPECT_EQ(importInto(anyClass, "Sound", true), sound);

    EXPECT_EQ(p->exportText(&fire), "Class'TextPkg.FireTexture'");
    UObject* back = nullptr;
    EXPECT_TRUE(p->importText(&back, p->exportText(&fire)));
    EXPECT_EQ(back, fire);
}

TEST_F(ObjectReferenceText, StructMembersImportReferences) {
    UStruct* s = t.structure("Skin")
                     .prop(PT::ObjectProperty, "Tex", {.propertyClass = texture})
                     .prop(PT::IntProperty, "N")
                     .prop(PT::BoolProperty, "On")
                     .link();
    ValueBlock v(*s);
    UProperty* p = t.property(PT::StructProperty, "S", {.structType = s});
    EXPECT_TRUE(p->importText(v.data(), "(Tex=Texture'TextPkg.Tex',N=2)"));
    EXPECT_EQ(v.at<UObject*>("Tex"), tex);
    EXPECT_EQ(v.at<int32_t>("N"), 2);
    // On was not named in the import and shows the false it started with.
    EXPECT_EQ(p->exportText(v.data()), "(Tex=Texture'TextPkg.Tex',N=2,On=False)");

    // A member text ending in "=" stores null and false.
    v.at<uint32_t>("On") = 1;
    EXPECT_TRUE(p->importText(v.data(), "(Tex=,On=)"));
    EXPECT_EQ(v.at<UObject*>("Tex"), nullptr);
    EXPECT_EQ(v.at<uint32_t>("On"), 0u);
    EXPECT_EQ(v.at<int32_t>("N"), 2);
    // Puts a real reference back first, so that the null after the refused import below can only
    // come from that import.
    EXPECT_TRUE(p->importText(v.data(), "(Tex=Texture'TextPkg.Tex')"));
    EXPECT_TRUE(
        p->importText(v.data(), "(Tex=Sound'TextPkg.Boom')")); // refused member, struct still accepted
    EXPECT_EQ(v.at<UObject*>("Tex"), nullptr);
}

} // namespace
} // namespace vc
