/*
 * Times the import of sound files through text commands and the saving of a large content package,
 * each beside a peer that does only plain file work on the same amount of data. The files live in
 * one temporary folder made on first use, while packages and sounds are engine objects that stay
 * for the whole process, so the setup is held in statics. The engine has to be started before any
 * sound is made. A failed step of the engine or the compiler aborts the program, so no time is
 * reported for work that was not done.
 */
#include "bench/bench_engine.h"
#include "compiler/content_packages.h"
#include "editor/assets/asset_handlers.h"
#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/package_output.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/core/whole_file.h"
#include "engine/resources/resource_classes.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// 65,536 bytes: the 200 imported files make 13,107,200 bytes, the 1,000 saved sounds 65,536,000.
constexpr size_t SoundBytes = 64 << 10;
constexpr int ImportedFiles = 200;
constexpr int StoredExports = 2000;
constexpr int SavedSounds = 1000;

// mkdtemp replaces the X characters in the string itself, so the path is built from the string
// only after the call. The static makes later calls return the same folder.
fs::path scratch() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kelvox-bench-audio-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return fs::path(pattern);
    }();
    return folder;
}

// A plain byte pattern without a WAV header. Values wrap at 256: with seed 0, byte 37 is 259 - 256
// = 3. Seeds 256 apart give equal contents.
std::vector<uint8_t> soundBytes(int seed) {
    std::vector<uint8_t> bytes(SoundBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + size_t(seed));
    return bytes;
}

// Takes the data by value so that callers can hand over a temporary without a copy. The cast
// yields null both for a failed construction and for an object of another class, so one test
// covers both.
vc::UObject* makeSound(vc::UObject* outer, const std::string& name, std::vector<uint8_t> data) {
    auto* sound = dynamic_cast<vc::USound*>(
        vc::objects::constructObject(vc::objects::findClass("Engine.Sound"), outer, vc::Name(name), 0x80004));
    if (!sound) std::abort();
    sound->format = vc::Name("WAV");
    sound->data = std::move(data);
    return sound;
}

// 200 files of 64 KiB, and a package whose file holds 2,000 small sounds.
struct ImportScene {
    fs::path directory = scratch() / "Imports";
    vc::UObject* package = nullptr;
    std::vector<std::string> lines;

