#include "shell/settings_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archives/archiver_commands.h"
#include "console/console.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/atomic_replace.h"
#include "foundation/environment.h"
#include "foundation/file_system.h"
#include "foundation/line_reader.h"
#include "foundation/paths.h"
#include "foundation/wildcard.h"
#include "panels/associations.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "shell/commands/run_commands.h"
#include "shell/program_files.h"

const char* const IniSectionHeaders[INI_SECTION_COUNT] = {
    "[Archiver:ZIP]",        "[Archiver:RAR]",   "[Archiver:LHARC]",    "[Archiver:ARJ]",
    "[Archiver:ACE]",        "[Archiver:HA]",    "[Archiver:GZIP]",     "[Archiver:TAR]",
    "[Archiver:7ZIP]",       "[Archiver:BZIP2]", "[Associations]",      "[Viewer Associations]",
    "[Editor Associations]", "[Colours]",        "[Directory Colours]", "[Environment]",
    "[General Options]",
};

int IniLinesRead = 0;

namespace {

// The association sets by section, from "[Associations]" to "[Directory Colours]".
AssociationSet* const kAssociationSets[] = {&Associations, &ViewerAssociations, &EditorAssociations,
                                            &ColourAssociations, &DirectoryColourAssociations};
// The replacement file's name ends in this, so that one left by a crash can be recognised.
constexpr char kTemporarySuffix[] = "!!!";

const char* const kSortKeywords[] = {"name",  "extension",  "time",  "size", "unsorted",
                                     "rname", "rextension", "rtime", "rsize"};
const char* const kStyleKeywords[] = {"brief", "full", "wide", "briefwide", "unix", "tree"};

// Bounds for the values that size the console or pace a loop; beyond them a typing error in the
// file would make the program unusable.
constexpr int kMaxScreenSize = 1000;
// The console the panels, the command line and the key bar need at the least; more than 250 rows
// is taken for a typing error and gives the least as well.
constexpr int kMinScreenRows = 25, kMaxScreenRows = 250, kMinScreenColumns = 80;
constexpr int kMinFontSize = 4, kMaxFontSize = 96;
constexpr int kMaxScrollDelay = 1000;

void ShowFileError(int error) {
    ShowMessageBox(ErrorText(error), GetProgramFilePath(IniFile, 0).Data(), 0);
}

// The problems of one reading of the file, reported together when it ends: a damaged file must
// not stop the start with a box per line. Outside a reading (ParseIniLine called on its own) each
// problem is shown at once.
struct LoadProblems {
    bool collecting = false;
    int lineNumber = 0;  // of the line being read, counted from 1
    int count = 0;
    std::vector<Westring> first;  // the first few, with their line numbers
    Westring onlyText, onlySecond;  // the problem as it is shown when it is the only one
};
LoadProblems Problems;
constexpr size_t kProblemsListed = 3;
// The longest line a settings file holds: the longest string the kernel passes to a child as one
// variable of its environment (MAX_ARG_STRLEN), far more than any path, command or pattern. A longer
// line is read past, not kept, and reported as damaged.
constexpr size_t kMaxLineBytes = 128 * 1024;
constexpr int kLongestKeyShown = 40;

void ReportProblem(const Westring& text, const Westring& second) {
    if (!Problems.collecting) {
        ShowMessageBox(text, second.Data(), 0);
        return;
    }
    if (Problems.count++ == 0) {
        Problems.onlyText = text;
        Problems.onlySecond = second;
    }
    if (Problems.first.size() < kProblemsListed) {
        Westring listed = text;
        // The bad-directive text names its line already.
        if (listed.Find(L", line ") < 0)
            listed += Westring(L", line ") + Westring(Estring::FromLong(Problems.lineNumber));
        Problems.first.push_back(listed);
    }
}

void ShowCollectedProblems() {
    if (Problems.count == 1) {
        ShowMessageBox(Problems.onlyText, Problems.onlySecond.Data(), 0);
    } else if (Problems.count > 1) {
        Westring text;
        for (const Westring& problem : Problems.first) {
            if (text.Length() > 0) text += L"; ";
            text += problem;
        }
        const int more = Problems.count - static_cast<int>(Problems.first.size());
        if (more > 0) text += Westring(L"; and ") + Westring(Estring::FromLong(more)) + Westring(L" more");
        ShowMessageBox(text, GetProgramFilePath(IniFile, 0).Data(), 0);
    }
    Problems = LoadProblems();
}

// What a file was when its problems were last reported: a reload of the same file reports them
// no more (every save reloads).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    struct timespec modified = {0, 0};
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};
FileIdentity LastReported;

