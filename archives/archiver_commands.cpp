#include "archives/archiver_commands.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>

#include "console/console.h"
#include "console/message_box.h"
#include "foundation/file_system.h"
#include "foundation/shell_quote.h"
#include "foundation/temp_dir.h"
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

namespace {

// The directory specs name a directory's contents with '/', which the archivers here read; a
// backslash before the '*' would be taken as a literal asterisk. lha is given the archive first: the
// installed one takes a "/s" before it for the archive, and it reads no wildcards (a directory is
// named itself when packing, by its members otherwise). arj reads "*.*" the DOS way (dotted names
// only) and matches a name without a directory in every directory of the archive: "-p1" makes it
// match the whole path and everything below it, "!/*" names every member below a directory, and
// "-y" answers its queries (such as making a member's directory) instead of the user's screen.
// Packing goes without "-r": with it arj packs every file of a given name in every directory below
// too, and skips directories an earlier name already searched; a directory is named by its files.
// unzip takes a name's ";digits" or its last ';' for a VMS version and writes the name without it
// ("notes;1" as "notes") unless "-V" keeps it.
struct DefaultRow {
    const char* fields[ArchiverCommands::kFieldCount];
};
const DefaultRow kDefaults[kArchiveTypeCount] = {
    {{"unzip -V --z", "", "zip -r", "-@ < ", "zip -d", "! !/*", "!/*"}},
    {{"rar x -std", "@", "rar a -std -r", "@", "rar d -std -r", "!/*", "!/*"}},
    {{"lha x", "", "lha a", "", "lha d", "!", "!"}},
    {{"arj x -y -p1", "!", "arj a", "!", "arj d -p1", "!/*", "!/*"}},
    {{"unace x", "@", "unace a -r", "@", "unace d", "!", "!"}},
    {{"ha x", "", "ha ar", "", "ha d", "!/*", "!/*"}},
    {{"gzip -dc %a > %f", "", "gzip -c %f > %a", "", "", "", ""}},
    {{"tar -xf", "--files-from=", "tar -rf", "--files-from=", "tar --delete -f", "!", "!"}},
    {{"7z x", "@", "7z a", "@", "7z d", "!", "!"}},
    {{"bzip2 -dc %a > %f", "", "bzip2 -c %f > %a", "", "", "", ""}},
};

}  // namespace

void SetDefaultArchiverCommands() {
    for (int type = 0; type < kArchiveTypeCount; ++type) {
        ArchiverCommands& commands = ArchiverCommandTable[type];
        for (int field = 0; field < ArchiverCommands::kFieldCount; ++field)
            commands.Field(field) = kDefaults[type].fields[field];
    }
}

const char* UpgradedArchiverCommand(int archiveType, int field, const char* stored) {
    // The old LHARC defaults, which every saved settings file holds: the installed lha takes "/s"
    // for the archive (writing a directory "/s" at the root and answering success) and reads no
    // wildcards. Only these exact texts are replaced; any other text is the user's.
    static const char* const kOldLha[ArchiverCommands::kFieldCount] = {
        "lha x /s", nullptr, "lha a /s /e", nullptr, "lha d /s", "!/*", "!/*"};
    // The old ARJ defaults: arj took "*.*" for dotted names only, and a member's name alone for
    // that name in every directory (deleting "a.txt" deleted "d/a.txt" too; packing it packed "d/a.txt").
    static const char* const kOldArj[ArchiverCommands::kFieldCount] = {"arj x", nullptr, "arj a -r", nullptr,
                                                                       "arj d", "!/*.*", "!/*.*"};
    // The old ZIP default: unzip wrote "notes;1" as "notes".
    static const char* const kOldZip[ArchiverCommands::kFieldCount] = {"unzip --z", nullptr, nullptr, nullptr,
                                                                       nullptr,     nullptr, nullptr};
    const char* const* old = archiveType == kArchiveLha   ? kOldLha
                             : archiveType == kArchiveArj ? kOldArj
                             : archiveType == kArchiveZip ? kOldZip
                                                          : nullptr;
    if (old == nullptr || field < 0 || field >= ArchiverCommands::kFieldCount) return stored;
    if (old[field] == nullptr || std::strcmp(stored, old[field]) != 0) return stored;
    return kDefaults[archiveType].fields[field];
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

bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == L'\v' || c == L'\f';
}

