#pragma once

// Finding actors by their name, class, tag and event texts.

#include <string>
#include <string_view>
#include <vector>

namespace vc {
class UObject;
}

namespace vc::editor {

// Each non-empty field must occur in the actor's text, ignoring case.
struct ActorSearchFields {
    std::string Name;
    std::string Class;
    std::string Tag;
    std::string Event;
};

// An empty pattern is found in any non-empty text and not in an empty one.
bool containsIgnoreCase(std::string_view text, std::string_view pattern);
bool actorMatchesFilter(const UObject* actor, const ActorSearchFields& fields);
std::vector<UObject*> findActors(const std::vector<UObject*>& list, const ActorSearchFields& fields);
// The next match after `current`, wrapping round; `current` itself only when
// it is the sole match; none when nothing matches.
UObject* findNextActorAfter(const std::vector<UObject*>& list, const ActorSearchFields& fields,
                            const UObject* current);

} // namespace vc::editor
