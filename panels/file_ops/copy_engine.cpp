#include "panels/file_ops/copy_engine.h"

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

using namespace copy_internal;

bool IsCopyIntoItself(const wchar_t* canonicalSource, const wchar_t* canonicalDestination) {
    size_t sourceLength = std::wcslen(canonicalSource);
    if (std::wcsncmp(canonicalSource, canonicalDestination, sourceLength) == 0 &&
        (canonicalDestination[sourceLength] == 0 || canonicalDestination[sourceLength] == L'/' ||
         (sourceLength > 0 && canonicalSource[sourceLength - 1] == L'/')))
        return true;
    struct stat source;
    if (stat(Utf8(canonicalSource).Data(), &source) != 0) return false;
    // The deepest existing ancestor of the destination, with its links resolved; then each of its
    // ancestors in turn, compared by device and inode.
    Westring probe(canonicalDestination);
    Estring resolved;
    while (probe.Length() > 0 && (resolved = RealPath(probe.ToUtf8())).Length() == 0) {
        int slash = probe.FindLast(L'/');
        probe = slash > 0 ? probe.Left(slash) : Westring(slash == 0 && probe.Length() > 1 ? "/" : "");
    }
    if (resolved.Length() == 0) return false;
    std::string path(resolved.Data());
    for (;;) {
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && SameFile(status, source)) return true;
        size_t slash = path.rfind('/');
        if (path == "/" || slash == std::string::npos) return false;
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
}

int StopProgressAndMessageBox(CCopyProgress* progress, const Westring& text, const wchar_t* second,
                              char style) {
    if (progress) progress->Stop();
    if (FileOpsMessageBox) return FileOpsMessageBox(text, second, style);
    if (Console == nullptr) return KEYCODE_ESC;
    return ShowMessageBox(text, second, static_cast<char>(style));
}

void FileErrorBox(int* code, int* done, const wchar_t* path, const wchar_t* second) {
    Westring text;
    const wchar_t* shown = path;
    char style = MB_RETRY_SKIP;
    switch (*code) {
        case ENOTDIR:
            text = L"Path not found";
            if (second) shown = second;
            style = MB_OK_CANCEL;
            break;
        case ENAMETOOLONG:
            text = L"Name too long";
            if (second) shown = second;
            style = MB_OK_CANCEL;
            break;
        case ENOENT:
            text = L"File not found";
            style = MB_OK_CANCEL;
            break;
        case EIO:
            text = L"Error reading disk";
            break;
        case EACCES:
            text = L"Access Denied";
            break;
        case ENOSPC:
            text = L"No room for";
            break;
        case EROFS:
            text = L"Disk write protected, cannot write";
            break;
        case 0x40000002:
            text = L"Drive not ready";
            break;
        default:
            text = ErrorText(*code);
            break;
    }
    int answer = StopProgressAndMessageBox(nullptr, text, shown, style);
    *done = answer == 'r' ? 0 : 1;
    if (answer == KEYCODE_ESC) *code = -1;
}

void ResetBatchAnswers() {
    OverwriteMode = 0;
    OpenFileAnswer = 0;
    MergeAllDirs = false;
    ReadOnlyAnswer = 0;
    DeleteTreeAll = false;
    attributeWarningShown = false;
    ForgetCopiedFiles();
    ForgetSweptDirectories();
}

