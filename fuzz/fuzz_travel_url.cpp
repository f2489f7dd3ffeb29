#include "game/travel_url.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// The bytes are a 4-byte travel kind, then the current URL and the travel
// URL separated by a NUL byte. The URL functions run on both; the next URL
// keeps no more than the two URLs hold and has no empty option, and its map
// part is one of theirs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t kind = 0;
    if (size >= 4) {
        std::memcpy(&kind, data, 4);
        data += 4;
        size -= 4;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t split = text.find('\0');
    const std::string_view current = text.substr(0, split);
    const std::string_view travel = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);

    const std::string next = buildTravelUrl(current, travel, kind);
    if (next.size() > current.size() + travel.size()) __builtin_trap();
    if (next.find("??") != std::string::npos || (!next.empty() && next.back() == '?')) __builtin_trap();
    const std::string_view map = std::string_view(next).substr(0, next.find('?'));
    if (map != travel.substr(0, travel.find('?')) && map != current.substr(0, current.find('?'))) __builtin_trap();

    for (std::string_view url : {current, travel}) {
        const std::string stripped = stripUrlScheme(url);
        if (stripped.size() > url.size() || url.substr(url.size() - stripped.size()) != stripped) __builtin_trap();
        size_t total = 0;
        for (const std::string& option : splitUrlOptions(url)) {
            if (option.empty() || option.find('?') != std::string::npos) __builtin_trap();
            if (!urlHasOption(url, option.substr(0, option.find('=')))) __builtin_trap();
            total += option.size() + 1;
        }
        if (total > url.size()) __builtin_trap();
        urlNamesServer(url);
    }
    return 0;
}
