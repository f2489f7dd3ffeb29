// The verbs of the diagnostics windows: map check and its results, the actor
// search, the level's properties and the log window.

#include "editor/app/editor.h"
#include "editor/panels/property_grid.h"
#include "engine/core/class.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace vc::editor {
namespace {

// The labels of the search fields, lower-cased, in the order of searchInput.
constexpr const char* kSearchKeys[] = {"name", "class", "tag", "event"};

} // namespace

bool Editor::consoleCommand(const std::string& verb, const std::string& rest) {
    if (verb == "mapcheck") {
        runMapCheck();
        return true;
    }
    if (verb == "result") return resultVerb(rest);
    if (verb == "find") return findVerb(rest);
    if (verb == "findnext") return findNextActor();
    if (verb == "levelprops") {
        showLevelProperties = rest != "close";
        return true;
    }
    if (verb == "setinfo") return setInfoVerb(rest);
    if (verb == "use") return useVerb(rest);
    if (verb == "log") {
        if (rest == "clear") logCapture.clear();
        showLog = rest != "close";
        return true;
    }
    return false;
}

bool Editor::resultVerb(const std::string& rest) {
    // As strtoul reads it: no digits are 0, a minus wraps to a huge number.
    const unsigned long index = std::strtoul(rest.c_str(), nullptr, 10);
    if (index >= mapCheckResults.size()) return false;
    const MapCheckIssue& issue = mapCheckResults[index];
    UObject* actor = liveIssueActor(issue);
    if (!actor) return false;
    selectActor(actor);
    focusSelection();
    statusText = actor->name.toString() + ": " + issue.text;
    return true;
}

bool Editor::findVerb(const std::string& rest) {
    for (std::array<char, 64>& field : searchInput)
        field.fill('\0');
    std::istringstream words(rest);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        const std::string key = toLower(std::string_view(word).substr(0, equals));
        const std::string value = equals == std::string::npos ? std::string() : word.substr(equals + 1);
        for (size_t i = 0; i < searchInput.size(); ++i) {
            if (key != kSearchKeys[i]) continue;
            std::array<char, 64>& field = searchInput[i];
            field.fill('\0');
            std::memcpy(field.data(), value.data(), std::min(value.size(), field.size() - 1));
        }
    }
    actorSearch = {searchInput[0].data(), searchInput[1].data(), searchInput[2].data(),
                   searchInput[3].data()};
    showSearch = true;
    return findNextActor();
}

bool Editor::setInfoVerb(const std::string& rest) {
    const size_t wordEnd = std::min(rest.find_first_of(" \t\n\v\f\r"), rest.size());
    const std::string word = rest.substr(0, wordEnd);
    // Only blanks go: the value keeps its trailing ones.
    const std::string value = rest.substr(std::min(rest.find_first_not_of(' ', wordEnd), rest.size()));
    const std::vector<UObject*> infos = levelInfoObjects(level);
    UObject* info = infos.empty() ? nullptr : infos.front();
    // Only names already known can name a property; a typed word is not interned.
    const Name name = word.empty() ? Name() : findName(word);
    UProperty* property =
        info && info->objectClass && !name.isNone() ? info->objectClass->findProperty(name) : nullptr;
    if (!property) {
        statusText = "no level property " + word;
        return false;
    }
    return setPropertyText(info, property, 0, value);
}

bool Editor::useVerb(const std::string& rest) {
    const Name name = rest.empty() ? Name() : findName(rest);
    UProperty* property = selectedActor && selectedActor->objectClass && !name.isNone()
                              ? selectedActor->objectClass->findProperty(name)
                              : nullptr;
    // The texture browser's choice, the class browser's, then the actor itself.
    UObject* chosen =
        property ? firstAssignableObject(property, {currentTexture, selectedClass, selectedActor}) : nullptr;
    if (!chosen) {
        statusText = "nothing to use for " + rest;
        return false;
    }
    return setPropertyText(selectedActor, property, 0, property->exportText(&chosen));
}

} // namespace vc::editor
