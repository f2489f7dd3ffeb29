#pragma once

// The GUI's texture handle of a GL texture name, as the OpenGL back end takes it.

#include <imgui.h>

#include <cstdint>

namespace vc::editor {

inline ImTextureID imageOf(std::uint32_t glTexture) {
    return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(glTexture));
}

} // namespace vc::editor
