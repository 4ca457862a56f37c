#include "archives/archiver_commands.h"

#include <cerrno>
#include <cwchar>
#include <memory>
#include <set>
#include <string>

#include "console/console.h"
#include "console/message_box.h"
#include "foundation/file_system.h"
#include "foundation/shell_quote.h"
#include "panels/panel.h"
#include "panels/selection.h"

ArchiverCommands ArchiverCommandTable[kArchiveTypeCount];
ArchiverRunHooks archiverRunHooks;

const char* const ArchiverFieldKeys[ArchiverCommands::kFieldCount] = {
    "Extract", "ExtractListfileSwitch", "Compress",       "CompressListfileSwitch",
    "Delete",  "CompressDirSpec",       "ExtractDirSpec",
};

Estring& ArchiverCommands::Field(int index) {
    Estring* const fields[kFieldCount] = {
        &Extract, &ExtractListfileSwitch, &Compress,      &CompressListfileSwitch,
        &Delete,  &CompressDirSpec,       &ExtractDirSpec};
    return *fields[index];
}

void SetDefaultArchiverCommands() {
    // The directory specs name a directory's contents with '/', which the archivers here read; a
    // backslash before the '*' would be taken as a literal asterisk.
    struct Row {
        const char* fields[ArchiverCommands::kFieldCount];
    };
    static const Row kDefaults[kArchiveTypeCount] = {
        {{"unzip --z", "", "zip -r", "-@ < ", "zip -d", "! !/*", "!/*"}},
        {{"rar x -std", "@", "rar a -std -r", "@", "rar d -std -r", "!/*", "!/*"}},
        {{"lha x /s", "", "lha a /s /e", "", "lha d /s", "!/*", "!/*"}},
        {{"arj x", "!", "arj a -r", "!", "arj d", "!/*.*", "!/*.*"}},
        {{"unace x", "@", "unace a -r", "@", "unace d", "!", "!"}},
        {{"ha x", "", "ha ar", "", "ha d", "!/*", "!/*"}},
        {{"gzip -dc %a > %f", "", "gzip -c %f > %a", "", "", "", ""}},
        {{"tar -xf", "--files-from=", "tar -rf", "--files-from=", "tar --delete -f", "!", "!"}},
        {{"7z x", "@", "7z a", "@", "7z d", "!", "!"}},
        {{"bzip2 -dc %a > %f", "", "bzip2 -c %f > %a", "", "", "", ""}},
    };
    for (int type = 0; type < kArchiveTypeCount; ++type) {
        ArchiverCommands& commands = ArchiverCommandTable[type];
        for (int field = 0; field < ArchiverCommands::kFieldCount; ++field)
            commands.Field(field) = kDefaults[type].fields[field];
    }
}

Westring SubstituteArchiverCommand(const Westring& command, const Westring& archivePath,
                                   const Westring& fileArgument) {
    Westring result;
    bool archiveDone = false;
    bool filesDone = false;
    const int length = command.Length();
    for (int i = 0; i < length; ++i) {
        if (command[i] == L'%' && i + 1 < length) {
            if (command[i + 1] == L'a' && !archiveDone) {
                result += SingleQuote(archivePath);
                archiveDone = true;
                ++i;
                continue;
            }
            if (command[i + 1] == L'f' && !filesDone) {
                result += fileArgument;
                filesDone = true;
                ++i;
                continue;
            }
        }
        result += command[i];
    }
    if (!archiveDone) {
        result += L' ';
        result += SingleQuote(archivePath);
    }
    if (!filesDone) {
        result += L' ';
        result += fileArgument;
    }
    return result;
}

bool FindArchiverProgram(Westring& command) {
    if (archiverRunHooks.findProgramOnPath == nullptr) return false;
    const int blank = command.Find(L' ');
    const Westring program = blank < 0 ? command : command.Left(blank);
    Westring found;
    if (program.Length() == 0 || !archiverRunHooks.findProgramOnPath(program.Data(), found)) return false;
    Westring rest = blank < 0 ? Westring() : command.Mid(blank, command.Length() - blank);
    command = SingleQuote(found);
    command += rest;
    return true;
}

int RunArchiverCommand(const Westring& command, const Westring& archivePath, const Westring& fileArgument) {
    if (archiverRunHooks.executeCommand == nullptr) return -1;
    const Westring line = SubstituteArchiverCommand(command, archivePath, fileArgument);
    // Flag 8: in the process's current directory, not the panel's; one line feed after the output.
    return archiverRunHooks.executeCommand(line.Data(), ActivePanel, L"", 14);
}

