// Compiling a generated package of 300 classes and 50,000 lines, default
// properties included, and saving it.

#include "compiler/default_properties.h"
#include "compiler/package_compiler.h"
#include "compiler/script_package.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/package_output.h"
#include "engine/core/registry.h"
#include "tests/support/seed_core.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace vc;

constexpr int ClassCount = 300;
// With four functions a class comes to 166 lines, so 300 classes give 49,800.
constexpr int FunctionsPerClass = 4;

// Classes in chains of ten, each with variables, a struct, an enum, a
// constant, functions with locals, branches and calls, and its defaults.
std::vector<std::string> generateSources(size_t& lines) {
    std::vector<std::string> sources;
    lines = 0;
    for (int i = 0; i < ClassCount; ++i) {
        const std::string c = std::to_string(i);
        // Every tenth class starts a new chain: Bench10 expands Object, Bench11 expands Bench10,
        // and so on up to Bench19.
        const std::string parent = i % 10 == 0 ? "Object" : "Bench" + std::to_string(i - 1);
        std::string s = "class Bench" + c + " expands " + parent + ";\n\n";
        for (int k = 0; k < 6; ++k) {
            // The class number is part of every variable name, so a class never repeats a name it
            // inherits from its chain; class 12 with k = 3 gives Count12_3.
            const std::string n = c + "_" + std::to_string(k);
            s += "var int Count" + n + ";\nvar float Speed" + n + ";\nvar string Label" + n + ";\n";
            s += "var name Tag" + n + ";\nvar bool bFlag" + n + ";\n";
        }
        s += "var Bench" + c + " Peer" + c + ";\nvar int Slots" + c + "[4];\n";
        s += "struct Pair" + c + "\n{\n    var float A;\n    var float B;\n};\nvar Pair" + c + " Offset" + c +
             ";\n";
        s += "enum EMode" + c + "\n{\n    M" + c + "_Off,\n    M" + c + "_On,\n    M" + c + "_Mid\n};\n";
        s += "var EMode" + c + " Mode" + c + ";\nconst Limit" + c + " = 10;\n\n";
        for (int f = 0; f < FunctionsPerClass; ++f) {
            const std::string fn = "Pick" + c + "_" + std::to_string(f);
            s += "function int " + fn + "(int A, int B, bool bUse)\n{\n";
            s += "    local int Chosen;\n    local float Scale;\n    Chosen = A;\n";
            // The suffixes _0 to _4 used in the function bodies refer to variables from the k loop
            // above, which therefore has to make at least five of each.
            s += "    if (bUse)\n    {\n        Chosen = B;\n        Scale = Speed" + c + "_0;\n    }\n";
            s += "    else\n    {\n        Chosen = Limit" + c + ";\n    }\n";
            s += "    Label" + c + "_1 = \"picked\";\n    Tag" + c + "_2 = 'Picked';\n";
            s += "    Offset" + c + ".B = Scale;\n    Count" + c + "_3 = Chosen;\n";
            // Each function after the first calls the one before it, so Pick12_2 calls Pick12_1
            // and the calls never form a cycle.
            if (f > 0)
                s += "    Chosen = Pick" + c + "_" + std::to_string(f - 1) + "(Chosen, B, bFlag" + c +
                     "_4);\n";
            s += "    return Chosen;\n}\n\n";
        }
        s += "defaultproperties\n{\n";
        for (int k = 0; k < 6; ++k) {
            const std::string n = c + "_" + std::to_string(k);
            // The count differs by class and variable: class 12 with k = 3 gets 21 + 12 = 33.
            s += "    Count" + n + "=" + std::to_string(k * 7 + i) + "\n    Speed" + n + "=1.5\n";
            s += "    Label" + n + "=\"text " + n + "\"\n    Tag" + n + "=Tag" + n + "\n";
        }
        // Sets a single element of the four-element array, in the parenthesised form that defaults
        // use.
        s += "    Slots" + c + "(2)=9\n    Offset" + c + "=(A=1.0,B=2.0)\n    Mode" + c + "=M" + c +
             "_On\n}\n";
        // Counted on the finished text, before it is moved into the result.
        for (char ch : s)
            lines += ch == '\n';
        sources.push_back(std::move(s));
    }
    return sources;
}

