/*
 * Turns the words after the program name into one options record and holds the text that explains
 * them. A single pass from left to right fills the record: an option with a value takes the next
 * word, whatever it looks like, and numbers share one saturating conversion. A refusal is not
 * thrown but ends the pass with an error text, and the fields read before it stay filled, so a
 * caller has to look at the error first. The parser and the usage text list the options
 * separately, so a new option goes into both.
 */
#include "editor/app/editor_options.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace vc::editor {

std::int32_t optionNumber(const std::string& text) {
    // strtol saturates at the ends of long; the 32-bit fields saturate again
    // rather than keep the low bits, so a huge frame count stays a limit.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    // Where long has 64 bits, "3000000000" becomes 2147483647 here; a plain cast would make it
    // -1294967296.
    return std::int32_t(std::clamp<long>(value, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max()));
}

EditorOptions parseEditorOptions(const std::vector<std::string>& args) {
    EditorOptions options;
    // The field's own default is false. It is raised here and cleared by a map word, which tells
    // the default map from the same name typed by the user.
    options.mapOmitted = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A word listed here needs its own branch below, because the last else takes whatever is
        // left as --at.
        const bool takesValue = word == "--screenshot" || word == "--frames" || word == "--new" ||
                                word == "--select" || word == "--width" || word == "--height" || word == "--at";
        if (!takesValue) {
            if (word == "--help") {
                // Reading goes on after --help, so a later unknown option can still set the error
                // beside it.
                options.help = true;
            } else if (word.starts_with("--")) {
                options.error = "unknown option: " + word;
                return options;
            } else {
                options.map = word;
                options.mapOmitted = false;
            }
            continue;
        }
        // Tested before the index moves, so the read below stays inside the list.
        if (i + 1 >= args.size()) {
            options.error = "missing value after " + word;
            return options;
        }
        // The value is not checked for a leading "--": "--new --help" names the new level "--help"
        // and prints no help. Moving the index here keeps the loop from reading the value again as
        // a word.
        const std::string& value = args[++i];
        if (word == "--screenshot") {
            options.screenshot = value;
        } else if (word == "--new") {
            options.newMap = value;
        } else if (word == "--select") {
            options.select = value;
        } else if (word == "--frames") {
            options.frames = optionNumber(value);
        } else if (word == "--width") {
            options.width = optionNumber(value);
            // One of the two sizes is enough to set this; the other keeps its default, so "--width
            // 800" alone asks for 800 x 900.
            options.sizeGiven = true;
        } else if (word == "--height") {
            options.height = optionNumber(value);
            options.sizeGiven = true;
        } else {
            // The first colon splits frame from action, so the action may hold colons itself:
            // "30:type a:b" gives frame 30 and "type a:b". Actions pile up in the order given,
            // while a repeated option of another kind replaces its earlier value.
            const std::size_t colon = value.find(':');
            if (colon != std::string::npos)
                options.actions.push_back({optionNumber(value.substr(0, colon)), value.substr(colon + 1)});
        }
    }
    return options;
}

const char* editorUsageText() {
    // The raw literal ends at the first closing parenthesis followed directly by a quote, so the
    // text must not contain that pair.
    return R"(Usage: kelvox-editor [options] [MAP]

Opens the map MAP (a map name or a .vkm file) in the level editor; without
one, the map DM-Spire7][ where the game data has it, else a new level.

Options:
  --new NAME             open a new level named NAME instead
  --select ACTOR         select the actor of that name once the map is open
  --width N, --height N  the window's size in pixels (default 1600x900, or
                         the screen's usable area when that is smaller)
  --frames N             draw N frames, then exit (0: no limit)
  --screenshot FILE      with --frames: save the last frame as a BMP file
  --at FRAME:ACTION      run the action after that frame is drawn
                         (repeatable)
  --help                 print this text and exit

--at actions:
  exec LINE                    run a line of the command language, as typed
                               in the console (e.g. "exec select Light0")
  shot FILE                    save the window as a BMP file
  state                        print the selection, the counts and the status
  expect status TEXT           check that the status line holds TEXT
  expect vertex X Y Z          check that the active brush has that vertex
                               (novertex: has none there)
  expect grid N                check that the brush's vertices lie on grid N
                               (offgrid: not all of them)
  expect mainscale N           check that the selected brushes' scale is
                               above N
  click X Y, rclick X Y        click at window pixel X, Y (left, right)
  drag X1 Y1 X2 Y2, rdrag ...  drag from one pixel to the other
  clickview PANE X Y           click in a pane (top, front, side, perspective,
                               pane0 to pane3) at X, Y as fractions of its size
  dragview PANE X1 Y1 X2 Y2    drag in a pane, in fractions of its size
  wheel X Y AMOUNT             turn the mouse wheel at X, Y
  type TEXT                    type the text
  key NAME, keydown NAME, keyup NAME
                               press and release, press, or release a key
The run exits with status 1 when an expectation failed.

Examples:
  kelvox-editor Sample                   edit the sample map
  kelvox-editor Maps/MyMap.vkm           edit a map file
  kelvox-editor --new MyMap              start a new map
  kelvox-editor --select KitHealth0 --frames 30 --screenshot shot.bmp Sample
)";
}

} // namespace vc::editor
