#include "engine/core/bytecode_verifier.h"

#include "engine/core/bytecode.h"
#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/script_layout.h"

#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vc {
namespace {

using vm::Opcode;

constexpr uint8_t kEndParms = uint8_t(Opcode::EndParms);
constexpr uint16_t kDefaultCase = 0xFFFF;
constexpr uint16_t kNoLabelTable = 0xFFFF;
// The interpreter compares switch values in buffers of 256 bytes; the size
// byte cannot name more than 255.
constexpr int64_t kMaxSwitchValue = 255;
// Struct and element types nest; a damaged package could make them loop.
constexpr int kMaxTypeDepth = 64;
// Outer chains are short; a damaged one that loops must not hang the walk.
constexpr int kMaxOuterChain = 64;
// What the walk of a code string notes at each offset of its own top level.
constexpr uint8_t kStatement = 1;
constexpr uint8_t kCondition = 2; // also a plain value of at most a bool's bytes
constexpr int64_t kConditionSize = 4;

// What an expression writes at its result address, as far as the code tells.
struct Value {
    enum Kind : uint8_t {
        Unknown, // not known before run time: the interpreter checks it
        Nothing, // writes nothing
        Plain,   // bytes that mean nothing to memory management
        Object,  // an object pointer
        String,  // a std::string
        Struct,  // a value block of structType
        Array,   // a dynamic array, map or fixed array laid out like `property`
    };
    Kind kind = Unknown;
    // Struct: holds strings or arrays, which own memory.
    bool owns = false;
    // Struct: holds object pointers.
    bool pointers = false;
    // Assignments and out parameters reach the storage of what it names.
    bool variable = false;
    // An element of a fixed array: not an array any more.
    bool element = false;
    // A call, which a ForEach may drive.
    bool call = false;
    int64_t size = 0;
    UStruct* structType = nullptr;
    // The property of a variable, of an array, or of the return value that
    // made the value.
    UProperty* property = nullptr;
    // Object: the class of the object; for a class value the class it names.
    UClass* objectClass = nullptr;
    UClass* namedClass = nullptr;

