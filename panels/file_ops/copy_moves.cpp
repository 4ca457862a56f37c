#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/held_directories.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "foundation/work_crew.h"
#include "panels/file_ops/copy_engine_internal.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/delete.h"
#include "panels/file_ops/descriptions.h"
#include "panels/file_ops/dir_names.h"

namespace copy_internal {

namespace {

// A descript.ion of at most this size is read to see whether it holds anything; a larger one does.
constexpr ssize_t kLeftOverDescriptionsRead = 64 * 1024;

// True when the open file holds nothing but blanks and line ends.
bool HoldsOnlyBlanks(int fd) {
    char buffer[kLeftOverDescriptionsRead];
    const ssize_t length = pread(fd, buffer, sizeof buffer, 0);
    if (length < 0 || length == kLeftOverDescriptionsRead) return false;
    for (ssize_t i = 0; i < length; i++)
        if (buffer[i] != ' ' && buffer[i] != '\t' && buffer[i] != '\r' && buffer[i] != '\n') return false;
    return true;
}

}  // namespace

// After every entry of a moved directory went, its descript.ion may be all that is left. Each line
// that described a moved entry went with it, so what the file still holds went with no entry (notes
// of the user's, a line for a name the directory did not hold): it stays, and the directory with
// it. Only a file left empty goes. The directory is the one the walk listed (copied), reached where
// the walk found it.
LeftOverDescriptions SettleLeftOverDescriptions(const Estring& directory, const struct stat& copied) {
    if (ReachCurrent() != 0) return LeftOverDescriptions::None;
    const Place place = SourcePlace(directory);
    const int fd = openat(place.directory, place.name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return LeftOverDescriptions::None;
    LeftOverDescriptions answer = LeftOverDescriptions::None;
    struct stat status;
    std::vector<DirName> names;
    if (fstat(fd, &status) == 0 && SameFile(status, copied) && ListDirectoryAt(fd, names) == 0 &&
        names.size() == 1 && names[0].name == "descript.ion" &&
        fstatat(fd, "descript.ion", &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)) {
        const int file = openat(fd, "descript.ion", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool empty = file >= 0 && HoldsOnlyBlanks(file);
        if (file >= 0) close(file);
        if (!empty)
            answer = LeftOverDescriptions::Kept;
        else if (unlinkat(fd, "descript.ion", 0) == 0)
            answer = LeftOverDescriptions::Removed;
    }
    close(fd);
    return answer;
}

int KeptForDescriptionsBox(CCopyProgress* progress, const wchar_t* directory) {
    const int answer = StopProgressAndMessageBox(
        progress, L"Directory kept: its descript.ion describes files not in it", directory, MB_OK_CANCEL);
    return answer == KEYCODE_ESC ? -1 : kCopyPartlyMoved;
}

}  // namespace copy_internal

using namespace copy_internal;

namespace {

// True when the directory would move into itself or its own subtree; the source's canonical form
// for the message.
bool MovesIntoItself(const wchar_t* source, const wchar_t* destination, Westring& canonicalSource) {
    canonicalSource = source;
    Westring canonicalDestination(destination);
    if (CanonicalisePath(canonicalSource, nullptr) != 0 ||
        CanonicalisePath(canonicalDestination, nullptr) != 0)
        return false;
    return IsCopyIntoItself(canonicalSource.Data(), canonicalDestination.Data());
}

// Moves the contents of a directory into an existing one, then removes the emptied source.
// The destination is the directory that was looked at (looked, followed where its name was a link):
// kCopyDestinationRefused where another entry has taken its name since.
int MergeMove(const wchar_t* source, const wchar_t* destination, const struct stat& sourceStatus,
              const struct stat& looked, bool throughLink, CCopyProgress* progress) {
    Westring sourcePath(source), destinationPath(destination);
    StdFile localDescriptions;
    OpenDescriptionFile((sourcePath + L"/x").Data(), nullptr, &localDescriptions, false, false);
    struct stat descriptionStatus;  // before it is read
    if (localDescriptions.IsOpen() && fstat(localDescriptions.Descriptor(), &descriptionStatus) != 0)
        localDescriptions.Close();
    std::vector<DirName> names;
    if (int refused = RefuseTooDeep(progress, source)) return refused;
    if (copyDepth == 0 && nestingDepth == 0) ReadCopyLimits();
    // Listed and renamed from through descriptors, as a copy is: not through a link that took the
    // directory's place meanwhile.
    const Estring sourceBytes = sourcePath.ToUtf8(), destinationBytes = destinationPath.ToUtf8();
    OpenDirectories here;
    here.source = sourceBytes.Data();
    here.destination = destinationBytes.Data();
    // Held from here on: a directory, or a link of the user's own, that another entry replaced since
    // it was looked at is not moved into.
    if (const int entered = EnterMergeDestination(destinationBytes, looked, throughLink, here))
        return entered;
    const int error = ListHeld(sourceBytes, here, names);
    if (error != 0) {
        destinationLevels.Leave();
        return error;
    }
    OrderByDescriptions(&localDescriptions, names);
    struct stat listed;
    if (fstat(here.sourceFd, &listed) != 0) listed.st_ino = 0;
    int skipped = 0;
    {
        CurrentDirectories scope(std::move(here));
        // Written when the entries are moved: before the emptied source is removed.
        DescriptionBatch descriptionChanges;
        nestingDepth++;
        for (const DirName& entry : names) {
            Westring name(entry.name.c_str());
            if (std::wcscmp(name.Data(), L"descript.ion") == 0) continue;
            if (const int unreachable = ReachCurrent()) {
                nestingDepth--;
                int code = unreachable, done = 1;
                if (progress) progress->Stop();
                FileErrorBox(&code, &done, source, nullptr);
                return code == -1 ? -1 : unreachable;
            }
            int child = MoveOneItem((sourcePath + L"/" + name).Data(), (destinationPath + L"/" + name).Data(),
                                    1, 1, progress, &localDescriptions);
            if (child < 0) {
                nestingDepth--;
                return -1;
            }
            if (child > 0) skipped++;
        }
        nestingDepth--;
        descriptionChanges.Write();
        // The directory merged into takes the source's times once the entries are in, as a copy's
        // merge gives them (cp -a); its descript.ion too where it holds what the source's did.
        ReachCurrent();
        if (current.destinationFd >= 0) {
            KeepDescriptionTimes(localDescriptions, descriptionStatus, current.destinationFd);
            KeepTimes(current.destinationFd, sourceStatus);
        }
    }
    FinishLeftUnfinished(DestinationPlace(destinationBytes), sourceStatus);
    localDescriptions.Close();
    for (;;) {
        int code = RemoveSourceDirectory(sourceBytes, listed);
        if (code == ENOTEMPTY && skipped == 0) {
            const LeftOverDescriptions left = SettleLeftOverDescriptions(sourceBytes, listed);
            if (left == LeftOverDescriptions::Removed) continue;
            if (left == LeftOverDescriptions::Kept) return KeptForDescriptionsBox(progress, source);
        }
        if (skipped > 0 && (code == ENOTEMPTY || code == EEXIST)) return kCopyPartlyMoved;
        if (code == 0 || code == EACCES) return 0;
        int done = 1;
        FileErrorBox(&code, &done, source, nullptr);
        if (done) return code;
    }
}

}  // namespace

int MoveOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions) {
    BreakFlagScope breakScope;
    bool overwrite = OverwriteMode == 1;
    int flags = OpenFileAnswer == 1 ? kCopyAllowOpenForWriting : 0;
    if (copyDepth == 0) flags |= kCopyNamedByCommand;
    if (progress) {
        PrepareCopyWindow(progress, "Moving", source, destination, n, total, true);
        progress->Start();
        progress->redraw = true;
    }
    Estring sourceBytes = Utf8(source), destinationBytes = Utf8(destination);
    // Only a change of letter case may name the source itself (on a file system that ignores case).
    const bool caseRename = std::wcscmp(source, destination) != 0 && wcscasecmp(source, destination) == 0;
    bool copying = false, readOnlySettled = false;
    int result = 0;
    for (;;) {
        struct stat sourceStatus, targetStatus, nameStatus;
        const Place from = SourcePlace(sourceBytes);
        bool sourceExists = fstatat(from.directory, from.name, &sourceStatus, AT_SYMLINK_NOFOLLOW) == 0;
        bool targetExists = stat(destinationBytes.Data(), &targetStatus) == 0;
        bool nameExists = lstat(destinationBytes.Data(), &nameStatus) == 0;
        int code;
        if (BreakRequested()) {
            result = -1;  // tested before the rename, never after one that happened
            break;
        }
        // Refused before anything is touched: a directory into itself or its own subtree (also
        // through a link alias), and anything onto itself.
        Westring canonicalSource;
        // An entry of a directory this move made goes to a new name: never into itself.
        if (!caseRename && sourceExists && S_ISDIR(sourceStatus.st_mode) &&
            !InFreshDirectory(destinationBytes) && MovesIntoItself(source, destination, canonicalSource)) {
            StopProgressAndMessageBox(progress, L"Directory cannot be copied into itself",
                                      canonicalSource.Data(), MB_OK);
            result = -1;
            break;
        }
        if (!caseRename && sourceExists && nameExists &&
            WouldOverwriteItself(sourceBytes, destinationBytes)) {
            if (progress) progress->Stop();
            result = OntoItselfBox(source);
            break;
        }
        // Another user's FIFO or link planted in a sticky directory is not replaced.
        if (!caseRename && nameExists &&
            PlantedAtDestination(DestinationPlace(destinationBytes), nameStatus)) {
            if (progress) progress->Stop();
            if (SettleRefusedDestination(destination, result) == Settle::Retry) {
                if (progress) progress->Start();
                continue;
            }
            break;
        }
        if (overwrite && nameExists && !readOnlySettled) {
            readOnlySettled = true;
            const int go = ConfirmReplacingReadOnly(source, destination);
            if (go <= 0) {
                if (progress) progress->Stop();
                result = go < 0 ? -1 : 1;  // kept: skipped, as when the delete is refused
                break;
            }
        }
        // A link takes the place of a link at its name, whatever that one leads to (as cp -a does);
        // anything else meets the directory a link there leads to.
        const bool sourceIsLink = sourceExists && S_ISLNK(sourceStatus.st_mode);
        const bool targetIsDirectory = sourceIsLink ? nameExists && S_ISDIR(nameStatus.st_mode)
                                                    : targetExists && S_ISDIR(targetStatus.st_mode);
        if (!copying) {
            if (overwrite && nameExists && sourceExists) {
                bool sourceIsDirectory = S_ISDIR(sourceStatus.st_mode);
                if (sourceIsDirectory && !targetIsDirectory)
                    code = kCopyDirectoryOntoFile;
                else if (!sourceIsDirectory && targetIsDirectory)
                    code = EACCES;
                else if (sourceIsDirectory)
                    code = EEXIST;  // merged below
                else
                    code = RenameEntry(sourceBytes, destinationBytes, true);
            } else if (InFreshDirectory(destinationBytes) && heldDevices.source != 0 &&
                       heldDevices.destination != 0 && heldDevices.source != heldDevices.destination) {
                // An entry of a directory copied to another file system: no rename can take it there.
                code = EXDEV;
            } else {
                // An entry of a directory being moved is renamed from the directory that was listed.
                code = from.directory != AT_FDCWD ? RenameEntry(sourceBytes, destinationBytes, false)
                                                  : RenamePath(source, destination);
            }
            if (code == 0) {
                MoveDescription(source, destination, descriptions);
                result = 0;
                break;
            }
            // Another device: copied at once, and the progress window goes on (it stops only
            // before a question or a message).
            if (code == EXDEV)
                copying = true;
            else if (progress)
                progress->Stop();
        }
        if (copying) {
            if (progress) progress->Start();
            code = CopyFileSystemObject(source, destination, overwrite || OverwriteMode == 1, true, progress,
                                        descriptions, flags);
            if (code == 0) {
                result = 0;
                break;
            }
            if (progress) progress->Stop();
        }
        const int failure = code;
        if ((code == EEXIST || code == EACCES) && nameExists) {
            bool sourceIsDirectory = sourceExists && S_ISDIR(sourceStatus.st_mode);
            if (sourceIsDirectory && targetIsDirectory) {
                const bool throughLink = S_ISLNK(nameStatus.st_mode);
                result = MergeMove(source, destination, sourceStatus, throughLink ? targetStatus : nameStatus,
                                   throughLink, progress);
                if (result == kCopyDestinationRefused) {
                    if (progress) progress->Stop();
                    if (SettleRefusedDestination(destination, result) == Settle::Retry) {
                        if (progress) progress->Start();
                        continue;
                    }
                }
                break;
            }
            if (sourceIsDirectory) {
                result = DirectoryOntoFileBox(destination);
                break;
            }
            // A file onto a directory of its name: the "Access Denied" box, with Retry, Skip and Cancel.
            if (targetIsDirectory) code = EACCES;
            if (!targetIsDirectory && !overwrite) {
                if (SettleExisting(destination, MB_OVERWRITE, code, overwrite, result) == Settle::Retry) {
                    if (progress) progress->Start();
                    continue;
                }
                break;
            }
        }
        const Settle settled = SettleCommonFailure(code, source, destination, flags, result);
        if (settled == Settle::Retry) continue;
        if (settled == Settle::Done) break;
        int done = 1;
        if (code == EACCES && nameExists && targetIsDirectory && sourceExists &&
            !S_ISDIR(sourceStatus.st_mode))
            FileOntoDirectoryBox(&code, &done, destination);
        else
            FileErrorBox(&code, &done, FailedPath(failure, source, destination), destination);
        if (!done) {
            if (progress) progress->Start();
            continue;
        }
        result = code;
        break;
    }
    return result;
}
