#pragma once

// The editor command language's verb table, for whoever lists or checks the
// verbs (the dispatcher itself lives in Editor::command).

#include <string_view>
#include <vector>

namespace vc::editor {

// Every verb the dispatcher routes itself, in table order; any other verb
// goes to the asset handler.
std::vector<std::string_view> commandVerbs();

} // namespace vc::editor
