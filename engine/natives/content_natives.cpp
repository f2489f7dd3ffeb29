/*
 * Gives script access to map files and to the objects that .int files advertise. Maps are listed
 * from disk at each call, while the advertised objects come from one process-wide list built at
 * the first use. Natives take their parameters off the frame in order, call endParms and then work
 * out their answer. The map and skin browsers find the current item and step around the matches as
 * a ring, so repeated calls can go round in either direction.
 */
#include "engine/natives/content_natives.h"

#include "engine/core/frame.h"
#include "engine/core/localization.h"
#include "engine/core/name.h"
#include "engine/core/registry.h"
#include "engine/natives/console_command.h"
#include "engine/natives/native_params.h"
#include "engine/vm/native_args.h"
#include "engine/world/world.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace vc {

namespace fs = std::filesystem;

namespace {

// An empty prefix fits every text. The size test comes first so that a text shorter than the
// prefix fails at once.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// A folder of the game data; empty before the engine knows where that is.
fs::path gameDataFolder(const char* name) {
    const fs::path& root = objects::registry().gameDataDirectory;
    // Joining an empty root would give the relative path "Maps" or "System", which would be
    // searched for in the working directory.
    return root.empty() ? fs::path() : root / name;
}

// The paths of the folder's entries; none when it is missing or unreadable.
std::vector<fs::path> folderEntries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    if (folder.empty() || !fs::is_directory(folder, error)) return entries;
    // The error_code forms keep a failing disk from throwing; entries gathered before a failure
    // are kept. Directory order is unspecified, so callers that need an order sort the result.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    return entries;
}

} // namespace

std::vector<IntEntry> readIntFiles() {
    std::vector<fs::path> files;
    for (fs::path& path : folderEntries(gameDataFolder("System")))
        if (equalsIgnoreCase(path.extension().native(), ".int")) files.push_back(std::move(path));
    // Path order, case-sensitive: A.int before b.int.
    std::sort(files.begin(), files.end());
    std::vector<IntEntry> entries;
    for (const fs::path& file : files) {
        // Strings are looked up by the bare file name, so Pack.int is asked for as "Pack".
        const ConfigFile& strings = config::localizationFile(file.stem().native());
        for (const ConfigFile::Entry& line : strings.sectionEntries("Public")) {
            // One section holds many lines with the key Object, hence the walk over the lines
            // instead of a lookup by key.
            if (!equalsIgnoreCase(line.key, "Object")) continue;
            // A line (Name=Pack.Skin,Class=Texture) gives "Pack.Skin" and "Texture", with
            // MetaClass and Description left empty.
            entries.push_back({intObjectField(line.value, "Name"), intObjectField(line.value, "Class"),
                               intObjectField(line.value, "MetaClass"),
                               intObjectField(line.value, "Description")});
        }
    }
    return entries;
}

// The game data directory must be set before the first call, or an empty list is kept for the rest
// of the run. As the list never changes afterwards, pointers to its entries stay valid, which
// nativeGetNextSkin relies on.
const std::vector<IntEntry>& intEntries() {
    static const std::vector<IntEntry> entries = readIntFiles();
    return entries;
}

// The result is built afresh at each call, but its order follows the cached list, so an index
// means the same entry from one call to the next.
std::vector<std::pair<std::string, std::string>> intEntriesOfClass(std::string_view metaClass) {
    const bool whole = metaClass.find('.') != std::string_view::npos;
    std::vector<std::pair<std::string, std::string>> found;
    for (const IntEntry& entry : intEntries()) {
        if (!equalsIgnoreCase(entry.Class, "Class")) continue;
        std::string_view compared = entry.MetaClass;
        // Asked for "Pawn", an entry with "Engine.Pawn" is compared as "Pawn" and matches; asked
        // for "Engine.Pawn", the entry is compared uncut.
        if (!whole)
            if (const size_t point = compared.find('.'); point != std::string_view::npos)
                compared.remove_prefix(point + 1);
        if (equalsIgnoreCase(compared, metaClass)) found.emplace_back(entry.Name, entry.Description);
    }
    return found;
}

bool isTextureEntry(std::string_view prefix, const IntEntry& entry) {
    return equalsIgnoreCase(entry.Class, "Texture") && entry.Name.size() > prefix.size() &&
           startsWithIgnoreCase(entry.Name, prefix);
}

// n must not be 0, since the remainder would divide by it; callers handle the empty list first.
size_t wrapPosition(size_t k, int32_t step, size_t n) {
    // In 64 bits: k + step may lie beyond the 32-bit range.
    const auto count = int64_t(n);
    // The remainder of a negative number is negative in C++, so count is added and the remainder
    // taken again: k 0, step -1, n 5 gives -1, then 4. Going forwards, k 4 and step 1 give 0.
    return size_t(((int64_t(k) + int64_t(step)) % count + count) % count);
}

