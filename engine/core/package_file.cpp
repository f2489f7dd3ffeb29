/*
 * Reads a package into memory and turns its header and three tables into entries that can be
 * looked up by index. open reads the bytes and passes them to fromBytes, which names the package
 * and runs parse once. parse checks the tag and version but stores the table indices unchecked;
 * the accessors test them on use and throw, so a bad index surfaces only when something asks for
 * it. A PackagePosition holds a plain pointer to its PackageFile and is valid only while that
 * object lives.
 */
#include "engine/core/package_file.h"

#include "engine/core/name.h"
#include "engine/core/tagged_properties.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace {

constexpr uint16_t MinFileVersion = 61;
constexpr uint16_t MaxFileVersion = 69;

// The fewest bytes one table entry can take. Reserving no more entries than
// the rest of the data could hold keeps a damaged count from allocating
// memory out of proportion to the file.
constexpr size_t MinNameEntryBytes = 5;    // empty text (NUL or compact 0) + flags
constexpr size_t MinImportEntryBytes = 7;  // three one-byte compacts + i32
constexpr size_t MinExportEntryBytes = 12; // four one-byte compacts + i32 + flags, no offset

// Takes require(0) as the number of bytes left. With 70 bytes left and 7 per entry, a count of one
// million reserves 10 entries. It is only a hint: the read loops still run to the stated count.
size_t reservationFor(uint32_t count, const PackageReader& reader, size_t minEntryBytes) {
    return std::min<size_t>(count, reader.require(0) / minEntryBytes);
}

// Cuts at the last dot only, so "A.b.vkm" gives "A.b". A leading dot does not start an extension:
// ".vkm" stays whole.
std::string packageNameFromPath(const std::filesystem::path& path) {
    std::string component = path.filename().string();
    size_t dot = component.rfind('.');
    if (dot == std::string::npos || dot == 0) return component;
    return component.substr(0, dot);
}

std::string readNulTerminated(PackageReader& reader) {
    std::string text;
    // The zero byte is consumed as well, which leaves the reader on the flags that follow the
    // name.
    for (uint8_t c; (c = reader.readU8()) != 0;)
        text += char(c);
    return text;
}

// Steps over tags up to and including the None tag, moving over every value
// by its stated size without interpreting it.
void skipTags(const PackageFile& file, PackageReader& reader) {
    for (;;) {
        const std::string& tagName = file.nameAt(reader.readCompactIndex()).text;
        // None has neither header nor value, so returning here leaves the reader on the first byte
        // after the list.
        if (equalsIgnoreCase(tagName, "None")) return;
        // The callback is there for its check alone: nameAt throws on a bad index and its result
        // is dropped.
        TagHeader tag = readTagHeader(reader, [&file](int32_t index) { file.nameAt(index); });
        reader.seek(reader.tell() + tag.size);
    }
}

} // namespace

// A default position has a null file, so this may be called only on one that names a package.
PackageReader PackagePosition::reader() const {
    std::span<const uint8_t> bytes = file->bytes();
    return PackageReader(bytes.data(), bytes.size(), offset);
}

std::unique_ptr<PackageFile> PackageFile::open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open package " + path.string());
    std::vector<uint8_t> bytes;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0;
    if (ok) {
        bytes.resize(size_t(info.st_size));
        size_t done = 0;
        while (ok && done < bytes.size()) {
            // One read may deliver less than asked for, so the loop goes on from done until the
            // buffer is full.
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += size_t(n);
            else
                ok = n < 0 && errno == EINTR;
        }
    }
    ::close(fd);
    // Thrown only after the close, so a failed read does not leak the descriptor.
    if (!ok) throw std::runtime_error("cannot read package " + path.string());
    return fromBytes(std::move(bytes), path);
}

std::unique_ptr<PackageFile> PackageFile::fromBytes(std::vector<uint8_t> bytes,
                                                    const std::filesystem::path& path) {
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<PackageFile> file(new PackageFile);
    file->name_ = packageNameFromPath(path);
    file->bytes_ = std::move(bytes);
    // Needs bytes_ in place. If it throws, the half-filled object is freed with the unique_ptr.
    file->parse(path.string());
    return file;
}

void PackageFile::parse(const std::string& path) {
    PackageReader reader(bytes_.data(), bytes_.size());
    if (reader.readU32() != Tag) throw std::runtime_error("not an varkan package: " + path);
    fileVersion_ = reader.readU16();
    licenseeVersion_ = reader.readU16();
    if (fileVersion_ < MinFileVersion || fileVersion_ > MaxFileVersion)
        throw std::runtime_error("unsupported package version in " + path);
    reader.readU32(); // package flags: not used
    // The counts and offsets are all read before the first seek, because each seek leaves the
    // header for a table at its own offset.
    uint32_t nameCount = reader.readU32();
    uint32_t nameOffset = reader.readU32();
    uint32_t exportCount = reader.readU32();
    uint32_t exportOffset = reader.readU32();
    uint32_t importCount = reader.readU32();
    uint32_t importOffset = reader.readU32();

    reader.seek(nameOffset);
    names_.reserve(reservationFor(nameCount, reader, MinNameEntryBytes));
    for (uint32_t i = 0; i < nameCount; ++i) {
        NameEntry& entry = names_.emplace_back();
        // Up to version 63 a name is bare text ended by a zero byte; from 64 on it has the form
        // readString expects.
        entry.text = fileVersion_ <= 63 ? readNulTerminated(reader) : reader.readString();
        entry.flags = reader.readU32();
    }

    reader.seek(exportOffset);
    exports_.reserve(reservationFor(exportCount, reader, MinExportEntryBytes));
    for (uint32_t i = 0; i < exportCount; ++i) {
        ExportEntry& entry = exports_.emplace_back();
        entry.classIndex = reader.readCompactIndex();
        entry.superIndex = reader.readCompactIndex();
        entry.packageIndex = reader.readI32();
        entry.objectName = reader.readCompactIndex();
        entry.objectFlags = reader.readU32();
        entry.serialSize = reader.readCompactIndex();
        // An export without data has no offset field. Reading one anyway would shift all the
        // entries after it.
        entry.serialOffset = entry.serialSize > 0 ? reader.readCompactIndex() : 0;
    }

    reader.seek(importOffset);
    imports_.reserve(reservationFor(importCount, reader, MinImportEntryBytes));
    for (uint32_t i = 0; i < importCount; ++i) {
        ImportEntry& entry = imports_.emplace_back();
        entry.classPackage = reader.readCompactIndex();
        entry.className = reader.readCompactIndex();
        entry.packageIndex = reader.readI32();
        entry.objectName = reader.readCompactIndex();
    }
}

