/*
 * Maps a configuration name to its ConfigFile and builds the section name a property is stored
 * under. Both fixed names resolve to members of the shared store; other names are loaded on first
 * request and cached there, so the System directory must be set before that.
 */
#include "engine/core/config_names.h"

#include "engine/core/class.h"
#include "engine/core/config_store.h"
#include "engine/core/directories.h"
#include "engine/core/property.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>

namespace vc::config {

bool isPlainFileName(std::string_view text) {
    // The explicit length 3 keeps the NUL in the searched set; a bare literal would end before it.
    return !text.empty() && text.front() != '.' &&
           text.find_first_of(std::string_view("/\\\0", 3)) == text.npos;
}

ConfigFile& fileForConfigName(Name name) {
    static const Name system("System"), user("User");
    ConfigStore& s = store();
    if (name.isNone() || name == system) return s.gameConfig;
    if (name == user) return s.userConfig;

    const std::string& text = name.toString();
    std::string key = toLower(text);
    // Names differing only in case share one entry; the spelling asked for first names the file on
    // disk.
    if (auto found = s.namedConfigs.find(key); found != s.namedConfigs.end()) return *found->second;

    if (!isPlainFileName(text)) {
        static std::unordered_set<std::string> warned;
        if (warned.insert(key).second)
            std::fprintf(
                stderr,
                "warning: configuration name %s is not a plain file name, using the game configuration\n",
                text.c_str());
        return s.gameConfig;
    }

    auto file = std::make_unique<ConfigFile>();
    std::string fileName = text + ".ini";
    std::filesystem::path userCopy = userDataDirectory() / fileName;
    if (!file->load(userCopy)) file->load(s.systemDirectory / fileName);
    file->path = userCopy;
    // The map holds pointers, so returned references survive a rehash.
    return *s.namedConfigs.emplace(key, std::move(file)).first->second;
}

std::string sectionName(const UObject* propertyOuter, uint32_t propertyFlags, const UClass& cls) {
    const UClass* owner = &cls;
    // A null or non-class outer fails the cast and leaves cls as owner.
    if (propertyFlags & PropertyFlags::GlobalConfig)
        if (auto* declaring = dynamic_cast<const UClass*>(propertyOuter)) owner = declaring;
    const UObject* package = owner;
    while (package->outer)
        package = package->outer;
    return package->name.toString() + "." + owner->name.toString();
}

} // namespace vc::config
