/*
 * Plays an ItModule as interleaved stereo floats. mix cuts the request into slices that end at
 * tick boundaries; at each boundary processTick reads a row or continues its effects, works out a
 * frequency and two gains for each channel, and moves on to the next row when the ticks run out.
 * mixChannel then only resamples and adds, using the values the last tick left in the channel.
 * Volumes, pans and envelope values are 15-bit integers with 32767 as full scale, and bit 0x8000
 * of a pan marks surround.
 */
#include "engine/audio/module_player.h"

#include "engine/audio/pan_table.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vc::audio {

namespace {

// The numbers count effect letters from A = 1, so G is 7 and X is 24. Commands not listed here
// fall through to the default branches and do nothing.
constexpr uint8_t kSpeedCommand = 1, kJump = 2, kBreak = 3, kVolumeSlide = 4, kPortaDown = 5, kPortaUp = 6,
                  kTonePorta = 7, kVibrato = 8, kOffset = 15, kRetrigger = 17, kSpecial = 19, kTempo = 20,
                  kPan = 24;

// A pan byte or value of 0 to 64 as a pan position; 64 and above give 32767.
int32_t panPosition(int value) {
    return value >= 64 ? 32767 : value * 512;
}

int32_t defaultVolume(const ItSample& sample) {
    return sample.defaultVolume >= 64 ? 32767 : int32_t(sample.defaultVolume) * 512;
}

// A missing pattern counts as one row, so advanceRow leaves it after a single row instead of
// staying there.
int rowsOf(const ItPattern* pattern) {
    return pattern ? pattern->rows : 1;
}

} // namespace

// Note 60 plays at the sample's own c5Speed and 12 notes double it, so note 72 without a sample
// gives 16726.
double noteFrequency(int note, const ItSample* sample) {
    return std::exp2((note - 60) / 12.0) * (sample ? double(sample->c5Speed) : 8363.0);
}

// There are 768 units to an octave and so 64 to a semitone. The clamp keeps repeated slides from
// reaching zero or growing without limit.
double slideFrequency(double frequency, int units) {
    return std::clamp(frequency * std::exp2(units / 768.0), 1.0, 1000000.0);
}

// Moves by four units per speed step and stops exactly on the target from either side. Speed 16 is
// 64 units, one semitone per call, and speed 0 leaves the frequency alone.
double tonePortamento(double frequency, double target, int speed) {
    if (target <= 0 || frequency <= 0) return frequency;
    const double factor = std::exp2(speed * 4 / 768.0);
    if (frequency < target) return std::min(frequency * factor, target);
    return std::max(frequency / factor, target);
}

int32_t volumeSlide(int32_t volume, int32_t delta) {
    return std::clamp(volume + delta, 0, 32767);
}

// Restarts the sample on ticks divisible by the low nibble, so 3 acts on ticks 0, 3 and 6. A low
// nibble of 0 does nothing, which also avoids the division by zero.
bool retrigger(ModuleChannel& channel, uint8_t parameter, int tick) {
    const int y = parameter & 15;
    if (y == 0 || tick % y != 0) return false;
    channel.position = 0.0;
    channel.direction = 1;
    return true;
}

// A null module is replaced by an empty one, so the other methods use module_ without a check, and
// the rate is at least 1 because mixChannel divides by it.
ModulePlayer::ModulePlayer(std::shared_ptr<const ItModule> module, int outputRate)
    : module_(module ? std::move(module) : std::make_shared<const ItModule>()),
      outputRate_(std::max(outputRate, 1)) {
    restart(0);
}

ModulePlayer::~ModulePlayer() = default;

void ModulePlayer::applyHeaderDefaults() {
    // Speed is kept at 1 or more so that a row has ticks, and tempo at 32 or more because mix
    // divides by it.
    speed_ = module_->initialSpeed == 0 ? 1 : module_->initialSpeed;
    tempo_ = std::max<int>(module_->initialTempo, 32);
    for (int i = 0; i < kChannels; ++i) {
        const int c = module_->channelPan[size_t(i)];
        // Header value 32 gives 16384, the centre, while anything above 64 becomes surround at
        // 8192.
        channels_[size_t(i)].pan = c > 64 ? 0x8000 | 8192 : c == 64 ? 32512 : c * 512;
    }
}

