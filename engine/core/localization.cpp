#include "engine/core/localization.h"

#include "engine/core/config_names.h"
#include "engine/core/config_store.h"
#include "engine/core/name.h"

#include <filesystem>
#include <memory>

namespace vc {

namespace config {

ConfigFile& localizationFile(std::string_view package) {
    ConfigStore& s = store();
    std::string key = toLower(package);
    if (auto found = s.localizationFiles.find(key); found != s.localizationFiles.end()) return *found->second;

    auto file = std::make_unique<ConfigFile>();
    // The name comes from scripts; it must not reach outside the System folder.
    if (isPlainFileName(package)) {
        std::string fileName = std::string(package) + ".int";
        if (!file->load(s.systemDirectory / fileName)) {
            for (const auto& entry : std::filesystem::directory_iterator(s.systemDirectory))
                if (equalsIgnoreCase(entry.path().filename().native(), fileName)) file->load(entry.path());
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