    static constexpr Value plain(int64_t size) { return {.kind = Plain, .size = size}; }
    static constexpr Value nothing() { return {.kind = Nothing}; }
    static constexpr Value object(UClass* cls = nullptr, UClass* named = nullptr) {
        return {.kind = Object, .size = sizeof(void*), .objectClass = cls, .namedClass = named};
    }
    static Value string() { return {.kind = String, .size = sizeof(std::string)}; }
};

struct Holdings {
    bool owns = false;
    bool pointers = false;
};

Holdings holdingsOf(const UProperty* p, int depth);

Holdings holdingsOf(UStruct& s, int depth) {
    Holdings h;
    if (depth > kMaxTypeDepth) return {true, true};
    if (!s.loaded) loadIfNeeded(&s);
    s.ensureLinked();
    for (const UProperty* p : s.properties) {
        const Holdings member = holdingsOf(p, depth + 1);
        h.owns |= member.owns;
        h.pointers |= member.pointers;
    }
    return h;
}

Holdings holdingsOf(const UProperty* p, int depth) {
    if (!p || depth > kMaxTypeDepth) return {true, true};
    switch (p->propertyType) {
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
    case PropertyType::MapProperty:
        return {false, true};
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
    case PropertyType::ArrayProperty:
        return {true, false};
    case PropertyType::StructProperty:
        return p->structType ? holdingsOf(*p->structType, depth + 1) : Holdings{};
    case PropertyType::FixedArrayProperty:
        return holdingsOf(p->inner, depth + 1);
    default:
        return {};
    }
}

Value structValue(UStruct& s) {
    // Laid out only once loaded, or the layout would stay empty.
    if (!s.loaded) loadIfNeeded(&s);
    s.ensureLinked();
    Value v;
    v.kind = Value::Struct;
    v.structType = &s;
    v.size = s.size;
    const Holdings h = holdingsOf(s, 0);
    v.owns = h.owns;
    v.pointers = h.pointers;
    return v;
}

// One element of a property.
Value valueOf(UProperty* p) {
    Value v;
    switch (p->propertyType) {
    case PropertyType::ByteProperty:
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
    case PropertyType::PointerProperty:
        v = Value::plain(p->elementSize());
        break;
    case PropertyType::ObjectProperty:
        v = Value::object(p->propertyClass);
        break;
    case PropertyType::ClassProperty:
        v = Value::object(nullptr, p->metaClass);
        break;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        v = Value::string();
        break;
    case PropertyType::StructProperty:
        v = p->structType ? structValue(*p->structType) : Value::plain(0);
        break;
    case PropertyType::ArrayProperty:
    case PropertyType::MapProperty:
    case PropertyType::FixedArrayProperty:
        v.kind = Value::Array;
        v.size = p->elementSize();
        break;
    default:
        // A type no value operation knows holds nothing.
        v = Value::plain(0);
        break;
    }
    v.property = p;
    return v;
}

bool sameLayout(const UProperty* a, const UProperty* b, int depth = 0) {
    if (a == b) return true;
    if (!a || !b || depth > kMaxTypeDepth) return false;
    if (a->propertyType != b->propertyType || a->elementSize() != b->elementSize()) return false;
    switch (a->propertyType) {
    case PropertyType::StructProperty:
        return a->structType == b->structType;
    case PropertyType::FixedArrayProperty:
        return a->fixedCount == b->fixedCount && sameLayout(a->inner, b->inner, depth + 1);
    case PropertyType::ArrayProperty:
        return sameLayout(a->inner, b->inner, depth + 1);
    case PropertyType::MapProperty:
        return sameLayout(a->inner, b->inner, depth + 1) &&
               sameLayout(a->valueProperty, b->valueProperty, depth + 1);
    default:
        return true;
    }
}

std::string describe(const Value& v) {
    switch (v.kind) {
    case Value::Plain:
        return "a " + std::to_string(v.size) + "-byte value";
    case Value::Object:
        return "an object";
    case Value::String:
        return "a string";
    case Value::Struct:
        return "a " + v.structType->name.toString() + " struct";
    case Value::Array:
        return "an array";
    default:
        return "nothing";
    }
}

enum class Fit : uint8_t { Fits, OtherKind, TooWide };

// Whether a value may be written where `slot` lives. A narrower plain value
// fits a wider plain slot, as the slots start zeroed.
Fit fit(const Value& value, const Value& slot) {
    if (value.kind == Value::Plain && slot.kind == Value::Plain)
        return value.size > slot.size ? Fit::TooWide : Fit::Fits;
    if (value.kind <= Value::Nothing || slot.kind <= Value::Nothing) return Fit::Fits;
    bool sameKind = false;
    switch (slot.kind) {
    case Value::String:
        sameKind = value.kind == Value::String;
        break;
    case Value::Array:
        sameKind = value.kind == Value::Array && sameLayout(value.property, slot.property);
        break;
    case Value::Object:
        sameKind = value.kind == Value::Object;
        break;
    case Value::Struct:
        if (value.kind == Value::Struct)
            // A struct it derives from lays out a prefix of it.
            sameKind = slot.structType->isChildOf(value.structType) ||
                       (!slot.owns && !slot.pointers && !value.owns && !value.pointers);
        else
            sameKind = value.kind == Value::Plain && !slot.owns && !slot.pointers;
        break;
    case Value::Plain:
        sameKind = value.kind == Value::Plain || value.kind == Value::Object ||
                   (value.kind == Value::Struct && !value.owns);
        break;
    default:
        return Fit::Fits;
    }
    if (!sameKind) return Fit::OtherKind;
    return value.size > slot.size ? Fit::TooWide : Fit::Fits;
}

std::string misfit(const Value& value, const Value& slot) {
    switch (fit(value, slot)) {
    case Fit::OtherKind:
        return describe(value) + " where " + describe(slot) + " belongs";
    case Fit::TooWide:
        return describe(value) + " written into " + std::to_string(slot.size) + " bytes";
    default:
        return {};
    }
}

// Sizes as the script compiler counts them for the size byte of a context
// (see script_layout.h). -1 where no type record of the compiler describes
// the value.
int64_t scriptSize(const Value& v) {
    if (v.kind == Value::Nothing && v.call) return 0;
    const UProperty* p = v.property;
    if (!p || v.kind <= Value::Nothing) return -1;
    int64_t element;
    switch (p->propertyType) {
    case PropertyType::ByteProperty:
        element = 1;
        break;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
    case PropertyType::ArrayProperty:
        return 0;
    case PropertyType::StructProperty:
        element = p->structType ? scriptLayoutSize(p->structType) : 0;
        break;
    case PropertyType::MapProperty:
    case PropertyType::FixedArrayProperty:
    case PropertyType::PointerProperty:
        return -1;
    default:
        element = p->propertyType < PropertyType::StrProperty ? 4 : 0;
        break;
    }
    return v.variable && !v.element ? element * p->arrayDim : element;
}

// Tokens whose value the token alone tells: constants with operands of fixed
// width and nothing else to check.
struct Leaf {
    uint8_t operandBytes = 0;
    Value value;
};

constexpr std::array<Leaf, 256> makeLeaves() {
    std::array<Leaf, 256> t{};
    auto set = [&t](Opcode op, uint8_t bytes, const Value& value) { t[uint8_t(op)] = {bytes, value}; };
    for (Opcode op : {Opcode::IntConst, Opcode::FloatConst, Opcode::NameConst})
        set(op, 4, Value::plain(4));
    for (Opcode op : {Opcode::IntZero, Opcode::IntOne, Opcode::True, Opcode::False})
        set(op, 0, Value::plain(4));
    set(Opcode::IntConstByte, 1, Value::plain(4));
    set(Opcode::ByteConst, 1, Value::plain(1));
    set(Opcode::VectorConst, 12, Value::plain(12));
    set(Opcode::RotatorConst, 12, Value::plain(12));
    set(Opcode::NoObject, 0, Value::object());
    set(Opcode::Nothing, 0, Value::nothing());
    return t;
}

constexpr std::array<Leaf, 256> kLeaves = makeLeaves();

inline const Leaf& leafOf(uint8_t token) {
    return kLeaves[token];
}

// Source and result of each conversion token, in token order.
struct Conversion {
    Value from, to;
};

Value conversionType(std::string_view name) {
    if (name == "Byte") return Value::plain(1);
    if (name == "Int" || name == "Bool" || name == "Float" || name == "Name") return Value::plain(4);
    if (name == "Reference") return Value::plain(8);
    if (name == "Object") return Value::object();
    if (name == "String") return Value::string();
    return Value::plain(12); // Vector, Rotator
}

const Conversion& conversionOf(uint8_t token) {
    static const auto table = [] {
        std::array<Conversion, vm::kLastConversion - vm::kFirstConversion + 1> t;
        for (int v = vm::kFirstConversion; v <= vm::kLastConversion; ++v) {
            const std::string_view name = vm::opcodeInfo(uint8_t(v)).name;
            const size_t to = name.find("To");
            t[size_t(v - vm::kFirstConversion)] = {conversionType(name.substr(0, to)),
                                                   conversionType(name.substr(to + 2))};
        }
        return t;
    }();
    return table[size_t(token - vm::kFirstConversion)];
}

bool isStatementToken(Opcode op) {
    switch (op) {
    case Opcode::Return:
    case Opcode::Switch:
    case Opcode::Jump:
    case Opcode::JumpIfFalse:
    case Opcode::Stop:
    case Opcode::Assert:
    case Opcode::Case:
    case Opcode::LabelTable:
    case Opcode::GotoLabel:
    case Opcode::Iterator:
    case Opcode::IteratorPop:
    case Opcode::IteratorNext:
        return true;
    default:
        return false;
    }
}

// Where member access and calls by name resolve: the running object (self,
// whose state's functions come first), or an object of a class.
struct Scope {
    UClass* cls = nullptr;
    bool self = true;
};

// What a call needs of its function, worked out once per function.
struct Signature {
    std::vector<Value> parameters;
    Value result;
    bool iterator = false;
};

// Shared by the code strings of one class: the functions calls reach and
// their signatures (a class calls the same few functions over and over), in
// small direct-mapped caches that a new generation empties at once.
struct Memo {
    static constexpr size_t kSlots = 64;
    struct FunctionSlot {
        uint64_t generation = 0;
        int32_t index = 0;
        UFunction* function = nullptr;
    };
    struct SignatureSlot {
        uint64_t generation = 0;
        const UFunction* function = nullptr;
        Signature signature;
    };
    uint64_t generation = 0;
    std::array<FunctionSlot, kSlots> functionsAt{};
    std::array<SignatureSlot, kSlots> signatures{};
    // Which offsets of the code being checked start a statement
    // (kStatement), and which of those a condition could use (kCondition).
    std::vector<uint8_t> starts;