void ModulePlayer::restart(int order) {
    // The channels are cleared first, because applyHeaderDefaults then writes the pans into them.
    channels_.fill(ModuleChannel{});
    applyHeaderDefaults();
    jumpToOrder(order);
}

// Stops the voices but keeps pan, volume and remembered effect parameters; restart is the one that
// clears those too. Setting framesUntilNextTick_ to zero makes the next mix call read the new row
// at once.
void ModulePlayer::jumpToOrder(int order) {
    for (ModuleChannel& c : channels_) {
        c.active = false;
        c.patternLoopRow = 0;
    }
    row_ = 0;
    tick_ = 0;
    patternDelay_ = 0;
    breakRow_ = -1;
    jumpOrder_ = -1;
    loopJumpRow_ = -1;
    ticksPerRow_ = speed_;
    framesUntilNextTick_ = 0.0;
    order_ = std::max(order, 0);
    findPlayableOrder();
}

// Moves order_ forward to the first entry that names an existing pattern, skipping others such as
// 254 and wrapping to 0 at 255 or the end of the list. With orders 0, 254, 1, 255, a start at 1
// lands on 2, and a start at 3 goes back to 0. The step limit ends the search when no entry is
// playable; order_ is then 0 and currentPattern returns null.
void ModulePlayer::findPlayableOrder() {
    const auto& orders = module_->orders;
    const int count = int(orders.size());
    if (order_ < 0 || order_ >= count || orders[size_t(order_)] == 255) order_ = 0;
    for (int step = 0; step <= count + 2; ++step) {
        // Passing order 0 restores speed, tempo and pans from the header, so a song that wraps
        // around starts again with its own settings.
        if (order_ == 0) applyHeaderDefaults();
        if (order_ < count) {
            const uint8_t entry = orders[size_t(order_)];
            if (entry <= 253 && entry < module_->patterns.size()) return;
        }
        ++order_;
        if (order_ >= count || orders[size_t(order_)] == 255) order_ = 0;
    }
    order_ = 0;
}

const ItPattern* ModulePlayer::currentPattern() const {
    const auto& orders = module_->orders;
    if (order_ < 0 || size_t(order_) >= orders.size()) return nullptr;
    const uint8_t entry = orders[size_t(order_)];
    if (entry > 253 || entry >= module_->patterns.size()) return nullptr;
    // A hand-built pattern whose cells do not cover its rows is not read.
    const ItPattern& pattern = module_->patterns[entry];
    return pattern.cells.size() >= size_t(pattern.rows) * ItPattern::kChannels ? &pattern : nullptr;
}

// Overwrites the buffer, which must hold two floats per frame. A null buffer or a frame count of
// zero or less returns without advancing the song.
void ModulePlayer::mix(float* output, int frames) {
    if (!output || frames <= 0) return;
    std::fill(output, output + 2 * size_t(frames), 0.0f);
    int done = 0;
    while (done < frames) {
        if (framesUntilNextTick_ <= 0) {
            processTick();
            // Added rather than assigned, so fractions carry over. At 48000 Hz and tempo 130 a
            // tick is 923.08 frames: the first slice takes 924 and leaves -0.92, so the next takes
            // 923 and the timing does not drift.
            framesUntilNextTick_ += outputRate_ * 2.5 / tempo_;
        }
        // At least one frame is mixed each time round, so the loop ends even when a tick is
        // shorter than a frame.
        const int n = std::max(1, int(std::min<double>(frames - done, std::ceil(framesUntilNextTick_))));
        for (ModuleChannel& c : channels_)
            if (c.active) mixChannel(c, output + 2 * size_t(done), n);
        framesUntilNextTick_ -= n;
        done += n;
    }
}