// A current map that is not in the list gives the first name, whatever the step. A step of 0 gives
// the current name back if it is still there.
void nativeGetMapName(UObject*, Frame& frame, void* result) {
    const std::string prefix = vm::readArg<std::string>(frame);
    const std::string current = vm::readArg<std::string>(frame);
    const int32_t step = vm::readArg<int32_t>(frame);
    frame.endParms();
    std::vector<std::string> names;
    for (const fs::path& entry : folderEntries(gameDataFolder("Maps"))) {
        std::string name = entry.filename().native();
        if (startsWithIgnoreCase(name, prefix)) names.push_back(std::move(name));
    }
    // Without the sort, the neighbours of a map would depend on the file system's own order.
    std::sort(names.begin(), names.end());
    std::string chosen;
    if (!names.empty()) {
        // This match respects case, unlike the prefix test above.
        const auto found = std::find(names.begin(), names.end(), current);
        chosen = found == names.end() ? names.front()
                                      : names[wrapPosition(size_t(found - names.begin()), step, names.size())];
    }
    vm::writeResult(result, std::move(chosen));
}

void nativeGetURLMap(UObject*, Frame& frame, void* result) {
    frame.endParms();
    std::string map;
    if (const World* world = currentWorld()) {
        map = world->url;
        // The options go first, because they may hold a point themselves: "Map.unr?Game=Pack.Type"
        // becomes "Map.unr" and then "Map". Cutting at the last point first would leave
        // "Map.unr?Game=Pack".
        if (const size_t cut = map.find_first_of("?#"); cut != std::string::npos) map.resize(cut);
        if (const size_t point = map.rfind('.'); point != std::string::npos) map.resize(point);
    }
    vm::writeResult(result, std::move(map));
}

void nativeGetNextInt(UObject*, Frame& frame, void* result) {
    const std::string metaClass = vm::readArg<std::string>(frame);
    const int32_t index = vm::readArg<int32_t>(frame);
    frame.endParms();
    const auto found = intEntriesOfClass(metaClass);
    // The sign is tested before the cast, which would turn -1 into a huge index. Past the end the
    // name is empty, so script can count up from 0 until it gets one.
    vm::writeResult(result, index >= 0 && size_t(index) < found.size() ? found[size_t(index)].first : std::string());
}

void nativeGetNextIntDesc(UObject*, Frame& frame, void*) {
    const std::string metaClass = vm::readArg<std::string>(frame);
    const int32_t index = vm::readArg<int32_t>(frame);
    // The out parameters are bound in parameter order before endParms and filled in afterwards.
    std::string& entry = readOutStringParam(frame);
    std::string& description = readOutStringParam(frame);
    frame.endParms();
    const auto found = intEntriesOfClass(metaClass);
    if (index >= 0 && size_t(index) < found.size()) {
        entry = found[size_t(index)].first;
        description = found[size_t(index)].second;
    } else {
        entry.clear();
        description.clear();
    }
}

void nativeGetNextSkin(UObject*, Frame& frame, void*) {
    const std::string prefix = vm::readArg<std::string>(frame);
    const std::string current = vm::readArg<std::string>(frame);
    const int32_t step = vm::readArg<int32_t>(frame);
    std::string& skinName = readOutStringParam(frame);
    std::string& skinDescription = readOutStringParam(frame);
    frame.endParms();
    std::vector<const IntEntry*> candidates;
    for (const IntEntry& entry : intEntries())
        if (equalsIgnoreCase(entry.Class, "Texture") && startsWithIgnoreCase(entry.Name, prefix))
            candidates.push_back(&entry);
    // Both outputs are emptied before the search, so no old text remains when nothing matches. The
    // current name was copied into a local above, so it survives even if script passes the same
    // variable for both.
    skinName.clear();
    skinDescription.clear();
    if (candidates.empty()) return;
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const IntEntry* entry) { return equalsIgnoreCase(entry->Name, current); });
    const IntEntry* chosen;
    // A known skin moves by step around the ring. An unknown one enters it from the side that
    // suits the direction: the last candidate for a negative step, else the first.
    if (found != candidates.end())
        chosen = candidates[wrapPosition(size_t(found - candidates.begin()), step, candidates.size())];
    else
        chosen = step < 0 ? candidates.back() : candidates.front();
    skinName = chosen->Name;
    skinDescription = chosen->Description;
}

void nativeCheckValidSkinPackage(UObject*, Frame& frame, void* result) {
    // The added point ends the package name, so "Pack" accepts "Pack.Skin" but not "PackTwo.Skin".
    const std::string package = vm::readArg<std::string>(frame) + ".";
    // The second argument has no say in the result, but must be read to move the frame past it
    // before endParms.
    vm::readArg<std::string>(frame);
    frame.endParms();
    const auto& entries = intEntries();
    vm::writeResult(result, std::any_of(entries.begin(), entries.end(),
                                        [&](const IntEntry& entry) { return isTextureEntry(package, entry); }));
}

void nativeActorConsoleCommand(UObject* self, Frame& frame, void* result) {
    const std::string line = vm::readArg<std::string>(frame);
    frame.endParms();
    vm::writeResult(result, execConsoleCommand(self, line));
}

} // namespace vc
