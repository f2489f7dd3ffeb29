// The log capture's line list and its reader, and the icon decoder; each with
// a plain peer (a copy of the same data) measured in the same run.

#include "editor/app/log_capture.h"
#include "engine/resources/window_icon.h"
#include "tests/resources/icon_bytes.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string kLine(80, 'x');

// `lines` takes a list of 10,000 lines of 80 bytes: target under 1 ms.
void BM_LogCaptureLines(benchmark::State& state) {
    vc::editor::LogCapture capture;
    for (int i = 0; i < 10000; ++i) capture.append(kLine);
    for (auto _ : state) benchmark::DoNotOptimize(capture.lines());
}
BENCHMARK(BM_LogCaptureLines)->Unit(benchmark::kMicrosecond);

// Peer: copying the same list as a plain vector.
void BM_PeerVectorCopy(benchmark::State& state) {
    const std::vector<std::string> lines(10000, kLine);
    for (auto _ : state) benchmark::DoNotOptimize(std::vector<std::string>(lines));
}
BENCHMARK(BM_PeerVectorCopy)->Unit(benchmark::kMicrosecond);

// 100,000 lines of 80 bytes written to descriptor 2 until the last one is in
// the list: target under 250 ms. The echo goes to /dev/null.
void BM_LogCaptureThroughput(benchmark::State& state) {
    const int realStderr = ::dup(2);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    std::string block;
    for (int i = 0; i < 1000; ++i) block += kLine + "\n";
    int round = 0;
    for (auto _ : state) {
        vc::editor::LogCapture capture;
        capture.start();
        for (int i = 0; i < 100; ++i) {
            const char* at = block.data();
            size_t left = block.size();
            while (left > 0) {
                const ssize_t wrote = ::write(2, at, left);
                if (wrote <= 0) break;
                at += wrote;
                left -= size_t(wrote);
            }
        }
        const std::string marker = "end " + std::to_string(++round) + "\n";
        ::write(2, marker.data(), marker.size());
        const std::string last = marker.substr(0, marker.size() - 1);
        for (;;) {
            const vc::editor::LogLines lines = capture.lines();
            if (!lines.empty() && lines.back() == last) break;
        }
        state.PauseTiming();
        capture.stop();
        state.ResumeTiming();
    }
    ::dup2(realStderr, 2);
    ::close(realStderr);
    ::close(null);
}
BENCHMARK(BM_LogCaptureThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

std::vector<std::uint8_t> bigIcon() {
    vc::test::IconEntrySpec entry;
    entry.width = 256;
    entry.height = 256;
    entry.bits = 32;
    entry.colour.assign(256 * 256 * 4, 0x5a);
    return vc::test::iconFile({entry});
}

// A 256 x 256 32-bit entry: target under 1 ms.
void BM_DecodeIcon256(benchmark::State& state) {
    const std::vector<std::uint8_t> file = bigIcon();
    for (auto _ : state) benchmark::DoNotOptimize(vc::decodeIconImage(file));
}
BENCHMARK(BM_DecodeIcon256)->Unit(benchmark::kMicrosecond);

// Peer: copying the same bytes into a fresh buffer.
void BM_PeerIconMemcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> file = bigIcon();
    for (auto _ : state) {
        std::vector<std::uint8_t> copy(file.size());
        std::memcpy(copy.data(), file.data(), file.size());
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_PeerIconMemcpy)->Unit(benchmark::kMicrosecond);

} // namespace
