// Single members as files: extracted by the archiver into a temporary directory of their own, handed
// to the caller by path, and packed back into the archive when the copy changed.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "archives/archive.h"
#include "archives/archiver_commands.h"
#include "archives/member_check.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/temp_dir.h"
#include "panels/panel.h"

namespace {

Westring Decimal(int value) {
    return Westring(std::to_string(value).c_str());
}

// A member path the archiver may be given: relative and without a ".." component. A leading '-' is
// no danger to the path; the command word guards it where the archiver has a way (ArchiverNameWord).
bool IsSafeMemberPath(const Westring& member) {
    return member.Length() > 0 && member[0] != L'/' && !HasDotDotPart(member);
}

// The extracted file is a plain file that lies inside the directory (no link led it elsewhere).
bool IsPlainFileInside(const Westring& file, const Westring& directory) {
    struct stat status;
    if (lstat(file.ToUtf8().Data(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const Estring inside = RealPath(directory.ToUtf8());
    const Estring resolved = RealPath(file.ToUtf8());
    if (inside.Length() == 0 || resolved.Length() == 0) return false;
    return std::string(resolved.Data()).compare(0, inside.Length() + 1, std::string(inside.Data()) + "/") ==
           0;
}

// A new directory of its own in the private temporary directory, named like the list files; empty
// (with the error) when none could be made.
Westring MakeExtractionDir(int& error) {
    error = EEXIST;
    if (archiverRunHooks.makeTempListFileName == nullptr) return Westring();
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        Westring name;
        archiverRunHooks.makeTempListFileName(name, nullptr);
        if (name.Length() == 0) break;
        if (mkdir(name.ToUtf8().Data(), 0700) == 0) {
            error = 0;
            return name;
        }
        error = errno;
    }
    return Westring();
}

// The panel whose innermost level this is: its commands run for that panel.
int PanelOfLevel(const Archive* level) {
    return Panels != nullptr && Panels[1].archive == level ? 1 : 0;
}

// The type's command for one member, run from inside directory: the archiver's status, or -1 when
// it could not run there.
int RunMemberCommand(Archive& level, const Estring& text, const Westring& member, const Westring& directory,
                     bool fromDisk) {
    if (archiverRunHooks.executeCommand == nullptr || level.type < 0 || level.type >= kArchiveTypeCount)
        return -1;
    const Westring remembered = GetCurrentDir();
    if (SetCurrentDir(directory.Data()) != 0) return -1;
    Westring command(text);
    FindArchiverProgram(command);
    // The name as stored, in the same guarded word as the selection's runs: a member "*" or "[ab]"
    // names itself alone. Packing back names the file on disk, which zip and gzip take as it is
    // ("./-x" for a name that would be an option).
    const bool asFile =
        fromDisk && (level.type == kArchiveZip || level.type == kArchiveGzip || level.type == kArchiveBzip2);
    const Westring line =
        SubstituteArchiverCommand(command, level.path, ArchiverNameWord(member, level.type, !asFile));
    // Flags 29: in the process's current directory (the extraction directory), two line feeds after.
    const int status = archiverRunHooks.executeCommand(line.Data(), PanelOfLevel(&level), L"", 29);
    if (remembered.Length() > 0) SetCurrentDir(remembered.Data());
    return status;
}

// Moves the extraction directory into a new directory of its own (mode 0700) in the temporary base
// directory, which outlives the program: the copy's path there, or its path as it was when that
// cannot be done.
Westring KeepOutsidePrivateDirectory(const Westring& directory, const Westring& member) {
    const Westring copy = directory + L"/" + member;
    std::string pattern = GetTempBaseDir().Data();
    if (pattern.size() > 1) pattern += '/';
    pattern += "yv-kept-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return copy;
    const Westring kept = Westring(pattern.c_str()) + L"/" + directory.FileNamePart();
    if (rename(directory.ToUtf8().Data(), kept.ToUtf8().Data()) != 0) {
        rmdir(pattern.c_str());
        return copy;
    }
    return kept + L"/" + member;
}

}  // namespace

namespace {

// False, after saying why, when the member is never given to the archiver: an absolute path or a
// ".." could make it write outside the directory, and so could a link member extracted there
// before; a leading '-' would be an option to an archiver without a way to end its options; a
// pattern would name other members too.
bool MemberNameIsExtracted(Archive& level, const Westring& member) {
    if (!IsSafeMemberPath(member) || !ArchiverCanNameMember(member, level.type) ||
        PassesThroughLink(level.LinkMemberPaths(), member)) {
        level.ShowError("An error occurred extracting", member + L" (a member name that is never extracted)",
                        0);
        return false;
    }
    if (ArchiverTakesNameAsPattern(member, level.type)) {
        ShowPatternNameRefused(member);
        return false;
    }
    return true;
}

}  // namespace

Westring Archive::ExtractMember(const Westring& member, const Westring& directory,
                                const Westring& storedPath) {
    if (!MemberNameIsExtracted(*this, member)) {
        extractedMember = Westring();
        return Westring();
    }
    int status = -1;
    if (directory.Length() > 0 && type >= 0 && type < kArchiveTypeCount)
        status = RunMemberCommand(*this, ArchiverCommandTable[type].Extract,
                                  storedPath.Length() > 0 ? storedPath : member, directory, false);
    // The status is a hint: the member is what arrived whole at its listed path (its size, and its
    // checksum where the format keeps one), whatever the archiver answered; without a listed entry
    // to compare with, only a clean end and a file there count.
    MoveExtractedToListedPaths(directory);
    const Westring copy = directory.WithTrailingSlash() + member;
    Westring listed = member;
    while (listed.Length() >= 2 && listed[0] == L'.' && listed[1] == L'/') listed = listed.Mid(2, 0);
    const int slash = listed.FindLast(L'/');
    const ArchiveEntry* e = FindMember(slash >= 0 ? listed.Left(slash) : Westring(),
                                       slash >= 0 ? listed.Mid(slash + 1, 0) : listed);
    const bool clean = ArchiverStatusIsSuccess(status, type, true);
    struct stat arrived;
    const bool there = lstat(copy.ToUtf8().Data(), &arrived) == 0;
    if (e != nullptr ? !MemberArrivedWhole(*e, copy) : !(clean && there)) {
        ShowError("An error occurred extracting",
                  member + L" to " + directory + L" (" +
                      (!clean  ? Decimal(status)
                       : there ? Westring(L"not extracted whole")
                               : Westring(L"the archiver did not extract it")) +
                      L")",
                  0);
        extractedMember = Westring();
        return Westring();
    }
    return copy;
}

Westring Archive::ExtractToTemp(const Westring& name) {
    Westring member = currentDir.Length() > 0 ? currentDir + L"/" + name : name;
    if (ListedUnderOneNameAsSeveral(currentDir, name)) {
        ShowError("Several members are listed under this name; the archiver cannot be told which:", member,
                  0);
        return Westring();
    }
    // The member's own entry tells whether its stored path carried "./".
    uint8_t hadDotSlash = 0;
    // The archiver knows a member whose path the lister changed by its stored one.
    Westring storedPath;
    for (int i = 0; i < entries.Count(); ++i) {
        const ArchiveEntry* e = entries.At(i);
        if (wcscmp(e->dir, currentDir.Data()) == 0 && wcscmp(e->name, name.Data()) == 0) {
            hadDotSlash = e->hadDotSlash;
            if (e->storedPath != nullptr || e->extractPath != nullptr) storedPath = ExtractorPath(*e);
            break;
        }
    }
    if (hadDotSlash) member = Westring(L"./") + member;

    if (tempDir.Length() > 0 && wcscmp(member.Data(), extractedMember.Data()) == 0)
        return tempDir + L"/" + member;
    ReleaseExtraction();
    // Refused before any extraction directory is made.
    if (!MemberNameIsExtracted(*this, member)) return Westring();

    int error = 0;
    const Westring directory = MakeExtractionDir(error);
    if (directory.Length() == 0) {
        ShowError("An error occurred extracting", member + L" (" + ErrorText(error) + L")", 0);
        return Westring();
    }
    tempDir = directory;
    extractedMember = member;
    Westring copy = ExtractMember(member, tempDir, storedPath);
    if (copy.Length() > 0 && !IsPlainFileInside(copy, tempDir)) {
        ShowError("An error occurred extracting", member + L" to " + tempDir + L" (not a file inside it)", 0);
        copy = Westring();
    }
    if (copy.Length() == 0 || GetPathTime(copy.Data(), extractedTime) != 0) {
        // Nothing of a failed extraction stays behind, and nothing is ever packed back from it.
        RemoveDirectoryTree(tempDir.Data());
        tempDir = Westring();
        extractedMember = Westring();
        return Westring();
    }
    return copy;
}

bool Archive::UpdateExtractedMember() {
    if (tempDir.Length() == 0 || extractedMember.Length() == 0) return true;
    const Westring copy = tempDir + L"/" + extractedMember;
    TimeStamp now;
    const int error = GetPathTime(copy.Data(), now);
    if (error != 0) {
        ShowError("Error reading file time stamp", ErrorText(error), 0);
        return false;
    }
    if (now == extractedTime) return true;
    if (ArchiverTakesNameAsPattern(extractedMember, type)) {
        ShowPatternNameRefused(extractedMember);
        return false;
    }
    const ArchiveFileState before = ReadArchiveFileState(path);
    const int status =
        type >= 0 && type < kArchiveTypeCount
            ? RunMemberCommand(*this, ArchiverCommandTable[type].Compress, extractedMember, tempDir, true)
            : -1;
    if (status != 0) {
        ShowError("An error occurred updating",
                  extractedMember + L" to " + path + L" (" + Decimal(status) + L")", 0);
        return false;
    }
    // A clean end is no proof: the archive must have changed and hold the edited copy now.
    if (!ArchiveFileChanged(before, ReadArchiveFileState(path)) ||
        !ArchiveHoldsFile(path, extractedMember, copy)) {
        ShowError("An error occurred updating",
                  extractedMember + L" to " + path + L" (the archive does not hold the changed copy)", 0);
        return false;
    }
    extractedTime = now;
    return true;
}

void Archive::ReleaseExtraction() {
    if (tempDir.Length() == 0) return;
    const Westring copy = tempDir + L"/" + extractedMember;
    struct stat status;
    const bool copyExists = extractedMember.Length() > 0 && lstat(copy.ToUtf8().Data(), &status) == 0;
    if (!UpdateExtractedMember() && copyExists) {
        // The changes are not in the archive: the copy stays where the user can still take it, out
        // of the private temporary directory (which goes when the program ends).
        ShowError("The changed copy is kept in", KeepOutsidePrivateDirectory(tempDir, extractedMember), 0);
    } else {
        RemoveDirectoryTree(tempDir.Data());
    }
    tempDir = Westring();
    extractedMember = Westring();
}
