#pragma once

// The editor's list of the last map check's issues keeps plain actor
// references; a watch on the list makes an actor that leaves memory none in
// its issues before it goes, so the results window never reads it.

#include "editor/services/map_check.h"

#include <vector>

namespace vc::editor {

class IssueActorWatch {
public:
    explicit IssueActorWatch(std::vector<MapCheckIssue>& issues);
    ~IssueActorWatch();
    IssueActorWatch(const IssueActorWatch&) = delete;
    IssueActorWatch& operator=(const IssueActorWatch&) = delete;

private:
    std::vector<MapCheckIssue>& issues_;
};

// The issue's actor while it may be shown or selected: none once it is
// pending kill (deleted, still kept for undo) or gone.
UObject* liveIssueActor(const MapCheckIssue& issue);

} // namespace vc::editor
