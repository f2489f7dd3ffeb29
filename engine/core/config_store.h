#pragma once

#include "engine/core/config_file.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

namespace vc {

// The process-wide configuration: the game and user ini files, the per-name
// ini files and the localisation files. Created on first use, destroyed at
// exit without saving anything.
class ConfigStore {
public:
    // Members are destroyed in reverse order: localisation files, per-name
    // files, user file, game file, System path.
    std::filesystem::path systemDirectory;
    ConfigFile gameConfig;
    ConfigFile userConfig;
    // By lower-cased configuration name.
    std::unordered_map<std::string, std::unique_ptr<ConfigFile>> namedConfigs;
    // By lower-cased package name.
    std::unordered_map<std::string, std::unique_ptr<ConfigFile>> localizationFiles;
};

namespace config {

ConfigStore& store();
const std::filesystem::path& systemDirectory();
ConfigFile& gameIni();
ConfigFile& userIni();

// Reads the game file from the user data directory's VarkanClashmoria.ini, else
// System's VarkanClashmoria.ini, else System's Default.ini, and the user file
// likewise from User.ini / User.ini / DefUser.ini; both save to the user data
// directory. Meant to run once per process.
void init(const std::filesystem::path& systemDir);

// Whether loading classes take their configured and localised defaults; on
// from the start.
void setClassConfigEnabled(bool enabled);
bool classConfigEnabled();

} // namespace config

} // namespace vc
