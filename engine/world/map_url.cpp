/*
 * Splits map URL text into a map name, a portal and options, finds an option by its key and writes
 * the options back as text. Parsing fills a ParsedUrl that owns its strings, and the lookup and
 * joining code only read it. Keys match without regard to case, while the option text keeps its
 * spelling and order.
 */
#include "engine/world/map_url.h"

#include "engine/core/name.h"

namespace vc {

namespace {

// A bare option is its own key. The result is a view into the option, so it must not outlive that
// text.
std::string_view optionKey(std::string_view option) {
    const size_t eq = option.find('=');
    return eq == std::string_view::npos ? option : option.substr(0, eq);
}

} // namespace

ParsedUrl parseUrl(std::string_view text) {
    ParsedUrl parsed;
    std::string work(text);
    // The portal runs from "#" to the next "?"; cutting only that span keeps
    // the options on both sides of it.
    const size_t hash = work.find('#');
    if (hash != std::string::npos) {
        const size_t query = work.find('?', hash);
        const size_t end = query == std::string::npos ? work.size() : query;
        parsed.portal = work.substr(hash + 1, end - hash - 1);
        // For "A#P?x=1" the portal is "P" and "A?x=1" is left to split.
        work.erase(hash, end - hash);
    }
    if (!work.empty()) {
        size_t mark = work.find('?');
        parsed.map = work.substr(0, mark);
        while (mark != std::string::npos) {
            const size_t next = work.find('?', mark + 1);
            const size_t end = next == std::string::npos ? work.size() : next;
            parsed.options.push_back(work.substr(mark + 1, end - mark - 1));
            mark = next;
        }
    }
    // The extension goes first, then the directories, so "a.b/c" names "a".
    const size_t dot = parsed.map.rfind('.');
    if (dot != std::string::npos) parsed.map.erase(dot);
    const size_t slash = parsed.map.find_last_of("/\\");
    if (slash != std::string::npos) parsed.map.erase(0, slash + 1);
    return parsed;
}

bool sameOptionKey(std::string_view key, std::string_view option) {
    return equalsIgnoreCase(optionKey(option), key);
}

std::string urlOption(const ParsedUrl& parsed, std::string_view key) {
    for (const std::string& option : parsed.options) {
        if (!sameOptionKey(key, option)) continue;
        const size_t eq = option.find('=');
        // Only the first "=" splits, so "a=b=c" has the value "b=c".
        return eq == std::string::npos ? std::string() : option.substr(eq + 1);
    }
    return {};
}

std::string joinUrlOptions(const ParsedUrl& parsed) {
    std::string joined;
    for (const std::string& option : parsed.options) {
        joined += '?';
        joined += option;
    }
    return joined;
}

} // namespace vc
