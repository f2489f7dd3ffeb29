#pragma once

// A sandbox for the audio handler: a package folder MyPackage beside other
// package folders, sound files written by libsndfile, a file of every
// refused kind and a symbolic-link loop; the engine's resource classes are
// registered.

#include "editor/assets/asset_handlers.h"
#include "engine/core/class.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "tests/audio/sound_files.h"
#include "tests/core/temp_files.h"
#include "tests/resources/resource_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace vc::test {

inline std::vector<uint8_t> toneWav(int frames, float pitch) {
    std::vector<float> samples(size_t(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.5f * std::sin(float(i / 2) * pitch);
    return encodeSoundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, samples);
}

inline void writeBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    writeFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::filesystem::path& file) {
    std::string text = readFile(file);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The live object of that outer, name and class name, or null.
inline UObject* findLive(UObject* outer, const char* name, const char* cls) {
    for (UObject* object : objects::allObjects())
        if (object && !object->pendingKill && object->outer == outer && object->name == Name(name) &&
            object->objectClass && object->objectClass->name == Name(cls))
            return object;
    return nullptr;
}

class AudioSandboxTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        root = sandboxDir() / "root";
        directory = root / "MyPackage";
        doorWav = toneWav(300, 0.05f);
        soundsWav = toneWav(200, 0.11f);
        writeBytes(directory / "Door.wav", doorWav);
        writeBytes(directory / "Sounds/door.wav", soundsWav);
        writeBytes(directory / "Door.mp3", mp3);
        for (const char* other : {"Door", "Door.ufx", "Door.ogg"})
            writeFile(directory / other, "not a sound");
        // Every lookup through it fails with "too many levels of symbolic links".
        std::filesystem::create_symlink("loop", directory / "loop");
        package = objects::findOrCreatePackage(Name("MyPackage"));
    }

    bool run(const std::string& line) { return compiler::runAssetCommand(package, directory, line, log); }
    compiler::AssetContext context(const std::filesystem::path& at) {
        return {package, at, [this](const std::string& line) { log.push_back(line); }};
    }

    static UObject* find(UObject* outer, const char* name, const char* cls = "Sound") {
        return findLive(outer, name, cls);
    }
    static size_t objectCount() { return objects::allObjects().size(); }

    // Saves the objects as the exports of a package whose payloads the asset
    // handlers write, and opens it under that name.
    Linker* saveThroughHandlers(const std::string& name, const std::vector<UObject*>& saved) {
        PackageWriter writer{Name(name)};
        for (UObject* object : saved)
            writer.addExport(object, nullptr);
        writer.setNativeWriter(
            [](PackageWriter& w, UObject* object, Writer& out) { compiler::dispatchWritePayload(w, object, out); });
        const std::filesystem::path file = sandboxDir() / (name + ".vax");
        std::string error;
        EXPECT_TRUE(writer.save(file, &error)) << error;
        objects::setPackagePath(Name(name), file);
        return objects::loadPackageLinker(Name(name));
    }

    std::filesystem::path root;
    std::filesystem::path directory;
    std::vector<uint8_t> doorWav, soundsWav;
    const std::vector<uint8_t> mp3{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0xFF, 0xFB, 0x90, 0x64};
    UObject* package = nullptr;
    std::vector<std::string> log;
};

} // namespace vc::test
