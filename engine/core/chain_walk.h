#pragma once

#include <cstddef>

namespace vc {

// Calls visit(node) for `node` and every node reached from it through
// next(node) until null, and stops early with true as soon as visit returns
// true. Superclass and outer chains come from package data, where a damaged
// file can make a class its own ancestor; a chain that loops is noticed
// (Brent's method: a marker moved at doubling distances) and the walk then
// ends with false, after visiting each node of the loop at most a few times.
template <typename T, typename Next, typename Visit> bool walkChain(T* node, Next&& next, Visit&& visit) {
    T* marker = nullptr;
    size_t stepsSinceMark = 0;
    size_t markDistance = 1;
    for (; node; node = next(node)) {
        if (node == marker) return false;
        if (visit(node)) return true;
        if (++stepsSinceMark == markDistance) {
            marker = node;
            markDistance *= 2;
            stepsSinceMark = 0;
        }
    }
    return false;
}

} // namespace vc