namespace {

// The longest command line that a run is given, when no single name is longer.
constexpr int kCommandLineLimit = 1019;

bool HoldsLineBreak(const Westring& text) {
    for (int i = 0; i < text.Length(); ++i)
        if (text[i] == L'\n' || text[i] == L'\r') return true;
    return false;
}

// An archiver given a list that is missing or cut short would act on other names than the selected
// ones (or, deleting, on the whole archive): it does not run, and the user is told why.
int ListFileFailure(int error) {
    ShowArchiveMessage(Westring(L"Cannot write the list file"), ErrorText(error), MB_OK);
    return error;
}

bool StartsWithDash(const Westring& text) {
    return text.Length() > 0 && text[0] == L'-';
}

// The words of one or more runs of the archiver, blank-separated and already quoted.
struct ArgumentRun {
    Westring text;
    bool switchesEnded = false;  // "--" already stands in front of the names

    void Add(const Westring& word, bool needsSwitchEnd) {
        if (text.Length() > 0) text += L' ';
        if (needsSwitchEnd && !switchesEnded) {
            text += Westring(L"-- ");
            switchesEnded = true;
        }
        text += word;
    }
    void Clear() {
        text = Westring();
        switchesEnded = false;
    }
};

// 7z reads every word beginning with '-' as a switch, wherever it stands, until "--".
bool NeedsSwitchEnd(const entry& item, const Westring& base, int archiveType, bool member) {
    return member && archiveType == kArchive7Zip && StartsWithDash(base + item.name);
}

// Every wildcard character (and a leading '-') bracketed, a backslash (their escape character)
// doubled: zip and unzip then match the text as itself.
Westring Bracketed(const Westring& path) {
    Westring guarded;
    for (int i = 0; i < path.Length(); ++i) {
        const wchar_t c = path[i];
        if (c == L'\\') {
            guarded += Westring(L"\\\\");
        } else if (c == L'*' || c == L'?' || c == L'[' || (i == 0 && c == L'-')) {
            guarded += L'[';
            guarded += c;
            guarded += L']';
        } else {
            guarded += c;
        }
    }
    return guarded;
}

bool HoldsPatternCharacter(const Westring& text) {
    for (int i = 0; i < text.Length(); ++i)
        if (text[i] == L'*' || text[i] == L'?' || text[i] == L'[') return true;
    return false;
}

// A file entry of the name, for naming one member of an expanded directory.
struct EntryRelease {
    void operator()(entry* e) const { FreeEntry(e); }
};
std::unique_ptr<entry, EntryRelease> FileEntryNamed(const Westring& path) {
    return std::unique_ptr<entry, EntryRelease>(NewEntry(path.Data()));
}

// The status of a command that was refused before any archiver ran: a failure to every caller.
constexpr int kRefusedStatus = 1;

}  // namespace

int ArchiveTypeOfCommands(const ArchiverCommands& commands) {
    for (int type = 0; type < kArchiveTypeCount; ++type)
        if (&commands == &ArchiverCommandTable[type]) return type;
    return -1;
}

Westring GuardArchiverName(const Westring& path, int archiveType, bool member) {
    if (!member) return StartsWithDash(path) ? Westring(L"./") + path : path;
    // zip -d and unzip match their member arguments as wildcards; a bracketed character is itself.
    if (archiveType == kArchiveZip) return Bracketed(path);
    // GNU tar takes a name beginning with '-' as an option, also in a --files-from list.
    if (archiveType == kArchiveTar && StartsWithDash(path)) return Westring(L"--add-file=") + path;
    return path;
}

bool ArchiverTakesNameAsPattern(const Westring& path, int archiveType) {
    switch (archiveType) {
        case kArchiveRar:
        case kArchiveLha:
        case kArchiveArj:
        case kArchiveAce:
        case kArchiveHa:
            return HoldsPatternCharacter(path);
        default:
            return false;
    }
}

bool ArchiverCanNameMember(const Westring& path, int archiveType) {
    if (!StartsWithDash(path)) return true;
    return archiveType == kArchiveZip || archiveType == kArchiveTar || archiveType == kArchive7Zip ||
           archiveType == kArchiveGzip || archiveType == kArchiveBzip2;
}

void ShowPatternNameRefused(const Westring& path) {
    ShowArchiveMessage(Westring(L"The archiver would take this name as a pattern"), path, MB_OK);
}

Westring ArchiverNameWord(const Westring& path, int archiveType, bool member) {
    const Westring word = SingleQuote(GuardArchiverName(path, archiveType, member));
    if (archiveType == kArchiveTar) return Westring(L"--no-unquote ") + word;
    if (archiveType != kArchive7Zip) return word;
    // 7z matches names as wildcards unless told not to, and takes a '-' word for a switch until "--".
    return Westring(L"-spd ") + (member && StartsWithDash(path) ? Westring(L"-- ") : Westring()) + word;
}

