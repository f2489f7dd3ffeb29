/*
 * Checks the reverb alone and inside the mixer. The values that configure derives are compared
 * with numbers worked out by hand, then process runs on an impulse beside a plain double-precision
 * model of the same six lines. The last test goes through the audio system, where the tail must
 * outlast its voice and stop at a new configure.
 */
#include "engine/audio/reverb.h"

#include "tests/audio/mix_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vc {
namespace {

using audio::Reverb;
using audio::ReverbParameters;
using test::AudioTest;

// Master gain, cutoff in Hz, six delays in seconds, six gains. None is 0, so the special cases in
// Configure do not arise.
ReverbParameters room() {
    ReverbParameters p;
    p.values = {0.8f, 5000.0f, 0.021f, 0.034f, 0.047f, 0.058f, 0.071f, 0.093f,
                0.3f, 0.35f, 0.4f, 0.45f, 0.5f, 0.55f};
    return p;
}

// The six lines in double precision, straight from their equations.
class ReferenceReverb {
public:
    ReferenceReverb(const ReverbParameters& p, double rate) {
        // 5000 Hz at 44100 gives c of about 0.243 and alpha of about 0.495. A cutoff of 0 gives
        // alpha 0.
        const double c = 1.0 - std::cos(6.282 * p.cutoff() / rate);
        alpha_ = std::sqrt(c * (c + 2.0)) - c;
        wet_ = p.masterGain();
        for (int k = 0; k < 6; ++k) {
            // Cut to whole frames: 0.021 s is 926. A delay must stay below the 16384 frames of the
            // ring, or the mask would shorten it.
            const double seconds = p.delay(k) == 0.0f ? 0.001 : double(p.delay(k));
            delay_[size_t(k)] = uint64_t(seconds * rate);
            h_[size_t(k)] = 1.0 - double(p.gain(k));
            ring_[size_t(k)].assign(16384, 0.0);
        }
    }