    // The function at a registry index, or null.
    UFunction* functionAt(int32_t index) {
        FunctionSlot& slot = functionsAt[uint32_t(index) % kSlots];
        if (slot.generation != generation || slot.index != index) {
            const std::vector<UObject*>& objects = objects::allObjects();
            slot.generation = generation;
            slot.index = index;
            slot.function = index > 0 && size_t(index) < objects.size()
                                ? dynamic_cast<UFunction*>(objects[size_t(index)])
                                : nullptr;
        }
        return slot.function;
    }

    // Valid until the next call: a call nested in an argument may take the slot.
    const Signature& signatureOf(UFunction* function) {
        SignatureSlot& slot = signatures[(uintptr_t(function) / alignof(UFunction)) % kSlots];
        if (slot.generation == generation && slot.function == function) return slot.signature;
        if (!function->loaded) loadIfNeeded(function);
        function->ensureLinked();
        Signature& signature = slot.signature;
        signature.iterator = function->functionFlags & FunctionFlags::Iterator;
        signature.parameters.clear();
        for (UProperty* parameter : function->parameters)
            signature.parameters.push_back(valueOf(parameter));
        signature.result = function->returnProperty ? valueOf(function->returnProperty) : Value::nothing();
        signature.result.call = true;
        slot.generation = generation;
        slot.function = function;
        return signature;
    }
};

// A memo of this thread, emptied, for one class; verifying may load and link
// other classes, so each nesting level has its own. Kept between classes so
// that their buffers are reused.
class MemoLease {
public:
    MemoLease() {
        Pool& pool = this->pool();
        if (pool.depth == pool.memos.size()) pool.memos.push_back(std::make_unique<Memo>());
        memo_ = pool.memos[pool.depth++].get();
        ++memo_->generation;
    }
    ~MemoLease() { --pool().depth; }
    MemoLease(const MemoLease&) = delete;
    MemoLease& operator=(const MemoLease&) = delete;
    Memo& memo() const { return *memo_; }

private:
    struct Pool {
        std::vector<std::unique_ptr<Memo>> memos;
        size_t depth = 0;
    };
    static Pool& pool() {
        thread_local Pool pool;
        return pool;
    }
    Memo* memo_;
};

// A code string and what it belongs to.
struct CodeOwner {
    UStruct* node = nullptr;
    // The function whose code it is, for its return value.
    UFunction* function = nullptr;
    // The class whose objects run it, and the state it lies in, whose
    // functions calls by name reach first.
    UClass* cls = nullptr;
    UState* state = nullptr;
    // The state whose label table the code holds (not a class's or function's).
    const UState* labelState = nullptr;
};

class Verifier {
public:
    Verifier(const CodeOwner& owner, Memo& memo)
        : node_(*owner.node), code_(owner.node->script), memo_(memo), starts_(memo.starts),
          function_(owner.function), class_(owner.cls), state_(owner.state), labelState_(owner.labelState) {}