// A byte that is not part of valid UTF-8, kept as its reserved character.
bool HoldsUndecodedByte(const Westring& text) {
    for (int i = 0; i < text.Length(); ++i)
        if (static_cast<uint32_t>(text[i]) >= 0xFFFFFF80u) return true;
    return false;
}

// The list-file reader of the type takes the line as this very name. 7z trims blanks, strips a
// pair of quotes and refuses bytes that are not UTF-8; arj trims blanks; rar trims blanks, strips
// quotes and reads "//" as the start of a comment, and ace is read alike.
bool ListFileKeeps(const Westring& line, int archiveType) {
    if (HoldsLineBreak(line)) return false;
    const int n = line.Length();
    const bool blankEnd = n > 0 && (IsBlank(line[0]) || IsBlank(line[n - 1]));
    const bool quoteEnd = n > 0 && (line[0] == L'"' || line[n - 1] == L'"');
    switch (archiveType) {
        case kArchive7Zip:
            return false;
        case kArchiveArj:
            return !blankEnd;
        case kArchiveRar:
        case kArchiveAce:
            return !blankEnd && !quoteEnd && line.Find(Westring(L"//")) < 0 && !HoldsUndecodedByte(line);
        default:
            return true;
    }
}

// 7z's list-file reader (of exclusions too) takes the line as this very name.
bool SevenZipListKeeps(const Westring& line) {
    const int n = line.Length();
    return n > 0 && !HoldsLineBreak(line) && !IsBlank(line[0]) && !IsBlank(line[n - 1]) && line[0] != L'"' &&
           line[n - 1] != L'"' && !HoldsUndecodedByte(line);
}

