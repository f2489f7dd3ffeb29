/*
 * Drives the reader and writer of ini files through real files in a sandbox folder. Reading tests
 * go through `loadText`, which puts raw bytes on disk and loads them, and then compare the `dump`
 * of the result with an expected string. Writing tests build a file in memory, call `save` and
 * check the bytes on disk, the permission bits, the absence of a leftover ".tmp" file, or what a
 * second load gives back. Failure tests provoke an error at a different stage of saving and check
 * that the target still holds what it held before.
 */
#include "engine/core/config_file.h"

#include "tests/core/temp_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace vc {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::sandboxDir;
using test::writeFile;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A compact picture of a file's contents: "[name]key=value;key=value|" per section.
std::string dump(const ConfigFile& file) {
    std::string out;
    for (const auto& section : file.sections) {
        out += "[" + section.name + "]";
        // The separator goes before an entry unless it is the first, so two entries give
        // "[S]a=1;b=2|" and an empty section gives "[S]|".
        for (size_t i = 0; i < section.entries.size(); ++i)
            out += (i ? ";" : "") + section.entries[i].key + "=" + section.entries[i].value;
        out += "|";
    }
    return out;
}

// Reuses one file name, so a later call in the same test overwrites the earlier text. EXPECT is
// used since ASSERT needs a function that returns void. The result still has in.ini as its path,
// so a test that saves it must set another path first if in.ini is to stay as it is.
ConfigFile loadText(std::string_view text) {
    const fs::path file = sandboxDir() / "in.ini";
    writeFile(file, text);
    ConfigFile config;
    EXPECT_TRUE(config.load(file));
    return config;
}

// Pins down how single lines are read. A repeated header such as [a] after [A] continues the first
// section, so k=2 lands next to k=1. The first "=" splits key from value, so "a = b = c" gives the
// value "b = c". Lines before a header are dropped. A lone \r ends no line, which makes
// "[A]\rk=1\r" one line that opens no section.
TEST(ConfigReader, ParsesLinesByTheReadingRules) {
    struct Case {
        const char* text;
        const char* sections;
    };
    const Case cases[] = {
        {"[A]\nk=1\n[B]\n[a]\nk=2\n", "[A]k=1;k=2|[B]|"},
        {"[A]\r\nx=1\r\n[A] ; note\r\ny=2\r\n", "[A]x=1;y=2|"},
        {"[A]\na = b = c\n=v\nk=\nk=v ; c\n", "[A]a=b = c;=v;k=;k=v ; c|"},
        {"k=before\n[A]\nline without equals\n; k=comment\n  ;k=indented comment\n", "[A]|"},
        {"[ A ]\nk=1\n[A]\nj=2", "[ A ]k=1|[A]j=2|"},
        {"  [T]  \n\tkey\t=\tvalue \t\r\n", "[T]key=value|"},
        {"[V]\n\vk\f=\vv\f\n", "[V]\vk\f=\vv\f|"},
        {"[A]\rk=1\r", ""},
        {"[]\nk=1", "[]k=1|"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dump(loadText(c.text)), c.sections) << c.text;

    // With k=1 and k=2 merged into one section, `get` yields the first value and `getAll` yields
    // both in file order. A missing key and a missing section look the same to the caller: an
    // empty result.
    ConfigFile file = loadText("[A]\nk=1\n[B]\n[a]\nk=2\n");
    EXPECT_EQ(file.get("A", "K"), "1");
    EXPECT_EQ(file.getAll("a", "k"), (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(file.get("B", "k"));
    EXPECT_FALSE(file.get("C", "k"));
    EXPECT_TRUE(file.getAll("C", "k").empty());
    auto entries = file.sectionEntries("a");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].value, "2");
}

// Vertical tab and form feed count as content, unlike in `isspace`, so swapping in a standard
// whitespace test would change what is read.
TEST(ConfigReader, TrimsOnlyBlanksTabsAndLineEnds) {
    EXPECT_EQ(config::trim(" \t\r\nx y\n\r\t "), "x y");
    EXPECT_EQ(config::trim("\v x \f"), "\v x \f");
    EXPECT_EQ(config::trim(" \t "), "");
}

// Builds the file bytes by hand: the mark FF FE, then the low byte before the high byte. U+263A
// becomes 3A 26.
std::string utf16(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += char(unit & 0xFF);
        bytes += char(unit >> 8);
    }
    return bytes;
}

