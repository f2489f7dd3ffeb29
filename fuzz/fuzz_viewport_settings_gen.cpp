#include "fuzz/viewport_settings_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a well-formed game ini from the input: an optional ViewportManager
// key and sections holding the viewport-manager keys with values made of
// blanks, signs, digits, toggles and letters; then checks the readers on it.
namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t next() { return at < size ? data[at++] : 0; }
    bool done() const { return at >= size; }
};

std::string value(Input& in) {
    static const char* const pieces[] = {" ",     "\t",   "-", "+",     "0",          "1",          "2",
                                         "3",     "7",    "9", "99999", "2147483647", "2147483648", "True",
                                         "false", "TRUE", "x", "yes",   "abc"};
    std::string text;
    for (int n = in.next() % 5; n > 0; --n)
        text += pieces[in.next() % (sizeof pieces / sizeof *pieces)];
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const sections[] = {"WinDrv.WindowsClient", "Test.Viewports", "Engine.Engine"};
    static const char* const keys[] = {"DisplayMode",   "Multisampling", "Anisotropy",    "UIScale",
                                       "RawMouseInput", "UseS3TC",       "SoftParticles", "TrueTypeFonts"};
    Input in{data, size};
    std::string ini;
    if (in.next() & 1) ini += "[Engine.Engine]\r\nViewportManager=Test.Viewports\r\n";
    while (!in.done()) {
        ini += std::string("[") + sections[in.next() % 3] + "]\r\n";
        for (int n = in.next() % 6; n > 0; --n)
            ini += std::string(keys[in.next() % 8]) + "=" + value(in) + "\r\n";
    }
    vc::ConfigFile& file = vc::config::gameIni();
    file.sections.clear();
    file.merge(ini);
    vc::fuzzing::checkViewportReaders();
    return 0;
}