// The archiver reads a command-line word beginning with this character as the name of a list file.
bool ReadsAsListFile(const Westring& path, int archiveType) {
    if (path.Length() == 0) return false;
    if (path[0] == L'!') return archiveType == kArchiveArj;
    if (path[0] == L'@') return archiveType == kArchiveRar || archiveType == kArchiveAce;
    return false;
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

// arj (packing, extracting and deleting alike) reads '*' and '?' anywhere, and '[' where a ']'
// closes a class of at least one character after it: "a[x]b" names "axb", while "a[b", "a]b" and
// "a[]b" name themselves.
bool ArjReadsAsPattern(const Westring& text) {
    int open = -1;
    for (int i = 0; i < text.Length(); ++i) {
        const wchar_t c = text[i];
        if (c == L'*' || c == L'?') return true;
        if (c == L'[' && open < 0) open = i;
        if (c == L']' && open >= 0 && i > open + 1) return true;
    }
    return false;
}

// The archiver's text for one path: the guarded path, or for a directory the dir spec with every
// '!' replaced by it. As command-line words each word is quoted; for a list file the words are lines.
Westring ExpandPath(const Westring& rawPath, bool directory, const Estring& dirSpec, bool forList,
                    int archiveType, bool member) {
    const Westring path = GuardArchiverName(rawPath, archiveType, member);
    if (!directory) return forList ? path : SingleQuote(path);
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

// Every line of the text is kept by the type's list-file reader.
bool ListFileKeepsLines(const Westring& text, int archiveType) {
    int start = 0;
    for (int i = 0; i <= text.Length(); ++i) {
        if (i < text.Length() && text[i] != L'\n') continue;
        if (!ListFileKeeps(text.Mid(start, i - start), archiveType)) return false;
        start = i + 1;
    }
    return true;
}

// The path without a leading "./" (the archive's listing has none).
Westring WithoutDotSlash(const Westring& path) {
    return path.Length() >= 2 && path[0] == L'.' && path[1] == L'/' ? path.Mid(2, 0) : path;
}

bool Below(const Westring& path, const Westring& ancestor) {
    return path == ancestor || (path.Length() > ancestor.Length() &&
                                path.Left(ancestor.Length()) == ancestor && path[ancestor.Length()] == L'/');
}

std::wstring Key(const Westring& text) {
    return std::wstring(text.Data(), static_cast<size_t>(text.Length()));
}

}  // namespace

int ArchiveTypeOfCommands(const ArchiverCommands& commands) {
    for (int type = 0; type < kArchiveTypeCount; ++type)
        if (&commands == &ArchiverCommandTable[type]) return type;
    return -1;
}

Westring GuardArchiverName(const Westring& path, int archiveType, bool member) {
    if (!member)
        return StartsWithDash(path) || ReadsAsListFile(path, archiveType) ? Westring(L"./") + path : path;
    // zip -d and unzip match their member arguments as wildcards; a bracketed character is itself.
    if (archiveType == kArchiveZip) return Bracketed(path);
    // GNU tar takes a name beginning with '-' as an option, also in a --files-from list.
    if (archiveType == kArchiveTar && StartsWithDash(path)) return Westring(L"--add-file=") + path;
    return path;
}

bool ArchiverTakesNameAsPattern(const Westring& path, int archiveType) {
    // lha (jlha) takes every name as itself, in packing, extracting and deleting: "a*b", "a?b" and
    // "a[x]b" each name that file or member alone.
    switch (archiveType) {
        case kArchiveArj:
            return ArjReadsAsPattern(path);
        case kArchiveRar:
        case kArchiveAce:
        case kArchiveHa:
            return HoldsPatternCharacter(path);
        default:
            return false;
    }
}

namespace {

// arj reads a backslash in a name as '/': a member "back\slash" would be taken for "back/slash".
bool ArjReadsAsSlash(const Westring& path, int archiveType) {
    return archiveType == kArchiveArj && path.Find(L'\\') >= 0;
}

}  // namespace

bool ArchiverCanNameMember(const Westring& path, int archiveType) {
    if (ReadsAsListFile(path, archiveType) || ArjReadsAsSlash(path, archiveType)) return false;
    if (!StartsWithDash(path)) return true;
    // lha (jlha) takes every word after the archive as a name, "-x" and "--" too; arj every word
    // after "--".
    return archiveType == kArchiveZip || archiveType == kArchiveTar || archiveType == kArchive7Zip ||
           archiveType == kArchiveLha || archiveType == kArchiveArj || archiveType == kArchiveGzip ||
           archiveType == kArchiveBzip2;
}

void ShowPatternNameRefused(const Westring& path) {
    ShowArchiveMessage(Westring(L"The archiver would take this name as a pattern"), path, MB_OK);
}

void ShowMemberNameRefused(const Westring& path, int archiveType) {
    ShowArchiveMessage(
        Westring(ReadsAsListFile(path, archiveType)   ? L"The archiver would read this name as a list file"
                 : ArjReadsAsSlash(path, archiveType) ? L"The archiver would read '\\' in this name as '/'"
                                                      : L"The archiver would take this name for an option"),
        path, MB_OK);
}

bool ArchiverStatusIsSuccess(int status, int archiveType, bool extract) {
    // unzip answers 1 for warnings after a complete run, such as a DOS-made archive's backslashes
    // read as separators; what arrived is checked by the callers.
    // 11: some names matched no member (each is one member), nothing half-written.
    return status == 0 || (extract && archiveType == kArchiveZip && (status == 1 || status == 11));
}

Westring ArchiverNameWord(const Westring& path, int archiveType, bool member) {
    const Westring word = SingleQuote(GuardArchiverName(path, archiveType, member));
    if (archiveType == kArchiveTar) return Westring(L"--no-unquote ") + word;
    // arj reads a word beginning with '-' as a switch until "--" (a list file still after it).
    if (archiveType == kArchiveArj && member) return Westring(L"-- ") + word;
    if (archiveType != kArchive7Zip) return word;
    // 7z matches names as wildcards unless told not to, and reads a word beginning with '-' as a
    // switch and one beginning with '@' as a list file until "--".
    return Westring(L"-spd -- ") + word;
}

Westring ExpandDirSpec(const entry& item, const Westring& base, const Estring& dirSpec, bool forList,
                       int archiveType, bool member) {
    return ExpandPath(base + item.name, (item.flags & ENTRY_DIRECTORY) != 0, dirSpec, forList, archiveType,
                      member);
}

int RunArchiverOnSelection(const Westring& command, const Westring& archivePath, const Westring& base,
                           TPanel& panel, const ArchiverCommands& commands, bool extract,
                           const ExpandedDirectories* expanded) {
    const Estring& listSwitch = extract ? commands.ExtractListfileSwitch : commands.CompressListfileSwitch;
    const Estring& dirSpec = extract ? commands.ExtractDirSpec : commands.CompressDirSpec;
    Westring program = command;
    FindArchiverProgram(program);
    // Members of the archive the panel shows, or files on disk going into an archive.
    const bool member = panel.archive != nullptr;
    int archiveType = ArchiveTypeOfCommands(commands);
    if (archiveType < 0 && member) archiveType = panel.archive->type;
    const bool is7z = archiveType == kArchive7Zip;
    // 7z matches names as wildcards unless told not to ("a*b" would delete "aXb" too); GNU tar reads
    // a backslash in a name (also in a --files-from list) as an escape unless told not to.
    // arj reads a word beginning with '-' as a switch until "--", and a list file after it too.
    const Westring leading = is7z                                   ? Westring(L"-spd ")
                             : archiveType == kArchiveTar           ? Westring(L"--no-unquote ")
                             : archiveType == kArchiveArj && member ? Westring(L"-- ")
                                                                    : Westring();

    std::vector<int> items;
    if (panel.selectedCount == 0) {
        if (panel.Current() == nullptr) return 0;
        items.push_back(panel.CurrentIndex());
    } else {
        for (int i = 0; i < panel.count; ++i)
            if (panel.entries[i]->selected) items.push_back(i);
    }
    // An archiver without a way to quote a pattern never gets one: it would act on names nobody chose;
    // nor a name it would read as an option or a list file. Packing leaves such a file out and packs
    // the others (the box names what was left out); extracting and deleting are refused whole, their
    // callers having taken such members out before.
    std::vector<Westring> patternNames;
    std::vector<int> kept;
    for (const int index : items) {
        const Westring path = base + panel.entries[index]->name;
        if (member && !ArchiverCanNameMember(path, archiveType)) {
            ShowMemberNameRefused(path, archiveType);
            return kArchiverRunRefused;
        }
        if (ArchiverTakesNameAsPattern(path, archiveType)) {
            if (member || extract) {
                ShowPatternNameRefused(path);
                return kArchiverRunRefused;
            }
            patternNames.push_back(path);
            continue;
        }
        kept.push_back(index);
        const entry& item = *panel.entries[index];
        if (member && !(item.flags & ENTRY_DIRECTORY) &&
            panel.archive->ListedUnderOneNameAsSeveral(panel.archive->currentDir, Westring(item.name))) {
            ShowArchiveMessage(Westring(L"Several members are listed under this name; the archiver cannot "
                                        L"be told which: left alone"),
                               path, MB_OK);
            return kArchiverRunRefused;
        }
    }
    if (!patternNames.empty()) {
        // Left out: deselected, and not among the processed entries (the saved selection).
        const bool selection = panel.selectedCount > 0;
        for (const int index : items)
            if (selection && std::find(kept.begin(), kept.end(), index) == kept.end())
                SelectEntry(panel, index, -1);
        items = kept;
    }

    // arj packs a directory by the files below it, each named by its path (see the defaults); a name
    // it would take as a pattern is refused as the chosen ones are.
    ExpandedDirectories filesOnDisk;
    if (!member && !extract && archiveType == kArchiveArj && expanded == nullptr) {
        for (const int index : items) {
            const entry& item = *panel.entries[index];
            if (!(item.flags & ENTRY_DIRECTORY) || (item.flags & ENTRY_LINK)) continue;
            std::vector<ArchiverPathName>& files = filesOnDisk[index];
            std::vector<Westring> pending{Westring(item.name)};
            while (!pending.empty()) {
                const Westring directory = pending.back();
                pending.pop_back();
                DIR* listing = opendir((base + directory).ToUtf8().Data());
                if (listing == nullptr) continue;
                while (const dirent* d = readdir(listing)) {
                    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
                    const Westring path =
                        directory + L"/" + DecodeMemberName(d->d_name, std::strlen(d->d_name));
                    struct stat status;
                    if (lstat((base + path).ToUtf8().Data(), &status) != 0) continue;
                    if (S_ISDIR(status.st_mode)) {
                        pending.push_back(path);
                        continue;
                    }
                    if (ArchiverTakesNameAsPattern(path, archiveType)) {
                        patternNames.push_back(base + path);
                        continue;
                    }
                    files.push_back({path, false});
                }
                closedir(listing);
            }
        }
        if (!filesOnDisk.empty()) expanded = &filesOnDisk;
    }
    if (!patternNames.empty()) {
        Westring detail = patternNames.front();
        if (patternNames.size() > 1)
            detail +=
                Westring(L" and ") + Westring(std::to_string(patternNames.size() - 1).c_str()) + L" more";
        ShowPatternNameRefused(detail);
        if (items.empty()) return kArchiverRunRefused;
    }

    // The paths each entry is named by. A directory of members goes by its members one by one where
    // the archiver cannot name its contents: jlha takes no wildcards, and a member stored under
    // another path (a DOS-made ZIP's "d\x.txt") matches no "d/*".
    struct Named {
        Westring path;
        bool directory;
    };
    const Archive* level = panel.archive;
    const bool storedPaths = member && level->HoldsStoredPaths();
    // Each member is named in the form the archive stores it ("./a" or "b": one archive can hold
    // both, and the archiver knows each by its own); a directory holding both forms is named in
    // each. The base then never carries "./" of its own.
    const Westring memberBase = member ? WithoutDotSlash(base) : base;
    bool anyDotSlash = false;
    for (int i = 0; member && i < level->entries.Count() && !anyDotSlash; ++i)
        anyDotSlash = level->entries.At(i)->hadDotSlash != 0;
    auto inStoredForms = [&](const Westring& path, bool directory, std::vector<Named>& out) {
        const int forms = anyDotSlash ? level->DotSlashForms(path) : Archive::kStoredPlain;
        if (forms & Archive::kStoredDotSlash) out.push_back({Westring(L"./") + path, directory});
        if ((forms & Archive::kStoredPlain) || forms == 0) out.push_back({path, directory});
    };
    auto membersBelow = [&](const Westring& listedDir, std::vector<Named>& out) {
        bool anyStored = false;
        for (int i = 0; i < level->entries.Count(); ++i) {
            const ArchiveEntry* e = level->entries.At(i);
            if (!Below(Westring(e->dir), listedDir)) continue;
            anyStored = anyStored || e->storedPath != nullptr || (extract && e->extractPath != nullptr);
            Westring path = extract && e->extractPath != nullptr ? Westring(e->extractPath)
                            : e->storedPath != nullptr           ? Westring(e->storedPath)
                                                                 : level->ArchiverPath(*e);
            if (e->name[0] == 0 && archiveType == kArchiveLha) path += L'/';
            out.push_back({path, false});
        }
        return anyStored;
    };
    // A directory of members (its path from the archive root) by its members, where the archiver
    // cannot name its contents: true when it went so (else it is named by the dir spec).
    auto byMembers = [&](const Westring& listedDir, std::vector<Named>& out) {
        if (!member || !(archiveType == kArchiveLha || storedPaths)) return false;
        std::vector<Named> below;
        if (!membersBelow(listedDir, below) && archiveType != kArchiveLha) return false;
        out.insert(out.end(), below.begin(), below.end());
        return true;
    };
    // A file member (its listed directory and name) by the path the archiver knows it by where the
    // lister changed it: true when it went so.
    auto byStoredPath = [&](const Westring& dir, const Westring& name, std::vector<Named>& out) {
        if (!member || !storedPaths) return false;
        const ArchiveEntry* e = level->FindMember(dir, name);
        const wchar_t* path = e == nullptr                           ? nullptr
                              : extract && e->extractPath != nullptr ? e->extractPath
                                                                     : e->storedPath;
        if (path == nullptr) return false;
        out.push_back({Westring(path), false});
        return true;
    };
    auto namesOf = [&](int index) {
        std::vector<Named> names;
        const entry& item = *panel.entries[index];
        const auto found =
            expanded != nullptr ? expanded->find(index) : ExpandedDirectories::const_iterator();
        if (expanded != nullptr && found != expanded->end()) {
            for (const ArchiverPathName& name : found->second) {
                const Westring listed = memberBase + name.path;
                const int slash = listed.FindLast(L'/');
                if (!member)
                    names.push_back({base + name.path, name.directory});
                else if (name.directory ? !byMembers(listed, names)
                                        : !byStoredPath(slash < 0 ? Westring() : listed.Left(slash),
                                                        listed.Mid(slash + 1, 0), names))
                    inStoredForms(listed, name.directory, names);
            }
            return names;
        }
        const bool directory = (item.flags & ENTRY_DIRECTORY) != 0;
        if (directory) {
            const Westring listedDir = level != nullptr && level->currentDir.Length() > 0
                                           ? level->currentDir + L"/" + item.name
                                           : Westring(item.name);
            if (byMembers(listedDir, names)) return names;
        }
        if (!directory && byStoredPath(member ? level->currentDir : Westring(), Westring(item.name), names))
            return names;
        if (member)
            inStoredForms(memberBase + item.name, directory, names);
        else
            names.push_back({base + item.name, directory});
        return names;
    };

    // GNU tar extracts the members below a named member too: a link member is named alone, so that
    // nothing is written through the link it makes.
    std::set<std::wstring> tarLinks;
    if (extract && member && archiveType == kArchiveTar) tarLinks = level->LinkMemberPaths();
    auto text = [&](const Named& named, bool forList) {
        const Westring expansion =
            ExpandPath(named.path, named.directory, dirSpec, forList, archiveType, member);
        if (tarLinks.empty() || named.directory || tarLinks.count(Key(WithoutDotSlash(named.path))) == 0)
            return expansion;
        return forList ? Westring(L"--no-recursion\n") + expansion + L"\n--recursion"
                       : Westring(L"--no-recursion ") + expansion + L" --recursion";
    };

    // What goes into the list file, and the command-line words (with the member path each names)
    // of the names the list file would not keep as they are.
    struct Word {
        Westring text;
        Westring path;
    };
    const bool useList = panel.selectedCount > 0 && listSwitch.Length() > 0;
    std::vector<Westring> lines;
    std::vector<Word> words;
    // Two members of one path (a file appended again) are one name to the archiver: named twice,
    // tar would report the second as missing and fail. Named once, the last copy wins.
    std::set<std::wstring> seen;
    for (const int index : items) {
        for (const Named& named : namesOf(index)) {
            if (useList) {
                // A name holding a line break cannot be a line of the list: it goes on the command line.
                const Westring line = text(named, true);
                if (!HoldsLineBreak(named.path) && !(named.directory && HoldsLineBreak(Westring(dirSpec))) &&
                    ListFileKeepsLines(line, archiveType)) {
                    if (seen.insert(Key(line)).second) lines.push_back(line);
                    continue;
                }
            }
            const Westring word = text(named, false);
            if (seen.insert(Key(word)).second) words.push_back({word, WithoutDotSlash(named.path)});
        }
        if (panel.selectedCount > 0) {
            panel.entries[index]->savedSelection = 1;
            SelectEntry(panel, index, -1);
        }
    }

    Westring listPath;
    struct ListRemoval {
        Westring* path;
        ~ListRemoval() {
            if (path->Length() > 0) RemoveFile(path->Data());
        }
    } listRemoval{&listPath};
    if (!lines.empty()) {
        StdFile list;
        int error = archiverRunHooks.createTempListFile != nullptr
                        ? archiverRunHooks.createTempListFile(listPath, list)
                        : ENOENT;
        for (size_t i = 0; i < lines.size() && error == 0; ++i) {
            const Estring bytes = lines[i].ToUtf8();
            error = list.Write(bytes.Data(), bytes.Length());
            if (error == 0) error = list.Write("\n", 1);
        }
        if (listPath.Length() > 0) {
            const int closed = list.Close();
            if (error == 0) error = closed;
        }
        if (error != 0) return ListFileFailure(error);
    }

    // 7z extracts the members below a named member too, and has no way to name one alone: the
    // members below a link member that lie below a run's names are excluded (they are never
    // extracted).
    std::vector<Westring> passing;
    if (extract && member && is7z) {
        const std::set<std::wstring> links = level->LinkMemberPaths();
        for (int i = 0; i < level->entries.Count() && !links.empty(); ++i) {
            const Westring path = level->ArchiverPath(*level->entries.At(i));
            if (PassesThroughLink(links, path)) passing.push_back(path);
        }
    }
    // Room kept on each line for an exclusion list file's switch.
    const int exclusionRoom = passing.empty() ? 0 : 24 + SingleQuote(Westring(GetTempDir().Data())).Length();
    const Westring listArgument =
        listPath.Length() > 0 ? Westring(listSwitch) + SingleQuote(listPath) : Westring();
    // What every line holds besides the names: the program and its switches, the quoted archive.
    const int fixedLength = program.Length() + 1 + SingleQuote(archivePath).Length() + leading.Length() +
                            exclusionRoom + (is7z ? 3 : 0);

    std::vector<Westring> exclusionLists;
    struct ExclusionRemoval {
        std::vector<Westring>* paths;
        ~ExclusionRemoval() {
            for (const Westring& path : *paths) RemoveFile(path.Data());
        }
    } exclusionRemoval{&exclusionLists};
    // The exclusion switches of a run naming these paths: one word each while the line has room, else
    // a list file of those its reader keeps.
    auto exclusionsFor = [&](const std::vector<Westring>& named, int room, Westring& out) {
        std::set<std::wstring> names;
        for (const Westring& path : named) names.insert(Key(path));
        std::vector<Westring> excluded;
        for (const Westring& path : passing) {
            bool below = false;
            for (int i = 0; i <= path.Length() && !below; ++i)
                if (i == path.Length() || path[i] == L'/') below = names.count(Key(path.Left(i))) > 0;
            if (below) excluded.push_back(path);
        }
        Westring asWords;
        for (const Westring& path : excluded) asWords += SingleQuote(Westring(L"-x!") + path) + L" ";
        if (asWords.Length() <= room + exclusionRoom) {
            out = asWords;
            return 0;
        }
        Westring listed;
        StdFile list;
        int error = archiverRunHooks.createTempListFile != nullptr
                        ? archiverRunHooks.createTempListFile(listed, list)
                        : ENOENT;
        if (listed.Length() > 0) exclusionLists.push_back(listed);
        Westring rest;
        for (const Westring& path : excluded) {
            if (error != 0) break;
            // The names 7z's list reader would change are excluded as words (wildcards are off).
            if (!SevenZipListKeeps(path)) {
                rest += SingleQuote(Westring(L"-x!") + path) + L" ";
                continue;
            }
            const Estring bytes = path.ToUtf8();
            error = list.Write(bytes.Data(), bytes.Length());
            if (error == 0) error = list.Write("\n", 1);
        }
        if (listed.Length() > 0) {
            const int closed = list.Close();
            if (error == 0) error = closed;
        }
        if (error != 0) return ListFileFailure(error);
        out = SingleQuote(Westring(L"-x@") + listed) + L" " + rest;
        if (out.Length() > room + exclusionRoom) {
            ShowArchiveMessage(Westring(L"Too many members to leave out of the extraction"), archivePath,
                               MB_OK);
            return kArchiverRunRefused;
        }
        return 0;
    };

    // A line whose archiver answered a status that leaves the archive whole (unzip's "some names
    // matched no member", zip's "nothing to do") does not end the run: the next lines name other
    // members, and the callers check what each did. The first such status is answered unless a
    // later line failed.
    int status = 0;
    int answered = 0;
    bool listGiven = false;
    size_t next = 0;
    // An extraction goes on whatever a line answered (the callers put in place what arrived whole,
    // and one member an archiver refuses or cannot read leaves the others sound), unless a signal
    // ended it (the user broke it off).
    auto goesOn = [&](int last) {
        if (last == 0) return true;
        if (extract && member) return last != -1;
        if (archiveType != kArchiveZip) return false;
        return extract ? ArchiverStatusIsSuccess(last, archiveType, true) : last == 12;
    };
    while (goesOn(status) && (next < words.size() || (!listGiven && listArgument.Length() > 0))) {
        Westring run;
        std::vector<Westring> named;
        int length = fixedLength + (listGiven ? 0 : listArgument.Length() + 1);
        while (next < words.size()) {
            const int added = words[next].text.Length() + 1;
            if (!named.empty() && length + added > kCommandLineLimit) break;
            if (run.Length() > 0) run += L' ';
            run += words[next].text;
            named.push_back(words[next].path);
            length += added;
            ++next;
        }
        Westring argument = leading;
        if (!passing.empty()) {
            Westring exclusions;
            const int failed = exclusionsFor(named, kCommandLineLimit - length, exclusions);
            if (failed != 0) return failed;
            argument += exclusions;
        }
        if (!listGiven && listArgument.Length() > 0) {
            argument += listArgument;
            if (run.Length() > 0) argument += L' ';
            listGiven = true;
        }
        // 7z reads a word beginning with '-' as a switch and one beginning with '@' as a list file
        // until "--".
        if (is7z && run.Length() > 0) argument += Westring(L"-- ");
        argument += run;
        status = RunArchiverCommand(program, archivePath, argument);
        if (answered == 0 || !goesOn(status)) answered = status;
    }
    return answered;
}