// A line holding a NUL byte or another control character (a tab aside) is no line of a settings
// file: damaged or not text at all.
bool IsDamagedLine(const std::string& line) {
    for (unsigned char c : line)
        if (c < 0x20 && c != '\t') return true;
    return false;
}

void StoreColourList(const char* value) {
    const char* text = value;
    for (int entry = 0; entry < SCREEN_COLOUR_COUNT; entry++) {
        ScreenColours[entry] = static_cast<ColourAttr>(strtol(text, nullptr, 10) & 0xFF);
        const char* blank = strchr(text, ' ');
        if (!blank) break;
        text = blank + 1;
        while (isspace(static_cast<unsigned char>(*text))) text++;
    }
}

// A number beyond an int is brought to the nearest end of its range, as the dialogs' number fields
// do: cut to 32 bits, 4294967296 would read as 0.
int ClampedNumber(const char* text) {
    const long number = strtol(text, nullptr, 10);  // LONG_MAX or LONG_MIN beyond a long
    return static_cast<int>(std::clamp<long>(number, INT_MIN, INT_MAX));
}

// A text value is kept as it stands after the separator, its trailing blanks part of it (a
// command's "-@ < " must stay so through every save); a word or a number is read without them.
void StoreOption(const ConfigOption& option, const char* rawValue) {
    std::string trimmed(rawValue);
    TrimSpaces(trimmed.data());
    const char* value = trimmed.c_str();
    switch (option.type) {
        case CONFIG_TEXT8:
            *option.text8 = rawValue;
            break;
        case CONFIG_TEXT:
            *option.text = Westring(rawValue);
            break;
        case CONFIG_NUMBER:
            *option.number = ClampedNumber(value);
            break;
        case CONFIG_ON_OFF: {
            const bool on = strcasecmp(value, "on") == 0;
            if (option.number)
                *option.number = on;
            else
                *option.flag = on;
            break;
        }
        case CONFIG_CHARACTER:
            *option.character = value[0];
            break;
        case CONFIG_HOUR_MODE:
            *option.number = strcmp(value, "24") == 0 ? 24 : 12;
            break;
        case CONFIG_SORT_ORDER:
            *option.number = ParseSortKeyword(value);
            break;
        case CONFIG_DISPLAY_MODE:
            *option.number = ParsePanelStyle(value);
            break;
        case CONFIG_PANEL_KIND:
            *option.number = ParsePanelType(value);
            break;
        case CONFIG_COLOUR_LIST:
            StoreColourList(value);
            break;
    }
}

Estring OptionValueText(const ConfigOption& option) {
    switch (option.type) {
        case CONFIG_TEXT8:
            return *option.text8;
        case CONFIG_TEXT:
            return option.text->ToUtf8();
        case CONFIG_NUMBER:
        case CONFIG_HOUR_MODE:
            return Estring::FromLong(*option.number);
        case CONFIG_ON_OFF:
            return (option.number ? *option.number != 0 : *option.flag) ? "on" : "off";
        case CONFIG_CHARACTER: {
            Estring text;
            if (*option.character) text += *option.character;
            return text;
        }
        case CONFIG_SORT_ORDER: {
            const int order = *option.number;
            if (order == kSortReversed + kSortUnsorted) return "unsorted";
            return order >= 0 && order < 9 ? kSortKeywords[order] : kSortKeywords[0];
        }
        case CONFIG_DISPLAY_MODE: {
            const int style = *option.number;
            return style >= 0 && style < 6 ? kStyleKeywords[style] : kStyleKeywords[kModeFull];
        }
        case CONFIG_PANEL_KIND:
            return *option.number == 1 ? "info" : "files";
        case CONFIG_COLOUR_LIST: {
            Estring text;
            for (int i = 0; i < SCREEN_COLOUR_COUNT; i++) {
                text += Estring::FromLong(option.colours[i]);
                text += ' ';
            }
            return text;
        }
    }
    return Estring();
}

