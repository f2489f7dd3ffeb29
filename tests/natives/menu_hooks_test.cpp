/*
 * Runs script functions on menu and browser windows made from test UI packages and checks what the
 * hooks change in them. The packages are loaded first, because the classes, their default objects
 * and the logging script bodies come from there. Each script body reports to one shared log,
 * test::uiCalls(), which the tests clear before the action where earlier calls would get in the
 * way. The connection history is shared state too: it lives in a class default object, so tests
 * that depend on its content set it first.
 */
#include "engine/natives/menu_hooks.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/config_names.h"
#include "engine/core/object.h"
#include "engine/natives/script_members.h"
#include "engine/natives/ui_windows.h"
#include "engine/vm/script_call.h"
#include "tests/natives/ui_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vc {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;

// The history is saved under the name of the class whose default object holds it, the same one
// historyDefaults looks up.
constexpr const char* kHistorySection = "UBrowser.UBrowserOpenCW";

void run(UObject* object, const char* function) {
    ScriptCall::forEvent(object, Name(function)).invoke();
}

// The captions of a menu's items, first to last.
std::vector<std::string> captions(const UObject* menu) {
    std::vector<std::string> found;
    // Items points to a head node that is no menu item itself, so the walk starts at its Next. The
    // limit of 20 keeps a list that was linked into a ring from hanging the test.
    const UObject* list = memberObject(menu, Name("Items"));
    for (const UObject* item = memberObject(list, Name("Next")); item && found.size() < 20;
         item = memberObject(item, Name("Next")))
        found.push_back(memberString(item, Name("Caption")));
    return found;
}

// The class keeps ownership of its default object; callers only borrow the pointer.
UObject* historyDefaults() {
    return objects::findClass("UBrowser.UBrowserOpenCW")->defaultObject.get();
}

// Writes all ten slots and blanks those without an entry, so nothing from an earlier case remains.
// Entries past the tenth are ignored.
void setHistory(const std::vector<std::string>& entries) {
    for (int32_t i = 0; i < 10; ++i)
        setMemberString(historyDefaults(), Name("OpenHistory"),
                        size_t(i) < entries.size() ? entries[size_t(i)] : "", i);
}

// Returns all ten slots, blanks included, so expected lists have to spell out the empty tail.
std::vector<std::string> history() {
    std::vector<std::string> entries;
    for (int32_t i = 0; i < 10; ++i)
        entries.push_back(memberString(historyDefaults(), Name("OpenHistory"), i));
    return entries;
}

TEST(MenuHooks, MultiplayerMenuOffersTheServerBrowserOnly) {
    test::loadUiPackages();
    UObject* menu = test::newObject("UMenu.UMenuMultiplayerMenu");
    run(menu, "Created");
    ASSERT_FALSE(test::uiCalls().empty());
    // The game's body has to come first, since it makes the items that the hook then renames or
    // removes.
    EXPECT_EQ(test::uiCalls()[0].event, "GameCreated");
    EXPECT_THAT(test::uiCallsOn(memberObject(menu, Name("Browser"))),
                ElementsAre("SetCaption:&Server Browser"));
    EXPECT_EQ(memberString(menu, Name("BrowserHelp")),
              "Find games on your local network, or connect to a server by its address.");
    std::vector<std::string> removed;
    // A removed item still has its caption, so the log can be turned into names after the fact.
    for (const test::UiCall& c : test::uiCallsOf("Remove"))
        removed.push_back(memberString(c.on, Name("Caption")));
    EXPECT_THAT(removed, ElementsAre("-", "&LAN", "Open &Location", "&Patch"));
    // Walking the links shows that the removed items are really out of the list and that the rest
    // still hangs together.
    EXPECT_THAT(captions(menu), ElementsAre("&Server Browser", "&Quit"));
}

