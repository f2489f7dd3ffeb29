/*
 * Turns fuzz input into one console command and lets a shared world execute it, so that mutations
 * spend their effort on command handling rather than on finding a known first word. The input acts
 * as a stream of choices: first the word, then an argument count, then a separator, a kind and a
 * value for each argument. The line is complete before the world sees it, and it runs once per
 * call. Nothing here compares results, so a failure shows only as a crash, a sanitizer report, a
 * timeout or a memory limit.
 */
#include "fuzz/console_world.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Builds well-formed console lines from the bytes: a word of the command
// language (or an exec function the sample game's classes may have), then
// arguments that are numbers, names of classes and actors or plain words,
// and runs them on the sample map.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Constructed on the first call and kept for the whole process, so later inputs skip the
    // setup. Whatever a run leaves in it is still there for the next line.
    static ConsoleFuzzWorld world;
    // Entries are chosen by position, so inserting or reordering words changes what saved corpus
    // inputs mean.
    static const char* const kWords[] = {"servertravel",
                                         "open",
                                         "start",
                                         "getping",
                                         "getloss",
                                         "disconnect",
                                         "reconnect",
                                         "exit",
                                         "GetCurrentRes",
                                         "GetRes",
                                         "GetColorDepths",
                                         "SetRes",
                                         "EndFullscreen",
                                         "ToggleFullscreen",
                                         "Shot",
                                         "RMODE",
                                         "set",
                                         "get",
                                         "musicstatus",
                                         "soundlist",
                                         "actorlist",
                                         "mapname",
                                         "touch",
                                         "trigger",
                                         "giveitem",
                                         "invlist",
                                         "actorstats",
                                         "inspect",
                                         "lookat_actor",
                                         "lookat",
                                         "teleport",
                                         "keyname",
                                         "keybinding",
                                         "set_binding",
                                         "setbind",
                                         "Suicide",
                                         "Say",
                                         "Jump",
                                         "Fire",
                                         "ViewClass"};
    // Arguments are drawn without regard to the command word, so a line may be sensible or
    // mismatched. Bare or unfinished forms such as "ini:" sit beside full ones to reach the
    // failing lookups too.
    static const char* const kArguments[] = {"Input",
                                             "InputExt",
                                             "ini:Engine.Engine.ViewportManager",
                                             "ini:Engine.Engine.AudioDevice",
                                             "ini:",
                                             "ini:Foo",
                                             "Engine.Engine.GameRenderDevice",
                                             "Class",
                                             "Actor",
                                             "Pawn",
                                             "Engine.Pawn",
                                             "Engine.Inventory",
                                             "Gorvane.TMale1",
                                             "Engine.Console",
                                             "Engine.LevelInfo",
                                             "Object",
                                             "Location",
                                             "Rotation",
                                             "CollisionRadius",
                                             "CollisionHeight",
                                             "bHidden",
                                             "DrawScale",
                                             "Tag",
                                             "Inventory",
                                             "Weapon",
                                             "EyeHeight",
                                             "Health",
                                             "Owner",
                                             "LevelInfo0",
                                             "Brush0",
                                             "None",
                                             "True",
                                             "False",
                                             "(X=1,Y=2,Z=3)",
                                             "F1",
                                             "x",
                                             "SoundVolume"};
    // Numbers and choices are taken from the end of the data, random strings from its front.
    FuzzedDataProvider input(data, size);
    // With 40 words one byte is enough: a last byte of 57 gives 57 % 40 = 17, which is "get".
    // Empty input gives index 0.
    std::string line = kWords[input.ConsumeIntegralInRange<size_t>(0, std::size(kWords) - 1)];
    const int count = input.ConsumeIntegralInRange(0, 6);
    // Once the data runs out, each draw returns its minimum, so without the second test the line
    // would be padded with identical arguments. A two-byte input therefore yields the word alone.
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        line += input.ConsumeBool() ? " " : "\t ";
        switch (input.ConsumeIntegralInRange(0, 4)) {
        case 0:
            // The random shift spreads the magnitudes: 0 keeps the full 64 bits, 56 leaves -128 to
            // 127, and 63 leaves only 0 or -1.
            line += std::to_string(input.ConsumeIntegral<int64_t>() >> input.ConsumeIntegralInRange(0, 63));
            break;
        case 1:
            // Always finite and written in fixed notation with six decimals, so large values
            // become long digit strings and tiny ones "0.000000".
            line += std::to_string(input.ConsumeFloatingPoint<float>());
            break;
        case 2:
            line += kArguments[input.ConsumeIntegralInRange<size_t>(0, std::size(kArguments) - 1)];
            break;
        case 3:
            // Size-like pairs such as "300x200", with zero and negative sides included.
            line += std::to_string(input.ConsumeIntegralInRange(-300, 300)) + "x" +
                    std::to_string(input.ConsumeIntegralInRange(-300, 3000));
            break;
        default:
            // May be empty or hold blanks, quotes, NULs or line breaks, so one draw can amount to
            // several arguments or none.
            line += input.ConsumeRandomLengthString(64);
            break;
        }
    }
    world.run(line);
    return 0;
}