    ImportScene() {
        startBenchEngine();
        fs::create_directories(directory);
        for (int i = 0; i < ImportedFiles; ++i) {
            std::vector<uint8_t> bytes = soundBytes(i);
            // The temporary stream is closed at the end of the statement, so the file is complete
            // before a later import reads it.
            std::ofstream(directory / ("Sound" + std::to_string(i) + ".wav"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            // The name differs in case from the file just written (sound0.WAV against Sound0.wav),
            // so on a case-sensitive file system the import also has to match names regardless of
            // case.
            lines.push_back("AUDIO IMPORT FILE=sound" + std::to_string(i) + ".WAV");
        }
        // The sounds are made in a package of another name than the one written, so BenchStored
        // gets its sounds from the file and not from these objects.
        vc::UObject* source = vc::objects::findOrCreatePackage(vc::Name("BenchStoredSource"));
        vc::PackageWriter writer{vc::Name("BenchStored")};
        for (int i = 0; i < StoredExports; ++i)
            writer.addExport(makeSound(source, "Stored" + std::to_string(i), std::vector<uint8_t>(16, 1)), nullptr);
        // Must be set before save, which needs it to write the sounds' own data.
        writer.setNativeWriter([](vc::PackageWriter& w, vc::UObject* object, vc::Writer& out) {
            vc::compiler::dispatchWritePayload(w, object, out);
        });
        const fs::path file = scratch() / "BenchStored.vax";
        if (!writer.save(file)) std::abort();
        // The order matters: the file has to exist and its path be registered under the package's
        // name before the linker is loaded by that name.
        vc::objects::setPackagePath(vc::Name("BenchStored"), file);
        if (!vc::objects::loadPackageLinker(vc::Name("BenchStored"))) std::abort();
        package = vc::objects::findOrCreatePackage(vc::Name("BenchStored"));
    }
};

// One iteration: the 200 import lines into the package (its contents are
// loaded by the first line of the first iteration).
void BM_AudioImportLines(benchmark::State& state) {
    // Static, because the library may run this function several times while it settles the
    // iteration count. From the second iteration on, the same lines import names they have
    // imported before.
    static ImportScene scene;
    std::vector<std::string> log;
    for (auto _ : state) {
        for (const std::string& line : scene.lines)
            if (!vc::compiler::runAssetCommand(scene.package, scene.directory, line, log)) std::abort();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ImportedFiles * int64_t(SoundBytes));
}
BENCHMARK(BM_AudioImportLines)->Unit(benchmark::kMillisecond);

// The peer: reading the same 200 files whole, nothing else.
void BM_AudioImportLinesPeerRead(benchmark::State& state) {
    static ImportScene scene;
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        // Opens the files by their exact names, so no search for a matching name is part of this
        // time. One buffer serves all files.
        for (int i = 0; i < ImportedFiles; ++i)
            if (!vc::readWholeFile(scene.directory / ("Sound" + std::to_string(i) + ".wav"), bytes)) std::abort();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * ImportedFiles * int64_t(SoundBytes));
}
BENCHMARK(BM_AudioImportLinesPeerRead)->Unit(benchmark::kMillisecond);

// On Linux the value is in kilobytes. It is a high-water mark that never falls when memory is
// freed.
long peakRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One iteration saves a package of 1,000 sounds of 64 KiB. The first save's
// rise of the process's peak size, over the sound data, is the memory figure.
void BM_SaveContentPackage(benchmark::State& state) {
    startBenchEngine();
    vc::UObject* package = vc::objects::findOrCreatePackage(vc::Name("BenchSaved"));
    // Makes the sounds once per process, however often the library calls this function; the
    // package is found again by its name.
    static const bool made = [package] {
        for (int i = 0; i < SavedSounds; ++i)
            makeSound(package, "Saved" + std::to_string(i), soundBytes(i));
        return true;
    }();
    (void)made;
    const fs::path target = scratch() / "BenchSaved.vax";
    const double data = double(SavedSounds) * double(SoundBytes);
    // Taken after the sounds exist, so their own memory is not part of the rise.
    const long before = peakRssKilobytes();
    bool first = true;
    double peakOverData = 0;
    for (auto _ : state) {
        std::string error;
        if (!vc::compiler::saveContentPackage(package, target, &error)) std::abort();
        // A rise of 64,000 kilobytes is 65,536,000 bytes and gives 1.0: the save then needed
        // memory for one more copy of all the sound data.
        if (first) peakOverData = double(peakRssKilobytes() - before) * 1024.0 / data;
        first = false;
    }
    state.counters["peak_rise_over_data"] = peakOverData;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data));
}
BENCHMARK(BM_SaveContentPackage)->Unit(benchmark::kMillisecond);

// The peer: copying the same sound data into one buffer and writing it out.
void BM_SaveContentPackagePeerCopy(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> sounds;
    for (int i = 0; i < SavedSounds; ++i)
        sounds.push_back(soundBytes(i));
    const fs::path target = scratch() / "peer.bin";
    for (auto _ : state) {
        // Allocated and zeroed inside the loop, so this cost is part of the peer's time, as is
        // closing the file below.
        std::vector<uint8_t> file(SavedSounds * SoundBytes);
        for (int i = 0; i < SavedSounds; ++i)
            std::memcpy(file.data() + size_t(i) * SoundBytes, sounds[size_t(i)].data(), SoundBytes);
        std::ofstream(target, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                      std::streamsize(file.size()));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * SavedSounds * int64_t(SoundBytes));
}
BENCHMARK(BM_SaveContentPackagePeerCopy)->Unit(benchmark::kMillisecond);

} // namespace
