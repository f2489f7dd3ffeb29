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

std::string_view trimmedView(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// What the reader makes of one trimmed line. The writer asks the same question
// of each line it is about to write, so the two cannot drift apart.
struct Line {
    enum Kind { Skipped, Header, Entry } kind = Skipped;
    std::string_view name; // the header's name or the entry's key
    std::string_view value;
};

Line readLine(std::string_view line) {
    if (line.empty() || line[0] == ';') return {};
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']')
        return {Line::Header, line.substr(1, line.size() - 2), {}};
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return {};
    return {Line::Entry, trimmedView(line.substr(0, equals)), trimmedView(line.substr(equals + 1))};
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
std::string narrowUtf16(std::string_view bytes) {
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
std::string safeText(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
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
    return std::string(trimmedView(text));
}

} // namespace config

bool ConfigFile::load(const fs::path& file) {
    path = file;
    std::string bytes;
    if (!readRegularFile(file, bytes)) return false;
    merge(bytes);
    return true;
}

void ConfigFile::merge(std::string_view bytes) {
    std::string narrowed;
    if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) {
        narrowed = narrowUtf16(bytes);
        bytes = narrowed;
    }

    std::string_view text(bytes);
    size_t current = sections.size(); // none yet
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        Line line = readLine(trimmedView(text.substr(start, end - start)));
        start = end + 1;

        if (line.kind == Line::Header) {
            current = sections.size();
            for (size_t i = 0; i < sections.size(); ++i) {
                if (equalsIgnoreCase(sections[i].name, line.name)) {
                    current = i;
                    break;
                }
            }
            if (current == sections.size()) sections.push_back(Section{std::string(line.name), {}});
        } else if (line.kind == Line::Entry && current < sections.size()) {
            sections[current].entries.push_back(Entry{std::string(line.name), std::string(line.value)});
        }
    }
}

bool ConfigFile::loadFirst(const fs::path& first, const fs::path& second, const fs::path& third) {
    bool loaded = load(first) || load(second) || load(third);
    path = first;
    return loaded;
}

std::string ConfigFile::text() const {
    // Only damaged files or odd set() calls meet a refusal: a section whose
    // header would reopen an earlier one, or an entry whose line would read
    // back as a header, a comment, nothing or another key. Writing them would
    // change the file's shape on the next load, so they stay in memory only.
    auto refuse = [&](const std::string& section, size_t entry) {
        if (entry)
            std::fprintf(stderr,
                         "warning: %s: entry %zu of section [%s] would not read back as written; left out\n",
                         path.c_str(), entry, section.c_str());
        else
            std::fprintf(stderr, "warning: %s: section [%s] would not read back as written; left out\n",
                         path.c_str(), section.c_str());
    };
    std::string text;
    std::vector<std::string> headers;
    for (const Section& section : sections) {
        std::string name = safeText(section.name);
        std::string header = "[" + name + "]";
        Line read = readLine(trimmedView(header));
        bool reopens = false;
        for (const std::string& earlier : headers)
            reopens = reopens || equalsIgnoreCase(earlier, name);
        if (read.kind != Line::Header || read.name != name || reopens) {
            refuse(name, 0);
            continue;
        }
        headers.push_back(name);
        text += header + "\r\n";
        for (size_t i = 0; i < section.entries.size(); ++i) {
            std::string key = safeText(section.entries[i].key);
            std::string line = key + "=" + safeText(section.entries[i].value);
            read = readLine(trimmedView(line));
            if (read.kind != Line::Entry || read.name != key) {
                refuse(name, i + 1);
                continue;
            }
            text += line + "\r\n";
        }
        text += "\r\n";
    }
    return text;
}

bool ConfigFile::save() const {
    const std::string text = this->text();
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
