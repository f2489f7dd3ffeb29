#include "fuzz/pure_expression_fuzz.h"

#include <cstddef>
#include <cstdint>

// A condition the class's verification passes and the pure-expression reading
// accepts depends on the variables the reading lists and nothing else: run on
// an object whose other variables then change, it ends the same way with the
// same value. The reading itself never reads outside the code. The first 16
// bytes fill the object's variables for the two runs; the rest is the code.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16 || size > 4096) return 0;
    fuzz::checkPureExpression(data + 16, size - 16, data, data + 8);
    return 0;
}
