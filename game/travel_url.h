#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The game program's URL handling on top of the engine's map URLs (map,
// options after "?", portal after "#").

// The URL without one leading "varkan://" (any letter case).
std::string stripUrlScheme(std::string_view url);

// The non-empty pieces between the "?" marks after the first one, in order.
std::vector<std::string> splitUrlOptions(std::string_view url);

// The URL of the next map: the travel URL's map (or the current one when it
// names none) with the current options kept for kinds 1 and 2 (less PUSH,
// POP, PEER and LOAD), and each travel option replacing the first kept one
// of its key or appended.
std::string buildTravelUrl(std::string_view current, std::string_view travel, int32_t kind);

// Whether an option of the URL has the key (its text up to the first "=",
// compared ignoring case).
bool urlHasOption(std::string_view url, std::string_view key);

// Whether the URL's host part (before the first "?" or "/") is a server: it
// holds a port, is localhost or is a dotted number.
bool urlNamesServer(std::string_view url);

// The options a client logs in with: the URL's own, then each [DefaultPlayer]
// entry of the user ini whose key they do not hold yet.
std::string playerLoginURL(std::string_view url);

// Port of section URL of the game ini (7777 when absent; no number gives 0).
int32_t defaultPort();
