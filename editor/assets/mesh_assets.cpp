#include "editor/assets/mesh_assets.h"

#include "editor/assets/mesh_commands.h"
#include "editor/assets/mesh_source_export.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/object_paths.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <map>

namespace vc::compiler {

namespace {

// The last file version whose mesh data has no skip offsets.
constexpr uint16_t LastVersionWithoutSkips = 61;
constexpr size_t BoxSize = 25;
constexpr size_t SphereSize = 16;
// Frame counts, flag words, scale, origin, rotation and the two extra words.
constexpr size_t FixedTailSize = 60;

// An array guarded by a skip: the offset after it, where reading goes on.
void followSkip(PackageReader& reader) {
    reader.seek(reader.readU32());
}

// The textureLod list of a mesh export's data, read at `reader` (just after
// the None that ends its tagged properties).
std::vector<float> readTextureLod(PackageReader& reader) {
    reader.skip(BoxSize + SphereSize);
    followSkip(reader); // vertices
    followSkip(reader); // triangles
    const size_t sequences = readCount(reader, 15, NegativeInMesh);
    for (size_t s = 0; s < sequences; ++s) {
        reader.readCompactIndex(); // name
        reader.readCompactIndex(); // group
        reader.skip(8);            // start frame, frame count
        const size_t notifies = readCount(reader, 5, NegativeInMesh);
        for (size_t n = 0; n < notifies; ++n) {
            reader.skip(4);
            reader.readCompactIndex();
        }
        reader.skip(4); // rate
    }
    followSkip(reader); // vertex link ranges
    reader.skip(BoxSize + SphereSize);
    followSkip(reader); // vertex links
    const size_t textures = readCount(reader, 1, NegativeInMesh);
    for (size_t t = 0; t < textures; ++t)
        reader.readCompactIndex();
    reader.skip(readCount(reader, BoxSize, NegativeInMesh) * BoxSize);
    reader.skip(readCount(reader, SphereSize, NegativeInMesh) * SphereSize);
    reader.skip(FixedTailSize);
    std::vector<float> values;
    readList(reader, values, 4, [&](float& value) { value = reader.readFloat(); }, NegativeInMesh);
    return values;
}

} // namespace

AssetHandler meshHandler() {
    AssetHandler handler;
    handler.runCommand = runMeshCommand;
    handler.writePayload = writeMeshPayload;
    handler.exportSources = exportMeshSources;
    handler.exportObject = exportMeshObject;
    return handler;
}

bool writeMeshPayload(PackageWriter& writer, UObject* object, Writer& out) {
    if (auto* lod = dynamic_cast<ULodMesh*>(object)) {
        writeLodMeshData(writer, out, *lod, false);
        return true;
    }
    if (auto* mesh = dynamic_cast<UMesh*>(object)) {
        writeMeshData(writer, out, *mesh);
        return true;
    }
    return false;
}

UMesh* findPackageMesh(UObject* package, const std::string& name) {
    for (UObject* object : objects::allObjects()) {
        if (!object || object->pendingKill || object->outermost() != package) continue;
        auto* mesh = dynamic_cast<UMesh*>(object);
        if (mesh && equalsIgnoreCase(object->name.toString(), name)) return mesh;
    }
    return nullptr;
}

TextureLodStyles countTextureLodStyles(const PackageFile& file) {
    TextureLodStyles styles;
    if (file.fileVersion() <= LastVersionWithoutSkips) return styles;
    for (size_t i = 0; i < file.exports().size(); ++i) {
        const int32_t index = int32_t(i + 1);
        const PackageFile::ExportEntry& entry = file.exports()[i];
        const std::string& className = file.className(index);
        if ((className != "LodMesh" && className != "Mesh") || entry.serialSize <= 0) continue;
        // Absolute offsets, but nothing read beyond the export's own data.
        const std::span<const uint8_t> bytes = file.bytes();
        const uint64_t end = uint64_t(uint32_t(entry.serialOffset)) + uint64_t(entry.serialSize);
        PackageReader reader(bytes.data(), size_t(std::min<uint64_t>(end, bytes.size())),
                             size_t(uint32_t(entry.serialOffset)));
        if (!equalsIgnoreCase(file.nameAt(reader.readCompactIndex()).text, "None")) continue;
        const std::vector<float> values = readTextureLod(reader);
        if (values.empty()) continue;
        bool whole = true;
        for (float value : values)
            whole = whole && value > 0.0f && value == std::floor(value);
        ++(whole ? styles.whole : styles.measured);
    }
    return styles;
}

bool packageUsesMeasuredTextureLod(UObject* package) {
    // Asked again and again during one import; the game data does not change under the editor.
    static std::map<std::string, bool> answers;
    const std::string packageName = package->name.toString();
    const std::string key = toLower(packageName);
    if (auto known = answers.find(key); known != answers.end()) return known->second;
    bool answer = false;
    const std::filesystem::path& gameData = objects::registry().gameDataDirectory;
    if (!gameData.empty()) {
        const std::filesystem::path path = resolvePathNoCase(gameData, "System/" + packageName + ".v");
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored)) {
            const TextureLodStyles styles = countTextureLodStyles(*PackageFile::open(path));
            answer = styles.measured > styles.whole;
        }
    }
    answers.emplace(key, answer);
    return answer;
}

} // namespace vc::compiler
