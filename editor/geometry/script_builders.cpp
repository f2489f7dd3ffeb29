/*
 * Lets script classes describe a brush and writes what they describe. listBrushBuilderClasses
 * registers the natives and finds the builder classes, builderInstance keeps one object per class,
 * and runBrushBuilder runs that object's Build event. The natives the script calls meanwhile
 * gather vertices and polygons in a BuilderState per calling object, from BeginBrush until
 * EndBrush passes them to writeBuilderBrush. One process-wide BuilderGlobals holds these states,
 * the instances, the last message and the target brush, which setBuilderBrush has to name before
 * EndBrush can have one to write into.
 */
#include "editor/geometry/script_builders.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/package_file.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <cstdio>
#include <exception>
#include <string_view>
#include <utility>

namespace vc {
namespace {

// `registered` is set by listBrushBuilderClasses alone, so calling registerBrushBuilderNatives
// directly leaves it false and a later listing registers the natives again.
struct BuilderGlobals {
    std::unordered_map<UObject*, BuilderState> states;
    std::unordered_map<UClass*, UObject*> instances;
    UObject* brush = nullptr;
    std::string message;
    bool registered = false;

    // The maps hold plain pointers and objects leave memory only through
    // erasure: whatever an erasure takes is forgotten before it goes.
    BuilderGlobals() {
        // The listener captures `this`, so the object must keep its address for as long as
        // erasures can happen.
        objects::addEraseListener([this](const std::unordered_set<UObject*>& set) {
            std::erase_if(states, [&set](const auto& entry) { return set.contains(entry.first); });
            // Either half of the pair can be erased without the other. If only the class were
            // checked, builderInstance could hand out a pointer to an erased object.
            std::erase_if(instances, [&set](const auto& entry) {
                return set.contains(entry.first) || set.contains(entry.second);
            });
            if (brush && set.contains(brush)) brush = nullptr;
        });
    }
};

// Never destroyed, as the object registry whose listener it is.
BuilderGlobals& globals() {
    // Built on first use, so the erase listener is in place before the first pointer can be
    // stored.
    static BuilderGlobals* instance = new BuilderGlobals;
    return *instance;
}

// Makes an empty state for an object not seen before, so even a native that only reads, such as
// GetVertexCount, adds an entry and finds 0 vertices. The reference survives the adding of other
// objects' states but not the erasure of this object.
BuilderState& stateOf(UObject* object) {
    return globals().states[object];
}

// The value kinds the natives read and write, one letter each: b bool, i int,
// f float, n name, s string, v vector; '-' no result; '?' anything else.
char kindOf(const UProperty* property) {
    if (!property) return '-';
    // The natives handle one value per parameter, so a fixed array matches no letter, whatever its
    // element type.
    if (property->arrayDim != 1) return '?';
    static const Name vector("Vector");
    switch (property->propertyType) {
    case PropertyType::BoolProperty:
        return 'b';
    case PropertyType::IntProperty:
        return 'i';
    case PropertyType::FloatProperty:
        return 'f';
    case PropertyType::NameProperty:
        return 'n';
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return 's';
    case PropertyType::StructProperty:
        // The name alone is not enough: the natives copy a whole Vector, so a struct of that name
        // but another size must not pass.
        return property->structType && property->structType->name == vector &&
                       property->structType->size == int64_t(sizeof(Vector))
                   ? 'v'
                   : '?';
    default:
        return '?';
    }
}

// A native is bound by class and function name whatever the script declares,
// and it reads its arguments at its own types: a declaration of other types
// (a string where it reads a vector) would have values written past its
// locals. Such a call runs as an unimplemented native instead, after a
// warning. True when the declaration being called fits.
bool declaredAs(UObject* object, Frame& frame, void* result, std::string_view parameters, char returns) {
    // Without a current native there is no declaration to compare with, and the call is let
    // through.
    const UFunction* function = vm::registry().currentNative;
    if (!function) return true;
    // The counts are compared first, which keeps the loop's index inside `parameters`. For
    // Vertex3f, "fff" with result 'i', a declaration with two floats already fails here, and one
    // with (float, int, float) fails in the loop at i = 1.
    bool fits = function->parameters.size() == parameters.size() && kindOf(function->returnProperty) == returns;
    for (size_t i = 0; fits && i < parameters.size(); ++i)
        fits = kindOf(function->parameters[i]) == parameters[i];
    if (fits) return true;
    frame.scriptWarning("native " + function->name.toString() +
                        " is declared with other parameter or result types than its implementation takes");
    // This handles the call in the native's place, so on false the caller must return at once
    // without reading arguments or writing a result.
    vm::unimplementedNative(object, frame, result);
    return false;
}

// The polygon natives' arguments: the direction, `count` vertex indices, then
// the optional item name and poly flags (None and 0 when omitted).
void appendPoly(UObject* object, Frame& frame, size_t count) {
    // Arguments come off the frame one after another, so the reads must keep the declared order:
    // direction, indices, name, flags. A count of 0 reads no index and leaves an empty polygon for
    // Polyi to fill.
    const int32_t direction = vm::readArg<int32_t>(frame);
    std::vector<int32_t> indices(count);
    for (int32_t& index : indices)
        index = vm::readArg<int32_t>(frame);
    const Name item = vm::readOptionalNameArg(frame, Name());
    const int32_t flags = vm::readOptionalArg<int32_t>(frame, 0);
    frame.endParms();
    // The state is touched only once all arguments are read and the parameter list is closed.
    stateOf(object).polys.push_back({std::move(indices), direction, item, flags});
}

} // namespace

std::unordered_map<UObject*, BuilderState>& builderStates() {
    return globals().states;
}

std::unordered_map<UClass*, UObject*>& builderInstances() {
    return globals().instances;
}

UObject* builderBrush() {
    return globals().brush;
}

void setBuilderBrush(UObject* brush) {
    globals().brush = brush;
}

std::string lastBuilderMessage() {
    return globals().message;
}

bool brushBuilderNativesRegistered() {
    return globals().registered;
}

void nativeBeginBrush(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "bn", '-')) return;
    const bool merge = frame.readBool();
    const Name group = vm::readNameArg(frame);
    frame.endParms();
    BuilderState& state = stateOf(object);
    state.mergeCoplanars = merge;
    state.group = group;
    // builderInstance gives out the same object for each run of a class, so without these two
    // clears a second Build would add to the first one's shape.
    state.vertices.clear();
    state.polys.clear();
}

