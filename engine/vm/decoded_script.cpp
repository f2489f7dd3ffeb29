#include "engine/vm/decoded_script.h"

#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/same_bytes.h"
#include "engine/core/struct.h"
#include "engine/vm/call_support.h"
#include "engine/vm/natives_operators.h"
#include "engine/vm/parameter_buffer.h"
#include "engine/vm/probes.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc::vm {

namespace {

// Larger scripts run the bytecode way: the bytes of a decoded one are
// compared with its copy once per run.
constexpr size_t kMaxDecodedScript = 8192;
// A statement holds at most this many expression nodes, nested this deep,
// with this many call arguments; decoding one reads at
// most a few hundred bytes, so a script costs time and memory in proportion
// to its size.
constexpr int kMaxNodes = 32;
constexpr int kMaxDepth = 16;
constexpr int kMaxArguments = 8;
// Decoded forms kept at once; beyond this they are all dropped.
constexpr size_t kMaxDecodedScripts = 1 << 16;

constexpr int32_t kNotDecoded = -1;
constexpr int32_t kNoForm = -2;

enum class Op : uint8_t {
    Constant,
    Local,
    IntMultiply,
    IntAdd,
    IntSubtract,
    IntLess,
    IntGreater,
    IntLessEqual,
    IntGreaterEqual,
    IntEqual,
    IntNotEqual,
    FloatMultiply,
    FloatDivide,
    FloatAdd,
    FloatSubtract,
    FloatLess,
    FloatGreater,
    FloatLessEqual,
    FloatGreaterEqual,
    FloatEqual,
    FloatNotEqual,
};

// The operator natives the interpreter runs inline, by number, and the native
// each number must still be bound to.
struct OperatorNative {
    uint8_t number;
    Op op;
    Native native;
};
constexpr OperatorNative kOperators[] = {
    {144, Op::IntMultiply, nativeIntMultiply},
    {146, Op::IntAdd, nativeIntAdd},
    {147, Op::IntSubtract, nativeIntSubtract},
    {150, Op::IntLess, nativeIntLess},
    {151, Op::IntGreater, nativeIntGreater},
    {152, Op::IntLessEqual, nativeIntLessEqual},
    {153, Op::IntGreaterEqual, nativeIntGreaterEqual},
    {154, Op::IntEqual, nativeIntEqual},
    {155, Op::IntNotEqual, nativeIntNotEqual},
    {171, Op::FloatMultiply, nativeFloatMultiply},
    {172, Op::FloatDivide, nativeFloatDivide},
    {174, Op::FloatAdd, nativeFloatAdd},
    {175, Op::FloatSubtract, nativeFloatSubtract},
    {176, Op::FloatLess, nativeFloatLess},
    {177, Op::FloatGreater, nativeFloatGreater},
    {178, Op::FloatLessEqual, nativeFloatLessEqual},
    {179, Op::FloatGreaterEqual, nativeFloatGreaterEqual},
    {180, Op::FloatEqual, nativeFloatEqual},
    {181, Op::FloatNotEqual, nativeFloatNotEqual},
};

const OperatorNative* operatorNative(uint8_t number) {
    for (const OperatorNative& o : kOperators)
        if (o.number == number) return &o;
    return nullptr;
}

// One expression node: a constant's bits, a local's offset, or an operator
// over two other nodes. Every value is four bytes, as the bytecode way passes
// them.
struct Expr {
    Op op = Op::Constant;
    uint32_t value = 0;
    int32_t left = -1;
    int32_t right = -1;
};

// A call of a script function whose arguments are all decoded expressions.
struct Call {
    int32_t index = 0;
    UFunction* function = nullptr;
    uint64_t layoutStamp = 0;
    int count = 0;
    // Whether the call may run inline (runDecodedStatements): the function's
    // name is no probe event's, so no object's probe mask can skip it.
    bool direct = false;
    std::array<int32_t, kMaxArguments> arguments{};
    std::array<int64_t, kMaxArguments> slots{};
};

// Statement shapes; the Fused ones hold one operator over two leaves, the
// Call ones a call of a script function as their value, the Native ones a
// native call.
enum class Kind : uint8_t {
    Jump,
    JumpIfFalse,
    JumpIfFalseFused,
    JumpIfFalseCall,
    JumpIfFalseNative,
    Assign,
    AssignFused,
    AssignCall,
    AssignNative,
    Return,
    ReturnFused,
    ReturnCall,
    ReturnNative,
    ReturnNothing,
    Call,
    Native,
};

// A constant or a local: the operands of the fused operator statements.
struct Leaf {
    uint32_t value = 0;
    bool local = false;
};

struct Statement {
    Kind kind = Kind::Jump;
    Op op = Op::Constant;
    Leaf a, b;
    uint16_t start = 0;
    // A native call's statement ends where its native left the code, learnt
    // when it first returns (0 until then).
    uint16_t next = 0;
    uint16_t target = 0;
    // The native call's token; -1 without one.
    int32_t nativeAt = -1;
    // The statements at `next` and `target` once looked up; null until then.
    const Statement* following[2] = {nullptr, nullptr};
    // The local assigned, or the return value's offset.
    int64_t destination = 0;
    int32_t root = -1;
    int32_t call = -1;
    // What the bytecode way leaves in the frame and the registry: the variable
    // evaluated last and the operator native entered last.
    int64_t lastOffset = 0;
    UProperty* lastProperty = nullptr;
    int lastNative = 0;
};

// A single four-byte value inside a block of `blockSize` bytes.
bool fitsWord(const UProperty* p, int64_t blockSize) {
    return plainWord(p) && p->arrayDim >= 1 && p->offset >= 0 && int64_t(p->arrayDim) * 4 <= blockSize &&
           p->offset <= blockSize - int64_t(p->arrayDim) * 4;
}

UObject* objectAt(int32_t index) {
    if (index == 0) return nullptr;
    // The services table lives as long as the process; asked once.
    static ObjectServices& services = objectServices();
    const auto& lookup = services.objectAtIndex;
    return lookup ? lookup(index) : nullptr;
}

uint32_t word32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

uint16_t word16(const uint8_t* at) {
    uint16_t value;
    std::memcpy(&value, at, 2);
    return value;
}

float asFloat(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

// The value of an operator native on two four-byte operands, as its inline
// form in the interpreter computes it.
[[gnu::always_inline]] inline uint32_t apply(Op op, uint32_t a, uint32_t b) {
    switch (op) {
    case Op::IntMultiply:
        return uint32_t(multiply<int32_t>(int32_t(a), int32_t(b)));
    case Op::IntAdd:
        return uint32_t(add<int32_t>(int32_t(a), int32_t(b)));
    case Op::IntSubtract:
        return uint32_t(subtract<int32_t>(int32_t(a), int32_t(b)));
    case Op::IntLess:
        return less<int32_t>(int32_t(a), int32_t(b));
    case Op::IntGreater:
        return greater<int32_t>(int32_t(a), int32_t(b));
    case Op::IntLessEqual:
        return lessEqual<int32_t>(int32_t(a), int32_t(b));
    case Op::IntGreaterEqual:
        return greaterEqual<int32_t>(int32_t(a), int32_t(b));
    case Op::IntEqual:
        return equal<int32_t>(int32_t(a), int32_t(b));
    case Op::IntNotEqual:
        return notEqual<int32_t>(int32_t(a), int32_t(b));
    case Op::FloatMultiply:
        return bitsOf(multiply<float>(asFloat(a), asFloat(b)));
    case Op::FloatDivide:
        return bitsOf(divide(asFloat(a), asFloat(b)));
    case Op::FloatAdd:
        return bitsOf(add<float>(asFloat(a), asFloat(b)));
    case Op::FloatSubtract:
        return bitsOf(subtract<float>(asFloat(a), asFloat(b)));
    case Op::FloatLess:
        return less<float>(asFloat(a), asFloat(b));
    case Op::FloatGreater:
        return greater<float>(asFloat(a), asFloat(b));
    case Op::FloatLessEqual:
        return lessEqual<float>(asFloat(a), asFloat(b));
    case Op::FloatGreaterEqual:
        return greaterEqual<float>(asFloat(a), asFloat(b));
    case Op::FloatEqual:
        return equal<float>(asFloat(a), asFloat(b));
    case Op::FloatNotEqual:
        return notEqual<float>(asFloat(a), asFloat(b));
    default:
        return 0;
    }
}

[[gnu::always_inline]] inline uint32_t leafValue(const Leaf& leaf, const uint8_t* locals) {
    return leaf.local ? word32(locals + leaf.value) : leaf.value;
}

class DecodedScript {
public:
    explicit DecodedScript(const UFunction& function)
        : serial_(++lastSerial_), data_(function.script.data()), size_(function.script.size()), eraseCount_(objectEraseCount),
          layoutStamp_(function.layoutStamp), nodeSize_(function.size), source_(function.script),
          checkedEpoch_(codeEpoch), entries_(function.script.size(), kNotDecoded) {}

    uint64_t serial() const { return serial_; }

    // Whether the checks made at decoding still hold, the bytes aside.
    bool current(const UFunction& function) const {
        return data_ == function.script.data() && size_ == function.script.size() &&
               eraseCount_ == objectEraseCount && layoutStamp_ == function.layoutStamp &&
               nodeSize_ == function.size;
    }
    // Whether this decoding still serves `function`: the checks made at
    // decoding, the bytes its statements were read from and the operator
    // natives it runs. Only code the bytecode way reaches changes them, so
    // they are made again only once codeEpoch has moved.
    [[gnu::always_inline]] bool holds(const UFunction& function, const Registry& r) {
        if (checkedEpoch_ == codeEpoch) return true;
        if (!current(function) || !sameBytes(function) || !nativesBound(r)) return false;
        checkedEpoch_ = codeEpoch;
        return true;
    }

    // The statement at `offset`, decoded on first use; negative without form.
    [[gnu::always_inline]] int32_t statementAt(size_t offset, UFunction& function) {
        int32_t& entry = entries_[offset];
        if (entry == kNotDecoded) entry = decode(offset, function);
        return entry;
    }
    const Statement& statement(int32_t index) const { return statements_[size_t(index)]; }

    // Whether every operator native the decoded statements run inline is
    // still what its number is bound to. Nothing the statements run rebinds
    // one, and statements decoded later check theirs as they are decoded.
    bool nativesBound(const Registry& r) const {
        for (const auto& [number, native] : natives_)
            if (r.natives[number] != native) return false;
        return true;
    }
    void useNative(uint8_t number, Native native) {
        for (const auto& used : natives_)
            if (used.first == number) return;
        natives_.emplace_back(number, native);
    }
    const Call& call(int32_t index) const { return calls_[size_t(index)]; }

    // Leaves inline, the rest through eval.
    [[gnu::always_inline]] uint32_t operand(int32_t index, const uint8_t* locals) const {
        const Expr& e = exprs_[size_t(index)];
        if (e.op == Op::Constant) return e.value;
        if (e.op == Op::Local) return word32(locals + e.value);
        return eval(index, locals);
    }

    uint32_t eval(int32_t index, const uint8_t* locals) const {
        const Expr& e = exprs_[size_t(index)];
        switch (e.op) {
        case Op::Constant:
            return e.value;
        case Op::Local:
            return word32(locals + e.value);
        default:
            break;
        }
        return apply(e.op, operand(e.left, locals), operand(e.right, locals));
    }

    // The statement after `s` (`taken`: at its jump target), looked up once;
    // noForm() without form.
    const Statement* successor(const Statement& s, bool taken, UFunction& function) {
        const Statement*& known = const_cast<Statement&>(s).following[taken ? 1 : 0];
        if (!known) {
            const size_t offset = taken ? s.target : s.next;
            const int32_t found = offset < size_ ? statementAt(offset, function) : kNoForm;
            known = found < 0 ? &noForm_ : &statements_[size_t(found)];
        }
        return known;
    }
    const Statement* noForm() const { return &noForm_; }

private:
    bool sameBytes(const UFunction& function) const {
        if (decodedFrom_ >= decodedTo_) return true;
        const size_t size = decodedTo_ - decodedFrom_;
        const uint8_t* a = source_.data() + decodedFrom_;
        const uint8_t* b = function.script.data() + decodedFrom_;
        // Short ranges, the usual loops and small functions, without the
        // library call.
        return size <= 64 ? sameRun(a, b, size) : std::memcmp(a, b, size) == 0;
    }

    // Reads one statement of `function`'s script at `offset`. The bytecode
    // way's own checks are made here once: a statement that would fail one
    // of them, or that needs anything beyond the decoded forms, has none and
    // runs the bytecode way, which reports it.
    int32_t decode(size_t offset, UFunction& function) {
        // The function's own bytes: those outside the range compared so far
        // may have changed since the copy was made.
        const uint8_t* const code = function.script.data();
        Decoding d{*this, function, code, size_};
        Statement s;
        s.start = uint16_t(offset);
        size_t at = offset;
        switch (Opcode(code[at])) {
        case Opcode::Jump:
        case Opcode::JumpIfFalse: {
            if (size_ - at < 3) return kNoForm;
            s.target = word16(code + at + 1);
            if (s.target >= size_) return kNoForm;
            at += 3;
            if (Opcode(code[offset]) == Opcode::Jump) {
                s.kind = Kind::Jump;
                break;
            }
            s.kind = Kind::JumpIfFalse;
            if (!d.value(at, s, true)) return kNoForm;
            break;
        }
        case Opcode::Assign: {
            s.kind = Kind::Assign;
            ++at;
            const UProperty* target = d.local(at, s);
            if (!target) return kNoForm;
            s.destination = target->offset;
            if (!d.value(at, s, true)) return kNoForm;
            break;
        }
        case Opcode::Return: {
            if (size_ - at >= 2 && Opcode(code[at + 1]) == Opcode::Nothing) {
                s.kind = Kind::ReturnNothing;
                at += 2;
                break;
            }
            const UProperty* value = function.returnProperty;
            if (!value || !fitsWord(value, function.size)) return kNoForm;
            s.kind = Kind::Return;
            s.destination = value->offset;
            ++at;
            if (!d.value(at, s, true)) return kNoForm;
            break;
        }
        case Opcode::FinalCall:
            s.kind = Kind::Call;
            if (!d.call(at, s, false)) return kNoForm;
            break;
        default:
            if (!d.native(at, s)) return kNoForm;
            s.kind = Kind::Native;
            break;
        }
        s.next = s.nativeAt >= 0 ? 0 : uint16_t(at);
        shape(s);
        // The copy holds the bytes each statement was read from. Bytes native
        // code changed outside the range compared so far may differ from the
        // copy made at the start; compared with that, they would go unseen
        // once changed back. Inside the range the bytes equal the copy: they
        // were compared at this count of codeEpoch.
        std::memcpy(source_.data() + offset, code + offset, at - offset);
        decodedFrom_ = std::min(decodedFrom_, offset);
        decodedTo_ = std::max(decodedTo_, at);
        statements_.push_back(s);
        return int32_t(statements_.size() - 1);
    }

    // The shape the statement runs in: a call as its value, or one operator
    // over two leaves, run without walking the expression.
    void shape(Statement& s) const {
        if (s.nativeAt >= 0) {
            if (s.kind == Kind::JumpIfFalse) s.kind = Kind::JumpIfFalseNative;
            if (s.kind == Kind::Assign) s.kind = Kind::AssignNative;
            if (s.kind == Kind::Return) s.kind = Kind::ReturnNative;
            return;
        }
        if (s.call >= 0) {
            if (s.kind == Kind::JumpIfFalse) s.kind = Kind::JumpIfFalseCall;
            if (s.kind == Kind::Assign) s.kind = Kind::AssignCall;
            if (s.kind == Kind::Return) s.kind = Kind::ReturnCall;
            return;
        }
        if (s.kind != Kind::JumpIfFalse && s.kind != Kind::Assign && s.kind != Kind::Return) return;
        const Expr& root = exprs_[size_t(s.root)];
        if (root.op == Op::Constant || root.op == Op::Local) return;
        auto leaf = [](const Expr& e, Leaf& out) {
            if (e.op != Op::Constant && e.op != Op::Local) return false;
            out = {e.value, e.op == Op::Local};
            return true;
        };
        if (!leaf(exprs_[size_t(root.left)], s.a) || !leaf(exprs_[size_t(root.right)], s.b)) return;
        s.op = root.op;
        s.kind = s.kind == Kind::Assign   ? Kind::AssignFused
                 : s.kind == Kind::Return ? Kind::ReturnFused
                                          : Kind::JumpIfFalseFused;
    }

    struct Decoding {
        DecodedScript& script;
        UFunction& function;
        const uint8_t* code;
        size_t size;
        int nodes = 0;

        int32_t add(Expr e) {
            script.exprs_.push_back(e);
            return int32_t(script.exprs_.size() - 1);
        }

        // A local variable token at `at` naming a plain local of this function.
        const UProperty* local(size_t& at, Statement& s) {
            if (size - at < 5) return nullptr;
            const Opcode token = Opcode(code[at]);
            if (token != Opcode::LocalVar && token != Opcode::NativeParm) return nullptr;
            UObject* object = objectAt(int32_t(word32(code + at + 1)));
            UProperty* p = object ? object->asProperty() : nullptr;
            if (!p || p->outer != &function || !fitsWord(p, function.size)) return nullptr;
            at += 5;
            s.lastOffset = p->offset;
            s.lastProperty = p;
            return p;
        }

        // A value: an expression, one call, or a native call whose
        // arguments are no expression of these.
        bool value(size_t& at, Statement& s, bool wanted) {
            if (at < size && Opcode(code[at]) == Opcode::FinalCall) return call(at, s, wanted);
            const Statement before = s;
            const size_t from = at;
            s.root = expr(at, s, 0);
            if (s.root >= 0) return true;
            s = before;
            at = from;
            return native(at, s);
        }

        // A native call token, one byte (the bytecode way reads the rest).
        bool native(size_t& at, Statement& s) {
            if (at >= size || code[at] < uint8_t(Opcode::NativeCall)) return false;
            s.nativeAt = int32_t(at);
            ++at;
            return true;
        }

        int32_t expr(size_t& at, Statement& s, int depth) {
            if (depth > kMaxDepth || ++nodes > kMaxNodes || at >= size) return -1;
            const uint8_t token = code[at];
            switch (Opcode(token)) {
            case Opcode::IntConst:
            case Opcode::FloatConst:
                if (size - at < 5) return -1;
                at += 5;
                return add({Op::Constant, word32(code + at - 4)});
            case Opcode::IntZero:
            case Opcode::IntOne:
            case Opcode::True:
            case Opcode::False:
            case Opcode::IntConstByte: {
                if (!(opcodeInfo(token).users & kInterpreter)) return -1;
                uint32_t value = Opcode(token) == Opcode::IntOne || Opcode(token) == Opcode::True ? 1 : 0;
                if (Opcode(token) == Opcode::IntConstByte) {
                    if (size - at < 2) return -1;
                    value = code[at + 1];
                    ++at;
                }
                ++at;
                return add({Op::Constant, value});
            }
            case Opcode::LocalVar:
            case Opcode::NativeParm: {
                const UProperty* p = local(at, s);
                return p ? add({Op::Local, uint32_t(p->offset)}) : -1;
            }
            default:
                break;
            }
            if (token < uint8_t(Opcode::NativeCall)) return -1;
            const OperatorNative* o = operatorNative(token);
            static Registry& r = registry();
            if (!o || r.natives[token] != o->native) return -1;
            script.useNative(token, o->native);
            s.lastNative = token;
            ++at;
            const int32_t left = expr(at, s, depth + 1);
            if (left < 0) return -1;
            const int32_t right = expr(at, s, depth + 1);
            if (right < 0 || at >= size || Opcode(code[at]) != Opcode::EndParms) return -1;
            ++at;
            return add({o->op, 0, left, right});
        }

        // A call of a script function, each argument a plain parameter.
        bool call(size_t& at, Statement& s, bool wanted) {
            if (size - at < 5) return false;
            Call c;
            c.index = int32_t(word32(code + at + 1));
            UObject* object = objectAt(c.index);
            UFunction* called = object ? object->asFunction() : nullptr;
            if (!called || (called->functionFlags & FunctionFlags::Native) || called->hook || !called->loaded ||
                !called->linked)
                return false;
            if (wanted && called->returnProperty &&
                (!fitsWord(called->returnProperty, called->size) || called->returnProperty->arrayDim != 1))
                return false;
            c.function = called;
            c.layoutStamp = called->layoutStamp;
            c.direct = probeIndex(called->name) < 0;
            at += 5;
            while (at < size && Opcode(code[at]) != Opcode::EndParms) {
                if (c.count == kMaxArguments || size_t(c.count) >= called->parameters.size()) return false;
                const UProperty* p = called->parameters[size_t(c.count)];
                if ((p->propertyFlags & PropertyFlags::OutParm) || !fitsWord(p, called->size)) return false;
                const int32_t argument = expr(at, s, 1);
                if (argument < 0) return false;
                c.arguments[size_t(c.count)] = argument;
                c.slots[size_t(c.count)] = p->offset;
                ++c.count;
            }
            if (at >= size) return false;
            ++at;
            script.calls_.push_back(c);
            s.call = int32_t(script.calls_.size() - 1);
            return true;
        }
    };

    // Tells this decoding from a later one of the same function.
    static inline uint64_t lastSerial_ = 0;
    uint64_t serial_;
    const uint8_t* data_;
    size_t size_;
    uint32_t eraseCount_;
    uint64_t layoutStamp_;
    int64_t nodeSize_;
    // The function's bytes when decoding began, of which those from
    // decodedFrom_ to decodedTo_ hold every statement decoded.
    std::vector<uint8_t> source_;
    size_t decodedFrom_ = SIZE_MAX;
    size_t decodedTo_ = 0;
    uint64_t checkedEpoch_;
    // Per offset: the statement decoded there, kNotDecoded or kNoForm.
    std::vector<int32_t> entries_;
    // A deque: statements stay in place as more are decoded.
    std::deque<Statement> statements_;
    // Stands for "no form" among the looked-up successors; one for all
    // scripts, so that it stays valid whatever script is dropped.
    static inline const Statement noForm_{};
    std::vector<Expr> exprs_;
    std::vector<Call> calls_;
    std::vector<std::pair<uint8_t, Native>> natives_;
};

// The decoded scripts by function, with a small direct-mapped cache in front.
class DecodedScripts {
public:
    DecodedScript* find(const UStruct* node) {
        Slot& slot = cache_[slotOf(node)];
        if (slot.node == node) return slot.script;
        auto found = scripts_.find(node);
        if (found == scripts_.end()) return nullptr;
        slot = {node, found->second.get()};
        return slot.script;
    }

    // Whether make drops every decoding first.
    bool full() const { return scripts_.size() >= kMaxDecodedScripts; }

    DecodedScript* make(UFunction& function) {
        if (scripts_.size() >= kMaxDecodedScripts) clear();
        auto made = std::make_unique<DecodedScript>(function);
        DecodedScript* script = made.get();
        const UStruct* node = &function;
        std::unique_ptr<DecodedScript>& slot = scripts_[node];
        if (slot) ++dropped_;
        slot = std::move(made);
        cache_[slotOf(node)] = {node, script};
        return script;
    }

    void forget(const std::function<bool(const UFunction*)>& gone) {
        for (auto it = scripts_.begin(); it != scripts_.end();)
            // Only functions are decoded.
            it = gone(static_cast<const UFunction*>(it->first)) ? scripts_.erase(it) : std::next(it);
        cache_ = {};
        ++dropped_;
    }

    void clear() {
        scripts_.clear();
        cache_ = {};
        ++dropped_;
    }

    // Moves whenever a decoding may have been dropped: while it stays, every
    // decoding found before is still its function's.
    uint64_t dropped() const { return dropped_; }

private:
    struct Slot {
        const UStruct* node = nullptr;
        DecodedScript* script = nullptr;
    };
    static size_t slotOf(const UStruct* node) { return (uintptr_t(node) >> 6) % 256; }

    std::unordered_map<const UStruct*, std::unique_ptr<DecodedScript>> scripts_;
    std::array<Slot, 256> cache_{};
    uint64_t dropped_ = 0;
};

DecodedScripts& decodedScripts() {
    static DecodedScripts scripts;
    return scripts;
}

// Leaves the frame and the registry as the bytecode way of the statement does.
void leave(Frame& f, Registry& r, const Statement& s) {
    if (s.lastProperty) {
        f.lastLvalue = f.locals + s.lastOffset;
        f.lastLvalueProperty = s.lastProperty;
    }
    if (s.lastNative) r.currentNative = r.nativeFunctions[size_t(s.lastNative)];
}


// The statement's call: false, with nothing done, when the bytecode way must
// run it (the function changed, its code is not verified, or the call would
// fail its depth checks).
// The decoded script may be gone once the call returns.
bool runCall(Frame& f, Registry& r, const DecodedScript& d, const Statement& s, const uint8_t* begin,
             uint8_t* result, bool countJump) {
    const Call& c = d.call(s.call);
    UFunction* function = c.function;
    if (objectAt(c.index) != function || (function->functionFlags & FunctionFlags::Native) || function->hook ||
        !function->loaded || !function->linked || function->layoutStamp != c.layoutStamp ||
        function->codeCheck != UStruct::CodeCheck::Passed)
        return false;
    if (countJump && r.runawayCount >= kRunawayLimit) return false;
    // The bytecode way makes the call inside the evaluation of its token.
    if (r.callDepth > kMaxCallDepth || callsTooDeep(r.callDepth, scriptNesting + 1)) return false;
    if (countJump) ++r.runawayCount;
    ParameterBuffer buffer(*function);
    uint8_t* const locals = buffer.data();
    for (int i = 0; i < c.count; ++i) {
        const uint32_t value = d.operand(c.arguments[size_t(i)], f.locals);
        std::memcpy(locals + c.slots[size_t(i)], &value, 4);
    }
    if (c.count > 0) f.skippedResult = nullptr;
    leave(f, r, s);
    f.code = begin + s.next;
    const Nesting nested;
    enterCalledFunction(f, f.object, function, locals, false);
    // A plain word (checked at decoding): its copy is its four bytes.
    if (result && function->returnProperty) std::memcpy(result, locals + function->returnProperty->offset, 4);
    return true;
}

bool decodingOn = true;

// Calls run inline, in the caller's loop, use a value block of this size
// (parameters, locals, return value and the 16 spare bytes a call's block
// has), and nest this deep per run; other calls are made the bytecode way's.
constexpr int64_t kInlineBlock = 256;
constexpr int kMaxInlineDepth = 32;
// Script calls deeper than this call natives the bytecode way's.
constexpr int kMaxNativeCallDepth = kMaxCallDepth / 4;

// One call run inline: the callee's frame and value block, and its caller as
// it stood, to go on with when the callee returns. The caller's statement is
// copied: code the bytecode way runs meanwhile may drop its decoding.
struct InlineCall {
    Frame* callerFrame = nullptr;
    UFunction* callerFunction = nullptr;
    DecodedScript* callerScript = nullptr;
    uint64_t callerSerial = 0;
    const uint8_t* callerBegin = nullptr;
    const Statement* statement = nullptr;
    Kind kind = Kind::Call;
    uint16_t next = 0;
    uint16_t target = 0;
    int64_t destination = 0;
    // Set when the bytecode way ran since the call: the caller's decoding is
    // checked again before it goes on.
    bool callerStale = false;
    Frame frame;
    alignas(16) uint8_t block[kInlineBlock];
};

// The inline calls of every run on the thread's stack of runs, made on first
// use and kept: a run nested in another (through code the bytecode way runs)
// takes the ones above those its outer runs hold.
struct InlineCalls {
    std::vector<std::unique_ptr<InlineCall>> calls;
    size_t used = 0;

    InlineCall& at(size_t index) {
        if (index >= calls.size()) calls.push_back(std::make_unique<InlineCall>());
        return *calls[index];
    }
};

InlineCalls& inlineCalls() {
    static InlineCalls calls;
    return calls;
}

// The decoding of the call's function when the call may run inline: the
// checks runCall makes, those of the callee's own run (current, same bytes,
// natives bound) and a layout that fits the inline block with plain values
// only. The registry names the function at the call's index as long as no
// object is erased, which the caller's decoding being current says.
DecodedScript* inlineCallee(const Call& c, const UObject* object) {
    UFunction* function = c.function;
    constexpr uint32_t kNotInline = FunctionFlags::Native | FunctionFlags::Singular;
    if (!c.direct || networkCallHook || !object || (function->functionFlags & kNotInline) || function->hook ||
        !function->loaded || !function->linked || function->layoutStamp != c.layoutStamp ||
        function->codeCheck != UStruct::CodeCheck::Passed || function->size > kInlineBlock - 16 ||
        !function->nonTrivialProperties.empty())
        return nullptr;
    DecodedScripts& scripts = decodedScripts();
    DecodedScript* d = scripts.find(function);
    if (!d) {
        // Made here only where no decoding in use is dropped.
        if (scripts.full() || function->script.empty() || function->script.size() > kMaxDecodedScript)
            return nullptr;
        return scripts.make(*function);
    }
    static Registry& r = registry();
    return d->holds(*function, r) ? d : nullptr;
}

} // namespace

void setScriptDecoding(bool on) {
    decodingOn = on;
}

void forgetDecodedScripts(const std::function<bool(const UFunction*)>& gone) {
    decodedScripts().forget(gone);
}

bool runDecodedStatements(Frame& outer) {
    if (!decodingOn || traceOn() || !outer.locals) return false;
    // The registry lives as long as the process; asked once.
    static Registry& r = registry();
    DecodedScripts& scripts = decodedScripts();
    DecodedScript* d = scripts.find(outer.node);
    // Only functions are decoded: a node found is one.
    UFunction* function = d ? static_cast<UFunction*>(outer.node) : outer.node->asFunction();
    if (!function || function->script.size() > kMaxDecodedScript) return false;
    if (!d || !d->holds(*function, r)) d = scripts.make(*function);

    const uint8_t* begin = function->script.data();
    const int32_t first = d->statementAt(size_t(outer.code - begin), *function);
    if (first < 0) return false;
    const Statement* s = &d->statement(first);
    const Statement* const noForm = d->noForm();

    // The frame running now: `outer`, or that of a call run inline.
    Frame* f = &outer;
    uint8_t* locals = f->locals;
    // Calls run inline now; each holds a script call's depth. Whatever ends
    // the run, an error too, gives them up.
    InlineCalls& calls = inlineCalls();
    const size_t base = calls.used;
    int depth = 0;
    struct Unwind {
        Registry& r;
        InlineCalls& calls;
        size_t base;
        const int& depth;
        ~Unwind() {
            r.callDepth -= depth;
            scriptNesting -= depth;
            calls.used = base;
        }
    } unwind{r, calls, base, depth};
    // What the statements run so far leave in the registry and the frame,
    // stored when the run stops or calls out.
    int32_t jumps = r.runawayCount;
    const Statement* lastVariable = nullptr;
    int lastNative = 0;
    auto settle = [&] {
        r.runawayCount = jumps;
        if (lastVariable) {
            f->lastLvalue = locals + lastVariable->lastOffset;
            f->lastLvalueProperty = lastVariable->lastProperty;
            lastVariable = nullptr;
        }
        if (lastNative) r.currentNative = r.nativeFunctions[size_t(lastNative)];
        lastNative = 0;
    };
    // After the bytecode way ran: every caller's decoding is checked again
    // before it goes on, and every decoding's bytes are compared again.
    auto ranBytecode = [&] {
        for (int i = 0; i < depth; ++i)
            calls.at(base + size_t(i)).callerStale = true;
        ++codeEpoch;
        jumps = r.runawayCount;
    };
    // Whether `d`, the decoding `function` had before the bytecode way ran,
    // still serves it.
    auto stands = [&](const DecodedScript* d, uint64_t serial, UFunction& function) {
        DecodedScript* now = scripts.find(&function);
        return now && now == d && now->serial() == serial && now->holds(function, r);
    };
    // Native code may call scripts again, each run with this one on the stack
    // below it: deep in such a recursion, or short of stack, natives are
    // called the bytecode way's, whose stack callsTooDeep measures.
    auto nativeRefused = [&] { return r.callDepth > kMaxNativeCallDepth || stackShort(); };
    bool ran = false;
    // The successor is chosen by a branch, not computed from the condition,
    // so that the next statement is fetched while the condition is worked out.
    const Statement* following = nullptr;
    bool taken = false;
    for (;;) {
        uint32_t value = 0;
        switch (s->kind) {
        case Kind::Jump:
            // At the limit the bytecode way raises the runaway error.
            if (jumps >= kRunawayLimit) break;
            ++jumps;
            ran = true;
            goto jumped;
        case Kind::JumpIfFalseFused:
            if (jumps >= kRunawayLimit) break;
            ++jumps;
            value = apply(s->op, leafValue(s->a, locals), leafValue(s->b, locals));
            goto branch;
        case Kind::JumpIfFalse:
            if (jumps >= kRunawayLimit) break;
            ++jumps;
            value = d->eval(s->root, locals);
            goto branch;
        case Kind::AssignFused:
            value = apply(s->op, leafValue(s->a, locals), leafValue(s->b, locals));
            std::memcpy(locals + s->destination, &value, 4);
            f->skippedResult = nullptr;
            goto onward;
        case Kind::Assign:
            value = d->eval(s->root, locals);
            std::memcpy(locals + s->destination, &value, 4);
            f->skippedResult = nullptr;
            goto onward;
        case Kind::JumpIfFalseCall:
            if (jumps >= kRunawayLimit) break;
            goto call;
        case Kind::AssignCall:
        case Kind::ReturnCall:
        case Kind::Call:
            goto call;
        case Kind::JumpIfFalseNative:
            if (jumps >= kRunawayLimit || nativeRefused()) break;
            ++jumps;
            goto native;
        case Kind::AssignNative:
        case Kind::ReturnNative:
        case Kind::Native:
            if (nativeRefused()) break;
            goto native;
        case Kind::Return:
        case Kind::ReturnFused:
            settle();
            value = s->kind == Kind::ReturnFused ? apply(s->op, leafValue(s->a, locals), leafValue(s->b, locals))
                                                 : d->eval(s->root, locals);
            std::memcpy(locals + s->destination, &value, 4);
            leave(*f, r, *s);
            f->code = nullptr;
            goto returned;
        case Kind::ReturnNothing:
            settle();
            f->code = nullptr;
            goto returned;
        }
    stopped:
        // Stopped before running the statement: the bytecode way runs it.
        settle();
        f->code = begin + s->start;
        if (depth == 0) return ran;
        goto handOver;

    branch:
        if (s->lastProperty) lastVariable = s;
        if (s->lastNative) lastNative = s->lastNative;
        ran = true;
        if (!value) goto jumped;
        goto fallthrough;
    onward:
        if (s->lastProperty) lastVariable = s;
        if (s->lastNative) lastNative = s->lastNative;
        ran = true;
    fallthrough:
        taken = false;
        following = s->following[0];
        if (following && following != noForm) {
            s = following;
            continue;
        }
        goto lookup;
    jumped:
        taken = true;
        following = s->following[1];
        if (following && following != noForm) {
            s = following;
            continue;
        }
    lookup:
        following = d->successor(*s, taken, *function);
        if (following == noForm) {
            settle();
            f->code = begin + (taken ? s->target : s->next);
            goto handOver;
        }
        s = following;
        continue;

    native: {
        // The bytecode way's native call, made from here: its arguments are
        // read and run the bytecode way, and it may run any code. What comes
        // after is read first, as the decoding may be gone once it returns.
        settle();
        const Kind kind = s->kind;
        const uint16_t start = s->start, target = s->target, next = s->next;
        UProperty* const assigned = s->lastProperty;
        const DecodedScript* const script = d;
        const uint64_t serial = d->serial(), dropped = scripts.dropped();
        const uint8_t* const token = begin + s->nativeAt;
        int32_t condition = 0;
        uint8_t* into = nullptr;
        if (kind == Kind::JumpIfFalseNative) {
            into = reinterpret_cast<uint8_t*>(&condition);
        } else if (kind == Kind::AssignNative) {
            // The variable is evaluated first, then its value into it.
            into = locals + s->destination;
            f->lastLvalue = into;
            f->lastLvalueProperty = assigned;
            f->skippedResult = nullptr;
        } else if (kind == Kind::ReturnNative) {
            into = locals + s->destination;
        }
        f->code = token + 1;
        // A call run inline is the current frame while its native runs.
        Frame* const current = r.currentFrame;
        r.currentFrame = f;
        callNativeToken(*f, *token, f->object, into);
        r.currentFrame = current;
        ranBytecode();
        ran = true;
        if (kind == Kind::ReturnNative) {
            f->code = nullptr;
            goto returned;
        }
        if (kind == Kind::AssignNative) {
            if (f->skippedResult == into) assigned->resetValue(into);
            f->skippedResult = nullptr;
        }
        // At statement level the end of an argument list would run forever.
        if (kind == Kind::Native && f->code == begin + start && *f->code == uint8_t(Opcode::EndParms))
            f->malformed("end of arguments outside an argument list");
        const bool standing =
            f->node == function &&
            (scripts.dropped() == dropped ? d->holds(*function, r) : stands(script, serial, *function));
        if (kind == Kind::JumpIfFalseNative && !condition) {
            if (standing) goto jumped;
            f->jumpTo(target);
            goto handOver;
        }
        // If this decoding stands and the native left the code where it did
        // before, the statements go on from here.
        if (!standing || !f->code) goto handOver;
        if (next == 0) {
            const uintptr_t offset = uintptr_t(f->code) - uintptr_t(begin);
            if (offset <= start || offset >= function->script.size()) goto handOver;
            const_cast<Statement*>(s)->next = uint16_t(offset);
        } else if (f->code != begin + next) {
            goto handOver;
        }
        goto fallthrough;
    }

    call: {
        // As runCall does, the caller's state is stored first.
        settle();
        const Call& c = d->call(s->call);
        UFunction* const callee = c.function;
        DecodedScript* const calleeScript = depth < kMaxInlineDepth && r.callDepth <= kMaxCallDepth
                                                ? inlineCallee(c, f->object)
                                                : nullptr;
        const int32_t entry = calleeScript ? calleeScript->statementAt(0, *callee) : kNoForm;
        // A call run inline stands for the bytecode way's, made inside the
        // evaluation of its token: it counts in the nesting as that does.
        if (entry < 0 || callsTooDeep(r.callDepth, scriptNesting + 1)) {
            // The bytecode way's call, made from here. The decoding may be
            // gone once it returns: what comes after is read first.
            const Kind kind = s->kind;
            const uint16_t target = s->target, next = s->next;
            const DecodedScript* const script = d;
            const uint64_t serial = d->serial();
            int32_t condition = 0;
            uint8_t* const into = kind == Kind::JumpIfFalseCall ? reinterpret_cast<uint8_t*>(&condition)
                                  : kind == Kind::Call          ? nullptr
                                                                : locals + s->destination;
            if (!runCall(*f, r, *d, *s, begin, into, kind == Kind::JumpIfFalseCall)) goto stopped;
            ranBytecode();
            if (kind == Kind::ReturnCall) {
                f->code = nullptr;
                goto returned;
            }
            if (kind == Kind::AssignCall) f->skippedResult = nullptr;
            taken = kind == Kind::JumpIfFalseCall && !condition;
            // If this decoding stands, the statements go on from here.
            if (!stands(script, serial, *function)) {
                f->code = begin + (taken ? target : next);
                goto handOver;
            }
            ran = true;
            if (taken) goto jumped;
            goto fallthrough;
        }
        if (s->kind == Kind::JumpIfFalseCall) ++jumps;
        InlineCall& in = calls.at(base + size_t(depth));
        uint8_t* const block = in.block;
        // The value block as a call's starts: zeroed, spare bytes included.
        std::memset(block, 0, size_t(callee->size) + 16);
        for (int i = 0; i < c.count; ++i) {
            const uint32_t argument = d->operand(c.arguments[size_t(i)], locals);
            std::memcpy(block + c.slots[size_t(i)], &argument, 4);
        }
        if (c.count > 0) f->skippedResult = nullptr;
        leave(*f, r, *s);
        f->code = begin + s->next;
        in.callerFrame = f;
        in.callerFunction = function;
        in.callerScript = d;
        in.callerSerial = d->serial();
        in.callerBegin = begin;
        in.statement = s;
        in.kind = s->kind;
        in.next = s->next;
        in.target = s->target;
        in.destination = s->destination;
        in.callerStale = false;
        in.frame = Frame{f->object, callee, callee->script.data(), block, f};
        ++r.callDepth;
        ++scriptNesting;
        ++depth;
        calls.used = base + size_t(depth);
        f = &in.frame;
        function = callee;
        d = calleeScript;
        begin = callee->script.data();
        locals = block;
        s = &d->statement(entry);
        ran = true;
        continue;
    }

    handOver:
        // f->code is where the bytecode way goes on with this frame; a call
        // run inline is finished that way.
        settle();
        if (depth == 0) return true;
        if (f->code) {
            f->run();
            ranBytecode();
        }
    returned: {
        // The frame has finished.
        if (depth == 0) return true;
        InlineCall& in = calls.at(base + size_t(depth - 1));
        // A plain word (checked at decoding): its copy is its four bytes.
        const UProperty* const returnValue = function->returnProperty;
        uint32_t result = 0;
        if (returnValue) std::memcpy(&result, in.block + returnValue->offset, 4);
        --r.callDepth;
        --scriptNesting;
        --depth;
        calls.used = base + size_t(depth);
        f = in.callerFrame;
        function = in.callerFunction;
        begin = in.callerBegin;
        locals = f->locals;
        d = in.callerScript;
        if (in.callerStale && !stands(d, in.callerSerial, *function)) d = nullptr;
        taken = false;
        switch (in.kind) {
        case Kind::AssignCall:
            if (returnValue) std::memcpy(locals + in.destination, &result, 4);
            f->skippedResult = nullptr;
            break;
        case Kind::ReturnCall:
            if (returnValue) std::memcpy(locals + in.destination, &result, 4);
            f->code = nullptr;
            goto returned;
        case Kind::JumpIfFalseCall:
            taken = !returnValue || !result;
            break;
        default:
            break;
        }
        if (!d) {
            f->code = begin + (taken ? in.target : in.next);
            goto handOver;
        }
        s = in.statement;
        if (taken) goto jumped;
        goto fallthrough;
    }
    }
}

} // namespace vc::vm