// An archiver line: the key names one of the seven commands of that archive type.
void ParseArchiverLine(int type, const char* key, const char* value) {
    for (int field = 0; field < ArchiverCommands::kFieldCount; field++)
        if (strcasecmp(key, ArchiverFieldKeys[field]) == 0) {
            ArchiverCommandTable[type].Field(field) = UpgradedArchiverCommand(type, field, value);
            return;
        }
}

void ParseEnvironmentLine(const char* key, const char* value) {
    Westring expanded(value);
    ExpandHomeAndVariables(expanded);
    // A value that its references make longer than a line of the file could hold would be lost at
    // the next save (no such line is written): it is refused now, with the line named.
    if (strlen(key) + 1 + strlen(expanded.ToUtf8().Data()) > kMaxLineBytes) {
        ReportProblem(Westring(L"Setting too long to be saved in yv.ini, line ") +
                          Westring(Estring::FromLong(Problems.lineNumber)),
                      Westring(key));
        return;
    }
    // Kept as UTF-8: the value reaches the child processes as the bytes it was written in.
    ConfiguredEnvironment.Set(key, expanded.ToUtf8().Data());
}

void ParseGeneralOption(const char* key, const char* value) {
    if (const ConfigOption* option = FindGeneralOption(key)) {
        if (option->HasVariable()) StoreOption(*option, value);
        return;
    }
    if (WildcardMatch("d[0-9]", key)) {
        StoredPaths[key[1] - '0'] = Westring(value);
        return;
    }
    // A key can be as long as a line: a long one is shown by its start.
    Westring shown(key);
    if (shown.Length() > kLongestKeyShown) shown = shown.Left(kLongestKeyShown) + L"...";
    Westring message(L"Bad directive (");
    message += shown;
    message += Westring(L") in yv.ini, line ");
    message += Westring(Estring::FromLong(IniLinesRead));
    ReportProblem(message, Westring());
}

void ParseAssociationLine(int section, char* line, char* colon) {
    if (strncasecmp(line, "[Archiver", 9) == 0) return;
    *colon = 0;
    TrimSpaces(line);
    TrimLeadingSpaces(colon + 1);  // the text keeps its trailing blanks
    const Westring pattern(line);
    const Westring text(colon + 1);
    if (MatchFilterName(pattern.Data(), L"test") == -1) {
        Westring second = pattern + L":" + text;
        if (second.Length() > 200) second = second.Left(200);
        ReportProblem(Westring(L"Syntax error in association"), second);
        return;
    }
    int set = 0;
    if (section > INI_ASSOCIATIONS && section <= INI_DIRECTORY_COLOURS) set = section - INI_ASSOCIATIONS;
    kAssociationSets[set]->Add(pattern, text);
}

// Values from the file that would size the console or pace a loop beyond use are brought back.
void ClampLoadedValues() {
    Lines = std::clamp(Lines, 0, kMaxScreenSize);
    Columns = std::clamp(Columns, 0, kMaxScreenSize);
    FontSize = std::clamp(FontSize, kMinFontSize, kMaxFontSize);
    ScrollDelay = std::clamp(ScrollDelay, 0, kMaxScrollDelay);
}

