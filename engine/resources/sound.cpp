// Native data of sounds and music (one layout): both directions.

#include "engine/core/linker.h"
#include "engine/core/package_reader.h"
#include "engine/core/package_writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"

namespace vc {

namespace {

// Reads and writes the one layout that sounds and music share: a format name, an offset, a compact
// length and the raw bytes. Both classes pass their own format and data to the same pair of
// helpers, so a change to the layout reaches both.
void readSoundLayout(PackageReader& reader, Linker& linker, Name& format, std::vector<uint8_t>& data) {
    format = linker.readName(reader);
    // The offset is read only to step over it, as the data follows directly; packages up to
    // version 61 have no such field.
    if (packageVersion(linker) > 61) reader.readU32();
    size_t length = readCount(reader, 1);
    data.resize(length);
    reader.readBytes(data.data(), length);
}

void writeSoundLayout(PackageWriter& package, Writer& out, Name format, const std::vector<uint8_t>& data) {
    package.writeName(out, format);
    // Written without a version test, so the output has the layout of versions above 61.
    size_t offsetField = package.reserveI32(out);
    out.writeCompactIndex(int32_t(data.size()));
    out.writeBytes(data.data(), data.size());
    package.addOffsetFixup(out, offsetField);
}

} // namespace

void USound::load(PackageReader& reader, Linker& linker) {
    readSoundLayout(reader, linker, format, data);
}

void UMusic::load(PackageReader& reader, Linker& linker) {
    readSoundLayout(reader, linker, format, data);
}

void writeSoundData(PackageWriter& package, Writer& out, const USound& sound) {
    writeSoundLayout(package, out, sound.format, sound.data);
}

void writeMusicData(PackageWriter& package, Writer& out, const UMusic& music) {
    writeSoundLayout(package, out, music.format, music.data);
}

} // namespace vc
