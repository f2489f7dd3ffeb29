/*
 * Runs the life cycle of the audio system: it reads the configuration, finds something to ask for
 * blocks of samples, and takes it all down again. Blocks are pulled by SDL's device thread through
 * deviceCallback or, when no device opens, by a silent thread that discards them. Both go through
 * dataCallback, which mixes under the mutex; offline mode starts neither and is mixed through
 * mixOffline. Shutdown ends the pulling thread before clearState frees the voices, because
 * clearState takes no lock.
 */
#include "engine/audio/audio_system.h"

#include "engine/core/config_store.h"
#include "engine/core/erasure.h"
#include "engine/resources/resource_classes.h"
#include "engine/world/world_services.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

namespace vc::audio {

namespace {

FlickerSource flickerSlot = nullptr;
// Set once the teardown has run: an erase after it must not reach the system.
std::atomic<bool> tornDown{false};

// A frame is two 4-byte floats, so 4100 bytes give 512 frames and a tail of 4 bytes to silence.
void SDLCALL deviceCallback(void* user, Uint8* stream, int length) {
    const uint32_t frames = uint32_t(length) / 8;
    static_cast<AudioSystem*>(user)->dataCallback(reinterpret_cast<float*>(stream), frames);
    // A length that is no whole number of frames gets its tail silenced too.
    std::memset(stream + size_t(frames) * 8, 0, size_t(length) - size_t(frames) * 8);
}

// Only the first character counts: "True", "t" and "1" are on; "yes", "on" and an empty value are
// off.
bool configFlag(const std::string& value) {
    return !value.empty() && (value[0] == 'T' || value[0] == 't' || value[0] == '1');
}

// Text that starts with no number gives 0, and anything after the number is ignored.
float configFloat(const std::string& value) {
    return float(std::strtod(value.c_str(), nullptr));
}

} // namespace

void setFlickerSource(FlickerSource source) {
    flickerSlot = source;
}

FlickerSource flickerSource() {
    return flickerSlot;
}

AudioSystem::AudioSystem() = default;

AudioSystem& AudioSystem::instance() {
    static AudioSystem system;
    // A function-local static, so the hooks are registered once, after the system has been
    // constructed.
    static const bool listening = [] {
        objects::addEraseListener([](const std::unordered_set<UObject*>& erased) {
            if (!tornDown.load()) AudioSystem::instance().onObjectErased(erased);
        });
        worldServices().stopActorSounds = [](UObject* actor) {
            if (!tornDown.load()) AudioSystem::instance().stopActorSounds(actor);
        };
        return true;
    }();
    static_cast<void>(listening);
    return system;
}

AudioSystem::~AudioSystem() {
    // The device thread must be gone before the voices it mixes are freed.
    shutdown();
    stopDecodeThread();
    // The flag is a namespace-scope atomic with a trivial destructor, so the hooks can still read
    // it once the system is gone.
    tornDown.store(true);
}

// A missing key leaves its field as it was, so values from an earlier read survive.
void AudioSystem::readConfig() {
    const ConfigFile& ini = config::gameIni();
    const std::string section = ini.get("Engine.Engine", "AudioDevice").value_or(kDefaultSection);
    auto read = [&](const char* key) { return ini.get(section, key); };
    if (auto value = read("EffectsChannels")) {
        // Text without a number parses as 0 and becomes 1 channel; 100 becomes 64.
        const long channels = std::strtol(value->c_str(), nullptr, 10);
        effectsChannels = int32_t(std::clamp(channels, 1L, 64L));
    }
    if (auto value = read("AmbientFactor")) ambientFactor = configFloat(*value);
    if (auto value = read("DopplerSpeed")) dopplerSpeed = configFloat(*value);
    if (auto value = read("UseReverb")) useReverb = configFlag(*value);
    if (auto value = read("UseDigitalMusic")) useDigitalMusic = configFlag(*value);
    if (auto value = read("Latency")) latency = configFloat(*value);
}

bool AudioSystem::openDevice() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec wanted{};
    wanted.freq = int(outputRate);
    wanted.format = AUDIO_F32SYS;
    wanted.channels = 2;
    wanted.samples = kBlockFrames;
    wanted.callback = deviceCallback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // No changes allowed: SDL converts, so the mix runs at the configured rate.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (id == 0) {
        // Balances the successful SDL_InitSubSystem, since shutdown only does so for an open
        // device.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device_ = id;
    ++deviceOpens;
    outputRate = uint32_t(obtained.freq);
    // SDL opens a device paused, so no callback runs until here and the first mix sees the settled
    // outputRate.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

bool AudioSystem::startSilentThread() {
    // silentLoop divides by the rate.
    if (outputRate == 0) outputRate = 44100;
    // An earlier stopSilentThread leaves this true, which would end the new thread at once.
    silentStop_ = false;
    try {
        silentThread_ = std::thread(&AudioSystem::silentLoop, this, outputRate);
    } catch (const std::system_error&) {
        return false;
    }
    silentThreadRunning = true;
    return true;
}

// Each deadline is counted from the start, not from the previous block, so rounding and late
// wake-ups don't add up. At 44100 Hz the second block is due after 512 / 44100 s, about 11.6 ms,
// and the 101st after 51200 / 44100 s, about 1.161 s.
void AudioSystem::silentLoop(uint32_t rate) {
    using Clock = std::chrono::steady_clock;
    std::vector<float> scratch(size_t(kBlockFrames) * 2);
    const Clock::time_point start = Clock::now();
    uint64_t frames = 0;
    std::unique_lock lock(silentMutex_);
    while (!silentStop_) {
        // Released while mixing, so a stop request needn't wait for the block and this lock is
        // never held together with mutex.
        lock.unlock();
        dataCallback(scratch.data(), kBlockFrames);
        lock.lock();
        frames += kBlockFrames;
        // The next block is due when the frames handed out have played.
        const auto due = start + std::chrono::ceil<Clock::duration>(
                                     std::chrono::duration<double>(double(frames) / double(rate)));
        silentWake_.wait_until(lock, due, [this] { return silentStop_; });
    }
}

void AudioSystem::stopSilentThread() {
    {
        // Setting the flag under the lock keeps the notification from falling between the loop's
        // check and its wait.
        std::lock_guard lock(silentMutex_);
        silentStop_ = true;
    }
    silentWake_.notify_all();
    if (silentThread_.joinable()) silentThread_.join();
    silentThreadRunning = false;
}

bool AudioSystem::init() {
    if (initialised) return true;
    readConfig();
    // The silent thread starts only if the device fails, so at most one thread pulls blocks.
    if (!openDevice() && !startSilentThread()) return false;
    initialised = true;
    offline = false;
    return true;
}

void AudioSystem::clearState() {
    voices.clear();
    reverb.configure(ReverbParameters{}, outputRate);
    currentReverb = ReverbParameters{};
    music.player.reset();
    music.pendingPlayer.reset();
    music.music = nullptr;
    music.section = -1;
    music.active = false;
    music.fadeLevel = 1.0f;
    music.fadeRate = 0.0f;
    music.switchPending = false;
    music.pendingMusic = nullptr;
    music.pendingSection = -1;
    listener = Listener{};
    soundCache.clear();
    // Decodes in flight finish unclaimed.
    pendingDecodes.clear();
    musicCache.clear();
}

void AudioSystem::shutdown() {
    if (!initialised) return;
    if (!offline) {
        if (device_ != 0) {
            // Closing joins SDL's device thread.
            SDL_CloseAudioDevice(device_);
            device_ = 0;
            ++deviceCloses;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
        if (silentThreadRunning) stopSilentThread();
    }
    initialised = false;
    offline = false;
    clearState();
}

bool AudioSystem::initOffline(uint32_t rate) {
    if (initialised) shutdown();
    readConfig();
    // Sounds and music can be cached while the system isn't running, when the shutdown above is
    // skipped.
    soundCache.clear();
    pendingDecodes.clear();
    musicCache.clear();
    initialised = true;
    offline = true;
    outputRate = rate;
    return true;
}

void AudioSystem::dataCallback(float* output, uint32_t frames) {
    std::lock_guard lock(mutex);
    mix(output, frames);
    float loudest = loudestOutput.load();
    // Two samples per frame, counted in 64 bits so that doubling a large frame count can't wrap.
    for (uint64_t i = 0; i < uint64_t(frames) * 2; ++i)
        loudest = std::max(loudest, std::fabs(output[i]));
    loudestOutput.store(loudest);
    callbackCalls.fetch_add(1);
    callbackFrames.fetch_add(frames);
}

// Leaves the callback counters and the loudest sample untouched.
void AudioSystem::mixOffline(float* output, uint64_t frames) {
    std::lock_guard lock(mutex);
    mix(output, frames);
}

void AudioSystem::setVolumes(float sound, float music, float speech) {
    // fmax returns the other operand for a NaN, so the order matters: NaN becomes 0, 1.5 becomes
    // 1.
    auto unit = [](float value) { return std::fmin(std::fmax(value, 0.0f), 1.0f); };
    std::lock_guard lock(mutex);
    soundVolume = unit(sound);
    musicVolume = unit(music);
    speechVolume = unit(speech);
}

ReverbParameters AudioSystem::reverbParameters() {
    std::lock_guard lock(mutex);
    return currentReverb;
}

// Voices are only marked or detached here, not removed. One that loses its actor plays on unless
// it is ambient, and one that loses its sound plays on if it already has its samples.
void AudioSystem::onObjectErased(const std::unordered_set<UObject*>& erased) {
    std::lock_guard lock(mutex);
    for (Voice& voice : voices) {
        if (voice.actor && erased.count(voice.actor)) {
            if (voice.ambient) voice.stopping = true;
            voice.actor = nullptr;
        }
        if (voice.sound && erased.count(voice.sound)) {
            voice.sound = nullptr;
            // Nothing will bring its samples now.
            if (voice.waiting) voice.stopping = true;
        }
    }
    // The maps are keyed by address, so a stale entry could be taken for a new object allocated at
    // the same place.
    std::erase_if(soundCache, [&](const auto& entry) { return erased.count(entry.first) != 0; });
    std::erase_if(pendingDecodes, [&](const auto& entry) { return erased.count(entry.first) != 0; });
    std::erase_if(musicCache, [&](const auto& entry) { return erased.count(entry.first) != 0; });
    // Only the object pointers are dropped; the players stay in place.
    if (music.music && erased.count(music.music)) music.music = nullptr;
    if (music.pendingMusic && erased.count(music.pendingMusic)) music.pendingMusic = nullptr;
}

} // namespace vc::audio
