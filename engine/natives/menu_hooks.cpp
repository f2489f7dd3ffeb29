/*
 * Replaces or extends script functions of the multiplayer menus and the server browser, working on
 * their windows through members and events looked up by name. A hook first takes its arguments off
 * the frame, then runs the game's own function or that of the parent class, and edits the result
 * afterwards. The browser hook builds the direct-connect page, and the Notify hook later
 * recognises that page by its class and its combo box. The two share the address history kept in a
 * class's defaults: one fills the box from it, the other rewrites and saves it.
 */
#include "engine/natives/menu_hooks.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/localization.h"
#include "engine/core/object.h"
#include "engine/natives/actor_natives.h"
#include "engine/natives/script_members.h"
#include "engine/natives/ui_windows.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace vc {

namespace {

// Event and member names used by the hooks, built once during static initialisation instead of on
// each call.
const Name kCreated("Created");
const Name kNotify("Notify");
const Name kRemove("Remove");
const Name kSetCaption("SetCaption");
const Name kItems("Items");
const Name kLast("Last");
const Name kCaption("Caption");
const Name kPage("Page");
const Name kWinWidth("WinWidth");
const Name kWinHeight("WinHeight");
const Name kOpenHistory("OpenHistory");

// Slots 0 to 9 of OpenHistory are in use, both for filling the address box and for recording an
// address.
constexpr int32_t kHistoryLength = 10;
// Trailing separators a menu may shed; a list that never shrinks stops here.
constexpr int kMaxSeparators = 4096;

void removeItem(UObject* item) {
    ScriptCall::forEvent(item, kRemove).invoke();
}

// The page AddPage(caption, cls, objectName) answers.
UObject* addPage(UObject* pageControl, const std::string& caption, UClass* cls, Name objectName) {
    // The arguments are added in the order AddPage declares them, the name as its index. The
    // result can be read only after invoke.
    ScriptCall call = ScriptCall::forEvent(pageControl, Name("AddPage"));
    call.addString(caption).addObject(cls).addInt(int32_t(objectName.index()));
    call.invoke();
    return objectResult(call);
}

// The class defaults that keep the open-location history, or null.
UObject* openHistoryDefaults(UClass*& cls) {
    // The class is handed out as well as its defaults, because recordAddress needs it again for
    // saveConfig.
    cls = objects::findClass("UBrowser.UBrowserOpenCW");
    return cls ? cls->defaultObject.get() : nullptr;
}

// The address first, then the earlier entries that differ from it (ignoring
// ASCII case), as many as the history holds; saved to the ini at once.
void recordAddress(const std::string& address) {
    UClass* cls = nullptr;
    UObject* defaults = openHistoryDefaults(cls);
    if (!defaults) return;
    // The old slots are all read before any is written. With A, B, C stored, recording "b" gives
    // b, A, C: the old spelling is dropped and the new one leads. Ten other addresses make a list
    // of eleven, and the last is not written back.
    std::vector<std::string> history{address};
    for (int32_t i = 0; i < kHistoryLength; ++i) {
        std::string entry = memberString(defaults, kOpenHistory, i);
        if (!entry.empty() && !equalsIgnoreCase(entry, address)) history.push_back(std::move(entry));
    }
    // Every slot is written, those past the end of the list with an empty string, so no old entry
    // stays behind when the list gets shorter.
    for (int32_t i = 0; i < kHistoryLength; ++i)
        setMemberString(defaults, kOpenHistory,
                        size_t(i) < history.size() ? history[size_t(i)] : std::string(), i);
    defaults->saveConfig(cls);
}

} // namespace

void hookUMenuMultiplayerMenuCreated(UObject* menu, Frame& frame, void*) {
    // The arguments are taken off the frame here so that the class's own function can be given
    // them in the next call.
    HookArguments arguments(frame);
    runClassFunction(menu, "UMenu.UMenuMultiplayerMenu", kCreated, arguments);

    ScriptCall::forEvent(memberObject(menu, Name("Browser")), kSetCaption)
        .addString("&Server Browser")
        .invoke();
    setMemberString(menu, Name("BrowserHelp"),
                    "Find games on your local network, or connect to a server by its address.");

    UObject* patch = memberObject(menu, Name("Patch"));
    const UObject* list = memberObject(menu, kItems);
    // Each item goes once, and the list itself (the Prev of a first item) never.
    std::unordered_set<const UObject*> removed{nullptr, list};
    // All four pointers are read before the first Remove, so the item before Patch is found while
    // Patch is still linked. The set starts with null in it, which also skips members that are not
    // there.
    for (UObject* item : {memberObject(patch, Name("Prev")), memberObject(menu, Name("LAN")),
                          memberObject(menu, Name("OpenLocation")), patch})
        if (removed.insert(item).second) removeItem(item);
}

