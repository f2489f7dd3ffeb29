/*
 * Checks how the texture cache finds replacement PNG files for textures and how it decodes them.
 * The fixture starts an engine in a sandbox and builds texture objects from dotted names; the
 * lookup tests write small files below hd/textures in a root and compare the path GLTextureCache
 * answers. An Index holds one map of keys to paths per root, is filled by the first lookup and
 * then ignores changes on disk until it is invalidated, so files have to be written before that
 * lookup. The decoder tests assemble PNG bytes in memory, many of them broken, and check that a
 * refusal leaves the target image untouched.
 */
#include "engine/core/class_lookup.h"
#include "engine/core/object.h"
#include "engine/core/registry.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/startup.h"
#include "tests/support/engine_packages.h"
#include "tests/support/png_files.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace vc::test {
namespace {

namespace fs = std::filesystem;
using Index = GLTextureCache::ReplacementIndex;

// A 2 x 1 image whose texels tell the files apart.
std::vector<uint8_t> marked(uint8_t mark) {
    // Two RGBA texels, with the mark in red of the first and in green of the second: marked(7)
    // gives 7, 0, 0, 255 and 0, 7, 0, 255.
    return {mark, 0, 0, 255, 0, mark, 0, 255};
}

// This is the highest resident size so far, which Linux reports in kilobytes. It never falls, so
// the difference between two readings shows only growth beyond the earlier peak.
long peakRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void writeMarked(const fs::path& path, uint8_t mark) {
    writePng(path, 2, 1, marked(mark));
}

// An empty list makes a file of zero length. The stream is a temporary that closes at the end of
// the statement, so the bytes are on file before the next step reads them.
void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
}

class ReplacementTextures : public ::testing::Test {
protected:
    void SetUp() override {
        initEngine(writeEnginePackages().string());
        userRoot = sandboxDir() / "xdg" / "kelvox";
        gameRoot = sandboxDir() / "gamedata";
        // An index made without roots takes the user root first and this directory second, which
        // is what lookup relies on.
        objects::registry2().gameDataDirectory = gameRoot;
    }

    // The object at the dotted path (package first): every name but the
    // last is a plain object (a group), the last one of the class. The
    // second-to-last is of outerClass when one is given (a font's page).
    UTexture* texture(const std::string& path, const char* cls = "Engine.Texture", const char* outerClass = nullptr) {
        // Objects are remembered by path alone, so the class arguments count only at the first
        // request for a path.
        if (auto found = made.find(path); found != made.end()) return found->second;
        std::vector<std::string> names;
        for (size_t from = 0;;) {
            size_t dot = path.find('.', from);
            // At the last name dot is npos, which makes the length far too large; substr cuts it
            // to the end of the string. "Skies.Night.Stars" splits into Skies, Night and Stars.
            names.push_back(path.substr(from, dot - from));
            if (dot == std::string::npos) break;
            from = dot + 1;
        }
        UObject* outer = nullptr;
        // A path of one name skips this loop, so its texture has no outer object and thus no
        // package.
        for (size_t i = 0; i + 1 < names.size(); ++i) {
            Name name(names[i].c_str());
            if (i == 0) {
                outer = objects::findOrCreatePackage(name);
                continue;
            }
            // For "Fonts.Big.Page" this holds at i = 1, so Big gets outerClass. In a path of two
            // names the first is the package, and outerClass goes unused.
            const bool last = i + 2 == names.size();
            const char* kind = last && outerClass ? outerClass : "Core.Object";
            outer = objects::constructObject(objects::findClass(kind), outer, name, 0);
        }
        // The cast gives null when cls is not a texture class, which the check below reports with
        // the path. This local hides the member map of the same name, hence the this-> in the
        // assignment.
        auto* made = dynamic_cast<UTexture*>(
            objects::constructObject(objects::findClass(cls), outer, Name(names.back().c_str()), 0));
        EXPECT_NE(made, nullptr) << path;
        this->made[path] = made;
        return made;
    }

    // The file a lookup with the default roots answers, relative to the sandbox.
    std::string lookup(const std::string& path) {
        // A new index per call makes each lookup scan the disk again, so it sees files written
        // since the last one.
        Index index;
        fs::path found = GLTextureCache::replacementPathFor(index, texture(path));
        return found.empty() ? "" : found.lexically_relative(sandboxDir()).generic_string();
    }

