/*
 * Interns identifier texts, so that texts equal but for ASCII case share one small integer. A text
 * is folded and hashed in one pass, the hash is probed in a slot array, and the slot leads to the
 * stored text, whose position is the name's index. Adding and looking up share that path and
 * differ only in what they do at an empty slot.
 */
#include "engine/core/name_table.h"

#include <cstring>
#include <memory>

namespace vc {

template <typename Fn> auto NameTable::withKey(const char* text, size_t length, Fn&& fn) const {
    char small[256];
    std::unique_ptr<char[]> large;
    char* key = small;
    if (length > sizeof small) {
        large.reset(new char[length]);
        key = large.get();
    }
    // The key is hashed as it is folded.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) {
        key[i] = foldCase(text[i]);
        hash = (hash ^ uint8_t(key[i])) * 16777619u;
    }
    // The view points into a buffer that is gone after this call, so fn must not keep it.
    return fn(std::string_view(key, length), mixed(hash));
}

// Spreads every input bit over the low bits, which pick the slot.
uint32_t NameTable::mixed(uint32_t hash) {
    hash ^= hash >> 16;
    hash *= 0x85ebca6bu;
    hash ^= hash >> 13;
    hash *= 0xc2b2ae35u;
    return hash ^ (hash >> 16);
}

// None must be entry 0, the index a default-constructed Name holds.
NameTable::NameTable() : slots_(1024) {
    texts_.emplace_back("None");
    withKey("None", 4, [this](std::string_view, uint32_t hash) {
        place(hash, 0);
        return 0;
    });
}

NameTable::~NameTable() = default;

// The loop ends because at least half the slots stay empty. Different texts can share a hash, so a
// match still compares the text.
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

// Does not look for duplicates: the key must be absent.
void NameTable::place(uint32_t hash, uint32_t entry) {
    const size_t mask = slots_.size() - 1;
    size_t at = hash & mask;
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = {hash, entry + 1};
}

Name NameTable::intern(const char* text, size_t length) {
    if (length == 0) return Name();
    return withKey(text, length, [&](std::string_view key, uint32_t hash) {
        const size_t at = slotOf(key, hash);
        if (slots_[at].entry != 0) return Name(slots_[at].entry - 1);
        const uint32_t index = uint32_t(texts_.size());
        // Keeps the spelling first entered; later variants in other case read back as this one.
        texts_.emplace_back(text, length);
        // The new text is already counted: with 1024 slots the 512th entry still fits and the
        // 513th doubles them to 2048.
        if (2 * texts_.size() <= slots_.size()) {
            slots_[at] = {hash, index + 1};
        } else {
            // Positions depend on the slot count, so `at` no longer applies and each old entry is
            // placed anew.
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
    return withKey(text, length, [&](std::string_view key, uint32_t hash) {
        const Slot& slot = slots_[slotOf(key, hash)];
        // The text "None" gives the same result as an absent one.
        return slot.entry == 0 ? Name() : Name(slot.entry - 1);
    });
}

NameTable& nameTable() {
    // Built on first use, so names made during static initialisation find it ready.
    static NameTable table;
    return table;
}

Name::Name(const char* text) : Name(intern(text, std::strlen(text))) {}
Name::Name(const std::string& text) : Name(intern(text.data(), text.size())) {}

Name Name::intern(const char* text, size_t length) { return nameTable().intern(text, length); }

// Checked here because text() does no bounds check.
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
