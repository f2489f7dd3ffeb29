#pragma once

#include "engine/audio/it_module.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vc::audio {

// One of the player's 64 channels; the values after a reset are the defaults.
struct ModuleChannel {
    const ItSample* sample = nullptr;
    const ItInstrument* instrument = nullptr;
    uint8_t lastInstrument = 0;
    int16_t note = 60;
    double position = 0.0;
    int8_t direction = 1;
    bool active = false;
    bool keyReleased = false;
    double frequency = 0.0;
    double targetFrequency = 0.0;
    double outputFrequency = 0.0;
    int32_t volume = 32767;
    // Bits 0 to 14 the position (0 left, 16384 centre, 32767 right), bit 15 surround.
    int32_t pan = 16384;
    float targetLeft = 0.0f;
    float targetRight = 0.0f;
    float currentLeft = 0.0f;
    float currentRight = 0.0f;
    uint8_t command = 0;
    uint8_t parameter = 0;
    uint8_t volumeColumn = 255;
    uint8_t portamentoSpeed = 0;
    uint8_t vibratoSpeed = 0;
    uint8_t vibratoDepth = 0;
    uint8_t vibratoPosition = 0;
    uint8_t vibratoWaveform = 0;
    int32_t vibratoOffset = 0;
    uint8_t sampleOffset = 0;
    int32_t noteCutTick = -1;
    int32_t noteDelayTick = -1;
    ItCell delayedCell;
    int32_t patternLoopRow = 0;
    int32_t patternLoopCount = 0;
    // Volume, pan and pitch envelope positions in ticks.
    std::array<int32_t, 3> envelopePosition{};
    int32_t fadeVolume = 32767;
    bool fading = false;
};

// The effect arithmetic, shared by the row and tick steps.
// 2^((note - 60) / 12) times the sample's C5 speed (8363 without a sample).
double noteFrequency(int note, const ItSample* sample);
// Multiplies by 2^(units / 768), clamped to [1, 1 000 000].
double slideFrequency(double frequency, int units);
// Moves towards the target by 2^(speed * 4 / 768) without passing it.
double tonePortamento(double frequency, double target, int speed);
// Adds delta, clamped to [0, 32767].
int32_t volumeSlide(int32_t volume, int32_t delta);
// The Q test: y != 0 and the tick a multiple of y restarts the sample.
bool retrigger(ModuleChannel& channel, uint8_t parameter, int tick);

// Plays one module into stereo float frames at the output rate. Pure: no
// device and no lock; the caller serialises the calls.
class ModulePlayer {
public:
    static constexpr int kChannels = 64;

    ModulePlayer(std::shared_ptr<const ItModule> module, int outputRate);
    ~ModulePlayer();
    ModulePlayer(const ModulePlayer&) = delete;
    ModulePlayer& operator=(const ModulePlayer&) = delete;

    // Renders frames of interleaved left/right floats, replacing output's content.
    void mix(float* output, int frames);

    // Resets the channels and the header defaults and plays from the order.
    void restart(int order);
    // Continues from the order, keeping the channels' settings, speed and tempo.
    void jumpToOrder(int order);
    void applyHeaderDefaults();
    void findPlayableOrder();

    int order() const { return order_; }
    int row() const { return row_; }
    int tick() const { return tick_; }
    int speed() const { return speed_; }
    int tempo() const { return tempo_; }
    int ticksPerRow() const { return ticksPerRow_; }
    double framesUntilNextTick() const { return framesUntilNextTick_; }
    const ItPattern* currentPattern() const;
    const ItModule& module() const { return *module_; }
    ModuleChannel& channel(int index) { return channels_[size_t(index)]; }
    const ModuleChannel& channel(int index) const { return channels_[size_t(index)]; }

    // The steps of rendering.
    void processTick();
    void readRow();
    void readCell(int channel, const ItCell& cell);
    void advanceRow();
    void triggerNote(int channel, const ItCell& cell);
    void applyVolumeColumn(int channel);
    void applyRowEffect(int channel);
    void applyTickEffect(int channel);
    // Envelope value at the channel's position slot, advancing the slot.
    int32_t envelopeValue(ModuleChannel& channel, const ItEnvelope& envelope, int slot, int32_t fallback,
                          int32_t scale) const;
    void channelOutput();
    void updateChannelOutput(int channel);
    void mixChannel(ModuleChannel& channel, float* output, int frames) const;

private:
    void changePattern();

    std::shared_ptr<const ItModule> module_;
    int outputRate_;
    std::array<ModuleChannel, kChannels> channels_;
    int order_ = 0;
    int row_ = 0;
    int tick_ = 0;
    int speed_ = 6;
    int tempo_ = 125;
    int patternDelay_ = 0;
    int ticksPerRow_ = 6;
    int breakRow_ = -1;
    int jumpOrder_ = -1;
    int loopJumpRow_ = -1;
    double framesUntilNextTick_ = 0.0;
};

} // namespace vc::audio