void ModulePlayer::processTick() {
    if (tick_ == 0) {
        patternDelay_ = 0;
        readRow();
        // Worked out after readRow, since the row may change both the speed and the delay. Speed 6
        // with a delay of 2 gives 18 ticks, during which the row is read once.
        ticksPerRow_ = (patternDelay_ + 1) * speed_;
    } else {
        for (int i = 0; i < kChannels; ++i) {
            // Channels with the top bit set in their header pan are muted: neither their cells nor
            // their effects are processed.
            if (module_->channelPan[size_t(i)] & 0x80) continue;
            ModuleChannel& c = channels_[size_t(i)];
            // A delay that is not below the row's tick count never matches, and readCell clears it
            // on the next row, so that note is lost.
            if (tick_ == c.noteDelayTick) {
                c.noteDelayTick = -1;
                triggerNote(i, c.delayedCell);
                c.volumeColumn = c.delayedCell.volume;
                applyVolumeColumn(i);
            }
            if (c.noteCutTick >= 0 && tick_ >= c.noteCutTick) c.volume = 0;
            applyTickEffect(i);
        }
    }
    // Must come before advanceRow, which can reach order 0 and reset the pans while this tick
    // still has to sound.
    channelOutput();
    if (++tick_ >= ticksPerRow_) {
        tick_ = 0;
        advanceRow();
    }
}

void ModulePlayer::readRow() {
    // Jumps are valid for one row only. Channels are read in ascending order and overwrite these
    // fields, so the highest channel with a valid jump wins.
    breakRow_ = jumpOrder_ = loopJumpRow_ = -1;
    const ItPattern* pattern = currentPattern();
    if (!pattern || row_ < 0 || row_ >= pattern->rows) return;
    for (int i = 0; i < kChannels; ++i)
        if (!(module_->channelPan[size_t(i)] & 0x80)) readCell(i, pattern->cell(row_, i));
}

// The command is stored first because triggerNote checks it for tone portamento. The volume column
// then overrides the instrument's default volume, and the row effect comes last so that an offset
// or pan command is not undone by the new note.
void ModulePlayer::readCell(int index, const ItCell& cell) {
    ModuleChannel& c = channels_[size_t(index)];
    c.command = cell.command;
    c.parameter = cell.parameter;
    c.vibratoOffset = 0;
    c.volumeColumn = cell.volume;
    c.noteCutTick = -1;
    c.noteDelayTick = -1;
    if (cell.command == kSpecial && (cell.parameter >> 4) == 0xD && (cell.parameter & 15) != 0) {
        c.delayedCell = cell;
        c.noteDelayTick = cell.parameter & 15;
        return;
    }
    triggerNote(index, cell);
    applyVolumeColumn(index);
    applyRowEffect(index);
}

void ModulePlayer::changePattern() {
    for (ModuleChannel& c : channels_)
        c.patternLoopRow = 0;
}

// A pattern loop takes precedence over a jump or break in the same row. A jump alone starts at row
// 0 of its target, a break alone goes to the given row of the next order, and both together
// combine.
void ModulePlayer::advanceRow() {
    if (loopJumpRow_ >= 0) {
        row_ = loopJumpRow_;
        loopJumpRow_ = -1;
        return;
    }
    if (jumpOrder_ < 0 && breakRow_ < 0) {
        // At or past the count: a pattern of 0 rows, or none, still moves on.
        if (++row_ >= rowsOf(currentPattern())) {
            row_ = 0;
            ++order_;
            findPlayableOrder();
            changePattern();
        }
        return;
    }
    order_ = jumpOrder_ >= 0 ? jumpOrder_ : order_ + 1;
    // The new order has to be settled before the row is checked, because the row limit is that of
    // the pattern being entered.
    findPlayableOrder();
    row_ = std::max(breakRow_, 0);
    if (row_ >= rowsOf(currentPattern())) row_ = 0;
    changePattern();
}