    void run() {
        const size_t length = code_.size();
        starts_.assign(length, 0);
        while (pos_ < length) {
            const size_t at = pos_;
            starts_[at] = kStatement;
            // A constant or Nothing standing alone (padding, say) needs no walk.
            const Leaf& leaf = leafOf(code_[pos_]);
            Value value;
            if (leaf.value.kind != Value::Unknown && length - pos_ > leaf.operandBytes) {
                pos_ += 1 + leaf.operandBytes;
                value = leaf.value;
            } else {
                value = walk(0, true, self());
            }
            // A tool that loads packages without the VM knows no native's
            // result, and runs no condition.
            const bool unknowable = value.kind == Value::Unknown && value.call && !nativesDeclared_;
            if ((value.kind == Value::Plain && value.size > 0 && value.size <= kConditionSize) || unknowable)
                starts_[at] = kCondition;
        }
        for (const Target& t : targets_)
            if (t.target >= length || !starts_[t.target] ||
                (t.loopEnd && code_[t.target] != uint8_t(Opcode::IteratorPop)))
                fail(t.at,
                     std::string(t.what) + " " + std::to_string(t.target) +
                         (t.loopEnd ? " is not the loop's closing IteratorPop" : " is not a statement"));
        for (const SwitchStart& s : switches_)
            checkCaseChain(s);
        checkLabelTableOffset();
        if (&node_ == class_) checkReplicationConditions();
    }

private:
    struct Target {
        size_t at;
        size_t target;
        const char* what;
        bool loopEnd;
    };
    struct SwitchStart {
        size_t at;
        size_t firstCase;
        uint8_t size;
        Value value;
    };
    struct CaseLabel {
        uint16_t next = kDefaultCase;
        Value value;
    };

    [[noreturn]] void fail(size_t at, const std::string& what) const {
        throw std::runtime_error("malformed bytecode at offset " + std::to_string(at) + ": " + what + " in " +
                                 node_.pathName());
    }

    Scope self() const { return {class_, true}; }

    void need(size_t count) const {
        if (code_.size() - pos_ < count) fail(pos_, "code ends inside a token");
    }
    uint8_t byte() {
        need(1);
        return code_[pos_++];
    }
    uint16_t word() {
        need(2);
        uint16_t value;
        std::memcpy(&value, code_.data() + pos_, 2);
        pos_ += 2;
        return value;
    }
    uint32_t u32() {
        need(4);
        uint32_t value;
        std::memcpy(&value, code_.data() + pos_, 4);
        pos_ += 4;
        return value;
    }
    uint8_t peek() const {
        need(1);
        return code_[pos_];
    }
    // The object of a registry index, loaded when it is a type whose layout
    // the checks need; null for none.
    template <typename T> T* ref() {
        const int32_t index = int32_t(u32());
        const std::vector<UObject*>& objects = objects::allObjects();
        if (index <= 0 || size_t(index) >= objects.size()) return nullptr;
        auto* object = dynamic_cast<T*>(objects[size_t(index)]);
        if (object && !object->loaded) loadIfNeeded(object);
        return object;
    }
    void terminated(size_t unit) {
        for (;;) {
            need(unit);
            const bool zero = code_[pos_] == 0 && (unit == 1 || code_[pos_ + 1] == 0);
            pos_ += unit;
            if (zero) return;
        }
    }

    void expect(const Value& value, const Value& slot, size_t at, const char* what) {
        if (fit(value, slot) != Fit::Fits) fail(at, std::string(what) + ": " + misfit(value, slot));
    }