void ApplyLoadedScreenSettings(int rows, int columns, int fontSize, const Estring& fontFamily) {
    if (NumLock) NumLockHook();
    if (MouSpeed <= 0 || MouSpeed > 1000) MouSpeed = 8;
    ClampLoadedValues();
    ApplyScreenSizeSettings();
    if (ScreenRows != rows || ScreenColumns != columns || FontSize != fontSize ||
        strcasecmp(FontFamily.Data(), fontFamily.Data()) != 0)
        ResizeConsole(ScreenRows, ScreenColumns);
    if (TabWidth < 1 || TabWidth > 8) TabWidth = 8;
}

bool IsDefaultIniPath(const Westring& path) {
    return ExplicitIniPath.Length() == 0 && path == GetProgramFilePath(IniFile, 0);
}

void CopyPanelStateToSettings() {
    if (!Panels) return;
    for (int i = 0; i < 2; i++) {
        const TPanel& panel = Panels[i];
        (i == 0 ? LeftShowing : RightShowing) = panel.shown;
        (i == 0 ? LeftStyle : RightStyle) = panel.displayMode;
        (i == 0 ? LeftType : RightType) = panel.info;
        (i == 0 ? LeftFilter : RightFilter) = panel.filter;
    }
}

// The lines that a save left out because the loader would refuse them (longer than its bound).
int LinesLeftOut = 0;

void WriteText(StdFile& file, const Estring& text, const char* end) {
    // A line that the next load would report as damaged and drop is not written: the setting is
    // refused where it is set, so this is only the last guard, and the save says so.
    if (static_cast<size_t>(text.Length()) > kMaxLineBytes) {
        LinesLeftOut++;
        return;
    }
    file.Write(text.Data(), text.Length());
    file.Write(end, static_cast<int>(strlen(end)));
}

void WriteSections(StdFile& file) {
    for (int section = INI_ASSOCIATIONS; section <= INI_DIRECTORY_COLOURS; section++)
        WriteAssociationSection(section, file);
    WriteText(file, IniSectionHeaders[INI_ENVIRONMENT], "\n");
    for (int i = 0; i < ConfiguredEnvironment.Count(); i++) {
        const KeyedValue* variable = ConfiguredEnvironment.At(i);
        WriteText(file, variable->name + "=" + variable->value, "\n");
    }
    WriteText(file, "", "\n");
    for (int type = 0; type < kArchiveTypeCount; type++) {
        WriteText(file, IniSectionHeaders[INI_FIRST_ARCHIVER + type], "\r\n");
        // Written in the order the file has always had, which is not the field order.
        static const int kWriteOrder[ArchiverCommands::kFieldCount] = {2, 3, 0, 1, 4, 5, 6};
        for (int field : kWriteOrder)
            WriteText(file, Estring(ArchiverFieldKeys[field]) + "=" + ArchiverCommandTable[type].Field(field),
                      "\r\n");
        WriteText(file, "", "\r\n");
    }
    WriteText(file, IniSectionHeaders[INI_GENERAL_OPTIONS], "\r\n");
    for (const ConfigOption& option : GeneralOptions)
        if (option.HasVariable())
            WriteText(file, Estring(option.key) + "=" + OptionValueText(option), "\r\n");
    WriteText(file, "", "\r\n");
    for (int slot = 0; slot < STORED_PATH_COUNT; slot++)
        if (StoredPaths[slot].Length() > 0) {
            Estring line("d");
            line += static_cast<char>('0' + slot);
            line += "=";
            line += StoredPaths[slot].ToUtf8();
            WriteText(file, line, "\r\n");
        }
}

}  // namespace

void ApplyScreenSizeSettings() {
    if (Lines != 0) ScreenRows = Lines < kMinScreenRows ? kMinScreenRows : Lines;
    if (Columns != 0) ScreenColumns = std::clamp(Columns, kMinScreenColumns, kMaxScreenSize);
    if (ScreenRows > kMaxScreenRows) ScreenRows = kMinScreenRows;
}

