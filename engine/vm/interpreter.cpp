/*
 * Executes script bytecode against a Frame, whose code pointer moves on as tokens and operands are
 * read within bounds. run loops over statements, handing frequent ones straight to their handlers
 * and the rest to step, which tries the quick cases in eval and then the full switch in stepToken.
 * An expression writes its value at a result address, which may be null; variable reads also leave
 * their storage in lastLvalue and lastLvalueProperty, where assignment, array and struct handlers
 * pick it up. Damaged code ends in an exception from malformed, and a null code pointer means the
 * frame is done.
 */
#include "engine/core/bytecode.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/math_types.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/sanitizers.h"
#include "engine/vm/call_support.h"
#include "engine/vm/conversions.h"
#include "engine/vm/decoded_script.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/natives_operators.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_warnings.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

// Sanitized builds keep a guarded stack slot for each local of each inlined
// copy; forcing the hot paths inline there would multiply the stack that every
// level of script calls takes. Optimised builds inline them.
#if VC_ADDRESS_SANITIZER
#define VC_HOT_PATH
#else
// Used inside an attribute list, so the empty definition above still leaves a valid, empty
// attribute.
#define VC_HOT_PATH gnu::always_inline
#endif

namespace vc {

namespace {

using vm::Opcode;
using vm::OperandKind;

constexpr uint8_t kEndParms = uint8_t(Opcode::EndParms);
// A Case whose next-case word holds this value is the default: no value expression follows it and
// the search ends there.
constexpr uint16_t kDefaultCase = 0xFFFF;
// Object flags a script may give the objects it creates.
constexpr uint32_t kNewObjectFlags = 0x704005;
// The switch compares values in buffers of this size.
constexpr size_t kSwitchBuffer = 256;
// Class chains are short; a damaged one that loops must not hang a walk.
constexpr int kMaxClassChain = 128;

// Copied bytewise, so the result address needs no alignment, and a null result drops the value.
// The number of bytes written is that of T, so a caller must name T where the argument's own type
// has another width.
template <typename T> void put(void* result, const T& value) {
    if (result) std::memcpy(result, &value, sizeof value);
}

// A value block laid out by a struct, released however the evaluation into it ends.
class StructTemporary {
public:
    // Holds a reference to the layout, so the struct must outlive the temporary. The values are
    // initialized before an evaluation writes into them, because string results are assigned to a
    // std::string that must already exist at that address.
    explicit StructTemporary(const UStruct& layout)
        : layout_(layout), data_(allocateValueBlock(layout.size)) {
        layout_.initializeValues(data_);
    }
    ~StructTemporary() {
        layout_.destroyValues(data_);
        freeValueBlock(data_);
    }
    // A copy would be a second owner that destroys and frees the same block.
    StructTemporary(const StructTemporary&) = delete;
    StructTemporary& operator=(const StructTemporary&) = delete;
    uint8_t* data() const { return data_; }

private:
    const UStruct& layout_;
    uint8_t* data_;
};

// Classes whose objects are script types (fields, structs, properties, text):
// a plain object of such a class would lie about what it is.
bool isScriptTypeClass(const UClass* cls) {
    // Built on the first call and kept, so later calls compare ready Name values instead of making
    // them from text.
    static const std::array<Name, 23> names = [] {
        // The list and the array length must agree, as the loop below reads one text for each of
        // the 23 slots.
        const char* texts[] = {"Field",          "Struct",          "Function",      "State",
                               "Class",          "Const",           "Enum",          "Property",
                               "ByteProperty",   "IntProperty",     "BoolProperty",  "FloatProperty",
                               "ObjectProperty", "ClassProperty",   "NameProperty",  "StrProperty",
                               "StringProperty", "StructProperty",  "ArrayProperty", "FixedArrayProperty",
                               "MapProperty",    "PointerProperty", "TextBuffer"};
        std::array<Name, 23> out;
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Name(texts[i]);
        return out;
    }();
    int steps = 0;
    // Compares names all the way up the superclass chain, so a class derived from a listed one is
    // caught too. A chain that loops runs into the step limit and gives false.
    for (const UStruct* s = cls; s && steps < kMaxClassChain; s = s->superStruct(), ++steps)
        if (std::find(names.begin(), names.end(), s->name) != names.end()) return true;
    return false;
}

// What an expression writes at its result address, told without running it.
struct ValueShape {
    // Unknown lets an evaluation go ahead unchecked, Struct carries the type in structType, Fixed
    // carries a byte count in size, NotStruct is refused as a struct operand, and NeedsObject
    // means a call by name cannot be resolved before its object is known.
    enum Kind { Unknown, Struct, Fixed, NotStruct, NeedsObject } kind = Unknown;
    UStruct* structType = nullptr;
    int64_t size = 0;
};

// A null property, such as the returnProperty of a function without a value, gives Unknown and is
// not refused later, while a property of another type gives NotStruct, which is.
ValueShape shapeOfProperty(const UProperty* p) {
    if (!p) return {ValueShape::Unknown};
    if (p->propertyType == PropertyType::StructProperty && p->structType)
        return {ValueShape::Struct, p->structType};
    return {ValueShape::NotStruct};
}

} // namespace

// Every operand read of every token passes here; inline so the token loop
// pays for the bounds check only.
[[VC_HOT_PATH]] inline const uint8_t* Frame::take(size_t count) {
    if (node) {
        const std::vector<uint8_t>& script = node->script;
        const uintptr_t at = uintptr_t(code), start = uintptr_t(script.data());
        // Unsigned: code before the script wraps to an offset past its end.
        const uintptr_t offset = at - start, size = script.size();
        // Testing count against size first keeps the subtraction from wrapping. In a script of 10
        // bytes a read of 4 passes at offset 6; at offset 7 it goes on to takeOutsideScript, which
        // reports it.
        if (count <= size && offset <= size - count) {
            const uint8_t* p = code;
            code += count;
            return p;
        }
    }
    // Parameter code of a native function is read through here as well, so this is more than the
    // error path.
    return takeOutsideScript(count);
}

// The handlers of the tokens, with access to the frame's checked code reads.
struct Interpreter {
    // A fixed-size operand read inline from the checked code.
    template <class T> [[VC_HOT_PATH]] static T operand(Frame& f) {
        T value;
        // Operands follow one-byte tokens and so have no alignment; copying the bytes avoids a
        // misaligned load.
        std::memcpy(&value, f.take(sizeof(T)), sizeof(T));
        return value;
    }

    // The code string that holds `code`: node's script, or the parameter code
    // of a native function. False when `code` lies in neither.
    static bool locate(const Frame& f, const uint8_t*& begin, size_t& size) {
        // begin and size are set on success only, so a caller may read them just after a true
        // answer.
        if (!f.node || !f.code) return false;
        auto inside = [&](const std::vector<uint8_t>& s) {
            const uintptr_t at = uintptr_t(f.code), start = uintptr_t(s.data());
            // Code standing exactly at the end counts as inside, since that is where a frame is
            // after its last byte. Whoever wants to read a byte there must test for the end
            // separately.
            if (s.empty() || at < start || at - start > s.size()) return false;
            begin = s.data();
            size = s.size();
            return true;
        };
        if (inside(f.node->script)) return true;
        if (const UFunction* function = f.node->asFunction()) return inside(function->parameterCode);
        return false;
    }

    // Gives 0 when code stands at the very end, and throws when it lies in neither code string.
    static size_t remaining(const Frame& f) {
        const uint8_t* begin;
        size_t size;
        if (!locate(f, begin, size)) f.malformed("code outside its node");
        return size - size_t(f.code - begin);
    }

    static size_t scriptOffset(const Frame& f, const uint8_t* at) {
        const auto& script = f.node->script;
        const uintptr_t p = uintptr_t(at), start = uintptr_t(script.data());
        // An address outside the script is given the script's size. nextCase then refuses each
        // offset up to that size, and jumpTo refuses those beyond it, so no case chain goes on
        // from such an address.
        return p >= start && p - start <= script.size() ? size_t(p - start) : script.size();
    }

