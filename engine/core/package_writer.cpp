/*
 * Turns a set of objects into one package file: header, name table, export data, import table,
 * export table. save encodes each export into its own buffer, and the references met on the way
 * fill the name and import tables. layOut then resolves the export records, fixes every offset and
 * patches the buffers, and writeFile puts the parts on disk. An object must be an export before
 * anything refers to it, because a reference written earlier may already have made it an import or
 * been stored as 0.
 */
#include "engine/core/package_writer.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/file_sync.h"
#include "engine/core/object.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"

#include <cstring>
#include <random>
#include <stdexcept>
#include <system_error>

namespace vc {

namespace {

constexpr uint16_t kFileVersion = 69;
constexpr uint32_t kPackageFlags = 1;
constexpr uint32_t kNameFlags = 0x00070010;
constexpr size_t kHeaderSize = 64;
// Offsets in the file are 32-bit signed fields.
constexpr uint64_t kMaxPackageSize = uint64_t(1) << 31;

// The flags an export keeps when no export-flags function is installed.
uint32_t defaultExportFlags(const UObject& object) {
    // Two of the object's flag bits pass through and 0x4 is set on every export: 0x00080003
    // becomes 0x00080005.
    return (object.objectFlags & 0x00080001) | 0x00000004;
}

bool linkerOpen(Name package) {
    return objects::findLinker(package) != nullptr;
}

// Opens the package from the package search paths; a damaged file fails the save.
bool openable(Name package) {
    return objects::loadPackageLinker(package) != nullptr;
}

const Name& coreName() {
    static const Name name("Core");
    return name;
}

// One export table entry before its data offset is known.
struct ExportRecord {
    // Zero means none in the first three fields: a class export keeps classIndex 0, and an export
    // directly in the package keeps packageIndex 0.
    int32_t classIndex = 0;
    int32_t superIndex = 0;
    int32_t packageIndex = 0;
    int32_t nameIndex = 0;
};

} // namespace

void checkPackageSize(uint64_t size, const std::filesystem::path& path) {
    // The largest size let through is 2147483647, so every offset inside the file fits a signed
    // 32-bit field.
    if (size >= kMaxPackageSize) throw std::runtime_error("package too large: " + path.string());
}

PackageWriter::PackageWriter(Name packageName) : packageName_(packageName) {
    // The default name takes index 0, ahead of every name added later.
    nameIndex(Name());
}

PackageWriter::~PackageWriter() = default;

int32_t PackageWriter::addExport(UObject* object, UObject* outer) {
    if (!object) return 0;
    // The number is taken before the entry is pushed, so the export with index n is
    // exportEntries_[n - 1], and 0 stays free for "no object".
    auto [it, added] = exportMap_.try_emplace(object, int32_t(exportEntries_.size() + 1));
    if (!added) return it->second;
    exportEntries_.push_back({object, outer});
    if (!outer && dynamic_cast<UClass*>(object)) exportedClasses_.try_emplace(object->name, it->second);
    return it->second;
}

bool PackageWriter::isExport(const UObject* object) const {
    return exportMap_.count(object) != 0;
}

int32_t PackageWriter::nameIndex(Name name) {
    uint32_t global = name.index();
    // The table is addressed directly by global name index and grows to the highest one seen; new
    // slots start at -1, meaning not yet in this package.
    if (global >= nameSlots_.size()) nameSlots_.resize(size_t(global) + 1, -1);
    int32_t& slot = nameSlots_[global];
    if (slot < 0) {
        slot = int32_t(names_.size());
        names_.push_back(name);
    }
    return slot;
}

int32_t PackageWriter::objectIndex(UObject* object) {
    // The order of the tests matters: an object pending kill is written as 0 even if it is an
    // export, and an export is never put to the reference filter.
    if (!object || object->pendingKill) return 0;
    if (auto it = exportMap_.find(object); it != exportMap_.end()) return it->second;
    if (referenceFilter_ && !referenceFilter_(object)) return 0;
    // Another class object of the same name in this package lands on the exported class.
    if (dynamic_cast<UClass*>(object) && object->outer && !object->outer->outer &&
        object->outer->name == packageName_)
        if (auto it = exportedClasses_.find(object->name); it != exportedClasses_.end()) return it->second;
    return importIndex(object);
}

int32_t PackageWriter::tableIndex(UObject* object, UObject* reference, const char* role) {
    int32_t index = objectIndex(reference);
    // Left out, an export's class or parent would make it load as something
    // else (a class, a root class). Only references the caller or the object
    // system dropped on purpose may be 0.
    if (index == 0 && reference && !reference->pendingKill &&
        (!referenceFilter_ || referenceFilter_(reference)))
        throw std::runtime_error("cannot import " + reference->pathName() + ", the " + role + " of " +
                                 object->pathName());
    return index;
}

int32_t PackageWriter::importIndex(UObject* object) {
    // Only successes are remembered; an object that yielded 0 is examined again at its next
    // reference.
    if (auto it = importMap_.find(object); it != importMap_.end()) return it->second;
    ImportRecord record;
    record.objectName = object->name;
    if (object->outer) {
        if (!object->objectClass) return 0;
        bool isClass = dynamic_cast<UClass*>(object) != nullptr;
        // An object inside a package can be imported if it has a linker, is a class, or its
        // outermost package has an open linker. Anything else becomes 0, which tableIndex turns
        // into an error for a class or parent.
        if (!object->linker && !isClass && !linkerOpen(object->outermost()->name)) return 0;
        // Without this test the recursion below could list an export as an import as well.
        if (isExport(object->outer)) return 0;
        // Outers are imported first, so their records come earlier. With an empty table, an object
        // directly in a package makes the package -1 and itself -2, with -1 in its package field.
        int32_t outerIndex = importIndex(object->outer);
        if (outerIndex == 0) return 0;
        UClass* cls = object->objectClass;
        record.classPackage = cls->outer ? cls->outermost()->name : coreName();
        record.className = cls->name;
        record.package = outerIndex;
    } else {
        // The package being written passes without a linker. For others the open linkers are asked
        // first, since openable may have to read a file and can throw.
        if (object->name != packageName_ && !linkerOpen(object->name) && !openable(object->name)) return 0;
        static const Name packageClass("Package");
        record.classPackage = coreName();
        record.className = packageClass;
        record.package = 0;
    }
    // The names must enter the table now: layOut writes the name table before the import records,
    // and a name first added there would be counted in the header but absent from the table.
    nameIndex(record.classPackage);
    nameIndex(record.className);
    nameIndex(record.objectName);
    importRecords_.push_back(record);
    int32_t index = -int32_t(importRecords_.size());
    importMap_.emplace(object, index);
    return index;
}

size_t PackageWriter::reserveI32(Writer& out) {
    size_t offset = out.size();
    out.writeI32(0);
    return offset;
}

void PackageWriter::addOffsetFixup(Writer& exportData, size_t fieldOffset) {
    // The buffer's present size is the target, so call this exactly when the data the field should
    // point to is about to be appended. The buffer is kept by address and must stay in place until
    // layOut.
    fixups_.push_back({&exportData, fieldOffset, exportData.size()});
}

void PackageWriter::writeExport(Writer& out, UObject* object, uint32_t& flags) {
    // The header flag must say exactly whether a header follows, whatever the
    // flags function returned; readers would misread the data otherwise.
    flags &= ~StateFrameFlag;
    writeStateFrameHeader(out, *object, flags);
    if (!dynamic_cast<UClass*>(object)) {
        UClass* cls = object->objectClass;
        const UObject* defaults = cls ? cls->defaultObject.get() : nullptr;
        // A class's default object gets no defaults here; compared with itself, no value would
        // differ and none would be tagged.
        const uint8_t* defaultValues = defaults && defaults != object ? defaults->values : nullptr;
        writeTaggedProperties(out, cls, object->values, defaultValues, WholeBlock);
    }
    if (nativeWriter_) nativeWriter_(*this, object, out);
}

bool PackageWriter::save(const std::filesystem::path& target, std::string* error) {
    try {
        // Each export's data in its own buffer; a deque keeps the buffers in
        // place, since fix-ups point at them.
        std::deque<Writer> data;
        std::vector<uint32_t> flags;
        // Runs by index and reads the size anew each round, because the native writer receives
        // this writer and may add exports; those are then encoded in turn.
        for (size_t i = 0; i < exportEntries_.size(); ++i) {
            UObject* object = exportEntries_[i].object;
            flags.push_back(exportFlagsFunction_ ? exportFlagsFunction_(object)
                                                 : defaultExportFlags(*object));
            data.emplace_back();
            writeExport(data.back(), object, flags.back());
        }
        Writer head;
        Writer tail;
        layOut(data, flags, target, head, tail);
        writeFile(head, data, tail, target);
        return true;
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return false;
    }
}

void PackageWriter::layOut(std::deque<Writer>& data, const std::vector<uint32_t>& flags,
                           const std::filesystem::path& target, Writer& head, Writer& tail) {
    // Every name and import is known after this loop.
    std::vector<ExportRecord> records;
    records.reserve(exportEntries_.size());
    for (const ExportEntry& entry : exportEntries_) {
        UObject* object = entry.object;
        ExportRecord record;
        if (!dynamic_cast<UClass*>(object))
            record.classIndex = tableIndex(object, object->objectClass, "class");
        if (auto* structure = dynamic_cast<UStruct*>(object))
            record.superIndex = tableIndex(object, structure->superField, "parent");
        if (entry.outer)
            if (auto it = exportMap_.find(entry.outer); it != exportMap_.end())
                record.packageIndex = it->second;
        record.nameIndex = nameIndex(object->name);
        records.push_back(record);
    }

    // Built only after the loop above, which can still add names for exports, classes and parents.
    Writer nameTable;
    for (Name name : names_) {
        nameTable.writeString(name.toString());
        nameTable.writeU32(kNameFlags);
    }

    std::vector<size_t> starts;
    // Export data follows the name table without gaps. With 100 bytes of names and exports of 50
    // and 30 bytes, the data starts at 164 and 214 and the import table at 244.
    uint64_t position = kHeaderSize + nameTable.size();
    for (const Writer& buffer : data) {
        starts.push_back(size_t(position));
        position += buffer.size();
    }
    // Offsets up to here go into 32-bit fields next.
    checkPackageSize(position, target);

    // Fix-ups go into the export buffers themselves, which are written out as
    // they stand: the file is never gathered into one buffer.
    std::unordered_map<const Writer*, size_t> exportOf;
    for (size_t i = 0; i < data.size(); ++i)
        exportOf.emplace(&data[i], i);
    for (const Fixup& fixup : fixups_) {
        auto it = exportOf.find(fixup.buffer);
        // A fix-up recorded on a writer that is not one of the export buffers is skipped.
        if (it == exportOf.end()) continue;
        size_t length = data[it->second].size();
        // Compared by subtraction after the first test, so a huge field offset cannot wrap around
        // and pass.
        if (fixup.fieldOffset > length || length - fixup.fieldOffset < 4 || fixup.length > length)
            throw std::runtime_error("offset fix-up outside its export data");
        // For an export starting at 1000 whose buffer held 40 bytes when the fix-up was recorded,
        // the field receives 1040.
        data[it->second].patchI32(fixup.fieldOffset, int32_t(starts[it->second] + fixup.length));
    }
    // They point into buffers that are gone once save returns.
    fixups_.clear();

    // The import table, then the export table, follow the export data.
    for (const ImportRecord& record : importRecords_) {
        tail.writeCompactIndex(nameIndex(record.classPackage));
        tail.writeCompactIndex(nameIndex(record.className));
        tail.writeI32(record.package);
        tail.writeCompactIndex(nameIndex(record.objectName));
    }
    uint64_t importOffset = position;
    uint64_t exportOffset = importOffset + tail.size();
    for (size_t i = 0; i < records.size(); ++i) {
        const ExportRecord& record = records[i];
        tail.writeCompactIndex(record.classIndex);
        tail.writeCompactIndex(record.superIndex);
        tail.writeI32(record.packageIndex);
        tail.writeCompactIndex(record.nameIndex);
        tail.writeU32(flags[i]);
        tail.writeCompactIndex(int32_t(data[i].size()));
        // An empty export has no offset field at all, so entries vary in length and a reader must
        // test the size first.
        if (data[i].size() != 0) tail.writeCompactIndex(int32_t(starts[i]));
    }

    uint64_t total = position + tail.size();
    // The first check covered only the data; this one includes the tables, and the 32-bit casts
    // below rely on it.
    checkPackageSize(total, target);

    // The fields must add up to kHeaderSize, from which every offset was computed: 12 bytes
    // through the package flags, 24 of counts and offsets, 16 random and 12 for the last three
    // values make 64.
    head.writeU32(PackageFile::Tag);
    head.writeU16(kFileVersion);
    head.writeU16(0);
    head.writeU32(kPackageFlags);
    head.writeU32(uint32_t(names_.size()));
    head.writeU32(uint32_t(kHeaderSize));
    head.writeU32(uint32_t(exportEntries_.size()));
    head.writeU32(uint32_t(exportOffset));
    head.writeU32(uint32_t(importRecords_.size()));
    head.writeU32(uint32_t(importOffset));
    std::random_device random;
    for (int i = 0; i < 4; ++i)
        head.writeU32(random());
    head.writeU32(1);
    head.writeU32(uint32_t(exportEntries_.size()));
    head.writeU32(uint32_t(names_.size()));
    head.writeBytes(nameTable.bytes().data(), nameTable.size());
}

void PackageWriter::writeFile(const Writer& head, const std::deque<Writer>& data, const Writer& tail,
                              const std::filesystem::path& target) {
    std::filesystem::path parent = target.parent_path();
    // A bare file name means the current directory.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    // The temporary lies beside the target, so the final rename stays within one directory.
    std::filesystem::path temporary = target;
    temporary += ".tmp";

    // The installed output is moved out and serves this one write.
    std::unique_ptr<PackageOutput> output = output_ ? std::move(output_) : makeFileOutput();
    if (!output->open(temporary)) throw std::runtime_error("cannot write " + temporary.string());
    auto put = [&output](const Writer& part) {
        return part.size() == 0 || output->write(part.bytes().data(), part.size());
    };
    // The first failed part stops the writing, but the output is still closed before the temporary
    // is removed.
    bool written = put(head);
    for (auto it = data.begin(); written && it != data.end(); ++it)
        written = put(*it);
    written = written && put(tail);
    // Closing reports what the write could not (a full disk, a delayed error);
    // a package cut short must never replace the target.
    bool closed = output->close();
    if (!written || !closed) {
        // A failed removal is ignored so that the write failure is what the caller sees.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        throw std::runtime_error("write failed for " + temporary.string());
    }
    // Until this point the target is untouched, so each earlier failure leaves the previous
    // package as it was.
    std::filesystem::rename(temporary, target);
    syncParentDirectory(target);
}

} // namespace vc
