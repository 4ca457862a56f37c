#pragma once

// Every setting of the program is a global variable named after its key in yv.ini. They all live
// in one record, ConfigData, so that a dialog can copy the whole set and put it back on Cancel;
// each name below is a reference to its field of that record. The record holds strings: copy it
// by assignment, never as raw bytes.

#include <cstdint>

#include "console/cell.h"
#include "foundation/estring.h"
#include "foundation/foundation_settings.h"
#include "foundation/westring.h"

enum { SCREEN_COLOUR_COUNT = 18, STORED_PATH_COUNT = 10, GENERAL_OPTION_COUNT = 79 };

// Indexes into ScreenColours, in the order of the Colours key and the Colours dialog.
enum ScreenColourIndex {
    COLOUR_PANEL,
    COLOUR_HIGHLIGHT,
    COLOUR_TAGGED,
    COLOUR_HIGHLIGHT_TAGGED,
    COLOUR_DIRECTORIES,
    COLOUR_DIRECTORY_HIGH,
    COLOUR_COMMAND_LINE,
    COLOUR_MESSAGES,
    COLOUR_ERRORS,
    COLOUR_INPUT_FIELDS,
    COLOUR_SCREEN_SAVER,
    COLOUR_MENU,
    COLOUR_MENU_BAR,
    COLOUR_MENU_HIGHLIGHT,
    COLOUR_MENU_QUICK_KEY,
    COLOUR_DISABLED_MENU,
    COLOUR_FILE_VIEWER,
    COLOUR_CLOCK,
};

struct TConfigData {
    Westring ExplicitIniPath;
    int ScreenRows = 0;
    int ScreenColumns = 0;
    int Lines = 0;
    int Columns = 0;
    int PanelHeight = 0;
    Westring Viewer;
    Westring Viewer2;
    Westring Editor;
    Westring Editor2;
    Westring Left;
    Westring Right;
    bool NumLock = false;
    int MouSpeed = 0;
    Westring Background;
    bool Hidden = false;
    int Clock = 0;
    int TimeMode = 0;
    int Saver = 0;
    int ScrollDelay = 0;
    int LeftSort = 0;
    int RightSort = 0;
    int LeftStyle = 0;
    int RightStyle = 0;
    int LeftType = 0;
    int RightType = 0;
    bool FullScreen = false;
    Westring LeftFilter;
    Westring RightFilter;
    bool PathPrompt = false;
    ColourAttr Colours[SCREEN_COLOUR_COUNT] = {};
    int Confirmations = 0;
    Westring TreeDir;
    int CodePage = 0;
    bool LeftShowing = false;
    bool RightShowing = false;
    bool AutoSave = false;
    bool StickyAlt = false;
    bool TagDirs = false;
    bool PMClip = false;
    Westring CaseFilter;
    bool Shadows = false;
    bool ThousandSep = false;
    bool AutoIndent = false;
    bool OverStrike = false;
    bool CtrlRDriveChng = false;
    bool FFRootSearch = false;
    bool FFRecurse = false;
    bool FFCase = false;
    bool FFWholeWord = false;
    bool FFMultiDrive = false;
    Estring FFDriveList;
    bool EscPanelSwitch = false;
    bool WaitDOS = false;
    char CmdChar = 0;
    bool SizeCountPause = false;
    bool BriefWordRight = false;
    bool RetainCount = false;
    bool ViewerWrap = false;
    Westring PathAppend;
    Estring CaseMod;
    bool CaseModRecurse = false;
    bool CaseModDirs = false;
    bool CaseModFiles = false;
    char StartupSide = 0;
    bool DisableInvert = false;
    int TabWidth = 0;
    int IndentWidth = 0;
    int CMPTime = 0;
    int CMPSize = 0;
    bool CMPContents = false;
    bool CMPUnmatched = false;
    Westring CMPMask;
    Estring TranslateCP;
    bool KeepExtVisible = false;
    int MaxHist = 0;
    bool ExpandedTrees = false;
    int FontSize = 0;
    Estring FontFamily;
    bool ConsoleScrollback = false;
    int TextCodePage = 0;
};

extern TConfigData ConfigData;

