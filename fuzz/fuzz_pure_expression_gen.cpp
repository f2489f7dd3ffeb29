#include "fuzz/byte_input.h"
#include "fuzz/pure_expression_fuzz.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Registry indices of the fuzz world (see pure_expression_fuzz.h).
constexpr int32_t kB = 3, kI = 4, kZ = 5, kF = 6, kO = 8, kN = 9;

// Writes well-formed conditions over A's variables: the operators the
// reading accepts, nested deeply, with now and then a call it refuses (an
// addition), so that most inputs reach the evaluation that the reading vouches for.
class Writer {
public:
    explicit Writer(ByteInput& in) : in_(in) {}

    std::vector<uint8_t> code;

    void boolean(int depth) {
        const uint8_t pick = depth > 70 ? 0 : in_.byte() % 12;
        switch (pick) {
        case 0:
            return token(in_.byte() & 1 ? 0x27 : 0x28); // True, False
        case 1:
            token(0x2D); // BoolVar
            return member(kZ);
        case 2:
            token(129);
            boolean(depth + 1);
            return token(0x16);
        case 3:
        case 4: {
            token(pick == 3 ? 130 : 132); // And, Or with the skip the compiler writes
            boolean(depth + 1);
            token(0x18);
            const size_t slot = code.size();
            code.resize(code.size() + 2);
            const size_t from = code.size();
            boolean(depth + 1);
            token(0x16);
            const uint16_t length = in_.byte() == 0xFF ? uint16_t(in_.byte()) : uint16_t(code.size() - from);
            std::memcpy(code.data() + slot, &length, 2);
            return;
        }
        case 5:
            token(uint8_t(150 + in_.byte() % 6)); // int comparisons
            integer(depth + 1);
            integer(depth + 1);
            return token(0x16);
        case 6:
            token(uint8_t(176 + in_.byte() % 6)); // float comparisons
            real(depth + 1);
            real(depth + 1);
            return token(0x16);
        case 7:
            token(in_.byte() & 1 ? 114 : 119); // object == and !=
            object();
            object();
            return token(0x16);
        case 8:
            token(in_.byte() & 1 ? 254 : 255); // name == and !=
            member(kN);
            token(0x21);
            return word32(in_.byte() % 4);
        case 9:
            token(0x3B); // ByteToBool
            return member(kB);
        case 10:
            token(0x3E); // IntToBool
            return integer(depth + 1);
        default:
            token(uint8_t(in_.byte() & 1 ? 242 : 131)); // bool ==, xor
            boolean(depth + 1);
            boolean(depth + 1);
            return token(0x16);
        }
    }

private:
    void token(uint8_t value) { code.push_back(value); }
    void word32(int32_t value) {
        const size_t at = code.size();
        code.resize(at + 4);
        std::memcpy(code.data() + at, &value, 4);
    }
    void member(int32_t index) {
        token(0x01);
        word32(index);
    }
    void integer(int depth) {
        switch (depth > 70 ? 0 : in_.byte() % 7) {
        case 0:
            token(0x1D);
            return word32(int32_t(in_.byte()) - 128);
        case 1:
            token(0x2C);
            return token(in_.byte());
        case 2:
            return token(in_.byte() & 1 ? 0x25 : 0x26);
        case 3:
            return member(kI);
        case 4:
            token(0x3A); // ByteToInt
            return member(kB);
        case 5:
            token(0x41); // BoolToInt
            return boolean(depth + 1);
        default:
            token(146); // an addition: refused
            integer(depth + 1);
            integer(depth + 1);
            return token(0x16);
        }
    }
    void real(int depth) {
        switch (depth > 70 ? 0 : in_.byte() % 3) {
        case 0:
            token(0x1E);
            return word32(int32_t(in_.byte()) << 23);
        case 1:
            return member(kF);
        default:
            token(0x3F); // IntToFloat
            return integer(depth + 1);
        }
    }
    void object() {
        if (in_.byte() & 1) return token(0x2A); // None
        member(kO);
    }

    ByteInput& in_;
};

} // namespace

// Well-formed conditions, as the compiler writes them, run through the same
// check as fuzz_pure_expression.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16 || size > 4096) return 0;
    ByteInput in{data + 16, size - 16, 1.0f};
    Writer writer(in);
    writer.boolean(0);
    fuzz::checkPureExpression(writer.code.data(), writer.code.size(), data, data + 8);
    return 0;
}
