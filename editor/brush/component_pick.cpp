/*
 * Finds which cached components lie under the mouse and which of them a click should take. The
 * search projects each cached centre to pixels and returns copies ordered by distance, and the
 * chooser relies on that order when it falls back to the first candidate. Nothing is kept between
 * calls, so cycling depends on the caller passing in the current selection.
 */
#include "editor/brush/component_pick.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vc::editor {

std::vector<Component> componentsAt(const ComponentCache& cache, const ScreenProjection& project, ImVec2 position,
                                    const OcclusionTest& hidden) {
    std::vector<std::pair<float, size_t>> kept;
    // Taking the shorter length keeps i valid in both lists.
    const size_t count = std::min(cache.components.size(), cache.centres.size());
    for (size_t i = 0; i < count; ++i) {
        const std::optional<ImVec2> pixel = project(cache.centres[i]);
        if (!pixel) continue;
        const float dx = pixel->x - position.x, dy = pixel->y - position.y;
        const float distance = std::sqrt(dx * dx + dy * dy);
        if (distance >= kComponentPickRadius) continue;
        if (hidden && hidden(cache.centres[i])) continue;
        kept.emplace_back(distance, i);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Component> found;
    for (const auto& [distance, index] : kept) {
        // The list is sorted, so the first one outside the band ends the search: distances 2, 4.5
        // and 5.5 keep two.
        if (distance > kept.front().first + kComponentOverlapBand) break;
        found.push_back(cache.components[index]);
    }
    return found;
}

Component nextComponentToPick(std::span<const Component> selection, std::span<const Component> candidates) {
    if (candidates.empty()) return {};
    if (selection.size() == 1 && candidates.size() >= 2) {
        for (size_t i = 0; i < candidates.size(); ++i)
            if (sameVertexSet(candidates[i], selection.front())) return candidates[(i + 1) % candidates.size()];
    }
    return candidates.front();
}

std::string formatTenths(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(std::round(value * 10.0f) / 10.0f));
    return text;
}

}  // namespace vc::editor