    // One expression, or a statement when `statement`; returns what it writes.
    Value walk(int depth, bool statement, const Scope& scope) {
        if (depth > Bytecode::kMaxDepth) fail(pos_, "expression nested too deep");
        const bool iteratorSlot = std::exchange(iteratorSlot_, false);
        const size_t at = pos_;
        const uint8_t token = byte();
        const vm::OpcodeInfo& info = vm::opcodeInfo(token);
        if (!(info.users & (vm::kInterpreter | vm::kPackageLoader)))
            fail(at, "unknown bytecode token " + std::to_string(token));

        if (vm::isNativeCall(token)) {
            int number = token;
            if (token < uint8_t(Opcode::NativeCall))
                number = (token - uint8_t(Opcode::NativeCallExtended)) * 256 + byte();
            auto& declared = objectServices().nativeDeclaration;
            return call(declared ? declared(number) : nullptr, at, depth, iteratorSlot);
        }
        if (token >= vm::kFirstConversion) {
            const Conversion& c = conversionOf(token);
            expect(walk(depth + 1, false, self()), c.from, at, info.name);
            return c.to;
        }

        const Opcode op = Opcode(token);
        if (!statement && isStatementToken(op)) fail(at, std::string(info.name) + " inside an expression");
        if (iteratorSlot && op != Opcode::Context && op != Opcode::ClassContext &&
            op != Opcode::VirtualCall && op != Opcode::FinalCall && op != Opcode::GlobalCall)
            fail(at, "ForEach over " + std::string(info.name) + ", which is not a call");

        switch (op) {
        // Variables.
        case Opcode::LocalVar:
        case Opcode::NativeParm:
        case Opcode::MemberVar:
        case Opcode::DefaultVar: {
            UProperty* p = ref<UProperty>();
            // The interpreter refuses a reference that is no property.
            Value v = p ? valueOf(p) : Value{};
            v.variable = true;
            return v;
        }
        case Opcode::ArrayElement: {
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "array index");
            Value array = walk(depth + 1, false, scope);
            // The interpreter indexes what the operand leaves behind by the
            // dimension of its property: that must be a variable known not to
            // be an element already.
            if (array.kind == Value::Unknown && array.variable)
                fail(at, "array element of a variable of unknown type");
            if (!array.variable)
                fail(at, "array element of " + describe(array) + ", which is not a variable");
            if (array.element) fail(at, "array element of an array element");
            array.element = true;
            return array;
        }
        case Opcode::StructMember:
            return structMember(at, depth, scope);
        case Opcode::BoolVar:
            return walk(depth + 1, false, scope);

        // Assignment, contexts and calls.
        case Opcode::Assign:
        case Opcode::AssignBool: {
            const Value target = walk(depth + 1, false, self());
            if (!target.variable) fail(at, "assignment to " + describe(target) + ", which is not a variable");
            expect(walk(depth + 1, false, self()), target, at, "assignment");
            return Value::nothing();
        }
        case Opcode::Context:
        case Opcode::ClassContext: {
            const Value object = walk(depth + 1, false, op == Opcode::Context ? scope : self());
            expect(object, Value::object(), at, op == Opcode::Context ? "context object" : "context class");
            const uint16_t memberLength = word();
            const uint8_t memberSize = byte();
            const size_t memberStart = pos_;
            iteratorSlot_ = iteratorSlot;
            const Scope member{op == Opcode::Context ? object.objectClass : object.namedClass, false};
            Value v = walk(depth + 1, false, member);
            if (pos_ - memberStart != memberLength)
                fail(at, "member length " + std::to_string(memberLength) + " where the member takes " +
                             std::to_string(pos_ - memberStart) + " bytes");
            const int64_t size = scriptSize(v);
            if (size >= 0 && size != memberSize)
                fail(at, "member size " + std::to_string(memberSize) + " where the member's value takes " +
                             std::to_string(size) + " bytes");
            return v;
        }
        case Opcode::Self:
            return Value::object(scope.cls);
        case Opcode::VirtualCall:
        case Opcode::GlobalCall: {
            const Name name = Name::fromIndex(u32());
            return call(lookUp(name, scope, op == Opcode::GlobalCall, at), at, depth, iteratorSlot);
        }
        case Opcode::FinalCall:
            return call(memo_.functionAt(int32_t(u32())), at, depth, iteratorSlot);

        // Control flow.
        case Opcode::Jump:
            targets_.push_back({at, word(), "jump target", false});
            return Value::nothing();
        case Opcode::JumpIfFalse:
            targets_.push_back({at, word(), "jump target", false});
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "condition");
            return Value::nothing();
        case Opcode::Switch: {
            const uint8_t size = byte();
            const Value value = walk(depth + 1, false, self());
            checkSwitchValue(value, size, at, "switch value");
            switches_.push_back({at, pos_, size, value});
            return Value::nothing();
        }
        case Opcode::Case: {
            CaseLabel label;
            label.next = word();
            if (label.next != kDefaultCase) label.value = walk(depth + 1, false, self());
            cases_[at] = label;
            return Value::nothing();
        }
        case Opcode::Return: {
            const bool nothing = peek() == uint8_t(Opcode::Nothing);
            const Value value = walk(depth + 1, false, self());
            if (function_ && function_->returnProperty && !nothing)
                expect(value, valueOf(function_->returnProperty), at, "return value");
            return Value::nothing();
        }
        case Opcode::Assert:
            word();
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "assertion");
            return Value::nothing();
        case Opcode::GotoLabel:
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "label name");
            return Value::nothing();
        case Opcode::Iterator: {
            iteratorSlot_ = true;
            const Value loop = walk(depth + 1, false, self());
            iteratorSlot_ = false;
            if (!loop.call) fail(at, "ForEach over " + describe(loop) + ", which is not a call");
            targets_.push_back({at, word(), "loop end", true});
            return Value::nothing();
        }
        case Opcode::LabelTable:
            for (;;) {
                const size_t pair = pos_;
                const uint32_t label = u32();
                const uint32_t offset = u32();
                if (label == 0) break;
                targets_.push_back({pair, offset, "label offset", false});
            }
            return Value::nothing();
        case Opcode::EndParms:
            fail(at, "EndParms outside an argument list");
        case Opcode::Skip:
            fail(at, "Skip outside an argument list");
        case Opcode::Stop:
        case Opcode::Nothing:
        case Opcode::NoOp:
        case Opcode::IteratorPop:
        case Opcode::IteratorNext:
            return Value::nothing();
        case Opcode::DiscardString:
            expect(walk(depth + 1, false, self()), Value::string(), at, "discarded string");
            return Value::nothing();
        case Opcode::TaggedExpr:
            byte();
            return walk(depth + 1, false, self());
        case Opcode::DynamicArrayElement: {
            // The compiler writes it for elements of dynamic arrays, which the
            // interpreter refuses before it evaluates anything: as safe as a
            // variable wherever one stands.
            walk(depth + 1, false, self());
            walk(depth + 1, false, scope);
            Value element;
            element.variable = true;
            return element;
        }

        // Objects.
        case Opcode::New: {
            expect(walk(depth + 1, false, self()), Value::object(), at, "outer of New");
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "name of New");
            expect(walk(depth + 1, false, self()), Value::plain(4), at, "flags of New");
            const Value cls = walk(depth + 1, false, self());
            expect(cls, Value::object(), at, "class of New");
            return Value::object(cls.namedClass);
        }
        case Opcode::DynamicCast:
        case Opcode::MetaCast: {
            UClass* cls = ref<UClass>();
            expect(walk(depth + 1, false, self()), Value::object(), at, info.name);
            return op == Opcode::DynamicCast ? Value::object(cls) : Value::object(nullptr, cls);
        }
        case Opcode::StructEqual:
        case Opcode::StructNotEqual:
            return structComparison(at, depth);

        // Constants.
        case Opcode::IntConst:
        case Opcode::FloatConst:
            u32();
            return Value::plain(4);
        case Opcode::NameConst:
            u32();
            return Value::plain(4);
        case Opcode::ByteConst:
            byte();
            return Value::plain(1);
        case Opcode::IntConstByte:
            byte();
            return Value::plain(4);
        case Opcode::IntZero:
        case Opcode::IntOne:
        case Opcode::True:
        case Opcode::False:
            return Value::plain(4);
        case Opcode::RotatorConst:
        case Opcode::VectorConst:
            need(12);
            pos_ += 12;
            return Value::plain(12);
        case Opcode::NoObject:
            return Value::object();
        case Opcode::ObjectConst: {
            UObject* object = ref<UObject>();
            auto* cls = dynamic_cast<UClass*>(object);
            return Value::object(object ? object->objectClass : nullptr, cls);
        }
        case Opcode::StringConst:
            terminated(1);
            return Value::string();
        case Opcode::WideStringConst:
            terminated(2);
            return Value::string();
        default:
            fail(at, "unknown bytecode token " + std::to_string(token));
        }
    }

    // The function a call by name reaches as far as the code tells: the
    // running object's state's or class's, or the class's of the object the
    // call goes to. What a subclass or state puts in its place has the same
    // signature (the class link checks overrides), so the call is checked
    // against this one; a name none of them declares would reach a function
    // no check saw, and fails.
    UFunction* lookUp(Name name, const Scope& scope, bool global, size_t at) const {
        // Code outside any class (a tool's) runs on no object of its own.
        if (!class_) return nullptr;
        UFunction* found = nullptr;
        UClass* cls = scope.self ? class_ : scope.cls ? scope.cls : rootClass();
        if (scope.self && !global && state_) found = state_->findFunction(name);
        // Only a linked class has its function map.
        if (!found && cls)
            found = cls->defaultObject || cls == class_ ? cls->findFunction(name) : declared(*cls, name);
        if (!found)
            fail(at, "call of " + name.toString() + ", which " +
                         (cls ? cls->name.toString() : std::string("None")) + " does not declare");
        return found;
    }

    // The root of the class chain: what an object of no known class is at least.
    UClass* rootClass() const {
        UClass* root = class_;
        walkChain(
            static_cast<UStruct*>(class_), [](UStruct* s) { return s->superStruct(); },
            [&](UStruct* s) {
                if (auto* cls = dynamic_cast<UClass*>(s)) root = cls;
                return false;
            });
        return root;
    }

    // A function of that name a class declares or inherits, found through the
    // declarations of a class that is not linked yet.
    static UFunction* declared(UClass& cls, Name name) {
        UFunction* found = nullptr;
        walkChain(
            static_cast<UStruct*>(&cls),
            [](UStruct* s) {
                if (!s->loaded) loadIfNeeded(s);
                return s->superStruct();
            },
            [&](UStruct* s) {
                if (!s->loaded) loadIfNeeded(s);
                forEachDeclaredField(*s, [&](UField* field) {
                    if (!field->loaded) loadIfNeeded(field);
                    auto* function = dynamic_cast<UFunction*>(field);
                    if (!found && function && function->name == name) found = function;
                });
                return found != nullptr;
            });
        return found;
    }

    Value call(UFunction* function, size_t at, int depth, bool iteratorSlot) {
        if (!function) {
            arguments(nullptr, depth);
            Value result;
            result.call = true;
            return result;
        }
        const bool iterator = memo_.signatureOf(function).iterator;
        if (iterator && !iteratorSlot)
            fail(at, "iterator " + function->name.toString() + " called outside a ForEach");
        if (!iterator && iteratorSlot)
            fail(at, "ForEach over " + function->name.toString() + ", which is not an iterator");
        arguments(function, depth);
        return memo_.signatureOf(function).result;
    }

    // The arguments of a call up to and including EndParms, against the
    // function's parameters when the function is known.
    void arguments(UFunction* function, int depth) {
        for (size_t index = 0;; ++index) {
            if (peek() == kEndParms) {
                ++pos_;
                return;
            }
            const size_t at = pos_;
            Value value;
            const uint8_t token = peek();
            const Leaf& leaf = leafOf(token);
            if (leaf.value.kind != Value::Unknown && code_.size() - pos_ > leaf.operandBytes) {
                // A constant, the most common argument: no walk needed.
                pos_ += 1 + leaf.operandBytes;
                value = leaf.value;
            } else if (token == uint8_t(Opcode::Skip)) {
                ++pos_;
                const uint16_t length = word();
                const size_t start = pos_;
                value = walk(depth + 1, false, self());
                if (pos_ - start + 1 != length)
                    fail(at, "skip length " + std::to_string(length) +
                                 " where the operand and its EndParms take " +
                                 std::to_string(pos_ - start + 1) + " bytes");
                if (peek() != kEndParms) fail(pos_, "skipped operand not followed by EndParms");
            } else {
                value = walk(depth + 1, false, self());
            }
            if (!function) continue;
            const std::vector<Value>& parameters = memo_.signatureOf(function).parameters;
            if (index >= parameters.size())
                fail(at, "more arguments than " + function->name.toString() + " takes");
            const Value& slot = parameters[index];
            const UProperty* parameter = slot.property;
            if (!(parameter->propertyFlags & PropertyFlags::OutParm)) {
                if (fit(value, slot) != Fit::Fits)
                    fail(at, "argument " + parameter->name.toString() + ": " + misfit(value, slot));
                continue;
            }
            // An omitted optional out argument: the Nothing token alone. Any
            // other expression (an assignment, say) may leave the variable it
            // touched where the call copies the parameter back to.
            if (code_[at] == uint8_t(Opcode::Nothing)) continue;
            if (!value.variable)
                fail(at, "out argument " + parameter->name.toString() + " is " + describe(value) +
                             ", not a variable");
            // Copied in and back: the variable must be laid out like the parameter.
            if (fit(value, slot) != Fit::Fits || fit(slot, value) != Fit::Fits) {
                std::string why = misfit(value, slot);
                if (why.empty()) why = misfit(slot, value);
                fail(at, "out argument " + parameter->name.toString() + ": " + why);
            }
        }
    }

    Value structMember(size_t at, int depth, const Scope& scope) {
        UProperty* member = ref<UProperty>();
        auto* owner = member ? dynamic_cast<UStruct*>(member->outer) : nullptr;
        if (!owner) {
            // The interpreter refuses it before it evaluates anything.
            walk(depth + 1, false, scope);
            return {};
        }
        const Value ownerValue = structValue(*owner);
        const Value operand = walk(depth + 1, false, scope);
        bool fits = true;
        if (operand.kind == Value::Struct)
            fits = operand.structType->isChildOf(owner);
        else if (operand.kind > Value::Nothing)
            fits = operand.kind == Value::Plain && !operand.property && operand.size <= ownerValue.size &&
                   !ownerValue.owns && !ownerValue.pointers;
        if (!fits)
            fail(at, "member " + member->name.toString() + " of " + owner->name.toString() + " read from " +
                         describe(operand));
        Value v = valueOf(member);
        v.variable = operand.variable && operand.kind != Value::Plain;
        return v;
    }

    Value structComparison(size_t at, int depth) {
        auto* layout = ref<UStruct>();
        const Value a = walk(depth + 1, false, self());
        const Value b = walk(depth + 1, false, self());
        // The interpreter refuses a comparison without a struct.
        if (!layout) return Value::plain(4);
        const Value s = structValue(*layout);
        for (const Value* operand : {&a, &b}) {
            if (operand->kind <= Value::Nothing) continue;
            const bool fits = operand->kind == Value::Struct
                                  ? layout->isChildOf(operand->structType)
                                  : operand->kind == Value::Plain && !operand->property &&
                                        operand->size <= s.size && !s.owns && !s.pointers;
            if (!fits) fail(at, describe(*operand) + " compared as " + describe(s));
        }
        return Value::plain(4);
    }

    void checkSwitchValue(const Value& value, uint8_t size, size_t at, const char* what) {
        if (size == 0) return expect(value, Value::string(), at, what);
        if (value.kind == Value::String || value.kind == Value::Array ||
            (value.kind == Value::Struct && value.owns))
            fail(at, std::string(what) + ": " + describe(value) + " compared as bytes");
        if (value.kind > Value::Nothing && value.size > kMaxSwitchValue)
            fail(at, std::string(what) + ": " + describe(value) + " wider than " +
                         std::to_string(kMaxSwitchValue) + " bytes");
        // The size byte says how much of the value is compared: a value that
        // does not fit it is not what the code was written for.
        if (const int64_t bytes = scriptSize(value); bytes > size)
            fail(at, std::string(what) + ": " + std::to_string(bytes) + " bytes where the size byte says " +
                         std::to_string(size));
    }

    // The Case labels of a switch: the first right after the value, each
    // next one where the previous one says, up to the default label.
    void checkCaseChain(const SwitchStart& s) {
        const size_t length = code_.size();
        size_t at = s.firstCase;
        for (;;) {
            auto it = cases_.find(at);
            if (at >= length || !starts_[at] || it == cases_.end())
                fail(s.at, "switch whose Case label at " + std::to_string(at) + " is missing");
            const CaseLabel& label = it->second;
            if (label.next == kDefaultCase) return;
            checkSwitchValue(label.value, s.size, at, "case value");
            if (s.size != 0 && label.value.kind > Value::Nothing && s.value.kind > Value::Nothing &&
                label.value.size != s.value.size)
                fail(at, "case value of " + std::to_string(label.value.size) + " bytes in a switch on " +
                             std::to_string(s.value.size) + " bytes");
            if (label.next <= at)
                fail(at, "case offset " + std::to_string(label.next) + " does not move forward");
            at = label.next;
        }
    }

    // The networking runs the condition of each replicated variable the class
    // declares on its own, into a scratch of plain bytes that it reads as a
    // bool: a package may only point one at a whole expression of the class's
    // code that yields a plain value of at most the bool's bytes.
    // A function's condition (that of its first declaration) runs the same
    // way before a call goes out or an arriving one runs, whatever its flags
    // say: one that points into the code must point at such an expression,
    // and one past the end holds no call.
    void checkReplicationConditions() const {
        for (UField* field = class_->children; field && field->outer == class_; field = field->next) {
            if (auto* function = dynamic_cast<UFunction*>(field)) {
                if (function->replicationOffset < code_.size())
                    checkCondition(function->replicationOffset, "function " + function->name.toString());
                continue;
            }
            auto* property = dynamic_cast<UProperty*>(field);
            if (property && (property->propertyFlags & PropertyFlags::Replicated))
                checkCondition(property->replicationOffset, property->name.toString());
        }
    }

    void checkCondition(size_t at, const std::string& of) const {
        const char* why = at >= code_.size()          ? " lies past the end of the code"
                          : starts_[at] == 0          ? " does not start an expression"
                          : starts_[at] != kCondition ? " is not a boolean expression"
                                                      : nullptr;
        if (why) fail(at, "replication condition of " + of + why);
    }

    // Every label a state's label lookup can find from the state's label
    // table offset (the pairs there up to one named None or leading outside
    // the code) starts a statement.
    void checkLabelTableOffset() const {
        const UState* state = labelState_;
        if (!state) return;
        constexpr size_t kPair = 8;
        const size_t length = code_.size();
        for (size_t at = state->labelTableOffset; at != kNoLabelTable && at < length && length - at >= kPair;
             at += kPair) {
            uint32_t label, offset;
            std::memcpy(&label, code_.data() + at, 4);
            std::memcpy(&offset, code_.data() + at + 4, 4);
            if (label == 0 || offset >= length) return;
            if (!starts_[offset])
                fail(at, "label table offset " + std::to_string(state->labelTableOffset) +
                             " leads to offset " + std::to_string(offset) + ", which is not a statement");
        }
    }

    UStruct& node_;
    const std::vector<uint8_t>& code_;
    Memo& memo_;
    std::vector<uint8_t>& starts_;
    UFunction* function_;
    UClass* class_;
    UState* state_;
    const UState* labelState_;
    size_t pos_ = 0;
    bool iteratorSlot_ = false;
    const bool nativesDeclared_ = bool(objectServices().nativeDeclaration);
    std::vector<Target> targets_;
    std::vector<SwitchStart> switches_;
    std::unordered_map<size_t, CaseLabel> cases_;
};

