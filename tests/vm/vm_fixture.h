#pragma once

#include "engine/core/frame.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/vm/registry.h"
#include "tests/support/bytecode_assembler.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {

using Op = vm::Opcode;

class VmTest;

// Memory-form code whose object references are objects the test tracks, so
// that running code finds them by registry index.
class Code {
public:
    explicit Code(VmTest& owner) : owner_(owner) {}

    Code& op(Op opcode) { return token(uint8_t(opcode)); }
    Code& token(uint8_t value);
    Code& byte(uint8_t value);
    Code& word(uint16_t value);
    Code& i32(int32_t value);
    Code& f32(float value);
    Code& text(std::string_view value);
    Code& wideText(std::u16string_view value);
    Code& native(int number);
    // A 4-byte registry index (0 for null).
    Code& object(const UObject* target);
    // A 4-byte global name index.
    Code& name(std::string_view text);

    Code& var(Op kind, const UProperty* property) { return op(kind).object(property); }
    Code& intConst(int32_t value) { return op(Op::IntConst).i32(value); }
    Code& floatConst(float value) { return op(Op::FloatConst).f32(value); }
    Code& stringConst(std::string_view value) { return op(Op::StringConst).text(value); }
    Code& nameConst(std::string_view value) { return op(Op::NameConst).name(value); }
    // A Context or ClassContext with its member length filled in.
    Code& context(Op kind, const std::function<void(Code&)>& target, const std::function<void(Code&)>& member,
                  uint8_t memberSize = 4);

    size_t wordSlot() { return assembler_.wordSlot(); }
    void patchWord(size_t slot, uint16_t value) { assembler_.patchWord(slot, value); }
    size_t offset() const { return assembler_.offset(); }
    const std::vector<uint8_t>& bytes() const { return assembler_.memory(); }

private:
    VmTest& owner_;
    BytecodeAssembler assembler_;
};

// In-memory types whose registry indices resolve through the object services,
// and a critical handler that records instead of ending the process.
class VmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Makes an object reachable by its registry index; returns the index.
    int32_t track(const UObject* object);
    Code code() { return Code(*this); }

    // Installs the code as the function's script and runs it on `self`.
    void run(UFunction* function, const Code& body, UObject* self, uint8_t* locals);
    // Evaluates one expression (in a function without locals) into `result`.
    void eval(const Code& expression, void* result, UObject* self = nullptr);
    template <typename T> T evalAs(const Code& expression, UObject* self = nullptr) {
        T value{};
        eval(expression, &value, self);
        return value;
    }
    // The text of the std::runtime_error that running `body` throws.
    std::string errorOf(UFunction* function, const Code& body, UObject* self = nullptr,
                        uint8_t* locals = nullptr);
    // Everything `action` prints to standard error.
    static std::string stderrOf(const std::function<void()>& action);

    TypeBuilder types;
    std::map<int32_t, UObject*> objects;
    std::vector<std::string> criticalErrors;
    // A function declared in the package, for code that needs no locals.
    UFunction* scratch = nullptr;

private:
    ObjectServices savedServices_;
    vm::CriticalHandler savedHandler_;
};

} // namespace vc::test