void nativeEndBrush(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "", 'b')) return;
    frame.endParms();
    // The state is only read: vertices and polygons stay until the next BeginBrush, so the counts
    // can still be asked for afterwards, and a second EndBrush passes the same shape again.
    const BuilderState& state = stateOf(object);
    vm::writeResult(result, writeBuilderBrush(globals().brush, state.vertices, state.polys, state.group,
                                              state.mergeCoplanars));
}

void nativeGetVertexCount(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "", 'i')) return;
    frame.endParms();
    vm::writeResult(result, int32_t(stateOf(object).vertices.size()));
}

void nativeGetVertex(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "i", 'v')) return;
    const int32_t i = vm::readArg<int32_t>(frame);
    frame.endParms();
    const std::vector<Vector>& vertices = stateOf(object).vertices;
    // An index outside the list gives a default Vector instead of an error: with 8 vertices, 0 to
    // 7 are read, while −1 and 8 both give the default.
    vm::writeResult(result, i >= 0 && size_t(i) < vertices.size() ? vertices[size_t(i)] : Vector{});
}

void nativeGetPolyCount(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "", 'i')) return;
    frame.endParms();
    vm::writeResult(result, int32_t(stateOf(object).polys.size()));
}

// The result is false in every accepted call, so a script can report the problem and fail its
// Build in one return statement. The message is shared by all builders, and each call replaces the
// one before.
void nativeBadParameters(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "s", 'b')) return;
    std::string message = vm::readOptionalArg<std::string>(frame, std::string());
    frame.endParms();
    // An omitted or empty text still leaves a message, so after an accepted call
    // lastBuilderMessage is not empty.
    globals().message = message.empty() ? std::string("Bad parameters in brush builder") : std::move(message);
    vm::writeResult(result, false);
}

void nativeVertexv(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "v", 'i')) return;
    const Vector v = vm::readArg<Vector>(frame);
    frame.endParms();
    std::vector<Vector>& vertices = stateOf(object).vertices;
    vertices.push_back(v);
    // The new vertex's position is its index, the number the polygon natives take: the first
    // vertex after BeginBrush gets 0. Equal points are not joined here; each call adds one.
    vm::writeResult(result, int32_t(vertices.size() - 1));
}

void nativeVertex3f(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "fff", 'i')) return;
    const float x = vm::readArg<float>(frame);
    const float y = vm::readArg<float>(frame);
    const float z = vm::readArg<float>(frame);
    frame.endParms();
    std::vector<Vector>& vertices = stateOf(object).vertices;
    vertices.push_back({x, y, z});
    vm::writeResult(result, int32_t(vertices.size() - 1));
}

void nativePoly3i(UObject* object, Frame& frame, void* result) {
    // The letters and the count must agree: direction, 3 indices, name and flags make the six of
    // "iiiini". Poly4i has one more index, hence seven.
    if (declaredAs(object, frame, result, "iiiini", '-')) appendPoly(object, frame, 3);
}

void nativePoly4i(UObject* object, Frame& frame, void* result) {
    if (declaredAs(object, frame, result, "iiiiini", '-')) appendPoly(object, frame, 4);
}

void nativePolyBegin(UObject* object, Frame& frame, void* result) {
    // The polygon enters the list at once with no corners, and the Polyi calls that follow extend
    // it in place.
    if (declaredAs(object, frame, result, "ini", '-')) appendPoly(object, frame, 0);
}