// The code strings of a class as they run: the class's own, each of its
// functions and states and each state's functions.
template <typename Visit> void forEachCodeOwner(UClass& cls, Visit&& visit) {
    visit(CodeOwner{&cls, nullptr, &cls});
    for (UField* field = cls.children; field; field = field->next) {
        if (auto* function = dynamic_cast<UFunction*>(field)) {
            visit(CodeOwner{function, function, &cls});
        } else if (auto* state = dynamic_cast<UState*>(field)) {
            visit(CodeOwner{state, nullptr, &cls, state, state});
            for (UField* inner = state->children; inner; inner = inner->next)
                if (auto* function = dynamic_cast<UFunction*>(inner))
                    visit(CodeOwner{function, function, &cls, state});
        }
    }
}

void verify(const CodeOwner& owner, Memo& memo) {
    // A class without code still has its replication conditions checked.
    if (!owner.node->script.empty() || owner.node == owner.cls) Verifier(owner, memo).run();
}

} // namespace

void verifyCode(UStruct& node) {
    CodeOwner owner{&node, dynamic_cast<UFunction*>(&node)};
    if (!owner.function && !dynamic_cast<UClass*>(&node)) owner.labelState = dynamic_cast<UState*>(&node);
    int steps = 0;
    for (UObject* o = &node; o && steps < kMaxOuterChain; o = o->outer, ++steps) {
        if (auto* cls = dynamic_cast<UClass*>(o)) {
            owner.cls = cls;
            break;
        }
        auto* state = dynamic_cast<UState*>(o);
        if (!owner.state && state && !dynamic_cast<UFunction*>(o)) owner.state = state;
    }
    const MemoLease lease;
    verify(owner, lease.memo());
}