// Text in UTF-16 must load exactly like the same text in single bytes. The cast through `uint8_t`
// matters for \xE9: where char is signed, a direct cast would give 0xFFE9 instead of 0x00E9.
TEST(ConfigReader, NarrowsUtf16LittleEndian) {
    const std::string plain = "[Menu]\r\nTitle=\"Caf\xE9\"\r\n; note\r\n[menu]\r\nHelp=x\r\n";
    std::u16string wide;
    for (char c : plain)
        wide += char16_t(uint8_t(c));
    EXPECT_EQ(dump(loadText(utf16(wide))), dump(loadText(plain)));

    // A unit that does not fit one byte becomes "?". The smile is one unit and gives one mark; the
    // emoji is a surrogate pair and gives two. The odd byte \x41 at the end is half a unit and is
    // dropped.
    EXPECT_EQ(dump(loadText(utf16(u"[S]\nsmile=a\u263Ab\nemoji=\U0001F600\n") + "\x41")),
              "[S]smile=a?b;emoji=??|");
    EXPECT_EQ(dump(loadText("\xFF\xFE")), "");
    EXPECT_EQ(dump(loadText("\xFF\xFE[")), "");
    // The length 8 is spelled out because the text contains NUL bytes, at which a plain literal
    // would be cut off.
    EXPECT_EQ(dump(loadText(std::string_view("\xFE\xFF\0[\0A\0]", 8))), ""); // big-endian is not recognised
}

// The three mark bytes stay in front of "[A]", so that line does not start with "[" and opens no
// section. k=1 then stands before the first header and is dropped with it.
TEST(ConfigReader, Utf8MarkHidesTheFirstHeader) {
    EXPECT_EQ(dump(loadText("\xEF\xBB\xBF[A]\nk=1\n[B]\nj=2\n")), "[B]j=2|");
}

// A failed load still records the new path but keeps the sections already in memory, so a caller
// cannot tell from `sections` alone that loading failed.
TEST(ConfigReader, UnopenableFilesLeaveTheContentsAlone) {
    ConfigFile file = loadText("[A]\nk=1\n");
    const fs::path missing = sandboxDir() / "missing.ini";
    EXPECT_FALSE(file.load(missing));
    EXPECT_EQ(file.path, missing);
    EXPECT_EQ(dump(file), "[A]k=1|");

    fs::create_directories(sandboxDir() / "folder.ini");
    EXPECT_FALSE(file.load(sandboxDir() / "folder.ini"));

    // A pipe must not block the reader waiting for a writer.
    const fs::path fifo = sandboxDir() / "pipe.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(file.load(fifo));
    EXPECT_EQ(dump(file), "[A]k=1|");
}

// Here a is missing, b is read and c is ignored rather than merged. The path stays a even though
// the contents came from b, so a later save goes to a and leaves b untouched.
TEST(ConfigReader, LoadFirstReadsOneFileAndKeepsTheFirstPath) {
    const fs::path a = sandboxDir() / "a.ini", b = sandboxDir() / "b.ini", c = sandboxDir() / "c.ini";
    writeFile(b, "[B]\nk=b\n");
    writeFile(c, "[C]\nk=c\n");
    ConfigFile file;
    EXPECT_TRUE(file.loadFirst(a, b, c));
    EXPECT_EQ(dump(file), "[B]k=b|");
    EXPECT_EQ(file.path, a);

    ConfigFile none;
    EXPECT_FALSE(none.loadFirst(a, sandboxDir() / "x", sandboxDir() / "y"));
    EXPECT_TRUE(none.sections.empty());
    EXPECT_EQ(none.path, a);
}

// Section and key match without regard to case, and the spelling already stored is kept. Of two
// equal keys the first is replaced: A becomes C while B stays. A new key goes to the end of its
// section, a new section to the end of the file.
TEST(ConfigSet, ReplacesTheFirstMatchOrAppends) {
    ConfigFile file = loadText("[Engine]\nServerPackages=A\nServerPackages=B\n[Other]\n");
    file.set("ENGINE", "serverpackages", "C");
    file.set("engine", "New", "1");
    file.set("Third", "Key", "v");
    EXPECT_EQ(dump(file), "[Engine]ServerPackages=C;ServerPackages=B;New=1|[Other]|[Third]Key=v|");
}

// One section with an entry and one without, so that writing an empty section is covered too.
ConfigFile sampleFile(const fs::path& path) {
    ConfigFile file;
    file.path = path;
    file.set("S", "k", "v");
    file.sections.push_back({"T", {}});
    return file;
}

mode_t configModeOf(const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits, leaving a value that can be compared directly with 0600.
    return st.st_mode & 07777;
}

