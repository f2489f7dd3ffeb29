/*
 * Checks that FaultSim reads its loss, lag, reorder and duplication settings from environment
 * variables and applies them to datagrams between submit and release. Time comes from a clock set
 * by hand, so due times are tested to the millisecond without waiting, and each simulator gets a
 * fixed number at construction. Settings once read carry over to simulators built later, so a test
 * turns a fault off by setting its variable to 0.
 */
#include "engine/net/fault_sim.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace vc::net {
namespace {

// The function returned by clock() keeps a pointer to this object, so a later change of ms is seen
// at once. The object must outlive the simulator and stay where it is.
struct ManualClock {
    double ms = 0.0;
    FaultSim::Clock clock() {
        return [this] { return ms; };
    }
};

TEST(FaultSimTest, ReadsTheVariables) {
    // Text that is no number, negative values and NaN all count as 0, and percentages stop at 100.
    // Setting the reorder variable at all brings its 50 ms hold, even when the percentage is
    // unreadable.
    struct Row {
        const char* name;
        const char* value;
        FaultSettings expected;
    } rows[] = {
        {"VC_NET_LAG", "abc", {}},
        {"VC_NET_LAG", "25", {.lagMs = 25}},
        {"VC_NET_LAG", "-10", {}},
        {"VC_NET_REORDER", "x", {.reorderTimeMs = 50}},
        {"VC_NET_REORDER", "7.5", {.reorderPercent = 7.5f, .reorderTimeMs = 50}},
        {"VC_NET_LOSS", "12.5", {.lossPercent = 12.5f}},
        {"VC_NET_LOSS", "150", {.lossPercent = 100.0f}},
        {"VC_NET_LOSS", "-3", {}},
        {"VC_NET_LOSS", "nan", {}},
        {"VC_NET_DUP", "10", {.dupPercent = 10.0f, .dupTimeMaxMs = 50}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        // Without the reset, the values read for one row would still be there in the next.
        detail::resetFaultSettings();
        setenv(row.name, row.value, 1);
        const FaultSettings s = FaultSim(1).settings();
        unsetenv(row.name);
        EXPECT_EQ(s.lossPercent, row.expected.lossPercent);
        EXPECT_EQ(s.lagMs, row.expected.lagMs);
        EXPECT_EQ(s.reorderPercent, row.expected.reorderPercent);
        EXPECT_EQ(s.reorderTimeMs, row.expected.reorderTimeMs);
        EXPECT_EQ(s.dupPercent, row.expected.dupPercent);
        EXPECT_EQ(s.dupTimeMaxMs, row.expected.dupTimeMaxMs);
    }

    // A variable unset at a later construction keeps what the earlier one read.
    detail::resetFaultSettings();
    setenv("VC_NET_LOSS", "20", 1);
    EXPECT_EQ(FaultSim(1).settings().lossPercent, 20.0f);
    unsetenv("VC_NET_LOSS");
    setenv("VC_NET_LAG", "5", 1);
    const FaultSettings later = FaultSim(2).settings();
    EXPECT_EQ(later.lossPercent, 20.0f);
    EXPECT_EQ(later.lagMs, 5);
}

// Submits n numbered datagrams at the clock's current time.
void submitNumbered(FaultSim& sim, int n) {
    // The number is stored low byte first: 300 becomes 0x2C, 0x01. Two bytes keep the 10000
    // datagrams of the larger tests distinct.
    for (int i = 0; i < n; ++i)
        sim.submit(1, Bytes{uint8_t(i), uint8_t(i >> 8)});
}

size_t releasedCount(FaultSim& sim) {
    std::vector<std::pair<uint32_t, Bytes>> out;
    sim.release(out);
    return out.size();
}

TEST(FaultSimTest, WithoutFaultsEverythingIsDueAtOnceInOrder) {
    ManualClock clock;
    FaultSim sim(3, clock.clock());
    EXPECT_FALSE(sim.settings().any());
    submitNumbered(sim, 300);
    std::vector<std::pair<uint32_t, Bytes>> out;
    sim.release(out);
    ASSERT_EQ(out.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(out[size_t(i)].second, (Bytes{uint8_t(i), uint8_t(i >> 8)}));
}

TEST(FaultSimTest, LossLagReorderAndDuplication) {
    ManualClock clock;
    setenv("VC_NET_LOSS", "30", 1);
    {
        FaultSim sim(11, clock.clock());
        submitNumbered(sim, 10000);
        const size_t kept = releasedCount(sim);
        // The spread expected by chance is about 0.005 for 10000 datagrams, so the tolerance of
        // 0.02 leaves ample room.
        EXPECT_NEAR(double(10000 - kept) / 10000.0, 0.30, 0.02);
    }
    setenv("VC_NET_LOSS", "0", 1);
    setenv("VC_NET_LAG", "40", 1);
    {
        FaultSim sim(12, clock.clock());
        submitNumbered(sim, 10000);
        // Lag is inclusive: nothing is due one millisecond early, and everything at exactly 40.
        clock.ms = 39.0;
        EXPECT_EQ(releasedCount(sim), 0u);
        clock.ms = 40.0;
        EXPECT_EQ(releasedCount(sim), 10000u);
    }
    setenv("VC_NET_LAG", "0", 1);
    setenv("VC_NET_REORDER", "100", 1);
    {
        clock.ms = 0.0;
        FaultSim sim(13, clock.clock());
        // At 100 percent every datagram is held for the full 50 ms.
        submitNumbered(sim, 10000);
        clock.ms = 49.0;
        EXPECT_EQ(releasedCount(sim), 0u);
        clock.ms = 50.0;
        EXPECT_EQ(releasedCount(sim), 10000u);
    }
}

TEST(FaultSimTest, CopiesFollowWithin50MillisecondsAndClosedConnectionsAreDropped) {
    ManualClock clock;
    setenv("VC_NET_DUP", "100", 1);
    FaultSim sim(21, clock.clock());
    submitNumbered(sim, 10000);
    std::vector<std::pair<uint32_t, Bytes>> out;
    sim.release(out);
    const size_t atOnce = out.size();
    EXPECT_GE(atOnce, 10000u);
    // Each copy has its own delay of up to 50 ms, so a few may be due immediately, but fewer than
    // one in a hundred.
    EXPECT_LT(atOnce, 10100u);
    clock.ms = 49.999;
    // Release appends to the list, which therefore ends up with originals and copies together.
    sim.release(out);
    clock.ms = 50.0;
    sim.release(out);
    EXPECT_EQ(out.size(), 20000u);
    std::vector<int> seen(10000);
    for (const auto& [connection, bytes] : out)
        ++seen[size_t(bytes[0] | bytes[1] << 8)];
    for (int count : seen)
        ASSERT_EQ(count, 2);

    setenv("VC_NET_LAG", "10", 1);
    FaultSim lagged(22, clock.clock());
    lagged.submit(1, Bytes{1});
    lagged.submit(2, Bytes{2});
    lagged.dropConnection(1);
    // Far enough ahead to pass the 10 ms lag plus the longest delay of a copy.
    clock.ms += 100.0;
    std::vector<std::pair<uint32_t, Bytes>> left;
    lagged.release(left);
    ASSERT_EQ(left.size(), 2u); // connection 2's datagram and its copy
    EXPECT_EQ(left[0].first, 2u);
    EXPECT_EQ(left[1].first, 2u);
}

} // namespace
} // namespace vc::net
