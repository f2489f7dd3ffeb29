#include "engine/core/localization.h"

#include "engine/core/config_names.h"
#include "engine/core/config_store.h"
#include "engine/core/name.h"

#include <filesystem>
#include <memory>
#include <system_error>

namespace vc {

namespace config {

ConfigFile& localizationFile(std::string_view package) {
    ConfigStore& s = store();
    std::string key = toLower(package);
    if (auto found = s.localizationFiles.find(key); found != s.localizationFiles.end()) return *found->second;

    auto file = std::make_unique<ConfigFile>();
    // The name comes from scripts; it must not reach outside the System folder.
    // Without a System folder (unset, missing or unreadable) the file stays
    // empty: Localize answers from scripts and must not throw.
    if (isPlainFileName(package) && !s.systemDirectory.empty()) {
        std::string fileName = std::string(package) + ".int";
        if (!file->load(s.systemDirectory / fileName)) {
            std::error_code error;
            for (std::filesystem::directory_iterator it(s.systemDirectory, error), end; !error && it != end;
                 it.increment(error))
                if (equalsIgnoreCase(it->path().filename().native(), fileName)) file->load(it->path());
        }
    }
    return *s.localizationFiles.emplace(key, std::move(file)).first->second;
}

} // namespace config

std::string localize(std::string_view section, std::string_view key, std::string_view package) {
    if (auto value = config::localizationFile(package).get(section, key)) {
        if (value->size() >= 2 && value->front() == '"' && value->back() == '"')
            return value->substr(1, value->size() - 2);
        return *value;
    }
    std::string missing = "<?int?";
    missing.append(package).append(".").append(section).append(".").append(key).append("?>");
    return missing;
}

} // namespace vc
