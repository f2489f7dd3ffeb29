#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/registry.h"
#include "engine/core/state.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/script_warnings.h"
#include "engine/vm/startup.h"
#include "tests/support/mod_package.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Script packages as a stranger could write them: the input bytes pick
// declarations and statements from a small grammar (natives whose numbers and
// names collide with Core's, structs and derived structs, states with labels,
// calls with out parameters, ForEach, default properties). The package is
// compiled against the sample game data, saved, erased, loaded again as new,
// and every function of its classes runs on their default objects with a
// short runaway budget. Whatever the package holds: a compile error, a load
// problem, or code that runs without touching memory it does not own. Inputs
// starting with 0xF0 or above instead override a function of a class in
// another package that changed between the mod's compile and its load.
// Inputs starting with 0xE0 to 0xEF move code its class calls out of the
// class before the package is saved (to the top of the package, into a
// struct, into another class) and overwrite bytes of it: the package's code
// then calls, by FinalCall, by name and by state label, code that no link of
// the calling class checked.

namespace {

using namespace vc;

// Ends a call that raised a critical error (a runaway loop, say).
struct Critical {};

class Picker {
public:
    Picker(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    template <size_t N> const char* pick(const char* const (&options)[N]) { return options[byte() % N]; }
    int number(int below) { return below > 0 ? byte() % below : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* const kTypes[] = {"int", "float", "string", "vector", "bool", "byte", "name", "Object", "Base", "Derived"};
const char* const kNativeNumbers[] = {"146", "147", "112", "122", "129", "154", "161", "163",
                                      "171", "174", "303", "304", "400", "999"};
const char* const kNames[] = {"Foo", "Main", "Normalize", "Localize", "GetEnum", "Run", "Add"};
const char* const kClassNames[] = {"FuzzMod", "FuzzMod", "Commandlet", "Actor"};
const char* const kParents[] = {"Object", "Object", "Actor", "Commandlet", "Objcet", "Info"};

// One expression of a type the grammar knows about, written with the members
// every generated class declares.
std::string expression(Picker& p) {
    const char* const options[] = {"1",         "I",         "Arr[I]",      "Arr[2]",      "DV.B",
                                   "BV.A",      "Str",       "\"text\"",    "V",           "Other",
                                   "None",      "DV",        "BV",          "Big",         "Foo(Str, Str)",
                                   "I + 1",     "Arr[I] += 1", "default.I", "Other.I",     "Len(Str)",
                                   "vect(1,2,3)", "Self",    "Other.Big",   "Big.Words[3]"};
    return p.pick(options);
}

std::string statement(Picker& p, const std::string& name, int depth) {
    switch (p.number(16)) {
    case 0:
        return "BV = DV;";
    case 1:
        return "I = " + expression(p) + ";";
    case 2:
        return "switch (" + expression(p) + ") { case 1: I = 2; break; default: I = 3; }";
    case 3:
        return "foreach Other.AllActors(class'Actor', A) { I += 1; }";
    case 4:
        return "foreach AllObjectsOf(class'Object', O) { I += 1; }";
    case 5:
        return "Take(" + expression(p) + ");";
    case 6:
        return "TakeOut(" + expression(p) + ");";
    case 7:
        return "Str = " + expression(p) + ";";
    case 8:
        return "Arr[" + expression(p) + "] = " + expression(p) + ";";
    case 9:
        return "Other = new class'" + name + "';";
    case 10:
        return "GotoState('" + std::string(p.pick({"S", "T", "None"})) + "', '" + p.pick({"Begin", "Next", "X"}) +
               "');";
    case 11:
        return depth < 3 ? "if (I < 3) { " + statement(p, name, depth + 1) + " }" : "I = 0;";
    case 12:
        return depth < 3 ? "while (I < 4) { I += 1; " + statement(p, name, depth + 1) + " }" : "I = 1;";
    case 13:
        return "V = " + expression(p) + ";";
    case 14:
        return "Dyn[" + expression(p) + "] = 1;";
    default:
        return "return;";
    }
}

// The declarations every generated class starts with, which the grammar's
// expressions and statements use.
std::string preamble(Picker& p, const std::string& name, const std::string& parent) {
    std::string s = "class " + name + " expands " + parent + ";\n";
    s += "struct Base { var int A; var string S; };\n";
    s += "struct Derived expands Base { var int B; var int C[" + std::to_string(1 + p.number(120)) + "]; };\n";
    s += "struct BigOne { var int Words[100]; };\n";
    s += "var int I;\nvar int Arr[4];\nvar string Str;\nvar vector V;\nvar Base BV;\nvar Derived DV;\n";
    s += "var BigOne Big;\nvar " + name + " Other;\nvar array<int> Dyn;\n";
    s += "function Take(Base B) {}\nfunction TakeOut(out string S) { S = \"x\"; }\n";
    s += "native(" + std::to_string(700 + p.number(8)) + ") final iterator function AllObjectsOf(class C, out Object O);\n";
    return s;
}

std::string classSource(Picker& p, const std::string& name, const std::string& parent) {
    std::string s = preamble(p, name, parent);
    const int declarations = 1 + p.number(6);
    for (int i = 0; i < declarations && !p.empty(); ++i) {
        switch (p.number(6)) {
        case 0:
        case 1: {
            std::string ret = p.pick(kTypes);
            s += "native(" + std::string(p.pick(kNativeNumbers)) + ") static final function " + ret + " " +
                 p.pick(kNames) + std::to_string(i) + "(" + p.pick(kTypes) + " A, " +
                 (p.byte() & 1 ? "out " : "") + p.pick(kTypes) + " B);\n";
            break;
        }
        case 2:
            s += "native function " + std::string(p.pick(kTypes)) + " " + p.pick(kNames) + "(" + p.pick(kTypes) +
                 " V, " + p.pick(kTypes) + " W);\n";
            break;
        case 3: {
            s += std::string(p.byte() & 1 ? "auto " : "") + "state " + p.pick({"S", "T"}) + " {\nBegin:\n";
            const int statements = p.number(6);
            for (int k = 0; k < statements; ++k)
                s += "  " + statement(p, name, 0) + "\n";
            s += "Next:\n  I = 2;\n  goto('" + std::string(p.pick({"Begin", "Next"})) + "');\n}\n";
            break;
        }
        default: {
            s += "function int F" + std::to_string(i) + "() {\n  local Actor A;\n  local Object O;\n";
            const int statements = 1 + p.number(8);
            for (int k = 0; k < statements; ++k)
                s += "  " + statement(p, name, 0) + "\n";
            s += "  return I;\n}\n";
            break;
        }
        }
    }
    if (p.byte() & 1) {
        s += "defaultproperties\n{\n";
        const char* const defaults[] = {"I=3", "Str=\"hi\"", "Other=)", "BV=(A=1,S=\"x\")", "Arr(2)=7",
                                        "DV=(B=2)", "V=(X=1,Y=2,Z=3)", "Other=None", "I=", "Big=(Words[1]=4)"};
        const int count = 1 + p.number(4);
        for (int i = 0; i < count; ++i)
            s += "    " + std::string(p.pick(defaults)) + "\n";
        s += "}\n";
    }
    if (p.byte() % 4 == 0) s += "#exec OBJ LOAD FILE=" + std::string(p.pick({"Fire.v", "Engine.v", "Nope.v"})) + "\n";
    return s;
}

// An input that starts with this line holds class sources as text instead
// (the hand-written seeds), each starting with "class <Name> ".
const std::string kSourceMark = "//sources\n";

std::vector<std::pair<std::string, std::string>> sourcesOf(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> sources;
    size_t at = 0;
    while (at < text.size() && sources.size() < 4) {
        size_t next = text.find("\nclass ", at);
        const std::string source = text.substr(at, next == std::string::npos ? std::string::npos : next + 1 - at);
        std::string name;
        if (source.starts_with("class "))
            for (size_t i = 6; i < source.size() && (std::isalnum(uint8_t(source[i])) || source[i] == '_'); ++i)
                name += source[i];
        if (!name.empty()) sources.emplace_back(name, source);
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return sources;
}

// A class of another package, FuzzBase, whose function G the mod's FuzzSub
// overrides. The mod is compiled against one version of FuzzBase and loaded
// against another, whose G may take and give other types: such an override
// must fail to link rather than let CallG copy G's result or arguments into
// slots laid out otherwise.
const char* const kOverrideTypes[] = {"int", "float", "string", "vector", "bool", "byte", "name", "Object", "coords"};

struct GSignature {
    std::string result, first, second;
    bool out = false;
};

GSignature pickSignature(Picker& p) {
    GSignature g{p.pick(kOverrideTypes), p.pick(kOverrideTypes), p.pick(kOverrideTypes)};
    g.out = g.first != "bool" && (p.byte() & 1);
    return g;
}

std::string declareG(const GSignature& g) {
    return "function " + g.result + " G(" + (g.out ? "out " : "") + g.first + " A, " + g.second + " B)";
}

std::string baseSource(const GSignature& g) {
    return "class FuzzBase expands Object;\n" + declareG(g) + " { local " + g.result + " X; return X; }\n" +
           "function CallG() { local " + g.first + " A; local " + g.second + " B; local " + g.result +
           " X; X = G(A, B); }\n";
}

std::string subSource(const GSignature& g) {
    std::string body = "{ local " + g.result + " X; ";
    if (g.result == "string") body += "X = \"a text longer than any small slot\"; ";
    if (g.first == "string") body += "A = A $ \"more text\"; ";
    return "class FuzzSub expands FuzzBase;\n" + declareG(g) + " " + body + "return X; }\n" +
           "function RunBase() { CallG(); }\n";
}

void runEveryFunction(const char* packageName);

// KELVOX_FUZZ_SHOW=1 prints each input's sources and compile log, to see
// what the grammar makes of a corpus.
void show(const std::vector<std::pair<std::string, std::string>>& sources, const test::ModBuild& build) {
    static const bool on = std::getenv("KELVOX_FUZZ_SHOW") != nullptr;
    if (!on) return;
    for (const auto& [name, source] : sources)
        std::fprintf(stderr, "---- %s\n%s", name.c_str(), source.c_str());
    for (const std::string& line : build.log)
        std::fprintf(stderr, "| %s\n", line.c_str());
    std::fprintf(stderr, "compiled: %d\n", int(build.compiled));
}

// Every function of the class but iterators, on its default object.
void runFunctionsOf(UClass& cls) {
    for (UField* field = cls.children; field; field = field->next) {
        auto* function = dynamic_cast<UFunction*>(field);
        if (!function || (function->functionFlags & FunctionFlags::Iterator)) continue;
        vm::registry().runawayCount = vm::kRunawayLimit - 20000;
        try {
            ScriptCall call = ScriptCall::forFunction(cls.defaultObject.get(), function);
            call.invoke();
        } catch (const Critical&) {
        } catch (const std::exception&) {
        }
    }
}

// Compiles the mod against FuzzBase as `compiledAgainst`, loads it against
// FuzzBase as `loadedWith`, and runs what linked.
void runAcrossVersions(const std::string& compiledAgainst, const std::string& loadedWith, const std::string& sub) {
    test::ModBuild before = test::buildModPackage("FuzzBase", {{"FuzzBase", compiledAgainst}});
    if (!before.compiled) return;
    test::loadModPackage("FuzzBase", before.bytes);
    test::ModBuild mod = test::buildModPackage("FuzzMod", {{"FuzzSub", sub}});
    test::unloadModPackage("FuzzBase");
    test::ModBuild after = test::buildModPackage("FuzzBase", {{"FuzzBase", loadedWith}});
    if (mod.compiled && after.compiled) {
        test::loadModPackage("FuzzBase", after.bytes);
        test::loadModPackage("FuzzMod", mod.bytes);
        runEveryFunction("FuzzMod");
        test::unloadModPackage("FuzzMod");
        test::unloadModPackage("FuzzBase");
    }
}

void runEveryFunction(const char* packageName) {
    std::vector<UClass*> classes;
    for (UObject* object : objects::allObjects()) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls || !cls->defaultObject || !cls->outer || cls->outer->name != Name(packageName)) continue;
        classes.push_back(cls);
    }
    for (UClass* cls : classes)
        runFunctionsOf(*cls);
}

// The class FuzzMod, whose functions and states call its final function G
// (FinalCall), H by name (VirtualCall; state S takes the H of its parent
// state P) and the labels of P from S (goto), and the class FuzzOther.
std::vector<std::pair<std::string, std::string>> outsideSources(Picker& p) {
    auto body = [&p] {
        std::string s = "  local Actor A;\n  local Object O;\n";
        const int statements = p.number(6);
        for (int k = 0; k < statements; ++k)
            s += "  " + statement(p, "FuzzMod", 0) + "\n";
        return s;
    };
    std::string mod = preamble(p, "FuzzMod", "Object");
    mod += "final function int G(int N, out string T) {\n" + body() + "  T = Str;\n  return N + I;\n}\n";
    mod += "function int H() { return 1; }\n";
    mod += "function int F() { local string T; I = G(I, T); I = H(); return I; }\n";
    mod += "state P {\nfunction int H() {\n" + body() + "  return 2;\n}\nBegin:\n  I = G(2, Str);\nNext:\n" +
           "  I = H();\n}\n";
    mod += "state S expands P {\nBegin:\n  I = H();\n  goto('Next');\n}\n";
    return {{"FuzzMod", mod},
            {"FuzzOther", "class FuzzOther expands Object;\nvar int J;\nfunction int K() { return J; }\n"}};
}

UField* fieldNamed(UStruct* owner, const char* name) {
    for (UField* field = owner ? owner->children : nullptr; field; field = field->next)
        if (field->name == Name(name)) return field;
    return nullptr;
}

// Moves a declared field to the top of the package (no owner) or to the end
// of another struct's declarations.
void moveField(UField* field, UObject* package, UStruct* owner) {
    if (auto* from = dynamic_cast<UStruct*>(field->outer))
        for (UField** link = &from->children; *link; link = &(*link)->next)
            if (*link == field) {
                *link = field->next;
                break;
            }
    field->next = nullptr;
    field->outer = owner ? static_cast<UObject*>(owner) : package;
    if (!owner) return;
    UField** end = &owner->children;
    while (*end)
        end = &(*end)->next;
    *end = field;
}

// Moves G and the state P each to where the input says and overwrites a few
// bytes of their code.
void moveOut(Picker& p, UObject* package) {
    UClass *mod = nullptr, *other = nullptr;
    for (UObject* object : objects::allObjects()) {
        auto* cls = dynamic_cast<UClass*>(object);
        if (!cls || cls->outer != package) continue;
        if (cls->name == Name("FuzzMod")) mod = cls;
        if (cls->name == Name("FuzzOther")) other = cls;
    }
    if (!mod || !other) return;
    for (const char* name : {"G", "P"}) {
        auto* code = dynamic_cast<UStruct*>(fieldNamed(mod, name));
        if (!code) continue;
        switch (p.number(4)) {
        case 0:
            break; // stays
        case 1:
            moveField(code, package, nullptr);
            break;
        case 2:
            moveField(code, package, dynamic_cast<UStruct*>(fieldNamed(mod, "Base")));
            break;
        default:
            moveField(code, package, other);
            break;
        }
        for (int changes = p.number(4); changes > 0 && !code->script.empty(); --changes) {
            const size_t at = p.byte() % code->script.size();
            code->script[at] = p.byte();
        }
    }
}

// Runs FuzzMod's functions, enters state S, runs its code, and runs the
// functions again in that state.
void runOutside() {
    UClass* mod = objects::findClass("FuzzMod.FuzzMod");
    if (!mod || !mod->defaultObject) return;
    runFunctionsOf(*mod);
    UObject& defaults = *mod->defaultObject;
    try {
        vm::registry().runawayCount = vm::kRunawayLimit - 20000;
        defaults.gotoState(Name("S"), Name());
        defaults.runStateCode();
    } catch (const Critical&) {
    } catch (const std::exception&) {
    }
    runFunctionsOf(*mod);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = [] {
        std::fprintf(stderr, "starting the engine on %s\n", KELVOX_FUZZ_GAME_DATA);
        vc::startEngine(KELVOX_FUZZ_GAME_DATA);
        vm::setCriticalHandler([](const std::string&) { throw Critical{}; });
        return true;
    }();
    (void)started;
    std::vector<std::pair<std::string, std::string>> sources;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0 && data[0] >= 0xF0) {
        // An override across packages whose parent changed between compile and load.
        Picker p(data + 1, size - 1);
        const GSignature compiled = pickSignature(p);
        const GSignature loaded = p.byte() & 1 ? compiled : pickSignature(p);
        runAcrossVersions(baseSource(compiled), baseSource(loaded), subSource(compiled));
        objects::loadProblems().clear();
        return 0;
    }
    if (size > 0 && data[0] >= 0xE0) {
        // Code the calling class calls, moved out of it.
        Picker p(data + 1, size - 1);
        const bool everyExport = p.byte() & 1;
        const std::vector<std::pair<std::string, std::string>> outside = outsideSources(p);
        test::ModBuild build =
            test::buildModPackage("FuzzMod", outside, [&p](UObject* package) { moveOut(p, package); });
        show(outside, build);
        if (build.compiled) {
            test::loadModPackage("FuzzMod", build.bytes, everyExport);
            runOutside();
            test::unloadModPackage("FuzzMod");
        }
        objects::loadProblems().clear();
        return 0;
    }
    if (text.starts_with(kSourceMark)) {
        sources = sourcesOf(text.substr(kSourceMark.size()));
    } else {
        Picker p(data, size);
        const int classes = 1 + p.number(2);
        for (int i = 0; i < classes; ++i) {
            std::string name = i == 0 ? p.pick(kClassNames) : "FuzzOther";
            std::string parent = i == 0 || (p.byte() & 1) ? p.pick(kParents) : sources[0].first;
            if (name == parent) parent = "Object";
            sources.emplace_back(name, classSource(p, name, parent));
        }
    }
    test::ModBuild build = test::buildModPackage("FuzzMod", sources);
    show(sources, build);
    if (build.compiled) {
        test::loadModPackage("FuzzMod", build.bytes);
        runEveryFunction("FuzzMod");
        test::unloadModPackage("FuzzMod");
    }
    objects::loadProblems().clear();
    return 0;
}