void TrimLeadingSpaces(char* text) {
    char* start = text;
    while (*start && isspace(static_cast<unsigned char>(*start))) start++;
    if (start != text) memmove(text, start, strlen(start) + 1);
}

void TrimSpaces(char* text) {
    char* start = text;
    while (*start && isspace(static_cast<unsigned char>(*start))) start++;
    size_t length = strlen(start);
    while (length > 0 && isspace(static_cast<unsigned char>(start[length - 1]))) length--;
    memmove(text, start, length);
    text[length] = 0;
}

int ParseSortKeyword(const char* word) {
    for (int i = 0; i < 9; i++)
        if (strcasecmp(word, kSortKeywords[i]) == 0) return i;
    return 0;
}

int ParsePanelStyle(const char* word) {
    for (int i = 0; i < 6; i++)
        if (strcasecmp(word, kStyleKeywords[i]) == 0) return i;
    return kModeFull;
}

int ParsePanelType(const char* word) {
    return strcasecmp(word, "info") == 0 ? 1 : 0;
}

void ParseIniLine(char* line, int* section, bool reload) {
    IniLinesRead++;
    // Only the start: the blanks at the end of a line belong to its value.
    TrimLeadingSpaces(line);
    if (line[0] == '[') {
        std::string header(line);
        TrimSpaces(header.data());
        for (int i = 0; i < INI_SECTION_COUNT; i++)
            if (strcmp(header.c_str(), IniSectionHeaders[i]) == 0) {
                *section = i;
                return;
            }
    }
    char* equals = strchr(line, '=');
    char* colon = strchr(line, ':');
    char* separator = nullptr;
    if (*section < INI_ASSOCIATIONS || *section == INI_ENVIRONMENT)
        separator = equals;
    else if (*section <= INI_DIRECTORY_COLOURS)
        separator = colon;
    else
        separator = !equals ? colon : !colon ? equals : std::min(equals, colon);
    if (!separator) return;
    if (*separator == ':') {
        ParseAssociationLine(*section, line, separator);
        return;
    }
    *separator = 0;
    char* value = separator + 1;
    TrimSpaces(line);
    TrimLeadingSpaces(value);
    if (*section < INI_ASSOCIATIONS)
        ParseArchiverLine(*section, line, value);
    else if (*section == INI_ENVIRONMENT)
        ParseEnvironmentLine(line, value);
    else if (!reload)
        ParseGeneralOption(line, value);
}

Westring IniFilePath(int openFlags) {
    if (ExplicitIniPath.Length() > 0 && ((openFlags & SF_CREATE) || PathExists(ExplicitIniPath.Data())))
        return ExplicitIniPath;
    return GetProgramFilePath(IniFile, 0);
}

int OpenIniFile(StdFile& file, int openFlags) {
    // A FIFO or a device in its place is refused at once: reading or writing one would never end.
    const int error = file.Open(IniFilePath(openFlags).Data(), static_cast<unsigned>(openFlags) | SF_REGULAR);
    if (error != 0 && error != ENOENT) ShowFileError(error);
    return error;
}

void WriteAssociationSection(int section, StdFile& file) {
    WriteText(file, IniSectionHeaders[section], "\r\n");
    const AssociationSet& set = *kAssociationSets[section - INI_ASSOCIATIONS];
    for (int i = 0; i < set.Count(); i++) {
        // The blank after the colon is the file's layout, not part of the setting: a line that the
        // blank would take past the loader's bound is written without it.
        const Estring pattern = set.At(i)->pattern.ToUtf8(), text = set.At(i)->text.ToUtf8();
        const bool roomForBlank = static_cast<size_t>(pattern.Length() + text.Length()) + 2 <= kMaxLineBytes;
        WriteText(file, pattern + (roomForBlank ? ": " : ":") + text, "\r\n");
    }
    WriteText(file, "", "\r\n");
}

