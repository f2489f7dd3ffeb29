#pragma once

// The editor object the editor benchmarks share: made once on the sample game
// data in a hidden window's OpenGL context.

#include "editor/app/editor.h"
#include "engine/vm/startup.h"
#include "tests/render/gl/gl_context.h"

#include <benchmark/benchmark.h>

#include <string>

namespace vc::bench {

// The editor, made once; it is never destroyed, since its texture cache would
// need the context at exit. Null, with the benchmark skipped, without a context.
inline editor::Editor* benchEditor(benchmark::State& state) {
    static editor::Editor* made = [] {
        std::string error;
        if (!test::makeHiddenGLContext(64, 64, false, error)) return static_cast<editor::Editor*>(nullptr);
        startEngine(KELVOX_BENCH_GAME_DATA);
        return new editor::Editor(nullptr, {}, "kelvox");
    }();
    if (!made) state.SkipWithError("no OpenGL context");
    return made;
}

} // namespace vc::bench
