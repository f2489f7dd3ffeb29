#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"
#include "fuzz/fuzz_package_loading.h"
#include "tests/support/type_builder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

// Two kinds of input, told apart by the first byte:
// - even: the rest is a package whose exports are loaded with the resource
//   classes (their classes are imports named after the resource classes), and
//   every texture loaded is then decoded;
// - odd: the rest describes one texture (format, mask, palette size, mip sizes
//   and data) that is decoded directly, so the decoders see every format.
// Damaged data may only ever fail with an exception or a recorded problem.

namespace {

void writeClassPackage(const std::filesystem::path& dir, const char* package,
                       std::initializer_list<const char*> classNames) {
    std::vector<std::unique_ptr<vc::UClass>> classes;
    vc::PackageWriter writer{vc::Name(package)};
    for (const char* className : classNames) {
        classes.push_back(std::make_unique<vc::UClass>());
        classes.back()->name = vc::Name(className);
        writer.addExport(classes.back().get(), nullptr);
    }
    const std::filesystem::path path = dir / (std::string(package) + ".v");
    if (!writer.save(path)) std::abort();
    vc::objects::setPackagePath(vc::Name(package), path);
}

struct Setup {
    vc::test::TypeBuilder types{"FuzzTypes"};
    vc::UClass* textureClass = nullptr;

    Setup() {
        // A Core holding only its Object class, so that exports whose class
        // cannot be found still get one.
        std::filesystem::path dir = std::filesystem::temp_directory_path() / "fuzz_resource_load";
        std::filesystem::create_directories(dir);
        vc::UClass object;
        object.name = vc::Name("Object");
        vc::PackageWriter writer(vc::Name("Core"));
        writer.addExport(&object, nullptr);
        if (!writer.save(dir / "Core.v")) std::abort();
        vc::objects::setPackagePath(vc::Name("Core"), dir / "Core.v");
        // Engine and Fire with bare classes of the resource names, so that the
        // exports of saved packages (whose classes are imported from there)
        // are created as the resource classes.
        writeClassPackage(dir, "Engine",
                          {"Palette", "Texture", "Font", "Sound", "Music", "Polys", "Primitive", "Model",
                           "Level", "Mesh", "LodMesh", "FireTexture"});
        writeClassPackage(dir, "Fire", {"FireTexture"});
        vc::objects::bootCore();
        vc::registerEngineResources();
        vc::registerMeshResources();

        using PT = vc::PropertyType;
        textureClass = types.cls("Texture")
                           .prop(PT::ByteProperty, "Format")
                           .prop(PT::ObjectProperty, "Palette")
                           .prop(PT::BoolProperty, "bMasked")
                           .prop(PT::BoolProperty, "bHasComp")
                           .prop(PT::ByteProperty, "CompFormat")
                           .link();
    }
};

void decodeAll(const vc::UTexture& texture) {
    (void)vc::textureHasData(texture);
    (void)vc::textureHasCompressedMips(texture);
    for (size_t n = 0; n < texture.mips.size(); ++n) {
        try {
            (void)vc::decodeMip(texture, n);
        } catch (const std::exception&) {
        }
    }
    for (size_t n = 0; n < texture.compressedMips.size(); ++n) {
        try {
            (void)vc::decodeCompressedMip(texture, n);
        } catch (const std::exception&) {
        }
    }
}

// Every operation on a loaded mesh, at positions and counts that reach the
// edges: pose decoding, tweening, placement and both triangle builders.
void useMesh(const vc::UMesh& mesh) {
    (void)mesh.buildTriangles();
    std::vector<vc::Vector> pose;
    vc::MeshAnimState state;
    const float positions[] = {0.0f, 0.37f, 0.99f, 5.5f, -1.0f, -0.5f, 1e30f};
    // A few sequences are enough to reach every path; all of them could be thousands.
    const size_t sequences = std::min<size_t>(mesh.sequences.size(), 4);
    for (size_t i = 0; i < sequences; ++i) {
        const vc::MeshSequence& sequence = mesh.sequences[i];
        for (float position : positions) {
            (void)mesh.decodeFrame(&sequence, pose, position);
            (void)mesh.poseVertices(sequence.name, position, state, pose, 1 << 20);
        }
        mesh.frameVertices(&sequence, pose, 0.25f);
    }
    mesh.frameVertices(nullptr, pose, 0.5f);
    if (auto* lod = dynamic_cast<const vc::ULodMesh*>(&mesh)) {
        std::vector<vc::DrawTriangle> faces;
        std::vector<float> weights(std::min<size_t>(lod->lodVertexCount, 4096), 0.5f);
        for (uint32_t count : {0u, lod->lodVertexCount / 2, lod->lodVertexCount, 65535u})
            lod->buildLodFaces(count, true, count / 4, weights, faces);
    }
}

void useObject(vc::UObject& object) {
    if (auto* mesh = dynamic_cast<vc::UMesh*>(&object)) useMesh(*mesh);
    if (auto* texture = dynamic_cast<vc::UTexture*>(&object)) decodeAll(*texture);
    if (auto* font = dynamic_cast<vc::UFont*>(&object)) {
        vc::UTexture* page = nullptr;
        for (uint32_t code = 0; code < 256; code += 17)
            (void)font->glyph(code, &page);
    }
}

// format, flags (bit 0 masked, bit 1 a palette, bit 2 compressed list),
// palette size (one byte, times 2), USize, VSize (16 bits each), then data.
void decodeTexture(const Setup& setup, const uint8_t* data, size_t size) {
    if (size < 7) return;
    uint8_t format = data[0];
    uint8_t flags = data[1];
    size_t colors = size_t(data[2]) * 2;
    uint32_t width = uint32_t(data[3] | data[4] << 8);
    uint32_t height = uint32_t(data[5] | data[6] << 8);
    // The high bits of the flags stretch the sizes toward the 32-bit limit.
    if (flags & 0x80) width = ~width;
    if (flags & 0x40) height = ~height;

    vc::UPalette palette;
    palette.colors.assign(colors, 0x80402010u);
    vc::UTexture texture;
    texture.name = vc::Name("FuzzTexture");
    texture.objectClass = setup.textureClass;
    texture.values = vc::allocateValueBlock(setup.textureClass->size);
    setup.textureClass->initializeValues(texture.values);
    auto put = [&](const char* name, auto value) {
        if (uint8_t* at = texture.propertyValue(vc::Name(name), 0)) std::memcpy(at, &value, sizeof value);
    };
    put("Format", format);
    put("CompFormat", uint8_t(3));
    put("bMasked", uint32_t(flags & 1));
    if (flags & 2) put("Palette", static_cast<vc::UObject*>(&palette));
    vc::Mip mip{.USize = width, .VSize = height, .data = std::vector<uint8_t>(data + 7, data + size)};
    texture.mips.push_back(mip);
    if (flags & 4) texture.compressedMips.push_back(std::move(mip));
    decodeAll(texture);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) return 0;
    if (data[0] & 1)
        decodeTexture(setup, data + 1, size - 1);
    else
        loadFuzzPackage(data + 1, size - 1, useObject);
    return 0;
}