void verifyClassCode(UClass& cls) {
    const MemoLease lease;
    Memo& memo = lease.memo();
    forEachCodeOwner(cls, [&memo](const CodeOwner& owner) { verify(owner, memo); });
    // Only a class that passes whole runs any of its code.
    forEachCodeOwner(cls, [](const CodeOwner& owner) { owner.node->codeCheck = UStruct::CodeCheck::Passed; });
}

bool checkPendingCode(UStruct& node) {
    using enum UStruct::CodeCheck;
    if (node.codeCheck == Pending) {
        // Code not checked yet is checked as its class links; what lies
        // outside a class, or in a struct, no link ever checks.
        UClass* cls = nullptr;
        int steps = 0;
        for (UObject* o = &node; o && !cls && steps < kMaxOuterChain; o = o->outer, ++steps) {
            if (!dynamic_cast<UFunction*>(o) && !dynamic_cast<UState*>(o)) break;
            cls = dynamic_cast<UClass*>(o);
        }
        if (cls && !cls->defaultObject) {
            try {
                loadIfNeeded(cls);
                cls->link();
            } catch (const std::exception&) {
                // A class that fails leaves its code pending: refused below.
            }
        }
        if (node.codeCheck == Pending) node.codeCheck = Refused;
    }
    return node.codeCheck == Passed;
}

} // namespace vc