namespace copy_internal {

// Shows the item in the shared window, made anew when the texts need more room than it has.
void PrepareCopyWindow(CCopyProgress* progress, const char* title, const wchar_t* source,
                       const wchar_t* destination, int n, int total, bool move) {
    const int room = ScreenColumns - 10 > 10 ? ScreenColumns - 10 : 10;
    Westring shownSource(source), shownDestination(destination);
    if (move) {
        if (shownSource.Length() > room) shownSource = shownSource.Right(room);
        if (shownDestination.Length() > room) shownDestination = shownDestination.Right(room);
    } else {
        ShortenPath(shownSource, room);
        ShortenPath(shownDestination, room);
    }
    char count[40];
    std::snprintf(count, sizeof count, "(%d of %d)", n, total);
    int w = move ? 35 : 39;
    if (shownSource.Length() > w) w = shownSource.Length();
    if (shownDestination.Length() > w) w = shownDestination.Length();
    if (static_cast<int>(std::strlen(count)) > w) w = static_cast<int>(std::strlen(count));
    w = w + (w & 1) + 2;
    if (Console != nullptr && (!CopyWindow || w > CopyWindow->ClientWidth())) {
        if (progress) progress->Stop();
        ConsoleLockGuard lock;
        delete CopyWindow;
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        CopyWindow = new JobWindow(-1, -4, w + 2, 9, colour, colour, false);
        CopyWindow->WriteTextCentred8(0, title, colour);
        CopyWindow->WriteTextCentred8(2, "to", colour);
        if (progress) {
            progress->barLength = progress->barWidth = -1;
            progress->lastStatus = Westring();
            for (Westring& row : progress->lastRows) row = Westring();
        }
    }
    if (progress) {
        progress->window = CopyWindow;
        progress->SetTexts(shownSource, shownDestination, total > 1 ? Estring(count) : Estring());
        progress->redraw = true;
    }
}

PathState LookUp(const wchar_t* path) {
    PathState state;
    Estring bytes = Utf8(path);
    struct stat status;
    state.exists = lstat(bytes.Data(), &status) == 0;
    if (state.exists && S_ISLNK(status.st_mode)) {
        struct stat target;
        state.directory = stat(bytes.Data(), &target) == 0 && S_ISDIR(target.st_mode);
    } else {
        state.directory = state.exists && S_ISDIR(status.st_mode);
    }
    return state;
}

Settle SettleOpenForWriting(int& code, const wchar_t* source, int& flags) {
    if (OpenFileAnswer == -1) return Settle::Done;
    int answer =
        StopProgressAndMessageBox(nullptr, L"File is open for writing, copy anyway?", source, MB_OVERWRITE);
    if (answer == 27)
        code = -1;
    else if (answer == 'y' || answer == 'a') {
        if (answer == 'a') OpenFileAnswer = 1;
        flags |= kCopyAllowOpenForWriting;
        return Settle::Retry;
    } else if (answer == 'e')
        OpenFileAnswer = -1;
    return Settle::Done;
}

int OntoItselfBox(const wchar_t* source) {
    return StopProgressAndMessageBox(nullptr, L"File cannot overwrite itself", source, MB_OK_CANCEL) == 27
               ? -1
               : EEXIST;
}

int DirectoryOntoFileBox(const wchar_t* destination) {
    return StopProgressAndMessageBox(nullptr, L"A directory cannot replace a file", destination,
                                     MB_OK_CANCEL) == 27
               ? -1
               : EEXIST;
}

int FileOntoDirectoryBox(int* code, int* done, const wchar_t* destination) {
    const int answer = StopProgressAndMessageBox(
        nullptr, L"Cannot overwrite a directory with a non-directory", destination, MB_RETRY_SKIP);
    *done = answer == 'r' ? 0 : 1;
    if (answer == KEYCODE_ESC) *code = -1;
    return *code;
}

bool IsDirectoryEntry(const wchar_t* path) {
    struct stat status;
    return lstat(Utf8(path).Data(), &status) == 0 && S_ISDIR(status.st_mode);
}

// A destination refused as planted by another user: "Access Denied" naming it. Retry is offered
// where this user may remove the entry (so that a look again may find it gone); it starts the item
// again from its first look at the destination. Skip (or OK) keeps it and skips the item.
Settle SettleRefusedDestination(const wchar_t* destination, int& result) {
    const Estring name = Utf8(destination);
    struct stat status;
    bool removable = false;
    if (lstat(name.Data(), &status) == 0)
        PlantedAtDestination(Place{AT_FDCWD, name.Data()}, status, &removable);
    const int answer = StopProgressAndMessageBox(nullptr, L"Access Denied", destination,
                                                 removable ? MB_RETRY_SKIP : MB_OK_CANCEL);
    if (answer == 'r') return Settle::Retry;
    result = answer == KEYCODE_ESC ? -1 : EACCES;
    return Settle::Done;
}

// An existing file is replaced only as the delete command would remove it: one the user may not
// write, in a directory the user may write, first brings "File is Read Only, Delete anyway?" (or
// its batch answer). 1 to go on, 0 to keep it, -1 cancelled.
int ConfirmReplacingReadOnly(const wchar_t* source, const wchar_t* destination) {
    Estring sourceBytes = Utf8(source), name = Utf8(destination);
    struct stat sourceStatus, status;
    if (lstat(sourceBytes.Data(), &sourceStatus) != 0 || S_ISDIR(sourceStatus.st_mode)) return 1;
    if (lstat(name.Data(), &status) != 0 || !S_ISREG(status.st_mode)) return 1;
    if (access(name.Data(), W_OK) == 0 || errno != EACCES) return 1;
    const char* slash = std::strrchr(name.Data(), '/');
    std::string parent = slash ? std::string(name.Data(), static_cast<size_t>(slash - name.Data())) : ".";
    if (access(parent.empty() ? "/" : parent.c_str(), W_OK) != 0) return 1;  // the replace itself is denied
    if (WouldOverwriteItself(sourceBytes, name)) return 1;                   // refused by the copy itself
    for (;;) {
        const int go = ConfirmReadOnlyFile(destination);
        if (go != 2) return go;
    }
}

// The question for a file that stands at the destination, unless a batch answer gives it: Retry
// to overwrite (or, with If Older chosen, to compare the times first), Done with the item's result.
Settle SettleExisting(const wchar_t* destination, int style, int code, bool& overwrite, int& result) {
    const int answer =
        OverwriteMode == 1 ? 'y'
        : OverwriteMode == 2
            ? 's'
            : StopProgressAndMessageBox(nullptr, L"File already exists, Overwrite?", destination, style);
    if (answer == 'y' || answer == 'a') {
        if (answer == 'a') OverwriteMode = 1;
        overwrite = true;
        return Settle::Retry;
    }
    if (answer == 'd') {
        OverwriteMode = 3;
        return Settle::Retry;
    }
    if (answer == 27) {
        result = -1;
        return Settle::Done;
    }
    if (answer == 'e') OverwriteMode = 2;
    result = code;
    return Settle::Done;
}

// The failures that a copy and a move settle alike: a damaged read, a partial merge, a cancel, a file
// open for writing, an item onto itself and a directory onto a file. Done sets the item's result.
Settle SettleCommonFailure(int& code, const wchar_t* source, const wchar_t* destination, int& flags,
                           int& result) {
    if (code == EIO || code == kCopyMergeSkipped || code == kCopyPartlyMoved || code == kCopyTooDeep ||
        code == kCopySourceKept) {
        result = code;
        return Settle::Done;
    }
    if (code < 0) {
        result = -1;
        return Settle::Done;
    }
    if (code == kCopyOpenForWriting) {
        if (SettleOpenForWriting(code, source, flags) == Settle::Retry) return Settle::Retry;
        result = code;
        return Settle::Done;
    }
    if (code == kCopyOntoItself) {
        result = OntoItselfBox(source);
        return Settle::Done;
    }
    if (code == kCopyDirectoryOntoFile) {
        result = DirectoryOntoFileBox(destination);
        return Settle::Done;
    }
    if (code == kCopyDestinationRefused) return SettleRefusedDestination(destination, result);
    return Settle::Unsettled;
}

const wchar_t* FailedPath(int code, const wchar_t* source, const wchar_t* destination) {
    // Only what is written fails so: the disk or the quota full, a file too large or a disk that
    // takes nothing.
    if (destination != nullptr && (code == ENOSPC || code == EDQUOT || code == EFBIG || code == EROFS))
        return destination;
    if (destination == nullptr || (code != ENOENT && code != EEXIST)) return source;
    const Estring bytes = Utf8(source);
    const Place from = SourcePlace(bytes);
    struct stat status;
    return fstatat(from.directory, from.name, &status, AT_SYMLINK_NOFOLLOW) == 0 ? destination : source;
}

}  // namespace copy_internal

