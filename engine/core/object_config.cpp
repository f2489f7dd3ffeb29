#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/config_file.h"
#include "engine/core/config_names.h"
#include "engine/core/config_store.h"
#include "engine/core/localization.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"

#include <string>
#include <vector>

namespace vc {

namespace {

const UClass* superClassOf(const UClass* cls) {
    return dynamic_cast<const UClass*>(cls->superField);
}

bool isConfigClass(const UClass* cls) {
    return cls->classFlags & ClassFlags::Config;
}

bool isConfigurable(const UProperty& property) {
    return property.propertyFlags & (PropertyFlags::Config | PropertyFlags::GlobalConfig);
}

// The key of one element: the bare name for a single value, Name[i] for each
// element of a static array.
std::string configKey(const UProperty& property, int32_t element) {
    std::string key = property.name.toString();
    if (property.arrayDim >= 2) {
        key += '[';
        key += std::to_string(element);
        key += ']';
    }
    return key;
}

// Objects of per-object configured classes keep their values in a section of
// their own name; the class defaults use the class's section.
std::string objectSection(const UObject& object, const UProperty& property, const UClass& cls) {
    const UClass* own = object.objectClass;
    if (own && (own->classFlags & ClassFlags::PerObjectConfig) && own->defaultObject.get() != &object)
        return object.name.toString();
    return config::sectionName(property.outer, property.propertyFlags, cls);
}

// The object's value block is laid out by `cls` or a subclass of it, whose
// layout begins with that of `cls`, so every property of `cls` lies inside it.
bool holdsValuesOf(const UObject& object, const UClass* cls) {
    return object.values && object.isA(cls);
}

// Reloads, from their files, the defaults of every loaded class that shares
// the run of config classes the saved class belongs to, so that subclasses
// reading the saved sections see the new values.
void refreshConfigDefaults(const UClass& saved) {
    const UClass* top = &saved;
    walkChain(superClassOf(&saved), superClassOf, [&top](const UClass* cls) {
        if (!isConfigClass(cls)) return true;
        top = cls;
        return false;
    });
    // By index: loading a referenced object may register more objects.
    const std::vector<UObject*>& objects = objects::allObjects();
    for (size_t i = 0; i < objects.size(); ++i) {
        auto* cls = dynamic_cast<UClass*>(objects[i]);
        if (!cls || !cls->defaultObject || !cls->isChildOf(top)) continue;
        cls->defaultObject->loadConfigFrom(cls, config::fileForConfigName(cls->configName()));
    }
}

} // namespace

void UProperty::importConfig(uint8_t* values, const ConfigFile& file, std::string_view section) const {
    const ConfigFile::Section* found = file.findSection(section);
    if (!found) return;
    const int64_t step = elementSize();
    for (int32_t i = 0; i < arrayDim; ++i) {
        const std::string key = configKey(*this, i);
        for (const ConfigFile::Entry& entry : found->entries) {
            if (!equalsIgnoreCase(entry.key, key)) continue;
            importText(values + offset + i * step, entry.value);
            break;
        }
    }
}

Name UClass::configName() const {
    static const Name system("System");
    Name result = system;
    // Superclass chains come from package data; a looping one must not hang.
    walkChain(this, superClassOf, [&result](const UClass* cls) {
        if (cls->ownConfigName.isNone()) return false;
        result = cls->ownConfigName;
        return true;
    });
    return result;
}

void UClass::applyConfigAndLocalization() {
    if (!config::classConfigEnabled() || !defaultObject || !defaultObject->values) return;
    uint8_t* target = defaultObject->values;
    const ConfigFile& file = config::fileForConfigName(configName());
    // Looked up on the first localised property: most classes have none.
    const ConfigFile* localized = nullptr;
    for (UProperty* property : properties) {
        if (property->propertyFlags & PropertyFlags::Config)
            property->importConfig(target, file,
                                   config::sectionName(property->outer, property->propertyFlags, *this));
        // After the ini value, so the localised text wins.
        if (property->propertyFlags & PropertyFlags::Localized) {
            if (!localized) {
                const UObject* package = this;
                while (package->outer)
                    package = package->outer;
                localized = &config::localizationFile(package->name.toString());
            }
            property->importConfig(target, *localized, name.toString());
        }
    }
}

void UObject::loadConfigFrom(const UClass* cls, const ConfigFile& file) {
    if (!cls || !holdsValuesOf(*this, cls)) return;
    // The unbroken run of config classes from cls up, read top first so that
    // the most derived section holding a key wins.
    std::vector<const UClass*> run;
    walkChain(cls, superClassOf, [&run](const UClass* c) {
        if (!isConfigClass(c)) return true;
        run.push_back(c);
        return false;
    });
    for (auto it = run.rbegin(); it != run.rend(); ++it)
        for (UProperty* property : (*it)->properties)
            if (property->propertyFlags & PropertyFlags::Config)
                property->importConfig(values, file,
                                       config::sectionName(property->outer, property->propertyFlags, **it));
}

void UObject::loadConfig() {
    UClass* cls = objectClass;
    if (!cls || !values) return;
    const ConfigFile& file = config::fileForConfigName(cls->configName());
    for (UProperty* property : cls->properties)
        if (isConfigurable(*property))
            property->importConfig(values, file, objectSection(*this, *property, *cls));
}

void UObject::saveConfig(UClass* cls) {
    if (!cls || !holdsValuesOf(*this, cls)) return;
    ConfigFile& file = config::fileForConfigName(cls->configName());
    for (UProperty* property : cls->properties) {
        if (!isConfigurable(*property)) continue;
        // The section may come from a script-made object name; the file's
        // writer blanks line breaks, so it cannot start keys or sections.
        const std::string section = objectSection(*this, *property, *cls);
        const int64_t step = property->elementSize();
        for (int32_t i = 0; i < property->arrayDim; ++i)
            file.set(section, configKey(*property, i),
                     property->exportText(values + property->offset + i * step));
    }
    // A failed save is silent: the values stay set in memory and the defaults
    // are refreshed all the same.
    file.save();
    refreshConfigDefaults(*objectClass);
}

} // namespace vc
