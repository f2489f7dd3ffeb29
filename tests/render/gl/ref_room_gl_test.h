// A GL test drawing the reference room: the engine started on the sample
// game data, the room built and a scene renderer on the room's clock.
#pragma once

#include "engine/render/scene_renderer.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/gl/gl_harness.h"

#include <memory>

namespace vc::test {

class RefRoomGLTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ::testing::internal::CaptureStderr();
        startEngine(KELVOX_GL_GAME_DATA);
        ::testing::internal::GetCapturedStderr();
        room = makeRefRoom();
        renderer = std::make_unique<SceneRenderer>();
        renderer->setClock(room->clock);
        renderer->setWorldTime(room->worldTime);
    }
    void TearDown() override {
        renderer.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<RefRoom> room;
    std::unique_ptr<SceneRenderer> renderer;
};

} // namespace vc::test
