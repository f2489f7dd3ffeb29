#include "engine/core/config_file.h"

#include "engine/core/file_sync.h"
#include "engine/core/name.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vc {

namespace fs = std::filesystem;

namespace {

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a regular file whole. Anything else (a directory, a pipe) counts as a
// file that cannot be opened, so a stray FIFO cannot block the reader.
bool readRegularFile(const fs::path& file, std::string& bytes) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, size_t(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

// UTF-16 little-endian text (after its FF FE mark) as one byte per unit; units
// that do not fit in a byte, surrogate halves included, become '?'.
std::string narrowUtf16(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        unsigned unit = unsigned(uint8_t(bytes[i])) | unsigned(uint8_t(bytes[i + 1])) << 8;
        text += unit < 256 ? char(unit) : '?';
    }
    return text;
}

// CR and LF would start new lines (and so new keys or sections) when the file
// is read back, and NUL ends C strings; none of them can round-trip.
void appendSafe(std::string& out, std::string_view text) {
    for (char c : text)
        out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

} // namespace

namespace config {

std::string trim(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return std::string(text.substr(begin, end - begin));
}

} // namespace config

bool ConfigFile::load(const fs::path& file) {
    path = file;
    std::string bytes;
    if (!readRegularFile(file, bytes)) return false;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)
        bytes = narrowUtf16(bytes);

    std::string_view text(bytes);
    size_t current = sections.size(); // none yet
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line = config::trim(text.substr(start, end - start));
        start = end + 1;

        if (line.empty() || line[0] == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            std::string_view name = std::string_view(line).substr(1, line.size() - 2);
            current = sections.size();
            for (size_t i = 0; i < sections.size(); ++i) {
                if (equalsIgnoreCase(sections[i].name, name)) {
                    current = i;
                    break;
                }
            }
            if (current == sections.size()) sections.push_back(Section{std::string(name), {}});
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos || current >= sections.size()) continue;
        std::string_view view(line);
        sections[current].entries.push_back(
            Entry{config::trim(view.substr(0, equals)), config::trim(view.substr(equals + 1))});
    }
    return true;
}

bool ConfigFile::loadFirst(const fs::path& first, const fs::path& second, const fs::path& third) {
    bool loaded = load(first) || load(second) || load(third);
    path = first;
    return loaded;
}

bool ConfigFile::save() const {
    std::string text;
    for (const Section& section : sections) {
        text += '[';
        appendSafe(text, section.name);
        text += "]\r\n";
        for (const Entry& entry : section.entries) {
            appendSafe(text, entry.key);
            text += '=';
            appendSafe(text, entry.value);
            text += "\r\n";
        }
        text += "\r\n";
    }

    fs::path temporary = path;
    temporary += ".tmp";
    // 0600: the values may hold passwords.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // On the disk before the rename, or a power loss can leave an empty file.
    bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && syncFileData(fd);
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    syncParentDirectory(path);
    return true;
}

const ConfigFile::Section* ConfigFile::findSection(std::string_view name) const {
    for (const Section& section : sections)
        if (equalsIgnoreCase(section.name, name)) return &section;
    return nullptr;
}

ConfigFile::Section* ConfigFile::findSection(std::string_view name) {
    return const_cast<Section*>(static_cast<const ConfigFile*>(this)->findSection(name));
}

std::optional<std::string> ConfigFile::get(std::string_view section, std::string_view key) const {
    if (const Section* found = findSection(section))
        for (const Entry& entry : found->entries)
            if (equalsIgnoreCase(entry.key, key)) return entry.value;
    return std::nullopt;
}

std::vector<std::string> ConfigFile::getAll(std::string_view section, std::string_view key) const {
    std::vector<std::string> values;
    if (const Section* found = findSection(section))
        for (const Entry& entry : found->entries)
            if (equalsIgnoreCase(entry.key, key)) values.push_back(entry.value);
    return values;
}

std::vector<ConfigFile::Entry> ConfigFile::sectionEntries(std::string_view section) const {
    if (const Section* found = findSection(section)) return found->entries;
    return {};
}

void ConfigFile::set(std::string_view section, std::string_view key, std::string_view value) {
    Section* target = findSection(section);
    if (!target) target = &sections.emplace_back(Section{std::string(section), {}});
    for (Entry& entry : target->entries) {
        if (equalsIgnoreCase(entry.key, key)) {
            entry.value = value;
            return;
        }
    }
    target->entries.push_back(Entry{std::string(key), std::string(value)});
}

} // namespace vc