// The variables under their own names. The references are constant expressions, so reading a
// setting costs no more than reading a plain global.
inline constexpr Westring& ExplicitIniPath = ConfigData.ExplicitIniPath;
inline constexpr int& ScreenRows = ConfigData.ScreenRows;
inline constexpr int& ScreenColumns = ConfigData.ScreenColumns;
inline constexpr int& Lines = ConfigData.Lines;
inline constexpr int& Columns = ConfigData.Columns;
inline constexpr int& PanelHeight = ConfigData.PanelHeight;
inline constexpr Westring& Viewer = ConfigData.Viewer;
inline constexpr Westring& Viewer2 = ConfigData.Viewer2;
inline constexpr Westring& Editor = ConfigData.Editor;
inline constexpr Westring& Editor2 = ConfigData.Editor2;
inline constexpr Westring& Left = ConfigData.Left;
inline constexpr Westring& Right = ConfigData.Right;
inline constexpr bool& NumLock = ConfigData.NumLock;
inline constexpr int& MouSpeed = ConfigData.MouSpeed;
inline constexpr Westring& Background = ConfigData.Background;
inline constexpr bool& Hidden = ConfigData.Hidden;
inline constexpr int& Clock = ConfigData.Clock;
inline constexpr int& TimeMode = ConfigData.TimeMode;
inline constexpr int& Saver = ConfigData.Saver;
inline constexpr int& ScrollDelay = ConfigData.ScrollDelay;
inline constexpr int& LeftSort = ConfigData.LeftSort;
inline constexpr int& RightSort = ConfigData.RightSort;
inline constexpr int& LeftStyle = ConfigData.LeftStyle;
inline constexpr int& RightStyle = ConfigData.RightStyle;
inline constexpr int& LeftType = ConfigData.LeftType;
inline constexpr int& RightType = ConfigData.RightType;
inline constexpr bool& FullScreen = ConfigData.FullScreen;
inline constexpr Westring& LeftFilter = ConfigData.LeftFilter;
inline constexpr Westring& RightFilter = ConfigData.RightFilter;
inline constexpr bool& PathPrompt = ConfigData.PathPrompt;
inline constexpr ColourAttr (&ScreenColours)[SCREEN_COLOUR_COUNT] = ConfigData.Colours;
inline constexpr int& Confirmations = ConfigData.Confirmations;
inline constexpr Westring& TreeDir = ConfigData.TreeDir;
inline constexpr int& CodePage = ConfigData.CodePage;
inline constexpr bool& LeftShowing = ConfigData.LeftShowing;
inline constexpr bool& RightShowing = ConfigData.RightShowing;
inline constexpr bool& AutoSave = ConfigData.AutoSave;
inline constexpr bool& StickyAlt = ConfigData.StickyAlt;
inline constexpr bool& TagDirs = ConfigData.TagDirs;
inline constexpr bool& PMClip = ConfigData.PMClip;
inline constexpr Westring& CaseFilter = ConfigData.CaseFilter;
inline constexpr bool& Shadows = ConfigData.Shadows;
inline constexpr bool& ThousandSep = ConfigData.ThousandSep;
inline constexpr bool& AutoIndent = ConfigData.AutoIndent;
inline constexpr bool& OverStrike = ConfigData.OverStrike;
inline constexpr bool& CtrlRDriveChng = ConfigData.CtrlRDriveChng;
inline constexpr bool& FFRootSearch = ConfigData.FFRootSearch;
inline constexpr bool& FFRecurse = ConfigData.FFRecurse;
inline constexpr bool& FFCase = ConfigData.FFCase;
inline constexpr bool& FFWholeWord = ConfigData.FFWholeWord;
inline constexpr bool& FFMultiDrive = ConfigData.FFMultiDrive;
inline constexpr Estring& FFDriveList = ConfigData.FFDriveList;
inline constexpr bool& EscPanelSwitch = ConfigData.EscPanelSwitch;
inline constexpr bool& WaitDOS = ConfigData.WaitDOS;
inline constexpr char& CmdChar = ConfigData.CmdChar;
inline constexpr bool& SizeCountPause = ConfigData.SizeCountPause;
inline constexpr bool& BriefWordRight = ConfigData.BriefWordRight;
inline constexpr bool& RetainCount = ConfigData.RetainCount;
inline constexpr bool& ViewerWrap = ConfigData.ViewerWrap;
inline constexpr Westring& PathAppend = ConfigData.PathAppend;
inline constexpr Estring& CaseMod = ConfigData.CaseMod;
inline constexpr bool& CaseModRecurse = ConfigData.CaseModRecurse;
inline constexpr bool& CaseModDirs = ConfigData.CaseModDirs;
inline constexpr bool& CaseModFiles = ConfigData.CaseModFiles;
inline constexpr char& StartupSide = ConfigData.StartupSide;
inline constexpr bool& DisableInvert = ConfigData.DisableInvert;
inline constexpr int& TabWidth = ConfigData.TabWidth;
inline constexpr int& IndentWidth = ConfigData.IndentWidth;
inline constexpr int& CMPTime = ConfigData.CMPTime;
inline constexpr int& CMPSize = ConfigData.CMPSize;
inline constexpr bool& CMPContents = ConfigData.CMPContents;
inline constexpr bool& CMPUnmatched = ConfigData.CMPUnmatched;
inline constexpr Westring& CMPMask = ConfigData.CMPMask;
inline constexpr Estring& TranslateCP = ConfigData.TranslateCP;
inline constexpr bool& KeepExtVisible = ConfigData.KeepExtVisible;
inline constexpr int& MaxHist = ConfigData.MaxHist;
inline constexpr bool& ExpandedTrees = ConfigData.ExpandedTrees;
inline constexpr int& FontSize = ConfigData.FontSize;
inline constexpr Estring& FontFamily = ConfigData.FontFamily;
inline constexpr bool& ConsoleScrollback = ConfigData.ConsoleScrollback;
inline constexpr int& TextCodePage = ConfigData.TextCodePage;

