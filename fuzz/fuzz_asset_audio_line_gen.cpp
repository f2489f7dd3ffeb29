#include "fuzz/asset_audio_checks.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Writes well-formed AUDIO IMPORT lines: each byte picks a key and a value
// from the sandbox's names, in any case, quoted or not, with dots and both
// slashes, so that most inputs reach the file lookup and the export.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static vc::fuzzing::AudioSandbox sandbox;
    static const char* const keys[] = {"FILE=", "NAME=", "GROUP=", "PACKAGE=", "file=", "Name="};
    static const char* const values[] = {"Door.wav", "sounds\\DOOR.Wav", "a/b/Door.Open.wav", "Door.mp3",
                                         "Door",     "Door.ufx",         "Door.ogg",          "Big.wav",
                                         "loop/x.wav", "..",             "../MyPackage/Door.wav",
                                         "../../escaped.wav", "None",    "Doors",             "",
                                         "/tmp/escaped.wav", "Sounds",   "\"My Sounds\\a.wav\"", "Door.WAV.txt",
                                         "../escaped.wav",   "..\\..\\..\\escaped.mp3", "Classes/../../Escaped.WAV",
                                         "./../ExportB/escaped.wav", "sounds/./../../escaped.wav",
                                         "Classes\\Door.wav"};
    std::string line = size > 0 && (data[0] & 1) ? "audio  import " : "AUDIO IMPORT ";
    for (size_t i = 1; i + 1 < size; i += 2) {
        line += keys[data[i] % (sizeof keys / sizeof *keys)];
        line += values[data[i + 1] % (sizeof values / sizeof *values)];
        line += (data[i] & 0x80) ? "," : " ";
    }
    sandbox.run(line, size > 0 && (data[0] & 2));
    return 0;
}