void nativePolyi(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "i", '-')) return;
    const int32_t index = vm::readArg<int32_t>(frame);
    frame.endParms();
    std::vector<BuilderPoly>& polys = stateOf(object).polys;
    // The index goes to the newest polygon, whichever native added it. Before the first polygon
    // there is nothing to extend, and the call has no effect.
    if (!polys.empty()) polys.back().indices.push_back(index);
}

void nativePolyEnd(UObject* object, Frame& frame, void* result) {
    if (!declaredAs(object, frame, result, "", '-')) return;
    // Nothing is left to finish, since the polygon has been in the list since PolyBegin; only the
    // parameter list must be closed.
    frame.endParms();
}

void registerBrushBuilderNatives() {
    // Each signature says in words what its native passes to declaredAs in letters: "void(int,
    // name, int)" is "ini" with '-'. A change to one needs the same change in the other and in the
    // argument reads.
    static constexpr vm::NamedNativeEntry natives[] = {
        {"Editor.BrushBuilder", "BeginBrush", "void(bool, name)", nativeBeginBrush},
        {"Editor.BrushBuilder", "EndBrush", "bool()", nativeEndBrush},
        {"Editor.BrushBuilder", "GetVertexCount", "int()", nativeGetVertexCount},
        {"Editor.BrushBuilder", "GetVertex", "Vector(int)", nativeGetVertex},
        {"Editor.BrushBuilder", "GetPolyCount", "int()", nativeGetPolyCount},
        {"Editor.BrushBuilder", "BadParameters", "bool(string)", nativeBadParameters},
        {"Editor.BrushBuilder", "Vertexv", "int(Vector)", nativeVertexv},
        {"Editor.BrushBuilder", "Vertex3f", "int(float, float, float)", nativeVertex3f},
        {"Editor.BrushBuilder", "Poly3i", "void(int, int, int, int, name, int)", nativePoly3i},
        {"Editor.BrushBuilder", "Poly4i", "void(int, int, int, int, int, name, int)", nativePoly4i},
        {"Editor.BrushBuilder", "PolyBegin", "void(int, name, int)", nativePolyBegin},
        {"Editor.BrushBuilder", "Polyi", "void(int)", nativePolyi},
        {"Editor.BrushBuilder", "PolyEnd", "void()", nativePolyEnd},
    };
    vm::registerNamedNatives(natives);
}

std::vector<UClass*> listBrushBuilderClasses() {
    BuilderGlobals& g = globals();
    // Must stay ahead of the package load below, because script functions look for their natives
    // when they are linked.
    if (!g.registered) {
        registerBrushBuilderNatives();
        g.registered = true;
    }
    std::vector<UClass*> builders;
    try {
        Linker* linker = objects::loadPackageLinker(Name("Editor"));
        if (!linker) return builders;
        objects::flushLoadQueue();
        UClass* base = objects::findClass("Editor.BrushBuilder");
        if (!base) return builders;
        const PackageFile& file = linker->packageFile();
        const int32_t count = int32_t(file.exports().size());
        // The linker's file numbers exports from 1, so `count` itself is included: 3 exports are
        // visited as 1, 2 and 3.
        for (int32_t i = 1; i <= count; ++i) {
            if (file.className(i) != "Class") continue;
            UClass* cls = objects::findClass("Editor." + file.objectName(i));
            // An export whose class cannot be found is passed over, and the rest are still listed.
            if (cls && cls != base && cls->isChildOf(base)) builders.push_back(cls);
        }
    } catch (const std::exception& error) {
        // A damaged Editor package offers no builders; the editor goes on.
        std::fprintf(stderr, "Cannot list the brush builders: %s\n", error.what());
        // Classes found before the failure are dropped too, so the caller gets the full list or an
        // empty one.
        builders.clear();
    }
    return builders;
}

UObject* builderInstance(UClass* cls) {
    if (!cls) return nullptr;
    std::unordered_map<UClass*, UObject*>& instances = globals().instances;
    if (auto it = instances.find(cls); it != instances.end()) return it->second;
    UObject* made = objects::constructObject(cls, objects::findOrCreatePackage(Name("Transient")), Name(), 0);
    // A failure is not remembered, so the next request for the class tries again.
    if (!made) return nullptr;
    made->loaded = true;
    instances[cls] = made;
    return made;
}

bool runBrushBuilder(UObject* builder) {
    // Cleared before the null check, so that even a run without a builder cannot leave an earlier
    // run's message to be taken for its own.
    globals().message.clear();
    if (!builder) return false;
    ScriptCall call = ScriptCall::forEvent(builder, Name("Build"));
    if (!call.valid()) return false;
    call.invoke();
    // False with an empty message means BadParameters left no text: Build returned false by itself
    // or returned no value.
    return call.returnAs<bool>().value_or(false);
}

} // namespace vc