void hookVCMultiplayerMenuCreated(UObject* menu, Frame& frame, void*) {
    HookArguments arguments(frame);
    runClassFunction(menu, "VCMenu.VCMultiplayerMenu", kCreated, arguments);

    UObject* list = memberObject(menu, kItems);
    std::unordered_set<const UObject*> removed;
    for (int i = 0; i < kMaxSeparators; ++i) {
        // Last is read again on each pass, since removing an item changes it. A list ending in two
        // "-" items loses both and stops at the item before them. A Last that is the list itself
        // means there are no items left.
        UObject* last = memberObject(list, kLast);
        if (!last || last == list || memberString(last, kCaption) != "-") break;
        // An item whose Remove left it last again would be met forever.
        if (!removed.insert(last).second) break;
        removeItem(last);
    }
}

void hookUBrowserMainClientWindowCreated(UObject* window, Frame& frame, void*) {
    HookArguments arguments(frame);
    UClass* own = objects::findClass("UBrowser.UBrowserMainClientWindow");
    // Like every other hook: the parent's code only runs on a window of the class.
    if (auto* parent = own && window && window->isA(own) ? dynamic_cast<UClass*>(own->superStruct()) : nullptr) {
        // Calling the superclass's Created directly leaves out the one of
        // UBrowserMainClientWindow, whose place the rest of this function takes.
        ScriptCall call = ScriptCall::forFunction(window, parent->findFunction(kCreated));
        arguments.passTo(call);
        call.invoke();
    }

    // The info window is created under Root, not under this window, and is hidden at once;
    // InfoWindow keeps it for later use.
    UObject* info = uiCreateWindow(memberObject(window, Name("Root")),
                                   objects::findClass("UBrowser.UBrowserInfoWindow"), 10, 40, 310, 170);
    setMemberObject(window, Name("InfoWindow"), info);
    ScriptCall::forEvent(info, Name("HideWindow")).invoke();

    // The page control starts at the corner and takes the client window's size as it is now.
    UObject* pages = uiCreateWindow(window, objects::findClass("UWindow.UWindowPageControl"), 0, 0,
                                    memberFloat(window, kWinWidth), memberFloat(window, kWinHeight));
    setMemberObject(window, Name("PageControl"), pages);
    ScriptCall::forEvent(pages, Name("SetMultiLine")).addBool(true).invoke();

    // The local network's server list.
    const std::string lanTab = memberString(window, Name("LANTabName"));
    // The caption is left empty because the title comes from the list window, which exists only
    // once AddPage has made the page. SetCaption fills it in below.
    UObject* lan = addPage(pages, "", objects::findClass(memberString(window, Name("ServerListWindowClass"))),
                           Name(lanTab));
    UObject* lanWindow = memberObject(lan, kPage);
    std::string title = memberString(lanWindow, Name("ServerListTitle"));
    // A list window without a title of its own gets the localised one, looked up under the tab's
    // name.
    if (title.empty()) title = localize("ServerListTitles", lanTab, "UBrowser");
    ScriptCall::forEvent(lan, kSetCaption).addString(title).invoke();
    setMemberObject(window, Name("LANPage"), lan);
    setMemberObject(window, Name("FactoryWindows"), lanWindow, 0);

    UObject* favorites =
        addPage(pages, memberString(window, Name("FavoritesName")),
                objects::findClass(memberString(window, Name("FavoriteServersClass"))), Name());
    setMemberObject(window, Name("Favorites"), favorites);

    // Direct connect: an address box that remembers what was typed, and a button.
    UObject* direct =
        addPage(pages, "Direct Connect", objects::findClass("UWindow.UWindowPageWindow"), Name());
    UObject* directWindow = memberObject(direct, kPage);
    // The controls are placed from the page's width. At 400, the box starts at 10 and is 300 wide,
    // of which 240 are the edit part, and the button starts at 320, just past the box's end at
    // 310.
    const float width = memberFloat(directWindow, kWinWidth);
    UObject* box = uiCreateControl(directWindow, "UWindow.UWindowComboControl", 10, width - 100, 1);
    uiSetControlText(box, "Address:",
                     "Enter the address of a server, for example 192.168.1.20 or 192.168.1.20:7777, and "
                     "press Enter.");
    ScriptCall::forEvent(box, Name("SetEditable")).addBool(true).invoke();
    setMemberFloat(box, Name("EditBoxWidth"), width - 160);
    UClass* historyClass = nullptr;
    const UObject* history = openHistoryDefaults(historyClass);
    // Slots are added in order, so the address used last is at the top of the list; empty slots
    // add no line.
    for (int32_t i = 0; i < kHistoryLength; ++i) {
        const std::string entry = memberString(history, kOpenHistory, i);
        if (!entry.empty()) ScriptCall::forEvent(box, Name("AddItem")).addString(entry).invoke();
    }
    UObject* button = uiCreateControl(directWindow, "UWindow.UWindowSmallButton", width - 80, 64, 16);
    ScriptCall::forEvent(button, Name("SetText")).addString("Connect").invoke();

    // This comes after all pages have been added, so that the local network page is the one in
    // front.
    ScriptCall::forEvent(pages, Name("GotoTab")).addObject(lan).invoke();
}

