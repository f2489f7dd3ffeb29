/*
 * Checks that nestTypeName gives the display name of two nest types and, for the numbers 4, 9 and
 * 11, the text "Unknown" rather than a null pointer.
 */
#include "compiler/dependencies.h"
#include "compiler/keywords.h"
#include "compiler/script_compiler.h"

#include <gtest/gtest.h>

namespace vc::compiler {
namespace {

TEST(NestTypeName, NamesOpenedTypesAndCallsTheRestUnknown) {
    EXPECT_STREQ(nestTypeName(NestType::GlobalScope), "Global Scope");
    EXPECT_STREQ(nestTypeName(NestType::ForEach), "ForEach");
    EXPECT_STREQ(nestTypeName(4), "Unknown");
    EXPECT_STREQ(nestTypeName(9), "Unknown");
    EXPECT_STREQ(nestTypeName(11), "Unknown");
}

} // namespace
} // namespace vc::compiler