TEST(MenuHooks, WithoutTheGamesMenuClassOnlyItsBodyIsSkipped) {
    // The package is loaded under another name, so no class called UMenu.UMenuMultiplayerMenu
    // exists. The changes to the menu must still be made.
    test::loadUiPackages({{"UMenu", "MenuElsewhere"}});
    UObject* menu = test::newObject("MenuElsewhere.UMenuMultiplayerMenu");
    ASSERT_NE(menu, nullptr);
    // Items the game's body would have made, linked by hand.
    UObject* list = test::newObject("UWindow.UWindowPulldownMenuItem");
    std::vector<UObject*> items;
    for (const char* caption : {"&Browser", "&LAN", "Open &Location", "-", "&Patch"}) {
        UObject* item = test::newObject("UWindow.UWindowPulldownMenuItem");
        setMemberString(item, Name("Caption"), caption);
        setMemberObject(item, Name("Sentinel"), list);
        setMemberObject(item, Name("Prev"), items.empty() ? list : items.back());
        setMemberObject(items.empty() ? list : items.back(), Name("Next"), item);
        items.push_back(item);
    }
    setMemberObject(list, Name("Last"), items.back());
    // Four of the items are also reachable through members of the menu. The separator at index 3
    // is not, yet it is expected to be the first one removed.
    setMemberObject(menu, Name("Browser"), items[0]);
    setMemberObject(menu, Name("LAN"), items[1]);
    setMemberObject(menu, Name("OpenLocation"), items[2]);
    setMemberObject(menu, Name("Patch"), items[4]);
    run(menu, "Created");
    EXPECT_TRUE(test::uiCallsOf("GameCreated").empty());
    EXPECT_THAT(test::uiCallsOn(items[0]), ElementsAre("SetCaption:&Server Browser"));
    EXPECT_EQ(memberString(menu, Name("BrowserHelp")),
              "Find games on your local network, or connect to a server by its address.");
    std::vector<UObject*> removed;
    for (const test::UiCall& c : test::uiCallsOf("Remove"))
        removed.push_back(c.on);
    EXPECT_THAT(removed, ElementsAre(items[3], items[1], items[2], items[4]));
}

TEST(MenuHooks, TheOtherMultiplayerMenuShedsTrailingSeparators) {
    test::loadUiPackages();
    // Only a caption of exactly one dash is a separator, so -- and a dash with a space stay.
    // Removal works on the end of the list: in Join, -, Host, - the last dash goes and the one
    // between two items stays.
    const struct {
        std::vector<const char*> items;
        std::vector<std::string> left;
    } cases[] = {
        {{"Join", "-", "-"}, {"Join"}},
        {{"Join", "--"}, {"Join", "--"}},
        {{"Join", "- "}, {"Join", "- "}},
        {{"Join", "-", "Host", "-"}, {"Join", "-", "Host"}},
        {{"-", "-"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        UObject* menu = test::newObject("VCMenu.VCMultiplayerMenu");
        for (size_t i = 0; i < c.items.size(); ++i)
            setMemberString(menu, Name("Captions"), c.items[i], int32_t(i));
        // Making the menu may log calls too. Clearing the log after that makes entry 0 the start
        // of Created.
        test::uiCalls().clear();
        run(menu, "Created");
        EXPECT_EQ(test::uiCalls().at(0).event, "GameCreated");
        EXPECT_THAT(captions(menu), ElementsAreArray(c.left)) << c.items.size();
        // The list itself stays, whatever was removed.
        const UObject* list = memberObject(menu, Name("Items"));
        // When the menu holds nothing but separators, removal gets as far as the head node, which
        // must not be treated as one more item.
        EXPECT_THAT(test::uiCallsOn(list), ElementsAre());
        EXPECT_EQ(test::uiCallsOf("Remove").size(), c.items.size() - c.left.size());
    }
}

class BrowserWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::loadUiPackages();
        root = test::newObject("UWindow.UWindowWindow");
        mainWindow = test::newObject("UBrowser.UBrowserMainWindow");
    }

    // Root, parent and size must be set before Created runs, because the hook hangs its windows on
    // them and sizes the pages from them. The log is cleared last, so it starts with Created
    // itself.
    UObject* createdClient() {
        UObject* client = test::newObject("UBrowser.UBrowserMainClientWindow");
        setMemberObject(client, Name("Root"), root);
        setMemberObject(client, Name("ParentWindow"), mainWindow);
        setMemberFloat(client, Name("WinWidth"), 400);
        setMemberFloat(client, Name("WinHeight"), 300);
        test::uiCalls().clear();
        run(client, "Created");
        return client;
    }

    UObject* root = nullptr;
    UObject* mainWindow = nullptr;
};

