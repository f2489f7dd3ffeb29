#pragma once

#include "editor/geometry/builder_brush.h"
#include "engine/core/frame.h"
#include "engine/core/math_types.h"
#include "engine/core/name.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace vc {

class UClass;
class UObject;

// Brush builders written as script classes of the Editor package: they derive
// from Editor.BrushBuilder, whose thirteen natives (found by class and
// function name) collect vertices and polygons per builder object and hand
// them to writeBuilderBrush. Everything here runs on the editor's thread.

// What one builder object has described since its last BeginBrush.
struct BuilderState {
    // A vertex's index is its position.
    std::vector<Vector> vertices;
    std::vector<BuilderPoly> polys;
    Name group;
    bool mergeCoplanars = false;
};

// The state of each builder object a native ran on. An erased object's entry
// goes with it.
std::unordered_map<UObject*, BuilderState>& builderStates();
// The one instance of each builder class. An entry whose class or instance is
// erased goes, so the class's next request makes a new instance.
std::unordered_map<UClass*, UObject*>& builderInstances();
// The brush actor EndBrush writes into; null until named, and again once the
// named actor is erased.
UObject* builderBrush();
void setBuilderBrush(UObject* brush);
// A copy of the last message BadParameters left; runBrushBuilder clears it.
std::string lastBuilderMessage();
// Whether listBrushBuilderClasses has registered the natives.
bool brushBuilderNativesRegistered();

// The natives of BrushBuilder. Each refuses (as an unimplemented native, after
// a script warning) a declaration whose parameter or result types differ
// from the ones it reads and writes.
void nativeBeginBrush(UObject* object, Frame& frame, void* result);
void nativeEndBrush(UObject* object, Frame& frame, void* result);
void nativeGetVertexCount(UObject* object, Frame& frame, void* result);
void nativeGetVertex(UObject* object, Frame& frame, void* result);
void nativeGetPolyCount(UObject* object, Frame& frame, void* result);
void nativeBadParameters(UObject* object, Frame& frame, void* result);
void nativeVertexv(UObject* object, Frame& frame, void* result);
void nativeVertex3f(UObject* object, Frame& frame, void* result);
void nativePoly3i(UObject* object, Frame& frame, void* result);
void nativePoly4i(UObject* object, Frame& frame, void* result);
void nativePolyBegin(UObject* object, Frame& frame, void* result);
void nativePolyi(UObject* object, Frame& frame, void* result);
void nativePolyEnd(UObject* object, Frame& frame, void* result);

// Registers the thirteen natives under the class name BrushBuilder. A script
// function binds its native when it is first linked or called, so this must
// come before the Editor package's classes load.
void registerBrushBuilderNatives();
// The classes of the Editor package that derive from Editor.BrushBuilder (not
// the base itself), in export order; registers the natives first, once.
// Empty without an Editor package or without its BrushBuilder.
std::vector<UClass*> listBrushBuilderClasses();
// The class's one instance, made on the first request in the Transient
// package with object flags 0; null for a null class.
UObject* builderInstance(UClass* cls);
// Clears the last builder message and runs the object's Build event; what it
// returned, false without object, without Build or without a return value.
bool runBrushBuilder(UObject* builder);

} // namespace vc
