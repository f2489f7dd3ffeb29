#pragma once

// The main menu as data: one function builds the entries of every menu, with
// their state taken from the editor at that moment, another draws them. Tests
// read and run entries without a frame.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vc::editor {

struct MenuEntry {
    enum class Kind {
        // A choosable item: label, icon, shortcut text, enabled, checked, action.
        Item,
        // A menu of its own, top-level or nested; its entries are made when it opens.
        Submenu,
        Separator,
        // A one-line text field editing `text`.
        TextField,
        // A check box bound to `flag`.
        Checkbox,
        // A button whose action closes the menu when it returns true.
        Button,
        // Entries that another part of the editor draws itself.
        Piece,
    };
    Kind kind = Kind::Item;
    std::string label;
    unsigned icon = 0;
    std::string shortcut;
    bool enabled = true;
    bool checked = false;
    // A button drawn on the line of the entry before it.
    bool sameLine = false;
    // Item and Button: what choosing it does; true when it acted.
    std::function<bool()> action;
    // Item: the command line its action runs, when it runs one.
    std::string line;
    std::function<std::vector<MenuEntry>()> entries;
    std::span<char> text;
    bool* flag = nullptr;
    std::function<void()> draw;
};

// A menu of its own, its entries made when it opens; and a separator line.
MenuEntry submenuEntry(std::string label, unsigned icon, std::function<std::vector<MenuEntry>()> entries,
                       bool enabled = true);
MenuEntry separatorEntry();

// The label as drawn: the icon label when the entry has an icon.
std::string menuLabel(const MenuEntry& entry);

// The left edge of the status text in a menu bar of that width: hugging the
// right edge 16 pixels in, never closer than 16 pixels to the last menu.
float statusTextX(float barWidth, float textWidth, float cursorX);

// The stems of the ".vkm" files in the folder, in listing order; empty when it
// is no folder, and as far as listing got when listing fails.
std::vector<std::filesystem::path> userMapFiles(const std::filesystem::path& folder);

} // namespace vc::editor
