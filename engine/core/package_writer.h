#pragma once

#include "engine/core/name.h"
#include "engine/core/package_output.h"
#include "engine/core/writer.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vc {

class UObject;
class UProperty;
class UStruct;

// Throws "package too large: <path>" when a package of `size` bytes cannot be
// described by the format's 32-bit offsets (2 GiB or more).
void checkPackageSize(uint64_t size, const std::filesystem::path& path);

// Builds one package file from objects in memory. Calling order: construct,
// add exports, install hooks, save; a writer serves one save.
class PackageWriter {
public:
    // Export flag announcing a state-frame header at the start of the data.
    static constexpr uint32_t StateFrameFlag = 0x02000000;
    // The defaults size that stands for "the whole block".
    static constexpr size_t WholeBlock = std::numeric_limits<size_t>::max();

    struct ImportRecord {
        Name classPackage;
        Name className;
        int32_t package = 0;
        Name objectName;
    };
    struct ExportEntry {
        UObject* object = nullptr;
        // The export's outer inside the package; null directly in the package.
        UObject* outer = nullptr;
    };

    using ReferenceFilter = std::function<bool(UObject*)>;
    using NativeWriter = std::function<void(PackageWriter&, UObject*, Writer&)>;
    using ExportFlagsFunction = std::function<uint32_t(UObject*)>;

    explicit PackageWriter(Name packageName);
    ~PackageWriter();
    PackageWriter(const PackageWriter&) = delete;
    PackageWriter& operator=(const PackageWriter&) = delete;

    // Makes the object an export and returns its 1-based index; an object
    // added before keeps its index and first outer.
    int32_t addExport(UObject* object, UObject* outer);
    bool isExport(const UObject* object) const;

    void setReferenceFilter(ReferenceFilter filter) { referenceFilter_ = std::move(filter); }
    void setNativeWriter(NativeWriter writer) { nativeWriter_ = std::move(writer); }
    void setExportFlagsFunction(ExportFlagsFunction function) { exportFlagsFunction_ = std::move(function); }
    // Replaces the file the package is written into (a plain file by default).
    void setOutput(std::unique_ptr<PackageOutput> output) { output_ = std::move(output); }

    // Package name index, appending the name on first use.
    int32_t nameIndex(Name name);
    // Package index of a reference: 0, an export index or an import index,
    // creating the import on first use. Importing from a package that is not
    // open opens it from the package search paths; errors reading its file
    // reach the caller.
    int32_t objectIndex(UObject* object);
    void writeObjectRef(Writer& out, UObject* object) { out.writeCompactIndex(objectIndex(object)); }
    void writeName(Writer& out, Name name) { out.writeCompactIndex(nameIndex(name)); }
    // Appends four zero bytes and returns their offset.
    size_t reserveI32(Writer& out);
    // When the file is laid out, the 32-bit field at `fieldOffset` of this
    // export buffer receives the absolute file offset of the buffer's current end.
    void addOffsetFixup(Writer& exportData, size_t fieldOffset);

    // One export's data: state-frame header, tagged properties, native data.
    // `flags` gains StateFrameFlag exactly when a header is written.
    void writeExport(Writer& out, UObject* object, uint32_t& flags);
    // Tags of the values that differ from their defaults, then the None tag.
    // `defaults` is laid out by `layout` or a prefix of it, `defaultsSize` bytes long.
    void writeTaggedProperties(Writer& out, const UStruct* layout, const uint8_t* values,
                               const uint8_t* defaults, size_t defaultsSize = WholeBlock);
    // Appends the binary form of one element; false when its type cannot be stored.
    bool writePropertyValue(Writer& out, const UProperty* property, const uint8_t* value);

    // Writes the package through a temporary file that then replaces the
    // target. Never throws a standard exception: false, with the failure's
    // text in `error` when given.
    bool save(const std::filesystem::path& target, std::string* error = nullptr);

    Name packageName() const { return packageName_; }
    const std::vector<Name>& names() const { return names_; }
    const std::vector<ImportRecord>& importRecords() const { return importRecords_; }
    const std::vector<ExportEntry>& exportEntries() const { return exportEntries_; }

private:
    // A 32-bit field of an export's data that receives an absolute file offset.
    struct Fixup {
        const Writer* buffer = nullptr;
        size_t fieldOffset = 0;
        size_t length = 0;
    };
    // A property stored as tags, with its tag type.
    struct TaggedProperty {
        const UProperty* property = nullptr;
        uint8_t tagType = 0;
    };
    // The members of a struct's binary form; not storable when any member
    // (at any depth) has a type the binary form cannot hold.
    struct StructMembers {
        std::vector<const UProperty*> members;
        bool storable = false;
    };

    int32_t importIndex(UObject* object);
    // objectIndex of an export's class or parent; throws when it cannot be imported.
    int32_t tableIndex(UObject* object, UObject* reference, const char* role);
    void writeStateFrameHeader(Writer& out, UObject& object, uint32_t& flags);
    const std::vector<TaggedProperty>& taggedProperties(const UStruct* layout);
    const StructMembers& binaryMembers(const UStruct* layout);
    bool equalsEmptyValue(const UProperty& property, const uint8_t* value);
    // Lays the file out around the export data: fills `head` (header and name
    // table) and `tail` (import and export tables) and patches the data's fix-ups.
    void layOut(std::deque<Writer>& data, const std::vector<uint32_t>& flags, const std::filesystem::path& target,
                Writer& head, Writer& tail);
    // Writes head, export data and tail, in that order, through a temporary file.
    void writeFile(const Writer& head, const std::deque<Writer>& data, const Writer& tail,
                   const std::filesystem::path& target);

    Name packageName_;
    std::vector<Name> names_;
    // Package name index by global name index; -1 where a name is not in the table.
    std::vector<int32_t> nameSlots_;
    std::vector<ImportRecord> importRecords_;
    std::unordered_map<const UObject*, int32_t> importMap_;
    std::vector<ExportEntry> exportEntries_;
    std::unordered_map<const UObject*, int32_t> exportMap_;
    // The first export directly in the package of each class name.
    std::unordered_map<Name, int32_t> exportedClasses_;
    ReferenceFilter referenceFilter_;
    NativeWriter nativeWriter_;
    ExportFlagsFunction exportFlagsFunction_;
    std::vector<Fixup> fixups_;

    std::unique_ptr<PackageOutput> output_;
    // Per struct, what its tags and its binary form consist of.
    std::unordered_map<const UStruct*, std::vector<TaggedProperty>> taggedCache_;
    std::unordered_map<const UStruct*, StructMembers> memberCache_;
    // Value sizing: each element is encoded here before its tag is written.
    Writer scratch_;
    // Room for one empty value to compare against.
    std::vector<std::max_align_t> emptyValue_;
};

} // namespace vc
