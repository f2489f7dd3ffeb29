#include "engine/core/name_table.h"

#include <cstring>
#include <memory>

namespace vc {

NameTable::NameTable() {
    texts_.emplace_back("None");
    index_.emplace("none", 0);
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

Name NameTable::intern(const char* text, size_t length) {
    if (length == 0) return Name();
    return withKey(text, length, [&](std::string_view key) {
        auto it = index_.find(key);
        if (it != index_.end()) return Name(it->second);
        uint32_t index = uint32_t(texts_.size());
        texts_.emplace_back(text, length);
        index_.emplace(std::string(key), index);
        return Name(index);
    });
}

Name NameTable::find(const char* text, size_t length) const {
    if (length == 0) return Name();
    return withKey(text, length, [&](std::string_view key) {
        auto it = index_.find(key);
        return it == index_.end() ? Name() : Name(it->second);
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
