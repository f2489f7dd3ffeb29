// The texts the web and link natives take from outside: Base64 of a request,
// the template expansion, include names of a request and the TCP line
// splitter over received bytes cut into reads.

#include "engine/natives/web_natives.h"
#include "engine/net/internet_links.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void checkBase64(std::string_view text) {
    const std::string out = vc::decodeBase64(text);
    if (out.size() > text.size() * 3 / 4 + 1) __builtin_trap();
}

void checkTemplate(std::string_view text) {
    static const vc::WebSubstitutions substitutions = {{"a", "%b%"}, {"user", "Ann"}, {"", "empty"}};
    const std::string plain = vc::expandWebTemplate(text, {});
    if (plain.size() > text.size()) __builtin_trap();
    const std::string filled = vc::expandWebTemplate(text, substitutions);
    // Every marker of at least three bytes gives at most five.
    if (filled.size() > text.size() * 2 + 8) __builtin_trap();
}

void checkIncludeName(std::string_view text) {
    std::string normal;
    if (!vc::normalizeIncludeName(text, normal)) return;
    if (normal.empty() || normal.front() == '/' || normal.find('\\') != std::string::npos) __builtin_trap();
    if (normal == ".." || normal.starts_with("../") || normal.find("/../") != std::string::npos ||
        normal.ends_with("/.."))
        __builtin_trap();
}

// The first byte sets the read size; lines and the leftover must give back
// the input without the LFs and the CRs before them.
void checkLines(std::string_view data) {
    if (data.empty()) return;
    const size_t chunk = size_t(uint8_t(data[0])) + 1;
    data.remove_prefix(1);
    std::string buffer, joined;
    size_t lines = 0;
    for (size_t at = 0; at < data.size(); at += chunk) {
        buffer.append(data.substr(at, chunk));
        vc::splitLines(
            buffer,
            [&](const std::string& line) {
                if (line.find('\n') != std::string::npos) __builtin_trap();
                joined += line;
                joined += '\n';
                ++lines;
            },
            [] { return true; });
        if (buffer.find('\n') != std::string::npos) __builtin_trap();
        if (buffer.size() > vc::links::kLineBufferLimit + chunk) __builtin_trap();
    }
    joined += buffer;
    std::string expected;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') continue;
        expected += data[i];
    }
    if (joined != expected) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    checkBase64(text);
    checkTemplate(text);
    checkIncludeName(text);
    checkLines(text);
    return 0;
}
