#pragma once

// The texture handler's command verbs: TEXTURE NEW and TEXTURE IMPORT, FONT
// IMPORT, and NEW [STANDALONE|PUBLIC|PRIVATE] FONTFACTORY or
// TRUETYPEFONTFACTORY.

#include "editor/assets/asset_context.h"

#include <string>

namespace vc::compiler {

// True when the line is one of the verbs above, also when the command then
// failed (failures go to the context's log).
bool runTextureCommand(const AssetContext& context, const std::string& line);

} // namespace vc::compiler
