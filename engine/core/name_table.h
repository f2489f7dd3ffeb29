#pragma once

#include "engine/core/name.h"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

// The process-wide table behind vc::Name. Entries are only appended; texts
// live in a deque so references handed out by Name::toString stay valid.
class NameTable {
public:
    NameTable();
    ~NameTable();
    NameTable(const NameTable&) = delete;
    NameTable& operator=(const NameTable&) = delete;

    Name intern(const char* text, size_t length);
    Name find(const char* text, size_t length) const;
    const std::string& text(uint32_t index) const { return texts_[index]; }
    uint32_t size() const { return uint32_t(texts_.size()); }

private:
    // One slot of the index: the hash of an entry's lower-cased text and the
    // entry's index plus one (0 marks an empty slot). Keeping the hash lets a
    // probe pass other texts without reading them and lets the index grow
    // without hashing any text again; objects made at run time add a name
    // each, so both happen often.
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = 0;
    };

    // Calls fn with the lower-cased key of a text and its hash, folding into
    // a stack buffer when it fits.
    template <typename Fn> auto withKey(const char* text, size_t length, Fn&& fn) const;
    static uint32_t mixed(uint32_t hash);
    // The slot holding the key's entry, or the empty slot where it would go.
    size_t slotOf(std::string_view key, uint32_t hash) const;
    void place(uint32_t hash, uint32_t entry);

    std::deque<std::string> texts_;
    // Open addressing with linear probing; the size is a power of two and at
    // most half the slots are taken.
    std::vector<Slot> slots_;
};

} // namespace vc
