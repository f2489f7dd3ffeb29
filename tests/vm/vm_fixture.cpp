/*
 * Assembles bytecode for the tests and runs it against services the fixture controls. The Code
 * methods forward to an assembler and return the same object, so calls chain into one script.
 * VmTest swaps in its own object lookup and critical handler for the length of a test, and run and
 * eval execute a finished script in a fresh frame.
 */
#include "tests/vm/vm_fixture.h"

#include "engine/core/registry.h"

#include <stdexcept>

namespace vc::test {

Code& Code::token(uint8_t value) {
    assembler_.token(value);
    return *this;
}
Code& Code::byte(uint8_t value) {
    assembler_.byte(value);
    return *this;
}
Code& Code::word(uint16_t value) {
    assembler_.word(value);
    return *this;
}
Code& Code::i32(int32_t value) {
    assembler_.i32(value);
    return *this;
}
Code& Code::f32(float value) {
    assembler_.f32(value);
    return *this;
}
Code& Code::text(std::string_view value) {
    assembler_.text(value);
    return *this;
}
Code& Code::wideText(std::u16string_view value) {
    assembler_.wideText(value);
    return *this;
}
Code& Code::native(int number) {
    assembler_.native(number);
    return *this;
}
Code& Code::object(const UObject* target) {
    // Bytecode holds an index, not a pointer, so the object is tracked here for objectAtIndex to
    // find when the script runs. Null is written as index 0.
    const int32_t index = target ? owner_.track(target) : 0;
    assembler_.ref(index, index);
    return *this;
}
Code& Code::name(std::string_view text) {
    const uint32_t index = Name::intern(text).index();
    assembler_.name(int32_t(index), index);
    return *this;
}

Code& Code::context(Op kind, const std::function<void(Code&)>& target,
                    const std::function<void(Code&)>& member, uint8_t memberSize) {
    op(kind);
    target(*this);
    // The member's length is unknown until it is assembled, so a word is reserved and patched
    // afterwards. The count starts after the size byte: a member of 5 bytes stores 5.
    const size_t slot = wordSlot();
    byte(memberSize);
    const size_t start = offset();
    member(*this);
    patchWord(slot, uint16_t(offset() - start));
    return *this;
}

void VmTest::SetUp() {
    // Both registries install their services when first made; make them now,
    // so that the services this test replaces stay replaced.
    vm::registry();
    objects::registry();
    savedServices_ = objectServices();
    objectServices().objectAtIndex = [this](int32_t index) -> UObject* {
        auto it = objects.find(index);
        return it == objects.end() ? nullptr : it->second;
    };
    // setCriticalHandler hands back the previous handler, kept for TearDown. Both replacements
    // capture this, so they must not outlast the fixture.
    savedHandler_ =
        vm::setCriticalHandler([this](const std::string& message) { criticalErrors.push_back(message); });
    scratch = types.function("Scratch").link();
}

void VmTest::TearDown() {
    objectServices() = savedServices_;
    vm::setCriticalHandler(savedHandler_);
}

int32_t VmTest::track(const UObject* object) {
    objects[int32_t(object->index)] = const_cast<UObject*>(object);
    return int32_t(object->index);
}

void VmTest::run(UFunction* function, const Code& body, UObject* self, uint8_t* locals) {
    // The script must be assigned before the frame takes its data pointer, since the assignment
    // may move the bytes.
    function->script = body.bytes();
    Frame frame{self, function, function->script.data(), locals};
    frame.run();
}

// Executes a single expression, not a whole body. A non-null result must point to storage that
// fits the expression's value.
void VmTest::eval(const Code& expression, void* result, UObject* self) {
    scratch->script = expression.bytes();
    Frame frame{self, scratch, scratch->script.data()};
    frame.step(self, result);
}

std::string VmTest::errorOf(UFunction* function, const Code& body, UObject* self, uint8_t* locals) {
    try {
        run(function, body, self, locals);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

std::string VmTest::stderrOf(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one stderr capture at a time, so the action must not call stderrOf itself.
    action();
    return ::testing::internal::GetCapturedStderr();
}

} // namespace vc::test
