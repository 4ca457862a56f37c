/*
 * Defines the settings record and the table that ties each ini key to its field, and gives the
 * settings their default values. The rows of GeneralOptions hold pointers into ConfigData, so a
 * value stored through a row is at once visible through the reference to that field.
 * SetDefaultSettings assigns the fields, resets the colours, runs the archiver hook and registers
 * SettingsForFoundation. SetScreenGeometry uses FullScreen as it stands at the call, so it has to
 * run again when that setting changes.
 */
#include "console/settings.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

#include "console/console_core.h"

// Until SetDefaultSettings runs, numbers are 0 and flags false, which for many settings is not the
// default: TabWidth starts at 0 and becomes 8.
TConfigData ConfigData;
Westring StoredPaths[STORED_PATH_COUNT];
void (*SetDefaultArchiverCommandsHook)() = nullptr;

const char* const ScreenColourNames[SCREEN_COLOUR_COUNT] = {
    "Panel",        "Highlight",      "Tagged",         "Highlight-Tagged", "Directories",  "Directory High",
    "Command Line", "Messages",       "Errors",         "Input Fields",     "Screen Saver", "Menu",
    "Menu Bar",     "Menu Highlight", "Menu Quick Key", "Disabled Menu",    "File Viewer",  "Clock",
};

