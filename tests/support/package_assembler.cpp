/*
 * Lays out a package file byte by byte from tables that a test fills in, and writes such bytes
 * into the sandbox. Entries refer to each other by the numbers the add methods return, so they are
 * normally added before whatever mentions them. build() writes the header with empty counts and
 * offsets, then the sections, and patches the header once their positions are known.
 */
#include "tests/support/package_assembler.h"

#include "engine/core/writer.h"
#include "tests/support/sandbox.h"

#include <fstream>
#include <stdexcept>

namespace vc::test {

std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    std::string digits;
    // Digits are paired after the blanks are gone, so "C1 8 3" reads as C1 83. Only spaces and
    // line feeds are dropped.
    for (char c : text)
        if (c != ' ' && c != '\n') digits += c;
    if (digits.size() % 2) throw std::invalid_argument("odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::filesystem::path writeSandboxFile(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = sandboxDir() / fileName;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write test file " + path.string());
    return path;
}

int32_t PackageAssembler::addName(std::string text) {
    names.emplace_back().text = std::move(text);
    return int32_t(names.size() - 1);
}

int32_t PackageAssembler::addImport(const Import& entry) {
    imports.push_back(entry);
    // Taken after the push, so the first import is -1. The first export is likewise 1, which
    // leaves 0 free for "no object".
    return -int32_t(imports.size());
}

int32_t PackageAssembler::addExport(Export entry) {
    exports.push_back(std::move(entry));
    return int32_t(exports.size());
}

std::vector<uint8_t> PackageAssembler::build() const {
    Writer w;
    w.writeU32(tag);
    w.writeU16(fileVersion);
    w.writeU16(licenseeVersion);
    w.writeU32(packageFlags);
    for (int i = 0; i < 6; ++i)
        w.writeU32(0); // counts and offsets, patched below
    // Fixed values, so the same tables give the same bytes on every build.
    for (uint32_t part : {0x01234567u, 0x89ABCDEFu, 0x02468ACEu, 0x13579BDFu})
        w.writeU32(part);
    w.writeU32(1); // generation count
    // These two are the real table sizes, even when exportCount or nameCount overrides the header
    // fields.
    w.writeU32(uint32_t(exports.size()));
    w.writeU32(uint32_t(names.size()));

    size_t namesAt = w.size();
    for (const Name& name : names) {
        // Raw bytes replace only the encoded text; the flags still follow them.
        if (name.raw) {
            w.writeBytes(name.raw->data(), name.raw->size());
        } else if (fileVersion <= 63) {
            // Up to version 63 a name is bare text closed by a NUL, with no length in front.
            w.writeBytes(name.text.data(), name.text.size());
            w.writeU8(0);
        } else {
            w.writeString(name.text);
        }
        w.writeU32(name.flags);
    }

    // Remembers where each blob starts, since the export table that needs these positions comes
    // later.
    std::vector<size_t> dataAt;
    for (const Export& entry : exports) {
        dataAt.push_back(w.size());
        w.writeBytes(entry.data.data(), entry.data.size());
    }

    size_t importsAt = w.size();
    for (const Import& entry : imports) {
        w.writeCompactIndex(entry.classPackage);
        w.writeCompactIndex(entry.className);
        w.writeI32(entry.packageIndex);
        w.writeCompactIndex(entry.objectName);
    }

    size_t exportsAt = w.size();
    for (size_t i = 0; i < exports.size(); ++i) {
        const Export& entry = exports[i];
        w.writeCompactIndex(entry.classIndex);
        w.writeCompactIndex(entry.superIndex);
        w.writeI32(entry.packageIndex);
        w.writeCompactIndex(entry.objectName);
        w.writeU32(entry.objectFlags);
        // An override changes only the table: a 10-byte blob with serialSize 4 is still written in
        // full.
        int32_t size = entry.serialSize.value_or(int32_t(entry.data.size()));
        w.writeCompactIndex(size);
        if (size > 0) w.writeCompactIndex(entry.serialOffset.value_or(int32_t(dataAt[i])));
    }

    auto patch = [&](size_t at, std::optional<uint32_t> given, size_t actual) {
        w.patchI32(at, int32_t(given.value_or(uint32_t(actual))));
    };
    // The six fields start at byte 12, after tag (4), two versions (2 each) and flags (4), and are
    // 4 bytes apart.
    patch(12, nameCount, names.size());
    patch(16, nameOffset, namesAt);
    patch(20, exportCount, exports.size());
    patch(24, exportOffset, exportsAt);
    patch(28, importCount, imports.size());
    patch(32, importOffset, importsAt);
    return w.bytes();
}

std::filesystem::path PackageAssembler::writeFile(const std::string& fileName) const {
    return writeSandboxFile(fileName, build());
}

} // namespace vc::test