TEST_F(BrowserWindow, CreatedBuildsThreePages) {
    // The blank in the middle tests that empty slots are skipped: the combo box must be offered
    // two addresses, not four.
    setHistory({"alpha.example", "", "10.0.0.1:7777", ""});
    UObject* client = createdClient();
    const std::vector<test::UiCall> calls = test::uiCalls();
    ASSERT_FALSE(calls.empty());
    // ClientCreated is logged and GameOwnCreated is not, so the hook lets the one body run and
    // takes the place of the other.
    EXPECT_EQ(calls.front().event, "ClientCreated");
    EXPECT_TRUE(test::uiCallsOf("GameOwnCreated").empty());

    UObject* info = memberObject(client, Name("InfoWindow"));
    EXPECT_EQ(test::classNameOf(info), "UBrowserInfoWindow");
    const std::vector<test::UiCall> windows = test::uiCallsOf("CreateWindow");
    ASSERT_GE(windows.size(), 2u);
    // The info window is made on the root and not on the client, and it is hidden again at once.
    EXPECT_EQ(windows[0].on, root);
    EXPECT_EQ(windows[0].other, info);
    EXPECT_THAT((std::vector<float>{windows[0].a, windows[0].b, windows[0].c, windows[0].d}),
                ElementsAre(10, 40, 310, 170));
    EXPECT_THAT(test::uiCallsOn(info), ElementsAre("WindowCreated:0", "HideWindow:0"));

    UObject* pages = memberObject(client, Name("PageControl"));
    EXPECT_EQ(test::classNameOf(pages), "UWindowPageControl");
    EXPECT_EQ(windows[1].on, client);
    EXPECT_THAT((std::vector<float>{windows[1].a, windows[1].b, windows[1].c, windows[1].d}),
                ElementsAre(0, 0, 400, 300));

    std::vector<std::string> added;
    std::vector<std::string> pageClasses;
    // The logged object is the tab, and its Page member holds the window inside. The text has the
    // caption before the slash and the name after it: the local list starts with an empty caption
    // and gets its own through SetCaption, while the other two have no name.
    for (const test::UiCall& c : test::uiCallsOf("AddPage")) {
        added.push_back(c.text);
        pageClasses.push_back(test::classNameOf(memberObject(c.other, Name("Page"))));
    }
    EXPECT_THAT(added, ElementsAre("/UBrowserLAN", "Favorites/None", "Direct Connect/None"));
    EXPECT_THAT(pageClasses,
                ElementsAre("UBrowserServerListWindow", "UBrowserFavoritesWindow", "UWindowPageWindow"));
    const std::vector<test::UiCall> pageCalls = test::uiCallsOf("AddPage");
    UObject* lan = pageCalls[0].other;
    EXPECT_EQ(memberObject(client, Name("LANPage")), lan);
    // The local list is also entered in slot 0 of FactoryWindows, as the window inside the tab and
    // not as the tab.
    EXPECT_EQ(memberObject(client, Name("FactoryWindows"), 0), memberObject(lan, Name("Page")));
    EXPECT_EQ(memberObject(client, Name("Favorites")), pageCalls[1].other);
    EXPECT_THAT(test::uiCallsOn(lan), ElementsAre("SetCaption:Local Servers"));

    UObject* direct = memberObject(pageCalls[2].other, Name("Page"));
    const std::vector<UObject*> controls = childWindows(direct);
    // The children are indexed next, so a wrong count has to stop the test here.
    ASSERT_EQ(controls.size(), 2u);
    UObject* box = controls[0];
    UObject* button = controls[1];
    EXPECT_EQ(test::classNameOf(box), "UWindowComboControl");
    EXPECT_EQ(test::classNameOf(button), "UWindowSmallButton");
    const std::vector<test::UiCall> made = test::uiCallsOf("CreateControl");
    ASSERT_EQ(made.size(), 2u);
    // The box spans 10 to 310 and the button starts at 320, which leaves a gap of 10. The button
    // ends at 384, inside the client's width of 400.
    EXPECT_THAT((std::vector<float>{made[0].a, made[0].b, made[0].c, made[0].d}),
                ElementsAre(10, 20, 300, 1));
    EXPECT_THAT((std::vector<float>{made[1].a, made[1].b, made[1].c, made[1].d}),
                ElementsAre(320, 20, 64, 16));
    EXPECT_THAT(test::uiCallsOn(box),
                ElementsAre("WindowCreated:0", "SetText:Address:",
                            "SetHelpText:Enter the address of a server, for example 192.168.1.20 or "
                            "192.168.1.20:7777, and press Enter.",
                            "SetFont:0", "SetEditable:1", "AddItem:alpha.example", "AddItem:10.0.0.1:7777"));
    // Of the control's width of 300 the edit field takes 240, which leaves 60 for the label.
    EXPECT_EQ(memberFloat(box, Name("EditBoxWidth")), 240);
    EXPECT_THAT(test::uiCallsOn(button), ElementsAre("WindowCreated:0", "SetText:Connect"));

    EXPECT_THAT(test::uiCallsOn(pages),
                ElementsAre("WindowCreated:0", "SetMultiLine:1", "CreateWindow:0", "AddPage:/UBrowserLAN",
                            "CreateWindow:0", "AddPage:Favorites/None", "CreateWindow:0",
                            "AddPage:Direct Connect/None", "GotoTab:0"));
    // The tab is chosen last, after all three pages have been added, and it is the local list that
    // opens first.
    EXPECT_EQ(calls.back().event, "GotoTab");
    EXPECT_EQ(calls.back().other, lan);
}