// Negative notes mean none, 0 to 119 start or retarget a voice, and 120 upwards release the key.
// An instrument without a note only resets the volume, and a note without an instrument uses the
// last one given. A number that leads to no playable sample starts nothing and leaves the current
// voice running.
void ModulePlayer::triggerNote(int index, const ItCell& cell) {
    ModuleChannel& c = channels_[size_t(index)];
    const int note = cell.note;
    const uint8_t given = cell.instrument;
    if (given != 0) c.lastInstrument = given;
    const uint8_t number = given != 0 ? given : (note >= 0 ? c.lastInstrument : 0);

    if (note >= 120) {
        c.keyReleased = true;
        // Only an enabled volume envelope lets the note ring on and fade; without one the voice
        // stops here.
        if (c.instrument && (c.instrument->volumeEnvelope.flags & ItEnvelope::Enabled))
            c.fading = true;
        else
            c.active = false;
    } else if (note >= 0 && number != 0) {
        const ItSample* sample = nullptr;
        const ItInstrument* instrument = nullptr;
        int mapped = note;
        if (module_->usesInstruments()) {
            if (number <= module_->instruments.size()) {
                instrument = &module_->instruments[number - 1u];
                mapped = instrument->noteMap[size_t(note)];
                const uint8_t s = instrument->sampleMap[size_t(note)];
                if (s != 0 && s <= module_->samples.size()) sample = &module_->samples[s - 1u];
            }
        } else if (number <= module_->samples.size()) {
            sample = &module_->samples[number - 1u];
        }
        // A sample without frames counts as one without data.
        const bool playable = sample && sample->playable();
        // Tone portamento moves the target and leaves the sample, position and envelopes alone.
        // The target is based on the sample already sounding, so its c5Speed still applies.
        if (c.command == kTonePorta) {
            if (c.sample || playable) c.targetFrequency = noteFrequency(mapped, c.sample ? c.sample : sample);
        } else if (playable) {
            c.sample = sample;
            c.note = int16_t(mapped);
            c.instrument = instrument;
            c.frequency = c.targetFrequency = noteFrequency(mapped, sample);
            c.position = 0.0;
            c.direction = 1;
            c.active = true;
            c.keyReleased = false;
            c.fading = false;
            c.envelopePosition = {};
            c.fadeVolume = 32767;
            if (!(c.vibratoWaveform & 4)) c.vibratoPosition = 0;
            // A sample pan counts when its top bit is set and takes precedence; an instrument pan
            // counts when its top bit is clear. If neither applies, the channel keeps its pan.
            if (sample->defaultPan & 0x80)
                c.pan = panPosition(sample->defaultPan & 0x7F);
            else if (instrument && !(instrument->defaultPan & 0x80))
                c.pan = panPosition(instrument->defaultPan);
        }
    }
    // Comes after the branches so that it uses the sample just started. A note without an
    // instrument number keeps the channel's volume.
    if (given != 0 && c.sample) c.volume = defaultVolume(*c.sample);
}

void ModulePlayer::applyVolumeColumn(int index) {
    ModuleChannel& c = channels_[size_t(index)];
    if (c.volumeColumn <= 64) c.volume = c.volumeColumn == 64 ? 32512 : c.volumeColumn * 512;
}

