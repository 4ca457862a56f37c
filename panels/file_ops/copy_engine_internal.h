#pragma once

// What the files of the copy engine share: the directories the walk holds at both ends, the places of
// their entries, and the steps that one file of the engine takes and another calls.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/estring.h"
#include "foundation/file_beside.h"
#include "foundation/held_directories.h"
#include "foundation/westring.h"
#include "foundation/work_crew.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/dir_names.h"

namespace copy_internal {

extern bool attributeWarningShown;  // one warning per command about times and modes
extern int copyDepth;               // directories being copied around the current object
extern int nestingDepth;            // directories being copied or merged around the current object
// The directories a copy or move is inside, at both ends: the entries of the one being copied now
// are opened relative to it (a short walk each, and never through a link that replaced a directory
// above them meanwhile). At most so many levels of each end are held open, so that a deep tree
// cannot use up the descriptors; a deeper level closed meanwhile is reached again from its nearest
// held ancestor and checked to be the directory it was, never by its path.
constexpr size_t kHeldDirectoryLevels = 32;
constexpr size_t kNoLevel = HeldDirectories::kNoLevel;
extern HeldDirectories sourceLevels, destinationLevels;
struct OpenDirectories {
    std::string source, destination;  // the paths of the two directories, as the children's begin
    // Their levels in sourceLevels and destinationLevels (kNoLevel: that end goes by its paths),
    // and the descriptors those levels had when last reached (-1: no longer reachable).
    size_t sourceLevel = kNoLevel, destinationLevel = kNoLevel;
    int sourceFd = -1, destinationFd = -1;
    // The destination is a directory this copy made (only its owner may write in it until it is
    // filled): a name in it can only be new, so its files are not looked up before they are linked
    // (a name that appeared all the same makes the link fail, and that file is copied again the
    // careful way).
    bool fresh = false;
    // The destination has no default ACL, which would take the umask's place for new files: a new
    // file's bits are then known from the umask alone.
    bool plainModes = false;
    // The entry being copied as the listing gave it: a regular file there is opened without a
    // look first (what is opened is checked all the same).
    const char* listedName = nullptr;
    unsigned char listedType = DT_UNKNOWN;
};
extern OpenDirectories current;
// The umask while a directory is copied, read once for all its files.
extern mode_t copyUmask;
// The devices of the directory being copied and of the one this copy made and holds for it
// (current.destinationFd), 0 where unknown.
struct HeldDevices {
    dev_t source = 0, destination = 0;
};
extern HeldDevices heldDevices;
// The last pair of devices between which copy_file_range was refused as a whole: their later files
// go by read and write at once, without a failing call each.
struct RangeRefusal {
    dev_t source = 0, destination = 0;
};
extern RangeRefusal rangeRefused;

// Read at a command's outer directory, for all that it holds: the umask and the descriptor ceiling.
void ReadCopyLimits();
// Makes the current pair's descriptors those of its levels, reached again where they were closed
// while a subdirectory was worked on. 0, or the errno value of a level that cannot be reached (its
// descriptor is then -1: nothing is done there, and nothing by its path either).
int ReachCurrent();

// A directory pair made the current one while its entries are worked on: at the end of the scope
// its descriptors close and the outer pair is current again.
class CurrentDirectories {
public:
    explicit CurrentDirectories(OpenDirectories&& here) : outer_(std::move(current)) {
        current = std::move(here);
    }
    ~CurrentDirectories() {
        if (current.sourceLevel != kNoLevel) sourceLevels.Leave();
        if (current.destinationLevel != kNoLevel) destinationLevels.Leave();
        current = std::move(outer_);
        ReachCurrent();
    }
    CurrentDirectories(const CurrentDirectories&) = delete;
    CurrentDirectories& operator=(const CurrentDirectories&) = delete;

private:
    OpenDirectories outer_;
};

// Where a source or destination is found: an entry of an open directory, else its path.
struct Place {
    int directory = AT_FDCWD;
    const char* name;
};
// An entry of a directory of the walk is found relative to it (its descriptor -1 when it could not
// be reached again: then nothing is done there), never by a path through it.
Place SourcePlace(const Estring& path);
Place DestinationPlace(const Estring& path);
// Enters the directory at path as the deepest level of levels: by its name in the level it was
// listed in (parent, whose path is parentPath), else by its path; a link is never followed. The
// new level, or kNoLevel with errno set.
size_t EnterLevel(HeldDirectories& levels, size_t parent, const std::string& parentPath, const Estring& path);
// A destination directory of the command entered as a level of its own (never through a link that
// took its place): here's destination level and descriptor, or none where it cannot be (that end
// then goes by its paths, as a destination named through a link of the user's own does).
void EnterDestination(const Estring& path, OpenDirectories& here);
// The existing directory a merge goes into, entered as here's destination level: the one that was
// looked at (looked: its identity then, followed where its name was a link, throughLink), reached
// relative to the held destination directory where there is one, else by its path, following a
// link only where the look did. 0, kCopyDestinationRefused where another entry has taken its name
// meanwhile (nothing is entered then, and nothing is followed), or the errno value.
int EnterMergeDestination(const Estring& path, const struct stat& looked, bool throughLink,
                          OpenDirectories& here);
// Enters the source directory as a level of the walk and lists its entries through the descriptor
// they are then reached from (here's source level). 0 or errno (no level is entered then).
int ListHeld(const Estring& path, OpenDirectories& here, std::vector<DirName>& names);
bool InFreshDirectory(const Estring& path);
// Recursion over directories stops at a fixed depth, with a message, so that no tree can exhaust
// the stack. Answers 0 to go on, else the item's result.
int RefuseTooDeep(CCopyProgress* progress, const wchar_t* directory);
Estring Utf8(const wchar_t* path);
bool SameFile(const struct stat& a, const struct stat& b);
// A move deletes its source by path: only while the path still names what was copied. One that
// leads elsewhere by now (a directory on it replaced by a link) keeps what it leads to.
bool StillTheSource(const Estring& path, const struct stat& copied);
// Removes the moved source entry where the walk found it, while it is still what was copied: 0, -1
// after Cancel, or kCopySourceKept when its removal was refused and skipped (reported).
int RemoveSource(const Estring& path, const struct stat& copied);
// Removes the emptied source directory where the walk found it, only while it is the one that was
// copied. 0 or the errno value.
int RemoveSourceDirectory(const Estring& path, const struct stat& copied);
bool BreakRequested();
// The status of the directory that `to` is an entry of: 0 or the errno value.
int StatusAround(const Place& to, struct stat& directory);
// In a sticky directory that others may write in, a FIFO or a symbolic link at the destination's
// name (name: its status, not followed) that belongs neither to this user nor to the directory's
// owner may have been planted there: it is neither written through nor replaced (as the kernel
// refuses such a FIFO to an open that would make a file, and follows no such link), since whoever
// planted it would read what is written, or choose where it goes. removable, when given, tells
// whether this user may remove the entry (then Retry can help).
bool PlantedAtDestination(const Place& to, const struct stat& name, bool* removable = nullptr);
// True when putting the source at the destination would destroy what it is to copy: the destination
// name (not followed) is the source itself or a hard link of it, the file a source link leads to,
// or a link that leads to the source.
bool WouldOverwriteItself(const Estring& source, const Estring& destination);
// A rename of an entry where the copy finds its entries (relative to the directories it holds
// open): over an existing name only with replace. 0 or the errno value.
int RenameEntry(const Estring& source, const Estring& destination, bool replace);
// A new unique name beside the path, for a replacement that is renamed over it when complete.
Estring SiblingTempName(const Estring& path, std::mt19937& random);
std::mt19937& Random();

// Creates something at a temporary name beside the path with make(name) (0 or errno, EEXIST to try
// another name); answers 0 with the name, or the error.
template <class Make>
int MakeBeside(const Estring& path, Estring& temporary, Make make) {
    for (int attempt = 0; attempt < 100; attempt++) {
        temporary = SiblingTempName(path, Random());
        int error = make(temporary);
        if (error != EEXIST) return error;
    }
    return EEXIST;
}

void WarnAttributes(CCopyProgress* progress, const wchar_t* path);
// The permission bits a copy gets: set-user-id and set-group-id only when the copy has the source's
// owner and group.
mode_t CopyMode(const struct stat& source, const struct stat& copy);
bool HasSetIdBits(const struct stat& status);
// After every entry of a moved directory (the one the walk listed as copied) went, a descript.ion
// may be all that is left: removed when empty, kept (with the directory) while it holds anything.
enum class LeftOverDescriptions { None, Removed, Kept };
LeftOverDescriptions SettleLeftOverDescriptions(const Estring& directory, const struct stat& copied);
// The box for a moved directory that stays for its descript.ion (Kept): it names the directory.
// kCopyPartlyMoved (the item is skipped), or -1 after Cancel.
int KeptForDescriptionsBox(CCopyProgress* progress, const wchar_t* directory);
// Reads the source into the destination; 0, -1 (Break or Esc), 5 (a read error the user skipped) or
// the errno value. A file copied together with others (together: their crew) asks nothing: a read
// error ends it at once, and the crew's stop takes the place of Esc.
int CopyDataSteps(int in, int out, CCopyProgress* progress, const wchar_t* source, const struct stat& status,
                  bool newFile, CopyStepState& state, const WorkCrew* together = nullptr);
// CopyDataSteps, without trying copy_file_range where it was refused for the same two devices
// (the destination's device is 0 where unknown).
int CopyData(int in, int out, CCopyProgress* progress, const wchar_t* source, const struct stat& status,
             bool newFile, dev_t destinationDevice);
// True when the file open as fd has extended attributes (an ACL among them), or they cannot be
// listed: its copy is then owner-only until it is whole and has them.
bool HasExtendedAttributes(int fd);
// The bits a new copy is made with: the source's, or only the owner's where it has extended
// attributes (extras), since its group bits may be an ACL's mask that its ACL narrows.
mode_t CreationMode(const struct stat& status, bool extras);
// Opens the new file for a copy of the source (status) beside the entry name of the open directory,
// with CreationMode's bits (set-id bits only later, where the owner allows). In a directory
// without a default ACL (plainModes) the umask read for the copy tells the new file's bits. 0 or
// errno.
int CreateCopyIn(FileBeside& beside, int directory, const char* name, const struct stat& status,
                 bool plainModes, bool extras);
// The whole copy (open as out) of the source (open as in) takes the source's times (KeepTimes),
// its extended attributes and ACL (where it has some, or the copy may have taken an ACL from its
// directory's default one: not plainModes), then its mode, with the set-id bits where the owner
// allows. False when any of them failed (a file system without attributes, for a source without an
// ACL, is no failure).
// A move's copy (keepOwner) first takes the source's owner and group where this user may give them
// (else the group alone, else neither): the set-id bits follow only where both were kept, and the
// change of owner comes before the attributes, as it would clear file capabilities.
bool GiveCopyItsAttributes(int in, int out, const struct stat& status, bool extras, bool plainModes,
                           bool keepOwner = false);
// What a copy or move made takes the source's access and modification times (to the nanosecond),
// as cp -a and mv keep them: a file or directory open as fd, or the entry name of directory, not
// followed (a link's own times). False when they could not be set.
bool KeepTimes(int fd, const struct stat& source);
bool KeepTimesAt(int directory, const char* name, const struct stat& source);
// The source's owner and group for what a move made (open as fd, or the entry name of directory,
// not followed), as far as this user may give them: both, else the group alone.
void KeepOwner(int fd, const struct stat& source);
void KeepOwnerAt(int directory, const char* name, const struct stat& source);
// Gives the destination the source's description in the descript.ion of the destination's
// directory as the walk holds it (by the path only outside the walk).
// move: the source's removal of the line then waits on its write here (see CopyDescription).
void CopyDescriptionHere(const wchar_t* source, const wchar_t* destination, StdFile* descriptions,
                         bool move = false);
int CopyLink(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
             bool move);
// FIFOs, devices and sockets are made anew, never opened: a FIFO without a writer would hang.
int CopySpecial(const Estring& source, const Estring& destination, const struct stat& status, bool overwrite,
                bool move);
int CopyRegularFile(const wchar_t* sourcePath, const wchar_t* destinationPath, const Estring& source,
                    const Estring& destination, bool overwrite, bool move, CCopyProgress* progress,
                    StdFile* descriptions, bool mayExist = true, bool listed = false);

// Forgets the files of several names that the last command copied (each command links its own).
void ForgetCopiedFiles();
// Removes from the directory that `at` is an entry of (once per command) the directories beside
// their names that a killed copy left: each must prove itself this program's (of this user, empty,
// carrying the filling mark of its very inode, held by no live copy); a look-alike stays.
void RemoveLeftBeside(const Place& at);
void ForgetSweptDirectories();
// Makes something beside the destination (to) with make(name) as MakeBeside does, recorded before
// it is made (recorded: the record's name), so that a copy killed before renaming it into place
// leaves it provable for the next copy's sweep (RemoveLeftBeside). The caller forgets the record
// once the name has gone (ForgetBesideRecord).
int MakeRecordedBeside(const Place& to, Estring& temporary, const std::function<int(const Estring&)>& make,
                       std::string& recorded);
void ForgetBesideRecord(const std::string& recorded);

// Shows the item in the shared window, made anew when the texts need more room than it has.
void PrepareCopyWindow(CCopyProgress* progress, const char* title, const wchar_t* source,
                       const wchar_t* destination, int n, int total, bool move);

class CopyCrewScope {
public:
    explicit CopyCrewScope(bool move);
    ~CopyCrewScope();
    CopyCrewScope(const CopyCrewScope&) = delete;
    CopyCrewScope& operator=(const CopyCrewScope&) = delete;

private:
    std::unique_ptr<WorkCrew> own_;
};
// Copies the small regular files of the current directory pair (listed as names, at the paths
// source and destination) together, where there are enough of them; copied[i] tells which entries
// are done. False when Esc or Break stopped it.
bool CopyFilesTogether(const std::vector<DirName>& names, const Westring& source, const Westring& destination,
                       CCopyProgress* progress, std::vector<bool>& copied);

// A directory that a copy made and left unfinished (marked, still at the filling mode) and that a
// copy or move has now merged into takes the source's mode.
// The source directory's attributes are given where it is open (sourceFd), else only its mode.
void FinishLeftUnfinished(const Place& at, const struct stat& source, int sourceFd = -1);
// The filled directory (fd) takes the source directory's owner and group for a move (keepOwner),
// its extended attributes and ACLs (sourceFd, -1 where unknown), then its final mode (and its mark
// goes); one that has its final mode already (final) is left as it is where the source has no
// attributes. False when any of them failed.
bool FinishFilling(int fd, int sourceFd, const struct stat& source, bool final, bool keepOwner = false);
int CopyDirectory(const wchar_t* sourcePath, const wchar_t* destinationPath, const struct stat& status,
                  bool move, CCopyProgress* progress, StdFile* descriptions, int flags);

struct PathState {
    bool exists = false;
    bool directory = false;  // after following a link
};
PathState LookUp(const wchar_t* path);
// The questions every item may end in: Retry to try the item again, Done with its result settled,
// Unsettled where the caller's own questions follow.
enum class Settle { Retry, Done, Unsettled };
Settle SettleOpenForWriting(int& code, const wchar_t* source, int& flags);
int OntoItselfBox(const wchar_t* source);
int DirectoryOntoFileBox(const wchar_t* destination);
// A file, link or special file whose destination name is a directory: the box names the
// destination and why, with Retry, Skip and Cancel (as FileErrorBox: done 0 for Retry, the code
// -1 after Cancel). Answers the code.
int FileOntoDirectoryBox(int* code, int* done, const wchar_t* destination);
// The path names a directory itself (not a link to one).
bool IsDirectoryEntry(const wchar_t* path);
// An existing file is replaced only as the delete command would remove it: one the user may not
// write, in a directory the user may write, first brings "File is Read Only, Delete anyway?" (or
// its batch answer). 1 to go on, 0 to keep it, -1 cancelled.
int ConfirmReplacingReadOnly(const wchar_t* source, const wchar_t* destination);
// The question for a file that stands at the destination, unless a batch answer gives it: Retry
// to overwrite (or, with If Older chosen, to compare the times first), Done with the item's result.
Settle SettleExisting(const wchar_t* destination, int style, int code, bool& overwrite, int& result);
// The box for a destination that PlantedAtDestination refused: Retry to look again, Done with the
// item's result (EACCES, -1 after Cancel).
Settle SettleRefusedDestination(const wchar_t* destination, int& result);
// The failures that a copy and a move settle alike: a damaged read, a partial merge, a cancel, a file
// open for writing, an item onto itself and a directory onto a file. Done sets the item's result.
Settle SettleCommonFailure(int& code, const wchar_t* source, const wchar_t* destination, int& flags,
                           int& result);
// The path a failed item's box names: the destination where the failure is about it (a directory on
// its way missing, a name in its place) while the source is still there, else the source.
const wchar_t* FailedPath(int code, const wchar_t* source, const wchar_t* destination);

}  // namespace copy_internal
