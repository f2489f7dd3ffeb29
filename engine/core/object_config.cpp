#include "engine/core/class.h"
#include "engine/core/config_file.h"

namespace vc {

// Placeholders until object configuration lands.
Name UClass::configName() const { return ownConfigName; }
void UClass::applyConfigAndLocalization() {}
void UObject::loadConfigFrom(const UClass*, const ConfigFile&) {}
void UObject::loadConfig() {}
void UObject::saveConfig(UClass*) {}

} // namespace vc
