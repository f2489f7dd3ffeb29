/*
 * Checks that registerObjectNatives fills exactly the numbers and names in two tables. The test
 * saves the shared registry, empties it, registers, collects what it finds into sets and compares
 * them, then puts the saved contents back. Adding a native means extending a table and the
 * matching count.
 */
#include "engine/vm/natives_registration.h"

#include "engine/vm/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {
namespace {

// Every number of the Object natives, as inclusive ranges.
const std::vector<std::pair<int, int>> kNumberRanges = {
    {112, 196}, {203, 203}, {210, 227}, {229, 232}, {234, 237}, {242, 252},
    {254, 255}, {258, 258}, {275, 276}, {281, 281}, {284, 284}, {287, 291},
    {296, 297}, {300, 300}, {303, 303}, {316, 320}, {536, 536}, {1033, 1033},
};

// Every package- and class-qualified name of the Object natives.
const std::vector<std::string> kNames = {
    "core.object.normalize",      "core.object.orthorotation",   "core.object.localize",
    "core.object.dynamicloadobject", "core.object.getenum",      "core.object.getpropertytext",
    "core.object.setpropertytext", "core.object.staticsaveconfig", "core.object.resetconfig",
    "core.commandlet.main",
};


TEST(ObjectNatives, FillExactlyTheirNumbersAndNames) {
    std::set<int> expected;
    for (auto [first, last] : kNumberRanges)
        for (int n = first; n <= last; ++n)
            expected.insert(n);
    // The set merges duplicates, so an overlap between ranges would show up here as a smaller
    // count. The range {112, 196} alone supplies 85 of the 146.
    ASSERT_EQ(expected.size(), 146u);
    ASSERT_EQ(kNames.size(), 10u);
    const std::set<std::string> expectedNames(kNames.begin(), kNames.end());

    vm::Registry& r = vm::registry();
    // Other tests in the process use the same registry. From here to the restore the checks are
    // EXPECT, because a failing ASSERT would return early and leave the tables altered.
    const auto savedNatives = r.natives;
    const auto savedNamed = r.namedNatives;
    r.natives.fill(nullptr);
    r.namedNatives.clear();

    registerObjectNatives();
    std::set<int> filled;
    for (int n = 0; n < vm::kNativeSlots; ++n)
        if (r.natives[size_t(n)]) filled.insert(n);
    std::set<std::string> named;
    for (const auto& [key, entry] : r.namedNatives) {
        EXPECT_NE(entry.native, nullptr) << key;
        EXPECT_FALSE(entry.signature.empty()) << key;
        named.insert(key);
    }
    EXPECT_EQ(filled, expected);
    EXPECT_EQ(named, expectedNames);

    // A second registration changes nothing.
    const auto once = r.natives;
    registerObjectNatives();
    EXPECT_EQ(r.natives, once);
    EXPECT_EQ(r.namedNatives.size(), expectedNames.size());

    r.natives = savedNatives;
    r.namedNatives = savedNamed;
}

} // namespace
} // namespace vc::test