    fs::path userRoot, gameRoot;
    std::map<std::string, UTexture*> made;
};

TEST_F(ReplacementTextures, KeysFollowTheNameChainAndTheUserRootWins) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // relative to the sandbox
        const char* texture;
        const char* expected; // "" : none
    };
    const std::string user = "xdg/kelvox/", game = "gamedata/";
    // For Skies.Night.Stars the full key is skies/night/stars and the short key skies/stars. The
    // cases fix the order: both keys in the user root, full before short, then both in the game
    // root. The key stars alone belongs only to a texture without a package.
    const std::vector<Case> cases = {
        {"any letter case", {user + "HD/Textures/Skies/Night/Stars.PNG", user + "HD/Textures/Skies/stars.png"},
         "Skies.Night.Stars", "xdg/kelvox/HD/Textures/Skies/Night/Stars.PNG"},
        {"package and name without the groups", {user + "hd/textures/skies/stars.png"}, "Skies.Night.Stars",
         "xdg/kelvox/hd/textures/skies/stars.png"},
        {"the user's short key before the game's full key",
         {user + "hd/textures/skies/stars.png", game + "hd/textures/skies/night/stars.png"}, "Skies.Night.Stars",
         "xdg/kelvox/hd/textures/skies/stars.png"},
        {"the game's full key when the user has neither",
         {user + "hd/textures/skies/night/moon.png", game + "hd/textures/skies/night/stars.png",
          game + "hd/textures/skies/stars.png"},
         "Skies.Night.Stars", "gamedata/hd/textures/skies/night/stars.png"},
        {"the game's short key last", {game + "hd/textures/Skies/Stars.png"}, "Skies.Night.Stars",
         "gamedata/hd/textures/Skies/Stars.png"},
        {"directly in its package", {user + "hd/textures/skies/moon.png"}, "Skies.Moon",
         "xdg/kelvox/hd/textures/skies/moon.png"},
        {"a group is no package", {user + "hd/textures/night/stars.png"}, "Skies.Night.Stars", ""},
        {"a bare name matches the bare texture", {user + "hd/textures/stars.png"}, "Stars",
         "xdg/kelvox/hd/textures/stars.png"},
        {"but no texture in a package", {user + "hd/textures/stars.png"}, "Skies.Stars", ""},
        {"nor one in a group", {user + "hd/textures/stars.png"}, "Skies.Night.Stars", ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Files of an earlier case would otherwise answer for a later one, above all where no
        // match is expected.
        fs::remove_all(userRoot);
        fs::remove_all(gameRoot);
        for (const std::string& file : item.files) writeMarked(sandboxDir() / file, 1);
        EXPECT_EQ(lookup(item.texture), item.expected);
    }
}

// What one build indexes for one root, as keys and paths relative to the root.
std::map<std::string, std::string> indexed(const fs::path& root) {
    // With a single root, the index has its only map at position 0.
    Index index({root});
    GLTextureCache::buildReplacementIndex(index);
    std::map<std::string, std::string> keys;
    for (const auto& [key, path] : index.maps.at(0)) keys[key] = path.lexically_relative(root).generic_string();
    return keys;
}

