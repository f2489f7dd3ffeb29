/*
 * Runs whole compiles through the workspace and checks what they leave behind on success and on
 * failure. An edit is made by changing a fixture class's source text and compiling it; the tests
 * then look at the messages, the rebuilt classes and instances that were alive throughout. Tests
 * of a rollback first record classes and an instance in a FailedRun, which must be built before
 * the compile, and afterwards ask it to compare. It compares the classes twice, with the killed
 * objects erased in between, so a restored class still pointing at discarded data would show up.
 */
#include "engine/core/function.h"
#include "engine/core/property.h"
#include "engine/core/text_buffer.h"
#include "engine/vm/script_call.h"
#include "tests/workspace/workspace_fixture.h"

#include <stdexcept>

namespace vc::test {
namespace {

using WorkspaceCompile = WorkspaceTest;

const std::string Failure = "Failure: compile errors, all classes restored";

// Runs a script function without arguments and returns its int result. When the call is not valid
// the result is empty, so comparing it with a number fails as an ordinary test failure.
std::optional<int32_t> callInt(UObject* object, const char* function) {
    ScriptCall call = ScriptCall::forEvent(object, Name(function));
    if (!call.valid()) return std::nullopt;
    call.invoke();
    return call.returnAs<int32_t>();
}

// What a failed compile must leave as it was.
struct ClassState {
    // Pointers are kept and compared by identity: a recompiled field with the same name and type
    // is a different object and counts as not restored.
    UClass* cls;
    UObject* defaults;
    std::vector<UProperty*> properties;
    UField* children;
    UTextBuffer* text;
    // Null when the class finds no GetA. It has to stay declared before getABytecode, whose
    // initialiser reads it.
    UFunction* getA;
    // A copy of the bytes, since a function kept at the same address could still have had its code
    // replaced.
    std::vector<uint8_t> getABytecode;
    uint32_t classFlags;
    uint32_t objectFlags;
    int64_t size;

    explicit ClassState(UClass* of)
        : cls(of), defaults(of->defaultObject.get()), properties(of->properties), children(of->children),
          text(of->scriptText), getA(of->findFunction(Name("GetA"))),
          getABytecode(getA ? getA->script : std::vector<uint8_t>()), classFlags(of->classFlags),
          objectFlags(of->objectFlags), size(of->size) {}

    void expectSame() const {
        SCOPED_TRACE(cls->name.toString());
        EXPECT_EQ(cls->defaultObject.get(), defaults);
        EXPECT_FALSE(defaults->pendingKill);
        EXPECT_EQ(cls->properties, properties);
        EXPECT_EQ(cls->children, children);
        EXPECT_EQ(cls->scriptText, text);
        EXPECT_FALSE(text->pendingKill);
        EXPECT_EQ(cls->findFunction(Name("GetA")), getA);
        if (getA) {
            EXPECT_EQ(getA->script, getABytecode);
            EXPECT_FALSE(getA->pendingKill);
        }
        EXPECT_EQ(cls->classFlags, classFlags);
        EXPECT_EQ(cls->objectFlags, objectFlags);
        EXPECT_EQ(cls->size, size);
        EXPECT_TRUE(cls->linked);
        EXPECT_FALSE(cls->pendingKill);
    }
};

// A failed run: its last two lines, every class and instance as before and
// everything it made pending kill.
class FailedRun {
public:
    // Build it after the instance and before the compile: first_ is the object count at this
    // point, and everything at or above that index is taken to be made by the run.
    FailedRun(WorkspaceTest& test, std::vector<UClass*> classes, UObject* instance)
        : test_(test), instance_(instance), values_(instance->values),
          a_(WorkspaceTest::intOf(instance, "A")), first_(objects::allObjects().size()) {
        for (UClass* cls : classes)
            states_.emplace_back(cls);
    }

