/*
 * Checks the typed field helpers that reach into an object's value block by byte offset:
 * fieldAddress, readField, writeField, the bool pair and FieldView. The fixture builds a small
 * class and one instance, and offsets come from the linked class, so the tests hold no layout
 * numbers. One test writes values and reads them back, also through propertyValue to show that
 * both see the same storage. The others push offsets, elements, alignment and the object itself
 * past what is allowed, expecting a null address, a false write or a zero value.
 */
#include "engine/vm/field_access.h"

#include "engine/core/math_types.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vc {
namespace {

using test::TypeBuilder;

// A class Probe: a byte, an int, two floats, a bool, a vector, three object
// slots and a text, and one instance of it.
class FieldAccessTest : public testing::Test {
protected:
    // dim applies to the property named just before it, so Scale has two elements and Touching
    // three. Link comes before instance, since the instance takes its block from the finished
    // layout.
    void SetUp() override {
        auto builder = types.cls("Probe");
        builder.prop(PropertyType::ByteProperty, "Kind")
            .prop(PropertyType::IntProperty, "Health")
            .prop(PropertyType::FloatProperty, "Scale")
            .dim(2)
            .prop(PropertyType::BoolProperty, "bHidden")
            .prop(PropertyType::StructProperty, "Location", {.structType = vector})
            .prop(PropertyType::ObjectProperty, "Touching")
            .dim(3)
            .prop(PropertyType::StrProperty, "Title");
        probe = builder.link();
        object = types.instance(probe);
    }

    int64_t offsetOf(const char* name) { return probe->propertyOffset(name); }
    // A raw copy of the block, so that a stray write to a field no test reads back would still
    // show up.
    std::vector<uint8_t> bytes() const { return {object->values, object->values + probe->size}; }

    // Must stay above `vector`, whose initializer already uses it; members are initialized in
    // declaration order.
    TypeBuilder types;
    UStruct* vector = types.structure("Vector")
                          .prop(PropertyType::FloatProperty, "X")
                          .prop(PropertyType::FloatProperty, "Y")
                          .prop(PropertyType::FloatProperty, "Z")
                          .link();
    UClass* probe = nullptr;
    UObject* object = nullptr;
};

TEST_F(FieldAccessTest, ReadsAndWritesEachTypeAtItsOffset) {
    ASSERT_TRUE(writeField<uint8_t>(object, offsetOf("Kind"), 7));
    ASSERT_TRUE(writeField<int32_t>(object, offsetOf("Health"), -35));
    // The last argument picks the array element. Only Scale[1] is written, so Scale[0] must still
    // read 0 below, which proves the element step is applied.
    ASSERT_TRUE(writeField<float>(object, offsetOf("Scale"), 2.5f, 1));
    ASSERT_TRUE(writeBoolField(object, offsetOf("bHidden"), true));
    ASSERT_TRUE(writeField<Vector>(object, offsetOf("Location"), Vector{1, 2, 3}));
    ASSERT_TRUE(writeField<UObject*>(object, offsetOf("Touching"), object, 2));
    ASSERT_TRUE(writeField<std::string>(object, offsetOf("Title"), std::string("gate")));

    EXPECT_EQ(readField<uint8_t>(object, offsetOf("Kind")), 7);
    EXPECT_EQ(readField<int32_t>(object, offsetOf("Health")), -35);
    EXPECT_EQ(readField<float>(object, offsetOf("Scale")), 0.0f);
    EXPECT_EQ(readField<float>(object, offsetOf("Scale"), 1), 2.5f);
    EXPECT_TRUE(readBoolField(object, offsetOf("bHidden")));
    EXPECT_EQ(readField<Vector>(object, offsetOf("Location")).Y, 2.0f);
    EXPECT_EQ(readField<UObject*>(object, offsetOf("Touching"), 2), object);
    EXPECT_EQ(readField<std::string>(object, offsetOf("Title")), "gate");

    // The same storage the property system sees.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(object->propertyValue(Name("Health"), 0)), -35);
    // A bool takes a whole 32-bit word here, and true is stored as exactly 1.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(object->propertyValue(Name("bHidden"), 0)), 1u);
    EXPECT_EQ(*reinterpret_cast<UObject**>(object->propertyValue(Name("Touching"), 2)), object);

    ASSERT_TRUE(writeBoolField(object, offsetOf("bHidden"), false));
    EXPECT_FALSE(readBoolField(object, offsetOf("bHidden")));
}

TEST_F(FieldAccessTest, RefusesAccessOutsideTheValueBlock) {
    writeField<int32_t>(object, offsetOf("Health"), 99);
    writeField<std::string>(object, offsetOf("Title"), std::string("kept"));
    // Taken after the two writes, so the block holds non-zero data and a refused call that cleared
    // something would be noticed.
    const std::vector<uint8_t> before = bytes();
    const int64_t size = probe->size;
    struct Case {
        const char* what;
        int64_t offset;
        int32_t element;
    } cases[] = {
        {"unbound offset", -1, 0},
        {"offset far below the block", -4096, 0},
        {"offset at the end of the block", size, 0},
        {"offset past the end", size + 64, 0},
        {"a word straddling the end", size - 2, 0},
        {"element past the end", offsetOf("Health"), int32_t(size / 4)},
        {"negative element", offsetOf("Health"), -1},
        {"huge offset", INT64_MAX - 2, 0},
    };
    // The huge offset guards the range check itself: INT64_MAX - 2 plus the 4 bytes of an int
    // overflows, so a plain offset + size comparison could wrap and pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fieldAddress<int32_t>(object, c.offset, c.element), nullptr);
        // A refused read gives the type's zero value, the same as a stored zero; only fieldAddress
        // and the writes tell a refusal apart.
        EXPECT_EQ(readField<int32_t>(object, c.offset, c.element), 0);
        EXPECT_FALSE(writeField<int32_t>(object, c.offset, 12345, c.element));
        EXPECT_FALSE(readBoolField(object, c.offset, c.element));
        EXPECT_FALSE(writeBoolField(object, c.offset, true, c.element));
        EXPECT_EQ(readField<Vector>(object, c.offset, c.element).X, 0.0f);
        EXPECT_FALSE(writeField<Vector>(object, c.offset, Vector{9, 9, 9}, c.element));
        EXPECT_EQ(readField<UObject*>(object, c.offset, c.element), nullptr);
        EXPECT_EQ(readField<std::string>(object, c.offset, c.element), "");
        // A view refuses what the offset alone makes refused.
        if (c.element != 0) continue;
        // Rows with an element stop before this point: their offset is Health's own, so the view's
        // write would succeed and spoil the byte comparison.
        const FieldView view(object);
        EXPECT_EQ(view.read<int32_t>(c.offset), 0);
        EXPECT_FALSE(view.write<int32_t>(c.offset, 12345));
        EXPECT_FALSE(view.readBool(c.offset));
        EXPECT_FALSE(view.writeBool(c.offset, true));
        EXPECT_FALSE(view.write<Vector>(c.offset, Vector{9, 9, 9}));
    }
    EXPECT_EQ(bytes(), before);
    // The block may hold only a pointer to the characters, so the text is checked separately from
    // the bytes.
    EXPECT_EQ(readField<std::string>(object, offsetOf("Title")), "kept");
}

