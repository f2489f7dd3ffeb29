/*
 * Holds datagrams back to imitate a poor network. submit decides at random whether a datagram is
 * lost and when it falls due, hold puts it on a heap ordered by due time and then by submission,
 * and releaseTo hands over whatever the clock says is due. Settings come from environment
 * variables and are copied at construction, so later changes to the variables leave a running
 * instance alone.
 */
#include "engine/net/fault_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace vc::net {

namespace {

FaultSettings processSettings;

float percentOf(const char* text) {
    // Text that does not parse reads as 0; NaN is no percentage either.
    const float value = std::strtof(text, nullptr);
    // Negative, zero and NaN input gives 0, and anything above 100, infinity included, gives 100.
    if (!(value > 0.0f)) return 0.0f;
    return std::min(value, 100.0f);
}

int32_t millisecondsOf(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    // Held to between zero and one hour.
    return int32_t(std::clamp<long>(value, 0, 3600 * 1000));
}

// The standard heap keeps its greatest element in front; comparing by later puts the earliest
// there, and order settles ties.
bool later(const auto& a, const auto& b) {
    return a.due > b.due || (a.due == b.due && a.order > b.order);
}

} // namespace

FaultSettings readFaultSettings() {
    if (const char* loss = std::getenv("VC_NET_LOSS")) processSettings.lossPercent = percentOf(loss);
    if (const char* lag = std::getenv("VC_NET_LAG")) processSettings.lagMs = millisecondsOf(lag);
    if (const char* reorder = std::getenv("VC_NET_REORDER")) {
        processSettings.reorderPercent = percentOf(reorder);
        processSettings.reorderTimeMs = 50;
    }
    if (const char* dup = std::getenv("VC_NET_DUP")) {
        processSettings.dupPercent = percentOf(dup);
        processSettings.dupTimeMaxMs = 50;
    }
    return processSettings;
}

void detail::resetFaultSettings() {
    processSettings = FaultSettings();
}

FaultSim::FaultSim(uint64_t seed, Clock clock)
    : settings_(readFaultSettings()), clock_(std::move(clock)), random_(seed) {
    if (!clock_) {
        clock_ = [] {
            using namespace std::chrono;
            return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
        };
    }
}

bool FaultSim::chance(float percent) {
    if (percent <= 0.0f) return false;
    // The top 53 random bits make a fraction from 0 up to but not including 1, so 100 percent is
    // always hit.
    return double(random_() >> 11) * 0x1.0p-53 * 100.0 < double(percent);
}

void FaultSim::hold(double due, uint32_t connection, Bytes bytes) {
    held_.push_back({due, order_++, connection, std::move(bytes)});
    std::push_heap(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return later(a, b); });
}

void FaultSim::submit(uint32_t connection, Bytes datagram) {
    const double now = clock_();
    if (chance(settings_.lossPercent)) return;
    double due = now + settings_.lagMs;
    // With 100 ms of lag, one submitted at 1000 and picked here falls due at 1150, behind a normal
    // one submitted at 1020 and due at 1120.
    if (chance(settings_.reorderPercent)) due += settings_.reorderTimeMs;
    if (chance(settings_.dupPercent)) {
        const double delay = double(random_() >> 11) * 0x1.0p-53 * settings_.dupTimeMaxMs;
        Bytes copy = datagram;
        hold(due, connection, std::move(datagram));
        hold(due + delay, connection, std::move(copy));
        return;
    }
    hold(due, connection, std::move(datagram));
}

template <typename Sink> void FaultSim::releaseTo(Sink&& sink) {
    if (held_.empty()) return;
    const double now = clock_();
    const auto order = [](const Held& a, const Held& b) { return later(a, b); };
    while (!held_.empty() && held_.front().due <= now) {
        std::pop_heap(held_.begin(), held_.end(), order);
        // The entry is still in held_ while the sink runs, so a sink must not submit to this
        // instance.
        sink(held_.back().connection, std::move(held_.back().bytes));
        held_.pop_back();
    }
}

void FaultSim::release(std::vector<std::pair<uint32_t, Bytes>>& out) {
    releaseTo([&out](uint32_t connection, Bytes&& bytes) { out.emplace_back(connection, std::move(bytes)); });
}

void FaultSim::release(TransportEventQueue& events) {
    releaseTo([&events](uint32_t connection, Bytes&& bytes) { events.data(connection, std::move(bytes)); });
}

void FaultSim::dropConnection(uint32_t connection) {
    const auto end = std::remove_if(held_.begin(), held_.end(),
                                    [connection](const Held& h) { return h.connection == connection; });
    if (end == held_.end()) return;
    held_.erase(end, held_.end());
    // Removal breaks the heap order that hold and releaseTo rely on.
    std::make_heap(held_.begin(), held_.end(), [](const Held& a, const Held& b) { return later(a, b); });
}

} // namespace vc::net
