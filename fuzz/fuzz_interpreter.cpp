#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/core/struct.h"
#include "engine/vm/decoded_script.h"
#include "engine/vm/natives_scalar.h"
#include "engine/vm/natives_state.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"
#include "fuzz/registered_types.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using Op = vc::vm::Opcode;

// Ends a run that raised a critical error (a runaway loop, say).
struct Critical {};

// Critical errors a run may meet and go on from, when the handler returns:
// more end the run, so that a refused call repeated at every level of a deep
// call tree stays cheap.
constexpr size_t kMaxReturnedCriticals = 16;
// Rewrites, erasures and rebindings one run makes; later calls of those
// natives change nothing. A rewrite verifies the function again, and after
// any of them every decoding in use is made anew.
constexpr int kMaxChanges = 8;
// Functions of the chain C0 .. C39, each calling the next: more than the
// calls a decoded run nests inline.
constexpr int kChainLength = 40;
// Ticks of state code run after the body, each ending at sleep().
constexpr int kStateTicks = 3;

// Bytes of a fixed body, opcodes and indices by name.
struct Body {
    std::vector<uint8_t> bytes;
    Body& op(Op o) { return token(uint8_t(o)); }
    Body& token(uint8_t t) {
        bytes.push_back(t);
        return *this;
    }
    Body& index(uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(uint8_t(v >> shift));
        return *this;
    }
    Body& word(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
        return *this;
    }
    Body& local(const vc::UObject* p) { return op(Op::LocalVar).index(p->index); }
};

struct World;
World* world = nullptr;

void nativeIntSubtractAsAdd(vc::UObject*, vc::Frame& frame, void* result) {
    int32_t a = 0, b = 0;
    frame.step(frame.object, &a);
    frame.step(frame.object, &b);
    frame.endParms();
    if (result) *static_cast<int32_t*>(result) = int32_t(uint32_t(a) - uint32_t(b));
}

// Stands in for Hooked's body while rebind() hooks it.
void hookedBody(vc::UObject*, vc::Frame&, void* result) {
    if (result) *static_cast<int32_t*>(result) = 77;
}

int32_t intArgument(vc::Frame& frame) {
    int32_t value = 0;
    frame.step(frame.object, &value);
    return value;
}

void putInt(void* result, int32_t value) {
    if (result) *static_cast<int32_t*>(result) = value;
}

void nativeRewrite(vc::UObject*, vc::Frame& frame, void* result);
void nativeReenter(vc::UObject* object, vc::Frame& frame, void* result);
void nativeErase(vc::UObject*, vc::Frame& frame, void* result);
void nativeRebind(vc::UObject*, vc::Frame& frame, void* result);
void nativeSleep(vc::UObject* object, vc::Frame& frame, void* result);
void nativeGreedy(vc::UObject*, vc::Frame& frame, void* result);
void nativeSkipped(vc::UObject*, vc::Frame& frame, void* result);

// Types the fuzzed code names by registry index, from 1 on in the order made:
//   1 package, 2 class A { 3 int I; 4 float F; 5 string S; 6 int Arr[3];
//   7 function int G(int P, out int Q) { 10 local float L; 11 local string T;
//   33 local bool B; 34 local name N; } } with 8 P, 9 Q and 12 ReturnValue;
//   then the operators the verifier knows (int + 146 and < 150, float * 171
//   and + 174), each a native function of A with its two parameters and
//   return value; then 29 function int H(30 int P, 31 int R) with 32
//   ReturnValue, whose fixed body (below) loops and may call G, so that calls
//   of it from G run inline in G's decoded loop. Then, each function with its
//   parameter P and return value: 35 Tick(int P) { return P + 1; }, a probe
//   event, which an object in state S, or with the probe disabled, skips;
//   38 Hooked(int P) { return P + 2; }, whose body rebind() replaces by a
//   native hook; 41 C0(int P) { return C1(P + 1); } .. 158 C39(int P) {
//   return P; }. Then natives, each with its parameters and return value:
//   161 rewrite(int At, int Value) 200, writes the byte Value at At of G's
//   code followed by H's, kept when the function still verifies; 165
//   reenter(int Which, int P) 201, calls from native code H(P, P + 3) on self
//   (Which odd) or G(P) on the other object; 169 erase(int Which) 202, counts
//   an erasure and forgets the decodings of G (Which & 1) and H (Which & 2);
//   172 rebind(int Which) 203, binds int + to a subtraction (Which & 1) and
//   hooks Hooked (Which & 2), or back (these three act on a run's first
//   kMaxChanges calls of them only); 175 sleep(int Latent) 204, starts a
//   latent action of self's state code; 178 GotoState(name) 113, 181
//   EnableProbe(name) 117, 184 DisableProbe(name) 118, the VM's; 187
//   greedy(int P) 205, gives its call count and every other call also runs
//   the expression after its list, so that the code goes on at one of two
//   places; 190 skipped(int P) 206, gives P as the value of a member of
//   none (an assignment resets it). Then 193 state S of A, whose code calls
//   G(I, I) and sleeps, in a loop.
//
// Code the verifier passes runs as G's body on one of two objects of A, with
// the VM's natives of those numbers bound (others run as unimplemented: the
// verifier knows only the declared ones).
struct World : fuzz::RegisteredTypes {
    vc::UObject package;
    vc::UClass a;
    vc::UFunction* g = nullptr;
    vc::UFunction* h = nullptr;
    vc::UFunction* hooked = nullptr;
    vc::UState* state = nullptr;
    vc::UObject self, other;
    // Set per run: whether the critical handler returns, and what it met.
    bool criticalReturns = false;
    std::vector<std::string> criticals;
    int changes = 0;
    int greedyCalls = 0;
    // Whether a change native may act.
    bool mayChange() {
        if (changes >= kMaxChanges) return false;
        ++changes;
        return true;
    }
    // G's and H's code as each run starts.
    std::vector<uint8_t> gCode, hCode;