void hookUWindowDialogClientWindowNotify(UObject* window, Frame& frame, void*) {
    HookArguments arguments(frame);
    runClassFunction(window, "UWindow.UWindowDialogClientWindow", kNotify, arguments);

    UObject* control = arguments.object(0);
    const uint8_t event = arguments.byteAt(1);
    static const Name pageWindow("UWindowPageWindow");
    // The class name must match exactly, so subclasses of UWindowPageWindow are turned away too.
    // The direct-connect page was created as that very class.
    if (!control || !window || !window->objectClass || window->objectClass->name != pageWindow) return;
    static const Name comboControl("UWindowComboControl");
    const std::vector<UObject*> children = childWindows(window);
    // The first child that is a combo box is taken as the address box; a page without one is not
    // the direct-connect page and is left alone.
    auto box = std::find_if(children.begin(), children.end(),
                            [](const UObject* child) { return child->isAName(comboControl); });
    if (box == children.end()) return;

    constexpr uint8_t kClick = 2;
    constexpr uint8_t kEnter = 7;
    // A click counts from a small button, but Enter counts only when it comes from the address box
    // itself.
    const bool connect = (event == kClick && control->isAName(Name("UWindowSmallButton"))) ||
                         (event == kEnter && control == *box);
    if (!connect) return;
    ScriptCall value = ScriptCall::forEvent(*box, Name("GetValue"));
    value.invoke();
    const std::string address = stringResult(value);
    // An empty box neither changes the history nor opens anything.
    if (address.empty()) return;

    // The address is saved before the connection is tried, so it is remembered even if the server
    // does not answer.
    recordAddress(address);
    // OpenURL belongs to the browser's main window, so the page asks for its enclosing window of
    // that class.
    ScriptCall parent = ScriptCall::forEvent(window, Name("GetParent"));
    parent.addObject(objects::findClass("UBrowser.UBrowserMainWindow"));
    parent.invoke();
    ScriptCall::forEvent(objectResult(parent), Name("OpenURL")).addString(address).invoke();
}

void registerMenuHooks() {
    vm::registerScriptHook("UMenuMultiplayerMenu", "Created", hookUMenuMultiplayerMenuCreated);
    vm::registerScriptHook("VCMultiplayerMenu", "Created", hookVCMultiplayerMenuCreated);
    vm::registerScriptHook("UBrowserMainClientWindow", "Created", hookUBrowserMainClientWindowCreated);
    // Registered on the general dialog window class, not on the page's class, which is why the
    // hook has to filter by class and children itself.
    vm::registerScriptHook("UWindowDialogClientWindow", "Notify", hookUWindowDialogClientWindowNotify);
}

} // namespace vc
