/*
 * Pins down the exact text that exporting a map or a single actor gives, line endings included.
 * The tests write property values straight into an actor's memory, export it and compare with text
 * that the fixture's block() wraps in the header and end lines. Since the whole string is
 * compared, a surplus property line fails as surely as a missing one. Only the box brush is
 * searched for a passage instead.
 */
#include "editor/services/t3d_export.h"

#include "tests/services/t3d_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vc {
namespace {

using T3dExport = test::T3dFixture;

TEST_F(T3dExport, Bytes) {
    EXPECT_EQ(exportT3dMap({}), "Begin Map\r\nEnd Map\r\n");

    UObject* plain = addThing();
    EXPECT_EQ(exportT3dMap({plain}), "Begin Map\r\n" + block(plain, {}) + "End Map\r\n");

    struct Case {
        const char* property;
        int32_t element;
        int32_t number;
        const char* text;
        std::string line;
    };
    const Case cases[] = {
        {"Quad", 2, 7, nullptr, "    Quad(2)=7"},
        {"Quad", 0, -3, nullptr, "    Quad(0)=-3"},
        {"Single", 0, 5, nullptr, "    Single=5"},
        {"Text", 0, 0, "say \"hi\"", "    Text=\"say \"hi\"\""},
        {"Text", 0, 0, "", "    Text=\"\""},
    };
    for (const Case& c : cases) {
        UObject* actor = addThing();
        // An empty string is still a non-null pointer, so that case writes Text; it differs from
        // the class default "x" and therefore gets a line.
        if (c.text) value<std::string>(actor, c.property, c.element) = c.text;
        else value<int32_t>(actor, c.property, c.element) = c.number;
        EXPECT_EQ(exported(actor), block(actor, {c.line})) << c.line;
    }
}

TEST_F(T3dExport, NeverWritten) {
    UObject* actor = addThing(classes.redeclared);
    for (const char* name : {"NativeBare", "NativeGrouped", "TransientBare", "TransientGrouped"})
        value<int32_t>(actor, name) = 4;
    value<std::vector<uint8_t>>(actor, "List").assign(8, 1);
    value<int32_t>(actor, "Fixed") = 9;
    value<uint32_t>(actor, "Pointer") = 0x1234;
    // Both Single properties differ; only the subclass's is written.
    value<int32_t>(actor, "Single") = 11;
    // The slot is reached through the parent's property and its offset, because both properties
    // answer to the same name.
    UProperty* inherited = classes.thing->findProperty(Name("Single"));
    *reinterpret_cast<int32_t*>(actor->values + inherited->offset) = 22;
    ASSERT_NE(actor->name, classes.redeclared->defaultObject->name);
    // Of the native and transient properties only those with a category appear, after the
    // subclass's own Single; List, Fixed and Pointer are set but give no line.
    EXPECT_EQ(exported(actor), block(actor, {"    Single=11", "    NativeGrouped=4", "    TransientGrouped=4"}));
}

TEST_F(T3dExport, BrushBlock) {
    UObject* box = addBrushActor(BrushShape::Box, {64, 64, 64}, 1, 0);
    auto* model = dynamic_cast<UModel*>(readField<UObject*>(box, offsets::Actor::Brush));
    std::string expected = "    Begin Brush Name=" + model->name.toString() + "\r\n";
    const std::string list = exportPolyList(*model->polys);
    size_t lines = 0;
    // Needs a newline after the last line too: otherwise npos + 1 wraps to 0 and the loop starts
    // over.
    for (size_t at = 0; at < list.size(); ++lines) {
        const size_t end = list.find('\n', at) + 1;
        expected += "       " + list.substr(at, end - at);
        at = end;
    }
    expected += "    End Brush\r\n    Brush=Model'" + model->pathName() + "'\r\n";
    ASSERT_GT(lines, 20u);
    const std::string text = exported(box);
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    // First and last match coincide, so the block occurs once.
    EXPECT_EQ(text.find("Begin Brush"), text.rfind("Begin Brush"));

    // Without polygons the block goes, but the reference line stays.
    model->polys = nullptr;
    const std::string bare = exported(box);
    EXPECT_EQ(bare.find("Begin Brush"), std::string::npos);
    EXPECT_NE(bare.find("\r\n    Brush=Model'" + model->pathName() + "'\r\n"), std::string::npos);

    // Equal to the class default (None): neither block nor line.
    UObject* plain = addActor("Engine.Brush");
    EXPECT_EQ(exported(plain), block(plain, {}));
}

} // namespace
} // namespace vc
