#pragma once

// The status text and the requests a verb or panel leaves for the next frame:
// the command line to run and the browser tab to show. Nearly every verb and
// panel writes these, so they stand apart from the rest of the command line's
// and frame loop's state (editor/app/command_state.h), which few files use.
// Part of the editor object (editor/app/editor.h).

#include <string>

namespace vc::editor {

struct StatusState {
    std::string statusText;
    std::string pendingCommand;
    std::string browserTabRequest;
    bool selectActorsTabRequest = false;
};

} // namespace vc::editor