namespace {

// Loads as LoadSettings does; an open or read failure is shown only when showErrors is set.
int ReadSettings(bool reload, bool showErrors) {
    const int rows = ScreenRows, columns = ScreenColumns, fontSize = FontSize;
    const Estring fontFamily = FontFamily;
    if (reload) {
        for (AssociationSet* set : kAssociationSets) set->FreeAll();
        ConfiguredEnvironment.FreeAll();
    } else {
        SetDefaultSettings();
    }
    int result = 0;
    {
        StdFile file;
        result = showErrors ? OpenIniFile(file, SF_READ)
                            : file.Open(IniFilePath(SF_READ).Data(), static_cast<unsigned>(SF_READ) | SF_REGULAR);
        if (result == 0) {
            FileIdentity identity;
            struct stat status;
            if (fstat(file.Descriptor(), &status) == 0) {
                identity.device = status.st_dev;
                identity.inode = status.st_ino;
                identity.size = status.st_size;
                identity.modified = status.st_mtim;
            }
            const bool reportedBefore = identity == LastReported;
            Problems = LoadProblems();
            Problems.collecting = true;
            LineReader reader(file);
            std::string line;
            int section = INI_GENERAL_OPTIONS;
            int read;
            bool overLong = false;
            while ((read = reader.Next(line, kMaxLineBytes, &overLong)) == 0) {
                Problems.lineNumber++;
                if (overLong || IsDamagedLine(line)) {
                    IniLinesRead++;
                    ReportProblem(Westring(L"Damaged line in yv.ini, line ") +
                                      Westring(Estring::FromLong(Problems.lineNumber)),
                                  Westring());
                    continue;
                }
                ParseIniLine(line.data(), &section, reload);
            }
            // A read that failed part-way leaves the rest of the file unread: nothing may be saved
            // from what was read of it.
            result = read == -1 ? 0 : read;
            if (result != 0 && showErrors) ShowFileError(result);
            if (Problems.count > 0 && !reportedBefore) {
                LastReported = identity;
                ShowCollectedProblems();
            }
            Problems = LoadProblems();
        }
    }
    if (!reload) ApplyLoadedScreenSettings(rows, columns, fontSize, fontFamily);
    return result == ENOENT ? 0 : result;
}

}  // namespace

int LoadSettings(bool reload) {
    return ReadSettings(reload, true);
}

int WriteSettingsFile() {
    // A settings file that is there but could not be read is never replaced by what this run holds
    // (its defaults, perhaps): the reading has shown why, and the file is left as it is.
    const int readError = ReadSettings(true, false);
    if (readError != 0) {
        ShowMessageBox(Westring(L"Settings not saved: ") + ErrorText(readError),
                       GetProgramFilePath(IniFile, 0).Data(), 0);
        return readError;
    }
    if (Lines != 0 && Lines != ScreenRows) Lines = ScreenRows;
    const Westring path = IniFilePath(SF_WRITE | SF_CREATE);
    if (IsDefaultIniPath(path)) {
        const int error = EnsureUserDirectory();
        if (error != 0) {
            ShowFileError(error);
            return error;
        }
    }
    // What a crashed save left beside the file goes with the sweep of the write beside.
    AtomicReplace replace(path.Data(), kTemporarySuffix);
    if (replace.Error() != 0) {
        // A directory that does not exist is no error to report: there is nowhere to save.
        if (replace.Error() != ENOENT) ShowFileError(replace.Error());
        return replace.Error();
    }
    CopyPanelStateToSettings();
    LinesLeftOut = 0;
    WriteSections(replace.File());
    const int error = replace.Commit();
    if (error != 0) ShowFileError(error);
    if (error == 0 && LinesLeftOut > 0)
        ShowMessageBox(Westring(L"Settings too long for a line of yv.ini were not saved: ") +
                           Westring(Estring::FromLong(LinesLeftOut)),
                       path.Data(), 0);
    return error;
}

void SaveSettings() {
    WriteSettingsFile();
}