TEST_F(ReplacementTextures, ListingIndexesRegularPngFilesOnly) {
    struct Entry {
        enum Kind { File, Folder, Link } kind;
        std::string path;
        std::string target = {}; // links: relative to the link's folder
    };
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::map<std::string, std::string> keys;
    };
    // A key is the path below the textures folder in lower case, without the final extension:
    // Sky/Moon.Png becomes sky/moon, and a.b.png keeps its inner dot as a.b. A file named just
    // .png has nothing left for a key and is not listed.
    const std::vector<Case> cases = {
        {"other extensions and folders",
         {{Entry::File, "hd/textures/stars.PNG.bak"},
          {Entry::File, "hd/textures/stars.jpg"},
          {Entry::File, "hd/textures/stars"},
          {Entry::File, "hd/textures/.png"},
          {Entry::Folder, "hd/textures/x.png"},
          {Entry::File, "hd/textures/Sky/Moon.Png"},
          {Entry::File, "hd/textures/a.b.png"}},
         {{"sky/moon", "hd/textures/Sky/Moon.Png"}, {"a.b", "hd/textures/a.b.png"}}},
        {"a link to a PNG",
         {{Entry::File, "real.png"}, {Entry::Link, "hd/textures/linked.png", "../../real.png"}},
         {{"linked", "hd/textures/linked.png"}}},
        {"a folder link is not descended",
         {{Entry::File, "elsewhere/inside.png"}, {Entry::Link, "hd/textures/more", "../../elsewhere"}},
         {}},
        {"a link to the textures folder",
         {{Entry::File, "elsewhere/inside.png"}, {Entry::Folder, "hd"}, {Entry::Link, "hd/Textures", "../elsewhere"}},
         {{"inside", "hd/Textures/inside.png"}}},
        {"an hd file is passed over", {{Entry::File, "hd"}, {Entry::File, "HD/textures/a.png"}},
         {{"a", "HD/textures/a.png"}}},
        {"only an hd file", {{Entry::File, "hd"}, {Entry::File, "textures/a.png"}}, {}},
        {"a dangling link", {{Entry::Link, "hd/textures/gone.png", "nowhere.png"}}, {}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const fs::path root = sandboxDir() / "root";
        // The same root path serves all cases, so leftovers must go. It is made again at once
        // because a case may put its first entry directly in it.
        fs::remove_all(root);
        fs::create_directories(root);
        for (const Entry& entry : item.entries) {
            const fs::path at = root / entry.path;
            fs::create_directories(at.parent_path());
            if (entry.kind == Entry::File) writeMarked(at, 1);
            if (entry.kind == Entry::Folder) fs::create_directories(at);
            // The target is stored as text and need not exist, which the dangling case depends on.
            // From hd/textures, "../../real.png" leads back to real.png in the root.
            if (entry.kind == Entry::Link) fs::create_symlink(entry.target, at);
        }
        EXPECT_EQ(indexed(root), item.keys);
    }
}

TEST_F(ReplacementTextures, NamesDifferingInCaseGiveOneKeyTheFirstListed) {
    const fs::path root = sandboxDir() / "root", textures = root / "hd" / "textures";
    // These are three separate files only where the file system tells letter case apart.
    for (const char* name : {"Stars.png", "stars.PNG", "STARS.png"}) writeMarked(textures / name, 1);
    // The order of a directory listing is unspecified, so the expected winner is read from a
    // listing of the same folder instead of being written down.
    const fs::path first = fs::directory_iterator(textures)->path();
    EXPECT_EQ(indexed(root), (std::map<std::string, std::string>{
                                 {"stars", first.lexically_relative(root).generic_string()}}));
}

TEST_F(ReplacementTextures, ARootThatCannotBeListedLeavesTheOthersWorking) {
    const fs::path good = sandboxDir() / "good", locked = sandboxDir() / "locked";
    writeMarked(good / "hd" / "textures" / "a.png", 1);
    writeMarked(locked / "hd" / "textures" / "b.png", 2);
    writeBytes(sandboxDir() / "plain", {1});
    // The first path lies below a regular file and the second does not exist. The good root comes
    // last, so a scan that gave up at a bad root would never reach it.
    std::vector<fs::path> roots = {sandboxDir() / "plain" / "below", sandboxDir() / "missing", good};
    // The superuser can list a folder whatever its permission bits say, so b.png would be indexed
    // and the locked root would not count as failing.
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot) {
        fs::permissions(locked / "hd" / "textures", fs::perms::none);
        roots.insert(roots.begin(), locked);
    }
    Index index(roots);
    GLTextureCache::buildReplacementIndex(index);
    // Access is given back once the index is built, because the folder's contents could not be
    // listed or removed without it.
    if (!asRoot) fs::permissions(locked / "hd" / "textures", fs::perms::owner_all);
    // The loop below uses positions in roots to index maps, so a differing size has to stop the
    // test here.
    ASSERT_EQ(index.maps.size(), roots.size());
    for (size_t i = 0; i + 1 < roots.size(); ++i) EXPECT_TRUE(index.maps[i].empty()) << roots[i];
    EXPECT_TRUE(index.maps.back().contains("a"));
    EXPECT_FALSE(index.noReplacements);
    // A regular file in place of a folder gives an empty path. The search covers direct children
    // only: textures lies in hd, so it is not found from the good root.
    EXPECT_EQ(GLTextureCache::findChildCaseInsensitive(sandboxDir() / "plain", "hd"), fs::path());
    EXPECT_EQ(GLTextureCache::findChildCaseInsensitive(good, "hd"), good / "hd");
    EXPECT_EQ(GLTextureCache::findChildCaseInsensitive(good, "textures"), fs::path());
}

