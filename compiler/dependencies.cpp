/*
 * Computes checksums of script text and appends them, with the classes they belong to, to a
 * class's dependency list. addDependency asks scriptTextCrc, which runs textCrc on the first
 * request for a text object and answers later ones from a cache shared by the whole process. The
 * cache's first use also registers the listener that drops erased objects.
 */
#include "compiler/dependencies.h"

#include "engine/core/class.h"
#include "engine/core/erasure.h"
#include "engine/core/text_buffer.h"

#include <array>
#include <unordered_map>

namespace vc::compiler {

namespace {

const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            // The index starts in the top byte because bits leave at the top. For i = 1, seven
            // shifts give 0x80000000 and the eighth folds in the polynomial, so t[1] is
            // 0x04C11DB7.
            uint32_t c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

// Checksums by text object. An erased text object leaves the cache, so a new
// one that happens to get the same address is never answered with the old sum.
std::unordered_map<const UTextBuffer*, uint32_t>& crcCache() {
    static std::unordered_map<const UTextBuffer*, uint32_t> cache = [] {
        objects::addEraseListener([](const std::unordered_set<UObject*>& erased) {
            auto& entries = crcCache();
            for (UObject* object : erased)
                if (auto* text = dynamic_cast<UTextBuffer*>(object)) entries.erase(text);
        });
        return std::unordered_map<const UTextBuffer*, uint32_t>();
    }();
    return cache;
}

} // namespace

uint32_t textCrc(std::string_view text) {
    if (text.empty()) return 0;
    const std::array<uint32_t, 256>& table = crcTable();
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : text) {
        // Low byte of the 16-bit unit first; the next step feeds the high byte, which is zero and
        // so drops out of the index.
        c = (c << 8) ^ table[(c >> 24) ^ b];
        c = (c << 8) ^ table[c >> 24];
    }
    return ~c;
}

uint32_t scriptTextCrc(const UStruct* scope) {
    if (!scope || !scope->scriptText) return 0;
    auto& cache = crcCache();
    auto [it, added] = cache.try_emplace(scope->scriptText, 0);
    if (added) it->second = textCrc(scope->scriptText->text);
    return it->second;
}

bool hasCachedTextCrc(const UTextBuffer* text) {
    return crcCache().contains(text);
}

void addDependency(UClass* cls, UClass* dependency, bool deep) {
    if (!cls) return;
    cls->dependencies.push_back({dependency, deep ? 1u : 0u, scriptTextCrc(dependency)});
}

} // namespace vc::compiler