namespace {

// The position ties a colour to its name and its ScreenColourIndex: entry 8 is 0x4F, named Errors,
// COLOUR_ERRORS. With the size fixed, a missing entry would still compile: the entries after the
// gap would shift by one and the last would be 0.
const ColourAttr DefaultScreenColours[SCREEN_COLOUR_COUNT] = {
    0x1B, 0x30, 0x1E, 0x3E, 0x1A, 0x20, 0x07, 0x70, 0x4F,
    0x30, 0x03, 0x3F, 0x30, 0x0F, 0x0E, 0x07, 0x1B, 0x30,
};

// One builder per value type, each taking only the pointer type that the type stores, so a row
// whose variable does not match its type does not compile.
constexpr ConfigOption Text8(const char* key, Estring* v) {
    // The six pointers follow the field order of ConfigOption: text8, text, number, flag,
    // character, colours. They have different types, so a pointer put in the wrong position does
    // not compile.
    return {key, CONFIG_TEXT8, v, nullptr, nullptr, nullptr, nullptr, nullptr};
}
constexpr ConfigOption Text(const char* key, Westring* v) {
    return {key, CONFIG_TEXT, nullptr, v, nullptr, nullptr, nullptr, nullptr};
}
// Several value types share an int, so the type comes from the caller. The compiler checks only
// the storage and cannot tell a sort order from a panel kind.
constexpr ConfigOption Int(const char* key, ConfigValueType type, int* v) {
    return {key, type, nullptr, nullptr, v, nullptr, nullptr, nullptr};
}
constexpr ConfigOption Number(const char* key, int* v) {
    return Int(key, CONFIG_NUMBER, v);
}
constexpr ConfigOption OnOff(const char* key, bool* v) {
    return {key, CONFIG_ON_OFF, nullptr, nullptr, nullptr, v, nullptr, nullptr};
}
constexpr ConfigOption Character(const char* key, char* v) {
    return {key, CONFIG_CHARACTER, nullptr, nullptr, nullptr, nullptr, v, nullptr};
}
// Only an array of exactly SCREEN_COLOUR_COUNT entries fits. The row keeps just a pointer to the
// first, so the length has to come from the constant.
constexpr ConfigOption ColourList(const char* key, ColourAttr (&v)[SCREEN_COLOUR_COUNT]) {
    return {key, CONFIG_COLOUR_LIST, nullptr, nullptr, nullptr, nullptr, nullptr, v};
}
// The key stays known to FindGeneralOption, but HasVariable() is false for the row, so code that
// walks the table must ask before it follows a pointer.
constexpr ConfigOption Ignored(const char* key, ConfigValueType type) {
    return {key, type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

// A new row needs GENERAL_OPTION_COUNT raised with it: one row too many does not compile, while a
// count too high leaves a last row with a null key, which FindGeneralOption would hand to
// strcasecmp.
const ConfigOption GeneralOptions[GENERAL_OPTION_COUNT] = {
    OnOff("AutoIndent", &ConfigData.AutoIndent),
    OnOff("AutoSave", &ConfigData.AutoSave),
    Text("Background", &ConfigData.Background),
    OnOff("BriefWordRight", &ConfigData.BriefWordRight),
    Text("CaseFilter", &ConfigData.CaseFilter),
    Text8("CaseMod", &ConfigData.CaseMod),
    OnOff("CaseModRecurse", &ConfigData.CaseModRecurse),
    OnOff("CaseModDirs", &ConfigData.CaseModDirs),
    OnOff("CaseModFiles", &ConfigData.CaseModFiles),
    // Clock is an on/off setting kept in an int field.
    Int("Clock", CONFIG_ON_OFF, &ConfigData.Clock),
    Character("CmdChar", &ConfigData.CmdChar),
    OnOff("CMPContents", &ConfigData.CMPContents),
    Text("CMPMask", &ConfigData.CMPMask),
    Number("CMPSize", &ConfigData.CMPSize),
    Number("CMPTime", &ConfigData.CMPTime),
    OnOff("CMPUnmatched", &ConfigData.CMPUnmatched),
    Number("CodePage", &ConfigData.CodePage),
    Number("Confirmations", &ConfigData.Confirmations),
    OnOff("ConsoleScrollback", &ConfigData.ConsoleScrollback),
    OnOff("CtrlRDriveChng", &ConfigData.CtrlRDriveChng),
    OnOff("DisableInvert", &ConfigData.DisableInvert),
    Text("Editor", &ConfigData.Editor),
    Text("Editor2", &ConfigData.Editor2),
    OnOff("EscPanelSwitch", &ConfigData.EscPanelSwitch),
    OnOff("ExpandedTrees", &ConfigData.ExpandedTrees),
    OnOff("FFRootSearch", &ConfigData.FFRootSearch),
    OnOff("FFRecurse", &ConfigData.FFRecurse),
    OnOff("FFCase", &ConfigData.FFCase),
    OnOff("FFWholeWord", &ConfigData.FFWholeWord),
    OnOff("FFMultiDrive", &ConfigData.FFMultiDrive),
    Text8("FFDriveList", &ConfigData.FFDriveList),
    Text8("FontFamily", &ConfigData.FontFamily),
    Number("FontSize", &ConfigData.FontSize),
    OnOff("FullScreen", &ConfigData.FullScreen),
    Ignored("Manual", CONFIG_TEXT8),
    OnOff("Hidden", &ConfigData.Hidden),
    Number("IndentWidth", &ConfigData.IndentWidth),
    OnOff("KeepExtVisible", &ConfigData.KeepExtVisible),
    Text("Left", &ConfigData.Left),
    Text("Right", &ConfigData.Right),
    Text("LeftFilter", &ConfigData.LeftFilter),
    Text("RightFilter", &ConfigData.RightFilter),
    Int("LeftSort", CONFIG_SORT_ORDER, &ConfigData.LeftSort),
    Int("RightSort", CONFIG_SORT_ORDER, &ConfigData.RightSort),
    Int("LeftStyle", CONFIG_DISPLAY_MODE, &ConfigData.LeftStyle),
    Int("RightStyle", CONFIG_DISPLAY_MODE, &ConfigData.RightStyle),
    OnOff("LeftShowing", &ConfigData.LeftShowing),
    OnOff("RightShowing", &ConfigData.RightShowing),
    Int("LeftType", CONFIG_PANEL_KIND, &ConfigData.LeftType),
    Int("RightType", CONFIG_PANEL_KIND, &ConfigData.RightType),
    Number("Lines", &ConfigData.Lines),
    Number("Columns", &ConfigData.Columns),
    Number("MaxHist", &ConfigData.MaxHist),
    Number("MouSpeed", &ConfigData.MouSpeed),
    OnOff("NumLock", &ConfigData.NumLock),
    OnOff("OverStrike", &ConfigData.OverStrike),
    Text("PathAppend", &ConfigData.PathAppend),
    OnOff("PathPrompt", &ConfigData.PathPrompt),
    OnOff("PMClip", &ConfigData.PMClip),
    OnOff("RetainCount", &ConfigData.RetainCount),
    Number("Saver", &ConfigData.Saver),
    Number("ScrollDelay", &ConfigData.ScrollDelay),
    OnOff("Shadows", &ConfigData.Shadows),
    OnOff("SizeCountPause", &ConfigData.SizeCountPause),
    Character("StartupSide", &ConfigData.StartupSide),
    OnOff("StickyAlt", &ConfigData.StickyAlt),
    Number("TabWidth", &ConfigData.TabWidth),
    OnOff("TagDirs", &ConfigData.TagDirs),
    Number("TextCodePage", &ConfigData.TextCodePage),
    Int("TimeMode", CONFIG_HOUR_MODE, &ConfigData.TimeMode),
    OnOff("ThousandSep", &ConfigData.ThousandSep),
    Text8("TranslateCP", &ConfigData.TranslateCP),
    Text("TreeDir", &ConfigData.TreeDir),
    Ignored("Use132", CONFIG_ON_OFF),
    Text("Viewer", &ConfigData.Viewer),
    Text("Viewer2", &ConfigData.Viewer2),
    OnOff("ViewerWrap", &ConfigData.ViewerWrap),
    OnOff("WaitDOS", &ConfigData.WaitDOS),
    ColourList("Colours", ConfigData.Colours),
};

// Compares row by row and returns a pointer into the constant table, which stays valid for the
// whole run and must not be freed. The key "codepage" finds the CodePage row.
const ConfigOption* FindGeneralOption(const char* key) {
    if (!key) return nullptr;
    for (const ConfigOption& option : GeneralOptions)
        if (strcasecmp(option.key, key) == 0) return &option;
    return nullptr;
}

void ResetScreenColours() {
    std::copy(std::begin(DefaultScreenColours), std::end(DefaultScreenColours), ScreenColours);
}

// Has to run before saved settings are loaded, since it overwrites what it sets. Some fields are
// left as they are, among them Viewer, Editor, Left, Right, CaseFilter and TreeDir, so a second
// call keeps their current values.
void SetDefaultSettings() {
    AutoIndent = false;
    AutoSave = false;
    Background = L"gnome-terminal -x ! &";
    BriefWordRight = true;
    CaseMod = "ll";
    CaseModRecurse = false;
    CaseModDirs = true;
    CaseModFiles = true;
    Clock = 0;
    CmdChar = '!';
    CMPContents = false;
    CMPMask = L"*";
    CMPSize = 0;
    CMPTime = 1;
    CMPUnmatched = true;
    CodePage = 0;
    Confirmations = 0;
    ConsoleScrollback = true;
    CtrlRDriveChng = false;
    DisableInvert = false;
    Editor2 = L"editor";
    EscPanelSwitch = false;
    ExpandedTrees = true;
    FFRootSearch = true;
    FFRecurse = true;
    FFCase = false;
    FFWholeWord = false;
    FFMultiDrive = false;
    FontFamily = "DejaVu Sans Mono";
    FontSize = 12;
    FullScreen = true;
    Hidden = false;
    IndentWidth = 1;
    KeepExtVisible = true;
    LeftFilter = L"*";
    RightFilter = L"*";
    LeftSort = 0;  // name
    RightSort = 0;
    LeftStyle = 1;  // full
    RightStyle = 1;
    LeftShowing = true;
    RightShowing = true;
    LeftType = 0;  // files
    RightType = 0;
    Lines = 0;
    Columns = 0;
    MaxHist = 500;
    MouSpeed = 8;
    NumLock = false;
    OverStrike = false;
    PathPrompt = true;
    PMClip = true;
    RetainCount = false;
    Saver = 0;
    ScrollDelay = 10;
    Shadows = true;
    SizeCountPause = false;
    StartupSide = 'L';
    StickyAlt = true;
    TabWidth = 8;
    TagDirs = false;
    TextCodePage = 0;
    TimeMode = 12;
    ThousandSep = false;
    Viewer2 = L"pager";
    ViewerWrap = true;
    WaitDOS = false;
    ResetScreenColours();
    if (SetDefaultArchiverCommandsHook) SetDefaultArchiverCommandsHook();
    // Hands over the function and not the values, so the foundation can ask again after a setting
    // has changed.
    SetFoundationSettingsProvider(SettingsForFoundation);
}

// The result is a snapshot: a later change of TextCodePage or BriefWordRight shows only in the
// next call.
FoundationSettings SettingsForFoundation() {
    FoundationSettings settings;
    settings.TextCodePage = TextCodePage;
    settings.BriefWordRight = BriefWordRight;
    return settings;
}

void SetScreenGeometry(int columns, int rows) {
    // Copies of the bounds: std::clamp takes references, and the class constants have no storage.
    const int minColumns = ConsoleCore::kMinColumns, maxColumns = ConsoleCore::kMaxColumns;
    const int minRows = ConsoleCore::kMinRows, maxRows = ConsoleCore::kMaxRows;
    ScreenColumns = std::clamp(columns, minColumns, maxColumns);
    ScreenRows = std::clamp(rows, minRows, maxRows);
    // With 25 rows the panels get 25 - 6 = 19 when FullScreen is on, otherwise 25 - 12 - 2 = 11:
    // the division rounds down, so the odd row goes to the panel.
    PanelHeight = FullScreen ? ScreenRows - 6 : ScreenRows - ScreenRows / 2 - 2;
    if (PanelHeight < 1) PanelHeight = 1;
}

void NumLockHook() {}
