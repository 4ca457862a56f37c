/*
 * Checks the settings record, the table that ties each settings key to a variable, and the
 * defaults. SetDefaultSettings fills the variables, ValueText turns a table row back into text
 * through whichever pointer it carries, and the result is compared with a list of expected rows.
 * Further tests cover lookup by name, copying the record, the screen geometry and the link to the
 * foundation settings. The variables are globals shared by the tests, so a test that depends on a
 * value sets it or calls SetDefaultSettings first, apart from the texts that the defaults leave
 * alone.
 */
#include "console/settings.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <set>
#include <string>

namespace {

// The value of a table row's variable as the settings file would show it, so that one table of
// expected texts checks keys, types, wiring and defaults together.
std::string ValueText(const ConfigOption& option) {
    switch (option.type) {
        case CONFIG_TEXT8:
            return option.text8 ? std::string(option.text8->Data()) : "<none>";
        case CONFIG_TEXT:
            return option.text ? std::string(option.text->ToUtf8().Data()) : "<none>";
        case CONFIG_ON_OFF:
            // An on/off row can sit on a bool or on an int. Clock uses the int, so both pointers
            // are tried before the row counts as having no variable.
            if (option.flag) return *option.flag ? "on" : "off";
            if (option.number) return *option.number ? "on" : "off";
            return "<none>";
        case CONFIG_CHARACTER:
            return std::string(1, *option.character);
        case CONFIG_COLOUR_LIST: {
            std::string text;
            // The colours are written as decimal numbers, each followed by a blank, so the
            // expected text ends in a blank too: 0x1B appears as "27 ".
            for (int i = 0; i < SCREEN_COLOUR_COUNT; ++i) text += std::to_string(option.colours[i]) + " ";
            return text;
        }
        default:
            // Plain numbers, sort orders, display modes, panel kinds and the hour mode are all
            // held in an int, so they share this branch.
            return std::to_string(*option.number);
    }
}

struct ExpectedRow {
    const char* key;
    ConfigValueType type;
    const char* value;
};

const ExpectedRow ExpectedGeneralOptions[GENERAL_OPTION_COUNT] = {
    {"AutoIndent", CONFIG_ON_OFF, "off"},
    {"AutoSave", CONFIG_ON_OFF, "off"},
    {"Background", CONFIG_TEXT, "gnome-terminal -x ! &"},
    {"BriefWordRight", CONFIG_ON_OFF, "on"},
    {"CaseFilter", CONFIG_TEXT, ""},
    {"CaseMod", CONFIG_TEXT8, "ll"},
    {"CaseModRecurse", CONFIG_ON_OFF, "off"},
    {"CaseModDirs", CONFIG_ON_OFF, "on"},
    {"CaseModFiles", CONFIG_ON_OFF, "on"},
    {"Clock", CONFIG_ON_OFF, "off"},
    {"CmdChar", CONFIG_CHARACTER, "!"},
    {"CMPContents", CONFIG_ON_OFF, "off"},
    {"CMPMask", CONFIG_TEXT, "*"},
    {"CMPSize", CONFIG_NUMBER, "0"},
    {"CMPTime", CONFIG_NUMBER, "1"},
    {"CMPUnmatched", CONFIG_ON_OFF, "on"},
    {"CodePage", CONFIG_NUMBER, "0"},
    {"Confirmations", CONFIG_NUMBER, "0"},
    {"ConsoleScrollback", CONFIG_ON_OFF, "on"},
    {"CtrlRDriveChng", CONFIG_ON_OFF, "off"},
    {"DisableInvert", CONFIG_ON_OFF, "off"},
    {"Editor", CONFIG_TEXT, ""},
    {"Editor2", CONFIG_TEXT, "editor"},
    {"EscPanelSwitch", CONFIG_ON_OFF, "off"},
    {"ExpandedTrees", CONFIG_ON_OFF, "on"},
    {"FFRootSearch", CONFIG_ON_OFF, "on"},
    {"FFRecurse", CONFIG_ON_OFF, "on"},
    {"FFCase", CONFIG_ON_OFF, "off"},
    {"FFWholeWord", CONFIG_ON_OFF, "off"},
    {"FFMultiDrive", CONFIG_ON_OFF, "off"},
    {"FFDriveList", CONFIG_TEXT8, ""},
    {"FontFamily", CONFIG_TEXT8, "DejaVu Sans Mono"},
    {"FontSize", CONFIG_NUMBER, "12"},
    {"FullScreen", CONFIG_ON_OFF, "on"},
    {"Manual", CONFIG_TEXT8, "<none>"},
    {"Hidden", CONFIG_ON_OFF, "off"},
    {"IndentWidth", CONFIG_NUMBER, "1"},
    {"KeepExtVisible", CONFIG_ON_OFF, "on"},
    {"Left", CONFIG_TEXT, ""},
    {"Right", CONFIG_TEXT, ""},
    {"LeftFilter", CONFIG_TEXT, "*"},
    {"RightFilter", CONFIG_TEXT, "*"},
    {"LeftSort", CONFIG_SORT_ORDER, "0"},
    {"RightSort", CONFIG_SORT_ORDER, "0"},
    {"LeftStyle", CONFIG_DISPLAY_MODE, "1"},
    {"RightStyle", CONFIG_DISPLAY_MODE, "1"},
    {"LeftShowing", CONFIG_ON_OFF, "on"},
    {"RightShowing", CONFIG_ON_OFF, "on"},
    {"LeftType", CONFIG_PANEL_KIND, "0"},
    {"RightType", CONFIG_PANEL_KIND, "0"},
    {"Lines", CONFIG_NUMBER, "0"},
    {"Columns", CONFIG_NUMBER, "0"},
    {"MaxHist", CONFIG_NUMBER, "500"},
    {"MouSpeed", CONFIG_NUMBER, "8"},
    {"NumLock", CONFIG_ON_OFF, "off"},
    {"OverStrike", CONFIG_ON_OFF, "off"},
    {"PathAppend", CONFIG_TEXT, ""},
    {"PathPrompt", CONFIG_ON_OFF, "on"},
    {"PMClip", CONFIG_ON_OFF, "on"},
    {"RetainCount", CONFIG_ON_OFF, "off"},
    {"Saver", CONFIG_NUMBER, "0"},
    {"ScrollDelay", CONFIG_NUMBER, "10"},
    {"Shadows", CONFIG_ON_OFF, "on"},
    {"SizeCountPause", CONFIG_ON_OFF, "off"},
    {"StartupSide", CONFIG_CHARACTER, "L"},
    {"StickyAlt", CONFIG_ON_OFF, "on"},
    {"TabWidth", CONFIG_NUMBER, "8"},
    {"TagDirs", CONFIG_ON_OFF, "off"},
    {"TextCodePage", CONFIG_NUMBER, "0"},
    {"TimeMode", CONFIG_HOUR_MODE, "12"},
    {"ThousandSep", CONFIG_ON_OFF, "off"},
    {"TranslateCP", CONFIG_TEXT8, ""},
    {"TreeDir", CONFIG_TEXT, ""},
    {"Use132", CONFIG_ON_OFF, "<none>"},
    {"Viewer", CONFIG_TEXT, ""},
    {"Viewer2", CONFIG_TEXT, "pager"},
    {"ViewerWrap", CONFIG_ON_OFF, "on"},
    {"WaitDOS", CONFIG_ON_OFF, "off"},
    {"Colours", CONFIG_COLOUR_LIST, "27 48 30 62 26 32 7 112 79 48 3 63 48 15 14 7 27 48 "},
};

TEST(Settings, EveryGeneralOptionHasItsKeyTypeAndDefaultInTableOrder) {
    SetDefaultSettings();
    for (int i = 0; i < GENERAL_OPTION_COUNT; ++i) {
        // The trace adds the key to each failure in the loop, which would otherwise name only an
        // expression with an index.
        SCOPED_TRACE(ExpectedGeneralOptions[i].key);
        EXPECT_STREQ(GeneralOptions[i].key, ExpectedGeneralOptions[i].key);
        EXPECT_EQ(GeneralOptions[i].type, ExpectedGeneralOptions[i].type);
        EXPECT_EQ(ValueText(GeneralOptions[i]), ExpectedGeneralOptions[i].value);
    }
}

// Each row must carry exactly one pointer, of the kind its variable has, and no two rows may
// share a variable; a wrongly typed pointer would write past a one-byte flag.
TEST(Settings, EveryRowPointsAtItsOwnVariableOfTheMatchingType) {
    std::set<const void*> variables;
    std::set<std::string> keys;
    for (const ConfigOption& option : GeneralOptions) {
        SCOPED_TRACE(option.key);
        std::string folded;
        // Lookup ignores case, so the keys are folded before they are compared. Two keys that
        // differ only in case would count as duplicates.
        for (const char* p = option.key; *p; ++p) folded += static_cast<char>(tolower(*p));
        EXPECT_TRUE(keys.insert(folded).second) << "duplicate key";
        // Each comparison adds 0 or 1, so the sum is the number of pointers the row carries.
        int set = (option.text8 != nullptr) + (option.text != nullptr) + (option.number != nullptr) +
                  (option.flag != nullptr) + (option.character != nullptr) + (option.colours != nullptr);
        // These two keys are the only ones allowed to have no pointer, and for them HasVariable
        // must be false.
        bool ignored = strcasecmp(option.key, "Manual") == 0 || strcasecmp(option.key, "Use132") == 0;
        EXPECT_EQ(set, ignored ? 0 : 1);
        EXPECT_EQ(option.HasVariable(), !ignored);
        if (ignored) continue;
        // The pointer is picked by the declared type and not by looking for the one that is set. A
        // row typed as text but carrying a number pointer therefore ends up with null here and
        // fails below.
        const void* variable = nullptr;
        switch (option.type) {
            case CONFIG_TEXT8:
                variable = option.text8;
                break;
            case CONFIG_TEXT:
                variable = option.text;
                break;
            case CONFIG_ON_OFF:
                // Clock is declared on/off but stored in an int, so it is the one on/off row whose
                // number pointer is expected.
                variable = strcasecmp(option.key, "Clock") == 0 ? static_cast<const void*>(option.number)
                                                                : static_cast<const void*>(option.flag);
                break;
            case CONFIG_CHARACTER:
                variable = option.character;
                break;
            case CONFIG_COLOUR_LIST:
                variable = option.colours;
                break;
            default:
                variable = option.number;
                break;
        }
        ASSERT_NE(variable, nullptr) << "pointer does not match the type";
        // The addresses are collected over the whole table. An insert that fails means that two
        // keys would write to the same variable.
        EXPECT_TRUE(variables.insert(variable).second) << "variable shared with another row";
    }
}

TEST(Settings, RowsReachTheNamedGlobals) {
    // Comparing addresses proves which global a key reaches. Equal values would not, as many
    // defaults are the same.
    EXPECT_EQ(FindGeneralOption("hidden")->flag, &Hidden);
    EXPECT_EQ(FindGeneralOption("HIDDEN")->flag, &Hidden);
    EXPECT_EQ(FindGeneralOption("Clock")->number, &Clock);
    EXPECT_EQ(FindGeneralOption("LeftFilter")->text, &LeftFilter);
    EXPECT_EQ(FindGeneralOption("rightfilter")->text, &RightFilter);
    EXPECT_EQ(FindGeneralOption("TimeMode")->number, &TimeMode);
    EXPECT_EQ(FindGeneralOption("CmdChar")->character, &CmdChar);
    EXPECT_EQ(FindGeneralOption("Colours")->colours, &ScreenColours[0]);
    EXPECT_EQ(FindGeneralOption("TranslateCP")->text8, &TranslateCP);
    // An unknown key, an empty one and a null pointer all give null, so callers need no check of
    // their own before the lookup.
    EXPECT_EQ(FindGeneralOption("d3"), nullptr);
    EXPECT_EQ(FindGeneralOption(""), nullptr);
    EXPECT_EQ(FindGeneralOption(nullptr), nullptr);
}

TEST(Settings, DefaultsWithoutASettingsFile) {
    // Both texts are given values that are no defaults, so that a reset to empty would be noticed.
    Left = L"/keep/left";
    Viewer = L"keep-viewer";
    SetDefaultSettings();
    // Texts the defaults do not list keep what they held.
    EXPECT_TRUE(Left == L"/keep/left");
    EXPECT_TRUE(Viewer == L"keep-viewer");
    EXPECT_TRUE(LeftShowing && RightShowing);
    EXPECT_EQ(LeftStyle, 1);
    EXPECT_EQ(RightStyle, 1);
    EXPECT_EQ(LeftSort, 0);
    EXPECT_EQ(RightSort, 0);
    EXPECT_TRUE(LeftFilter == L"*" && RightFilter == L"*");
    EXPECT_EQ(LeftType, 0);
    EXPECT_EQ(Clock, 0);
    EXPECT_EQ(TabWidth, 8);
    EXPECT_EQ(MaxHist, 500);
    EXPECT_EQ(CmdChar, '!');
    EXPECT_EQ(StartupSide, 'L');
    EXPECT_EQ(CodePage, 0);
    EXPECT_EQ(TextCodePage, 0);
    EXPECT_EQ(ScreenColours[COLOUR_MESSAGES], 0x70);
    EXPECT_EQ(ScreenColours[COLOUR_ERRORS], 0x4F);
}

TEST(Settings, ResetScreenColoursRestoresAllEighteen) {
    // 0x99 is none of the default colours, so an entry that the reset skips cannot pass by chance.
    for (ColourAttr& colour : ScreenColours) colour = 0x99;
    ResetScreenColours();
    // These are the values listed in decimal in the Colours row of the expected table; a changed
    // default has to be changed in both places.
    const ColourAttr expected[SCREEN_COLOUR_COUNT] = {0x1B, 0x30, 0x1E, 0x3E, 0x1A, 0x20, 0x07, 0x70, 0x4F,
                                                      0x30, 0x03, 0x3F, 0x30, 0x0F, 0x0E, 0x07, 0x1B, 0x30};
    for (int i = 0; i < SCREEN_COLOUR_COUNT; ++i) EXPECT_EQ(ScreenColours[i], expected[i]) << i;
    // The names are indexed with the same constants as the colours, so their order must stay in
    // step.
    EXPECT_STREQ(ScreenColourNames[COLOUR_HIGHLIGHT_TAGGED], "Highlight-Tagged");
    EXPECT_STREQ(ScreenColourNames[COLOUR_CLOCK], "Clock");
}

// The Configuration dialog copies the whole record and puts it back on Cancel. Texts longer than
// the inline buffers live on the heap, so a byte copy would share and later double-free them.
TEST(Settings, RecordCopiesByValue) {
    SetDefaultSettings();
    // The texts are longer than the inline buffers, which makes the copies below go through the
    // heap.
    Viewer = L"a viewer command well past twenty characters";
    FontFamily = "a font family name well past twenty bytes";
    StoredPaths[3] = L"/a/stored/path/that/is/longer/than/twenty";
    // Viewer, FontFamily, StoredPaths, TabWidth and ScreenColours are all part of ConfigData, so
    // this one assignment saves them together.
    TConfigData saved = ConfigData;

    Viewer = L"changed while the dialog ran, also long enough for the heap";
    FontFamily = "x";
    TabWidth = 3;
    ScreenColours[COLOUR_PANEL] = 0x44;
    // Writing to the live record must leave the saved copy as it was.
    EXPECT_TRUE(saved.Viewer == L"a viewer command well past twenty characters");

    // Assigning back has to replace texts that already own heap memory, and to restore the long
    // font name over the short "x".
    ConfigData = saved;
    EXPECT_TRUE(Viewer == L"a viewer command well past twenty characters");
    EXPECT_TRUE(FontFamily == "a font family name well past twenty bytes");
    EXPECT_EQ(TabWidth, 8);
    EXPECT_EQ(ScreenColours[COLOUR_PANEL], 0x1B);

    // The independence is checked in the other direction too: after the restore, a change to the
    // copy must not reach the live text.
    saved.Viewer = L"the copy changes alone";
    EXPECT_TRUE(Viewer == L"a viewer command well past twenty characters");
    EXPECT_TRUE(StoredPaths[3] == L"/a/stored/path/that/is/longer/than/twenty");
}

TEST(Settings, ScreenGeometryFollowsFullScreenAndStaysInBounds) {
    struct Case {
        int columns, rows;
        bool fullScreen;
        int wantColumns, wantRows, wantPanelHeight;
    };
    // Columns and rows are held between 1 and 1000. With FullScreen the panel height is the rows
    // less 6: 25 gives 19, 7 gives 1, and 6 would give 0 but is raised to 1. Without it the panels
    // get a little under half, 11 of 25 rows and 23 of 50, and again at least 1. The bounds are
    // applied to the rows first, so a million rows give 1000 - 6 = 994.
    const Case cases[] = {
        {80, 25, true, 80, 25, 19},   {80, 25, false, 80, 25, 11},
        {100, 50, true, 100, 50, 44}, {100, 50, false, 100, 50, 23},
        {80, 7, true, 80, 7, 1},      {80, 6, true, 80, 6, 1},
        {80, 4, false, 80, 4, 1},     {0, 0, true, 1, 1, 1},
        {-40, -3, false, 1, 1, 1},    {1000000, 1000000, true, 1000, 1000, 994},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows << " full " << c.fullScreen);
        // FullScreen must be set before the call, because the panel height is worked out from it
        // there and does not follow a later change.
        FullScreen = c.fullScreen;
        SetScreenGeometry(c.columns, c.rows);
        EXPECT_EQ(ScreenColumns, c.wantColumns);
        EXPECT_EQ(ScreenRows, c.wantRows);
        EXPECT_EQ(PanelHeight, c.wantPanelHeight);
    }
}

