#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vc {

// A map URL split into its parts: "Maps/DM-Test.vkm?Name=Bob#Start" names the
// map DM-Test, the arrival point Start and the option Name=Bob.
struct ParsedUrl {
    std::string map;
    std::string portal;
    // Every text between "?" marks in order, empty ones included: "key=value"
    // or a bare key.
    std::vector<std::string> options;
};

ParsedUrl parseUrl(std::string_view text);

// The value of the first option whose key matches (case-insensitively), empty
// when none does; a bare key reads as empty too, so callers that must tell it
// from an absent option test the keys with sameOptionKey.
std::string urlOption(const ParsedUrl& parsed, std::string_view key);

bool sameOptionKey(std::string_view key, std::string_view option);

// "?" before each option, in order; empty text when there are none.
std::string joinUrlOptions(const ParsedUrl& parsed);

} // namespace vc