TEST_F(ReplacementTextures, ProceduralTexturesFontPagesAndNullAreNeverReplaced) {
    // Matching files exist for each of the three textures, with both the full and the short key
    // for the font page. An empty answer therefore comes from the kind of texture and not from a
    // missing file.
    for (const char* file : {"fire/flame.png", "fonts/big/page.png", "fonts/page.png", "walls/brick.png"})
        writeMarked(userRoot / "hd" / "textures" / file, 1);
    UTexture* fire = texture("Fire.Flame", "Fire.FireTexture");
    UTexture* page = texture("Fonts.Big.Page", "Engine.Texture", "Engine.Font");
    UTexture* brick = texture("Walls.Brick");
    // If the page's outer object were no font, the page would be an ordinary texture and the
    // checks below would not test what they are meant to.
    ASSERT_NE(dynamic_cast<UFont*>(page->outer), nullptr);
    EXPECT_FALSE(GLTextureCache::isReplaceable(fire));
    EXPECT_FALSE(GLTextureCache::isReplaceable(page));
    EXPECT_FALSE(GLTextureCache::isReplaceable(nullptr));
    EXPECT_TRUE(GLTextureCache::isReplaceable(brick));
    Index index;
    // The cast gives the braced list one element type; a plain nullptr among UTexture pointers
    // would not compile here.
    for (UTexture* never : {fire, page, static_cast<UTexture*>(nullptr)})
        EXPECT_EQ(GLTextureCache::replacementPathFor(index, never), fs::path());
    EXPECT_EQ(GLTextureCache::replacementPathFor(index, brick), userRoot / "hd" / "textures" / "walls/brick.png");
}

TEST_F(ReplacementTextures, TheIndexIsBuiltOncePerInvalidation) {
    const fs::path root = sandboxDir() / "root";
    fs::create_directories(root / "HD" / "Textures" / "walls");
    Index index({root});
    UTexture* brick = texture("Walls.Brick");
    // The first lookup builds the index, and the other four must answer from it even though it
    // holds nothing.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(GLTextureCache::replacementPathFor(index, brick), fs::path());
    EXPECT_TRUE(index.built);
    EXPECT_TRUE(index.noReplacements);
    // The walls folder adds nothing to the count: descending below the textures folder counts as
    // one listing.
    const uint64_t perBuild = index.listings;
    EXPECT_EQ(perBuild, 3u) << "root, hd and the textures folder, once";

    writeMarked(root / "HD" / "Textures" / "walls" / "brick.png", 1);
    EXPECT_EQ(GLTextureCache::replacementPathFor(index, brick), fs::path()) << "not rescanned";
    GLTextureCache::invalidateReplacementIndex(index);
    EXPECT_FALSE(index.built);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GLTextureCache::replacementPathFor(index, brick), root / "HD" / "Textures" / "walls" / "brick.png");
    // Invalidating does not reset the counter, so the second build brings it from 3 to 6. The five
    // lookups before this line cause just one build.
    EXPECT_EQ(index.listings, 2 * perBuild);
    EXPECT_FALSE(index.noReplacements);

    // The default roots are resolved at every build.
    Index defaults;
    GLTextureCache::buildReplacementIndex(defaults);
    EXPECT_EQ(defaults.roots, (std::vector<fs::path>{userRoot, gameRoot}));
    const fs::path otherData = sandboxDir() / "other-xdg";
    // Both sources of the default roots are moved: the user root follows XDG_DATA_HOME and the
    // game root follows the registry.
    ASSERT_EQ(setenv("XDG_DATA_HOME", otherData.c_str(), 1), 0);
    objects::registry2().gameDataDirectory = sandboxDir() / "other-game";
    // Written before the next lookup, so the empty answer there shows that the old roots are still
    // in use and not that the file is missing.
    writeMarked(otherData / "kelvox" / "hd" / "textures" / "walls" / "brick.png", 2);
    EXPECT_EQ(GLTextureCache::replacementPathFor(defaults, brick), fs::path()) << "still the old roots";
    GLTextureCache::invalidateReplacementIndex(defaults);
    EXPECT_EQ(GLTextureCache::replacementPathFor(defaults, brick),
              otherData / "kelvox" / "hd" / "textures" / "walls" / "brick.png");
    EXPECT_EQ(defaults.roots, (std::vector<fs::path>{otherData / "kelvox", sandboxDir() / "other-game"}));
}