    World() {
        using PT = vc::PropertyType;
        constexpr uint32_t kParm = vc::PropertyFlags::Parm, kOut = vc::PropertyFlags::OutParm,
                           kReturn = vc::PropertyFlags::ReturnParm;
        vc::vm::registry();
        vc::vm::setCriticalHandler([this](const std::string& message) {
            criticals.push_back(message);
            // A runaway loop starts its count again: it would go on for ten
            // million more jumps.
            if (!criticalReturns || criticals.size() > kMaxReturnedCriticals ||
                message.find("Runaway") != std::string::npos)
                throw Critical{};
        });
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
        for (const auto& op : operators)
            nativeOperator(&a, last, op.name, op.number, 2, op.operand, op.value);
        // function int H(int P, int R) { while (P < R) P = P + 1; if (R < 0) return G(P); return P; }
        h = make<vc::UFunction>("H", &a);
        vc::UField** htail = &h->children;
        prop(h, htail, PT::IntProperty, "P", 1, kParm);
        prop(h, htail, PT::IntProperty, "R", 1, kParm);
        prop(h, htail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
        *last = h;
        last = &h->next;
        h->script = {0x07, 32, 0,    0x96, 0x00, 30, 0, 0,  0,    0x00, 31, 0,    0,    0,    0x16,
                     0x0F, 0x00, 30, 0,    0,    0, 0x92, 0x00, 30, 0,    0,  0,    0x26, 0x16, 0x06,
                     0,    0,    0x07, 55, 0,    0x96, 0x00, 31, 0,    0,    0,  0x25, 0x16, 0x04, 0x1C,
                     7,    0,    0,    0,    0x00, 30, 0,    0,    0,    0x16, 0x04, 0x00, 30, 0,    0,
                     0};
        hCode = h->script;
        prop(g, gtail, PT::BoolProperty, "B");
        prop(g, gtail, PT::NameProperty, "N");
        // Functions of one int parameter returning an int.
        auto unary = [&](const char* name) {
            auto* f = make<vc::UFunction>(name, &a);
            vc::UField** ftail = &f->children;
            prop(f, ftail, PT::IntProperty, "P", 1, kParm);
            prop(f, ftail, PT::IntProperty, "ReturnValue", 1, kParm | kOut | kReturn);
            *last = f;
            last = &f->next;
            return f;
        };
        // return P + n;
        auto addTo = [](vc::UFunction* f, uint8_t n) {
            Body b;
            b.op(Op::Return).token(146).local(f->children).op(Op::IntConstByte).token(n).op(Op::EndParms);
            f->script = b.bytes;
        };
        addTo(unary("Tick"), 1);
        hooked = unary("Hooked");
        addTo(hooked, 2);
        std::vector<vc::UFunction*> chain;
        for (int i = 0; i < kChainLength; ++i)
            chain.push_back(unary(("C" + std::to_string(i)).c_str()));
        for (int i = 0; i < kChainLength; ++i) {
            vc::UFunction* f = chain[size_t(i)];
            Body b;
            b.op(Op::Return);
            if (i + 1 < kChainLength) {
                b.op(Op::FinalCall).index(chain[size_t(i) + 1]->index).token(146).local(f->children);
                b.op(Op::IntOne).op(Op::EndParms).op(Op::EndParms);
            } else {
                b.local(f->children);
            }
            f->script = b.bytes;
        }
        const struct {
            const char* name;
            int number;
            int operands;
            PT operand;
            vc::Native native;
        } natives[] = {
            {"rewrite", 200, 2, PT::IntProperty, nativeRewrite},
            {"reenter", 201, 2, PT::IntProperty, nativeReenter},
            {"erase", 202, 1, PT::IntProperty, nativeErase},
            {"rebind", 203, 1, PT::IntProperty, nativeRebind},
            {"sleep", 204, 1, PT::IntProperty, nativeSleep},
            {"GotoState", 113, 1, PT::NameProperty, vc::nativeGotoState},
            {"EnableProbe", 117, 1, PT::NameProperty, vc::nativeEnableProbe},
            {"DisableProbe", 118, 1, PT::NameProperty, vc::nativeDisableProbe},
            {"greedy", 205, 1, PT::IntProperty, nativeGreedy},
            {"skipped", 206, 1, PT::IntProperty, nativeSkipped},
        };
        vc::UFunction* sleep = nullptr;
        for (const auto& n : natives) {
            vc::UFunction* f = nativeOperator(&a, last, n.name, n.number, n.operands, n.operand, PT::IntProperty);
            if (n.number == 204) sleep = f;
        }
        bindNatives();
        // state S { Begin: G(I, I); sleep(1); goto Begin; }
        state = make<vc::UState>("S", &a);
        Body s;
        s.op(Op::FinalCall).index(g->index).op(Op::MemberVar).index(3).op(Op::MemberVar).index(3);
        s.op(Op::EndParms).op(Op::FinalCall).index(sleep->index).op(Op::IntOne).op(Op::EndParms);
        s.op(Op::Jump).word(0);
        s.op(Op::LabelTable);
        state->labelTableOffset = uint16_t(s.bytes.size());
        s.index(vc::Name("Begin").index()).index(0).index(0).index(0);
        state->script = s.bytes;
        a.stateMap[state->name] = state;
        a.UStruct::link();
        for (vc::UField* field = g; field; field = field->next) {
            auto* function = static_cast<vc::UFunction*>(field);
            function->UStruct::link();
            a.classFunctionMap[function->name] = function;
        }
        state->UStruct::link();
        declareNatives();
        const std::pair<vc::UStruct*, uint32_t> fixed[] = {{h, 29}, {hooked, 38}, {chain[0], 41}, {state, 193}};
        for (auto [node, index] : fixed) {
            if (node->index != index) {
                std::fprintf(stderr, "%s is %u, not %u\n", node->name.c_str(), node->index, index);
                std::abort();
            }
            try {
                vc::verifyCode(*node);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s fails the verifier: %s\n", node->name.c_str(), e.what());
                std::abort();
            }
        }
        for (vc::UFunction* f : chain)
            vc::verifyCode(*f);
        makeInstance(self, a);
        makeInstance(other, a);
        other.name = vc::Name("A1");
    }

    // The bindings each run starts from.
    void bindNatives() {
        for (auto [number, native] : {std::pair{146, vc::nativeIntAdd}, {150, vc::nativeIntLess},
                                      {171, vc::nativeFloatMultiply}, {174, vc::nativeFloatAdd},
                                      {200, nativeRewrite}, {201, nativeReenter}, {202, nativeErase},
                                      {203, nativeRebind}, {204, nativeSleep}, {113, vc::nativeGotoState},
                                      {117, vc::nativeEnableProbe}, {118, vc::nativeDisableProbe},
                                      {205, nativeGreedy}, {206, nativeSkipped}})
            vc::vm::registerNative(number, native);
        hooked->hook = nullptr;
    }
};

void nativeRewrite(vc::UObject*, vc::Frame& frame, void* result) {
    const int32_t at = intArgument(frame), value = intArgument(frame);
    frame.endParms();
    putInt(result, 0);
    if (!world->mayChange()) return;
    vc::UFunction* f = world->g;
    size_t offset = uint32_t(at) % (f->script.size() + world->h->script.size());
    if (offset >= f->script.size()) {
        offset -= f->script.size();
        f = world->h;
    }
    // In place, as a native may; code the verifier refuses is put back.
    const uint8_t before = f->script[offset];
    f->script[offset] = uint8_t(value);
    try {
        vc::verifyCode(*f);
        putInt(result, 1);
    } catch (const std::runtime_error&) {
        f->script[offset] = before;
    }
}

void nativeReenter(vc::UObject* object, vc::Frame& frame, void* result) {
    const int32_t which = intArgument(frame), p = intArgument(frame);
    frame.endParms();
    vc::UObject* target = object == &world->self ? &world->other : &world->self;
    auto call = which & 1 ? vc::ScriptCall::forFunction(object, world->h) : vc::ScriptCall::forFunction(target, world->g);
    call.addInt(p);
    if (which & 1) call.addInt(int32_t(uint32_t(p) + 3));
    call.invoke();
    putInt(result, call.returnAs<int32_t>().value_or(-1));
}

void nativeErase(vc::UObject*, vc::Frame& frame, void* result) {
    const int32_t which = intArgument(frame);
    frame.endParms();
    putInt(result, 0);
    if (!world->mayChange()) return;
    ++vc::objectEraseCount;
    vc::vm::forgetDecodedScripts(
        [which](const vc::UFunction* f) { return (f == world->g && (which & 1)) || (f == world->h && (which & 2)); });
}

void nativeRebind(vc::UObject*, vc::Frame& frame, void* result) {
    const int32_t which = intArgument(frame);
    frame.endParms();
    putInt(result, 0);
    if (!world->mayChange()) return;
    vc::vm::Registry& r = vc::vm::registry();
    if (which & 1)
        vc::vm::registerNative(146, r.natives[146] == vc::nativeIntAdd ? nativeIntSubtractAsAdd : vc::nativeIntAdd);
    if (which & 2) world->hooked->hook = world->hooked->hook ? nullptr : hookedBody;
}

void nativeSleep(vc::UObject* object, vc::Frame& frame, void* result) {
    const int32_t latent = intArgument(frame);
    frame.endParms();
    if (object && latent) object->stateFrame().latentAction = latent;
    putInt(result, 0);
}

void nativeGreedy(vc::UObject*, vc::Frame& frame, void* result) {
    intArgument(frame);
    frame.endParms();
    if (++world->greedyCalls % 2) frame.step(frame.object, nullptr);
    putInt(result, world->greedyCalls);
}

void nativeSkipped(vc::UObject*, vc::Frame& frame, void* result) {
    const int32_t p = intArgument(frame);
    frame.endParms();
    putInt(result, p);
    frame.skippedResult = result;
}

// Where a pointer a frame keeps points: into the locals, either object's
// values (as an offset from 1, 1001 or 2001 on), null (0) or elsewhere (-1).
int64_t place(const void* pointer, const uint8_t* locals, const World& w) {
    if (!pointer) return 0;
    const auto* p = static_cast<const uint8_t*>(pointer);
    const std::pair<const uint8_t*, int64_t> blocks[] = {
        {locals, w.g->size}, {w.self.values, w.a.size}, {w.other.values, w.a.size}};
    for (size_t i = 0; i < 3; ++i) {
        const auto [start, size] = blocks[i];
        if (p >= start && p < start + size) return int64_t(i) * 1000 + 1 + (p - start);
    }
    return -1;
}

// One run of G's body from fresh objects and frame: what it ended with (the
// error text and the critical errors), both objects' values and the locals
// after it, and what the run leaves in the registry, the frame and self's
// state frame.
struct Outcome {
    std::string ending;
    std::vector<std::string> criticals;
    uint8_t* values[2] = {nullptr, nullptr};
    uint8_t* locals = nullptr;
    int32_t callDepth = 0, runawayCount = 0;
    vc::UFunction* currentNative = nullptr;
    int64_t lastLvalue = 0, skippedResult = 0;
    vc::UProperty* lastLvalueProperty = nullptr;
    std::string stateName;
    int32_t latentAction = 0;
    int64_t stateCode = -1;
    std::vector<uint8_t> gCode, hCode;
};

// Options from the input's first byte.
constexpr uint8_t kCriticalReturns = 1, kOnOther = 2, kStateCode = 4;

Outcome runOnce(World& w, uint8_t options) {
    vc::UFunction& g = *w.g;
    vc::UClass& a = w.a;
    g.script = w.gCode;
    w.h->script = w.hCode;
    w.bindNatives();
    w.criticals.clear();
    w.criticalReturns = options & kCriticalReturns;
    w.changes = 0;
    w.greedyCalls = 0;
    for (vc::UObject* object : {&w.self, &w.other}) {
        a.destroyValues(object->values);
        a.initializeValues(object->values);
        object->stateFrameData.reset();
    }
    vc::UObject& self = options & kOnOther ? w.other : w.self;
    Outcome outcome;
    outcome.locals = vc::allocateValueBlock(g.size);
    g.initializeValues(outcome.locals);
    vc::vm::resetTickCounters();
    vc::vm::registry().currentNative = nullptr;
    // A critical error thrown through state code leaves its frame there.
    vc::vm::registry().currentFrame = nullptr;
    // A loop raises the runaway error after a few thousand jumps, not ten million.
    vc::vm::registry().runawayCount = vc::vm::kRunawayLimit - 5000;
    vc::Frame frame{&self, &g, g.script.data(), outcome.locals};
    try {
        frame.run();
        if (options & kStateCode) {
            self.gotoState(w.state->name, vc::Name());
            for (int tick = 0; tick < kStateTicks && self.stateFrameData; ++tick) {
                self.stateFrameData->latentAction = 0;
                self.runStateCode();
            }
        }
    } catch (const std::runtime_error& e) {
        outcome.ending = e.what();
    } catch (const Critical&) {
        outcome.ending = "critical";
    }
    vc::vm::Registry& r = vc::vm::registry();
    outcome.criticals = w.criticals;
    outcome.callDepth = r.callDepth;
    outcome.runawayCount = r.runawayCount;
    outcome.currentNative = r.currentNative;
    outcome.lastLvalue = place(frame.lastLvalue, outcome.locals, w);
    outcome.lastLvalueProperty = frame.lastLvalueProperty;
    outcome.skippedResult = place(frame.skippedResult, outcome.locals, w);
    if (const vc::StateFrame* s = self.stateFrameData.get()) {
        outcome.stateName = self.stateName().toString();
        outcome.latentAction = s->latentAction;
        if (s->code && s->node) outcome.stateCode = s->code - s->node->script.data();
    }
    outcome.gCode = g.script;
    outcome.hCode = w.h->script;
    const vc::UObject* objects[] = {&w.self, &w.other};
    for (size_t i = 0; i < 2; ++i) {
        outcome.values[i] = vc::allocateValueBlock(a.size);
        a.initializeValues(outcome.values[i]);
        a.copyValues(outcome.values[i], objects[i]->values);
    }
    return outcome;
}

bool sameOutcome(const World& w, const Outcome& x, const Outcome& y) {
    return x.ending == y.ending && x.criticals == y.criticals && w.a.identical(x.values[0], y.values[0]) &&
           w.a.identical(x.values[1], y.values[1]) && w.g->identical(x.locals, y.locals) &&
           x.callDepth == y.callDepth && x.runawayCount == y.runawayCount && x.currentNative == y.currentNative &&
           x.lastLvalue == y.lastLvalue && x.lastLvalueProperty == y.lastLvalueProperty &&
           x.skippedResult == y.skippedResult && x.stateName == y.stateName && x.latentAction == y.latentAction &&
           x.stateCode == y.stateCode && x.gCode == y.gCode && x.hCode == y.hCode;
}

void release(World& w, Outcome& outcome) {
    w.g->destroyValues(outcome.locals);
    vc::freeValueBlock(outcome.locals);
    for (uint8_t* values : outcome.values) {
        w.a.destroyValues(values);
        vc::freeValueBlock(values);
    }
}

} // namespace

