#pragma once

#include "engine/resources/resource_classes.h"

#include <gtest/gtest.h>

#include <string>

namespace vc::test {

// Every reference of the tree records names an entry that exists.
inline ::testing::AssertionResult structurallySound(const UModel& model) {
    auto in = [](int32_t index, size_t size) { return index >= 0 && size_t(index) < size; };
    for (size_t n = 0; n < model.nodes.size(); ++n) {
        const BspNode& node = model.nodes[n];
        std::string where = "node " + std::to_string(n);
        for (int32_t link : {node.front, node.back, node.coplanar})
            if (link != -1 && !in(link, model.nodes.size()))
                return ::testing::AssertionFailure() << where << " links to " << link;
        if (!in(node.surface, model.surfaces.size()))
            return ::testing::AssertionFailure() << where << " has surface " << node.surface;
        if (node.vertexCount != 0 && (node.vertexCount < 3 || node.firstVertex < 0 ||
                                      size_t(node.firstVertex) + node.vertexCount > model.vertexPool.size()))
            return ::testing::AssertionFailure() << where << " has a bad vertex run";
        for (int32_t k = 0; k < node.vertexCount; ++k)
            if (!in(model.vertexPool[size_t(node.firstVertex + k)].point, model.points.size()))
                return ::testing::AssertionFailure() << where << " vertex " << k << " names no point";
    }
    for (size_t s = 0; s < model.surfaces.size(); ++s) {
        const BspSurf& surface = model.surfaces[s];
        if (!in(surface.base, model.points.size()) || !in(surface.normal, model.vectors.size()) ||
            !in(surface.textureU, model.vectors.size()) || !in(surface.textureV, model.vectors.size()))
            return ::testing::AssertionFailure() << "surface " << s << " names a missing point or vector";
    }
    return ::testing::AssertionSuccess();
}

} // namespace vc::test
