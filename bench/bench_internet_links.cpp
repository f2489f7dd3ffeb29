// The link tick over idle links and the web template expansion.

#include "bench/bench_engine.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/natives/web_natives.h"
#include "engine/net/internet_links.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace vc;

// Aborts when construction fails, so a timing can't come from fewer links than the benchmark
// counts.
UObject* makeLink(const char* className) {
    UObject* link = objects::constructObject(objects::findClass(className),
                                             objects::findOrCreatePackage(Name("BenchLinks")), Name(), 0);
    if (!link) std::abort();
    return link;
}

// 64 connected TCP links (each one end of a connected socket pair whose other
// end stays quiet) and 16 bound UDP links, all idle.
void BM_LinkTickIdle(benchmark::State& state) {
    startBenchEngine();
    // The link tables outlive one call, and the library may call this function again with more
    // iterations, so it starts by emptying them.
    closeAllLinks();
    std::vector<int> peers;
    for (int i = 0; i < 64; ++i) {
        int pair[2];
        // Non-blocking, so reading from a quiet peer returns at once instead of waiting.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair) != 0) std::abort();
        UObject* link = makeLink("Links.TcpLink");
        *linkByteProperty(link, Name("LinkState")) = 4;
        TcpLinkSocket& record = tcpLinkSocketFor(link);
        record.socket = pair[0];
        record.open = true;
        peers.push_back(pair[1]);
    }
    for (int i = 0; i < 16; ++i) {
        int32_t port = 0;
        const int s = bindLinkSocket(false, 0, false, port);
        if (s < 0) std::abort();
        internetLinkTables().udpSockets.push_back({makeLink("Links.UdpLink"), s});
    }
    for (auto _ : state) tickInternetLinks();
    // 64 + 16 = 80 links per tick; the inverted rate is time over link visits, so 1,000 ticks in 8
    // ms give 1e-7 s, or 100 ns.
    state.counters["per_link_ns"] =
        benchmark::Counter(80.0 * double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    closeAllLinks();
    // Peers stay open until timing ends, since closing one would give its link an end of file to
    // handle.
    for (int fd : peers) ::close(fd);
}
BENCHMARK(BM_LinkTickIdle)->Unit(benchmark::kMicrosecond);

// 1 MiB of template text with 10,000 markers, half of them known.
void BM_ExpandTemplate(benchmark::State& state) {
    WebSubstitutions substitutions;
    for (int i = 0; i < 100; ++i) substitutions["name" + std::to_string(i)] = "value " + std::to_string(i);
    std::string content;
    const size_t filler = (1u << 20) / 10000;
    for (int i = 0; i < 10000; ++i) {
        content.append(filler - 12, 'x');
        // Odd i writes Name1 where the key is name1, so a hit needs a lookup that ignores case;
        // even i matches no key.
        content += "%" + std::string(i % 2 ? "Name" : "nope") + std::to_string(i % 100) + "%";
    }
    // Each piece is 92 + 7 or 8 bytes, 999,000 in total, so this only pads and cuts no marker.
    content.resize(1u << 20, 'y');
    for (auto _ : state) benchmark::DoNotOptimize(expandWebTemplate(content, substitutions));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(content.size()));
}
BENCHMARK(BM_ExpandTemplate)->Unit(benchmark::kMicrosecond);

} // namespace
