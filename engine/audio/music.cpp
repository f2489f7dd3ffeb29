// Music control: the module cache, requests with their fades, the switch to
// the pending music and the state the console reports.

#include "engine/audio/audio_system.h"

#include "engine/core/linker.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <climits>

namespace vc::audio {

namespace {

// Fade rate per second of a transition; 0 switches at once.
float fadeRateOf(uint8_t transition) {
    switch (transition) {
    case 3: return 1.0f;
    case 4: return 3.0f;
    case 5: return 0.2f;
    default: return 0.0f;
    }
}

} // namespace

std::shared_ptr<const ItModule> AudioSystem::musicModule(UMusic* object) {
    if (!object) return {};
    if (auto found = musicCache.find(object); found != musicCache.end()) return found->second;
    auto module = std::make_shared<ItModule>();
    ++musicParses;
    std::shared_ptr<const ItModule> result;
    if (module->load(object->data.data(), object->data.size())) result = std::move(module);
    // A failure is remembered too, so broken data is parsed only once.
    musicCache.emplace(object, result);
    return result;
}

void AudioSystem::playMusic(UMusic* object, uint8_t section, uint8_t transition) {
    if (!initialised) return;
    UMusic* current;
    {
        std::lock_guard lock(mutex);
        current = music.music;
    }
    // Parsing and building a player happen outside the lock: the device keeps mixing meanwhile.
    std::unique_ptr<ModulePlayer> player;
    if (object && object != current && useDigitalMusic) {
        objects::ensureLoaded(object);
        if (std::shared_ptr<const ItModule> module = musicModule(object))
            player = std::make_unique<ModulePlayer>(std::move(module), int(std::min<uint32_t>(outputRate, INT_MAX)));
    }
    const float rate = fadeRateOf(transition);
    std::lock_guard lock(mutex);
    music.pendingMusic = object;
    music.pendingSection = section;
    music.pendingPlayer = std::move(player);
    music.switchPending = true;
    // A request during a fade keeps the level reached and only changes target and rate.
    if (rate != 0.0f && music.player && music.active)
        music.fadeRate = rate;
    else
        switchPendingMusic();
}

void AudioSystem::switchPendingMusic() {
    // Only the same object keeps its player: a request for none silences
    // also a player whose music object has been erased.
    if (music.pendingMusic != music.music || !music.pendingMusic)
        music.player = std::move(music.pendingPlayer);
    music.pendingPlayer.reset();
    music.music = music.pendingMusic;
    music.section = music.pendingSection;
    music.switchPending = false;
    music.fadeLevel = 1.0f;
    music.fadeRate = 0.0f;
    music.active = music.section != 255 && music.player;
    if (music.active) music.player->jumpToOrder(music.section);
}

MusicState AudioSystem::musicState() {
    std::lock_guard lock(mutex);
    MusicState state;
    state.music = music.music;
    state.section = music.section;
    if (music.player && music.active) {
        state.order = music.player->order();
        state.row = music.player->row();
        state.fadeLevel = music.fadeLevel;
    }
    state.switchPending = music.switchPending;
    return state;
}

} // namespace vc::audio
