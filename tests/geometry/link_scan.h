#pragma once
// The link rule as a literal scan, the reference for the bucketed linking (no
// test framework needed): each head in order takes every later polygon that is
// still its own head and joins its group.

#include "editor/geometry/builder_brush.h"

#include <cstdint>
#include <vector>

namespace vc::test {

inline std::vector<int32_t> scannedLinks(const std::vector<Poly>& polys) {
    std::vector<int32_t> links(polys.size());
    for (size_t i = 0; i < polys.size(); ++i)
        links[i] = int32_t(i);
    for (size_t i = 0; i < polys.size(); ++i) {
        if (links[i] != int32_t(i)) continue;
        for (size_t j = i + 1; j < polys.size(); ++j)
            if (links[j] == int32_t(j) && geometry::joinsLinkGroup(polys[i], polys[j])) links[j] = int32_t(i);
    }
    return links;
}

} // namespace vc::test
