#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/package_scan.h"
#include "engine/core/registry.h"
#include "engine/core/writer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int ClassCount = 2000;
constexpr int FunctionsPerClass = 10;
constexpr int BytecodeBytes = 240;

// Builds a package file from a name table, import entries, export entries and
// their data, laid out as the package writer does.
struct RawPackage {
    struct Export {
        int32_t classIndex, superIndex, outer, name;
        std::vector<uint8_t> data;
    };
    std::vector<std::string> names{"None"};
    std::vector<std::array<int32_t, 4>> imports; // class package, class name, outer, name
    std::vector<Export> exports;

    int32_t name(std::string text) {
        names.push_back(std::move(text));
        return int32_t(names.size() - 1);
    }

    std::vector<uint8_t> build() const {
        vc::Writer w;
        w.writeU32(vc::PackageFile::Tag);
        w.writeU16(69);
        w.writeU16(0);
        w.writeU32(1);
        for (int i = 0; i < 15; ++i)
            w.writeU32(0);
        size_t namesAt = w.size();
        for (const std::string& text : names) {
            w.writeString(text);
            w.writeU32(0x00070010);
        }
        std::vector<size_t> dataAt;
        for (const Export& e : exports) {
            dataAt.push_back(w.size());
            w.writeBytes(e.data.data(), e.data.size());
        }
        size_t importsAt = w.size();
        for (const auto& i : imports) {
            w.writeCompactIndex(i[0]);
            w.writeCompactIndex(i[1]);
            w.writeI32(i[2]);
            w.writeCompactIndex(i[3]);
        }
        size_t exportsAt = w.size();
        for (size_t i = 0; i < exports.size(); ++i) {
            const Export& e = exports[i];
            w.writeCompactIndex(e.classIndex);
            w.writeCompactIndex(e.superIndex);
            w.writeI32(e.outer);
            w.writeCompactIndex(e.name);
            w.writeU32(0x00070004);
            w.writeCompactIndex(int32_t(e.data.size()));
            if (!e.data.empty()) w.writeCompactIndex(int32_t(dataAt[i]));
        }
        w.patchI32(12, int32_t(names.size()));
        w.patchI32(16, int32_t(namesAt));
        w.patchI32(20, int32_t(exports.size()));
        w.patchI32(24, int32_t(exportsAt));
        w.patchI32(28, int32_t(imports.size()));
        w.patchI32(32, int32_t(importsAt));
        return w.bytes();
    }
};

// The struct part of a script record: super, next, script text, children,
// friendly name, line, text position, then the code.
void writeStructRecord(vc::Writer& w, int32_t super, int32_t next, int32_t children, int32_t friendlyName,
                       uint32_t memorySize, const std::vector<uint8_t>& code) {
    w.writeCompactIndex(super);
    w.writeCompactIndex(next);
    w.writeCompactIndex(0);
    w.writeCompactIndex(children);
    w.writeCompactIndex(friendlyName);
    w.writeI32(10);
    w.writeI32(100);
    w.writeU32(memorySize);
    w.writeBytes(code.data(), code.size());
}

// The package form of a function body of BytecodeBytes bytes in memory:
// calls of the function itself, FinalCall(self, IntConst), then Nothing up
// to the closing Return Nothing.
std::vector<uint8_t> functionCode(int32_t self) {
    constexpr size_t CallBytes = 11; // token, 4-byte reference, IntConst and its int, EndParms
    vc::Writer w;
    size_t memory = 0;
    for (; memory + CallBytes + 2 <= BytecodeBytes; memory += CallBytes) {
        w.writeU8(0x1C);
        w.writeCompactIndex(self);
        w.writeU8(0x1D);
        w.writeI32(int32_t(memory));
        w.writeU8(0x16);
    }
    for (; memory + 2 < BytecodeBytes; ++memory)
        w.writeU8(0x0B);
    w.writeU8(0x04);
    w.writeU8(0x0B);
    return w.bytes();
}

// The superclass of generated class c: the classes form a tree four wide and
// about six deep, as a game's class tree does; -1 stands for Core's Object.
int superclassOf(int c) {
    return c == 0 ? -1 : (c - 1) / 4;
}