void ModulePlayer::applyRowEffect(int index) {
    ModuleChannel& c = channels_[size_t(index)];
    const uint8_t p = c.parameter;
    const int x = p >> 4, y = p & 15;
    switch (c.command) {
    case kSpeedCommand:
        if (p != 0) speed_ = p;
        break;
    case kJump: {
        const auto& orders = module_->orders;
        const size_t end = std::find(orders.begin(), orders.end(), uint8_t(255)) - orders.begin();
        // Targets up to the first 255 entry or the end of the list are accepted. With ten orders
        // and no marker, 10 is taken and wraps to order 0, while 11 is ignored.
        if (p <= std::min<size_t>(end, 255)) jumpOrder_ = p;
        break;
    }
    case kBreak:
        // The two nibbles are read as decimal digits, so 0x12 means row 12.
        breakRow_ = x * 10 + y;
        break;
    case kVolumeSlide:
        // Fine slides act once, on the first tick: 0x3F raises the volume by 1536 and 0xF3 lowers
        // it by as much. Other values are left to applyTickEffect.
        if (y == 15 && x != 0)
            c.volume = volumeSlide(c.volume, x * 512);
        else if (x == 15 && y != 0)
            c.volume = volumeSlide(c.volume, -y * 512);
        break;
    case kPortaDown:
    case kPortaUp: {
        const int sign = c.command == kPortaUp ? 1 : -1;
        // Fine steps are four units each, so 0xF3 moves 12. Values from 0xE0 to 0xEF move single
        // units rounded to a multiple of four, so 0xE5 moves 4 and 0xE1 moves nothing.
        if (x == 15)
            c.frequency = slideFrequency(c.frequency, sign * y * 4);
        else if (x == 14)
            c.frequency = slideFrequency(c.frequency, sign * ((y + 2) >> 2) * 4);
        break;
    }
    case kTonePorta:
        if (p != 0) c.portamentoSpeed = p;
        break;
    case kVibrato:
        if (x != 0) c.vibratoSpeed = uint8_t(x);
        if (y != 0) c.vibratoDepth = uint8_t(y);
        break;
    case kOffset:
        if (p != 0) c.sampleOffset = p;
        if (c.sample && c.sample->playable())
            c.position = std::min(double(c.sample->data.size() - 1), double(c.sampleOffset) * 256.0);
        break;
    case kRetrigger:
        retrigger(c, p, tick_);
        break;
    case kSpecial:
        switch (x) {
        case 0x3:
            c.vibratoWaveform = uint8_t(y);
            break;
        case 0x8:
            c.pan = y * 2048 + 1024;
            break;
        case 0x9:
            c.pan = 0x8000 | 16384;
            break;
        case 0xB:
            // Parameter 0 marks the start row, and another value is the number of repeats. With 2
            // the counter goes 2, 1, 0 and jumps back twice, so the section is heard three times.
            if (y == 0) {
                c.patternLoopRow = row_;
            } else if (c.patternLoopCount == 0) {
                c.patternLoopCount = y;
                loopJumpRow_ = c.patternLoopRow;
            } else if (--c.patternLoopCount > 0) {
                loopJumpRow_ = c.patternLoopRow;
            }
            break;
        case 0xC:
            c.noteCutTick = y + 1;
            break;
        case 0xE:
            if (patternDelay_ == 0) patternDelay_ = y;
            break;
        default:
            break;
        }
        break;
    case kTempo:
        // The loaders turn parameters below 32 into vibrato; the floor keeps
        // a hand-built one from stopping the clock.
        if (p == 32)
            speed_ = 32;
        else
            tempo_ = std::max<int>(p, 32);
        break;
    case kPan:
        if (p < 128)
            c.pan = p * 256;
        else if (p == 128)
            c.pan = 32512;
        else if (p >= 132 && p <= 196)
            c.pan = 0x8000 | std::min((2 * p - 8) & 254, 127) * 256;
        else
            c.pan = 0x8000 | 16384;
        break;
    default:
        break;
    }
}

void ModulePlayer::applyTickEffect(int index) {
    ModuleChannel& c = channels_[size_t(index)];
    const uint8_t p = c.parameter;
    const int x = p >> 4, y = p & 15;
    switch (c.command) {
    case kVolumeSlide:
        if ((y == 15 && x != 0) || (x == 15 && y != 0)) break;
        // A down value wins over an up value, so 0x23 lowers the volume by 3 * 512 on each tick
        // after the first.
        c.volume = volumeSlide(c.volume, y != 0 ? -y * 512 : x * 512);
        break;
    case kPortaDown:
    case kPortaUp:
        // Values from 0xE0 are fine slides already done on the first tick. Below that, 16 moves 64
        // units, one semitone per tick.
        if (p <= 223) c.frequency = slideFrequency(c.frequency, (c.command == kPortaUp ? 4 : -4) * p);
        break;
    case kTonePorta:
        c.frequency = tonePortamento(c.frequency, c.targetFrequency, c.portamentoSpeed);
        break;
    case kVibrato: {
        // The position wraps at 256 and its top six bits index a 64-step wave, so speed 4
        // completes a cycle in 16 ticks.
        c.vibratoPosition = uint8_t((c.vibratoPosition + c.vibratoSpeed * 4) & 255);
        const int q = c.vibratoPosition >> 2;
        int w;
        switch (c.vibratoWaveform & 3) {
        case 1:
            w = int(std::lround(255 - q * 510.0 / 63));
            break;
        case 2:
            w = q < 32 ? 255 : -255;
            break;
        default:
            w = int(std::trunc(255 * std::sin(q * 2 * std::numbers::pi / 64)));
            break;
        }
        // In units of 3072 to the octave, so depth 8 at the peak of 255 gives 255, almost a
        // semitone.
        c.vibratoOffset = (c.vibratoDepth * 32 * w) >> 8;
        break;
    }
    case kRetrigger:
        retrigger(c, p, tick_);
        break;
    default:
        break;
    }
}

