// A GL test drawing the reference room: the engine started on the sample
// game data, the room built and a scene renderer on the room's clock.
#pragma once

#include "engine/render/scene_renderer.h"
#include "engine/vm/startup.h"
#include "tests/render/fixtures/ref_room.h"
#include "tests/render/gl/gl_harness.h"

#include <cstdint>
#include <memory>
#include <vector>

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

    // One frame of the room's camera over these actors, as RGBA rows from the top.
    std::vector<uint8_t> roomFrame(const std::vector<UObject*>& actors) {
        renderer->beginFrame(RefRoom::Width, RefRoom::Height);
        renderer->render(&room->level, actors, room->eye, room->rotation, nullptr, room->fov);
        std::vector<uint8_t> pixels;
        int32_t w = 0, h = 0;
        renderer->captureScreenshot(pixels, w, h);
        EXPECT_EQ(w, RefRoom::Width);
        EXPECT_EQ(h, RefRoom::Height);
        return pixels;
    }

    std::unique_ptr<RefRoom> room;
    std::unique_ptr<SceneRenderer> renderer;
};

} // namespace vc::test
