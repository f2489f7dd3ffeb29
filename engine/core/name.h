#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vc {

// An identifier of the object system: an index into the process-wide name
// table. Equal texts (ignoring ASCII case) share one index, so names compare
// as integers.
class Name {
public:
    constexpr Name() = default;
    Name(const char* text);
    Name(const std::string& text);

    // The name of a counted text; an empty text is None and leaves the table alone.
    static Name intern(const char* text, size_t length);
    static Name intern(std::string_view text) { return intern(text.data(), text.size()); }
    // The name with that index, or None when the index is not in the table.
    static Name fromIndex(uint32_t index);

    const std::string& toString() const;
    const char* c_str() const { return toString().c_str(); }
    uint32_t index() const { return index_; }
    bool isNone() const { return index_ == 0; }

    friend bool operator==(Name a, Name b) { return a.index_ == b.index_; }
    friend bool operator!=(Name a, Name b) { return a.index_ != b.index_; }
    // Order of first entry, not alphabetical.
    friend bool operator<(Name a, Name b) { return a.index_ < b.index_; }

private:
    explicit constexpr Name(uint32_t index) : index_(index) {}
    uint32_t index_ = 0;
    friend class NameTable;
};

class NameTable;
NameTable& nameTable();

// Looks a text up like Name::intern but never adds it: None when absent.
Name findName(const char* text, size_t length);
inline Name findName(std::string_view text) { return findName(text.data(), text.size()); }

// ASCII-only case folding; bytes 0x80 and above compare exactly.
bool equalsIgnoreCase(const char* a, size_t aLength, const char* b, size_t bLength);
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return equalsIgnoreCase(a.data(), a.size(), b.data(), b.size());
}
std::string toLower(const char* text, size_t length);
inline std::string toLower(std::string_view text) { return toLower(text.data(), text.size()); }

inline char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

} // namespace vc

template <> struct std::hash<vc::Name> {
    size_t operator()(vc::Name n) const noexcept { return std::hash<uint32_t>()(n.index()); }
};
