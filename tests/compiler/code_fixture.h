#pragma once

#include "compiler/script_compiler.h"
#include "compiler/token.h"
#include "tests/support/error_text.h"
#include "tests/support/type_builder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vc::test {

// A compiler record reading a source snippet, with an in-memory function as
// the code target.
class CodeTest : public ::testing::Test {
protected:
    CodeTest() : compiler(state) {
        body = types.function("F").get();
        compiler.codeTarget = body;
    }

    void source(std::string_view text) { compiler.setText(std::string(text)); }

    // Every token left in the source.
    std::vector<compiler::Token> tokens(bool noConsts = false) {
        std::vector<compiler::Token> all;
        compiler::Token token;
        while (compiler.getToken(token, nullptr, noConsts))
            all.push_back(token);
        return all;
    }

    // One token of a fresh source.
    compiler::Token first(std::string_view text, bool noConsts = false) {
        source(text);
        compiler::Token token;
        EXPECT_TRUE(compiler.getToken(token, nullptr, noConsts)) << text;
        return token;
    }

    const std::vector<uint8_t>& code() const { return body->script; }

    compiler::PackageCompilerState state;
    compiler::ScriptCompiler compiler;
    TypeBuilder types;
    UFunction* body = nullptr;
};

} // namespace vc::test
