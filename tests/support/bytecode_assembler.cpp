/*
 * Builds script code for tests in the loaded form and the package form side by side. Plain values
 * go into both buffers unchanged, while references and names are written as four raw bytes in one
 * and as a compact index in the other. Each such pair is also entered in the reference table,
 * which can then translate in either direction when the code is loaded or saved. Because the two
 * forms drift apart in length, word slots remember their place in both.
 */
#include "tests/support/bytecode_assembler.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vc::test {

// Each pair is stored in both directions. Adding an index again overwrites its entry.
void BytecodeRefTable::addObject(int32_t packageIndex, int32_t registryIndex) {
    objects_[packageIndex] = registryIndex;
    packageObjects_[registryIndex] = packageIndex;
}

void BytecodeRefTable::addName(int32_t nameTableIndex, uint32_t nameIndex) {
    names_[nameTableIndex] = nameIndex;
    packageNames_[nameIndex] = nameTableIndex;
}

namespace {
// A miss throws instead of giving a default, so a test fails at the reference it never emitted.
template <typename Map> auto lookup(const Map& map, typename Map::key_type key, const char* what) {
    auto it = map.find(key);
    if (it == map.end()) throw std::runtime_error(std::string("test table has no ") + what);
    return it->second;
}
} // namespace

int32_t BytecodeRefTable::objectIndex(int32_t packageIndex) {
    // Zero is the null reference in both forms and needs no entry. Names have no such exception:
    // name index 0 must have been added.
    return packageIndex == 0 ? 0 : lookup(objects_, packageIndex, "package index");
}
uint32_t BytecodeRefTable::nameIndex(int32_t nameTableIndex) {
    return lookup(names_, nameTableIndex, "name-table index");
}
int32_t BytecodeRefTable::packageIndex(int32_t registryIndex) {
    return registryIndex == 0 ? 0 : lookup(packageObjects_, registryIndex, "registry index");
}
int32_t BytecodeRefTable::nameTableIndex(uint32_t nameIndex) {
    return lookup(packageNames_, nameIndex, "name index");
}

std::vector<uint8_t> compactIndexBytes(int32_t value) {
    std::vector<uint8_t> out;
    // Negating in unsigned arithmetic also works for the smallest int32, whose magnitude,
    // 0x80000000, does not fit a signed value.
    uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
    // The first byte holds the sign in 0x80, a "more follows" flag in 0x40 and six bits of value.
    // Later bytes hold seven bits, with 0x80 as the flag. For -300 the magnitude is 0x12C: the
    // first byte is 0x80 + 0x40 + 0x2C = 0xEC, and the remaining 300 >> 6 = 4 gives 0x04.
    out.push_back(uint8_t((value < 0 ? 0x80 : 0) | (magnitude & 0x3F) | (magnitude >= 0x40 ? 0x40 : 0)));
    for (magnitude >>= 6; magnitude != 0; magnitude >>= 7)
        out.push_back(uint8_t((magnitude & 0x7F) | (magnitude >= 0x80 ? 0x80 : 0)));
    return out;
}

void BytecodeAssembler::both(const void* bytes, size_t count) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    memory_.insert(memory_.end(), p, p + count);
    package_.insert(package_.end(), p, p + count);
}

BytecodeAssembler& BytecodeAssembler::byte(uint8_t value) {
    both(&value, 1);
    return *this;
}
BytecodeAssembler& BytecodeAssembler::word(uint16_t value) {
    both(&value, 2);
    return *this;
}
BytecodeAssembler& BytecodeAssembler::i32(int32_t value) {
    both(&value, 4);
    return *this;
}
BytecodeAssembler& BytecodeAssembler::u32(uint32_t value) {
    both(&value, 4);
    return *this;
}
BytecodeAssembler& BytecodeAssembler::f32(float value) {
    both(&value, 4);
    return *this;
}

BytecodeAssembler& BytecodeAssembler::ref(int32_t packageIndex, int32_t registryIndex) {
    // The pair is registered as it is emitted, so the table knows each reference in the code.
    refs_.addObject(packageIndex, registryIndex);
    uint8_t bytes[4];
    std::memcpy(bytes, &registryIndex, 4);
    memory_.insert(memory_.end(), bytes, bytes + 4);
    auto compact = compactIndexBytes(packageIndex);
    package_.insert(package_.end(), compact.begin(), compact.end());
    return *this;
}

BytecodeAssembler& BytecodeAssembler::name(int32_t nameTableIndex, uint32_t nameIndex) {
    refs_.addName(nameTableIndex, nameIndex);
    uint8_t bytes[4];
    std::memcpy(bytes, &nameIndex, 4);
    memory_.insert(memory_.end(), bytes, bytes + 4);
    auto compact = compactIndexBytes(nameTableIndex);
    package_.insert(package_.end(), compact.begin(), compact.end());
    return *this;
}

BytecodeAssembler& BytecodeAssembler::text(std::string_view value) {
    both(value.data(), value.size());
    return byte(0);
}

BytecodeAssembler& BytecodeAssembler::wideText(std::u16string_view value) {
    for (char16_t unit : value)
        word(uint16_t(unit));
    return word(0);
}

BytecodeAssembler& BytecodeAssembler::native(int number) {
    // 300 is 0x12C and gives 0x61, 0x2C. Numbers below 0x70 also take two bytes, with 0x60 first.
    // The first byte stays within 0x60 to 0x6F only for numbers up to 4095.
    if (number >= 0x70 && number <= 0xFF) return byte(uint8_t(number));
    return byte(uint8_t(0x60 + (number >> 8))).byte(uint8_t(number & 0xFF));
}

BytecodeAssembler& BytecodeAssembler::packageOnly(std::initializer_list<uint8_t> bytes) {
    package_.insert(package_.end(), bytes.begin(), bytes.end());
    return *this;
}

size_t BytecodeAssembler::wordSlot() {
    const size_t slot = memory_.size();
    // Both positions are taken before the placeholder is appended. The memory offset alone would
    // not do, since earlier references may have shifted the package form.
    slots_[slot] = package_.size();
    word(0);
    return slot;
}

void BytecodeAssembler::patchWord(size_t slot, uint16_t value) {
    std::memcpy(&memory_.at(slot), &value, 2);
    // An offset that did not come from wordSlot has no entry here and throws.
    std::memcpy(&package_.at(slots_.at(slot)), &value, 2);
}

std::vector<uint8_t> BytecodeAssembler::packageScript(uint32_t recordedSize) const {
    // The recorded size is written as given and not checked against the bytes that follow; by
    // default it differs from their count wherever the two forms differ in length.
    std::vector<uint8_t> out(4 + package_.size());
    std::memcpy(out.data(), &recordedSize, 4);
    std::copy(package_.begin(), package_.end(), out.begin() + 4);
    return out;
}

} // namespace vc::test
