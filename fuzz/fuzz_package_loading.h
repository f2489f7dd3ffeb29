#pragma once

#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

// Opens the bytes as the package FuzzPackage, loads every export (handing each
// loaded object to `use`) and the load queue, then unloads the package so that
// memory stays flat across runs. Damaged data may only ever fail with an
// exception or a recorded load problem. A saved game is opened with its
// latent actions restored.
template <typename Use>
void loadFuzzPackage(const uint8_t* data, size_t size, Use&& use, bool restoreLatentActions = false) {
    const vc::Name package("FuzzPackage");
    std::unique_ptr<vc::PackageFile> file;
    try {
        file = vc::PackageFile::fromBytes(std::vector<uint8_t>(data, data + size), "FuzzPackage.v");
    } catch (const std::exception&) {
        return;
    }
    const int32_t exportCount = int32_t(file->exports().size());
    auto owned = std::make_unique<vc::Linker>(package, std::move(file));
    vc::Linker* linker = owned.get();
    linker->restoreLatentActions = restoreLatentActions;
    linker->packageObject = vc::objects::findOrCreatePackage(package);
    vc::objects::registry().linkers[package] = std::move(owned);
    try {
        for (int32_t i = 1; i <= exportCount; ++i) {
            if (vc::UObject* object = linker->objectAt(i)) {
                vc::objects::ensureLoaded(object);
                use(*object);
            }
        }
        vc::objects::flushLoadQueue();
    } catch (const std::exception&) {
    }
    vc::objects::loadProblems().clear();
    vc::objects::detachLinker(package);
    vc::objects::erasePackageObjects(package);
}
