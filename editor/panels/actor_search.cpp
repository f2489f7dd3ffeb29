/*
 * Matches actors against up to four texts, ignoring case, and either collects every match or steps
 * to the next one. Both searches rely on actorMatchesFilter, which requires all filled fields to
 * match, so a filter with four empty fields accepts every actor. List order is search order.
 * Nothing is remembered between calls: to go on from a match, the caller passes it back as the
 * current actor.
 */
#include "editor/panels/actor_search.h"

#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <algorithm>
#include <cctype>

namespace vc::editor {

bool containsIgnoreCase(std::string_view text, std::string_view pattern) {
    if (text.empty()) return false;
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold.
    const auto lower = [](char c) { return char(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

namespace {

// A None name never matches a non-empty field.
bool nameFieldMatches(const UObject* actor, int64_t offset, const std::string& field) {
    if (field.empty()) return true;
    const vc::Name value = readField<vc::Name>(actor, offset);
    return !value.isNone() && containsIgnoreCase(value.toString(), field);
}

} // namespace

bool actorMatchesFilter(const UObject* actor, const ActorSearchFields& fields) {
    if (!fields.Name.empty() && !containsIgnoreCase(actor->name.toString(), fields.Name)) return false;
    // Looks at the name of the actor's own class, not at its base classes; an actor without a
    // class fails a filled field.
    if (!fields.Class.empty() &&
        !(actor->objectClass && containsIgnoreCase(actor->objectClass->name.toString(), fields.Class)))
        return false;
    return nameFieldMatches(actor, offsets::Actor::Tag, fields.Tag) &&
           nameFieldMatches(actor, offsets::Actor::Event, fields.Event);
}

std::vector<UObject*> findActors(const std::vector<UObject*>& list, const ActorSearchFields& fields) {
    std::vector<UObject*> found;
    for (UObject* actor : list)
        if (actorMatchesFilter(actor, fields)) found.push_back(actor);
    return found;
}

UObject* findNextActorAfter(const std::vector<UObject*>& list, const ActorSearchFields& fields,
                            const UObject* current) {
    if (list.empty()) return nullptr;
    size_t start = 0;
    if (current) {
        const auto at = std::find(list.begin(), list.end(), current);
        // A current actor that is not in the list leaves the start at 0.
        if (at != list.end()) start = size_t(at - list.begin()) + 1;
    }
    // Tries each slot once, with the current actor last: in a list of three with the current one
    // at index 1, the order is 2, 0, 1.
    for (size_t step = 0; step < list.size(); ++step) {
        UObject* actor = list[(start + step) % list.size()];
        if (actorMatchesFilter(actor, fields)) return actor;
    }
    return nullptr;
}

} // namespace vc::editor
