#include "engine/core/directories.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> programDirectoryOverride;

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Reads one token of a library list: a quoted text with backslash escapes, or
// a bare word up to the next white space. False when the line has no more
// tokens or a quoted token is not closed.
bool readToken(std::string_view line, size_t& pos, std::string& token) {
    while (pos < line.size() && isBlank(line[pos]))
        ++pos;
    if (pos >= line.size()) return false;
    token.clear();
    if (line[pos] != '"') {
        while (pos < line.size() && !isBlank(line[pos]))
            token += line[pos++];
        return true;
    }
    ++pos;
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c == '\\') {
            if (pos >= line.size()) return false;
            c = line[pos++];
        }
        token += c;
    }
    return false;
}

bool isRegularFile(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

// Creates dir (and its missing parents) so that only this user can enter it;
// failures are left for the later reads and writes in it to report.
void createPrivateDirectory(const fs::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) == 0) ::chmod(dir.c_str(), 0700); // exact mode whatever the umask
}

// The shared temporary directory is writable by everyone, so the folder is
// only used when it is a real directory that belongs to this user.
fs::path privateTemporaryDirectory() {
    fs::path dir = fs::temp_directory_path() / ("kelvox-" + std::to_string(::geteuid()));
    createPrivateDirectory(dir);
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) return dir;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw std::runtime_error("user data directory is not private: " + dir.string());
    if ((st.st_mode & 077) != 0) ::chmod(dir.c_str(), 0700);
    return dir;
}

} // namespace

bool isGameDataDirectory(const fs::path& dir) {
    return isRegularFile(dir / "System" / "Gorvane.v") || isRegularFile(dir / "System" / "GorVane.v");
}

std::optional<fs::path> programDirectory() {
    if (programDirectoryOverride) return programDirectoryOverride;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

void setProgramDirectoryOverride(std::optional<fs::path> dir) {
    programDirectoryOverride = std::move(dir);
}

std::vector<fs::path> gameDataCandidates() {
    std::vector<fs::path> candidates;
    if (const char* dir = std::getenv("KELVOX_GAME_DATA")) candidates.emplace_back(dir);
    if (const char* image = std::getenv("APPIMAGE"))
        candidates.push_back(fs::path(image).parent_path() / "game-data");
    if (auto dir = programDirectory()) candidates.push_back(*dir / "game-data");
    for (const fs::path& root : steamRootCandidates())
        for (const fs::path& library : steamLibraryFolders(root))
            candidates.push_back(library / "steamapps" / "common" / "Varkan Clashmoria");
    return candidates;
}

fs::path findGameDataDirectory(const fs::path& fallback) {
    for (const fs::path& candidate : gameDataCandidates())
        if (isGameDataDirectory(candidate)) return candidate;
    return fallback;
}

std::vector<fs::path> steamRootCandidates() {
    const char* home = std::getenv("HOME");
    if (!home) return {};
    fs::path h(home);
    return {
        h / "Library" / "Application Support" / "Steam",
        h / ".steam" / "steam",
        h / ".local" / "share" / "Steam",
        h / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam",
    };
}

std::vector<fs::path> steamLibraryFolders(const fs::path& root) {
    std::vector<fs::path> folders{root};
    std::ifstream list(root / "steamapps" / "libraryfolders.vdf");
    const std::string text{std::istreambuf_iterator<char>(list), std::istreambuf_iterator<char>()};
    for (fs::path& path : libraryListPaths(text))
        folders.push_back(std::move(path));
    return folders;
}

std::vector<fs::path> libraryListPaths(std::string_view text) {
    std::vector<fs::path> paths;
    std::string key, value;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        size_t pos = 0;
        if (readToken(line, pos, key) && readToken(line, pos, value) && key == "path") paths.emplace_back(value);
    }
    return paths;
}

fs::path userDataDirectory() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    fs::path dir;
    if (dataHome && *dataHome) {
        dir = fs::path(dataHome) / "kelvox";
    } else if (const char* home = std::getenv("HOME")) {
        dir = fs::path(home) / ".local" / "share" / "kelvox";
    } else {
        return privateTemporaryDirectory();
    }
    createPrivateDirectory(dir);
    return dir;
}

} // namespace vc