    [[noreturn]] static void unknownToken(const Frame& f, uint8_t token) {
        throw std::runtime_error("unknown bytecode token " + std::to_string(token) + " in " + f.nodePath());
    }

    // ---- Variables ----------------------------------------------------------

    // The registered object at a registry index; null for 0 and for an index without object.
    static UObject* objectAt(int32_t index) {
        if (index == 0) return nullptr;
        // The services table lives as long as the process; asked once.
        static ObjectServices& services = objectServices();
        // Bound by reference to the table's entry, so a service installed after the first call is
        // still found although the table itself is fetched once.
        const auto& lookup = services.objectAtIndex;
        return lookup ? lookup(index) : nullptr;
    }

    // The property node remembers for the registry index at `operand`, or null.
    [[VC_HOT_PATH]] static OperandMemo& memoSlot(const Frame& f, int32_t index) {
        // A slot is chosen by the index modulo the table length, taken unsigned so that a negative
        // index stays in range. Indices that share a slot replace each other: in a table of 8,
        // indices 3 and 11 would.
        return f.node->operandMemo[uint32_t(index) % f.node->operandMemo.size()];
    }
    [[VC_HOT_PATH]] static const OperandMemo* memoOf(const Frame& f, int32_t index) {
        const OperandMemo& memo = memoSlot(f, index);
        // An entry counts only while objectEraseCount has the value it had when the entry was
        // written. After a change the index is looked up anew, because the stored pointer may no
        // longer belong to it.
        return memo.index == index && memo.eraseCount == objectEraseCount && memo.property ? &memo : nullptr;
    }
    [[VC_HOT_PATH]] static UProperty* remembered(const Frame& f, int32_t index) {
        const OperandMemo* memo = memoOf(f, index);
        return memo ? memo->property : nullptr;
    }

    // Consumes the four-byte index, then answers from the memo or from the registry. A result is
    // never null: an index that leads to no property throws, with kind naming the sort of variable
    // in the message.
    static UProperty* readProperty(Frame& f, const char* kind) {
        const int32_t index = operand<int32_t>(f);
        if (f.node && index != 0)
            if (UProperty* p = remembered(f, index)) return p;
        UObject* object = objectAt(index);
        UProperty* p = object ? object->asProperty() : nullptr;
        if (!p) f.malformed(std::string(kind) + " reference is not a property");
        // The entry starts with no class recorded, which keeps eval's quick member path closed
        // until memberVariable has checked one. Index 0 is never stored.
        if (f.node && index != 0) memoSlot(f, index) = {index, objectEraseCount, p, nullptr};
        return p;
    }

    // The property's storage in a block of `blockSize` bytes; malformed when it
    // does not fit there.
    [[noreturn, gnu::noinline, gnu::cold]] static void outside(const Frame& f, const UProperty* p,
                                                               const char* where) {
        f.malformed("variable " + p->name.toString() + " outside the " + where);
    }

    [[VC_HOT_PATH]] static uint8_t* place(Frame& f, uint8_t* block, int64_t blockSize, const UProperty* p,
                                          const char* where) {
        // Computed in 64 bits, and the length is compared with what remains behind the offset
        // instead of adding the two. Offset 12 with three elements of 4 bytes needs a block of 24:
        // one of 23 bytes is refused.
        const int64_t length = int64_t(p->arrayDim) * (vm::plainWord(p) ? 4 : p->elementSize());
        if (!block || p->offset < 0 || length < 0 || p->offset > blockSize || length > blockSize - p->offset)
            outside(f, p, where);
        return block + p->offset;
    }

    static void variable(Frame& f, uint8_t* address, UProperty* p, void* result) {
        // Recorded even when no value is wanted, since a read with a null result is how assign
        // learns its target.
        f.lastLvalue = address;
        f.lastLvalueProperty = p;
        // For an assignment of a variable to itself, result is the variable's own storage and
        // there is nothing to copy.
        if (!result || result == address) return;
        if (vm::plainWord(p))
            std::memcpy(result, address, 4);
        else
            p->copyValue(result, address);
    }

    // The same range test as in place, but for plain four-byte words and with an answer instead of
    // an exception, so that eval can fall back and leave the report to the general path. Callers
    // must have tested plainWord first.
    [[VC_HOT_PATH]] static bool fits(const UProperty* p, int64_t blockSize) {
        const int64_t length = int64_t(p->arrayDim) * 4;
        return p->offset >= 0 && length >= 0 && p->offset <= blockSize && length <= blockSize - p->offset;
    }

    // ---- The hot operands ---------------------------------------------------

    // Frame::step with the operands loops use most evaluated without the
    // general dispatch: constants, int, float, bool and name variables whose
    // property node remembers and whose storage is known to fit, and native
    // calls. Anything else, or anything whose operand needs checking, goes the
    // general way, which reads it (and reports what is wrong with it, at the
    // same offset).
    [[VC_HOT_PATH]] static void eval(Frame& f, UObject* context, void* result) {
        if (f.node) {
            const std::vector<uint8_t>& script = f.node->script;
            const uintptr_t at = uintptr_t(f.code), start = uintptr_t(script.data());
            // Every token here has at most four bytes of operand.
            // Unsigned: code before the script wraps to an offset past its end.
            const uintptr_t offset = at - start, size = script.size();
            // Token and longest operand make five bytes, so this one test covers the cases below.
            // Closer to the end of the script even the one-byte IntZero goes the general way.
            if (size >= 5 && offset <= size - 5) {
                const uint8_t* c = f.code;
                switch (Opcode(*c)) {
                case Opcode::IntConst:
                case Opcode::FloatConst:
                    if (result) std::memcpy(result, c + 1, 4);
                    f.code = c + 5;
                    return;
                case Opcode::IntZero:
                    put<int32_t>(result, 0);
                    f.code = c + 1;
                    return;
                case Opcode::IntOne:
                    put<int32_t>(result, 1);
                    f.code = c + 1;
                    return;
                case Opcode::LocalVar:
                case Opcode::NativeParm: {
                    int32_t index;
                    std::memcpy(&index, c + 1, 4);
                    // The checks of localVariable in brief: a remembered property, owned by this
                    // very function, one plain word, inside the locals. A miss breaks with code
                    // still at the token, so stepToken reads it from the start and readProperty
                    // fills the memo.
                    UProperty* p = remembered(f, index);
                    if (!p || p->outer != f.node || !vm::plainWord(p) || !f.locals || !fits(p, f.node->size))
                        break;
                    f.code = c + 5;
                    return word(f, f.locals + p->offset, p, result);
                }
                case Opcode::MemberVar: {
                    int32_t index;
                    std::memcpy(&index, c + 1, 4);
                    // memberOf is the class for which memberVariable last passed the ownership
                    // walk, so one pointer comparison stands for that walk. An object of another
                    // class, a subclass included, misses and goes the general way, which then
                    // records its class instead.
                    const OperandMemo* memo = memoOf(f, index);
                    // memberOf is null until a class passed the general checks.
                    if (!memo || !memo->memberOf || !context || memo->memberOf != context->objectClass ||
                        !context->values)
                        break;
                    UProperty* p = memo->property;
                    if (!vm::plainWord(p) || !fits(p, context->objectClass->size)) break;
                    f.code = c + 5;
                    return word(f, context->values + p->offset, p, result);
                }
                default:
                    // Tokens from NativeCall up are the native's number themselves. Extended calls
                    // need a second byte and are left to stepToken.
                    if (*c >= uint8_t(Opcode::NativeCall)) {
                        f.code = c + 1;
                        return nativeCall(f, *c, context, result);
                    }
                    break;
                }
            } else if (offset < size && *f.code >= uint8_t(Opcode::NativeCall)) {
                // Fewer than five bytes remain, but a native token is a single byte already known
                // to lie inside the script.
                return callNative(f, context, result);
            }
        }
        f.stepToken(context, result);
    }

