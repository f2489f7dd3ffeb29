#include "fuzz/fuzz_package_loading.h"

// Loads every export of an arbitrary package: creation, tags, script records,
// class linking.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    loadFuzzPackage(data, size, [](vc::UObject&) {});
    return 0;
}
