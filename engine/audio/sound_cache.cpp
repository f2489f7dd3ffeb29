// The sound cache and the entry point that starts a sound.

#include "engine/audio/audio_system.h"

#include "engine/resources/resource_classes.h"

namespace vc::audio {

namespace {

uint64_t sampleBytes(const std::shared_ptr<const DecodedSound>& sound) {
    return sound ? sound->samples.size() * sizeof(float) + sound->samples16.size() * sizeof(int16_t) : 0;
}

} // namespace

std::shared_ptr<const DecodedSound> AudioSystem::soundFor(USound* sound) {
    if (!sound) return {};
    collectDecodedSounds();
    if (auto found = soundCache.find(sound); found != soundCache.end()) {
        found->second.lastUse = ++soundUses;
        return found->second.sound;
    }
    if (soundDecoding(sound)) return {};
    ++soundDecodes;
    const SoundShape shape = soundShape(sound->data.data(), sound->data.size());
    if (shape.samples <= inlineDecodeSamples) {
        std::shared_ptr<const DecodedSound> decoded = decodeSound(sound->data.data(), sound->data.size());
        storeSound(sound, decoded);
        return decoded;
    }
    // A long decode must not stall the frame: the thread does it and the
    // next collect after it stores the result.
    const uint64_t ticket = nextTicket_++;
    pendingDecodes[sound] = {ticket, float(shape.duration())};
    {
        std::lock_guard lock(decodeMutex_);
        decodeJobs_.push_back({sound, ticket, sound->data});
        if (!decodeThread_.joinable()) {
            decodeStop_ = false;
            decodeThread_ = std::thread([this] { decodeLoop(); });
        }
    }
    decodeWake_.notify_one();
    return {};
}

void AudioSystem::storeSound(USound* sound, std::shared_ptr<const DecodedSound> decoded) {
    if (decoded) sound->duration = float(decoded->duration());
    CachedSound& entry = soundCache[sound];
    entry.sound = std::move(decoded);
    entry.lastUse = ++soundUses;
    evictSounds(sound);
}

void AudioSystem::evictSounds(const USound* keep) {
    uint64_t total = 0;
    for (const auto& [object, entry] : soundCache)
        total += sampleBytes(entry.sound);
    // Oldest first; the sound just stored stays even when it alone is over.
    while (total > soundCacheBytes) {
        auto oldest = soundCache.end();
        for (auto it = soundCache.begin(); it != soundCache.end(); ++it)
            if (it->first != keep && it->second.sound &&
                (oldest == soundCache.end() || it->second.lastUse < oldest->second.lastUse))
                oldest = it;
        if (oldest == soundCache.end()) break;
        total -= sampleBytes(oldest->second.sound);
        soundCache.erase(oldest);
    }
}

void AudioSystem::decodeLoop() {
    std::unique_lock lock(decodeMutex_);
    for (;;) {
        decodeWake_.wait(lock, [&] { return decodeStop_ || !decodeJobs_.empty(); });
        if (decodeStop_) return;
        DecodeJob job = std::move(decodeJobs_.front());
        decodeJobs_.pop_front();
        decodeBusy_ = true;
        lock.unlock();
        std::shared_ptr<const DecodedSound> decoded = decodeSound(job.bytes.data(), job.bytes.size());
        std::vector<uint8_t>().swap(job.bytes);
        lock.lock();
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
        results.swap(decodeResults_);
    }
    for (DecodeResult& result : results) {
        // A result whose object was erased, or whose request the shutdown
        // forgot, has no taker.
        auto pending = pendingDecodes.find(result.sound);
        if (pending == pendingDecodes.end() || pending->second.ticket != result.ticket) continue;
        pendingDecodes.erase(pending);
        storeSound(result.sound, result.decoded);
        std::lock_guard lock(mutex);
        for (Voice& voice : voices) {
            if (!voice.waiting || voice.sound != result.sound) continue;
            voice.waiting = false;
            voice.decoded = result.decoded;
            if (voice.decoded) computeGains(voice);
            else voice.stopping = true;
        }
    }
}

float AudioSystem::soundDuration(USound* sound) {
    const std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
    if (decoded) return float(decoded->duration());
    auto pending = pendingDecodes.find(sound);
    return pending != pendingDecodes.end() ? pending->second.duration : 0.0f;
}

uint32_t AudioSystem::playSound(USound* sound, UObject* actor, int32_t slot, const Vector& location, bool spatial,
                                bool noOverride, float volume, float radius, float pitch) {
    if (!initialised || !sound) return 0;
    std::shared_ptr<const DecodedSound> decoded = soundFor(sound);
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
    voice.radius = radius > 0.0f ? radius : 1600.0f;
    computeGains(voice);
    return allocateVoice(std::move(voice), noOverride);
}

} // namespace vc::audio