// The old file is made 0644 first to show that its mode is not carried over: the result is 0600.
// Lines end in \r\n and a blank line follows each section, even an empty one, while a file without
// sections is written as zero bytes.
TEST(ConfigWriter, WritesExactBytesPrivatelyAndAtomically) {
    const fs::path target = sandboxDir() / "User.ini";
    writeFile(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(sampleFile(target).save());
    EXPECT_EQ(readFile(target), "[S]\r\nk=v\r\n\r\n[T]\r\n\r\n");
    EXPECT_EQ(configModeOf(target), 0600u);
    EXPECT_FALSE(fs::exists(sandboxDir() / "User.ini.tmp"));

    ConfigFile empty;
    empty.path = sandboxDir() / "Empty.ini";
    ASSERT_TRUE(empty.save());
    EXPECT_EQ(readFile(empty.path), "");

    ConfigFile reread;
    ASSERT_TRUE(reread.load(target));
    EXPECT_EQ(dump(reread), "[S]k=v|[T]|");
}

TEST(ConfigWriter, FailureLeavesTheTargetAndNoTemporaryFile) {
    const fs::path folder = sandboxDir() / "locked";
    const fs::path target = folder / "Game.ini";
    writeFile(target, "before");

    // The temporary name is taken by a folder: it cannot be created.
    fs::create_directories(folder / "Game.ini.tmp" / "x");
    EXPECT_FALSE(sampleFile(target).save());
    EXPECT_EQ(readFile(target), "before");
    // Must go before the next step, or that save would fail because of this folder and not because
    // of the permissions.
    fs::remove_all(folder / "Game.ini.tmp");

    // A folder without write permission (root ignores the permission bits).
    if (::geteuid() != 0) {
        ::chmod(folder.c_str(), 0500);
        // Mode 0500 still allows looking up names in the folder but not creating the temporary
        // file.
        EXPECT_FALSE(sampleFile(target).save());
        ::chmod(folder.c_str(), 0700);
        EXPECT_EQ(readFile(target), "before");
    }

    // Saving does not create a missing parent folder; it reports failure.
    EXPECT_FALSE(sampleFile(sandboxDir() / "no-such-folder" / "Game.ini").save());
    EXPECT_FALSE(fs::exists(sandboxDir() / "no-such-folder"));
}

// Covers the last step of saving: the temporary file can be written in full, and the failure comes
// when it should take the target's place.
TEST(ConfigWriter, FailedRenameRemovesTheTemporaryFile) {
    const fs::path target = sandboxDir() / "Taken.ini";
    writeFile(target / "inside", "x"); // a non-empty folder cannot be replaced by a file
    EXPECT_FALSE(sampleFile(target).save());
    EXPECT_FALSE(fs::exists(sandboxDir() / "Taken.ini.tmp"));
    EXPECT_TRUE(fs::is_directory(target));
}

TEST(ConfigWriter, FailedWriteRemovesTheTemporaryFile) {
    const fs::path target = sandboxDir() / "Big.ini";
    writeFile(target, "before");
    ConfigFile big = sampleFile(target);
    // 4096 bytes of value are far beyond the limit of 100 set below, so the write cannot complete.
    big.set("S", "long", std::string(4096, 'x'));

    // A file size limit makes the write fail part-way.
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error instead, so this has to come before the limit is lowered.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Starting from the old values keeps the hard limit, so the soft limit can be raised again
    // without privileges.
    struct rlimit small = old;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked after limit and handler are restored, as the limit would also
    // apply to other files the process writes.
    bool saved = big.save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(readFile(target), "before");
    EXPECT_FALSE(fs::exists(sandboxDir() / "Big.ini.tmp"));
}

// On writing, each \r, \n and NUL becomes one blank, so "\r\n" turns into two. The smuggled header
// stays inside the value of Name, and rereading finds two sections, not three.
TEST(ConfigWriter, LineBreaksAndNulCannotInjectLines) {
    ConfigFile file;
    file.path = sandboxDir() / "Inject.ini";
    file.set("Player", "Name", "Bob\r\n[Engine.Engine]\r\nGameEngine=Evil");
    file.set("Player", "Lf\nKey", "a\nb");
    // Explicit lengths keep the characters after the NUL: 10 for the section, 4 for the key.
    file.set(std::string_view("Sec\r\n[X]\0Y", 10), std::string_view("k\0ey", 4), "v");
    ASSERT_TRUE(file.save());
    EXPECT_EQ(readFile(file.path), std::string("[Player]\r\n"
                                               "Name=Bob  [Engine.Engine]  GameEngine=Evil\r\n"
                                               "Lf Key=a b\r\n"
                                               "\r\n"
                                               "[Sec  [X] Y]\r\n"
                                               "k ey=v\r\n"
                                               "\r\n"));
    ConfigFile reread;
    ASSERT_TRUE(reread.load(file.path));
    EXPECT_EQ(reread.sections.size(), 2u);
    EXPECT_FALSE(reread.findSection("Engine.Engine"));
    // Memory keeps what was set.
    EXPECT_EQ(file.get("Player", "Name"), "Bob\r\n[Engine.Engine]\r\nGameEngine=Evil");
}

// Turning control characters into blanks can change what a line means, because the reader trims
// it. Such entries are left out with a warning: the key "\0k" would be written as " k" and come
// back as "k", whereas "k\0k" becomes "k k" and survives. A section whose written name equals an
// earlier one, ignoring case, is dropped with its entries, as "[A ]" is after "[a ]".
TEST(ConfigWriter, LeavesOutWhatWouldNotReadBackAsWritten) {
    using namespace std::string_literals;
    struct Set {
        std::string section, key, value;
    };
    struct Case {
        // A std::string, since several texts contain NUL bytes that a char pointer would lose.
        std::string text;
        std::vector<Set> sets;
        std::string reread;
        std::vector<std::string> warnings; // "[section] entry", 0 for the section itself
    };
    const Case cases[] = {
        // NUL-led keys turn blank-led on save and would read back as a header or a comment.
        {"[s]\n\0\0[x]=1\nk=2\n"s, {}, "[s]k=2|", {"[s] 1"}},
        {"[s]\nk=1\n\0;k=2\n"s, {}, "[s]k=1|", {"[s] 2"}},
        {"[s]\n\0[x=y]\n"s, {}, "[s]|", {"[s] 1"}},
        // ... or as an empty or another key.
        {"[s]\n\0=v\n\0k=v\nk\0=v\nk\0k=v\n"s, {}, "[s]k k=v|", {"[s] 1", "[s] 2", "[s] 3"}},
        {"[s]\n", {{"s", "a=b", "v"}, {"s", "[x", "y]"}, {"s", "c", "d"}}, "[s]c=d|", {"[s] 1", "[s] 2"}},
        // Section names that would reopen an earlier section on reading.
        {"[a\0]\nk=1\n[A ]\nk=2\n[b]\nk=3\n"s, {}, "[a ]k=1|[b]k=3|", {"[A ] 0"}},
        {"[a\rb]\nk=1\n[A B]\nk=2\n",
         {{"x\ny", "k", "v"}, {"X Y", "j", "w"}},
         "[a b]k=1|[x y]k=v|",
         {"[A B] 0", "[X Y] 0"}},
        // What reads back as written stays, "]" inside a name and "[" leading a key included.
        {"[a]b]\n[x=1\nk=[v]\n=empty key\n", {}, "[a]b][x=1;k=[v];=empty key|", {}},
    };
    for (const Case& c : cases) {
        ConfigFile file = loadText(c.text);
        for (const Set& set : c.sets)
            file.set(set.section, set.key, set.value);
        const std::string before = dump(file);
        file.path = sandboxDir() / "out.ini";
        CaptureStderr();
        // Leaving something out still counts as a successful save, so the warnings on stderr are
        // the sole sign of it.
        ASSERT_TRUE(file.save());
        const std::string warnings = GetCapturedStderr();
        // Omissions affect the written file; the sections in memory keep the dropped entries.
        EXPECT_EQ(dump(file), before);

        ConfigFile reread;
        ASSERT_TRUE(reread.load(file.path));
        EXPECT_EQ(dump(reread), c.reread) << c.text;
        std::string expected;
        for (const std::string& w : c.warnings) {
            // Splits at the last blank because section names may contain blanks: "[A B] 0" gives
            // "[A B]" and "0". Entry numbers count from 1 in the order held in memory.
            const size_t space = w.rfind(' ');
            const std::string section = w.substr(0, space), entry = w.substr(space + 1);
            expected += "warning: " + file.path.string() + ": " +
                        (entry == "0" ? "section " + section : "entry " + entry + " of section " + section) +
                        " would not read back as written; left out\n";
        }
        EXPECT_EQ(warnings, expected) << c.text;

        // What was written is stable: saving the reread file changes nothing.
        const std::string saved = readFile(file.path);
        CaptureStderr();
        ASSERT_TRUE(reread.save());
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_EQ(readFile(file.path), saved);
    }
}

} // namespace
} // namespace vc