Westring ExpandDirSpec(const entry& item, const Westring& base, const Estring& dirSpec, bool forList,
                       int archiveType, bool member) {
    const Westring path = GuardArchiverName(base + item.name, archiveType, member);
    if (!(item.flags & ENTRY_DIRECTORY)) return forList ? path : SingleQuote(path);
    // Each blank-separated word of the dir spec is one name: quoted whole, so that its wildcard reaches
    // the archiver instead of the shell.
    Westring result;
    Westring word;
    bool wordStarted = false;
    auto endWord = [&]() {
        if (wordStarted) result += forList ? word : SingleQuote(word);
        word = Westring();
        wordStarted = false;
    };
    for (int i = 0; i < dirSpec.Length(); ++i) {
        const char c = dirSpec[i];
        if (c == ' ') {
            endWord();
            result += forList ? L'\n' : L' ';
        } else if (c == '!') {
            word += path;
            wordStarted = true;
        } else {
            word += static_cast<wchar_t>(static_cast<unsigned char>(c));
            wordStarted = true;
        }
    }
    endWord();
    return result;
}

int RunArchiverOnSelection(const Westring& command, const Westring& archivePath, const Westring& base,
                           TPanel& panel, const ArchiverCommands& commands, bool extract,
                           const std::map<int, std::vector<Westring>>* expanded) {
    const Estring& listSwitch = extract ? commands.ExtractListfileSwitch : commands.CompressListfileSwitch;
    const Estring& dirSpec = extract ? commands.ExtractDirSpec : commands.CompressDirSpec;
    Westring program = command;
    FindArchiverProgram(program);
    const Westring& memberBase = base;
    // Members of the archive the panel shows, or files on disk going into an archive.
    const bool member = panel.archive != nullptr;
    int archiveType = ArchiveTypeOfCommands(commands);
    if (archiveType < 0 && member) archiveType = panel.archive->type;
    // 7z matches names as wildcards unless told not to ("a*b" would delete "aXb" too); GNU tar reads
    // a backslash in a name (also in a --files-from list) as an escape unless told not to.
    Westring leading = archiveType == kArchive7Zip  ? Westring(L"-spd ")
                       : archiveType == kArchiveTar ? Westring(L"--no-unquote ")
                                                    : Westring();
    // 7z extracts the members below a named member too, and has no way to name one alone: the
    // members below a link member are excluded (they are never extracted).
    if (extract && member && archiveType == kArchive7Zip) {
        const std::set<std::wstring> links = panel.archive->LinkMemberPaths();
        for (int i = 0; i < panel.archive->entries.Count() && !links.empty(); ++i) {
            const ArchiveEntry* e = panel.archive->entries.At(i);
            const Westring path = e->name[0] != 0 && e->dir[0] != 0 ? Westring(e->dir) + L"/" + e->name
                                  : e->name[0] != 0                 ? Westring(e->name)
                                                                    : Westring(e->dir);
            if (PassesThroughLink(links, path)) leading += SingleQuote(Westring(L"-x!") + path) + L" ";
        }
    }
    // What every line holds besides the names: the program and its switches, the quoted archive.
    const int fixedLength = program.Length() + 1 + SingleQuote(archivePath).Length() + leading.Length();

    // An archiver without a way to quote a pattern never gets one: it would act on names nobody chose.
    auto refused = [&](const entry* item) {
        if (item == nullptr) return false;
        const Westring path = memberBase + item->name;
        if (member && !ArchiverCanNameMember(path, archiveType)) {
            ShowArchiveMessage(Westring(L"The archiver would take this name for an option"), path, MB_OK);
            return true;
        }
        if (!ArchiverTakesNameAsPattern(path, archiveType)) return false;
        ShowPatternNameRefused(path);
        return true;
    };
    // GNU tar extracts the members below a named member too: a link member is named alone, so that
    // nothing is written through the link it makes.
    std::set<std::wstring> links;
    if (extract && member && archiveType == kArchiveTar) links = panel.archive->LinkMemberPaths();
    auto expand = [&](const entry& item, bool forList) {
        const Westring named = ExpandDirSpec(item, memberBase, dirSpec, forList, archiveType, member);
        if (links.empty() || (item.flags & ENTRY_DIRECTORY)) return named;
        const Westring path = memberBase + item.name;
        if (links.count(std::wstring(path.Data(), static_cast<size_t>(path.Length()))) == 0) return named;
        return forList ? Westring(L"--no-recursion\n") + named + L"\n--recursion"
                       : Westring(L"--no-recursion ") + named + L" --recursion";
    };
    if (panel.selectedCount == 0 && refused(panel.Current())) return kRefusedStatus;
    for (int i = 0; i < panel.count && panel.selectedCount > 0; ++i)
        if (panel.entries[i]->selected && refused(panel.entries[i])) return kRefusedStatus;

    if (panel.selectedCount == 0) {
        const entry* current = panel.Current();
        if (current == nullptr) return 0;
        ArgumentRun run;
        run.Add(expand(*current, false), NeedsSwitchEnd(*current, memberBase, archiveType, member));
        return RunArchiverCommand(program, archivePath, leading + run.text);
    }

    int status = 0;
    auto markDone = [&panel](int index) {
        panel.entries[index]->savedSelection = 1;
        SelectEntry(panel, index, -1);
    };
    // Two members of one path (a file appended again) are one name to the archiver: named twice,
    // tar would report the second as missing and fail. Named once, the last copy wins.
    std::set<std::wstring> named;
    auto firstTime = [&named](const Westring& argument) {
        return named.insert(std::wstring(argument.Data(), static_cast<size_t>(argument.Length()))).second;
    };

    if (listSwitch.Length() > 0) {
        Westring listPath;
        StdFile list;
        int error = archiverRunHooks.createTempListFile != nullptr
                        ? archiverRunHooks.createTempListFile(listPath, list)
                        : ENOENT;
        // A name holding a line break cannot be a line of the list: it goes on the command line.
        ArgumentRun extra;
        for (int i = 0; i < panel.count; ++i) {
            const entry* item = panel.entries[i];
            if (!item->selected) continue;
            const auto members = expanded != nullptr ? expanded->find(i)
                                                     : std::map<int, std::vector<Westring>>::const_iterator();
            if (expanded != nullptr && members != expanded->end()) {
                for (const Westring& path : members->second) {
                    const auto named = FileEntryNamed(path);
                    const entry& file = *named;
                    if (HoldsLineBreak(memberBase + path)) {
                        const Westring argument = expand(file, false);
                        if (firstTime(argument))
                            extra.Add(argument, NeedsSwitchEnd(file, memberBase, archiveType, member));
                    } else if (error == 0) {
                        const Westring line = expand(file, true);
                        if (firstTime(line)) {
                            const Estring bytes = line.ToUtf8();
                            error = list.Write(bytes.Data(), bytes.Length());
                            if (error == 0) error = list.Write("\n", 1);
                        }
                    }
                }
                markDone(i);
                continue;
            }
            if (HoldsLineBreak(memberBase + item->name) ||
                (item->flags & ENTRY_DIRECTORY && HoldsLineBreak(Westring(dirSpec)))) {
                const Westring argument = expand(*item, false);
                if (firstTime(argument))
                    extra.Add(argument, NeedsSwitchEnd(*item, memberBase, archiveType, member));
            } else if (error == 0) {
                const Westring line = expand(*item, true);
                if (firstTime(line)) {
                    const Estring bytes = line.ToUtf8();
                    error = list.Write(bytes.Data(), bytes.Length());
                    if (error == 0) error = list.Write("\n", 1);
                }
            }
            markDone(i);
        }
        const bool created = listPath.Length() > 0;
        if (created) {
            const int closed = list.Close();
            if (error == 0) error = closed;
        }
        if (error != 0) {
            if (created) RemoveFile(listPath.Data());
            return ListFileFailure(error);
        }
        Westring argument = leading + Westring(listSwitch) + SingleQuote(listPath);
        if (extra.text.Length() > 0) argument = argument + L" " + extra.text;
        status = RunArchiverCommand(program, archivePath, argument);
        RemoveFile(listPath.Data());
        return status;
    }

    ArgumentRun run;
    auto addArgument = [&](const entry& item) {
        const Westring argument = expand(item, false);
        if (!firstTime(argument)) return;
        const bool switchEnd = NeedsSwitchEnd(item, memberBase, archiveType, member);
        const int added = argument.Length() + 1 + (switchEnd && !run.switchesEnded ? 3 : 0);
        if (run.text.Length() > 0 && fixedLength + 1 + run.text.Length() + added > kCommandLineLimit) {
            if (status == 0) status = RunArchiverCommand(program, archivePath, leading + run.text);
            run.Clear();
        }
        run.Add(argument, switchEnd);
    };
    for (int i = 0; i < panel.count; ++i) {
        const entry* item = panel.entries[i];
        if (!item->selected) continue;
        const auto members =
            expanded != nullptr ? expanded->find(i) : std::map<int, std::vector<Westring>>::const_iterator();
        if (expanded != nullptr && members != expanded->end()) {
            for (const Westring& path : members->second) addArgument(*FileEntryNamed(path));
        } else {
            addArgument(*item);
        }
        markDone(i);
    }
    if (run.text.Length() > 0 && status == 0)
        status = RunArchiverCommand(program, archivePath, leading + run.text);
    return status;
}
