// The sound cache and the entry point that starts a sound.

#include "engine/audio/audio_system.h"

#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <unordered_set>

namespace vc::audio {

namespace {

uint64_t sampleBytes(const std::shared_ptr<const DecodedSound>& sound) {
    return sound ? sound->samples.size() * sizeof(float) + sound->samples16.size() * sizeof(int16_t) : 0;
}

// What a sound of that many samples takes: each as a float and as 16 bits.
constexpr uint64_t kBytesPerSample = sizeof(float) + sizeof(int16_t);

} // namespace

// Returns the samples if they are at hand or short enough to decode here. Null means a decode
// under way, one that failed, or a sound with no room; playSound and soundDuration tell these
// apart through the pending and cached entries.
std::shared_ptr<const DecodedSound> AudioSystem::soundFor(USound* sound) {
    if (!sound) return {};
    collectDecodedSounds();
    if (auto found = soundCache.find(sound); found != soundCache.end()) {
        CachedSound& entry = found->second;
        // Nonzero unplacedBytes marks an entry that had no room. It is dropped and decoded again
        // only once the room suffices; a failed decode has 0 here and keeps returning null.
        if (entry.unplacedBytes == 0 || entry.unplacedBytes > soundRoom()) {
            entry.lastUse = ++soundUses;
            return entry.sound;
        }
        soundCache.erase(found);
    }
    if (soundDecoding(sound)) return {};
    const SoundShape shape = soundShape(sound->data.data(), sound->data.size());
    // What the header announces must fit beside the voices' samples before
    // anything is decoded; what the decode gives is checked again when stored.
    const uint64_t bytes = shape.announced * kBytesPerSample;
    if (bytes > soundRoom()) {
        CachedSound& entry = soundCache[sound];
        entry.unplacedBytes = bytes;
        entry.unplacedDuration = float(shape.duration());
        entry.lastUse = ++soundUses;
        return {};
    }
    ++soundDecodes;
    if (shape.samples <= inlineDecodeSamples)
        return storeSound(sound, decodeSound(sound->data.data(), sound->data.size()));
    // A long decode must not stall the frame: the thread does it and the
    // next collect after it stores the result.
    const uint64_t ticket = nextTicket_++;
    // The announced bytes count as committed from now on, so later requests see less room before
    // this decode is done.
    pendingDecodes[sound] = {ticket, float(shape.duration()), bytes};
    {
        std::lock_guard lock(decodeMutex_);
        // The job carries its own copy of the bytes, so the thread never reads the sound object;
        // its pointer only serves as a key.
        decodeJobs_.push_back({sound, ticket, sound->data});
        if (!decodeThread_.joinable()) {
            decodeStop_ = false;
            decodeThread_ = std::thread([this] { decodeLoop(); });
        }
    }
    decodeWake_.notify_one();
    return {};
}

// Caches a decode result, null included, and makes room for it. Returns null if the decode failed
// or the sound does not fit.
std::shared_ptr<const DecodedSound> AudioSystem::storeSound(USound* sound,
                                                            std::shared_ptr<const DecodedSound> decoded) {
    if (decoded) sound->duration = float(decoded->duration());
    CachedSound& entry = soundCache[sound];
    entry = CachedSound(std::move(decoded));
    entry.lastUse = ++soundUses;
    // A failed decode stays, never tried again.
    if (!entry.sound || evictSounds(sound)) return entry.sound;
    // The voices hold too much for it now: it waits without its samples.
    entry.unplacedBytes = std::max<uint64_t>(sampleBytes(entry.sound), 1);
    // Keeps the length for soundDuration once the samples are gone. The byte count above is at
    // least 1, since 0 would make soundFor treat the entry as settled.
    entry.unplacedDuration = sound->duration;
    entry.sound.reset();
    return {};
}

// Adds up the samples the voices hold and records them in the set, so a sound shared by two voices
// counts once and callers can skip it later.
uint64_t AudioSystem::playingSampleBytes(std::unordered_set<const DecodedSound*>& playing) {
    uint64_t total = 0;
    std::lock_guard lock(mutex);
    for (const Voice& voice : voices)
        if (voice.decoded && playing.insert(voice.decoded.get()).second) total += sampleBytes(voice.decoded);
    return total;
}

// The bytes eviction cannot free: what voices hold plus what pending decodes have announced.
uint64_t AudioSystem::committedSampleBytes(std::unordered_set<const DecodedSound*>& playing) {
    uint64_t total = playingSampleBytes(playing);
    for (const auto& [object, pending] : pendingDecodes)
        total += pending.bytes;
    return total;
}

uint64_t AudioSystem::soundRoom() {
    std::unordered_set<const DecodedSound*> playing;
    const uint64_t committed = committedSampleBytes(playing);
    // Voices may hold more than the limit; the comparison keeps the unsigned subtraction from
    // wrapping to a huge room.
    return committed < soundCacheBytes ? soundCacheBytes - committed : 0;
}

uint64_t AudioSystem::heldSampleBytes() {
    std::unordered_set<const DecodedSound*> held;
    uint64_t total = playingSampleBytes(held);
    for (const auto& [object, entry] : soundCache)
        if (entry.sound && held.insert(entry.sound.get()).second) total += sampleBytes(entry.sound);
    return total;
}

// Erases the least recently used samples until the total fits, and returns false if it cannot.
// With a limit of 100, 30 playing, 50 for `keep` and 40 in others, fixed is 80 and total 120, so
// the 40 go. The entry of `keep` is never erased, as storeSound still uses it afterwards.
bool AudioSystem::evictSounds(const USound* keep) {
    std::unordered_set<const DecodedSound*> playing;
    uint64_t fixed = committedSampleBytes(playing);
    uint64_t total = fixed;
    for (const auto& [object, entry] : soundCache) {
        if (!entry.sound || playing.count(entry.sound.get())) continue;
        total += sampleBytes(entry.sound);
        if (object == keep) fixed += sampleBytes(entry.sound);
    }
    // Even an otherwise empty cache would not be enough, so nothing is evicted in vain.
    if (fixed > soundCacheBytes) return false;
    // Oldest first; a sound a voice plays frees nothing when it goes.
    while (total > soundCacheBytes) {
        auto oldest = soundCache.end();
        for (auto it = soundCache.begin(); it != soundCache.end(); ++it)
            if (it->first != keep && it->second.sound && !playing.count(it->second.sound.get()) &&
                (oldest == soundCache.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == soundCache.end()) break;
        total -= sampleBytes(oldest->second.sound);
        soundCache.erase(oldest);
    }
    return true;
}

void AudioSystem::decodeLoop() {
    std::unique_lock lock(decodeMutex_);
    for (;;) {
        decodeWake_.wait(lock, [&] { return decodeStop_ || !decodeJobs_.empty(); });
        if (decodeStop_) return;
        DecodeJob job = std::move(decodeJobs_.front());
        decodeJobs_.pop_front();
        // Set before the lock is released, so waitForDecodes does not take the emptied queue for
        // finished work.
        decodeBusy_ = true;
        lock.unlock();
        std::shared_ptr<const DecodedSound> decoded = decodeSound(job.bytes.data(), job.bytes.size());
        std::vector<uint8_t>().swap(job.bytes);
        lock.lock();
        // The result is stored under the same lock that clears the busy flag, so whoever sees the
        // thread idle also finds the result.
        decodeResults_.push_back({job.sound, job.ticket, std::move(decoded)});
        decodeBusy_ = false;
        if (decodeJobs_.empty()) decodeIdle_.notify_all();
    }
}

void AudioSystem::stopDecodeThread() {
    {
        std::lock_guard lock(decodeMutex_);
        decodeStop_ = true;
        decodeJobs_.clear();
    }
    decodeWake_.notify_one();
    // Joined without the mutex, which the loop needs to finish. A decode in progress runs to its
    // end and still adds its result, so the results are cleared only after the join.
    if (decodeThread_.joinable()) decodeThread_.join();
    std::lock_guard lock(decodeMutex_);
    decodeResults_.clear();
    decodeStop_ = false;
}

void AudioSystem::waitForDecodes() {
    {
        std::unique_lock lock(decodeMutex_);
        decodeIdle_.wait(lock, [&] { return decodeJobs_.empty() && !decodeBusy_; });
    }
    collectDecodedSounds();
}

void AudioSystem::collectDecodedSounds() {
    std::vector<DecodeResult> results;
    {
        std::lock_guard lock(decodeMutex_);
        if (decodeResults_.empty()) return;
        // Taken out in one swap, so storing and evicting do not hold up the decode thread.
        results.swap(decodeResults_);
    }
    for (DecodeResult& result : results) {
        // A result whose object was erased, or whose request the shutdown
        // forgot, has no taker.
        auto pending = pendingDecodes.find(result.sound);
        if (pending == pendingDecodes.end() || pending->second.ticket != result.ticket) continue;
        // Erased before storing; otherwise evictSounds would count the sound twice, as pending and
        // as `keep`, and a sound of 60 could fail a limit of 100.
        pendingDecodes.erase(pending);
        const std::shared_ptr<const DecodedSound> stored = storeSound(result.sound, std::move(result.decoded));
        // Locked only after storeSound, which takes this mutex itself while adding up the voices'
        // samples.
        std::lock_guard lock(mutex);
        for (Voice& voice : voices) {
            if (!voice.waiting || voice.sound != result.sound) continue;
            voice.waiting = false;
            // Null here means the decode failed or its samples no longer fit, and the voice is
            // stopped instead of waiting on.
            voice.decoded = stored;
            if (voice.decoded) computeGains(voice);
            else voice.stopping = true;
        }
    }
}

// Asking for the duration may itself start a decode. Until samples exist, the answer is the length
// the header gave or the one kept with an unplaced entry.
float AudioSystem::soundDuration(USound* sound) {
    const std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
    if (decoded) return float(decoded->duration());
    if (auto pending = pendingDecodes.find(sound); pending != pendingDecodes.end()) return pending->second.duration;
    auto found = sound ? soundCache.find(sound) : soundCache.end();
    return found != soundCache.end() ? found->second.unplacedDuration : 0.0f;
}

uint32_t AudioSystem::playSound(USound* sound, UObject* actor, int32_t slot, const Vector& location, bool spatial,
                                bool noOverride, float volume, float radius, float pitch) {
    if (!initialised || !sound) return 0;
    std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
    // A sound still being decoded gets its voice at once, without samples; collectDecodedSounds
    // fills it in later. With neither samples nor a decode under way, no voice is made and the
    // result is 0.
    const bool waiting = !decoded && soundDecoding(sound);
    if (!decoded && !waiting) return 0;
    Voice voice;
    voice.decoded = std::move(decoded);
    voice.waiting = waiting;
    voice.sound = sound;
    voice.location = location;
    voice.actor = actor;
    voice.slot = slot;
    voice.pitch = pitch;
    voice.spatial = spatial;
    voice.step = 0x10000;
    // Only the level update positions a spatial voice; one without a place
    // (the editor's preview) would otherwise never be heard.
    voice.pending = spatial;
    voice.channel = -1;
    voice.doppler = 1.0f;
    voice.pan = 16383;
    voice.volume = volume < 0.0f ? 0.0f : volume;
    // A radius of zero, below zero or NaN falls back to 1600.
    voice.radius = radius > 0.0f ? radius : 1600.0f;
    // For a waiting voice the gains are computed again when its samples arrive.
    computeGains(voice);
    return allocateVoice(std::move(voice), noOverride);
}

} // namespace vc::audio