    // The counterpart of variable for storage known to hold one plain word. It leaves the same
    // record in the frame, so assign need not know which path read its target.
    [[VC_HOT_PATH]] static void word(Frame& f, uint8_t* address, UProperty* p, void* result) {
        f.lastLvalue = address;
        f.lastLvalueProperty = p;
        if (result && result != address) std::memcpy(result, address, 4);
    }

    // A native call token (0x70 and above) at `code` in node's script.
    [[gnu::noinline]] static void callNative(Frame& f, UObject* context, void* result);

    [[VC_HOT_PATH]] static void endParms(Frame& f) {
        // The usual case, the code inside node's script, without the general search.
        if (f.node && quickReach(f)) {
            // When another token stands here, code stays where it is and nothing is reported.
            if (*f.code == kEndParms) ++f.code;
            return;
        }
        if (f.nextIs(kEndParms)) f.take(1);
    }

    // Whether the token at `code` lies in node's script.
    [[VC_HOT_PATH]] static bool quickReach(const Frame& f) {
        const std::vector<uint8_t>& script = f.node->script;
        const uintptr_t at = uintptr_t(f.code), start = uintptr_t(script.data());
        // One unsigned comparison covers both ends, as an address before the script wraps to a
        // huge offset. The end itself does not count, unlike in locate, so after a true answer the
        // byte at code may be read.
        return at - start < script.size();
    }

    // A variable of another function or class lies in a block laid out
    // otherwise: read there, a string could stand where an int lies.
    [[noreturn, gnu::noinline, gnu::cold]] static void foreign(const Frame& f, const UProperty* p,
                                                               const char* owner) {
        f.malformed("variable " + p->name.toString() + " of another " + owner);
    }

    static void localVariable(Frame& f, void* result) {
        // Also fills the memo, which lets eval serve the next read of this variable by itself.
        UProperty* p = readProperty(f, "local variable");
        uint8_t* address = place(f, f.locals, f.node->size, p, "frame's locals");
        if (p->outer != f.node) foreign(f, p, "function");
        variable(f, address, p, result);
    }

    static void memberVariable(Frame& f, UObject* context, void* result) {
        // Peeked before readProperty consumes it, because the memo slot is found by index and the
        // property does not lead back to it.
        const int32_t index = peekIndex(f);
        UProperty* p = readProperty(f, "member variable");
        if (!context) f.malformed("member variable " + p->name.toString() + " without an object");
        // The object's values may not be there yet. The loading service gets a chance to provide
        // them, and a block that is still null is reported by place.
        if (!context->values)
            if (auto& load = objectServices().ensureLoaded) load(context);
        const int64_t size = context->objectClass ? context->objectClass->size : 0;
        uint8_t* address = place(f, context->values, size, p, "object's values");
        // Must pass before the memo below learns the class, since eval leaves out this walk for a
        // class recorded there.
        if (!declaresVariable(context->objectClass, p)) foreign(f, p, "class");
        // The next read of this variable on an object of this class is quick.
        if (OperandMemo& memo = memoSlot(f, index); memo.index == index && memo.property == p)
            memo.memberOf = context->objectClass;
        variable(f, address, p, result);
    }

    // Works on the default object of the context's class, not on the context's own values. That
    // storage is also what gets recorded as the lvalue, so an assignment through this token
    // changes the class defaults.
    static void defaultVariable(Frame& f, UObject* context, void* result) {
        UProperty* p = readProperty(f, "default variable");
        UClass* cls = context ? context->objectClass : nullptr;
        UObject* defaults = cls ? cls->defaultObject.get() : nullptr;
        if (!defaults) f.malformed("default variable " + p->name.toString() + " without class defaults");
        uint8_t* address = place(f, defaults->values, cls->size, p, "class defaults");
        if (!declaresVariable(cls, p)) foreign(f, p, "class");
        variable(f, address, p, result);
    }

    // The registry index a variable token's operand holds, read without
    // moving on (zero when the code ends first: the read reports that).
    static int32_t peekIndex(const Frame& f) {
        // Parameter code of a native gives 0 as well. The memo then records no class, because
        // readProperty stores nothing under index 0.
        if (!f.node || !quickReach(f)) return 0;
        const std::vector<uint8_t>& script = f.node->script;
        // quickReach has placed code inside the script, so the distance to the end is positive and
        // the conversion cannot wrap.
        if (size_t(script.data() + script.size() - f.code) < 4) return 0;
        int32_t index;
        std::memcpy(&index, f.code, 4);
        return index;
    }

    static void arrayElement(Frame& f, UObject* context, void* result) {
        int32_t index = 0;
        // The index stands before the array in the code and is evaluated on the frame's own
        // object; only the array operand uses the context.
        f.step(f.object, &index);
        // Cleared after the index has run, since its evaluation may have recorded a variable of
        // its own. What is found after the next step then belongs to the array.
        f.lastLvalue = nullptr;
        f.lastLvalueProperty = nullptr;
        f.step(context, nullptr);
        // An operand without storage, such as a member access through None that was skipped, gives
        // no element, and result stays unwritten.
        if (!f.lastLvalue || !f.lastLvalueProperty) return;
        UProperty* p = f.lastLvalueProperty;
        const int32_t dim = p->arrayDim;
        if (index < 0 || index >= dim) {
            f.scriptWarning("array index out of bounds " + std::to_string(index) + "/" + std::to_string(dim));
            // The nearest element stands in for a bad index: with 5 elements, 7 becomes 4 and -1
            // becomes 0. The inner max keeps the upper bound from dropping below the lower one,
            // which std::clamp does not allow.
            index = std::clamp(index, 0, std::max(dim - 1, 0));
        }
        // Moves the recorded storage to the element, so an assignment reaches that one, while
        // lastLvalueProperty goes on naming the array's property.
        f.lastLvalue += index * p->elementSize();
        if (result) p->copyValue(result, f.lastLvalue);
    }

    // ---- Struct members -----------------------------------------------------

    // Steps over one expression without running it, reading its operands as
    // the token table describes them.
    static void skipExpression(Frame& f, int depth) {
        // The recursion follows the bytes of the script, so without a bound damaged code could use
        // up the native stack.
        if (depth > Bytecode::kMaxDepth) f.malformed("expression nested too deep");
        const uint8_t token = f.readByte();
        const vm::OpcodeInfo& info = vm::opcodeInfo(token);
        if (!(info.users & vm::kInterpreter)) unknownToken(f, token);
        uint16_t caseNext = 0;
        for (int i = 0; i < info.operandCount; ++i) {
            switch (info.operands[i]) {
            case OperandKind::Ref:
            case OperandKind::Name:
            case OperandKind::Int:
            case OperandKind::Float:
                f.take(4);
                break;
            case OperandKind::Byte:
                f.take(1);
                break;
            // Passed over unread: jump targets and lengths are neither followed nor checked while
            // skipping.
            case OperandKind::Word:
            case OperandKind::JumpTarget:
            case OperandKind::SkipLength:
            case OperandKind::MemberLength:
            case OperandKind::LoopEnd:
                f.take(2);
                break;
            case OperandKind::CaseNext:
                // Kept for the CaseValue operand that follows, which is present in the code only
                // when this word is not the default marker.
                caseNext = f.readWord();
                break;
            case OperandKind::CaseValue:
                if (caseNext != kDefaultCase) skipExpression(f, depth + 1);
                break;
            case OperandKind::Text:
                // With a null result the text readers move past the characters without storing
                // them.
                textConstant(f, nullptr);
                break;
            case OperandKind::WideText:
                wideTextConstant(f, nullptr);
                break;
            case OperandKind::Expr:
                skipExpression(f, depth + 1);
                break;
            case OperandKind::Args:
                // nextIs also says no at the end of the code. A list without its end therefore
                // fails in the nested readByte instead of looping.
                while (!f.nextIs(kEndParms))
                    skipExpression(f, depth + 1);
                f.take(1);
                break;
            case OperandKind::Labels:
                f.malformed("label table inside an expression");
            }
        }
    }

