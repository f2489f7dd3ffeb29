/*
 * Takes apart and joins the URLs that name a map or a server, working on plain text with "?"
 * before each option. splitUrlOptions is the shared step: travel, key lookup and, through the
 * lookup, the login options all rest on its pieces. No state is kept here; the login options and
 * the port are read from the ini stores at each call.
 */
#include "game/travel_url.h"

#include "engine/core/config_store.h"
#include "engine/core/name.h"
#include "engine/world/map_url.h"

#include <cstdlib>

namespace {

constexpr std::string_view kScheme = "varkan://";

std::string_view beforeQuestionMark(std::string_view url) {
    return url.substr(0, url.find('?'));
}

// The length test comes first so that a text shorter than the prefix is not compared at all.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && vc::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

} // namespace

std::string stripUrlScheme(std::string_view url) {
    if (startsWithIgnoringCase(url, kScheme)) url.remove_prefix(kScheme.size());
    return std::string(url);
}

std::vector<std::string> splitUrlOptions(std::string_view url) {
    std::vector<std::string> options;
    size_t mark = url.find('?');
    while (mark != std::string_view::npos) {
        const size_t next = url.find('?', mark + 1);
        const std::string_view piece = url.substr(mark + 1, next == std::string_view::npos ? next : next - mark - 1);
        if (!piece.empty()) options.emplace_back(piece);
        mark = next;
    }
    return options;
}

// With kind 1, "Sample?Bots=3?listen" and travel "Other?bots=1" give "Other?bots=1?listen": the
// new option takes the old one's place. Any kind but 1 and 2 starts with no kept options.
std::string buildTravelUrl(std::string_view current, std::string_view travel, int32_t kind) {
    std::vector<std::string> kept;
    if (kind == 1 || kind == 2) {
        for (std::string& option : splitUrlOptions(current)) {
            bool dropped = false;
            // The whole option is compared, so "LOAD=x" is kept.
            for (std::string_view word : {"PUSH", "POP", "PEER", "LOAD"})
                dropped = dropped || vc::equalsIgnoreCase(option, word);
            if (!dropped) kept.push_back(std::move(option));
        }
    }
    std::string url(beforeQuestionMark(travel));
    if (url.empty()) url = beforeQuestionMark(current);
    for (std::string& option : splitUrlOptions(travel)) {
        const size_t equals = option.find('=');
        std::string* match = nullptr;
        for (std::string& old : kept) {
            // The "=" belongs to the compared prefix, so "Bot=1" does not replace "Bots=3". An
            // option without "=" matches just its own whole text, which keeps "listen" from
            // appearing twice.
            const bool same = equals != std::string::npos
                                  ? startsWithIgnoringCase(old, std::string_view(option).substr(0, equals + 1))
                                  : vc::equalsIgnoreCase(old, option);
            if (same) {
                match = &old;
                break;
            }
        }
        if (match)
            *match = std::move(option);
        else
            kept.push_back(std::move(option));
    }
    for (const std::string& option : kept)
        url += "?" + option;
    return url;
}

bool urlHasOption(std::string_view url, std::string_view key) {
    for (const std::string& option : splitUrlOptions(url))
        if (vc::sameOptionKey(key, option)) return true;
    return false;
}

bool urlNamesServer(std::string_view url) {
    const std::string_view host = url.substr(0, url.find_first_of("?/"));
    if (host.empty()) return false;
    if (host.find(':') != std::string_view::npos || vc::equalsIgnoreCase(host, "localhost")) return true;
    // At least one dot is needed, so a map named "123" is no server, and "Sample.vkm" fails for
    // its letters.
    return host.find('.') != std::string_view::npos &&
           host.find_first_not_of("0123456789.") == std::string_view::npos;
}

std::string playerLoginURL(std::string_view url) {
    const size_t mark = url.find('?');
    std::string login(mark == std::string_view::npos ? std::string_view() : url.substr(mark));
    // The lookup is made in the growing login text, so the first of two entries with one key wins.
    for (const vc::ConfigFile::Entry& entry : vc::config::userIni().sectionEntries("DefaultPlayer"))
        if (!urlHasOption(login, entry.key)) login += "?" + entry.key + "=" + entry.value;
    return login;
}

int32_t defaultPort() {
    const std::string port = vc::config::gameIni().get("URL", "Port").value_or("7777");
    return int32_t(std::strtol(port.c_str(), nullptr, 10));
}
