#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/package_scan.h"
#include "engine/core/package_writer.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/script_record_writer.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int ClassCount = 2000;
constexpr int FunctionsPerClass = 10;
constexpr int BytecodeBytes = 240;

// The memory form of a function body of BytecodeBytes bytes: calls of the
// function itself with its int parameter, FinalCall(self, IntConst), then
// Nothing up to the closing Return Nothing.
std::vector<uint8_t> functionCode(const vc::UObject* self) {
    constexpr size_t CallBytes = 11; // token, 4-byte reference, IntConst and its int, EndParms
    std::vector<uint8_t> code;
    auto append32 = [&code](uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            code.push_back(uint8_t(value >> shift));
    };
    while (code.size() + CallBytes + 2 <= BytecodeBytes) {
        code.push_back(0x1C);
        append32(self->index);
        code.push_back(0x1D);
        append32(uint32_t(code.size() - 6));
        code.push_back(0x16);
    }
    code.resize(BytecodeBytes - 2, 0x0B);
    code.push_back(0x04);
    code.push_back(0x0B);
    return code;
}

// The superclass of generated class c: the classes form a tree four wide and
// about six deep, as a game's class tree does; -1 stands for Core's Object.
int superclassOf(int c) {
    return c == 0 ? -1 : (c - 1) / 4;
}

fs::path tempPackagePath(const char* name) {
    return fs::temp_directory_path() / ("kelvox-bench-" + std::to_string(getpid()) + "-" + name + ".v");
}

// Core with only its Object class, saved by the package writer and booted
// once per process.
bool bootCore() {
    static bool booted = [] {
        vc::UObject package;
        package.name = vc::Name("Core");
        vc::UClass object;
        object.name = vc::Name("Object");
        object.outer = &package;
        vc::PackageWriter writer(vc::Name("Core"));
        writer.addExport(&object, nullptr);
        vc::installScriptRecordWriter(writer);
        fs::path file = tempPackagePath("Core");
        if (!writer.save(file)) return false;
        vc::objects::setPackagePath(vc::Name("Core"), file);
        vc::objects::bootCore();
        fs::remove(file);
        return true;
    }();
    return booted;
}

// A script package of 2,000 classes with ten functions each, every function
// with an int parameter and 240 bytes of code that calls the function itself, built in memory
// and saved by the package writer. Five function names are shared by every
// class, so subclasses override them. The objects stay registered (code
// refers to them by registry index) and are never freed.
fs::path saveScriptPackage() {
    using namespace vc;
    UClass* coreObject = objects::bootCore();
    UClass* classClass = objects::classClass();
    UClass* functionClass = objects::findOrCreateIntrinsicClass(Name("Function"));
    UClass* intPropertyClass = objects::findOrCreateIntrinsicClass(Name("IntProperty"));
    UObject* package = objects::findOrCreatePackage(Name("BenchSource"));
    PackageWriter writer(Name("Bench"));
    std::vector<UClass*> classes;
    for (int c = 0; c < ClassCount; ++c) {
        auto* cls = new UClass;
        cls->name = Name("GeneratedClass" + std::to_string(c));
        cls->objectClass = classClass;
        cls->outer = package;
        cls->friendlyName = cls->name;
        cls->superField = superclassOf(c) < 0 ? coreObject : classes[size_t(superclassOf(c))];
        cls->labelTableOffset = 0xFFFF;
        cls->classGuid = {uint32_t(c), uint32_t(c), uint32_t(c), uint32_t(c)};
        objects::registerObject(cls);
        classes.push_back(cls);
        writer.addExport(cls, nullptr);

        UField** tail = &cls->children;
        for (int j = 0; j < FunctionsPerClass; ++j) {
            auto* function = new UFunction;
            function->name =
                Name(j < FunctionsPerClass / 2 ? "Event" + std::to_string(j)
                                               : "Function_" + std::to_string(c) + "_" + std::to_string(j));
            function->objectClass = functionClass;
            function->outer = cls;
            function->friendlyName = function->name;
            function->line = 10;
            function->textPos = 100;
            objects::registerObject(function);
            auto* parameter = new UProperty(PropertyType::IntProperty);
            parameter->name = Name("Value");
            parameter->objectClass = intPropertyClass;
            parameter->outer = function;
            parameter->propertyFlags = PropertyFlags::Parm;
            objects::registerObject(parameter);
            function->children = parameter;
            function->script = functionCode(function);
            *tail = function;
            tail = &function->next;
            writer.addExport(function, cls);
            writer.addExport(parameter, function);
        }
    }
    installScriptRecordWriter(writer);
    fs::path file = tempPackagePath("Scripts");
    if (!writer.save(file)) return {};
    return file;
}