TEST_F(BrowserWindow, TheLocalListIsCaptionedByItsTitleElseTheLocalisedText) {
    UObject* listDefaults = objects::findClass("UBrowser.UBrowserServerListWindow")->defaultObject.get();
    UObject* clientDefaults = objects::findClass("UBrowser.UBrowserMainClientWindow")->defaultObject.get();
    // A title on the list class wins. Without one the caption is looked up by the tab's name, and
    // a name that has no entry gives a marker text with the path that was tried.
    const struct {
        const char* title;
        const char* tab;
        const char* caption;
    } cases[] = {{"Nearby Games", "UBrowserLAN", "Nearby Games"},
                 {"", "UBrowserLAN", "Local Servers"},
                 {"", "Elsewhere", "<?int?UBrowser.ServerListTitles.Elsewhere?>"}};
    for (const auto& c : cases) {
        // The defaults are class-wide and outlive a round, so each round sets both. They have to
        // be set before the client is created.
        setMemberString(listDefaults, Name("ServerListTitle"), c.title);
        setMemberString(clientDefaults, Name("LANTabName"), c.tab);
        UObject* client = createdClient();
        EXPECT_THAT(test::uiCallsOn(memberObject(client, Name("LANPage"))),
                    ElementsAre(std::string("SetCaption:") + c.caption));
    }
}

