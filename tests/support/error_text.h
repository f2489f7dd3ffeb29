#pragma once

#include <stdexcept>
#include <string>

namespace vc::test {

// The text of the std::runtime_error that fn throws, or "<no error>".
template <typename Fn> std::string errorText(Fn&& fn) {
    try {
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no error>";
}

} // namespace vc::test
