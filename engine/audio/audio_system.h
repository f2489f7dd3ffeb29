#pragma once

#include "engine/audio/decoded_sound.h"
#include "engine/audio/it_module.h"
#include "engine/audio/module_player.h"
#include "engine/audio/reverb.h"
#include "engine/audio/voice.h"
#include "engine/core/math_types.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vc {
class UMusic;
class UObject;
class USound;
} // namespace vc

namespace vc::audio {

// The renderer's light flicker of a light index.
using FlickerSource = float (*)(uint8_t);
void setFlickerSource(FlickerSource source);
FlickerSource flickerSource();

struct Listener {
    Vector panOrigin;
    Rotator viewRotation;
    Vector hearingPosition;
    Vector earPosition;
};

// The music the system plays and where a switch stands.
struct MusicControl {
    std::unique_ptr<ModulePlayer> player;
    std::unique_ptr<ModulePlayer> pendingPlayer;
    UMusic* music = nullptr;
    int32_t section = -1;
    bool active = false;
    float fadeLevel = 1.0f;
    float fadeRate = 0.0f;
    bool switchPending = false;
    UMusic* pendingMusic = nullptr;
    int32_t pendingSection = -1;
};

// Where the music stands, as the console and the music browser report it.
struct MusicState {
    // The current music object; null when none.
    UObject* music = nullptr;
    int32_t section = -1;
    // -1, -1 and 0 unless a player is rendered.
    int32_t order = -1;
    int32_t row = -1;
    float fadeLevel = 0.0f;
    bool switchPending = false;
};

// The process-wide audio system: the output device, the voices, the caches,
// the listener, the volumes and the music, all behind one mutex. The device
// thread only mixes; init and shutdown run on the main thread without the
// mutex (before the device thread exists, after it is gone). Nothing here
// throws but a failing lock.
class AudioSystem {
public:
    static constexpr uint32_t kBlockFrames = 512;
    static constexpr const char* kDefaultSection = "Tembrix.TembrixAudioSubsystem";

    // Made on first use; its teardown runs at exit.
    static AudioSystem& instance();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Opens the default output device, or starts the silent thread when
    // there is none; true when running afterwards (also when it already was).
    bool init();
    // Closes the device or stops the silent thread, then forgets every voice,
    // cache entry, the listener, reverb and music; keeps the configuration,
    // volumes, output rate and voice ids.
    void shutdown();
    // Runs without a device at the given rate, mixed only by mixOffline.
    bool initOffline(uint32_t rate);
    void readConfig();

    // The device's block: frames of interleaved stereo floats.
    void dataCallback(float* output, uint32_t frames);
    void mixOffline(float* output, uint64_t frames);
    // Renders one block of interleaved stereo frames: voices, reverb, music,
    // clamped to [-1, 1]. The caller holds the mutex.
    void mix(float* output, uint64_t frames);

    // Each clamped to [0, 1]; NaN counts as 0.
    void setVolumes(float sound, float music, float speech);
    ReverbParameters reverbParameters();

    // Called by the registry before objects are erased.
    void onObjectErased(const std::unordered_set<UObject*>& erased);

    // Voices.
    uint32_t allocateVoice(Voice voice, bool noOverride);
    void computeGains(Voice& voice) const;
    void stopActorSounds(UObject* actor);
    void stopSound(uint32_t id);
    bool isPlaying(uint32_t id);
    std::vector<VoiceSnapshot> voiceSnapshots();
    // The object's decoded sound from the cache, decoded on first use (a
    // failure is cached too and never retried); sets the object's duration.
    // A sound that may decode to more than inlineDecodeSamples is decoded on
    // the decode thread instead: null until it is ready (soundDecoding tells).
    // Null also while its samples find no room in the budget (soundCacheBytes).
    // Main thread only; works in every state. The object must be loaded.
    std::shared_ptr<const DecodedSound> soundFor(USound* sound);
    bool soundDecoding(USound* sound) const { return pendingDecodes.count(sound) != 0; }
    // Starts a voice of the sound for the actor (or none) in a slot 0 to 7;
    // its id, 0 when nothing plays (also when its samples find no room). A spatial voice waits for the next level
    // update to position it; any other is heard from the next block, or from
    // the block after its decode is collected.
    uint32_t playSound(USound* sound, UObject* actor, int32_t slot, const Vector& location, bool spatial,
                       bool noOverride, float volume, float radius, float pitch);
    // The sound's length in seconds; 0 when it cannot be decoded. While it
    // decodes or finds no room, the length its header announces within its
    // budget (or, once decoded, its samples' length).
    float soundDuration(USound* sound);
    // Moves the finished decodes into the cache and gives their waiting
    // voices the samples (a failed one stops them). Main thread; the level
    // update and soundFor call it.
    void collectDecodedSounds();
    // Waits until the decode thread has nothing left, then collects.
    void waitForDecodes();

    // The level update, once per frame with the camera's view: listener,
    // music requests, ambient sounds, voice positions, occlusion, Doppler
    // and the zone reverb; releases pending voices. Nothing when not running.
    void update(const Vector& viewLocation, const Rotator& viewRotation, float elapsed);

    // Music. The module of a music object, parsed once (a failure too) and
    // cached; main thread only.
    std::shared_ptr<const ItModule> musicModule(UMusic* object);
    // Plays the object (none: silence) from a section (255: silence) after
    // the fade a transition asks for (3, 4, 5), otherwise at once.
    void playMusic(UMusic* object, uint8_t section, uint8_t transition);
    // Makes the pending music current; the caller holds the mutex.
    void switchPendingMusic();
    MusicState musicState();

