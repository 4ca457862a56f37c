#pragma once

// The archiver programs that change archives: the command lines of each archive type (built-in
// defaults, replaced by the "[Archiver:...]" sections of the settings file), and running them on a
// set of members or files. The commands run through the shell's ExecuteCommand, which the shell
// hands down through ArchiverRunHooks.

#include <cstdint>
#include <map>
#include <vector>

#include "archives/archive.h"
#include "foundation/estring.h"
#include "foundation/std_file.h"
#include "foundation/westring.h"

struct TPanel;
struct entry;

// The command lines of one archive type. In a command "%a" stands for the archive's path and "%f"
// for the members or files; a command without one gets it appended after a blank. In a dir spec
// every '!' stands for the directory's path.
struct ArchiverCommands {
    Estring Extract;
    Estring ExtractListfileSwitch;   // put before the list file's path; empty: no list file
    Estring Compress;                // also puts a changed member back
    Estring CompressListfileSwitch;  // for compressing and deleting
    Estring Delete;                  // empty: deleting is not supported
    Estring CompressDirSpec;
    Estring ExtractDirSpec;

    enum { kFieldCount = 7 };
    // The seven texts in the order of the settings keys (ArchiverFieldKeys).
    Estring& Field(int index);
};

// Indexed by ArchiveType.
extern ArchiverCommands ArchiverCommandTable[kArchiveTypeCount];

// "Extract", "ExtractListfileSwitch", "Compress", "CompressListfileSwitch", "Delete",
// "CompressDirSpec", "ExtractDirSpec".
extern const char* const ArchiverFieldKeys[ArchiverCommands::kFieldCount];

// The built-in command lines of all ten types.
void SetDefaultArchiverCommands();
// The text a stored command of the type's field (an index of ArchiverFieldKeys) is taken as: a
// stored old default that the installed archiver cannot run as meant becomes the new default, any
// other text is itself.
const char* UpgradedArchiverCommand(int archiveType, int field, const char* stored);

// What the archiver commands need of the shell above them.
struct ArchiverRunHooks {
    int (*executeCommand)(const wchar_t* command, int panelIndex, const wchar_t* shownText,
                          char flags) = nullptr;
    bool (*findProgramOnPath)(const wchar_t* name, Westring& path) = nullptr;
    // The first free "YV#<pid>.<n>" name in the directory (the private temporary directory when null).
    void (*makeTempListFileName)(Westring& path, const wchar_t* directory) = nullptr;
    // A new list file in the private temporary directory, created exclusively: 0, else errno.
    int (*createTempListFile)(Westring& path, StdFile& file) = nullptr;
};
extern ArchiverRunHooks archiverRunHooks;

// The command with its first "%a" replaced by the quoted archive path and its first "%f" by the file
// argument as given, in one left-to-right pass (a "%f" inside the substituted path is not expanded
// again); the missing ones are appended after a blank, the archive first.
Westring SubstituteArchiverCommand(const Westring& command, const Westring& archivePath,
                                   const Westring& fileArgument);

// When the command's first word is a program found on the search path, it is replaced by the
// program's quoted full path; true when it was found.
bool FindArchiverProgram(Westring& command);

// Runs the command for the archive and the (already quoted) file argument in the process's current
// directory, in the built-in terminal, waiting for its end: ExecuteCommand's status.
int RunArchiverCommand(const Westring& command, const Westring& archivePath, const Westring& fileArgument);

// The archive type whose command record this is (an element of ArchiverCommandTable), else -1.
int ArchiveTypeOfCommands(const ArchiverCommands& commands);

// What the archiver of the type (-1: none known) reads as exactly this one path, a member's
// (member) or a file's on disk named relative to the current directory (not member): a path that
// cannot be taken for an option, and for a ZIP member with its wildcard characters bracketed, so
// that zip and unzip match that member alone.
Westring GuardArchiverName(const Westring& path, int archiveType, bool member);

// The archivers of these types read '*', '?' and '[' in a name as a pattern and have no way of
// quoting them: such a name would make them act on other members or files too.
bool ArchiverTakesNameAsPattern(const Westring& path, int archiveType);
// False when the archiver of the type would take the member path for an option (one beginning with
// '-' for the types whose command word cannot guard it: ZIP, TAR and 7z can) or for a list file (one
// beginning with '!' for ARJ, with '@' for RAR and ACE).
bool ArchiverCanNameMember(const Westring& path, int archiveType);
// Show why such a name is not given to the archiver.
void ShowPatternNameRefused(const Westring& path);
void ShowMemberNameRefused(const Westring& path, int archiveType);
// The answer of RunArchiverOnSelection when a name was refused (and shown) before any archiver ran.
constexpr int kArchiverRunRefused = -2;
// The archiver's status tells that the run went through (what it did is still to be checked).
bool ArchiverStatusIsSuccess(int status, int archiveType, bool extract);

// The quoted command-line word(s) naming one path to the archiver of the type, as the selection's
// runs name it: the guarded name, for 7z with its switches that make it match names exactly.
Westring ArchiverNameWord(const Westring& path, int archiveType, bool member);

// The archiver's argument for one entry: base + its name, or for a directory the dir spec with every
// '!' replaced by that path. As command-line words each word is quoted; for a list file the words
// are lines. archiveType and member as for GuardArchiverName.
Westring ExpandDirSpec(const entry& item, const Westring& base, const Estring& dirSpec, bool forList,
                       int archiveType = -1, bool member = false);

// A path below a chosen directory that a run names instead of the directory, relative to the base:
// a file's, or a directory's, which goes with everything below it (named by the dir spec, or by its
// members where the archiver cannot name a directory's contents).
struct ArchiverPathName {
    Westring path;
    bool directory = false;
};
// Per chosen directory (by entry index), the paths it is named by.
using ExpandedDirectories = std::map<int, std::vector<ArchiverPathName>>;

// Runs the command for the panel's selection (or its current entry when nothing is selected): the
// names go through a list file when the direction has a list-file switch and the archiver's list
// reader keeps the name as it is (7z's never does: it trims and unquotes), else as quoted arguments
// in as many runs as keep each line within 1019 characters. A directory of members goes by its
// members where the archiver cannot name its contents (LHA; members stored under another path). Processed
// entries are deselected and get their saved-selection mark. A panel inside an archive passes members (base:
// the directory inside the archive), another one files relative to the current directory. 0 when every run
// answered 0, else the failing status (no run follows a failed one). expanded: selected directories (by entry
// index) named by these paths instead of their dir spec, so that members under them that must not
// reach the archiver are left out.
int RunArchiverOnSelection(const Westring& command, const Westring& archivePath, const Westring& base,
                           TPanel& panel, const ArchiverCommands& commands, bool extract,
                           const ExpandedDirectories* expanded = nullptr);