    // One frame: the wet left and right.
    std::pair<double, double> frame(double a, double b) {
        auto line = [&](int k, double x) {
            std::vector<double>& ring = ring_[size_t(k)];
            // The unsigned difference wraps: at i_ = 0 a delay of 926 reads slot 15458.
            const double t = ring[(i_ - delay_[size_t(k)]) & 16383];
            low_[size_t(k)] = alpha_ * t + (1.0 - alpha_) * low_[size_t(k)];
            // Only the feedback is low-passed; the output uses the unfiltered t.
            ring[i_] = low_[size_t(k)] * h_[size_t(k)] + x;
            return t * (1.0 - h_[size_t(k)] * h_[size_t(k)]) - h_[size_t(k)] * x;
        };
        // Both inputs are formed before left_ and right_ change, so each side hears the other's
        // previous frame.
        const double x0 = (a + right_) * 0.5, x1 = (b + left_) * 0.5;
        const double y0 = line(0, x0), y1 = line(1, x1);
        const double y2 = line(2, y0), y3 = line(3, y1);
        left_ = line(4, y2);
        right_ = line(5, y3);
        i_ = (i_ + 1) & 16383;
        return {left_ * wet_, right_ * wet_};
    }

private:
    double alpha_ = 0, wet_ = 0, left_ = 0, right_ = 0;
    uint64_t i_ = 0;
    std::array<uint64_t, 6> delay_{};
    std::array<double, 6> h_{}, low_{};
    std::array<std::vector<double>, 6> ring_;
};

TEST(Reverb, Configure) {
    Reverb reverb;
    ReverbParameters p = room();
    p.values[0] = 0.0f;
    reverb.configure(room(), 44100);
    // Master gain 0 must also drop the rings of the configure before it.
    reverb.configure(p, 44100);
    EXPECT_FALSE(reverb.isEnabled());
    EXPECT_TRUE(reverb.rings.empty());

    p = room();
    p.values[1] = 0.0f; // cutoff
    p.values[2] = 0.34f;
    p.values[3] = 0.0f; // delay 0: 1 ms
    p.values[8] = 0.0f; // gain 0
    p.values[9] = 0.25f;
    reverb.configure(p, 44100);
    EXPECT_TRUE(reverb.isEnabled());
    EXPECT_EQ(reverb.rings.size(), 98304u);
    EXPECT_EQ(reverb.delays[0], 14994u);
    EXPECT_EQ(reverb.delays[1], 44u);
    // Gain 0 counts as 0.001: 1 - 0.001 = 0.999 and 1 - 0.999 * 0.999 = 0.001999. Gain 0.25 gives
    // 0.75 and 1 - 0.5625 = 0.4375.
    EXPECT_EQ(reverb.feedbackCoefficients[0], 0.999f);
    EXPECT_EQ(reverb.outputCoefficients[0], -0.999f);
    EXPECT_EQ(reverb.delayedCoefficients[0], 0.001999f);
    EXPECT_EQ(reverb.feedbackCoefficients[1], 0.75f);
    EXPECT_EQ(reverb.outputCoefficients[1], -0.75f);
    EXPECT_EQ(reverb.delayedCoefficients[1], 0.4375f);
    EXPECT_EQ(reverb.alpha, 0.0f);
    EXPECT_EQ(reverb.alphaComplement, 1.0f);
    EXPECT_EQ(reverb.wetGain, 0.8f);
}

TEST(Reverb, ImpulseMatchesTheReferenceModel) {
    constexpr uint64_t frames = 2 * 44100;
    Reverb reverb;
    reverb.configure(room(), 44100);
    ReferenceReverb model(room(), 44100);
    std::vector<float> send(2 * frames, 0.0f), out(2 * frames, 0.0f);
    // Unequal sides reveal swapped channels. Frame 0 on the left is 0.5 * -0.7 * -0.6 * -0.5 * 0.8
    // = -0.084.
    send[0] = 1.0f;
    send[1] = 0.25f;
    // Odd blocks, so the ring position carries across calls.
    for (uint64_t done = 0; done < frames; done += 333)
        reverb.process(send.data() + 2 * done, out.data() + 2 * done, std::min<uint64_t>(333, frames - done));
    double worst = 0, energy = 0;
    for (uint64_t f = 0; f < frames; ++f) {
        const auto [left, right] = model.frame(send[2 * f], send[2 * f + 1]);
        worst = std::max({worst, std::abs(out[2 * f] - left), std::abs(out[2 * f + 1] - right)});
        energy += left * left + right * right;
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_GT(energy, 0.1) << "the model must say something to compare";
}

TEST_F(AudioTest, ReverbTailDecaysWithoutVoicesAndAReconfigureCutsIt) {
    ASSERT_TRUE(sys.initOffline(44100));
    sys.reverb.configure(room(), 44100);
    sys.voices.push_back(test::mixVoice(test::impulseSound(44100, 16), 0x10000, 30000, 30000, 30000, 30000));
    std::vector<double> energies;
    for (int block = 0; block < 10; ++block) {
        const std::vector<float> out = test::mixInBlocks(sys, 4410, 4410);
        EXPECT_TRUE(sys.voices.empty());
        double energy = 0;
        for (float v : out)
            energy += double(v) * v;
        energies.push_back(energy);
    }
    // Block 0 also holds the impulse itself, so the decay is judged from block 1 on.
    for (size_t i = 2; i < energies.size(); ++i)
        EXPECT_LT(energies[i], energies[i - 1]) << i;
    EXPECT_GT(energies.back(), 0.0);
    EXPECT_LT(energies.back(), energies[1] * 1e-2);

    // Even unchanged parameters must clear the rings.
    sys.reverb.configure(room(), 44100);
    for (float v : test::mixInBlocks(sys, 4410, 4410))
        ASSERT_EQ(v, 0.0f);
}

} // namespace
} // namespace vc
