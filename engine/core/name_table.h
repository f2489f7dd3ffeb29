#pragma once

#include "engine/core/name.h"

#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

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
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>()(s); }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };

    // Finds the lower-cased key of a text, folding into a stack buffer when it fits.
    template <typename Fn> auto withKey(const char* text, size_t length, Fn&& fn) const;

    std::deque<std::string> texts_;
    std::unordered_map<std::string, uint32_t, KeyHash, KeyEqual> index_;
};

} // namespace vc
