#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc {

// One ini file: ordered sections of ordered key/value byte strings. Section
// names and keys compare ASCII case-insensitively; keys may repeat.
class ConfigFile {
public:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    // The file that save writes.
    std::filesystem::path path;
    std::vector<Section> sections;

    // Sets path, then merges the file's sections into this one. False only
    // when the file cannot be opened or read; an empty file is a success.
    bool load(const std::filesystem::path& file);
    // Merges ini text into the sections as load does with a file's bytes.
    void merge(std::string_view bytes);
    // Loads the first of the three that opens; path is the first one afterwards.
    bool loadFirst(const std::filesystem::path& first, const std::filesystem::path& second,
                   const std::filesystem::path& third);
    // Writes path atomically (path.tmp, then rename) with CR LF line ends and
    // mode 0600. False on any failure, leaving the target and memory unchanged.
    bool save() const;
    // The bytes save writes. Sections and entries that would not read back
    // as written are left out, each with a warning line naming it.
    std::string text() const;

    const Section* findSection(std::string_view name) const;
    Section* findSection(std::string_view name);
    // The first matching key of the first matching section.
    std::optional<std::string> get(std::string_view section, std::string_view key) const;
    std::vector<std::string> getAll(std::string_view section, std::string_view key) const;
    std::vector<Entry> sectionEntries(std::string_view section) const;
    // Replaces the first matching key's value, or appends the entry (and the
    // section when it is missing). Memory only.
    void set(std::string_view section, std::string_view key, std::string_view value);
};

namespace config {

// Without leading and trailing blanks, tabs, CRs and LFs (nothing else).
std::string trim(std::string_view text);

} // namespace config

} // namespace vc