// Returns the value at the current position and then advances it by one tick, so it must be called
// once per tick for each slot. Outside the nodes the nearest end value holds. Between (0, 64) and
// (10, 0) at scale 512 the first value is capped at 32767, and tick 5 gives 16384.
int32_t ModulePlayer::envelopeValue(ModuleChannel& channel, const ItEnvelope& envelope, int slot,
                                    int32_t fallback, int32_t scale) const {
    const auto& nodes = envelope.nodes;
    if (!(envelope.flags & ItEnvelope::Enabled) || nodes.empty()) return fallback;
    int32_t& position = channel.envelopePosition[size_t(slot)];
    const int64_t d = position;
    auto scaled = [&](size_t i) { return std::min<int64_t>(int64_t(nodes[i].value) * scale, 32767); };

    int64_t value = scaled(nodes.size() - 1);
    if (d < nodes.front().tick) {
        value = scaled(0);
    } else {
        for (size_t i = 0; i + 1 < nodes.size(); ++i) {
            const int64_t t0 = nodes[i].tick, t1 = nodes[i + 1].tick;
            if (t0 <= d && d <= t1) {
                const int64_t a = scaled(i), b = scaled(i + 1);
                // 64-bit: ticks and scaled pan values make the product exceed 32 bits.
                value = t0 == t1 ? b : a + (d - t0) * (b - a) / (t1 - t0);
                break;
            }
        }
    }

    const int64_t next = d + 1;
    const size_t count = nodes.size();
    // The sustain section takes precedence over the loop until the key is released. Node indexes
    // are checked here because they come straight from the file.
    const bool sustain = (envelope.flags & ItEnvelope::Sustain) && !channel.keyReleased &&
                         envelope.sustainStart < count && envelope.sustainEnd < count;
    const bool loop =
        (envelope.flags & ItEnvelope::Looping) && envelope.loopStart < count && envelope.loopEnd < count;
    if (sustain) {
        position = nodes[envelope.sustainEnd].tick < next ? nodes[envelope.sustainStart].tick : int32_t(next);
    } else if (loop) {
        position = nodes[envelope.loopEnd].tick < next ? nodes[envelope.loopStart].tick : int32_t(next);
    } else {
        // Parks one tick past the last node, where the last value keeps being returned.
        position = nodes.back().tick < next ? nodes.back().tick + 1 : int32_t(next);
    }
    return int32_t(value);
}

void ModulePlayer::channelOutput() {
    for (int i = 0; i < kChannels; ++i) {
        ModuleChannel& c = channels_[size_t(i)];
        if (c.active && c.sample) {
            updateChannelOutput(i);
        } else {
            c.targetLeft = 0.0f;
            c.targetRight = 0.0f;
        }
    }
}

void ModulePlayer::updateChannelOutput(int index) {
    ModuleChannel& c = channels_[size_t(index)];
    double frequency = c.frequency * std::exp2(c.vibratoOffset / 3072.0);
    // The low 15 bits are the position, from 0 at the left to 32767 at the right.
    int64_t p = c.pan & 32767;
    const bool surround = c.pan & 0x8000;
    int64_t level;
    if (const ItInstrument* instrument = c.instrument) {
        int64_t v = envelopeValue(c, instrument->volumeEnvelope, 0, 32767, 512);
        const int64_t e = envelopeValue(c, instrument->panEnvelope, 1, 0, 1024);
        const int64_t h = envelopeValue(c, instrument->pitchEnvelope, 2, 0, 1);
        // The swing shrinks towards the edges: a full envelope moves a centred pan from 16384 to
        // 32766, but a pan of 0 does not move.
        const int64_t g = e * (16384 - std::abs(p - 16384));
        p = p + (((g >> 15) * 32767) >> 15);
        // Two envelope units make a semitone. With the Filter flag set the envelope still advances
        // but leaves the pitch alone.
        if (!(instrument->pitchEnvelope.flags & ItEnvelope::Filter)) frequency *= std::exp2(double(h) / 24.0);
        v = (v * 19686) >> 15;
        if (c.fading) {
            const int32_t step = instrument->fadeout < 1024 ? instrument->fadeout * 32 : 32767;
            // A fadeout of 256 takes 8192 per tick, so the level falls to 24575, 16383 and 8191,
            // and the fourth tick ends the voice.
            if (c.fadeVolume < step) {
                c.fadeVolume = 0;
                c.active = false;
                level = 0;
            } else {
                c.fadeVolume -= step;
                level = (v * c.fadeVolume) >> 15;
            }
        } else {
            level = (v * c.fadeVolume) >> 15;
        }
    } else {
        // Without an envelope or fade, the instrument branch and this one both come to 19684, so
        // the two kinds of module play equally loud.
        level = (int64_t(c.fadeVolume) * 19685) >> 15;
    }
    const int64_t l = (int64_t(c.volume) * level) >> 15;
    c.outputFrequency = frequency;
    const int64_t i = std::clamp<int64_t>(p, 0, 32767);
    constexpr float unit = 1.0f / 32768.0f;
    c.targetLeft = float((l * panTable[size_t(32767 - i)]) >> 15) * unit;
    c.targetRight = float((l * panTable[size_t(i)]) >> 15) * unit;
    // Surround is made by inverting the right side.
    if (surround) c.targetRight = -c.targetRight;
}