void PackageFile::fail(const char* text) const {
    throw std::runtime_error(text + name_);
}

const PackageFile::NameEntry& PackageFile::nameAt(int32_t index) const {
    if (index < 0 || size_t(index) >= names_.size()) fail("name index out of range in ");
    return names_[size_t(index)];
}

// -1 is the first import and -3 the one at position 2. Zero and positive values are refused.
const PackageFile::ImportEntry& PackageFile::importAt(int32_t packageIndex) const {
    // 64-bit so that negating the most negative index cannot overflow.
    int64_t position = -int64_t(packageIndex) - 1;
    if (packageIndex >= 0 || position >= int64_t(imports_.size())) fail("import reference out of range in ");
    return imports_[size_t(position)];
}

// 1 is the first export, as 0 is kept for "no object".
const PackageFile::ExportEntry& PackageFile::exportAt(int32_t packageIndex) const {
    if (packageIndex <= 0 || size_t(packageIndex) > exports_.size())
        fail("export reference out of range in ");
    return exports_[size_t(packageIndex) - 1];
}

const std::string& PackageFile::objectName(int32_t packageIndex) const {
    static const std::string none = "None";
    if (packageIndex == 0) return none;
    int32_t nameIndex =
        packageIndex < 0 ? importAt(packageIndex).objectName : exportAt(packageIndex).objectName;
    return nameAt(nameIndex).text;
}

// The entry's own name is not part of the result. For an import Tex in Grp in package Pak it is
// "Grp"; for an entry without outers it is empty. Unlike objectName, this throws for index 0,
// because outerOf sends it to exportAt.
std::string PackageFile::objectPath(int32_t packageIndex) const {
    auto outerOf = [this](int32_t index) {
        return index < 0 ? importAt(index).packageIndex : exportAt(index).packageIndex;
    };
    // A chain of distinct entries cannot be longer than the two tables; one
    // that is must come back to an entry it has passed.
    size_t longestChain = imports_.size() + exports_.size();
    std::vector<const std::string*> outers; // innermost first
    for (int32_t outer = outerOf(packageIndex); outer != 0; outer = outerOf(outer)) {
        // With two imports and one export, the fourth outer stops the walk.
        if (outers.size() >= longestChain) fail("circular outer chain in ");
        outers.push_back(&objectName(outer));
    }
    // The list runs from the innermost outwards, so its last element is the outermost one.
    if (packageIndex < 0 && !outers.empty()) outers.pop_back(); // an import's package
    std::string path;
    for (auto it = outers.rbegin(); it != outers.rend(); ++it) {
        if (!path.empty()) path += '.';
        path += **it;
    }
    return path;
}

// An import stores its class as a name index, while an export refers to another table entry. An
// export with class index 0 is itself a class.
const std::string& PackageFile::className(int32_t packageIndex) const {
    static const std::string classText = "Class";
    if (packageIndex < 0) return nameAt(importAt(packageIndex).className).text;
    const ExportEntry& entry = exportAt(packageIndex);
    return entry.classIndex == 0 ? classText : objectName(entry.classIndex);
}

int32_t PackageFile::findExport(std::string_view className, std::string_view objectName) const {
    for (size_t i = 0; i < exports_.size(); ++i) {
        int32_t index = int32_t(i + 1);
        // The parameters hide the methods of the same name, hence this->. The object name is
        // compared first, so the class is looked up only for exports whose name matches. A bad
        // index met before the match throws.
        if (equalsIgnoreCase(this->objectName(index), objectName) &&
            equalsIgnoreCase(this->className(index), className))
            return index;
    }
    return 0;
}

PackagePosition PackageFile::skipTaggedProperties(int32_t exportIndex) const {
    const ExportEntry& entry = exportAt(exportIndex);
    // parse leaves the offset at 0 for such an export, so the result is the start of the file, not
    // data of its own.
    if (entry.serialSize <= 0) return {this, size_t(uint32_t(entry.serialOffset))};
    PackageReader reader(bytes_.data(), bytes_.size());
    reader.seek(uint32_t(entry.serialOffset)); // a negative offset lies beyond any data
    // The state-frame header lies before the tags, so it has to be consumed first; otherwise its
    // bytes would be read as a tag name.
    if (entry.objectFlags & HasStateFrameFlag) readStateFrameHeader(reader);
    if (entry.classIndex != 0) skipTags(*this, reader);
    return {this, reader.tell()};
}

} // namespace vc