    // The value an expression at `probe.code` produces. `context` is its object
    // of member access; calls by name inside a context expression not run yet
    // give NeedsObject.
    static ValueShape shapeOf(Frame probe, UObject* context, bool contextKnown, int depth) {
        if (depth > Bytecode::kMaxDepth) probe.malformed("expression nested too deep");
        // probe is a copy of the frame, so reading ahead leaves the real code position alone and
        // the operand can afterwards be evaluated from its first token.
        const uint8_t token = probe.readByte();
        if (vm::isNativeCall(token)) {
            int number = token;
            // Each extended token covers 256 numbers, and the next byte picks one of them: the
            // token one above NativeCallExtended followed by 5 gives 256 + 5 = 261.
            if (token < uint8_t(Opcode::NativeCall))
                number = (token - uint8_t(Opcode::NativeCallExtended)) * 256 + probe.readByte();
            UFunction* function = vm::registry().nativeFunctions[size_t(number)];
            // A number without a declared function has no return property to judge by, so it
            // counts as Unknown and is let through.
            return function ? shapeOfProperty(function->returnProperty) : ValueShape{};
        }
        switch (Opcode(token)) {
        case Opcode::LocalVar:
        case Opcode::NativeParm:
        case Opcode::MemberVar:
        case Opcode::DefaultVar:
        case Opcode::StructMember:
            return shapeOfProperty(dynamic_cast<UProperty*>(probe.readObject()));
        case Opcode::ArrayElement:
            // Passes over the index, which comes first. An array property and its elements share
            // one struct type, so the shape of the array operand is the answer.
            skipExpression(probe, depth + 1);
            return shapeOf(probe, context, contextKnown, depth + 1);
        case Opcode::BoolVar:
            return shapeOf(probe, context, contextKnown, depth + 1);
        // stepToken runs the inner expression of TaggedExpr and Skip on the frame's object, so
        // names inside must be looked up there too and not on context.
        case Opcode::TaggedExpr:
            probe.take(1);
            return shapeOf(probe, probe.object, true, depth + 1);
        case Opcode::Skip:
            probe.take(2);
            return shapeOf(probe, probe.object, true, depth + 1);
        case Opcode::Context:
        case Opcode::ClassContext:
            skipExpression(probe, depth + 1);
            // The two bytes of the member's length and the one of its size, which enterContext
            // reads at the same place.
            probe.take(3);
            return shapeOf(probe, nullptr, false, depth + 1);
        case Opcode::FinalCall: {
            auto* function = dynamic_cast<UFunction*>(probe.readObject());
            return function ? shapeOfProperty(function->returnProperty) : ValueShape{};
        }
        case Opcode::VirtualCall:
        case Opcode::GlobalCall: {
            const Name name = probe.readName();
            if (!contextKnown) return {ValueShape::NeedsObject};
            // Must pick the function that stepToken will call, hence the same globalOnly choice;
            // another function could return another struct.
            UFunction* function = findFunction(context, name, Opcode(token) == Opcode::GlobalCall);
            return function ? shapeOfProperty(function->returnProperty) : ValueShape{};
        }
        case Opcode::VectorConst:
        case Opcode::RotatorConst:
        case Opcode::RotatorToVector:
        case Opcode::StringToVector:
        case Opcode::VectorToRotator:
        case Opcode::StringToRotator:
            // No struct type is at hand for these tokens, just the number of bytes written, so
            // temporaryLayout can compare sizes only.
            return {ValueShape::Fixed, nullptr, int64_t(sizeof(Vector))};
        default:
            return {ValueShape::Unknown};
        }
    }

    // The struct to evaluate a struct operand into, given the member's struct.
    static const UStruct& temporaryLayout(Frame& f, const ValueShape& shape, UStruct& owner,
                                          UProperty* member) {
        switch (shape.kind) {
        case ValueShape::Struct:
            // The struct must be the member's owner or derive from it, or the member's offset
            // would mean something else there. The value's own struct is used for the block, since
            // a derived one can be larger and would write past a block of the owner's size.
            if (!shape.structType->isChildOf(&owner))
                f.malformed("member " + member->name.toString() + " of " + owner.name.toString() +
                            " read from a value of " + shape.structType->name.toString());
            shape.structType->ensureLinked();
            return *shape.structType;
        case ValueShape::Fixed:
            // A value smaller than the owner is accepted: the rest of the block keeps its
            // initialized contents.
            if (shape.size > owner.size)
                f.malformed("member " + member->name.toString() + " read from a value larger than " +
                            owner.name.toString());
            return owner;
        case ValueShape::NotStruct:
            f.malformed("member " + member->name.toString() + " read from a value that is not a struct");
        default:
            // Nothing is known that contradicts the owner's layout, so Unknown shapes, and calls
            // whose object is still open, are evaluated into that.
            return owner;
        }
    }

    static void structMember(Frame& f, UObject* context, void* result) {
        UProperty* member = readProperty(f, "struct member");
        auto* owner = dynamic_cast<UStruct*>(member->outer);
        if (!owner) f.malformed("struct member " + member->name.toString() + " outside a struct");
        // Linked first, as the owner's size and the member's offset are relied on from here on.
        owner->ensureLinked();

        // The temporary has to exist before the operand runs, and its layout depends on what the
        // operand gives. So the operand is first looked at without running it.
        ValueShape shape = shapeOf(f, context, true, 0);
        UObject* operandContext = context;
        bool skipped = false;
        if (shape.kind == ValueShape::NeedsObject &&
            (f.nextIs(uint8_t(Opcode::Context)) || f.nextIs(uint8_t(Opcode::ClassContext)))) {
            // A call by name behind a context: find the object first, then
            // the function the call reaches and so the struct it returns.
            const uint8_t token = f.readByte();
            // Runs the object expression for real and leaves code at the member. The step further
            // down then evaluates just the call on operandContext, and the object expression is
            // not run twice.
            skipped = !enterContext(f, token, context, nullptr, operandContext);
            shape = skipped ? ValueShape{} : shapeOf(f, operandContext, true, 0);
        }
        const UStruct& layout = temporaryLayout(f, shape, *owner, member);

        StructTemporary value(layout);
        // Cleared so that an operand without storage cannot pass off an earlier variable as its
        // own.
        f.lastLvalue = nullptr;
        // enterContext ran before the temporary existed and could not name it as unwritten, so
        // that is done here. The member is then read from the initialized contents.
        if (skipped)
            f.skippedResult = value.data();
        else
            f.step(operandContext, value.data());

        // Assignments reach the variable itself when the operand was one of a
        // struct this member belongs to.
        uint8_t* address = nullptr;
        if (f.lastLvalue && f.lastLvalueProperty &&
            f.lastLvalueProperty->propertyType == PropertyType::StructProperty &&
            f.lastLvalueProperty->structType && f.lastLvalueProperty->structType->isChildOf(owner))
            address = f.lastLvalue + member->offset;
        // Read from the temporary and not from the variable, so function results and constants,
        // which have no storage, work the same way.
        if (result) member->copyValue(result, value.data() + member->offset);
        // Without storage the address is null, and an assignment to such a member runs its right
        // side and stores nothing.
        f.lastLvalue = address;
        f.lastLvalueProperty = member;
    }

    static void structCompare(Frame& f, bool equal, void* result) {
        auto* layout = dynamic_cast<UStruct*>(f.readObject());
        if (!layout) f.malformed("struct comparison without a struct");
        layout->ensureLinked();
        // Both values must exist at once to be compared, so each gets its own block; both are
        // released if either evaluation throws.
        StructTemporary a(*layout), b(*layout);
        f.step(f.object, a.data());
        f.step(f.object, b.data());
        // One comparison serves both tokens: for StructNotEqual two differing values give false ==
        // false, which writes 1.
        put<int32_t>(result, layout->identical(a.data(), b.data()) == equal ? 1 : 0);
    }

    // ---- Assignment and contexts --------------------------------------------

