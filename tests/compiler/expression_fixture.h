#pragma once

#include "compiler/script_compiler.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "tests/compiler/compiler_fixture.h"
#include "tests/support/error_text.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace vc::test {

// Expected code: opcodes and operands in their in-memory form.
class CodeBytes {
public:
    CodeBytes(std::initializer_list<int> values = {}) { op(values); }
    CodeBytes& op(std::initializer_list<int> values) {
        for (int v : values)
            bytes_.push_back(uint8_t(v));
        return *this;
    }
    CodeBytes& u32(uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes_.push_back(uint8_t(value >> shift));
        return *this;
    }
    CodeBytes& ref(const UObject* object) { return u32(object ? object->index : 0); }
    CodeBytes& name(Name name) { return u32(name.index()); }
    CodeBytes& word(uint16_t value) { return op({value & 0xFF, value >> 8}); }
    CodeBytes& then(const CodeBytes& more) {
        bytes_.insert(bytes_.end(), more.bytes_.begin(), more.bytes_.end());
        return *this;
    }
    const std::vector<uint8_t>& get() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// A class Tester (an Actor) with variables of every kind, operators declared
// with the native numbers of the game's Object class, and functions to call;
// expressions compile into its function F, as in the compile pass.
class ExpressionTest : public CompilerTest {
protected:
    using Code = vc::PropertyType;

    void SetUp() override;

    // Public properties (private ones lack the flag).
    UProperty* publicProp(UStruct* owner, Code type, const char* name, PropertySpec spec = {});
    // A final native operator of `owner`: (left, right) or, with one operand, a pre-operator.
    UFunction* op(const char* symbol, const char* name, int native, int precedence,
                  std::vector<Code> operands, Code result, uint32_t secondFlags = 0);
    UFunction* function(const char* name, uint32_t flags, UStruct* owner = nullptr);

    // Compiles one expression into F (fresh code); the result token in `result`.
    std::vector<uint8_t> compile(const std::string& source, compiler::PropertyType required = {},
                                 compiler::Token* result = nullptr, const char* context = "test");
    std::string error(const std::string& source, compiler::PropertyType required = {},
                      const char* context = "test");
    // Makes F static: no self.
    void enterStaticFunction();

    compiler::PackageCompilerState state;
    compiler::ScriptCompiler compiler{state};
    UClass *actor = nullptr, *pawn = nullptr, *inventory = nullptr, *tester = nullptr, *classClass = nullptr;
    UStruct *vectorStruct = nullptr, *rotatorStruct = nullptr;
    UFunction* body = nullptr;
    UFunction* staticBody = nullptr;
};

} // namespace vc::test