TEST_F(FieldAccessTest, TheLastElementFitsAndTheOneAfterIsRefused) {
    int64_t touching = offsetOf("Touching");
    // A negative offset would inflate the count below.
    ASSERT_GE(touching, 0);
    // Touching is the object array; the text after it keeps the block larger,
    // so count how many pointers fit up to the block's end.
    int32_t fitting = int32_t((probe->size - touching) / int64_t(sizeof(UObject*)));
    // The limit is the block's end, not the three declared elements. With 56 bytes left and 8-byte
    // pointers, 7 fit: element 6 is accepted and 7 refused.
    EXPECT_NE(fieldAddress<UObject*>(object, touching, fitting - 1), nullptr);
    EXPECT_EQ(fieldAddress<UObject*>(object, touching, fitting), nullptr);
    // A wider type at an offset near the end is refused where a narrower fits.
    int64_t lastWord = probe->size - 4;
    // Four bytes from size - 4 end exactly at the block's end, while a vector of three floats
    // would run 8 bytes over.
    EXPECT_NE(fieldAddress<uint32_t>(object, lastWord), nullptr);
    EXPECT_EQ(fieldAddress<Vector>(object, lastWord), nullptr);
}

TEST_F(FieldAccessTest, RefusesMisalignedOffsetsAndObjectsWithoutValues) {
    int64_t health = offsetOf("Health");
    EXPECT_EQ(fieldAddress<int32_t>(object, health + 1), nullptr);
    EXPECT_EQ(fieldAddress<UObject*>(object, offsetOf("Touching") + 4), nullptr);
    // The same odd offset is accepted for a byte, so the int above was refused for its alignment,
    // not its range.
    EXPECT_NE(fieldAddress<uint8_t>(object, health + 1), nullptr);

    const FieldView view(object);
    EXPECT_FALSE(view.write<int32_t>(health + 1, 1));
    EXPECT_TRUE(view.write<int32_t>(health, 41));
    EXPECT_EQ(view.read<int32_t>(health), 41);
    EXPECT_EQ(readField<int32_t>(object, health), 41);

    // An object made without a class instance has no value block, and is refused just like a null
    // object.
    UObject bare;
    EXPECT_EQ(FieldView(&bare).read<int32_t>(health), 0);
    EXPECT_FALSE(FieldView(nullptr).writeBool(health, true));
    EXPECT_EQ(readField<int32_t>(&bare, health), 0);
    EXPECT_FALSE(writeField<int32_t>(&bare, health, 1));
    EXPECT_EQ(readField<int32_t>(nullptr, health), 0);
    EXPECT_FALSE(writeField<int32_t>(nullptr, health, 1));
}

} // namespace
} // namespace vc