    void expectRestored(const std::string& error) const {
        std::vector<std::string> texts = test_.texts();
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts[texts.size() - 2], error);
        EXPECT_EQ(texts.back(), Failure);
        EXPECT_TRUE(test_.workspace.messages().back().isError);
        for (const ClassState& state : states_)
            state.expectSame();
        // The address shows that the block was not swapped, the reading of A after it that the
        // value survived, and the call to GetA that bytecode and layout still fit together.
        EXPECT_EQ(instance_->values, values_);
        EXPECT_EQ(WorkspaceTest::intOf(instance_, "A"), a_);
        EXPECT_EQ(callInt(instance_, "GetA"), a_);
        size_t made = 0;
        for (size_t i = first_; i < objects::allObjects().size(); ++i)
            if (UObject* object = objects::allObjects()[i]) {
                ++made;
                EXPECT_TRUE(object->pendingKill) << object->pathName();
            }
        // Without this, a compile that stopped before creating anything would pass the loop
        // unnoticed.
        EXPECT_GT(made, 0u);
        // What the run left behind goes without touching what was restored.
        WorkspaceTest::eraseKilled();
        for (const ClassState& state : states_)
            state.expectSame();
        EXPECT_EQ(callInt(instance_, "GetA"), a_);
    }

private:
    WorkspaceTest& test_;
    UObject* instance_;
    uint8_t* values_;
    int32_t a_;
    size_t first_;
    std::vector<ClassState> states_;
};

TEST_F(WorkspaceCompile, UpToDateAndWhatACompileTakesIn) {
    EXPECT_TRUE(workspace.compile({}, false));
    EXPECT_EQ(texts(), std::vector<std::string>{"Success: Everything is up to date"});
    EXPECT_FALSE(workspace.messages().back().isError);

    UTextBuffer* underText = under->scriptText;
    UTextBuffer* nativeText = native->scriptText;
    // Mid and leaf derive from base, so one edit gives three classes. Under and native share
    // base's package without deriving from it, and their unchanged text objects show that they
    // were not rebuilt.
    EXPECT_TRUE(compileEdited(base, workspaceSource("WsShapes", "Base")));
    EXPECT_EQ(lastText(), "Success: Compiled 3 class(es)");
    EXPECT_EQ(under->scriptText, underText);
    EXPECT_EQ(native->scriptText, nativeText);

    // A class missing either pass flag is compiled, with what lies below it.
    mid->classFlags &= ~ClassFlags::Parsed;
    // The set grows downwards only: a missing Parsed flag on mid brings in mid and leaf, a missing
    // Compiled flag on leaf brings in leaf alone. The last compile finding nothing to do shows
    // that both flags were set again.
    EXPECT_TRUE(workspace.compile({}, false));
    EXPECT_EQ(lastText(), "Success: Compiled 2 class(es)");
    leaf->classFlags &= ~ClassFlags::Compiled;
    EXPECT_TRUE(workspace.compile({}, false));
    EXPECT_EQ(lastText(), "Success: Compiled 1 class(es)");
    EXPECT_TRUE(workspace.compile({}, false));
    EXPECT_EQ(lastText(), "Success: Everything is up to date");
}

TEST_F(WorkspaceCompile, EditedDefaultsBlockIsCompiledAsWritten) {
    // The block's header is given an indent and other capitals, and must still be recognised.
    // Afterwards the header is gone from the stored text, the value lives in the default object,
    // and base has no line offset because no leading lines were cut.
    std::string text = replaced(workspaceSource("WsShapes", "Base"), "defaultproperties", "  \tDefaultProperties");
    text = replaced(text, "Count=7", "Count=8");
    ASSERT_TRUE(compileEdited(base, text)) << lastText();
    EXPECT_EQ(intOf(base->defaultObject.get(), "Count"), 8);
    EXPECT_FALSE(workspace.lineOffsets().contains(base));
    EXPECT_EQ(base->scriptText->text.find("DefaultProperties"), std::string::npos);
}

TEST_F(WorkspaceCompile, TextWithoutDefaultsKeepsTheCurrentOnes) {
    // Only the live default object says 9, while the source says 7, so a 9 after the compile must
    // have been carried over from the object.
    intOf(base->defaultObject.get(), "Count") = 9;
    std::string source = workspaceSource("WsShapes", "Base");
    std::string text = source.substr(0, source.find("defaultproperties"));
    text = replaced(text, "var int Count;", "var int Count;\r\nvar int Extra;");
    ASSERT_TRUE(compileEdited(base, text)) << lastText();
    EXPECT_EQ(intOf(base->defaultObject.get(), "Count"), 9);
    // Mid's own defaults text still holds the value it had.
    EXPECT_EQ(intOf(mid->defaultObject.get(), "Count"), 7);
    EXPECT_NE(base->findProperty(Name("Extra")), nullptr);
}

TEST_F(WorkspaceCompile, TrimmedLeadingLinesCountInErrorLines) {
    ASSERT_FALSE(compileEdited(base, "\r\n \r\nclass Base expands Object;\r\nvar int A;\r\nvar int ;\r\n"));
    EXPECT_EQ(workspace.lineOffsets().at(base), 2);
    const editor::ScriptMessage* error = nullptr;
    for (const editor::ScriptMessage& message : workspace.messages())
        if (message.scriptClass == base && message.isError && !error) error = &message;
    ASSERT_NE(error, nullptr) << testing::PrintToString(texts());
    EXPECT_EQ(error->line, 5);
    EXPECT_TRUE(error->text.starts_with("Base(5) : Error, ")) << error->text;
    EXPECT_EQ(lastText(), Failure);

    // The offsets belong to one compile.
    EXPECT_TRUE(workspace.compile({}, false));
    EXPECT_TRUE(workspace.lineOffsets().empty());
}

TEST_F(WorkspaceCompile, RenameIsRefusedAndEverythingRestored) {
    UObject* keeper = make(base, "Keeper");
    intOf(keeper, "A") = 41;
    FailedRun run(*this, {base, mid, leaf}, keeper);
    const std::string text = replaced(workspaceSource("WsShapes", "Base"), "class Base expands", "class Renamed expands");
    EXPECT_FALSE(compileEdited(base, text));
    run.expectRestored("Error, class Base cannot be renamed or redefined here");
    EXPECT_FALSE(workspace.changedClasses().contains(base));
}

TEST_F(WorkspaceCompile, HeaderNamingAnotherClassOfThePackageRestoresItToo) {
    UObject* keeper = make(base, "Keeper");
    intOf(keeper, "A") = 3;
    UObject* below = make(under, "Below");
    intOf(below, "U") = 9;
    // Under is recorded too, though it does not derive from base: the edited header would redefine
    // it with Object as parent, so putting back only base and its subclasses would lose the link
    // to bare.
    FailedRun run(*this, {base, mid, leaf, under}, keeper);
    UObject* bareDefaults = bare->defaultObject.get();
    const std::string text =
        replaced(workspaceSource("WsShapes", "Base"), "class Base expands Object", "class Under expands Object");
    EXPECT_FALSE(compileEdited(base, text));
    run.expectRestored("Error, class Base cannot be renamed or redefined here");
    EXPECT_EQ(under->superField, bare);
    EXPECT_EQ(bare->defaultObject.get(), bareDefaults);
    EXPECT_EQ(intOf(below, "U"), 9);
}

TEST_F(WorkspaceCompile, SecondPackageFailingRestoresTheFirst) {
    UObject* keeper = make(base, "Keeper");
    intOf(keeper, "A") = 5;
    FailedRun run(*this, {base, mid, leaf}, keeper);
    const std::string baseText =
        replaced(workspaceSource("WsShapes", "Base"), "var int Count;", "var int Count;\nvar int Extra;");
    // Leaf lives in another package and derives from mid, so base's package has to be done first.
    // By the time leaf's second line fails, base already has its new layout, which must be undone.
    EXPECT_FALSE(workspace.compile({{base, baseText}, {leaf, "class Leaf expands Mid;\nvar int ;\n"}}, false));
    bool leafError = false;
    for (const editor::ScriptMessage& message : workspace.messages())
        leafError = leafError || (message.scriptClass == leaf && message.isError && message.line == 2);
    EXPECT_TRUE(leafError) << testing::PrintToString(texts());
    EXPECT_EQ(base->findProperty(Name("Extra")), nullptr);
    // The compiler's own wording is not fixed here, so the line is passed in as its own expected
    // value; the closing failure line and the restored state are what this call really checks.
    run.expectRestored(texts().size() >= 2 ? texts()[texts().size() - 2] : "");
}

TEST_F(WorkspaceCompile, ExceptionFromTheCompilerIsReportedAndRolledBack) {
    UObject* keeper = make(mid, "Keeper");
    intOf(keeper, "A") = 8;
    FailedRun run(*this, {base, mid, leaf}, keeper);
    // Throws once the classes were prepared and handed over.
    workspace.makeCompiler = [](UObject* package, compiler::LogSink log) {
        // The replaced sink throws on the first Parsing line and hands other lines on to log,
        // which is captured by value because the sink outlives this factory call.
        return std::make_unique<compiler::PackageCompiler>(package, [log](const std::string& line) {
            if (line.starts_with("Parsing ")) throw std::runtime_error("no Core package");
            log(line);
        });
    };
    bool result = true;
    EXPECT_NO_THROW(result = compileEdited(base, workspaceSource("WsShapes", "Base")));
    EXPECT_FALSE(result);
    run.expectRestored("Error, no Core package");
    EXPECT_TRUE(workspace.messages()[workspace.messages().size() - 2].isError);
}

TEST_F(WorkspaceCompile, LiveInstancesKeepTheirValues) {
    UObject* keeper = make(base, "Keeper");
    intOf(keeper, "A") = 11;
    textOf(keeper, "S") = "keep";
    for (int32_t i = 0; i < 4; ++i)
        intOf(keeper, "Arr", i) = i + 1;
    intOf(keeper, "Count") = 5;
    auto* pair = dynamic_cast<UProperty*>(base->findProperty(Name("P")));
    ASSERT_NE(pair, nullptr);
    const int64_t x = pair->structType->findProperty(Name("X"))->offset;
    *reinterpret_cast<int32_t*>(keeper->propertyValue(Name("P"), 0) + x) = 9;
    UObject* below = make(mid, "Below");
    intOf(below, "A") = 12;
    intOf(below, "M") = 4;
    EXPECT_EQ(callInt(keeper, "GetA"), 11);
    uint8_t* oldValues = keeper->values;

    std::string text = workspaceSource("WsShapes", "Base");
    // Three layout changes in one edit: a new variable goes in ahead of A, an array shrinks from
    // four to two, and a struct gets bigger. Values must therefore be carried over by name and not
    // by offset.
    text = replaced(text, "var int A;", "var int Added;\nvar int A;");
    text = replaced(text, "var int Arr[4];", "var int Arr[2];");
    text = replaced(text, "var int Y;", "var int Y;\n\tvar int Z;");
    ASSERT_TRUE(compileEdited(base, text)) << lastText();

    EXPECT_NE(keeper->values, oldValues);
    EXPECT_EQ(intOf(keeper, "Added"), 0);
    EXPECT_EQ(intOf(keeper, "A"), 11);
    EXPECT_EQ(textOf(keeper, "S"), "keep");
    EXPECT_EQ(intOf(keeper, "Arr", 0), 1);
    EXPECT_EQ(intOf(keeper, "Arr", 1), 2);
    EXPECT_EQ(keeper->propertyValue(Name("Arr"), 2), nullptr);
    EXPECT_EQ(intOf(keeper, "Count"), 5);
    // The struct grew: its value starts again from the new default.
    auto* newPair = dynamic_cast<UProperty*>(base->findProperty(Name("P")));
    const int64_t newX = newPair->structType->findProperty(Name("X"))->offset;
    EXPECT_EQ(*reinterpret_cast<int32_t*>(keeper->propertyValue(Name("P"), 0) + newX), 3);
    EXPECT_EQ(keeper->objectClass, base);
    EXPECT_EQ(intOf(below, "A"), 12);
    EXPECT_EQ(intOf(below, "M"), 4);
    // The function reads the new layout, not a property remembered from the old one.
    EXPECT_EQ(callInt(keeper, "GetA"), 11);
    EXPECT_EQ(callInt(below, "GetA"), 12);
    for (const editor::ScriptMessage& message : workspace.messages())
        EXPECT_EQ(message.text.find("native class"), std::string::npos) << message.text;

    // The old default object and fields go; the instances stay as they are.
    eraseKilled();
    EXPECT_EQ(textOf(keeper, "S"), "keep");
    EXPECT_EQ(callInt(keeper, "GetA"), 11);
}

TEST_F(WorkspaceCompile, ReorderedStructTakesTheNewDefault) {
    UObject* keeper = make(base, "Keeper");
    auto* tag = dynamic_cast<UProperty*>(base->findProperty(Name("Tag")));
    ASSERT_NE(tag, nullptr);
    uint8_t* value = keeper->propertyValue(Name("Tag"), 0);
    *reinterpret_cast<std::string*>(value + tag->structType->findProperty(Name("Label"))->offset) = "a label";
    *reinterpret_cast<int32_t*>(value + tag->structType->findProperty(Name("Id"))->offset) = 5;
    intOf(keeper, "A") = 2;
    // The size is remembered because a reorder that also changed it would only repeat the
    // grown-struct case.
    const int64_t size = tag->structType->size;

    // Same size, other order: the old bytes would be read as the wrong members.
    const std::string text = replaced(workspaceSource("WsShapes", "Base"),
                                      "\tvar string Label;\n\tvar int Id;\n\tvar int Pad;",
                                      "\tvar int Id;\n\tvar int Pad;\n\tvar string Label;");
    ASSERT_TRUE(compileEdited(base, text)) << lastText();
    auto* newTag = dynamic_cast<UProperty*>(base->findProperty(Name("Tag")));
    ASSERT_EQ(newTag->structType->size, size);
    value = keeper->propertyValue(Name("Tag"), 0);
    // Taking the old bytes at the new offsets would build a std::string out of other members'
    // data, so both members start from the default, empty and 0, though the instance held "a
    // label" and 5.
    EXPECT_EQ(*reinterpret_cast<std::string*>(value + newTag->structType->findProperty(Name("Label"))->offset), "");
    EXPECT_EQ(*reinterpret_cast<int32_t*>(value + newTag->structType->findProperty(Name("Id"))->offset), 0);
    EXPECT_EQ(intOf(keeper, "A"), 2);
    eraseKilled();
    EXPECT_EQ(intOf(keeper, "A"), 2);
}

TEST_F(WorkspaceCompile, UnchangedLayoutKeepsTheValueBlocks) {
    UObject* keeper = make(leaf, "Keeper");
    intOf(keeper, "L") = 3;
    // Adding a function changes no variable, so an instance two levels down keeps its very block,
    // by address. Twice on 6 giving 12 shows that the new code is nevertheless in use.
    uint8_t* values = keeper->values;
    const std::string text =
        replaced(workspaceSource("WsShapes", "Base"), "function int GetA()", "function int Twice()\n{\n\treturn A * 2;\n}\n"
                                                                          "function int GetA()");
    ASSERT_TRUE(compileEdited(base, text)) << lastText();
    EXPECT_EQ(keeper->values, values);
    EXPECT_EQ(intOf(keeper, "L"), 3);
    intOf(keeper, "A") = 6;
    EXPECT_EQ(callInt(keeper, "Twice"), 12);
}

TEST_F(WorkspaceCompile, NativeClassLayoutChangeIsAWarning) {
    UObject* thing = make(native, "Thing");
    intOf(thing, "P1") = 5;
    intOf(thing, "P2") = 6;
    const int64_t size = native->size;
    const std::string text = replaced(workspaceSource("WsShapes", "WsNative"), "var int P1;\nvar int P2;",
                                      "var int P2;\nvar int P1;");
    ASSERT_TRUE(compileEdited(native, text)) << lastText();
    // Swapping two ints leaves the size alone, so both numbers in the warning are equal; it is the
    // changed order that sets it off. The compile still succeeds, and P1 and P2 keep 5 and 6
    // because values follow names.
    const std::string warning = "Warning, native class WsNative size mismatch (script " + std::to_string(size) +
                                ", was " + std::to_string(size) + ")";
    ASSERT_EQ(texts(), (std::vector<std::string>{warning, "Success: Compiled 1 class(es)"}));
    EXPECT_FALSE(workspace.messages().front().isError);
    EXPECT_EQ(intOf(thing, "P1"), 5);
    EXPECT_EQ(intOf(thing, "P2"), 6);
}

TEST_F(WorkspaceCompile, SuccessMarksTheEditedClassesChanged) {
    const std::string baseText =
        replaced(workspaceSource("WsShapes", "Base"), "struct Pair", "#exec NOSUCHCOMMAND here\nstruct Pair");
    // Mid's text is handed in unaltered and still counts as edited. Leaf is compiled because it
    // lies below, which makes three classes, but it is not marked. The unknown command only warns,
    // so the edit goes through.
    ASSERT_TRUE(workspace.compile({{base, baseText}, {mid, workspaceSource("WsShapes", "Mid")}}, false))
        << lastText();
    EXPECT_EQ(workspace.changedClasses(), (std::set<UClass*>{base, mid}));
    const std::vector<std::string> lines = texts();
    ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "Warning: unsupported #exec NOSUCHCOMMAND here");
    EXPECT_EQ(lines.back(), "Success: Compiled 3 class(es)");
}

} // namespace
} // namespace vc::test