// The functions the last class's function map holds: the shared names and the
// other functions of every class on its chain.
size_t expectedFunctionsOfLastClass() {
    size_t depth = 0;
    for (int c = ClassCount - 1; c >= 0; c = superclassOf(c))
        ++depth;
    return size_t(FunctionsPerClass / 2) * (depth + 1);
}

// The package, saved once per process and removed at exit.
const fs::path& scriptPackage() {
    struct Saved {
        fs::path file = bootCore() ? saveScriptPackage() : fs::path();
        ~Saved() {
            std::error_code ignored;
            if (!file.empty()) fs::remove(file, ignored);
        }
    };
    static const Saved saved;
    return saved.file;
}

// Each iteration opens the package afresh under the same name (the previous
// linker retires), creates every export and loads them all from the queue:
// every class and function record is read with its bytecode converted to the
// memory form, and every class is linked (layout, function and state maps,
// hooks, default object) as it loads.
void BM_OpenCreateLoadLinkScriptPackage(benchmark::State& state) {
    const fs::path& file = scriptPackage();
    if (file.empty()) {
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
        auto* last = dynamic_cast<vc::UClass*>(linker->exportObjects[exports - 2 * FunctionsPerClass - 1]);
        bool complete =
            last && last->defaultObject && last->classFunctionMap.size() == expectedFunctionsOfLastClass();
        if (!vc::objects::loadProblems().empty() || !complete) {
            state.SkipWithError("the package did not load cleanly");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["MB"] = double(fs::file_size(file)) / 1e6;
    state.counters["exports"] = double(ClassCount * (2 * FunctionsPerClass + 1));
}
// Every iteration leaves its objects and retired linker behind, so the count is bounded.
BENCHMARK(BM_OpenCreateLoadLinkScriptPackage)->Unit(benchmark::kMillisecond)->Iterations(10);

// The code checks that linking runs once per class, run again over every class
// of the package: set against the open, load and link above, the share of that
// time verification takes.
void BM_VerifyScriptPackageCode(benchmark::State& state) {
    const fs::path& file = scriptPackage();
    if (file.empty()) {
        state.SkipWithError("cannot set up the benchmark package");
        return;
    }
    static const std::vector<vc::UClass*> classes = [&file] {
        vc::Linker* linker = vc::objects::openLinkerFromFile(vc::Name("BenchVerify"), file, false);
        std::vector<vc::UClass*> loaded;
        for (size_t i = 1; i <= linker->packageFile().exports().size(); ++i)
            if (auto* cls = dynamic_cast<vc::UClass*>(linker->objectAt(int32_t(i)))) loaded.push_back(cls);
        vc::objects::flushLoadQueue();
        return loaded;
    }();
    if (!vc::objects::loadProblems().empty()) {
        state.SkipWithError("the package did not load cleanly");
        return;
    }
    for (auto _ : state)
        for (vc::UClass* cls : classes)
            vc::verifyClassCode(*cls);
    state.counters["classes"] = double(classes.size());
}
BENCHMARK(BM_VerifyScriptPackageCode)->Unit(benchmark::kMillisecond)->Iterations(10);

// Opening alone: reading the file, its tables and interning its names once.
void BM_OpenScriptPackageLinker(benchmark::State& state) {
    const fs::path& file = scriptPackage();
    if (file.empty()) {
        state.SkipWithError("cannot set up the benchmark package");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::objects::openLinkerFromFile(vc::Name("Bench"), file, false));
}
BENCHMARK(BM_OpenScriptPackageLinker)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
