#include "engine/core/name_table.h"

#include <cstring>
#include <memory>

namespace vc {

NameTable::NameTable() : slots_(1024) {
    texts_.emplace_back("None");
    place(hashOf("none"), 0);
}

NameTable::~NameTable() = default;

template <typename Fn> auto NameTable::withKey(const char* text, size_t length, Fn&& fn) const {
    char small[256];
    std::unique_ptr<char[]> large;
    char* key = small;
    if (length > sizeof small) {
        large.reset(new char[length]);
        key = large.get();
    }
    for (size_t i = 0; i < length; ++i) key[i] = foldCase(text[i]);
    return fn(std::string_view(key, length));
}

uint32_t NameTable::hashOf(std::string_view key) {
    return uint32_t(std::hash<std::string_view>()(key));
}

size_t NameTable::slotOf(std::string_view key, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.entry == 0) return at;
        if (slot.hash != hash) continue;
        const std::string& text = texts_[slot.entry - 1];
        if (text.size() == key.size() && equalsIgnoreCase(text, key)) return at;
    }
}

void NameTable::place(uint32_t hash, uint32_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = {hash, entry + 1};
}

Name NameTable::intern(const char* text, size_t length) {
    if (length == 0) return Name();
    return withKey(text, length, [&](std::string_view key) {
        const uint32_t hash = hashOf(key);
        const size_t at = slotOf(key, hash);
        if (slots_[at].entry != 0) return Name(slots_[at].entry - 1);
        const uint32_t index = uint32_t(texts_.size());
        texts_.emplace_back(text, length);
        if (2 * texts_.size() <= slots_.size()) {
            slots_[at] = {hash, index + 1};
        } else {
            std::vector<Slot> old(slots_.size() * 2);
            old.swap(slots_);
            for (const Slot& slot : old)
                if (slot.entry != 0) place(slot.hash, slot.entry - 1);
            place(hash, index);
        }
        return Name(index);
    });
}

Name NameTable::find(const char* text, size_t length) const {
    if (length == 0) return Name();
    return withKey(text, length, [&](std::string_view key) {
        const Slot& slot = slots_[slotOf(key, hashOf(key))];
        return slot.entry == 0 ? Name() : Name(slot.entry - 1);
    });
}

NameTable& nameTable() {
    static NameTable table;
    return table;
}

Name::Name(const char* text) : Name(intern(text, std::strlen(text))) {}
Name::Name(const std::string& text) : Name(intern(text.data(), text.size())) {}

Name Name::intern(const char* text, size_t length) { return nameTable().intern(text, length); }

Name Name::fromIndex(uint32_t index) { return index < nameTable().size() ? Name(index) : Name(); }

const std::string& Name::toString() const { return nameTable().text(index_); }

Name findName(const char* text, size_t length) { return nameTable().find(text, length); }

bool equalsIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

std::string toLower(const char* text, size_t length) {
    std::string out(text, length);
    for (char& c : out) c = foldCase(c);
    return out;
}

} // namespace vc