    [[VC_HOT_PATH]] static void assign(Frame& f) {
        // Cleared so that a left side without storage cannot make a target of what an earlier
        // expression recorded.
        f.lastLvalue = nullptr;
        f.lastLvalueProperty = nullptr;
        eval(f, f.object, nullptr);
        if (!f.lastLvalue || !f.lastLvalueProperty) {
            // The right side must still run: its calls have effects, and code has to arrive at the
            // next statement.
            f.step(f.object, nullptr);
            return;
        }
        // Taken out of the frame now, because evaluating the right side records variables of its
        // own.
        uint8_t* target = f.lastLvalue;
        UProperty* p = f.lastLvalueProperty;
        f.skippedResult = nullptr;
        eval(f, f.object, target);
        // A member access through None writes nothing but notes the address it was asked to fill.
        // If that is the target, the variable is reset and does not keep its old value. The mark
        // is cleared beforehand so that an old one cannot match.
        if (f.skippedResult == target) p->resetValue(target);
        f.skippedResult = nullptr;
    }

    // Evaluates the object of a Context or ClassContext (its token read) and
    // reads the member's length and size. False when the object is none: the
    // member has then been skipped, as member access through none is.
    static bool enterContext(Frame& f, uint8_t token, UObject* context, void* result,
                             UObject*& memberContext) {
        UObject* target = nullptr;
        bool ok;
        if (Opcode(token) == Opcode::Context) {
            f.step(context, &target);
            ok = target != nullptr;
        } else if (Opcode(token) == Opcode::ClassContext) {
            UObject* classObject = nullptr;
            f.step(f.object, &classObject);
            auto* cls = dynamic_cast<UClass*>(classObject);
            ok = cls != nullptr;
            if (cls) {
                // Loading and linking come before defaultObject is read, so the pointer used is
                // the one that stands after both.
                loadIfNeeded(cls);
                if (auto& link = objectServices().linkClass) link(cls);
                target = cls->defaultObject.get();
            }
        } else {
            f.malformed("expected a context expression");
        }
        // Length and size lie between the object and the member, so they are read whether or not
        // an object was found.
        const uint16_t memberLength = f.readWord();
        f.take(1);
        // Tested for a valid object too, so a damaged length is reported whatever the object turns
        // out to be.
        if (remaining(f) < memberLength)
            f.malformed("member length " + std::to_string(memberLength) + " past the end of the code");
        if (!ok) {
            f.scriptWarning(Opcode(token) == Opcode::Context ? "accessed None"
                                                             : "accessed null class context");
            // Tells assign which address stayed unwritten. Clearing the lvalue keeps an assignment
            // from landing in the variable that held the missing object.
            f.skippedResult = result;
            f.lastLvalue = nullptr;
            f.take(memberLength);
            return false;
        }
        memberContext = target;
        return true;
    }

    // ---- Control flow -------------------------------------------------------

    [[VC_HOT_PATH]] static void countJump(Frame& f) {
        // The registry lives as long as the process; asked once.
        static vm::Registry& r = vm::registry();
        // The count lives in the registry, so it adds up over nested frames. It starts again at 0
        // after the report, giving a script that goes on another full allowance.
        if (++r.runawayCount > vm::kRunawayLimit) {
            f.criticalError("Runaway loop detected (over 10000000 iterations)");
            r.runawayCount = 0;
        }
    }

    [[noreturn, gnu::noinline, gnu::cold]] static void badJump(const Frame& f, uint16_t target) {
        f.malformed("jump target " + std::to_string(target) + " outside the code");
    }

    [[VC_HOT_PATH]] static uint16_t readJumpTarget(Frame& f) {
        const uint16_t target = operand<uint16_t>(f);
        // Targets run from 0 to size - 1; the end of the script is refused as well.
        if (!f.node || target >= f.node->script.size()) badJump(f, target);
        return target;
    }

    // Jump and JumpIfFalse, their token read; the target is checked before it is used.
    [[VC_HOT_PATH]] static void jump(Frame& f) {
        countJump(f);
        const uint16_t target = readJumpTarget(f);
        f.code = f.node->script.data() + target;
    }

    [[VC_HOT_PATH]] static void jumpIfFalse(Frame& f) {
        countJump(f);
        // The target stands before the condition in the code, so it is read first. A true
        // condition changes nothing more: code is then already behind the expression.
        const uint16_t target = readJumpTarget(f);
        int32_t condition = 0;
        eval(f, f.object, &condition);
        if (!condition) f.jumpTo(target);
    }

    // After a case value that did not match: on to the next Case, which must
    // lie further on, or a chain could loop without end.
    static void nextCase(Frame& f, const uint8_t* caseToken, uint16_t next) {
        // With the Case token at offset 40, a next offset of 41 passes, while 40 would test the
        // same case again and again.
        if (next <= scriptOffset(f, caseToken))
            f.malformed("case offset " + std::to_string(next) + " does not move forward");
        f.jumpTo(next);
    }

    static void switchStatement(Frame& f) {
        const uint8_t size = f.readByte();
        // Size 0 marks a string switch, whose values are compared as text and without regard to
        // case; other sizes compare raw bytes.
        if (size == 0) {
            std::string value;
            f.step(f.object, &value);
            for (;;) {
                const uint8_t* caseToken = f.code;
                f.take(1);
                const uint16_t next = f.readWord();
                if (next == kDefaultCase) return;
                std::string candidate;
                f.step(f.object, &candidate);
                // A match leaves code right behind the case value, at the statements of that case,
                // where execution goes on. The default returns the same way, behind its next-case
                // word.
                if (equalsIgnoreCase(value, candidate)) return;
                nextCase(f, caseToken, next);
            }
        }
        // Zeroed so that bytes a short value leaves unwritten compare equal on both sides.
        alignas(16) uint8_t value[kSwitchBuffer] = {};
        f.step(f.object, value);
        // At least 8 bytes are compared, so a value written wider than the size byte says, up to
        // 8, still counts whole. Size 4 compares 8 bytes, size 12 compares 12, and the largest
        // size, 255, stays within the 256-byte buffers.
        const size_t compared = std::max<size_t>(size, 8);
        for (;;) {
            const uint8_t* caseToken = f.code;
            f.take(1);
            const uint16_t next = f.readWord();
            if (next == kDefaultCase) return;
            // Fresh for each case, or bytes left by a wider candidate would spoil the next
            // comparison.
            alignas(16) uint8_t candidate[kSwitchBuffer] = {};
            f.step(f.object, candidate);
            if (std::memcmp(value, candidate, compared) == 0) return;
            nextCase(f, caseToken, next);
        }
    }

    static void returnStatement(Frame& f) {
        UFunction* function = f.node ? f.node->asFunction() : nullptr;
        // The value is evaluated straight into the return property's place in the locals. With
        // Nothing as operand that place is left as it is, and the token is merely stepped over.
        if (function && function->returnProperty && !f.nextIs(uint8_t(Opcode::Nothing)))
            f.step(f.object, place(f, f.locals, function->size, function->returnProperty, "frame's locals"));
        else
            f.step(f.object, nullptr);
        // A null code pointer stops the loop in run, and iterate gives up its loop on seeing it.
        f.code = nullptr;
    }

    // ---- Calls --------------------------------------------------------------

    [[gnu::noinline]] static void nativeCall(Frame& f, uint8_t token, UObject* context, void* result) {
        int number = token;
        if (token < uint8_t(Opcode::NativeCall))
            number = (token - uint8_t(Opcode::NativeCallExtended)) * 256 + f.readByte();
        // The registry lives as long as the process; asked once.
        static vm::Registry& r = vm::registry();
        const vm::Nesting nesting;
        Native native = r.natives[size_t(number)];
        // An unbound number still gets a function to run, so the calls below need no null test.
        if (!native) native = vm::unimplementedNative;
        UFunction* function = r.nativeFunctions[size_t(number)];
        vm::trace("native", context, function);
        r.currentNative = function;
        // The inline operators read no fields of self: no test for them.
        if (direct(f, number, native, result)) return;
        if (function) return declaredNative(f, number, native, function, context, result);
        native(context, f, result);
    }

