#include "engine/core/file_replace.h"

#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace vc {
namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Every file below the folder whose name ends in ".tmp" (folders too).
std::vector<std::string> temporariesBelow(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".tmp") found.push_back(entry.path().lexically_relative(folder).string());
    std::sort(found.begin(), found.end());
    return found;
}

// Files cut short by a size limit of 1 KiB fail part-way, as on a full disk.
class SmallFileLimit {
public:
    SmallFileLimit() {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = 1024;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallFileLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

// Enough files for several groups of open .tmp files, with the failures of
// each kind spread over them: each failed file keeps its old content (or
// stays absent) and the others are replaced all the same.
TEST(ReplaceEachFileBytes, AFailedFileKeepsItsOldOneAndTheOthersAreReplaced) {
    const fs::path folder = test::sandboxDir() / "each";
    enum Kind { Plain, Fresh, TemporaryIsFolder, NoFolder, TargetIsFolder, TooBig };
    std::vector<Kind> kinds(150, Plain);
    kinds[3] = Fresh;
    kinds[5] = TemporaryIsFolder;
    kinds[70] = NoFolder;
    kinds[71] = TargetIsFolder;
    kinds[100] = TooBig;
    kinds[149] = TemporaryIsFolder;

    std::vector<std::string> texts;
    std::vector<FileBytes> files;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const fs::path file = (kinds[i] == NoFolder ? folder / "missing" : folder) / ("f" + std::to_string(i));
        if (kinds[i] == TargetIsFolder)
            fs::create_directories(file);
        else if (kinds[i] != Fresh && kinds[i] != NoFolder)
            test::writeFile(file, "old " + std::to_string(i));
        if (kinds[i] == TemporaryIsFolder) fs::create_directories(file.string() + ".tmp");
        texts.push_back(kinds[i] == TooBig ? std::string(100000, 'x') : "new " + std::to_string(i));
        files.push_back({file, {}});
    }
    for (size_t i = 0; i < kinds.size(); ++i)
        files[i].bytes = bytesOf(texts[i]);

    std::vector<bool> replaced;
    {
        SmallFileLimit limit;
        replaced = replaceEachFileBytes(files);
    }
    ASSERT_EQ(replaced.size(), kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(i);
        const bool succeeds = kinds[i] == Plain || kinds[i] == Fresh;
        EXPECT_EQ(replaced[i], succeeds);
        if (succeeds)
            EXPECT_EQ(test::readFile(files[i].path), texts[i]);
        else if (kinds[i] == TargetIsFolder)
            EXPECT_TRUE(fs::is_directory(files[i].path));
        else if (kinds[i] == NoFolder)
            EXPECT_FALSE(fs::exists(files[i].path.parent_path()));
        else
            EXPECT_EQ(test::readFile(files[i].path), "old " + std::to_string(i));
    }
    // Only the folders standing at .tmp names are left, untouched.
    EXPECT_EQ(temporariesBelow(folder), (std::vector<std::string>{"f149.tmp", "f5.tmp"}));
    EXPECT_TRUE(replaceEachFileBytes({}).empty());
}

// Files that belong together: one that cannot be written leaves every old
// file and no .tmp of ours; once it can, all are replaced.
TEST(ReplaceFilesBytes, OneFailedFileKeepsEveryOldFile) {
    const fs::path folder = test::sandboxDir() / "group";
    const std::string first = "first", second = "second", big(5000, 'b');
    test::writeFile(folder / "a", "old a");
    test::writeFile(folder / "b", "old b");
    const std::vector<FileBytes> files{{folder / "a", bytesOf(first)}, {folder / "b", bytesOf(second)}};

    fs::create_directories(folder / "b.tmp");
    EXPECT_FALSE(replaceFilesBytes(files));
    EXPECT_EQ(test::readFile(folder / "a"), "old a");
    EXPECT_EQ(test::readFile(folder / "b"), "old b");
    EXPECT_EQ(temporariesBelow(folder), std::vector<std::string>{"b.tmp"});
    fs::remove(folder / "b.tmp");

    // A folder at the last target's name: the first two are not touched,
    // the new one not made.
    fs::create_directories(folder / "d");
    size_t failed = 0;
    EXPECT_FALSE(replaceFilesBytes(
        std::vector<FileBytes>{{folder / "a", bytesOf(first)}, {folder / "c", bytesOf(first)}, {folder / "d", {}}},
        &failed));
    EXPECT_EQ(failed, 2u);
    EXPECT_EQ(test::readFile(folder / "a"), "old a");
    EXPECT_FALSE(fs::exists(folder / "c"));
    EXPECT_TRUE(fs::is_directory(folder / "d"));

    {
        SmallFileLimit limit;
        EXPECT_FALSE(replaceFilesBytes(
            std::vector<FileBytes>{{folder / "a", bytesOf(first)}, {folder / "b", bytesOf(big)}}, &failed));
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(test::readFile(folder / "a"), "old a");
    EXPECT_TRUE(temporariesBelow(folder).empty());

    EXPECT_TRUE(replaceFilesBytes(files));
    EXPECT_EQ(test::readFile(folder / "a"), first);
    EXPECT_EQ(test::readFile(folder / "b"), second);
    EXPECT_TRUE(temporariesBelow(folder).empty());
}

// A name given twice (two file kinds cut to one name) ends with its last
// bytes, as writing the files one after another would leave it.
TEST(ReplaceFilesBytes, ANameGivenTwiceKeepsItsLastBytes) {
    const fs::path folder = test::sandboxDir() / "twice";
    fs::create_directories(folder);
    const std::string first = "first", second = "second", other = "other";
    const std::vector<FileBytes> files = {
        {folder / "two", bytesOf(first)}, {folder / "x", bytesOf(other)}, {folder / "." / "two", bytesOf(second)}};
    EXPECT_TRUE(replaceFilesBytes(files));
    EXPECT_EQ(test::readFile(folder / "two"), second);
    EXPECT_EQ(test::readFile(folder / "x"), other);
    fs::remove(folder / "two");
    EXPECT_EQ(replaceEachFileBytes(files), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(test::readFile(folder / "two"), second);
    EXPECT_TRUE(temporariesBelow(folder).empty());
}

} // namespace
} // namespace vc
