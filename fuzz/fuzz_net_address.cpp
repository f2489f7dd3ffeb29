#include "engine/net/fault_sim.h"
#include "game/net_transport.h"

#include <arpa/inet.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace vc::net;

int resolverCalls = 0;

// No name server is asked: a name resolves to a fixed address unless it
// starts with "x".
std::optional<uint32_t> fakeResolve(const std::string& host) {
    ++resolverCalls;
    if (host.find('\0') != std::string::npos) __builtin_trap();
    if (host.empty() || host[0] == 'x') return std::nullopt;
    return 0x0100007Fu;
}

// A connect address: the split parts put together again split the same, and
// a dotted IPv4 host never reaches the resolver.
void checkAddress(std::string_view text) {
    const std::optional<HostAndPort> split = splitHostPort(text);
    resolverCalls = 0;
    const std::optional<ConnectTarget> target = connectTarget(text);
    if (split.has_value() != (target.has_value() || resolverCalls == 1)) __builtin_trap();
    if (!split) return;
    if (split->host.empty() || split->port == 0 || split->host.find(':') != std::string::npos) __builtin_trap();
    const auto again = splitHostPort(split->host + ":" + std::to_string(split->port));
    if (!again || again->host != split->host || again->port != split->port) __builtin_trap();
    in_addr parsed{};
    const bool dotted = inet_pton(AF_INET, split->host.c_str(), &parsed) == 1;
    if (dotted && (resolverCalls != 0 || !target || target->ipv4 != parsed.s_addr)) __builtin_trap();
    if (target && target->port != split->port) __builtin_trap();
}

// The fault variables: up to four values separated by NUL; every setting
// lands in its range, and a simulation on them hands every kept datagram
// over once its time has come.
void checkFaultSettings(std::string_view text) {
    const char* const variables[] = {"VC_NET_LOSS", "VC_NET_LAG", "VC_NET_REORDER", "VC_NET_DUP"};
    for (const char* variable : variables) {
        const size_t end = text.find('\0');
        const std::string value(text.substr(0, end));
        if (text.empty())
            unsetenv(variable);
        else
            setenv(variable, value.c_str(), 1);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    vc::net::detail::resetFaultSettings();
    const FaultSettings s = readFaultSettings();
    for (float percent : {s.lossPercent, s.reorderPercent, s.dupPercent})
        if (!(percent >= 0.0f && percent <= 100.0f)) __builtin_trap();
    for (int32_t ms : {s.lagMs, s.reorderTimeMs, s.dupTimeMaxMs})
        if (ms < 0 || ms > 3600 * 1000) __builtin_trap();

    double now = 0;
    FaultSim sim(uint64_t(s.lagMs), [&now] { return now; });
    for (uint32_t i = 0; i < 8; ++i)
        sim.submit(i % 2, {uint8_t(i)});
    if (sim.heldCount() > 16) __builtin_trap();
    now = 3 * 3600 * 1000.0;
    std::vector<std::pair<uint32_t, Bytes>> out;
    sim.release(out);
    if (sim.heldCount() != 0 || out.size() > 16) __builtin_trap();
}

} // namespace

// The first byte picks the reader: even for a connect address, odd for the
// fault variables.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    vc::net::detail::resolveIPv4 = fakeResolve;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] % 2 == 0)
        checkAddress(text);
    else
        checkFaultSettings(text);
    return 0;
}