    // A native of a class reads that class's fields at fixed offsets, so its
    // self must be of that class. Out of line, so that the operators' path
    // keeps its code.
    [[gnu::noinline]] static void declaredNative(Frame& f, int number, Native native, UFunction* function,
                                                 UObject* context, void* result) {
        static vm::Registry& r = vm::registry();
        vm::Registry::NativeSelf& required = r.nativeSelf[size_t(number)];
        // Remembered per native number and worked out again when the number's function changes, so
        // requiredSelfClass is not asked on each call.
        if (required.function != function) required = {function, vm::requiredSelfClass(function)};
        // Without a required class the native accepts whatever context it is given, null included.
        if (required.cls && !vm::selfFits(context, required.cls))
            return vm::refuseForeignSelf(context, f, result, function, required.cls);
        native(context, f, result);
    }

    // A binary operator's native run inline when it is what the number is
    // bound to: as vm::binary runs it, each operand evaluated into a zeroed
    // local, the list ended, the value written.
    template <typename T, auto Op>
    [[VC_HOT_PATH]] static bool binaryIf(Native native, Frame& f, void* result) {
        // The number alone does not settle it, as another native may be bound there. The test
        // comes before an operand is read, so on false code has not moved and the native can still
        // read its own arguments.
        if (native != vm::binaryOperator<T, Op>) return false;
        T a{}, b{};
        // Left before right, so that side effects of the operands keep the order in which the code
        // lists them.
        eval(f, f.object, &a);
        eval(f, f.object, &b);
        endParms(f);
        vm::writeResult(result, Op(a, b));
        return true;
    }

    // The common operators (natives_operators.h) by their numbers.
    [[VC_HOT_PATH]] static bool direct(Frame& f, int number, Native native, void* result) {
        // Constant template arguments give each operator its own inlined copy. A number not
        // listed, or one bound to a different native, gives false with the arguments still unread.
        switch (number) {
        case 144:
            return binaryIf<int32_t, vm::multiply<int32_t>>(native, f, result);
        case 146:
            return binaryIf<int32_t, vm::add<int32_t>>(native, f, result);
        case 147:
            return binaryIf<int32_t, vm::subtract<int32_t>>(native, f, result);
        case 150:
            return binaryIf<int32_t, vm::less<int32_t>>(native, f, result);
        case 151:
            return binaryIf<int32_t, vm::greater<int32_t>>(native, f, result);
        case 152:
            return binaryIf<int32_t, vm::lessEqual<int32_t>>(native, f, result);
        case 153:
            return binaryIf<int32_t, vm::greaterEqual<int32_t>>(native, f, result);
        case 154:
            return binaryIf<int32_t, vm::equal<int32_t>>(native, f, result);
        case 155:
            return binaryIf<int32_t, vm::notEqual<int32_t>>(native, f, result);
        case 171:
            return binaryIf<float, vm::multiply<float>>(native, f, result);
        case 172:
            return binaryIf<float, vm::divide>(native, f, result);
        case 174:
            return binaryIf<float, vm::add<float>>(native, f, result);
        case 175:
            return binaryIf<float, vm::subtract<float>>(native, f, result);
        case 176:
            // T is the type of the operands only; what gets written is whatever Op returns, so
            // float comparisons fit the same template.
            return binaryIf<float, vm::less<float>>(native, f, result);
        case 177:
            return binaryIf<float, vm::greater<float>>(native, f, result);
        case 178:
            return binaryIf<float, vm::lessEqual<float>>(native, f, result);
        case 179:
            return binaryIf<float, vm::greaterEqual<float>>(native, f, result);
        case 180:
            return binaryIf<float, vm::equal<float>>(native, f, result);
        case 181:
            return binaryIf<float, vm::notEqual<float>>(native, f, result);
        default:
            return false;
        }
    }

    // ---- Objects ------------------------------------------------------------

    static void newObject(Frame& f, UObject* context, void* result) {
        // These values remain when an operand writes nothing, as the Nothing token does: the
        // context as outer, name index 0, no flags and no class.
        UObject* outer = context;
        uint32_t name = 0;
        int32_t flags = 0;
        UObject* classObject = nullptr;
        // All four operands are evaluated before anything is tested, so code ends up behind the
        // whole expression even when no object is made.
        f.step(f.object, &outer);
        f.step(f.object, &name);
        f.step(f.object, &flags);
        f.step(f.object, &classObject);

        UObject* made = nullptr;
        auto* cls = dynamic_cast<UClass*>(classObject);
        ObjectServices& services = objectServices();
        // A missing class, a script type class or an absent service leads to a null object, not to
        // an exception.
        if (cls && !isScriptTypeClass(cls) && services.constructObject) {
            const Name objectName = Name::fromIndex(name);
            if (!outer && services.findOrCreatePackage)
                outer = services.findOrCreatePackage(Name("Transient"));
            // Flag bits outside the mask are dropped without a warning.
            made = services.constructObject(cls, outer, objectName, uint32_t(flags) & kNewObjectFlags);
            if (made) {
                if (services.addScriptObject) services.addScriptObject(made);
                if ((cls->classFlags & ClassFlags::PerObjectConfig) && !objectName.isNone() &&
                    services.loadConfig)
                    services.loadConfig(made);
            }
        }
        put(result, made);
    }

    static void dynamicCast(Frame& f, void* result) {
        // The class stands before the value in the code. A reference that is not a class gives
        // null here, and the value is evaluated all the same.
        auto* cls = dynamic_cast<UClass*>(f.readObject());
        UObject* value = nullptr;
        f.step(f.object, &value);
        // A failed cast writes null and warns about nothing; with a null value isA is not called.
        put<UObject*>(result, value && cls && value->isA(cls) ? value : nullptr);
    }

    static void metaCast(Frame& f, void* result) {
        auto* cls = dynamic_cast<UClass*>(f.readObject());
        UObject* value = nullptr;
        f.step(f.object, &value);
        // The value itself must be a class: what is tested is the class it denotes and not the
        // class of the value, which is where this differs from dynamicCast.
        auto* valueClass = dynamic_cast<UClass*>(value);
        put<UObject*>(result, cls && valueClass && valueClass->isChildOf(cls) ? value : nullptr);
    }

    // ---- Constants ----------------------------------------------------------

    static void textConstant(Frame& f, void* result) {
        const size_t available = remaining(f);
        // The search is limited to what is left of the code, so a missing terminator is reported
        // and not run past.
        const void* zero = std::memchr(f.code, 0, available);
        if (!zero) f.malformed("text without its end");
        const size_t length = size_t(static_cast<const uint8_t*>(zero) - f.code);
        // The terminator is consumed too: a text of 3 characters takes 4 bytes, though only 3 go
        // into the string.
        const uint8_t* text = f.take(length + 1);
        if (result) static_cast<std::string*>(result)->assign(reinterpret_cast<const char*>(text), length);
    }