TEST_F(BrowserWindow, EnterOrConnectOpensTheAddressAndRemembersIt) {
    // An empty history lets the final comparison show exactly the addresses opened here.
    setHistory({});
    UObject* client = createdClient();
    UObject* direct = memberObject(test::uiCallsOf("AddPage")[2].other, Name("Page"));
    const std::vector<UObject*> controls = childWindows(direct);
    UObject* box = controls[0];
    UObject* button = controls[1];
    // A button of another class on the same page must work like the first one. The combo box below
    // is of the right class but on the wrong page, and must be ignored.
    UObject* bigButton = uiCreateControl(direct, "UBrowser.UBrowserBigButton", 0, 10, 10);
    // A combo box on a page window of another class.
    UObject* otherPage =
        uiCreateWindow(client, objects::findClass("UBrowser.UBrowserConnectPage"), 0, 0, 100, 100);
    UObject* otherBox = uiCreateControl(otherPage, "UWindow.UWindowComboControl", 0, 10, 1);
    setMemberString(otherBox, Name("Value"), "elsewhere");
    ASSERT_NE(bigButton, nullptr);
    ASSERT_NE(otherBox, nullptr);

    // The event must fit the control: 7 opens from the box and 2 from a button, never the other
    // way round. An empty address opens nothing.
    const struct {
        UObject* control;
        uint8_t event;
        const char* address;
        bool opens;
    } cases[] = {
        {box, 7, "first.example", true},
        {button, 2, "second.example", true},
        {bigButton, 2, "third.example", true},
        {box, 2, "no.example", false},
        {button, 7, "no.example", false},
        {box, 1, "no.example", false},
        {box, 7, "", false},
        {otherBox, 7, "elsewhere", false},
    };
    std::vector<std::string> opened;
    for (const auto& c : cases) {
        // The address goes into the page's box for the buttons too, since it is read from there
        // whichever control reports. In the otherBox case the box is filled as well, so an empty
        // address cannot be the reason for the refusal.
        setMemberString(box, Name("Value"), c.address);
        test::uiCalls().clear();
        ScriptCall::forEvent(c.control, Name("Notify")).addByte(c.event).invoke();
        ASSERT_FALSE(test::uiCalls().empty());
        // The game's own Notify runs first even for events that the hook then ignores.
        EXPECT_EQ(test::uiCalls()[0].event, "GameNotify");
        const std::vector<test::UiCall> urls = test::uiCallsOf("OpenURL");
        EXPECT_EQ(urls.size(), c.opens ? 1u : 0u) << int(c.event) << " " << c.address;
        if (c.opens) {
            // The main window is found by asking for a parent of this class, and the URL is opened
            // there and not on the page.
            EXPECT_EQ(test::uiCallsOf("GetParent").at(0).other,
                      objects::findClass("UBrowser.UBrowserMainWindow"));
        }
        for (const test::UiCall& url : urls) {
            EXPECT_EQ(url.on, mainWindow);
            opened.push_back(url.text);
        }
    }
    EXPECT_THAT(opened, ElementsAre("first.example", "second.example", "third.example"));
    // Newest first. The refused addresses must have left no trace.
    EXPECT_THAT(history(),
                ElementsAre("third.example", "second.example", "first.example", "", "", "", "", "", "", ""));
    // Saved at once, to the history's own ini.
    const ConfigFile& ini = config::fileForConfigName(Name("UBrowser"));
    EXPECT_EQ(ini.get(kHistorySection, "OpenHistory[0]"), "third.example");
    // Reads the file itself, since the ini object would give the new value even if nothing had
    // been saved. Binary mode keeps the line ends as written, which the search for \r\n relies on.
    std::ifstream saved(ini.path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("OpenHistory[2]=first.example\r\n"), std::string::npos);
}

TEST_F(BrowserWindow, TheHistoryKeepsTheTenNewestOnceEach) {
    UObject* client = createdClient();
    UObject* direct = memberObject(test::uiCallsOf("AddPage")[2].other, Name("Page"));
    UObject* box = childWindows(direct)[0];
    ASSERT_NE(client, nullptr);
    // The address goes to the front, older copies and blanks drop out, and the rest is cut to ten.
    // A new one pushes h9 out of a full list, while H9 replaces h9 and loses nothing. B.example
    // and b.example both match b.EXAMPLE, and only the new spelling stays.
    const struct {
        std::vector<std::string> before;
        const char* address;
        std::vector<std::string> after;
    } cases[] = {
        {{"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"},
         "new",
         {"new", "h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"}},
        {{"a", "B.example", "c", "b.example"},
         "b.EXAMPLE",
         {"b.EXAMPLE", "a", "c", "", "", "", "", "", "", ""}},
        {{"a", "", "c"}, "new", {"new", "a", "c", "", "", "", "", "", "", ""}},
        {{"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8", "h9"},
         "H9",
         {"H9", "h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7", "h8"}},
    };
    for (const auto& c : cases) {
        // The history changes after the window was created, so the hook has to read it at each
        // Notify and not rely on what Created put into the box.
        setHistory(c.before);
        setMemberString(box, Name("Value"), c.address);
        ScriptCall::forEvent(box, Name("Notify")).addByte(7).invoke();
        EXPECT_THAT(history(), ElementsAreArray(c.after)) << c.address;
    }
}

} // namespace
} // namespace vc
