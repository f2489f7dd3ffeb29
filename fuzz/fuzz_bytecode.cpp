#include "engine/core/bytecode.h"
#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "fuzz/registered_types.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Package and memory references are the same numbers, so every reference
// converts and the round trip below is exact.
struct IdentityRefs : vc::BytecodeResolver, vc::BytecodeEncoder {
    int32_t objectIndex(int32_t packageIndex) override { return packageIndex; }
    uint32_t nameIndex(int32_t nameTableIndex) override { return uint32_t(nameTableIndex); }
    int32_t packageIndex(int32_t registryIndex) override { return registryIndex; }
    int32_t nameTableIndex(uint32_t nameIndex) override { return int32_t(nameIndex); }
};

// Types the fuzzed code can name by small registry indices (from 1 on, in
// the order made below), so the verifier meets variables, structs, calls and
// natives of every kind:
//   struct Big { int Words[100]; }  struct Small { int X, Y; }  struct Named { string S; int N; }
//   class A: replicated int I; byte B; string S; int Arr[3]; Big BigM; Small SmallM; Named NamedM; A O;
//            name Nm; class C; int F(int P, out string OS) { local int L; }; state St
//   natives 146 int Add(int, int) and 200 iterator AllObjects(class, out Object)
struct World : fuzz::RegisteredTypes {
    vc::UObject package;
    vc::UClass a;
    vc::UFunction* f = nullptr;
    vc::UState* st = nullptr;
    vc::UProperty* i = nullptr;

    vc::UStruct* structure(const char* name) {
        auto* s = make<vc::UStruct>(name, &package);
        return s;
    }

    World() {
        using PT = vc::PropertyType;
        constexpr uint32_t kParm = vc::PropertyFlags::Parm, kOut = vc::PropertyFlags::OutParm,
                           kReturn = vc::PropertyFlags::ReturnParm;
        registerPackageAndClass(package, a);

        vc::UStruct* big = structure("Big");
        vc::UField** tail = &big->children;
        prop(big, tail, PT::IntProperty, "Words", 100);
        vc::UStruct* small = structure("Small");
        tail = &small->children;
        prop(small, tail, PT::IntProperty, "X");
        prop(small, tail, PT::IntProperty, "Y");
        vc::UStruct* named = structure("Named");
        tail = &named->children;
        prop(named, tail, PT::StrProperty, "S");
        prop(named, tail, PT::IntProperty, "N");

        tail = &a.children;
        i = prop(&a, tail, PT::IntProperty, "I");
        i->propertyFlags |= vc::PropertyFlags::Replicated;
        prop(&a, tail, PT::ByteProperty, "B");
        prop(&a, tail, PT::StrProperty, "S");
        prop(&a, tail, PT::IntProperty, "Arr", 3);
        prop(&a, tail, PT::StructProperty, "BigM")->structType = big;
        prop(&a, tail, PT::StructProperty, "SmallM")->structType = small;
        prop(&a, tail, PT::StructProperty, "NamedM")->structType = named;
        prop(&a, tail, PT::ObjectProperty, "O")->propertyClass = &a;
        prop(&a, tail, PT::NameProperty, "Nm");
        prop(&a, tail, PT::ClassProperty, "C")->metaClass = &a;

        f = make<vc::UFunction>("F", &a);
        auto* add = make<vc::UFunction>("Add", &a);
        auto* all = make<vc::UFunction>("AllObjects", &a);
        st = make<vc::UState>("St", &a);
        *tail = f;
        f->next = add;
        add->next = all;
        all->next = st;

        vc::UField** ftail = &f->children;
        prop(f, ftail, PT::IntProperty, "P", 1, kParm);
        prop(f, ftail, PT::StrProperty, "OS", 1, kParm | kOut);
        prop(f, ftail, PT::IntProperty, "L");
        prop(f, ftail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
        add->functionFlags = vc::FunctionFlags::Native;
        add->nativeIndex = 146;
        ftail = &add->children;
        prop(add, ftail, PT::IntProperty, "A", 1, kParm);
        prop(add, ftail, PT::IntProperty, "B", 1, kParm);
        prop(add, ftail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
        all->functionFlags = vc::FunctionFlags::Native | vc::FunctionFlags::Iterator;
        all->nativeIndex = 200;
        ftail = &all->children;
        prop(all, ftail, PT::ClassProperty, "C", 1, kParm)->metaClass = &a;
        prop(all, ftail, PT::ObjectProperty, "O", 1, kParm | kOut)->propertyClass = &a;

        for (vc::UStruct* s :
             {big, small, named, static_cast<vc::UStruct*>(&a), static_cast<vc::UStruct*>(f),
              static_cast<vc::UStruct*>(add), static_cast<vc::UStruct*>(all), static_cast<vc::UStruct*>(st)})
            s->UStruct::link();
        for (vc::UFunction* function : {f, add, all})
            a.classFunctionMap[function->name] = function;
        vc::objectServices().nativeDeclaration = [add, all](int number) -> vc::UFunction* {
            return number == 146 ? add : number == 200 ? all : nullptr;
        };
    }
};

void verifyAs(vc::UStruct& node, const std::vector<uint8_t>& code) {
    node.script = code;
    try {
        vc::verifyCode(node);
    } catch (const std::runtime_error& e) {
        // Every failure names its offset in the code.
        if (std::string(e.what()).rfind("malformed bytecode at offset ", 0) != 0) __builtin_trap();
    }
}

} // namespace

// Any bytes either load or fail with a runtime_error; code that loads and that
// the writer takes must come back unchanged through the package form. Code
// that loads is also verified as a function's, a state's and a class's own:
// it either passes or fails with the malformed-code error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    IdentityRefs refs;
    vc::BytecodeInput input{data, size, 0};
    std::vector<uint8_t> memory;
    try {
        vc::Bytecode::readScript(input, refs, "Fuzz.Code", memory);
    } catch (const std::runtime_error&) {
        return 0;
    }
    verifyAs(*world->f, memory);
    world->st->labelTableOffset = memory.size() > 8 ? uint16_t(memory[0] % memory.size()) : 0xFFFF;
    verifyAs(*world->st, memory);
    // I is replicated: its condition lies somewhere in the code, or just past it.
    world->i->replicationOffset = memory.size() > 1 ? uint16_t(memory[1] % (memory.size() + 1)) : 0;
    verifyAs(world->a, memory);
    std::vector<uint8_t> package;
    try {
        vc::Bytecode::writeScript(memory, refs, "Fuzz.Code", package);
    } catch (const std::runtime_error&) {
        return 0; // tokens the loader takes but the writer does not
    }
    vc::BytecodeInput again{package.data(), package.size(), 0};
    std::vector<uint8_t> reloaded;
    vc::Bytecode::readScript(again, refs, "Fuzz.Code", reloaded);
    if (reloaded != memory || again.position != package.size()) __builtin_trap();
    return 0;
}