    static void wideTextConstant(Frame& f, void* result) {
        std::string* out = static_cast<std::string*>(result);
        // Cleared first because the units are appended one by one.
        if (out) out->clear();
        for (;;) {
            uint16_t unit;
            std::memcpy(&unit, f.take(2), 2);
            if (unit == 0) return;
            // A unit from 256 up does not fit a char and becomes a question mark: 0x41 gives A,
            // 0x263A gives ?.
            if (out) out->push_back(unit < 256 ? char(unit) : '?');
        }
    }
};

// ---- Frame ------------------------------------------------------------------

[[gnu::noinline]] const uint8_t* Frame::takeOutsideScript(size_t count) {
    const uint8_t* begin;
    size_t size;
    // take has failed its quick test by now. Parameter code is found here and handed out; if
    // locate fails, the message tells a frame without code from one whose code lies elsewhere.
    if (!Interpreter::locate(*this, begin, size))
        malformed(code ? "code outside its node" : "no code to run");
    // locate has put code no further than the end, so this subtraction cannot wrap.
    if (size - size_t(code - begin) < count) malformed("code ends inside a token");
    const uint8_t* p = code;
    code += count;
    return p;
}

std::string Frame::nodePath() const {
    return node ? node->pathName() : std::string("?");
}

void Frame::malformed(std::string_view what) const {
    const uint8_t* begin;
    size_t size;
    std::string text = "malformed bytecode";
    // The offset is where code stood when the error was noticed, often behind the token concerned,
    // since its bytes have been read by then. It is left out when code lies in no known string, so
    // a broken frame can be reported too.
    if (Interpreter::locate(*this, begin, size)) text += " at offset " + std::to_string(code - begin);
    text += ": ";
    text += what;
    text += " in ";
    text += nodePath();
    throw std::runtime_error(text);
}

uint8_t Frame::readByte() {
    return *take(1);
}

uint16_t Frame::readWord() {
    uint16_t value;
    // Read in the machine's own byte order and without need of alignment, as readInt and readFloat
    // do.
    std::memcpy(&value, take(2), 2);
    return value;
}

int32_t Frame::readInt() {
    int32_t value;
    std::memcpy(&value, take(4), 4);
    return value;
}

float Frame::readFloat() {
    float value;
    std::memcpy(&value, take(4), 4);
    return value;
}

UObject* Frame::readObject() {
    int32_t index;
    std::memcpy(&index, take(4), 4);
    // May give null, for index 0 or an index without object, so callers must test the result.
    // Nothing is remembered here, unlike in readProperty.
    return Interpreter::objectAt(index);
}

Name Frame::readName() {
    return Name::fromIndex(uint32_t(readInt()));
}

void Frame::jumpTo(uint16_t offset) {
    // Offsets count from the start of node's script even when code stands in parameter code, and
    // the end is not a valid target.
    if (!node || offset >= node->script.size())
        malformed("jump target " + std::to_string(offset) + " outside the code");
    code = node->script.data() + offset;
}

bool Frame::nextIs(uint8_t token) const {
    if (node) {
        const std::vector<uint8_t>& script = node->script;
        const uintptr_t at = uintptr_t(code), start = uintptr_t(script.data());
        if (at - start < script.size()) return *code == token;
    }
    const uint8_t* begin;
    size_t size;
    // locate accepts code at the very end, so the end is tested before the byte is read. There the
    // answer is plain false, where take would throw.
    return Interpreter::locate(*this, begin, size) && code < begin + size && *code == token;
}

void Frame::skip(size_t count) {
    take(count);
}

bool Frame::readBool() {
    // Script truth values are written as four bytes, hence the int32_t. Starting from 0 makes an
    // expression that writes nothing count as false.
    int32_t value = 0;
    step(object, &value);
    return value != 0;
}

bool Frame::readOptionalBool(bool defaultValue) {
    // The end token is left in place, so further optional arguments see it too and endParms can
    // still consume it.
    if (nextIs(kEndParms)) return defaultValue;
    // An operand that is present but writes nothing, such as Nothing, leaves the default standing.
    int32_t value = defaultValue ? 1 : 0;
    step(object, &value);
    return value != 0;
}

uint16_t Frame::readSkip() {
    // Gives 0 and reads nothing when no Skip token stands here. Otherwise only the token and its
    // length are read, unlike the Skip case of stepToken, so the caller can choose between
    // evaluating the operand and passing over it.
    if (!nextIs(uint8_t(Opcode::Skip))) return 0;
    take(1);
    const uint16_t length = readWord();
    if (Interpreter::remaining(*this) < length)
        malformed("skip length " + std::to_string(length) + " past the end of the code");
    return length;
}

void Frame::endParms() {
    Interpreter::endParms(*this);
}

void Frame::iterate(const std::function<bool()>& next) {
    const uint16_t end = readWord();
    // end names the closing IteratorPop itself and so must lie in the script. With end at 120 the
    // loop resumes at 121, which may be the script's very end; run stops there.
    if (!node || end >= node->script.size())
        malformed("loop end " + std::to_string(end) + " outside the code");
    const uint8_t* body = code;
    // Just after the loop's closing IteratorPop.
    const uint8_t* after = node->script.data() + size_t(end) + 1;
    for (;;) {
        // Asked before each pass, the first included, so an iterator with nothing to give never
        // enters the body.
        if (!next()) {
            code = after;
            return;
        }
        while (code) {
            // Met while the body runs, this token leaves the loop early: it is consumed and next
            // is not asked again.
            if (nextIs(uint8_t(Opcode::IteratorPop))) {
                take(1);
                return;
            }
            // Back to the start of the body, but through the outer loop, so that next is asked
            // first.
            if (nextIs(uint8_t(Opcode::IteratorNext))) {
                code = body;
                break;
            }
            // A loop nested in the body runs within this step and consumes its own IteratorNext
            // and IteratorPop.
            step(object, nullptr);
        }
        // A Return or Stop in the body has ended the frame, so there is no place left to continue
        // from.
        if (!code) return;
    }
}

void Frame::run() {
    // The registry lives as long as the process; asked once.
    static vm::Registry& r = vm::registry();
    // Puts the previous frame back when run ends, by an exception too, so that the caller's frame
    // is current again after a nested call.
    struct Current {
        vm::Registry& r;
        Frame* previous;
        ~Current() { r.currentFrame = previous; }
    } current{r, r.currentFrame};
    r.currentFrame = this;
    ++vm::codeEpoch;
    while (code && node) {
        // Fetched again for each statement, because the one before may have changed the script.
        const std::vector<uint8_t>& script = node->script;
        const uint8_t* const begin = script.data();
        const size_t size = script.size();
        const uintptr_t at = uintptr_t(code), start = uintptr_t(begin);
        // Running off the end of the script finishes the frame quietly; it is not treated as
        // malformed.
        if (at - start >= size) break;
        // After a true answer the loop starts over with its checks, as code may by then be null or
        // elsewhere.
        if (vm::runDecodedStatements(*this)) continue;
        // The statements loops are made of, without the general dispatch.
        const uint8_t* const c = code;
        switch (Opcode(*c)) {
        case Opcode::Jump:
        case Opcode::JumpIfFalse: {
            // Token and target make three bytes.
            if (size - (at - start) < 3) {
                // Reported by the general path.
                step(object, nullptr);
                break;
            }
            code = c + 1;
            Interpreter::countJump(*this);
            uint16_t target;
            std::memcpy(&target, c + 1, 2);
            code = c + 3;
            // code is already behind the operand, so the offset in the message matches the one
            // readJumpTarget would give.
            if (target >= size) Interpreter::badJump(*this, target);
            if (Opcode(*c) == Opcode::Jump) {
                code = begin + target;
                break;
            }
            int32_t condition = 0;
            Interpreter::eval(*this, object, &condition);
            if (!condition) jumpTo(target);
            break;
        }
        case Opcode::Assign:
            // The handler expects its token to be consumed, as stepToken does before calling it.
            ++code;
            Interpreter::assign(*this);
            break;
        case Opcode::Return:
            // A bare return, the end of every function without a value: it
            // evaluates nothing, so the frame is done.
            if (size - (at - start) >= 2 && Opcode(c[1]) == Opcode::Nothing) {
                code = nullptr;
                break;
            }
            ++code;
            Interpreter::returnStatement(*this);
            break;
        default:
            step(object, nullptr);
            // The one token that stays in place ends argument lists only; at
            // statement level it would run forever.
            if (code == c && *c == kEndParms) malformed("end of arguments outside an argument list");
        }
        // Native code the statement reached may have rewritten script bytes.
        ++vm::codeEpoch;
    }
}

// The out-of-line way into eval. Handlers that call it do not each carry an inlined copy of the
// quick cases.
void Frame::step(UObject* context, void* result) {
    Interpreter::eval(*this, context, result);
}

void Interpreter::callNative(Frame& f, UObject* context, void* result) {
    // Read without a test of its own: eval has already found that code lies inside the script.
    const uint8_t token = *f.code++;
    nativeCall(f, token, context, result);
}

void vm::callNativeToken(Frame& frame, uint8_t token, UObject* context, void* result) {
    // The token must have been consumed by the caller. For an extended call, code has to stand at
    // the byte that completes the number.
    Interpreter::nativeCall(frame, token, context, result);
}

void Frame::stepToken(UObject* context, void* result) {
    using I = Interpreter;
    const vm::Nesting nesting;
    const uint8_t token = *take(1);
    // Tokens the table does not give to the interpreter are refused before an operand is read.
    if (!(vm::opcodeInfo(token).users & vm::kInterpreter)) I::unknownToken(*this, token);
    // Native tokens lie above kFirstConversion too, so they must be sorted out first or they would
    // be run as conversions.
    if (vm::isNativeCall(token)) return I::nativeCall(*this, token, context, result);
    if (token >= vm::kFirstConversion) return vm::runConversion(*this, token, result);

    switch (Opcode(token)) {
    // Variables.
    case Opcode::LocalVar:
    case Opcode::NativeParm:
        return I::localVariable(*this, result);
    case Opcode::MemberVar:
        return I::memberVariable(*this, context, result);
    case Opcode::DefaultVar:
        return I::defaultVariable(*this, context, result);
    case Opcode::ArrayElement:
        return I::arrayElement(*this, context, result);
    case Opcode::StructMember:
        return I::structMember(*this, context, result);
    case Opcode::BoolVar:
        // A wrapper around the variable behind it. That operand keeps the same context and records
        // the storage, so an assignment to a bool finds its target.
        return step(context, result);

    // Assignment, contexts and calls.
    case Opcode::Assign:
    case Opcode::AssignBool:
        return I::assign(*this);
    case Opcode::Context:
    case Opcode::ClassContext: {
        UObject* memberContext = nullptr;
        // On false the member has already been passed over, so there is nothing left to run and
        // result stays unwritten.
        if (I::enterContext(*this, token, context, result, memberContext)) step(memberContext, result);
        return;
    }
    case Opcode::Self:
        // Gives the object of the current member access, which differs from the frame's object
        // behind a Context.
        return put(result, context);
    case Opcode::VirtualCall: {
        const Name name = readName();
        UFunction* function = findFunction(context, name, false);
        // Only a warning: the call's arguments still stand in the code, so callFunction is reached
        // with the null function as well.
        if (!function) scriptWarning("function not found: " + name.toString());
        return callFunction(context, function, result);
    }
    case Opcode::FinalCall: {
        UObject* called = readObject();
        UFunction* function = called ? called->asFunction() : nullptr;
        // Code names the function outright, whatever the object is: a native
        // body (or a hook standing for a script body) must get its own class.
        if (function && ((function->functionFlags & FunctionFlags::Native) || function->hook))
            if (const UClass* required = vm::requiredSelfClass(function);
                required && !vm::selfFits(context, required))
                return vm::refuseForeignSelf(context, *this, result, function, required);
        return callFunction(context, function, result);
    }
    case Opcode::GlobalCall: {
        const Name name = readName();
        // Searches the class alone, so a version of the function in the current state is passed
        // by.
        return callFunction(context, findFunction(context, name, true), result);
    }

    // Control flow.
    case Opcode::Jump:
        return I::jump(*this);
    case Opcode::JumpIfFalse:
        return I::jumpIfFalse(*this);
    case Opcode::Switch:
        return I::switchStatement(*this);
    case Opcode::Case: {
        // Reached when statements run on from the case above. The value is evaluated without being
        // stored, just to get past it, and execution continues into this case's body.
        if (readWord() != kDefaultCase) step(object, nullptr);
        return;
    }
    case Opcode::Return:
        return I::returnStatement(*this);
    case Opcode::Stop:
        code = nullptr;
        return;
    case Opcode::Assert: {
        const uint16_t line = readWord();
        // Starts at 0, so a condition that writes nothing counts as a failed assertion.
        int32_t condition = 0;
        step(object, &condition);
        if (!condition) {
            ++vm::registry().assertionFailures;
            criticalError("Assertion failed, line " + std::to_string(line));
        }
        return;
    }
    case Opcode::GotoLabel: {
        uint32_t label = 0;
        step(object, &label);
        // The label was evaluated as a name index. Without an object it is dropped and execution
        // goes on with the next statement.
        if (object) object->gotoLabel(Name::fromIndex(label));
        return;
    }
    case Opcode::Iterator: {
        // ForEach over a member of None: the call and its loop-end word are
        // skipped together and the body with them, as for an iterator that
        // gives nothing.
        if (nextIs(uint8_t(Opcode::Context)) || nextIs(uint8_t(Opcode::ClassContext))) {
            const uint8_t token = readByte();
            UObject* memberContext = nullptr;
            if (I::enterContext(*this, token, object, result, memberContext)) return step(memberContext, result);
            // The skipped call leaves code at the loop-end word. An iteration that gives nothing
            // reads that word and moves behind the loop.
            return iterate([] { return false; });
        }
        return step(object, result);
    }
    case Opcode::Skip: {
        // The length is checked but not otherwise used, since running the operand moves code past
        // it anyway.
        const uint16_t length = readWord();
        if (I::remaining(*this) < length)
            malformed("skip length " + std::to_string(length) + " past the end of the code");
        return step(object, result);
    }
    case Opcode::TaggedExpr:
        take(1);
        return step(object, result);
    case Opcode::EndParms:
        // Left in place for the reader of the argument list.
        --code;
        return;
    // Loop tokens have their effect in iterate, which looks for them before it steps; met
    // elsewhere, they do nothing.
    case Opcode::Nothing:
    case Opcode::NoOp:
    case Opcode::IteratorPop:
    case Opcode::IteratorNext:
        return;
    case Opcode::DiscardString: {
        // A string expression needs an existing string to write into, even when the value is not
        // wanted.
        std::string discarded;
        return step(object, &discarded);
    }

    // Objects.
    case Opcode::New:
        return I::newObject(*this, context, result);
    case Opcode::DynamicCast:
        return I::dynamicCast(*this, result);
    case Opcode::MetaCast:
        return I::metaCast(*this, result);
    case Opcode::StructEqual:
    case Opcode::StructNotEqual:
        return I::structCompare(*this, Opcode(token) == Opcode::StructEqual, result);

    // Constants.
    case Opcode::IntConst:
        return put(result, I::operand<int32_t>(*this));
    case Opcode::FloatConst:
        return put(result, I::operand<float>(*this));
    case Opcode::ByteConst:
        return put(result, readByte());
    case Opcode::IntConstByte:
        // Widened to four bytes, while ByteConst above writes a single one; with a one-byte write
        // the rest of an int would keep its old contents.
        return put<int32_t>(result, readByte());
    case Opcode::IntZero:
    case Opcode::False:
        return put<int32_t>(result, 0);
    case Opcode::IntOne:
    case Opcode::True:
        return put<int32_t>(result, 1);
    case Opcode::NoObject:
        return put<UObject*>(result, nullptr);
    case Opcode::ObjectConst:
        return put(result, readObject());
    case Opcode::NameConst:
        // Stored as the bare index, the form that New and GotoLabel turn back into a Name.
        return put(result, readName().index());
    case Opcode::VectorConst: {
        Vector v;
        // One statement per component fixes the order of the reads, which arguments of a single
        // call would not.
        v.X = readFloat();
        v.Y = readFloat();
        v.Z = readFloat();
        return put(result, v);
    }
    case Opcode::RotatorConst: {
        Rotator r;
        r.Pitch = readInt();
        r.Yaw = readInt();
        r.Roll = readInt();
        return put(result, r);
    }
    case Opcode::StringConst:
        return I::textConstant(*this, result);
    case Opcode::WideStringConst:
        return I::wideTextConstant(*this, result);

    default:
        // Catches a token that the table allows but no case above handles. unknownToken throws, so
        // control never leaves the switch this way.
        I::unknownToken(*this, token);
    }
}

} // namespace vc