TEST_F(ReplacementTextures, DecodeImageGivesRgbaRowsFromTheTop) {
    // Six texels of four bytes, all 24 values different, so swapped rows, columns or channels
    // would show. The top row is 1 to 12.
    const std::vector<uint8_t> texels = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                         13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const std::vector<uint8_t> png = encodePng(3, 2, texels);
    DecodedImage image;
    ASSERT_TRUE(decodeImage(png, image));
    EXPECT_EQ(image.width, 3);
    EXPECT_EQ(image.height, 2);
    EXPECT_EQ(image.pixels, texels);

    std::vector<uint8_t> corrupt = png;
    // A PNG ends with an IEND chunk of 12 bytes, so dropping 20 also takes the 8 bytes in front of
    // it.
    corrupt.resize(corrupt.size() - 20);
    std::vector<uint8_t> notPng = png;
    notPng[1] = 'X';
    // An image data chunk that claims 1.5 GiB the file does not hold.
    std::vector<uint8_t> longChunk = pngHeaderOnly(4, 1);
    // A chunk starts with its length as four bytes, highest first, followed by its type.
    // 0x60000000 is 1,610,612,736 bytes, while only four follow the type here.
    appendBigEndian(longChunk, 0x60000000u);
    longChunk.insert(longChunk.end(), {'I', 'D', 'A', 'T', 0x78, 0x9C, 0, 0});
    {
        // Refused before the decoder asks for the space the chunk claims.
        const long before = peakRssKilobytes();
        DecodedImage scratch;
        EXPECT_FALSE(decodeImage(longChunk, scratch));
        // 64 MiB leaves room for ordinary noise and is still far below the 1.5 GiB claimed.
        EXPECT_LT(peakRssKilobytes() - before, 64 * 1024);
    }
    // An empty image data chunk whose checksum the file cuts off.
    std::vector<uint8_t> cutEmpty = pngHeaderOnly(2, 1);
    // The length is 0, so the checksum follows the type directly, and only three of its four bytes
    // are present.
    appendBigEndian(cutEmpty, 0);
    cutEmpty.insert(cutEmpty.end(), {'I', 'D', 'A', 'T', 1, 2, 3});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t maxSide;
    };
    // SIZE_MAX sets no limit on the sides, so those cases must be refused for their content. At
    // 60000 x 60000 the RGBA pixels alone would take 14.4 GB.
    const std::vector<Case> refused = {
        {"no bytes", {}, SIZE_MAX},
        {"cut short", corrupt, SIZE_MAX},
        {"no PNG signature", notPng, SIZE_MAX},
        {"a header of gigabytes", pngHeaderOnly(60000, 60000), SIZE_MAX},
        {"wider than the limit", png, 2},
        {"header above the limit", pngHeaderOnly(5000, 1), 4096},
        {"a chunk longer than the file", longChunk, SIZE_MAX},
        {"an empty data chunk cut short", cutEmpty, SIZE_MAX},
        {"shorter than a signature", {0x89, 'P', 'N'}, SIZE_MAX},
    };
    for (const Case& item : refused) {
        SCOPED_TRACE(item.name);
        // Starting from the valid 3 x 2 image makes any write during a refused decode visible.
        DecodedImage kept = image;
        EXPECT_FALSE(decodeImage(item.bytes, kept, item.maxSide));
        EXPECT_EQ(kept.width, 3);
        EXPECT_EQ(kept.height, 2);
        EXPECT_EQ(kept.pixels, texels) << "untouched";
    }
    EXPECT_TRUE(decodeImage(png, image, 3)) << "the limit itself is allowed";

    // Two gigabytes of bytes nobody may read are refused by their length alone.
    const size_t huge = size_t(1) << 31;
    // PROT_NONE makes a read of even one byte end the test with a fault, and the mapping takes up
    // address space without needing two gigabytes of memory.
    void* unreadable = mmap(nullptr, huge, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(unreadable, MAP_FAILED);
    EXPECT_FALSE(decodeImage(std::span<const uint8_t>(static_cast<const uint8_t*>(unreadable), huge), image));
    munmap(unreadable, huge);

    // Empty image data chunks hold nothing: the image decodes as without them.
    std::vector<uint8_t> withEmpty = png;
    const size_t dataChunk = size_t(std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) -
                                    png.begin()) - 4;
    std::vector<uint8_t> empty;
    appendPngChunk(empty, "IDAT", {});
    withEmpty.insert(withEmpty.begin() + std::ptrdiff_t(dataChunk), empty.begin(), empty.end());
    // The last 12 bytes are the IEND chunk: length, type and checksum, with no data. Inserting in
    // front of them puts the second empty chunk after the image data. Counting from the end keeps
    // the position right after the first insertion.
    withEmpty.insert(withEmpty.end() - 12, empty.begin(), empty.end());
    DecodedImage fromEmpty;
    ASSERT_TRUE(decodeImage(withEmpty, fromEmpty));
    EXPECT_EQ(fromEmpty.pixels, texels);

    // A smaller image keeps the storage of a larger one.
    ASSERT_TRUE(decodeImage(encodePng(4, 4, std::vector<uint8_t>(64, 9)), image));
    // The larger image needs 64 bytes and the next one 24, so the pixels fit without a new
    // allocation and the address must stay the same.
    const uint8_t* storage = image.pixels.data();
    ASSERT_TRUE(decodeImage(png, image));
    EXPECT_EQ(image.pixels.data(), storage);
    EXPECT_EQ(image.pixels, texels);
}

