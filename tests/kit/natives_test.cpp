// The natives the kit declares: Core's reach exactly what the VM registers;
// Engine declares the numbered and named natives of the gameplay groups.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/function_signature.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/vm/registry.h"
#include "engine/vm/startup.h"

#include <set>
#include <string>

namespace vc::test {
namespace {

constexpr uint32_t NativeFunction = 0x400;

// Every function of the package, loaded.
std::vector<UFunction*> functionsOf(const char* package) {
    // A package without a linker gives an empty list rather than an error here. The tests still
    // notice, because their expected sets are not empty.
    Linker* linker = objects::loadPackageLinker(Name(package));
    std::vector<UFunction*> functions;
    if (!linker) return functions;
    const int32_t count = int32_t(linker->packageFile().exports().size());
    // Export numbers start at 1, so the loop includes count itself: with 3 exports it asks for 1,
    // 2 and 3.
    for (int32_t i = 1; i <= count; ++i) {
        UObject* object = linker->createExport(i);
        objects::ensureLoaded(object);
        if (auto* function = dynamic_cast<UFunction*>(object)) functions.push_back(function);
    }
    // The queue is flushed once, after the whole package has been walked and before the first
    // function is linked, so that linking does not start on functions whose loading is still
    // queued.
    objects::flushLoadQueue();
    // Laid out, as when their class links: a named native checks the parameters.
    for (UFunction* function : functions)
        function->ensureLinked();
    return functions;
}

// The natives a package declares: numbers, and lower-case "class.function" keys.
struct Declared {
    // Sets ignore order and repeats: two functions declared with the same number leave one entry
    // here but two in functions.
    std::set<int> numbers;
    std::set<std::string> names;
    // Pointers only; the functions belong to the object system. Kept so that a test can resolve
    // each native afterwards.
    std::vector<UFunction*> functions;
};

Declared nativesOf(const char* package) {
    Declared declared;
    for (UFunction* function : functionsOf(package)) {
        // Plain script functions are left out here, so everything after this line deals with
        // natives alone.
        if (!(function->functionFlags & NativeFunction)) continue;
        declared.functions.push_back(function);
        // Index 0 means the native has no number and is found by its name instead. A function
        // therefore lands in numbers or in names, never in both.
        if (function->nativeIndex) {
            declared.numbers.insert(function->nativeIndex);
        } else {
            // The key takes the direct outer's name without the package, then lower-cases the
            // whole: Normalize in Object becomes "object.normalize". The expected names have to be
            // written in that form.
            declared.names.insert(
                vm::lowerCaseString(function->outer->name.toString() + "." + function->name.toString()));
        }
    }
    return declared;
}

// Both ends of a pair are included, so {203, 203} adds one number and {229, 232} adds four.
// Overlapping pairs merge in the set, and a pair whose first is greater than its last adds
// nothing.
std::set<int> range(std::initializer_list<std::pair<int, int>> ranges) {
    std::set<int> numbers;
    for (auto [first, last] : ranges)
        for (int n = first; n <= last; ++n)
            numbers.insert(n);
    return numbers;
}

TEST(KitNatives, CoreDeclaresExactlyTheRegisteredObjectNatives) {
    startEngine(kitDir().string());
    Declared core = nativesOf("Core");
    // The gaps matter as much as the ranges: 233 is left out between {229, 232} and {234, 237}
    // because Engine declares it, as the next test expects.
    const std::set<int> expected = range({{112, 196},
                                          {203, 203},
                                          {210, 227},
                                          {229, 232},
                                          {234, 237},
                                          {242, 252},
                                          {254, 255},
                                          {258, 258},
                                          {275, 276},
                                          {281, 281},
                                          {284, 284},
                                          {287, 291},
                                          {296, 297},
                                          {300, 300},
                                          {303, 303},
                                          {316, 320},
                                          {536, 536},
                                          {1033, 1033}});
    // Equality works in both directions: a number missing from Core fails, and so does one that
    // Core declares beyond this list.
    EXPECT_EQ(core.numbers, expected);
    EXPECT_EQ(core.names,
              (std::set<std::string>{"object.normalize", "object.orthorotation", "object.localize",
                                     "object.dynamicloadobject", "object.getenum", "object.getpropertytext",
                                     "object.setpropertytext", "object.staticsaveconfig",
                                     "object.resetconfig", "commandlet.main"}));
    // None falls back to the stand-in for natives without a body.
    std::vector<std::string> unimplemented;
    // Gathers the offenders instead of stopping at the first, so one failing run names them with
    // path and signature.
    for (UFunction* function : core.functions)
        if (vm::resolveNative(function) == &vm::unimplementedNative)
            unimplemented.push_back(function->pathName() + " " + signatureText(*function));
    EXPECT_EQ(unimplemented, std::vector<std::string>{});
}

TEST(KitNatives, EngineDeclaresTheGameplayNativeGroups) {
    startEngine(kitDir().string());
    Declared engine = nativesOf("Engine");
    const std::set<int> numbers = {// actors
                                   552, 550, 551, 549, 278, 279, 280, 277, 548, 267, 299, 266, 3969, 262, 283,
                                   298, 272, 3970, 3971, 233, 304, 305, 306, 307, 309, 310, 311, 312, 264,
                                   512, 532, 547, 539, 545,
                                   // animation
                                   256, 259, 260, 261, 263, 282, 293, 294, 301,
                                   // level, canvas and warp zones
                                   464, 465, 466, 467, 468, 469, 470, 471, 480, 308, 519, 546, 544, 314, 315,
                                   // pawns
                                   500, 502, 504, 506, 508, 510, 527, 520, 521, 517, 518, 525, 522, 514, 533,
                                   523, 526, 524, 529, 530, 531, 534, 540,
                                   // scripted textures
                                   472, 473, 474, 475, 476};
    // The class is part of the key because one function name can occur in several classes:
    // consolecommand is listed for actor, console and playerpawn.
    const std::set<std::string> names = {"actor.playownedsound",
                                         "actor.demoplaysound",
                                         "actor.getsoundduration",
                                         "actor.getnextint",
                                         "actor.getnextintdesc",
                                         "pawn.checkvalidskinpackage",
                                         "actor.consolecommand",
                                         "levelinfo.getlocalurl",
                                         "levelinfo.getaddressurl",
                                         "console.consolecommand",
                                         "playerpawn.consolecommand",
                                         "playerpawn.clienttravel",
                                         "playerpawn.getdefaulturl",
                                         "playerpawn.getentrylevel",
                                         "playerpawn.copytoclipboard",
                                         "playerpawn.pastefromclipboard",
                                         "playerpawn.getplayernetworkaddress",
                                         "gameinfo.getnetworknumber",
                                         "gameinfo.parsekillmessage",
                                         "decal.attachdecal",
                                         "decal.detachdecal",
                                         "pawn.stopwaiting",
                                         "pawn.clienthearsound"};
    // Checks the lists themselves before they are used: 86 numbers and 23 names make 109. A number
    // typed twice would vanish in the set and show up here as 108. A native added to Engine needs
    // its entry above and a new total here.
    EXPECT_EQ(numbers.size() + names.size(), 109u);
    EXPECT_EQ(engine.numbers, numbers);
    EXPECT_EQ(engine.names, names);
    // Their bodies come with the gameplay natives; until then every call
    // reaches the stand-in, which reports and returns an empty result.
    for (UFunction* function : engine.functions)
        EXPECT_NE(vm::resolveNative(function), nullptr) << function->pathName();
}

} // namespace
} // namespace vc::test