// The first byte chooses whether the critical handler returns (so that a
// refused call is skipped and the run goes on), whether the body runs on the
// second object, and whether self then enters state S and runs its code for
// a few ticks; the rest, if the verifier passes it, runs as a function body.
// It ends or fails with a runtime_error or a critical error; none reads or
// writes outside the code, the frames or the objects. Run four times, the
// bytecode way first with nothing remembered of its variables (each first use
// takes the general path) and then with what the first run remembered (the
// quick paths), then decoded (the decoded form made as it runs) and decoded
// again (the form reused), it ends the same way each time, leaving the same
// values, registry counts, last variable and skipped result, state and code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!world) world = new World;
    if (size < 1 || size > 4097) return 0;
    const uint8_t options = data[0];
    vc::UFunction& g = *world->g;
    g.script.assign(data + 1, data + size);
    try {
        vc::verifyCode(g);
    } catch (const std::runtime_error&) {
        return 0;
    }
    world->gCode = g.script;
    g.operandMemo = {};
    vc::vm::setScriptDecoding(false);
    Outcome general = runOnce(*world, options);
    Outcome remembered = runOnce(*world, options);
    vc::vm::setScriptDecoding(true);
    Outcome runs[] = {remembered, runOnce(*world, options), runOnce(*world, options)};
    for (Outcome& decoded : runs) {
        if (!sameOutcome(*world, general, decoded)) {
            std::fprintf(stderr, "runs differ: \"%s\" then \"%s\"\n", general.ending.c_str(),
                         decoded.ending.c_str());
            std::abort();
        }
        release(*world, decoded);
    }
    release(*world, general);
    return 0;
}