int CopyOneItem(const wchar_t* source, const wchar_t* destination, int n, int total, CCopyProgress* progress,
                StdFile* descriptions) {
    int flags = OpenFileAnswer == 1 ? kCopyAllowOpenForWriting : 0;
    if (copyDepth == 0) flags |= kCopyNamedByCommand;
    BreakFlagScope breakScope;
    PrepareCopyWindow(progress, "Copying", source, destination, n, total, false);
    // Only the If Older test needs the destination before the first attempt.
    PathState target = OverwriteMode == 3 ? LookUp(destination) : PathState();
    bool overwrite = OverwriteMode == 1;
    bool readOnlySettled = false;
    int result = 0;
    for (;;) {
        if (target.exists && !target.directory && !overwrite && OverwriteMode == 3) {
            TimeStamp sourceTime, destinationTime;
            if (GetPathTime(source, sourceTime) == 0 && GetPathTime(destination, destinationTime) == 0) {
                if (!(destinationTime < sourceTime)) {
                    result = 0;  // the destination is as new: kept, and counted as done
                    break;
                }
                overwrite = true;
            }
        }
        if (overwrite && !readOnlySettled) {
            readOnlySettled = true;
            const int go = ConfirmReplacingReadOnly(source, destination);
            if (go <= 0) {
                result = go < 0 ? -1 : 1;  // kept: skipped, as when the delete is refused
                break;
            }
        }
        if (progress) {
            progress->window = CopyWindow;
            progress->Start();
        }
        int code = CopyFileSystemObject(source, destination, overwrite, false, progress, descriptions, flags);
        if (code == 0) {
            result = 0;
            break;
        }
        if (progress) progress->Stop();
        const Settle settled = SettleCommonFailure(code, source, destination, flags, result);
        if (settled == Settle::Retry) continue;
        if (settled == Settle::Done) break;
        target = LookUp(destination);
        // A link takes the place of a link at its name, whatever that one leads to (as cp -a does).
        struct stat sourceName, destinationName;
        if (lstat(Utf8(source).Data(), &sourceName) == 0 && S_ISLNK(sourceName.st_mode))
            target.directory =
                lstat(Utf8(destination).Data(), &destinationName) == 0 && S_ISDIR(destinationName.st_mode);
        const int failure = code;
        // A file onto a directory of its name: the "Access Denied" box, with Retry, Skip and Cancel.
        if (code == EEXIST && target.directory) code = EACCES;
        if ((code == EEXIST || code == EACCES) && target.exists && !target.directory && !overwrite) {
            if (SettleExisting(destination, MB_OVERWRITE_OLDER, code, overwrite, result) == Settle::Retry)
                continue;
            break;
        }
        int done = 1;
        if (code == EACCES && target.exists && target.directory && !IsDirectoryEntry(source))
            FileOntoDirectoryBox(&code, &done, destination);
        else
            FileErrorBox(&code, &done, FailedPath(failure, source, destination), destination);
        if (!done) continue;
        result = code;
        break;
    }
    return result;
}
