#include "engine/vm/startup.h"

#include "engine/core/class_lookup.h"
#include "engine/core/config_store.h"
#include "engine/core/linker.h"
#include "engine/core/package_scan.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/offsets.h"
#include "engine/vm/startup_services.h"

#include <exception>
#include <filesystem>

namespace vc {

namespace {

// A once-only step: marked as run before any work, so that it stays marked
// whatever happens, with the failure of its one run kept for later callers.
// A start that failed half-way cannot be retried in the same process, and a
// later caller must not take it for a success.
struct Once {
    bool ran = false;
    std::exception_ptr failure;
};

template <typename Body> void runOnce(Once& once, Body body) {
    if (once.ran) {
        if (once.failure) std::rethrow_exception(once.failure);
        return;
    }
    once.ran = true;
    try {
        body();
    } catch (...) {
        once.failure = std::current_exception();
        throw;
    }
}

Once startOnce;
Once initOnce;

} // namespace

void initEngine(const std::string& gameDataDirectory) {
    runOnce(initOnce, [&gameDataDirectory] {
        std::filesystem::path root(gameDataDirectory);
        config::init(root / "System");
        // Before any package opens, so that exports of these classes are made native.
        registerEngineResources();
        registerMeshResources();
        // Before any class links, because linking binds its native functions.
        registerObjectNatives();
        registerActorNatives();
        registerLinkNatives();
        objects::scanPackageDirectories(root);
    });
}

void startEngine(const std::string& gameDataDirectory) {
    runOnce(startOnce, [&gameDataDirectory] {
        initEngine(gameDataDirectory);
        // A package without a file is no error here; the binding reports its classes.
        objects::loadPackageLinker(Name("Engine"));
        objects::loadPackageLinker(Name("Fire"));
        bindEngineOffsets();
        bindFireOffsets();
        objects::flushLoadQueue();
        fillActorClassTable();
        loadInputBindings();
    });
}

} // namespace vc
