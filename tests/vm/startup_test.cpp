#include "engine/vm/startup.h"

#include "engine/core/class_lookup.h"
#include "engine/core/directories.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/vm/offsets.h"
#include "engine/vm/registry.h"
#include "tests/support/engine_packages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;

const char* const CoreMessage =
    "Core package not found. Copy the Varkan Clashmoria game files into a game-data directory next to the "
    "executable, or set KELVOX_GAME_DATA to their location.";

// Counts, through the kernel's file notifications, every open of a file or
// folder directly inside the watched folders (and of the folders themselves).
class OpenCounter {
public:
    explicit OpenCounter(const std::vector<fs::path>& folders)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error("inotify unavailable");
        for (const fs::path& folder : folders)
            if (inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0)
                throw std::runtime_error("cannot watch " + folder.string());
    }
    ~OpenCounter() { ::close(fd_); }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // Opens seen since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN) ++opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
};

// The folders a start reads from: the game data with its System folder and
// the user data with its System folder. The game data gets the two default
// ini files, so that reading the configuration counts as well.
std::vector<fs::path> startFolders(const fs::path& gameData) {
    for (const char* ini : {"Default.ini", "DefUser.ini"})
        std::ofstream(gameData / "System" / ini) << "[Engine.Engine]\r\n";
    fs::path user = userDataDirectory();
    fs::create_directories(user / "System");
    return {gameData, gameData / "System", user, user / "System"};
}

std::string failureOf(const std::string& root) {
    try {
        startEngine(root);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(StartEngine, WithoutCoreThrowsTheCoreMessageAndRethrowsItWithoutReading) {
    fs::path root = test::writeEnginePackages({.core = false, .engine = false, .fire = false});
    OpenCounter opens(startFolders(root));
    EXPECT_EQ(failureOf(root.string()), CoreMessage);
    EXPECT_GT(opens.take(), 0);

    // The failed start is neither retried nor reported as a success; the
    // packages written since are not looked at.
    test::writeEnginePackages();
    opens.take();
    EXPECT_EQ(failureOf(root.string()), CoreMessage);
    EXPECT_EQ(failureOf(root.string()), CoreMessage);
    EXPECT_EQ(opens.take(), 0);
    EXPECT_EQ(objects::findLinker(Name("Engine")), nullptr);
}

TEST(StartEngine, ASecondCallOpensNoFileAndChangesNothing) {
    fs::path root = test::writeEnginePackages();
    OpenCounter opens(startFolders(root));
    startEngine(root.string());
    EXPECT_GT(opens.take(), 0);
    size_t objectCount = objects::allObjects().size();
    int64_t location = offsets::Actor::Location;

    EXPECT_NO_THROW(startEngine(root.string()));
    EXPECT_NO_THROW(initEngine(root.string()));
    EXPECT_EQ(opens.take(), 0);
    EXPECT_EQ(objects::allObjects().size(), objectCount);
    EXPECT_EQ(offsets::Actor::Location, location);
}

TEST(StartEngine, BootsCoreOpensEngineAndFireAndLoadsEveryQueuedObject) {
    fs::path root = test::writeEnginePackages();
    startEngine(root.string());
    objects::Registry& r = objects::registry();
    EXPECT_NE(r.coreObjectClass, nullptr);
    EXPECT_EQ(r.gameDataDirectory, root);
    EXPECT_NE(objects::findLinker(Name("Engine")), nullptr);
    EXPECT_NE(objects::findLinker(Name("Fire")), nullptr);
    EXPECT_TRUE(r.loadQueue.empty());
    EXPECT_TRUE(objects::loadProblems().empty());
    // The Object natives are in place before any class linked.
    EXPECT_FALSE(vm::registry().namedNatives.empty());
    // The class table's lookups loaded the classes beyond the offset list.
    Linker* engine = objects::findLinker(Name("Engine"));
    for (const char* name : {"InterpolationPoint", "Camera", "Viewport"}) {
        int32_t found = engine->findExport(Name(name), Name(), "");
        ASSERT_NE(found, 0) << name;
        UObject* cls = engine->exportObjects[size_t(found) - 1];
        ASSERT_NE(cls, nullptr) << name;
        EXPECT_TRUE(cls->loaded) << name;
    }
}

} // namespace
} // namespace vc