namespace {

// floor() without the library call for the positions a channel plays: below
// 2^52 a non-negative double truncates to its floor.
double floorOf(double position) {
    return position >= 0 && position < 0x1p52 ? double(int64_t(position)) : std::floor(position);
}

} // namespace

// Adds the channel to the output with linear interpolation, using the frequency and gains set by
// updateChannelOutput. Position, direction and current gains are written back at the end, so a
// slice continues where the last one stopped.
void ModulePlayer::mixChannel(ModuleChannel& c, float* output, int frames) const {
    const ItSample* sample = c.sample;
    if (!sample || sample->data.empty()) {
        c.active = false;
        return;
    }
    const float* data = sample->data.data();
    const int64_t last = int64_t(sample->data.size()) - 1;
    const double count = double(sample->data.size());
    // A loop must lie inside the data; the loaders make sure, hand-built models may not.
    const double loopEnd = std::min<double>(sample->loopEnd, count);
    const double loopStart = sample->loopStart;
    const bool loops = (sample->flags & ItSample::Loop) && loopStart < loopEnd;
    const bool pingPong = loops && (sample->flags & ItSample::PingPong);
    const double speed = c.outputFrequency / outputRate_;
    // Positions below this read two neighbouring frames with no wrap or clamp.
    const double plainEnd = loops ? loopEnd - 1 : double(last);

    // The channel's moving state lives in locals while mixing: the output
    // buffer could alias it otherwise, and every frame would reload it.
    double position = c.position;
    int direction = c.direction;
    double step = direction * speed;
    float left = c.currentLeft, right = c.currentRight;
    const float targetLeft = c.targetLeft, targetRight = c.targetRight;
    // Once a gain step changes neither gain, every later one in this call
    // changes nothing either (the targets stay put), so it is skipped.
    bool settled = false;
    auto stepGains = [&] {
        // Each frame covers 1/64 of the remaining distance, which smooths the jumps that a new
        // tick makes in the gains.
        const float nextLeft = left + (targetLeft - left) / 64.0f;
        const float nextRight = right + (targetRight - right) / 64.0f;
        settled = nextLeft == left && nextRight == right;
        left = nextLeft;
        right = nextRight;
    };
    bool active = true;
    // The plain stretch: positions inside [low, plainEnd) that move away from
    // the bound checks, frames read directly; the same arithmetic as the
    // general frame below. Returns the output after the last frame mixed.
    auto plain = [&]<bool Up, bool Settled>(float* out, const float* end, double low) {
        const float l = left, r = right;
#ifdef __SSE2__
        const __m128 gains = _mm_setr_ps(l, r, l, r);
#endif
        for (;;) {
#ifdef __SSE2__
            // Two settled frames a time while both read plainly (the data
            // must then be indexable by 32-bit integers).
            if constexpr (Settled && Up) {
                const double second = position + step;
                if (end - out >= 4 && second < plainEnd && plainEnd < 0x1p31) {
                    const __m128d at = _mm_setr_pd(position, second);
                    const __m128i index = _mm_cvttpd_epi32(at);
                    const __m128 fraction = _mm_cvtpd_ps(_mm_sub_pd(at, _mm_cvtepi32_pd(index)));
                    // Holds both 32-bit indexes, the first frame's in the low half and the
                    // second's in the high half.
                    const int64_t both = _mm_cvtsi128_si64(index);
                    const __m128 first = _mm_castsi128_ps(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + int32_t(both))));
                    const __m128 next = _mm_castsi128_ps(
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + (both >> 32))));
                    // s0 of both frames, then s1 of both.
                    const __m128 s0 = _mm_unpacklo_ps(first, next);
                    const __m128 v =
                        _mm_add_ps(s0, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(s0, s0), s0), fraction));
                    const __m128 mixed =
                        _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(gains, _mm_unpacklo_ps(v, v)));
                    _mm_storeu_ps(out, mixed);
                    out += 4;
                    // Advances by two additions rather than by 2 * step, so rounding matches the
                    // one-frame path.
                    position = second + step;
                    if (out == end || !(position < plainEnd)) return out;
                    continue;
                }
            }
