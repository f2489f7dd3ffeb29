/*
 * Recognises script expressions whose value depends only on constants and variables of self, and
 * records what such an answer rests on. readPureExpression runs a Reader over the bytecode without
 * executing it; the Reader checks each token and collects the inputs and natives, and the bytes it
 * covered become the code. The recorded offsets and natives mean something only while stillHolds
 * is true, so that is asked before an old answer is used. gather then takes a snapshot of one
 * object's input bytes, and matches compares another object with that snapshot.
 */
#include "engine/vm/pure_expression.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/opcodes.h"
#include "engine/core/property.h"
#include "engine/core/same_bytes.h"
#include "engine/core/struct.h"
#include "engine/vm/function_lookup.h"
#include "engine/vm/natives_operators.h"
#include "engine/vm/natives_scalar.h"
#include "engine/vm/registry.h"

#include <algorithm>
#include <cstring>

namespace vc::vm {

namespace {

// Bounds the recursion of Reader::expression: code nested deeper is refused instead of exhausting
// the stack.
constexpr int kMaxDepth = 64;

// Operators that read their operands and write their result, nothing else,
// with their operand counts; 0 for any other native.
int pureOperatorArity(Native native) {
    static const std::pair<Native, int> kPure[] = {
        {nativeBoolNot, 1},           {nativeBoolAnd, 2},         {nativeBoolOr, 2},
        {nativeBoolXor, 2},           {nativeBoolEqual, 2},       {nativeBoolNotEqual, 2},
        {nativeIntLess, 2},           {nativeIntGreater, 2},      {nativeIntLessEqual, 2},
        {nativeIntGreaterEqual, 2},   {nativeIntEqual, 2},        {nativeIntNotEqual, 2},
        {nativeFloatLess, 2},         {nativeFloatGreater, 2},    {nativeFloatLessEqual, 2},
        {nativeFloatGreaterEqual, 2}, {nativeFloatEqual, 2},      {nativeFloatNotEqual, 2},
        {nativeNameEqual, 2},         {nativeNameNotEqual, 2},    {nativeObjectEqual, 2},
        {nativeObjectNotEqual, 2},
    };
    // The comparison is by function pointer, so a number is judged by the native bound to it now,
    // not by the number itself.
    for (const auto& [pure, arity] : kPure)
        if (native == pure) return arity;
    return 0;
}

// The reader expects one operand expression right after each of these tokens and no closing
// EndParms. A conversion with further operand bytes must not be added here, or the reader would
// take those bytes for a token.
bool plainConversion(uint8_t token) {
    switch (Opcode(token)) {
    case Opcode::ByteToInt:
    case Opcode::ByteToBool:
    case Opcode::ByteToFloat:
    case Opcode::IntToByte:
    case Opcode::IntToBool:
    case Opcode::IntToFloat:
    case Opcode::BoolToByte:
    case Opcode::BoolToInt:
    case Opcode::BoolToFloat:
    case Opcode::FloatToBool:
    case Opcode::ObjectToBool:
    case Opcode::NameToBool:
        return true;
    default:
        return false;
    }
}

bool plainVariable(const UProperty& p) {
    // An input is one fixed stretch of the value block holding a single value, so arrays are
    // refused whatever their element type.
    if (p.arrayDim != 1) return false;
    switch (p.propertyType) {
    case PropertyType::ByteProperty:
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
        return true;
    default:
        return false;
    }
}

class Reader {
public:
    Reader(const uint8_t* at, const uint8_t* end, const UClass* self, PureExpression& out)
        : at_(at), end_(end), self_(self), out_(out) {}

    // One expression; false for anything not vouched for or cut short.
    bool expression(int depth) {
        uint8_t token;
        if (depth > kMaxDepth || !byte(token)) return false;
        if (isNativeCall(token)) {
            int number = token;
            // An extended call carries the high part of the number in the token and the low part
            // in the next byte: the token one above NativeCallExtended followed by the byte 20
            // gives 1 * 256 + 20 = 276.
            if (token < uint8_t(Opcode::NativeCall)) {
                uint8_t low;
                if (!byte(low)) return false;
                number = (token - uint8_t(Opcode::NativeCallExtended)) * 256 + low;
            }
            const Native native = registry().natives[size_t(number)];
            // Exactly as many operands as the operator reads: it then runs
            // no byte this reading has not vouched for.
            const int arity = native ? pureOperatorArity(native) : 0;
            if (arity == 0) return false;
            // Number and function are both kept, so that stillHolds notices when the number is
            // later bound to another native.
            out_.natives.emplace_back(number, native);
            for (int k = 0; k < arity; ++k)
                if (!expression(depth + 1)) return false;
            return endParms();
        }
        if (plainConversion(token)) return expression(depth + 1);
        switch (Opcode(token)) {
        case Opcode::MemberVar:
            return member();
        case Opcode::BoolVar:
            return expression(depth + 1);
        case Opcode::Skip: {
            // What a skip passes over is its operand and the closing EndParms.
            uint16_t length;
            // The length must agree with what is read: an IntConst operand takes 5 bytes, and with
            // EndParms the length is 6. A length of 0 is accepted unchecked. The EndParms is only
            // looked at here, because the operator around the skip consumes it as its own.
            if (!word(length)) return false;
            const uint8_t* from = at_;
            return expression(depth + 1) && at_ < end_ && *at_ == uint8_t(Opcode::EndParms) &&
                   (length == 0 || size_t(at_ + 1 - from) == length);
        }
        // Constants are not inputs: their bytes are part of the recorded code, which stillHolds
        // compares.
        case Opcode::IntConst:
        case Opcode::FloatConst:
        case Opcode::NameConst:
            return skip(4);
        case Opcode::ObjectConst:
            // A registry slot changes its object only when one is erased;
            // an empty one may still be filled.
            return object() != nullptr;
        case Opcode::ByteConst:
        case Opcode::IntConstByte:
            return skip(1);
        case Opcode::IntZero:
        case Opcode::IntOne:
        case Opcode::True:
        case Opcode::False:
        case Opcode::NoObject:
            return true;
        default:
            return false;
        }
    }

