#pragma once

#include "engine/core/class_lookup.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/package_scan.h"
#include "engine/core/package_writer.h"
#include "engine/core/writer.h"
#include "engine/resources/native_data.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "tests/core/package_fixture.h"
#include "tests/support/engine_packages.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <typeinfo>
#include <vector>

namespace vc::test {

// The process's peak resident size so far.
inline long peakRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline const std::type_info& typeOf(const UObject* object) {
    return typeid(*object);
}

// The generated game packages with the resource factories registered; objects
// of the Engine resource classes are made in memory, saved by the package
// writer with the resource writers and loaded back from the file, or loaded
// from packages assembled byte by byte for older file versions.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { initEngine(writeEnginePackages().string()); }

    static UClass* engineClass(const std::string& name) { return objects::findClass("Engine." + name); }

    // A new object of the Engine class, of the native type T.
    template <typename T> T* make(const std::string& cls, const std::string& name) {
        UObject* object = objects::constructObject(engineClass(cls),
                                                   objects::findOrCreatePackage(Name("Src")), Name(name), 0);
        auto* typed = dynamic_cast<T*>(object);
        EXPECT_NE(typed, nullptr) << cls;
        return typed;
    }

    template <typename T> static void set(UObject* object, const char* property, T value) {
        uint8_t* at = object->propertyValue(Name(property), 0);
        ASSERT_NE(at, nullptr) << property;
        std::memcpy(at, &value, sizeof value);
    }

    // Saves the objects as the exports of a version-69 package, in order, and opens it.
    Linker* saveAndOpen(const std::vector<UObject*>& originals) {
        PackageWriter writer(Name("Saved"));
        for (UObject* object : originals)
            writer.addExport(object, nullptr);
        writer.setNativeWriter(writeResourceNativeData);
        std::filesystem::path path = sandboxDir() / "Saved.v";
        std::string error;
        EXPECT_TRUE(writer.save(path, &error)) << error;
        // Fuzzing seeds: every package saved here, when asked for.
        if (const char* seeds = std::getenv("KELVOX_RESOURCE_SEEDS")) {
            const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
            std::filesystem::copy_file(path,
                                       std::filesystem::path(seeds) / (std::string(test->name()) + ".v"),
                                       std::filesystem::copy_options::overwrite_existing);
        }
        return objects::openLinkerFromFile(Name("Saved"), path, false);
    }
    // The objects loaded back from their saved package, in the same order.
    std::vector<UObject*> roundTrip(const std::vector<UObject*>& originals) {
        Linker* linker = saveAndOpen(originals);
        std::vector<UObject*> loaded;
        for (size_t i = 0; i < originals.size(); ++i) {
            UObject* object = linker->objectAt(int32_t(i + 1));
            objects::ensureLoaded(object);
            loaded.push_back(object);
        }
        return loaded;
    }
    template <typename T> T* reload(T* original) { return dynamic_cast<T*>(roundTrip({original})[0]); }
};

// A package assembled byte by byte whose exports are of Engine (or Fire) classes.
struct RawPackage {
    TestPackage package;
    std::map<std::string, int32_t> packages;

    explicit RawPackage(uint16_t version) { package.assembler.fileVersion = version; }

    // An export of the class with no tagged properties (the None tag) and the native data.
    int32_t add(const std::string& cls, const std::string& name, const std::vector<uint8_t>& native,
                const std::string& classPackage = "Engine") {
        std::vector<uint8_t> data{0x00};
        data.insert(data.end(), native.begin(), native.end());
        auto [it, added] = packages.try_emplace(classPackage, 0);
        if (added) it->second = package.importPackage(classPackage);
        return package.exportObject(name, package.importObject(it->second, "Class", cls), 0, 0, data);
    }
    int32_t name(const std::string& text) { return package.name(text); }

    Linker* install(const std::string& packageName = "Raw") {
        package.install(packageName);
        Linker* linker = objects::loadPackageLinker(Name(packageName));
        EXPECT_NE(linker, nullptr);
        return linker;
    }
    // Installs the package and returns the object of the export, loaded.
    template <typename T> T* load(int32_t exportIndex) { return loadExport<T>(install(), exportIndex); }
    template <typename T> static T* loadExport(Linker* linker, int32_t exportIndex) {
        UObject* object = linker->objectAt(exportIndex);
        objects::ensureLoaded(object);
        return dynamic_cast<T*>(object);
    }
};

// Native data composed field by field.
struct Bytes {
    Writer out;
    Bytes& u8(uint8_t v) { return out.writeU8(v), *this; }
    Bytes& u16(uint16_t v) { return out.writeU16(v), *this; }
    Bytes& u32(uint32_t v) { return out.writeU32(v), *this; }
    Bytes& i32(int32_t v) { return out.writeI32(v), *this; }
    Bytes& f(float v) { return out.writeFloat(v), *this; }
    Bytes& compact(int32_t v) { return out.writeCompactIndex(v), *this; }
    Bytes& raw(const std::vector<uint8_t>& v) { return out.writeBytes(v.data(), v.size()), *this; }
    operator std::vector<uint8_t>() const { return out.bytes(); }
};

} // namespace vc::test
