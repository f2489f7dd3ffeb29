#pragma once

// The window-free half of finding components under the mouse: the screen
// search over the cached components, the choice among overlapping ones on a
// click, and the one-decimal number text the overlays print.

#include "editor/brush/brush_components.h"

#include <imgui.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vc::editor {

// A world point to a pane pixel; empty when the point cannot be shown (behind
// the camera).
using ScreenProjection = std::function<std::optional<ImVec2>(const Vector&)>;
// Whether a world point is hidden; an empty test hides nothing.
using OcclusionTest = std::function<bool(const Vector&)>;

// A centre strictly nearer than this many pixels is a candidate.
inline constexpr float kComponentPickRadius = 10.0f;
// Candidates at most this much farther than the nearest count as overlapping.
inline constexpr float kComponentOverlapBand = 3.0f;

// Copies of the cached components whose centres project within the pick
// radius of `position` and are not hidden, nearest first (cache order among
// equal distances), cut to those within the overlap band of the nearest.
std::vector<Component> componentsAt(const ComponentCache& cache, const ScreenProjection& project, ImVec2 position,
                                    const OcclusionTest& hidden = {});

// The candidate a plain click selects: with one component selected and found
// among two or more candidates, the one after it (wrapping), so repeated
// clicks cycle through overlaps; otherwise the nearest. Empty without
// candidates.
Component nextComponentToPick(std::span<const Component> selection, std::span<const Component> candidates);

// `value` rounded to one decimal (halves away from zero) in "%g" form:
// 3 -> "3", 2.25 -> "2.3", 1234567.8 -> "1.23457e+06".
std::string formatTenths(float value);

}  // namespace vc::editor
