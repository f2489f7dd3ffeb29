#pragma once
// Parameter lists for the built-in builders' tests: a builder's defaults with
// some values changed or some parameters taken out.

#include "editor/geometry/native_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

inline NativeBuilder builderDefaults(const std::string& name) {
    for (NativeBuilder& builder : builderParams())
        if (builder.name == name) return builder;
    ADD_FAILURE() << "no builder " << name;
    return {};
}

// The defaults of the builder with the named values set; a name the builder
// does not have is appended, so a test can also give a parameter twice.
inline NativeBuilder builderWith(const std::string& name,
                                 std::initializer_list<std::pair<const char*, double>> values) {
    NativeBuilder builder = builderDefaults(name);
    for (const std::pair<const char*, double>& set : values) {
        auto found = std::find_if(builder.params.begin(), builder.params.end(),
                                  [&](const BuilderParam& p) { return p.name == set.first; });
        if (found != builder.params.end())
            found->value = set.second;
        else
            builder.params.push_back({set.first, set.second, false, false});
    }
    return builder;
}

inline NativeBuilder builderWithout(NativeBuilder builder, const char* param) {
    std::erase_if(builder.params, [&](const BuilderParam& p) { return p.name == param; });
    return builder;
}

} // namespace vc::test