// A script package of 2,000 classes with ten functions each, every function
// with a record and 240 bytes of code that refers to the function itself.
// Five function names are shared by every class, so subclasses override them.
std::vector<uint8_t> makeScriptPackage() {
    RawPackage p;
    int32_t core = p.name("Core"), package = p.name("Package"), cls = p.name("Class");
    int32_t object = p.name("Object"), function = p.name("Function");
    p.imports.push_back({core, package, 0, core});
    int32_t objectImport = -2, functionImport = -3;
    p.imports.push_back({core, cls, -1, object});
    p.imports.push_back({core, cls, -1, function});
    std::vector<int32_t> shared;
    for (int j = 0; j < FunctionsPerClass / 2; ++j)
        shared.push_back(p.name("Event" + std::to_string(j)));

    std::vector<int32_t> classExports;
    for (int c = 0; c < ClassCount; ++c) {
        int32_t classExport = int32_t(p.exports.size()) + 1;
        classExports.push_back(classExport);
        int32_t super = superclassOf(c) < 0 ? objectImport : classExports[size_t(superclassOf(c))];
        int32_t className = p.name("GeneratedClass" + std::to_string(c));
        vc::Writer record;
        writeStructRecord(record, super, 0, classExport + 1, className, 0, {});
        record.writeU64(0);      // probe mask
        record.writeU64(0);      // ignore mask
        record.writeU16(0xFFFF); // no label table
        record.writeU32(0);      // state flags
        record.writeU32(0);      // class flags
        for (int i = 0; i < 4; ++i)
            record.writeU32(uint32_t(c));
        record.writeCompactIndex(0); // dependencies
        record.writeCompactIndex(0); // package imports
        record.writeCompactIndex(0); // within
        record.writeCompactIndex(0); // config name
        record.writeCompactIndex(0); // defaults: None
        p.exports.push_back({0, super, 0, className, record.bytes()});

        for (int j = 0; j < FunctionsPerClass; ++j) {
            int32_t self = int32_t(p.exports.size()) + 1;
            int32_t next = j + 1 < FunctionsPerClass ? self + 1 : 0;
            int32_t name = j < FunctionsPerClass / 2
                               ? shared[size_t(j)]
                               : p.name("Function_" + std::to_string(c) + "_" + std::to_string(j));
            vc::Writer data;
            data.writeCompactIndex(0); // no tagged properties
            writeStructRecord(data, 0, next, 0, name, BytecodeBytes, functionCode(self));
            data.writeU16(0); // native index
            data.writeU8(0);  // precedence
            data.writeU32(0); // function flags
            p.exports.push_back({functionImport, 0, classExport, name, data.bytes()});
        }
    }
    return p.build();
}

// The functions the last class's function map holds: the shared names and the
// other functions of every class on its chain.
size_t expectedFunctionsOfLastClass() {
    size_t depth = 0;
    for (int c = ClassCount - 1; c >= 0; c = superclassOf(c))
        ++depth;
    return size_t(FunctionsPerClass / 2) * (depth + 1);
}

fs::path writeTemp(const std::vector<uint8_t>& bytes, const char* suffix) {
    std::string path = (fs::temp_directory_path() / "kelvox-bench-XXXXXX").string() + suffix;
    int fd = mkstemps(path.data(), int(std::strlen(suffix)));
    if (fd < 0) return {};
    bool ok = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    close(fd);
    return ok ? fs::path(path) : fs::path();
}

// Core with only its Object class, booted once per process.
bool bootCore() {
    static bool booted = [] {
        RawPackage core;
        core.exports.push_back({0, 0, 0, core.name("Object"), {}});
        fs::path file = writeTemp(core.build(), ".v");
        if (file.empty()) return false;
        vc::objects::setPackagePath(vc::Name("Core"), file);
        vc::objects::bootCore();
        fs::remove(file);
        return true;
    }();
    return booted;
}

// Each iteration opens the package afresh under the same name (the previous
// linker retires), creates every export and loads them all from the queue:
// every class and function record is read with its bytecode converted to the
// memory form, and every class is linked (layout, function and state maps,
// hooks, default object) as it loads.
void BM_OpenCreateLoadLinkScriptPackage(benchmark::State& state) {
    std::vector<uint8_t> bytes = makeScriptPackage();
    fs::path file = writeTemp(bytes, ".v");
    if (file.empty() || !bootCore()) {
        state.SkipWithError("cannot set up the benchmark package");
        return;
    }
    for (auto _ : state) {
        vc::Linker* linker = vc::objects::openLinkerFromFile(vc::Name("Bench"), file, false);
        size_t exports = linker->packageFile().exports().size();
        for (size_t i = 1; i <= exports; ++i)
            linker->objectAt(int32_t(i));
        vc::objects::flushLoadQueue();
        state.PauseTiming();
        auto* last = dynamic_cast<vc::UClass*>(linker->exportObjects[exports - FunctionsPerClass - 1]);
        bool complete = last && last->defaultObject &&
                        last->classFunctionMap.size() == expectedFunctionsOfLastClass();
        if (!vc::objects::loadProblems().empty() || !complete) {
            state.SkipWithError("the package did not load cleanly");
            break;
        }
        state.ResumeTiming();
    }
    fs::remove(file);
    state.counters["MB"] = double(bytes.size()) / 1e6;
    state.counters["exports"] = double(ClassCount * (FunctionsPerClass + 1));
}
// Every iteration leaves its objects and retired linker behind, so the count is bounded.
BENCHMARK(BM_OpenCreateLoadLinkScriptPackage)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening alone: reading the file, its tables and interning its names once.
void BM_OpenScriptPackageLinker(benchmark::State& state) {
    std::vector<uint8_t> bytes = makeScriptPackage();
    fs::path file = writeTemp(bytes, ".v");
    if (file.empty() || !bootCore()) {
        state.SkipWithError("cannot set up the benchmark package");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::objects::openLinkerFromFile(vc::Name("Bench"), file, false));
    fs::remove(file);
}
BENCHMARK(BM_OpenScriptPackageLinker)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