// The Stored Paths slots 0 to 9 (keys d0 to d9); kept beside the record, not in it.
extern Westring StoredPaths[STORED_PATH_COUNT];

// The names of the screen colours as the Colours dialog lists them.
extern const char* const ScreenColourNames[SCREEN_COLOUR_COUNT];

// How the value of a "[General Options]" key is read and written.
enum ConfigValueType {
    CONFIG_TEXT8 = 0,         // Estring, the bytes as they stand
    CONFIG_TEXT = 1,          // Westring, UTF-8 in the file
    CONFIG_NUMBER = 2,        // int, decimal
    CONFIG_ON_OFF = 3,        // bool (int for Clock), "on" or "off"
    CONFIG_CHARACTER = 4,     // char, one byte
    CONFIG_HOUR_MODE = 5,     // int, 12 or 24
    CONFIG_SORT_ORDER = 6,    // int, a sort keyword
    CONFIG_DISPLAY_MODE = 7,  // int, a display-mode keyword
    CONFIG_PANEL_KIND = 8,    // int, "files" or "info"
    CONFIG_COLOUR_LIST = 9,   // the 18 ScreenColours
};

// One row of GeneralOptions. Exactly the pointer that matches the variable's own type is set:
// number for the int kinds, and also for Clock, an on/off setting kept in an int field; flag for
// every other on/off row. A row without a variable (Manual, Use132) has none set.
struct ConfigOption {
    const char* key;
    ConfigValueType type;
    Estring* text8;
    Westring* text;
    int* number;
    bool* flag;
    char* character;
    ColourAttr* colours;

    bool HasVariable() const { return text8 || text || number || flag || character || colours; }
};

// The keys of "[General Options]" in the order in which they are written.
extern const ConfigOption GeneralOptions[GENERAL_OPTION_COUNT];

// The row of a key, matched without regard to case; null when the table has none.
const ConfigOption* FindGeneralOption(const char* key);

// Gives every setting that has a default its default, resets the screen colours, fills the
// archiver commands (through the hook below) and hands the foundation its settings.
void SetDefaultSettings();

// Copies the 18 default colours into ScreenColours.
void ResetScreenColours();

// Stores the console size into ScreenColumns and ScreenRows and derives PanelHeight from it and
// the FullScreen setting. Sizes outside the console's bounds (ConsoleCore) are brought inside
// them; PanelHeight is at least 1.
void SetScreenGeometry(int columns, int rows);

// What the foundation reads of the settings: the live TextCodePage and BriefWordRight; the
// locale's values keep the foundation's defaults (start-up may wrap this to add them).
FoundationSettings SettingsForFoundation();

// Called after loading when the NumLock setting is on; there is nothing to switch on this
// platform.
void NumLockHook();

// The archiver commands live in a higher layer; it installs its defaults step here at start-up.
extern void (*SetDefaultArchiverCommandsHook)();
