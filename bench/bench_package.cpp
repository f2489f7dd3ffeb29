/*
 * Times opening a package from disk and, apart from that, parsing its tables from memory. Both
 * benchmarks work on the bytes that makeLargePackage builds before the timed loop starts. One
 * writes them to a temporary file and opens it by path in each pass; the other hands a fresh copy
 * to fromBytes.
 */
#include "engine/core/package_file.h"
#include "engine/core/writer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A map-sized package of about 10 MB: 8,000 names, 1,000 imports and 40,000
// exports with 250 bytes of data each, laid out as the package writer does.
std::vector<uint8_t> makeLargePackage() {
    constexpr int NameCount = 8000, ImportCount = 1000, ExportCount = 40000, DataBytes = 250;
    vc::Writer w;
    w.writeU32(0x9E2A83C1);
    w.writeU16(69);
    w.writeU16(0);
    w.writeU32(1);
    // The writes above take 12 bytes, so these zeros cover bytes 12 to 71. The counts and offsets
    // at 12 to 35 are patched in at the end, once each table's position is known.
    for (int i = 0; i < 15; ++i)
        w.writeU32(0);
    size_t namesAt = w.size();
    w.writeString("None");
    w.writeU32(0x00070010);
    for (int i = 1; i < NameCount; ++i) {
        w.writeString("SomeObjectName" + std::to_string(i));
        w.writeU32(0x00070010);
    }
    std::vector<uint8_t> blob(DataBytes, 0x5A);
    std::vector<size_t> dataAt;
    for (int i = 0; i < ExportCount; ++i) {
        // The export table comes after the data and stores each position as a variable-length
        // index, so the positions are kept here instead of being patched in later.
        dataAt.push_back(w.size());
        w.writeBytes(blob.data(), blob.size());
    }
    size_t importsAt = w.size();
    for (int i = 0; i < ImportCount; ++i) {
        w.writeCompactIndex(1);
        w.writeCompactIndex(2);
        // Import 0 gets 0 and the others -1, which refers to import 0: import n is written as -n -
        // 1, as for the exports below.
        w.writeI32(i == 0 ? 0 : -1);
        w.writeCompactIndex(i % NameCount);
    }
    size_t exportsAt = w.size();
    for (int i = 0; i < ExportCount; ++i) {
        w.writeCompactIndex(-(i % ImportCount) - 1);
        w.writeCompactIndex(0);
        // The first 100 exports get 0, the others a one-based reference to one of those 100:
        // export 250 gets 51, which is export 50.
        w.writeI32(i < 100 ? 0 : i % 100 + 1);
        w.writeCompactIndex(i % NameCount);
        w.writeU32(0x00080004);
        w.writeCompactIndex(DataBytes);
        w.writeCompactIndex(int32_t(dataAt[size_t(i)]));
    }
    w.patchI32(12, NameCount);
    w.patchI32(16, int32_t(namesAt));
    w.patchI32(20, ExportCount);
    w.patchI32(24, int32_t(exportsAt));
    w.patchI32(28, ImportCount);
    w.patchI32(32, int32_t(importsAt));
    return w.bytes();
}

// Opening a package: one read of the whole file, then the three tables.
void BM_OpenLargePackage(benchmark::State& state) {
    std::vector<uint8_t> bytes = makeLargePackage();
    std::string path = (std::filesystem::temp_directory_path() / "kelvox-bench-XXXXXX").string();
    // mkstemp replaces the X characters in place, so path holds the real file name from here on.
    int fd = mkstemp(path.data());
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
        state.SkipWithError("cannot write the benchmark package");
        return;
    }
    close(fd);
    for (auto _ : state)
        benchmark::DoNotOptimize(vc::PackageFile::open(path));
    std::remove(path.c_str());
    state.counters["MB"] = double(bytes.size()) / 1e6;
}
BENCHMARK(BM_OpenLargePackage)->Unit(benchmark::kMillisecond);

// The table parse alone, from bytes already in memory.
void BM_ParseLargePackageTables(benchmark::State& state) {
    const std::vector<uint8_t> bytes = makeLargePackage();
    for (auto _ : state) {
        // fromBytes takes the vector by move, so each pass needs its own copy, made while the
        // clock is stopped.
        state.PauseTiming();
        std::vector<uint8_t> copy = bytes;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vc::PackageFile::fromBytes(std::move(copy), "Large.vkm"));
    }
}
BENCHMARK(BM_ParseLargePackageTables)->Unit(benchmark::kMillisecond);

} // namespace
