#pragma once

#include "engine/core/config_file.h"
#include "engine/core/config_store.h"
#include "engine/natives/input_bindings.h"
#include "fuzz/console_world.h"

#include <utility>
#include <vector>

// Makes the entries the user ini's [Engine.Input] and loads them, then sends
// every bound key a press, an analogue motion and a release with the
// per-frame hook between them, and resets the held keys, all on the sample
// map's player. The bindings run console commands, so the world's clearing up
// follows.
inline void runInputSection(ConsoleFuzzWorld& world, std::vector<vc::ConfigFile::Entry> entries) {
    world.runWith([&] {
        vc::ConfigFile& user = vc::config::userIni();
        user.set("Engine.Input", "Placeholder", "");
        user.findSection("Engine.Input")->entries = std::move(entries);
        vc::loadInputBindings();
        auto player = [&] { return vc::currentWorld() ? vc::currentWorld()->localPlayer : nullptr; };
        for (int key = 0; key < 256; ++key) {
            if (vc::inputState().bindings[size_t(key)].empty()) continue;
            vc::handleKeyEvent(uint8_t(key), vc::InputAction::Press, 0.0f);
            vc::updateHeldInput(player(), 0.02f);
            vc::handleKeyEvent(uint8_t(key), vc::InputAction::Axis, 3.5f);
            vc::updateHeldInput(player(), -1.0f);
            vc::handleKeyEvent(uint8_t(key), vc::InputAction::Release, 0.0f);
        }
        vc::resetHeldInput(player());
    });
}
