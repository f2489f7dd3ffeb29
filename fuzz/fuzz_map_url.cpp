#include "engine/world/map_url.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Any URL text splits without a fault; the map keeps no separator, the
// portal no "?", no option a "?", and joining the options gives back the text
// after the map once the portal is cut out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vc::ParsedUrl parsed = vc::parseUrl(text);
    if (parsed.map.find_first_of("?#/\\") != std::string::npos) __builtin_trap();
    if (parsed.portal.find('?') != std::string::npos) __builtin_trap();
    size_t total = parsed.map.size() + parsed.portal.size();
    for (const std::string& option : parsed.options) {
        if (option.find('?') != std::string::npos) __builtin_trap();
        total += option.size() + 1;
        const std::string value = vc::urlOption(parsed, option.substr(0, option.find('=')));
        if (value.size() >= size) __builtin_trap();
    }
    if (total > size) __builtin_trap();
    const std::string joined = vc::joinUrlOptions(parsed);
    if (!parsed.options.empty() && text.find(joined) == std::string_view::npos &&
        text.find('#') == std::string_view::npos)
        __builtin_trap();
    return 0;
}