TEST_F(ReplacementTextures, LoadReplacementReadsAndDecodesTheFile) {
    const fs::path textures = userRoot / "hd" / "textures" / "walls";
    writeBytes(textures / "empty.png", {});
    writeMarked(textures / "locked.png", 3);
    fs::permissions(textures / "locked.png", fs::perms::none);
    // The header announces a 2 x 1 image, but no image data follows it.
    writeBytes(textures / "corrupt.png", pngHeaderOnly(2, 1));
    writeMarked(textures / "good.png", 7);
    writePng(textures / "wide.png", 5, 1, std::vector<uint8_t>(20, 5));
    struct Case {
        const char* name;
        const char* texture;
        bool loads;
    };
    // The superuser can read the locked file despite its permissions, so that case then expects a
    // successful load.
    const bool asRoot = ::geteuid() == 0;
    const std::vector<Case> cases = {
        {"zero length", "Walls.Empty", false},   {"unreadable", "Walls.Locked", asRoot},
        {"not decodable", "Walls.Corrupt", false}, {"above the limit", "Walls.Wide", false},
        {"no file", "Walls.None", false},         {"valid", "Walls.Good", true},
    };
    // All cases share this index. It is built at the first lookup, so the files had to be in place
    // before.
    Index index;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        DecodedImage image;
        // The limit of 4 is what refuses wide.png, which is 5 texels wide; the others are smaller.
        EXPECT_EQ(GLTextureCache::loadReplacement(index, texture(item.texture), image, 4), item.loads);
        if (item.loads) {
            EXPECT_EQ(image.width, 2);
            EXPECT_EQ(image.height, 1);
        }
    }
    DecodedImage image;
    ASSERT_TRUE(GLTextureCache::loadReplacement(index, texture("Walls.Good"), image, 4));
    // Only good.png carries the mark 7, so matching pixels show that the right file was read.
    EXPECT_EQ(image.pixels, marked(7));
}

} // namespace
} // namespace vc::test
