#pragma once

// An editor on the kit's game data with the workspace tests' package MyPkg
// (Foo, Target, Holder) compiled in it: the fixture of the class windows' tests.

#include "tests/editor/editor_kit.h"
#include "tests/workspace/workspace_fixture.h"

namespace vc::test {

class ScriptClassesFixture : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        startEditor({});
        myFoo = WorkspaceTest::compileMyPkg();
    }

    UClass* myFoo = nullptr;
};

} // namespace vc::test
