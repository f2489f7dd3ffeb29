/*
 * Builds one package in memory in the order header, names, export payloads, import table, export
 * table, and tallies the expected counts as it writes. Fuzz bytes choose classes, list lengths and
 * filler, while list counts and skip ends are written to match what follows them, so a reader can
 * walk an untagged, uncut payload as far as the texture LOD list. The tables come after the
 * payloads because each export entry needs its payload's offset and size, and the header learns
 * their positions last.
 */
#pragma once

// Game-data packages of mesh exports for the texture-LOD style reader: every
// payload item up to the textureLod list written from the fuzz input, with
// exports of other classes, tagged properties, file version 61 and cut data
// mixed in, and the counts the reader must find.

#include "editor/assets/mesh_assets.h"
#include "engine/core/writer.h"
#include "fuzz/byte_input.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace vc::fuzzing {

struct Namesake {
    std::vector<uint8_t> bytes;
    // Counts exports, not list entries. A cut export is still counted, so the totals describe the
    // data before any cut.
    compiler::TextureLodStyles expected;
    // Some export's data was cut short: the reader may throw.
    bool cut = false;
};

inline Namesake buildNamesake(ByteInput& in) {
    // Names are written as indices into the name table, so this order must match the strings
    // below.
    enum NameIndex : int32_t { None, Core, Package, Class, Engine, Mesh, LodMesh, Texture, Run, Step, NameCount };
    static const char* const names[NameCount] = {"None", "Core",    "Package", "Class", "Engine",
                                                 "Mesh", "LodMesh", "Texture", "Run",   "Step"};
    static const float values[] = {0.5f, 1.0f, 2.0f, 3.0f, 0.0f, -1.0f, 0.75f, 1e9f,
                                   std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    Namesake result;
    const uint16_t version = in.byte() % 5 == 0 ? 61 : 69;
    Writer w;
    w.writeU32(0x9E2A83C1);
    w.writeU16(version);
    w.writeU16(0);
    w.writeU32(1);
    for (int i = 0; i < 6; ++i)
        w.writeU32(0);
    for (int i = 0; i < 4; ++i)
        w.writeU32(0x01020304u * uint32_t(i + 1));
    w.writeU32(1);
    const size_t exportCount = 1 + in.byte() % 6;
    w.writeU32(uint32_t(exportCount));
    w.writeU32(NameCount);
    const size_t namesAt = w.size();
    for (const char* name : names) {
        if (version <= 63) {
            w.writeBytes(name, std::char_traits<char>::length(name));
            w.writeU8(0);
        } else {
            w.writeString(name);
        }
        w.writeU32(0x00070010);
    }

    struct Entry {
        int32_t classImport;
        size_t offset;
        size_t size;
    };
    std::vector<Entry> entries;
    auto bytes = [&](size_t count) {
        for (size_t i = 0; i < count; ++i)
            w.writeU8(in.byte());
    };
    // A 32-bit skip followed by what `body` writes; the skip holds its end.
    auto skipped = [&](auto body) {
        // The end is an absolute position in the package. It is known only after the body has run,
        // since compact indices vary in length, so a zero holds its place until then.
        const size_t field = w.size();
        w.writeU32(0);
        body();
        w.patchI32(field, int32_t(w.size()));
    };
    for (size_t e = 0; e < exportCount; ++e) {
        const uint8_t kind = in.byte();
        // Import references count down from -1 for the first import row. A kind of 4 gives -3, the
        // third row, LodMesh.
        const int32_t classImport = -2 - kind % 3; // Mesh, LodMesh or Texture
        const bool tagged = kind % 7 == 3;
        const size_t start = w.size();
        // None ends the property list at once. Any other name opens a tag, and an export that does
        // so is left out of the expected counts.
        w.writeCompactIndex(tagged ? Run : None);
        bytes(25 + 16);
        skipped([&] {
            const int32_t n = in.byte() % 4;
            w.writeCompactIndex(n);
            bytes(size_t(n) * 4);
        });
        skipped([&] {
            const int32_t n = in.byte() % 3;
            w.writeCompactIndex(n);
            bytes(size_t(n) * 20);
        });
        const int32_t sequences = in.byte() % 3;
        w.writeCompactIndex(sequences);
        for (int32_t s = 0; s < sequences; ++s) {
            w.writeCompactIndex(Run);
            w.writeCompactIndex(None);
            bytes(8);
            const int32_t notifies = in.byte() % 3;
            w.writeCompactIndex(notifies);
            for (int32_t n = 0; n < notifies; ++n) {
                w.writeFloat(0.5f);
                w.writeCompactIndex(Step);
            }
            w.writeFloat(10.0f);
        }
        skipped([&] {
            const int32_t n = in.byte() % 3;
            w.writeCompactIndex(n);
            bytes(size_t(n) * 8);
        });
        bytes(25 + 16);
        skipped([&] {
            const int32_t n = in.byte() % 3;
            w.writeCompactIndex(n);
            bytes(size_t(n) * 4);
        });
        const int32_t textures = in.byte() % 3;
        w.writeCompactIndex(textures);
        for (int32_t t = 0; t < textures; ++t)
            w.writeCompactIndex(t % 2 ? -4 : 0);
        const int32_t boxes = in.byte() % 3;
        w.writeCompactIndex(boxes);
        bytes(size_t(boxes) * 25);
        const int32_t spheres = in.byte() % 3;
        w.writeCompactIndex(spheres);
        bytes(size_t(spheres) * 16);
        bytes(60);
        const int32_t lodCount = in.byte() % 5;
        w.writeCompactIndex(lodCount);
        bool whole = true;
        for (int32_t i = 0; i < lodCount; ++i) {
            const float value = values[in.byte() % (sizeof values / sizeof *values)];
            w.writeFloat(value);
            // One value that is not a positive whole number turns the entire list to measured: 1,
            // 2 gives whole, 1, 0.5 gives measured. Zero, -1 and NaN fail the first test, while
            // infinity passes both because its floor is itself.
            whole = whole && value > 0.0f && value == std::floor(value);
        }
        bytes(in.byte() % 8); // the LOD part, which is not read
        size_t size = w.size() - start;
        if (in.byte() % 11 == 5 && size > 1) {
            // Yields 1 to size - 1, so the declared size is always short: size 300 and byte 200
            // give 201. The payload bytes stay in the package, and skip ends inside may now point
            // beyond the declared end.
            size = 1 + in.byte() % (size - 1);
            result.cut = true;
        }
        entries.push_back({classImport, start, size});
        // Version 61 packages, Texture exports, tagged exports and empty lists add to neither
        // count.
        if (version > 61 && kind % 3 != 2 && !tagged && lodCount > 0) ++(whole ? result.expected.whole : result.expected.measured);
    }

    const size_t importsAt = w.size();
    // The row order is fixed by the references used above: -2 to -4 for export classes and -4 for
    // mesh textures. The -1 in the class rows points at the Engine row.
    const int32_t imports[4][4] = {
        {Core, Package, 0, Engine}, {Core, Class, -1, Mesh}, {Core, Class, -1, LodMesh}, {Core, Class, -1, Texture}};
    for (const auto& entry : imports) {
        w.writeCompactIndex(entry[0]);
        w.writeCompactIndex(entry[1]);
        w.writeI32(entry[2]);
        w.writeCompactIndex(entry[3]);
    }
    const size_t exportsAt = w.size();
    for (const Entry& entry : entries) {
        w.writeCompactIndex(entry.classImport);
        w.writeCompactIndex(0);
        w.writeI32(0);
        w.writeCompactIndex(Run);
        w.writeU32(0);
        w.writeCompactIndex(int32_t(entry.size));
        w.writeCompactIndex(int32_t(entry.offset));
    }
    // Offsets 12 to 35 are the six zero words written after the first 12 header bytes: a count and
    // a position each for names, exports and imports.
    w.patchI32(12, NameCount);
    w.patchI32(16, int32_t(namesAt));
    w.patchI32(20, int32_t(exportCount));
    w.patchI32(24, int32_t(exportsAt));
    w.patchI32(28, 4);
    w.patchI32(32, int32_t(importsAt));
    result.bytes = w.bytes();
    return result;
}

} // namespace vc::fuzzing
