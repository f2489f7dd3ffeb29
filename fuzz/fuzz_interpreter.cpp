#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/decoded_script.h"
#include "engine/vm/natives_scalar.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"
#include "fuzz/registered_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Ends a run that raised a critical error (a runaway loop, say).
struct Critical {};

// Types the fuzzed code names by registry index, from 1 on in the order made:
//   1 package, 2 class A { 3 int I; 4 float F; 5 string S; 6 int Arr[3];
//   7 function int G(int P, out int Q) { 10 local float L; 11 local string T; } }
//   with 8 P, 9 Q and 12 ReturnValue; then the operators the verifier knows
//   (int + 146 and < 150, float * 171 and + 174), each a native function of A
//   with its two parameters and return value; then 29 function int H(30 int P,
//   31 int R) with 32 ReturnValue, whose fixed body (below) loops and may call
//   G, so that calls of it from G run inline in G's decoded loop. Code the
//   verifier passes runs as G's body on an A, with the VM's natives of those
//   numbers bound (others run as unimplemented: the verifier knows only the
//   declared ones).
struct World : fuzz::RegisteredTypes {
    vc::UObject package;
    vc::UClass a;
    vc::UFunction* g = nullptr;
    vc::UFunction* h = nullptr;
    vc::UObject self;

    World() {
        using PT = vc::PropertyType;
        constexpr uint32_t kParm = vc::PropertyFlags::Parm, kOut = vc::PropertyFlags::OutParm,
                           kReturn = vc::PropertyFlags::ReturnParm;
        vc::vm::registry();
        vc::vm::setCriticalHandler([](const std::string&) { throw Critical{}; });
        registerPackageAndClass(package, a);
        vc::UField** tail = &a.children;
        prop(&a, tail, PT::IntProperty, "I");
        prop(&a, tail, PT::FloatProperty, "F");
        prop(&a, tail, PT::StrProperty, "S");
        prop(&a, tail, PT::IntProperty, "Arr", 3);
        g = make<vc::UFunction>("G", &a);
        *tail = g;
        vc::UField** gtail = &g->children;
        prop(g, gtail, PT::IntProperty, "P", 1, kParm);
        prop(g, gtail, PT::IntProperty, "Q", 1, kParm | kOut);
        prop(g, gtail, PT::FloatProperty, "L");
        prop(g, gtail, PT::StrProperty, "T");
        prop(g, gtail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
        vc::UField** last = &g->next;
        const struct {
            const char* name;
            int number;
            PT operand, value;
            vc::Native native;
        } operators[] = {
            {"IntAdd", 146, PT::IntProperty, PT::IntProperty, vc::nativeIntAdd},
            {"IntLess", 150, PT::IntProperty, PT::BoolProperty, vc::nativeIntLess},
            {"FloatMultiply", 171, PT::FloatProperty, PT::FloatProperty, vc::nativeFloatMultiply},
            {"FloatAdd", 174, PT::FloatProperty, PT::FloatProperty, vc::nativeFloatAdd}};
        for (const auto& op : operators) {
            nativeOperator(&a, last, op.name, op.number, 2, op.operand, op.value);
            vc::vm::registerNative(op.number, op.native);
        }
        // function int H(int P, int R) { while (P < R) P = P + 1; if (R < 0) return G(P); return P; }
        h = make<vc::UFunction>("H", &a);
        vc::UField** htail = &h->children;
        prop(h, htail, PT::IntProperty, "P", 1, kParm);
        prop(h, htail, PT::IntProperty, "R", 1, kParm);
        prop(h, htail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
        *last = h;
        h->script = {0x07, 32, 0,    0x96, 0x00, 30, 0, 0,  0,    0x00, 31, 0,    0,    0,    0x16,
                     0x0F, 0x00, 30, 0,    0,    0, 0x92, 0x00, 30, 0,    0,  0,    0x26, 0x16, 0x06,
                     0,    0,    0x07, 55, 0,    0x96, 0x00, 31, 0,    0,    0,  0x25, 0x16, 0x04, 0x1C,
                     7,    0,    0,    0,    0x00, 30, 0,    0,    0,    0x16, 0x04, 0x00, 30, 0,    0,
                     0};
        a.UStruct::link();
        for (vc::UField* field = g; field; field = field->next) {
            auto* function = static_cast<vc::UFunction*>(field);
            function->UStruct::link();
            a.classFunctionMap[function->name] = function;
        }
        declareNatives();
        try {
            vc::verifyCode(*h);
        } catch (const std::runtime_error& e) {
            std::fprintf(stderr, "H's body fails the verifier: %s\n", e.what());
            std::abort();
        }
        makeInstance(self, a);
    }
};

// One run of G's body from a fresh object and frame: what it ended with (the
// error text), the object's values and the locals after it.
struct Outcome {
    std::string ending;
    uint8_t* values = nullptr;
    uint8_t* locals = nullptr;
};

Outcome runOnce(World& world) {
    vc::UFunction& g = *world.g;
    vc::UClass& a = world.a;
    a.destroyValues(world.self.values);
    a.initializeValues(world.self.values);
    Outcome outcome;
    outcome.locals = vc::allocateValueBlock(g.size);
    g.initializeValues(outcome.locals);
    vc::vm::resetTickCounters();
    // A loop raises the runaway error after a few thousand jumps, not ten million.
    vc::vm::registry().runawayCount = vc::vm::kRunawayLimit - 5000;
    vc::Frame frame{&world.self, &g, g.script.data(), outcome.locals};
    try {
        frame.run();
    } catch (const std::runtime_error& e) {
        outcome.ending = e.what();
    } catch (const Critical&) {
        outcome.ending = "critical";
    }
    outcome.values = vc::allocateValueBlock(a.size);
    a.initializeValues(outcome.values);
    a.copyValues(outcome.values, world.self.values);
    return outcome;
}

void release(World& world, Outcome& outcome) {
    world.g->destroyValues(outcome.locals);
    vc::freeValueBlock(outcome.locals);
    world.a.destroyValues(outcome.values);
    vc::freeValueBlock(outcome.values);
}

} // namespace

// Any bytes the verifier passes, run as a function body, end or fail with a
// runtime_error or a critical error; none reads or writes outside the code,
// the frame or the object. Run four times, the bytecode way first with
// nothing remembered of its variables (each first use takes the general path)
// and then with what the first run remembered (the quick paths), then decoded
// (the decoded form made as it runs) and decoded again (the form reused), it
// ends the same way each time.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World* world = new World;
    if (size > 4096) return 0;
    vc::UFunction& g = *world->g;
    g.script.assign(data, data + size);
    try {
        vc::verifyCode(g);
    } catch (const std::runtime_error&) {
        return 0;
    }
    g.operandMemo = {};
    vc::vm::setScriptDecoding(false);
    Outcome general = runOnce(*world);
    Outcome remembered = runOnce(*world);
    vc::vm::setScriptDecoding(true);
    Outcome runs[] = {remembered, runOnce(*world), runOnce(*world)};
    for (Outcome& decoded : runs) {
        if (general.ending != decoded.ending || !world->a.identical(general.values, decoded.values) ||
            !g.identical(general.locals, decoded.locals)) {
            std::fprintf(stderr, "runs differ: \"%s\" then \"%s\"\n", general.ending.c_str(),
                         decoded.ending.c_str());
            std::abort();
        }
        release(*world, decoded);
    }
    release(*world, general);
    return 0;
}
