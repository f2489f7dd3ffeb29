/*
 * Compiles arbitrary text as a run of expressions against a small hand-built class and checks the
 * compiler's state afterwards. The class, its function and the package state are built on the
 * first non-empty input and shared by later ones, while each input gets its own compiler. That
 * compiler is set up by hand as if it were already inside the function's body, so expressions can
 * be compiled without any surrounding declarations.
 */
#include "compiler/compile_error.h"
#include "compiler/script_compiler.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/property.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using vc::Name;
using Type = vc::PropertyType;

// A class with variables, operators and functions to call, made once and never
// registered; expressions compile into its function F as in the compile pass.
struct Scene {
    // Owns every object made here; the raw pointers between them stay valid as the vector grows,
    // because only the unique_ptrs move.
    std::vector<std::unique_ptr<vc::UObject>> owned;
    vc::UClass* cls = nullptr;
    vc::UFunction* body = nullptr;

    template <typename T, typename... Args> T* make(const char* name, vc::UObject* outer, Args&&... args) {
        auto object = std::make_unique<T>(std::forward<Args>(args)...);
        T* raw = object.get();
        raw->name = Name(name);
        raw->outer = outer;
        owned.push_back(std::move(object));
        return raw;
    }
    // Adds at the tail, so the list keeps declaration order: an operator's operands come before
    // its ReturnValue.
    void append(vc::UStruct* owner, vc::UField* field) {
        vc::UField** link = &owner->children;
        while (*link)
            link = &(*link)->next;
        *link = field;
    }
    vc::UProperty* prop(vc::UStruct* owner, Type type, const char* name, uint32_t flags = 0,
                        int32_t dim = 1) {
        auto* p = make<vc::UProperty>(name, owner, type);
        p->propertyFlags = flags;
        p->arrayDim = dim;
        p->objectFlags = 0x4;
        append(owner, p);
        return p;
    }
    vc::UFunction* function(const char* name, uint32_t flags, uint16_t native = 0,
                            const char* symbol = nullptr, uint8_t precedence = 0) {
        auto* f = make<vc::UFunction>(name, cls);
        f->functionFlags = flags;
        f->nativeIndex = native;
        f->friendlyName = Name(symbol ? symbol : name);
        f->operatorPrecedence = precedence;
        append(cls, f);
        return f;
    }
    void op(const char* symbol, uint16_t native, uint8_t precedence, std::initializer_list<Type> operands,
            Type result, uint32_t lastFlags = 0) {
        const uint32_t pre = operands.size() == 1 ? 0x10 : 0;
        // Every operator gets the same name, so the symbol is held only by friendlyName; the two
        // "+" entries differ in native index and operand types.
        vc::UFunction* f = function("Operator", 0x3401 | pre, native, symbol, precedence);
        size_t i = 0;
        for (Type t : operands) {
            ++i;
            // Only the last operand takes lastFlags: for "&&" A gets 0x80 and B 0x280, while the
            // single operand of "++" is also the last and gets 0x180.
            prop(f, t, i == 1 ? "A" : "B", 0x80 | (i == operands.size() ? lastFlags : 0));
        }
        prop(f, result, "ReturnValue", 0x580);
    }

    Scene() {
        // Must come first, since the later calls link their fields into cls.
        cls = make<vc::UClass>("FuzzClass", nullptr);
        prop(cls, Type::IntProperty, "I");
        prop(cls, Type::FloatProperty, "F");
        prop(cls, Type::ByteProperty, "B");
        prop(cls, Type::BoolProperty, "Z");
        prop(cls, Type::NameProperty, "N");
        prop(cls, Type::StrProperty, "S");
        prop(cls, Type::IntProperty, "A", 0, 4);
        op("*", 144, 16, {Type::IntProperty, Type::IntProperty}, Type::IntProperty);
        op("+", 146, 20, {Type::IntProperty, Type::IntProperty}, Type::IntProperty);
        op("+", 174, 20, {Type::FloatProperty, Type::FloatProperty}, Type::FloatProperty);
        op("-", 147, 20, {Type::IntProperty, Type::IntProperty}, Type::IntProperty);
        op("-", 143, 0, {Type::IntProperty}, Type::IntProperty);
        op("==", 154, 24, {Type::IntProperty, Type::IntProperty}, Type::BoolProperty);
        op("&&", 130, 30, {Type::BoolProperty, Type::BoolProperty}, Type::BoolProperty, 0x200);
        op("++", 163, 0, {Type::IntProperty}, Type::IntProperty, 0x100);
        vc::UFunction* foo = function("Foo", 0);
        prop(foo, Type::IntProperty, "X", 0x80);
        prop(foo, Type::IntProperty, "Y", 0x90);
        prop(foo, Type::ByteProperty, "Z", 0x90);
        prop(foo, Type::IntProperty, "ReturnValue", 0x580);
        body = function("F", 0x2);
        prop(body, Type::IntProperty, "L");
    }
};

} // namespace

// Any text compiled as expressions into a function either compiles or stops at
// an error; nothing crashes, loops or leaves the nesting count raised. The
// first byte picks the required type and whether a context is given.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Scene scene;
    static vc::compiler::PackageCompilerState state;
    vc::compiler::ScriptCompiler compiler(state);
    compiler.compiledClass = scene.cls;
    // Nests 1 and 2 are filled in below and 0 stays as constructed; topNest has to point at the
    // last one counted, index nestCount - 1.
    compiler.nestCount = 3;
    compiler.nests[1].type = vc::compiler::NestType::Class;
    compiler.nests[1].node = scene.cls;
    compiler.nests[2].type = vc::compiler::NestType::Function;
    compiler.nests[2].node = scene.body;
    compiler.nests[2].allowed = 0xA442;
    compiler.topNest = &compiler.nests[2];
    compiler.codeTarget = scene.body;
    // The function outlives the input, so code left by the previous one would count toward the
    // size check below.
    scene.body->script.clear();
    const int32_t kinds[] = {0, 1, 2, 4};
    // A first byte of 6 picks kinds[2], which is 2, and also sets bit 2, so the context is "fuzz".
    const vc::compiler::PropertyType required(kinds[data[0] & 3]);
    const char* context = (data[0] & 4) ? "fuzz" : nullptr;
    compiler.setText(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    try {
        // Reads up to 64 expressions separated by semicolons, ending early when one compiles to
        // nothing or no semicolon follows.
        for (int i = 0; i < 64; ++i) {
            vc::compiler::Token result;
            if (compiler.compileExpression(context, &result, 0x7FFFFFFF, nullptr, required) == 0) break;
            if (!compiler.matchSymbol(";")) break;
        }
    } catch (const std::runtime_error&) {
    }
    // Also reached after a caught error, so a throw from deep inside an expression must have
    // restored the depth. The code limit grows with the input: 10 bytes allow 704 bytes of script.
    if (compiler.expressionDepth != 0 || scene.body->script.size() > size * 64 + 64) __builtin_trap();
    return 0;
}