    // After a successful expression this is the first byte behind it, which is where the recorded
    // code ends.
    const uint8_t* position() const { return at_; }

private:
    bool byte(uint8_t& value) {
        if (at_ >= end_) return false;
        value = *at_++;
        return true;
    }
    bool skip(size_t count) {
        if (size_t(end_ - at_) < count) return false;
        at_ += count;
        return true;
    }
    bool word(uint16_t& value) {
        if (size_t(end_ - at_) < sizeof value) return false;
        // Operands lie unaligned in the script, so they are copied out instead of being read
        // through a cast pointer.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return true;
    }
    bool endParms() {
        if (at_ >= end_ || *at_ != uint8_t(Opcode::EndParms)) return false;
        ++at_;
        return true;
    }
    // The object a registry index operand names, or null.
    UObject* object() {
        int32_t index;
        if (size_t(end_ - at_) < sizeof index) return nullptr;
        std::memcpy(&index, at_, sizeof index);
        at_ += sizeof index;
        const auto& lookup = objectServices().objectAtIndex;
        // The four bytes are consumed even when the index is 0 or names nothing; both callers then
        // give up the whole expression.
        return index != 0 && lookup ? lookup(index) : nullptr;
    }
    bool member() {
        UObject* named = object();
        const UProperty* p = named ? named->asProperty() : nullptr;
        if (!p || !plainVariable(*p) || !declaresVariable(self_, p)) return false;
        const int64_t length = p->elementSize();
        // Subtracting instead of adding keeps the check from overflowing. With a class size of
        // 100, offset 96 and length 4 pass (4 is not above 100 - 96), while length 8 is refused.
        // gather and matches read the value block without checking again.
        if (p->offset < 0 || p->offset > self_->size || length > self_->size - p->offset) return false;
        out_.inputs.push_back({uint32_t(p->offset), uint32_t(length)});
        return true;
    }

    const uint8_t* at_;
    const uint8_t* end_;
    const UClass* self_;
    PureExpression& out_;
};

} // namespace

bool PureExpression::stillHolds(const UStruct* node, size_t offset) const {
    if (eraseCount != objectEraseCount || !node) return false;
    const std::vector<uint8_t>& script = node->script;
    // The offset is tested first because the subtraction is unsigned and would wrap for an offset
    // behind the end.
    if (offset > script.size() || script.size() - offset < code.size() ||
        std::memcmp(script.data() + offset, code.data(), code.size()) != 0)
        return false;
    const Registry& r = registry();
    for (const auto& [number, native] : natives)
        if (r.natives[size_t(number)] != native) return false;
    return true;
}

// The values are joined in the order they were read, without separators, and a variable read twice
// appears twice. The bytes therefore mean something only together with this same input list.
void PureExpression::gather(const UObject* self, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    for (const Input& input : inputs)
        bytes.insert(bytes.end(), self->values + input.offset, self->values + input.offset + input.length);
}

// Expects bytes that gather produced for this expression: their count is not checked here. With no
// inputs the answer is always true, since the expression then depends on constants alone.
bool PureExpression::matches(const UObject* self, const std::vector<uint8_t>& bytes) const {
    const uint8_t* at = bytes.data();
    for (const Input& input : inputs) {
        // The replication pass asks this for every player: short inputs are
        // compared without a call.
        if (!sameBytes(self->values + input.offset, at, input.length)) return false;
        at += input.length;
    }
    return true;
}

std::optional<PureExpression> readPureExpression(const UStruct* node, size_t offset, const UClass* selfClass) {
    if (!node || !selfClass || offset >= node->script.size()) return std::nullopt;
    PureExpression expression;
    expression.eraseCount = objectEraseCount;
    const uint8_t* start = node->script.data() + offset;
    Reader reader(start, node->script.data() + node->script.size(), selfClass, expression);
    // A refused reading may already have collected inputs and natives; they are dropped with the
    // local expression, so a caller never gets a partial one.
    if (!reader.expression(0)) return std::nullopt;
    expression.code.assign(start, reader.position());
    return expression;
}

} // namespace vc::vm
