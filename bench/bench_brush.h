#pragma once
// A Brush actor with a model and a polygon object, made once per process on
// the sample game data, for the builders' benchmarks to write into.

#include "bench/bench_engine.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cstdlib>

struct BenchBrush {
    vc::UObject* brush = nullptr;
    vc::UModel* model = nullptr;
};

inline BenchBrush benchBrush() {
    startBenchEngine();
    static const BenchBrush made = [] {
        using namespace vc;
        UObject* package = objects::findOrCreatePackage(Name("BuilderBench"));
        BenchBrush b;
        b.brush = objects::constructObject(objects::findClass("Engine.Brush"), package, Name(), 0);
        b.model = dynamic_cast<UModel*>(
            objects::constructObject(objects::findClass("Engine.Model"), package, Name(), 0));
        auto* polys = dynamic_cast<UPolys*>(
            objects::constructObject(objects::findClass("Engine.Polys"), package, Name(), 0));
        if (!b.brush || !b.model || !polys) std::abort();
        b.model->polys = polys;
        writeField<UObject*>(b.brush, offsets::Actor::Brush, b.model);
        return b;
    }();
    return made;
}