#endif
            if constexpr (!Settled) stepGains();
            const int64_t j = int64_t(position);
            const float s0 = data[j];
            const float v = s0 + (data[j + 1] - s0) * float(position - double(j));
            out[0] += (Settled ? l : left) * v;
            out[1] += (Settled ? r : right) * v;
            out += 2;
            position += step;
            if (out == end || !(Up ? position < plainEnd : position >= low)) return out;
            if constexpr (!Settled)
                if (settled) return out;
        }
    };
    for (int f = 0; f < frames; ++f) {
        // The loop start bounds only backward play; going forward, the frames before the loop are
        // played once.
        const double low = pingPong && direction < 0 ? loopStart : 0.0;
        // The test on step is false only for NaN, which then takes the general path.
        if (position >= low && position < plainEnd && (step >= 0 || step < 0)) {
            float* out = output + 2 * f;
            const float* end = output + 2 * size_t(frames);
            const bool up = step >= 0;
            if (!settled)
                out = up ? plain.operator()<true, false>(out, end, low)
                         : plain.operator()<false, false>(out, end, low);
            if (settled && out != end && (up ? position < plainEnd : position >= low))
                out = up ? plain.operator()<true, true>(out, end, low)
                         : plain.operator()<false, true>(out, end, low);
            // Points at the last frame mixed, so the end and loop checks below still run for it
            // before the loop increments f.
            f = int((out - output) / 2) - 1;
        } else {
            if (!settled) stepGains();
            const double floor = floorOf(position);
            const int64_t j = floor > 0 ? (floor < count ? int64_t(floor) : last) : 0;
            const float s0 = data[std::min(j, last)];
            // In a loop from 100 to 200, frame 199 blends into frame 100. Without a loop the last
            // frame blends into itself.
            const int64_t next = loops && loopEnd <= double(j + 1) ? int64_t(loopStart) : j + 1;
            const float s1 = data[std::min(next, last)];
            const float v = s0 + (s1 - s0) * float(position - floor);
            output[2 * f] += left * v;
            output[2 * f + 1] += right * v;
            position += step;
        }

        if (!loops) {
            if (position >= count || !(position >= 0)) {
                active = false;
                break;
            }
        } else if (pingPong) {
            if (direction < 0 && position < loopStart) {
                direction = 1;
                step = speed;
                // Reflects at the bounds: with a loop from 100 to 200, 99.5 becomes 100.5 and
                // 200.5 becomes 198.5. The min and max keep a step longer than the loop inside it.
                position = std::min(loopEnd - 1, 2 * loopStart - position);
            } else if (direction > 0 && position >= loopEnd) {
                direction = -1;
                step = -speed;
                position = std::max(loopStart, 2 * loopEnd - position - 1);
            }
        } else if (position >= loopEnd) {
            // The remainder keeps the fraction and copes with steps longer than the loop: between
            // 100 and 200, 203.5 becomes 103.5 and 450 becomes 150.
            position = loopStart + std::fmod(position - loopStart, loopEnd - loopStart);
        }
    }
    c.position = position;
    c.direction = int8_t(direction);
    c.currentLeft = left;
    c.currentRight = right;
    c.active = active;
}

} // namespace vc::audio
