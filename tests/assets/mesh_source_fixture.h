#pragma once

// A sandbox for the mesh handler: package folders below a root, the line's
// directory MyPackage/Classes, an empty game-data System folder (so the
// package is not measured unless a test writes a namesake), and the engine's
// resource classes registered.

#include "editor/assets/asset_handlers.h"
#include "editor/assets/mesh_assets.h"
#include "editor/assets/mesh_import.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "tests/assets/audio_fixture.h"
#include "tests/assets/mesh_source_files.h"
#include "tests/resources/resource_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace vc::test {

class MeshSourceTest : public ResourceTest {
protected:
    void SetUp() override {
        ResourceTest::SetUp();
        root = sandboxDir() / "root";
        directory = root / "MyPackage" / "Classes";
        std::filesystem::create_directories(directory);
        gameData = sandboxDir() / "game";
        std::filesystem::create_directories(gameData / "System");
        objects::registry().gameDataDirectory = gameData;
        package = objects::findOrCreatePackage(Name("MyPackage"));
    }

    void writePair(const SourcePair& pair) {
        writeBytes(directory / (pair.name + "_a.3d"), pair.anim);
        writeBytes(directory / (pair.name + "_d.3d"), pair.data);
    }
    void writePair(const std::string& name, const std::vector<uint8_t>& anim,
                   const std::vector<uint8_t>& data) {
        writePair(SourcePair{name, anim, data});
    }
    static std::string importLine(const std::string& name, const std::string& options = "") {
        return "MESH IMPORT MESH=" + name + " ANIVFILE=" + name + "_a.3d DATAFILE=" + name + "_d.3d" +
               (options.empty() ? "" : " " + options);
    }

    // Runs one line; true when it logged nothing.
    bool run(const std::string& line) {
        log.clear();
        return compiler::runAssetCommand(package, directory, line, log);
    }
    compiler::AssetContext context() {
        return {package, directory, [this](const std::string& text) { log.push_back(text); }};
    }

    UMesh* mesh(const char* name) { return compiler::findPackageMesh(package, name); }
    template <typename T> T* imported(const std::string& name, const std::string& options = "") {
        EXPECT_TRUE(run(importLine(name, options))) << (log.empty() ? "" : log.front());
        return dynamic_cast<T*>(compiler::findPackageMesh(package, name));
    }

    // Lines run on the package Measured from now on, whose game-data
    // namesake holds one mesh of texture-LOD values that are not whole
    // numbers (a package's answer is kept once asked).
    void makeMeasured() {
        PackageWriter writer(Name("Measured"));
        auto* sample = make<UMesh>("Mesh", "Sample");
        sample->textureLod = {0.5f};
        writer.addExport(sample, nullptr);
        writer.setNativeWriter(writeResourceNativeData);
        std::string error;
        ASSERT_TRUE(writer.save(gameData / "System" / "Measured.v", &error)) << error;
        sample->pendingKill = true;
        package = objects::findOrCreatePackage(Name("Measured"));
    }

    // The native data a saved package holds for the mesh.
    static std::vector<uint8_t> payload(UMesh* mesh) {
        PackageWriter writer(Name("Direct"));
        Writer out;
        EXPECT_TRUE(compiler::writeMeshPayload(writer, mesh, out));
        return out.bytes();
    }

    std::filesystem::path root;
    std::filesystem::path directory;
    std::filesystem::path gameData;
    UObject* package = nullptr;
    std::vector<std::string> log;
};

inline bool sameTriangle(const MeshTriangle& a, const MeshTriangle& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace vc::test
