/*
 * Checks that saving a config file and saving a package both flush the temporary file, rename it
 * over the target, then flush the directory. The interposed fsync and rename append each call to
 * the vector `recorded` points at before forwarding it, so real files are still written. The test
 * compares that log with the sequence durableReplace builds.
 */
#include "engine/core/config_file.h"
#include "engine/core/package_writer.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

// The two system calls of a durable replace, seen on their way to the C
// library: this executable's definitions take the place of the library's.
namespace {

// While this is null, both interposers forward their call and log nothing.
std::vector<std::string>* recorded = nullptr;

// readlink adds no terminator, so the string takes its length from the result.
std::string pathOf(int fd) {
    char buffer[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string(buffer, size_t(length)) : std::string("?");
}

} // namespace

// RTLD_NEXT finds the definition after this one; a plain call would recurse.
extern "C" int fsync(int fd) {
    static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    if (recorded) recorded->push_back("fsync " + pathOf(fd));
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
    if (recorded) recorded->push_back(std::string("rename ") + from + " " + to);
    return real(from, to);
}

namespace vc {
namespace {

namespace fs = std::filesystem;

// fsync paths come from /proc, which shows links resolved, so they are canonical; rename logs its
// arguments as the caller spelled them.
std::vector<std::string> durableReplace(const fs::path& target) {
    std::string file = fs::weakly_canonical(target).string();
    return {"fsync " + file + ".tmp", "rename " + target.string() + ".tmp " + target.string(),
            "fsync " + fs::weakly_canonical(target.parent_path()).string()};
}

TEST(DurableSave, TheFileIsOnDiskBeforeTheRenameAndTheRenameAfterIt) {
    const fs::path ini = test::sandboxDir() / "User.ini";
    const fs::path package = test::sandboxDir() / "Saved.v";
    std::vector<std::string> events;
    recorded = &events;

    ConfigFile config;
    config.path = ini;
    config.set("Section", "Key", "Value");
    ASSERT_TRUE(config.save());
    EXPECT_EQ(events, durableReplace(ini));

    events.clear();
    PackageWriter writer(Name("Saved"));
    std::string error;
    ASSERT_TRUE(writer.save(package, &error)) << error;
    EXPECT_EQ(events, durableReplace(package));
    recorded = nullptr;
}

} // namespace
} // namespace vc