// The sources are generated on the first call only. The line total is static as well, so later
// calls can still report it; a null pointer means the caller does not want it.
const std::vector<std::string>& sources(size_t* lineCount = nullptr) {
    static size_t lines = 0;
    static const std::vector<std::string> generated = generateSources(lines);
    if (lineCount) *lineCount = lines;
    return generated;
}

// Erases every object registered from `firstNew` on.
void eraseSince(size_t firstNew) {
    // The objects are gathered into a set first, so the registry is not being walked while
    // eraseObjects runs. Empty slots are skipped.
    std::unordered_set<UObject*> made;
    auto& all = objects::allObjects();
    for (size_t i = firstNew; i < all.size(); ++i)
        if (all[i]) made.insert(all[i]);
    objects::eraseObjects(made);
}

// Reports success for every call and keeps nothing, so a save runs to its end without the cost of
// a disk.
class DiscardOutput : public PackageOutput {
public:
    bool open(const std::filesystem::path&) override { return true; }
    bool write(const uint8_t*, size_t) override { return true; }
    bool close() override { return true; }
};

// Owns the compiler but not the package, which stays registered until eraseSince removes it.
struct Compiled {
    UObject* package = nullptr;
    std::unique_ptr<compiler::PackageCompiler> compiler;
};

Compiled compileAll() {
    Compiled out;
    // The name is the same on every call, so the objects of one compile have to be erased before
    // the next, or it would find the old package.
    out.package = objects::findOrCreatePackage(Name("BenchScripts"));
    out.compiler = std::make_unique<compiler::PackageCompiler>(out.package, [](const std::string&) {});
    const std::vector<std::string>& texts = sources();
    // Adding in index order puts each parent before the classes that expand it.
    for (size_t i = 0; i < texts.size(); ++i)
        out.compiler->addClass(texts[i], "Classes/Bench" + std::to_string(i) + ".vsc");
    // A failed compile must not be timed as if it were a full one.
    if (!out.compiler->compile()) throw std::runtime_error("the generated package does not compile");
    return out;
}

void BM_CompileGeneratedPackage(benchmark::State& state) {
    test::bootSeedCore();
    size_t lines = 0;
    // Generates the texts ahead of the loop, so that work is not part of the first timed compile.
    sources(&lines);
    for (auto _ : state) {
        // Taken before the compile and after the core is booted, so the erase below covers this
        // pass's objects and leaves the core's alone.
        const size_t firstNew = objects::allObjects().size();
        {
            // The inner scope destroys the compiler before the objects it worked on are erased.
            // Its destruction is timed; the erasing is not.
            Compiled compiled = compileAll();
            benchmark::DoNotOptimize(compiled.package);
        }
        state.PauseTiming();
        eraseSince(firstNew);
        state.ResumeTiming();
    }
    state.counters["classes"] = ClassCount;
    state.counters["lines"] = double(lines);
}
BENCHMARK(BM_CompileGeneratedPackage)->Unit(benchmark::kMillisecond);

// The work after a compile: every class's source with rebuilt defaults, and
// the package saved (into memory).
void BM_ExportAndSaveGeneratedPackage(benchmark::State& state) {
    test::bootSeedCore();
    const size_t firstNew = objects::allObjects().size();
    Compiled compiled = compileAll();
    std::vector<UClass*> classes;
    // The class list is gathered once, outside the timing, and stays valid because nothing is
    // erased until the loop has ended.
    for (UObject* object : compiler::collectPackageObjects(compiled.package))
        if (auto* cls = dynamic_cast<UClass*>(object)) classes.push_back(cls);
    for (auto _ : state) {
        size_t bytes = 0;
        for (UClass* cls : classes)
            bytes += compiler::withDefaultProperties(cls).size();
        benchmark::DoNotOptimize(bytes);
        // The object list is collected anew for each save and so counts towards the time. The
        // output is handed over by unique_ptr, so every save needs its own.
        benchmark::DoNotOptimize(
            compiler::saveScriptPackage(compiled.package, compiler::collectPackageObjects(compiled.package),
                                        "BenchScripts.v", nullptr, std::make_unique<DiscardOutput>()));
    }
    // Same order as in the compile benchmark: first the compiler goes, then the objects.
    compiled.compiler.reset();
    eraseSince(firstNew);
}
BENCHMARK(BM_ExportAndSaveGeneratedPackage)->Unit(benchmark::kMillisecond);

} // namespace
