// Every class of the sample game data, compiled by the script compiler, links:
// its code, and that of each of its functions and states, passes the checks
// that code meets when its class links.

#include "tests/kit/kit_fixture.h"

#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/linker.h"
#include "engine/core/package_file.h"
#include "engine/core/registry.h"
#include "engine/vm/startup.h"

#include <stdexcept>
#include <string>

namespace vc::test {
namespace {

TEST(KitCode, EveryCompiledFunctionPassesTheVerifier) {
    ::testing::internal::CaptureStderr();
    startEngine(kitDir().string());
    ::testing::internal::GetCapturedStderr();
    size_t classes = 0, functions = 0;
    for (const char* package : kPackages) {
        SCOPED_TRACE(package);
        Linker* linker = objects::loadPackageLinker(Name(package));
        ASSERT_NE(linker, nullptr);
        const size_t exports = linker->packageFile().exports().size();
        for (size_t i = 1; i <= exports; ++i)
            objects::ensureLoaded(linker->objectAt(int32_t(i)));
        objects::flushLoadQueue();
        for (size_t i = 1; i <= exports; ++i) {
            auto* cls = dynamic_cast<UClass*>(linker->objectAt(int32_t(i)));
            if (!cls) continue;
            ++classes;
            // Linked means verified; checked again here to count what was checked.
            EXPECT_NE(cls->defaultObject, nullptr) << cls->pathName();
            try {
                verifyClassCode(*cls);
            } catch (const std::runtime_error& e) {
                ADD_FAILURE() << e.what();
            }
            for (UField* field = cls->children; field; field = field->next)
                if (dynamic_cast<UFunction*>(field)) ++functions;
        }
    }
    EXPECT_TRUE(objects::loadProblems().empty()) << objects::loadProblems().front();
    EXPECT_GT(classes, 50u);
    EXPECT_GT(functions, 300u);
}

} // namespace
} // namespace vc::test