// The counter is at namespace scope so that the hook's lambda needs no capture.
int archiverDefaultsCalls = 0;

TEST(Settings, DefaultsFeedTheArchiverHookAndTheFoundation) {
    SetDefaultArchiverCommandsHook = [] { ++archiverDefaultsCalls; };
    SetDefaultSettings();
    // The hook is removed at once, so that later calls of SetDefaultSettings do not reach it.
    SetDefaultArchiverCommandsHook = nullptr;
    EXPECT_EQ(archiverDefaultsCalls, 1);

    // SetDefaultSettings has also connected the foundation to these settings, so the defaults can
    // be read back through it.
    EXPECT_EQ(CurrentFoundationSettings().TextCodePage, 0);
    EXPECT_TRUE(CurrentFoundationSettings().BriefWordRight);
    // The foundation sees later changes without another call.
    TextCodePage = 1251;
    BriefWordRight = false;
    EXPECT_EQ(CurrentFoundationSettings().TextCodePage, 1251);
    EXPECT_FALSE(CurrentFoundationSettings().BriefWordRight);
    EXPECT_EQ(CurrentFoundationSettings().ThousandsSeparator, ',');
    // The provider is shared by the whole process, so the connection is cut again at the end.
    SetFoundationSettingsProvider(nullptr);
}

}  // namespace
