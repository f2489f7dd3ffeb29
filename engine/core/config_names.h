#pragma once

#include "engine/core/config_file.h"
#include "engine/core/name.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vc {
class UClass;
class UObject;
} // namespace vc

namespace vc::config {

// True when text can name a file inside a folder and nothing else: one path
// component, not empty, without '/', '\\' or NUL, and not starting with a dot
// (which also rules out "." and "..").
bool isPlainFileName(std::string_view text);

// The file behind a class's configuration name: None and System give the game
// file, User the user file; any other name its own ini file, read once from
// the user data directory, else the System directory, and saved to the user
// data directory. A name that is not a plain file name gives the game file
// (with one warning per name), so package data cannot steer a save elsewhere.
ConfigFile& fileForConfigName(Name name);

// The ini section of a configurable property read or written for `cls`:
// "Package.Class" of that class, or of the declaring class `propertyOuter`
// when the flags mark the property globalconfig.
std::string sectionName(const UObject* propertyOuter, uint32_t propertyFlags, const UClass& cls);

} // namespace vc::config
