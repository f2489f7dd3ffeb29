/*
 * Parses the input once, then queries the result by name, import and export index, and finally by
 * indices just outside the tables. A runtime error counts as a normal answer to damaged data,
 * while an exception of another type escapes and ends the run.
 */
#include "engine/core/package_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

// Any bytes opened as a package either parse or fail with a runtime error, and
// every accessor over what parsed stays in bounds and terminates.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<vc::PackageFile> file;
    try {
        file = vc::PackageFile::fromBytes(std::vector<uint8_t>(data, data + size), "Fuzz.v");
    } catch (const std::runtime_error&) {
        return 0;
    }
    // Wraps each query on its own, so one damaged entry does not keep the later ones from being
    // tried.
    auto guarded = [](auto&& fn) {
        try {
            fn();
        } catch (const std::runtime_error&) {
        }
    };
    for (size_t i = 0; i < file->names().size(); ++i)
        guarded([&] { file->nameAt(int32_t(i)); });
    auto walk = [&](int32_t index) {
        guarded([&] { file->objectName(index); });
        guarded([&] { file->objectPath(index); });
        guarded([&] { file->className(index); });
    };
    for (size_t i = 0; i < file->imports().size(); ++i) {
        // Imports count down from -1 and exports up from 1: the third import is -3, the third
        // export 3.
        int32_t index = -int32_t(i) - 1;
        walk(index);
        guarded([&] { file->importAt(index); });
        guarded([&] { file->nameAt(file->importAt(index).classPackage); });
    }
    for (size_t i = 0; i < file->exports().size(); ++i) {
        int32_t index = int32_t(i) + 1;
        walk(index);
        guarded([&] { file->objectName(file->exportAt(index).superIndex); });
        guarded([&] {
            vc::PackageReader reader = file->skipTaggedProperties(index).reader();
            reader.require(0);
        });
        guarded([&] { file->findExport(file->className(index), file->objectName(index)); });
    }
    // With 2 imports and 5 exports these are 0, -3 and 6.
    for (int32_t index : {0, -int32_t(file->imports().size()) - 1, int32_t(file->exports().size()) + 1})
        walk(index);
    return 0;
}