    bool initialised = false;
    bool offline = false;
    // The stand-in for a device when none can be opened.
    bool silentThreadRunning = false;
    uint32_t outputRate = 44100;
    int32_t effectsChannels = 16;
    float ambientFactor = 0.7f;
    float dopplerSpeed = 6500.0f;
    bool useReverb = true;
    bool useDigitalMusic = true;
    float latency = 40.0f;
    std::mutex mutex;
    std::vector<Voice> voices;
    // Never reset: ids stay unique for the life of the process.
    uint32_t nextVoiceId = 1;
    Listener listener;
    float soundVolume = 1.0f;
    float musicVolume = 1.0f;
    float speechVolume = 1.0f;
    MusicControl music;
    // Interleaved stereo blocks; they grow with the largest block and never shrink.
    std::vector<float> musicBuffer;
    std::vector<float> sendBuffer;
    Reverb reverb;
    ReverbParameters currentReverb;
    // A decoded sound (null: it failed, or found no room) and when it was last asked for.
    struct CachedSound {
        CachedSound() = default;
        CachedSound(std::shared_ptr<const DecodedSound> decoded) : sound(std::move(decoded)) {}
        std::shared_ptr<const DecodedSound> sound;
        uint64_t lastUse = 0;
        // Not 0 for a sound whose samples found no room: the bytes they take
        // (or, undecoded, may take); it is decoded again once that much is free.
        uint64_t unplacedBytes = 0;
        // Its length while it has no room.
        float unplacedDuration = 0.0f;
    };
    std::unordered_map<USound*, CachedSound> soundCache;
    // The samples of the cache and of the playing voices together, each sound
    // counted once, stay within this many bytes: the cache drops its least
    // recently used sounds that no voice plays, and a sound that still does
    // not fit is not decoded or played. Sounds in earshot may each decode to
    // hundreds of megabytes, while a level's sounds take a few tens.
    static constexpr uint64_t kSoundCacheBytes = uint64_t(256) << 20;
    uint64_t soundCacheBytes = kSoundCacheBytes;
    // The bytes of samples the cache and the voices hold, each sound once.
    uint64_t heldSampleBytes();
    // Sounds that may decode to more samples than this go to the decode
    // thread: a few seconds of audio decodes within a frame.
    static constexpr uint64_t kInlineDecodeSamples = uint64_t(1) << 18;
    uint64_t inlineDecodeSamples = kInlineDecodeSamples;
    // The sounds on the decode thread: their job's ticket and header length.
    struct PendingDecode {
        uint64_t ticket = 0;
        float duration = 0.0f;
        // The room its samples may take, kept for them until they come.
        uint64_t bytes = 0;
    };
    std::unordered_map<USound*, PendingDecode> pendingDecodes;
    uint64_t soundUses = 0;
    std::unordered_map<UMusic*, std::shared_ptr<const ItModule>> musicCache;

    // Seams for the tests: how often a device was opened and closed, and
    // what the device thread asked of dataCallback.
    uint32_t deviceOpens = 0;
    uint32_t deviceCloses = 0;
    std::atomic<uint64_t> callbackCalls{0};
    std::atomic<uint64_t> callbackFrames{0};
    // The loudest sample handed to the device since it was last reset to 0.
    std::atomic<float> loudestOutput{0.0f};
    // How often a music object's data was parsed.
    uint64_t musicParses = 0;
    // How often a sound object's data was decoded.
    uint64_t soundDecodes = 0;

private:
    AudioSystem();
    bool openDevice();
    bool startSilentThread();
    void stopSilentThread();
    void silentLoop(uint32_t rate);
    void clearState();
    // Caches the decode; the samples, or null when they find no room.
    std::shared_ptr<const DecodedSound> storeSound(USound* sound, std::shared_ptr<const DecodedSound> decoded);
    // Drops the least recently used sounds no voice plays until the samples
    // held fit in the budget with those of `keep`; false (dropping nothing)
    // when they cannot.
    bool evictSounds(const USound* keep);
    // The sounds the voices play and the bytes of their samples.
    uint64_t playingSampleBytes(std::unordered_set<const DecodedSound*>& playing);
    // Those bytes and the room promised to the decodes in flight.
    uint64_t committedSampleBytes(std::unordered_set<const DecodedSound*>& playing);
    // The budget left beside what the voices and the decodes in flight hold.
    uint64_t soundRoom();
    void decodeLoop();
    void stopDecodeThread();

    struct DecodeJob {
        USound* sound = nullptr;
        uint64_t ticket = 0;
        std::vector<uint8_t> bytes;
    };
    struct DecodeResult {
        USound* sound = nullptr;
        uint64_t ticket = 0;
        std::shared_ptr<const DecodedSound> decoded;
    };
    // The decode thread, started by the first sound it gets; its queue and
    // results behind decodeMutex_, never held together with mutex.
    std::thread decodeThread_;
    std::mutex decodeMutex_;
    std::condition_variable decodeWake_;
    std::condition_variable decodeIdle_;
    std::deque<DecodeJob> decodeJobs_;
    std::vector<DecodeResult> decodeResults_;
    bool decodeBusy_ = false;
    bool decodeStop_ = false;
    uint64_t nextTicket_ = 1;

    // The SDL device id; 0 when none is open.
    uint32_t device_ = 0;
    std::thread silentThread_;
    std::mutex silentMutex_;
    std::condition_variable silentWake_;
    bool silentStop_ = false;
};

} // namespace vc::audio
