#pragma once

// An editor started in a sandbox working folder that holds the source files
// the asset verbs import: a PCX image, a WAV written by libsndfile and a
// two-frame tetrahedron as a pair of mesh source files; music objects are
// made in memory around a module of the tests' module writer.

#include "editor/assets/image_files.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"
#include "tests/assets/mesh_source_files.h"
#include "tests/audio/mix_fixture.h"
#include "tests/audio/sound_files.h"
#include "tests/editor/editor_kit.h"
#include "tests/support/sandbox.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vc::test {

inline void writeFileBytes(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

// Two seconds of a stereo tone at 22,050 Hz.
inline std::vector<uint8_t> beepWav() {
    std::vector<float> samples(size_t(44100) * 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.4f * std::sin(float(i / 2) * 0.07f);
    return encodeSoundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050, samples);
}

class AssetFilesFixture : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        if (HasFatalFailure()) return;
        workDir = sandboxDir() / "work";
        std::filesystem::create_directories(workDir);
        previousDir = std::filesystem::current_path();
        std::filesystem::current_path(workDir);
        compiler::PalettedImage image;
        image.width = image.height = 8;
        for (uint32_t i = 0; i < 64; ++i)
            image.pixels.push_back(uint8_t(i % 5));
        for (int i = 0; i < 256; ++i)
            image.palette[size_t(i)] = {uint8_t(i), uint8_t(i * 3), uint8_t(255 - i), 255};
        writeFileBytes(workDir / "Stone.pcx", compiler::writePcx(image));
        writeFileBytes(workDir / "Beep.wav", beepWav());
        const std::vector<SourceTriangleRecord> faces = {
            sourceTriangle(0, 1, 2, 0, 0, 1), sourceTriangle(0, 3, 1, 0, 0, 2), sourceTriangle(1, 3, 2, 0, 0, 3),
            sourceTriangle(2, 3, 0, 0, 0, 4)};
        std::vector<std::vector<uint8_t>> frames;
        for (int f = 0; f < 2; ++f)
            frames.push_back(packedFrame({{0, 0, 0}, {100 + f * 20, 0, 0}, {0, 100, 0}, {0, 0, 100}}));
        writeFileBytes(workDir / "Tetra_a.3d", animFileBytes(2, 16, frames));
        writeFileBytes(workDir / "Tetra_d.3d", dataFileBytes(4, 4, faces));
        startEditor({});
    }
    void TearDown() override {
        EditorFixture::TearDown();
        if (!previousDir.empty()) std::filesystem::current_path(previousDir);
    }

    // Imports the tetrahedron into the package through the verb; the viewer's mesh.
    UMesh* importTetra(const std::string& package, const std::string& extra) {
        EXPECT_TRUE(command("meshimport MESH=Tetra PACKAGE=" + package +
                            " ANIVFILE=Tetra_a.3d DATAFILE=Tetra_d.3d MLOD=0" + extra))
            << editor->statusText;
        return editor->currentMesh;
    }
    // A music object of the package around a short looping module.
    static UMusic* makeTune(const std::string& package, const std::string& name) {
        auto* music = dynamic_cast<UMusic*>(objects::constructObject(
            objects::findClass("Engine.Music"), objects::findOrCreatePackage(Name(package)), Name(name), 0));
        if (music) music->data = toneModule(0);
        return music;
    }

    std::filesystem::path workDir;
    std::filesystem::path previousDir;
};

} // namespace vc::test
