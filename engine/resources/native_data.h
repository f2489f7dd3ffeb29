#pragma once

// The native data of resource objects in both directions. Each kind keeps its
// reader (the class's load) and its writer in one source file, so that a
// layout changes in one place. The writers produce the layout of the current
// file version, the one PackageWriter writes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vc {

class Linker;
class PackageReader;
class PackageWriter;
class UFireTexture;
class UFont;
class UMusic;
class UObject;
class UPalette;
class UPolys;
class UPrimitive;
class USound;
class UTexture;
class Writer;
struct Mip;
struct Vector;

// The file version of the package a linker reads.
uint16_t packageVersion(const Linker& linker);
// A stored compact count: throws `negativeText` when negative, and "read past
// end of package data" when `count` entries of at least `minEntrySize` bytes
// each cannot fit in what is left of the data, so that no list is sized from
// a count the data cannot back.
size_t readCount(PackageReader& reader, size_t minEntrySize,
                 const char* negativeText = "negative array count");
// The same check for a count read otherwise.
void requireEntries(const PackageReader& reader, size_t count, size_t minEntrySize);

// Three floats X, Y, Z.
Vector readVector(PackageReader& reader);
void writeVector(Writer& out, const Vector& v);

void readMipList(PackageReader& reader, std::vector<Mip>& mips, uint16_t fileVersion);
void writeMipList(PackageWriter& package, Writer& out, const std::vector<Mip>& mips);
void writeTextureData(PackageWriter& package, Writer& out, const UTexture& texture);
void writeFireTextureData(PackageWriter& package, Writer& out, const UFireTexture& texture);
void writePaletteData(PackageWriter& package, Writer& out, const UPalette& palette);
void writeSoundData(PackageWriter& package, Writer& out, const USound& sound);
void writeMusicData(PackageWriter& package, Writer& out, const UMusic& music);
void writeFontData(PackageWriter& package, Writer& out, const UFont& font);
void writePolysData(PackageWriter& package, Writer& out, const UPolys& polys);
void writePrimitiveData(PackageWriter& package, Writer& out, const UPrimitive& primitive);

// The package writer's native-writer hook for resource objects: writes the
// native data of whichever of the kinds above the object is, and nothing for
// other objects.
void writeResourceNativeData(PackageWriter& package, UObject* object, Writer& out);

} // namespace vc
