/*
 * Owns the one ConfigStore and the class configuration switch; the accessors hand out references
 * into that store. Calling init fills its files in place, so references taken earlier remain
 * valid.
 */
#include "engine/core/config_store.h"

#include "engine/core/directories.h"

#include <atomic>

namespace vc::config {

namespace {

std::atomic<bool> classConfig{true};

} // namespace

ConfigStore& store() {
    static ConfigStore instance;
    return instance;
}

const std::filesystem::path& systemDirectory() {
    return store().systemDirectory;
}

ConfigFile& gameIni() {
    return store().gameConfig;
}

ConfigFile& userIni() {
    return store().userConfig;
}

void init(const std::filesystem::path& systemDir) {
    ConfigStore& s = store();
    s.systemDirectory = systemDir;
    // This can throw, which leaves systemDirectory set but neither ini file read.
    std::filesystem::path user = userDataDirectory();
    s.gameConfig.loadFirst(user / "VarkanClashmoria.ini", systemDir / "VarkanClashmoria.ini",
                           systemDir / "Default.ini");
    s.userConfig.loadFirst(user / "User.ini", systemDir / "User.ini", systemDir / "DefUser.ini");
}

void setClassConfigEnabled(bool enabled) {
    // Being atomic, the switch may be flipped while other threads read it.
    classConfig = enabled;
}

bool classConfigEnabled() {
    return classConfig;
}

} // namespace vc::config
