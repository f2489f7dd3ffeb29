/*
 * Builds the test level through the editor's own text commands, so the room's surfaces come from a
 * real subtract and rebuild. SetUp must finish before the queries, which fetch the current level's
 * model on each call and tie a surface back to the brush polygon it was cut from. The texture
 * package is separate: it is written to the game data folder only when a test asks for it.
 */
#include "tests/editor/surface_room.h"

#include "editor/geometry/brush_transform.h"
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/package_writer.h"
#include "engine/core/registry.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"
#include "tests/support/sandbox.h"

#include <cstring>

namespace vc::test {

void SurfaceRoomFixture::SetUp() {
    EditorFixture::SetUp();
    startEditor({});
    ASSERT_TRUE(editor->newMap("T"));
    gameData = sandboxDir() / "game-data";
    // The builder brush shaped as the room, subtracted, rebuilt.
    for (const char* line : {"builder", "moveto 0 0 256", "cube 1024 1024 512", "csgsubtract", "rebuild"})
        ASSERT_TRUE(editor->command(line)) << line << ": " << editor->statusText;
    // Taken while the brush is still selected, because the selection is dropped just below. Tests
    // then start with nothing selected and the history cleared.
    room = editor->selectedActor;
    ASSERT_NE(room, nullptr);
    editor->selectActor(nullptr);
    editor->history.clear();
    ASSERT_FALSE(model()->surfaces.empty());
}

UModel* SurfaceRoomFixture::model() const {
    return editor->level->model;
}

// Compares by dot product, so for unit normals anything within about 2.5 degrees of the wanted
// direction counts, and the lowest index wins.
int32_t SurfaceRoomFixture::surfaceFacing(const Vector& normal) const {
    const UModel& m = *model();
    for (size_t s = 0; s < m.surfaces.size(); ++s) {
        const Vector n = m.vectors.at(size_t(m.surfaces[s].normal));
        if (n.X * normal.X + n.Y * normal.Y + n.Z * normal.Z > 0.999f) return int32_t(s);
    }
    return -1;
}

// A surface or polygon index out of range throws, and so does -1, which turns into a huge size_t.
// The surface's actor must have a model with a polygon list.
const Poly& SurfaceRoomFixture::polyOf(int32_t surface) const {
    const BspSurf& s = model()->surfaces.at(size_t(surface));
    return geometry::brushModel(s.actor)->polys->polys.at(size_t(s.brushPoly));
}

void SurfaceRoomFixture::writeGridTexture() {
    // Made in a scratch package and written under the name Test, so that
    // loading Test.Grid reads the file.
    UObject* scratch = objects::findOrCreatePackage(Name("GridScratch"));
    auto* grid = dynamic_cast<UTexture*>(
        objects::constructObject(objects::findClass("Engine.Texture"), scratch, Name("Grid"), 0x70004));
    ASSERT_NE(grid, nullptr);
    auto set = [&](const char* property, auto value) {
        uint8_t* at = grid->propertyValue(Name(property), 0);
        ASSERT_NE(at, nullptr) << property;
        std::memcpy(at, &value, sizeof value);
    };
    set("Format", uint8_t(TextureFormat::RGBA8));
    set("USize", int32_t(64));
    set("VSize", int32_t(64));
    set("UBits", uint8_t(6));
    set("VBits", uint8_t(6));
    std::vector<uint8_t> texels(64 * 64 * 4);
    // Four bytes per texel and 256 per row: byte 520 is column 2 of row 2 and gets 64, while byte
    // 264 is column 2 of row 1 and gets 255. This draws bright lines two texels wide along the
    // first rows and columns.
    for (size_t i = 0; i < texels.size(); ++i)
        texels[i] = uint8_t(i / 4 % 64 < 2 || i / 256 % 64 < 2 ? 255 : 64);
    grid->mips.push_back({.USize = 64, .VSize = 64, .data = texels});

    PackageWriter writer{Name("Test")};
    writer.addExport(grid, nullptr);
    writer.setNativeWriter(writeResourceNativeData);
    const std::filesystem::path path = gameData / "Textures" / "Test.vtx";
    std::string error;
    ASSERT_TRUE(writer.save(path, &error)) << error;
    // Reached only after a successful save, as the assertion above returns first.
    objects::setPackagePath(Name("Test"), path);
}

} // namespace vc::test
