#include "panels/file_ops/delete.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/break_flag.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "panels/file_ops/descriptions.h"
#include "panels/file_ops/dir_names.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

Win* DeleteWindow = nullptr;
int DeleteWindowWidth = 0;
bool DeleteTreeAll = false;
int DeleteTreeDepth = 0;

namespace {

void CloseDeleteWindow() {
    ConsoleLockGuard lock;
    delete DeleteWindow;
    DeleteWindow = nullptr;
    DeleteWindowWidth = 0;
}

// The path row of the delete window; during a tree deletion it is written at most every 100 ms.
void ShowDeletedPath(const Westring& shown, bool throttled) {
    if (!DeleteWindow) return;
    static std::chrono::steady_clock::time_point last;
    auto now = std::chrono::steady_clock::now();
    if (throttled && now - last < std::chrono::milliseconds(100)) return;
    last = now;
    ConsoleLockGuard lock;
    const int w = DeleteWindow->ClientWidth();
    int length = shown.Length();
    Westring row = shown.AlignRight(length + (w > length ? (w - length) / 2 : 0)).AlignLeft(w);
    DeleteWindow->WriteText(0, 1, row.Data(), DeleteWindow->Colour());
}

void OpenDeleteWindow(int width) {
    if (DeleteWindow || Console == nullptr) return;
    ConsoleLockGuard lock;
    const int w = width + (width & 1) + 2;
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    DeleteWindow = new JobWindow(-1, -4, w + 2, 4, colour, colour, false);
    DeleteWindow->WriteTextCentred8(0, "Deleting the file", colour);
}

Westring ShortenedForScreen(const wchar_t* path) {
    Westring shown(path);
    ShortenPath(shown, ScreenColumns - 10 > 10 ? ScreenColumns - 10 : 10);
    return shown;
}

// One file or link, named relative to an open directory (AT_FDCWD with a whole path).
struct FileAt {
    int directory;
    Estring name;
    Westring path;
};

int TryRemove(const FileAt& file) {
    struct stat status;
    if (fstatat(file.directory, file.name.Data(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    // A file the user may not write counts as read-only; a link is judged by itself.
    if (!S_ISLNK(status.st_mode) && faccessat(file.directory, file.name.Data(), W_OK, 0) != 0 &&
        errno == EACCES)
        return EACCES;
    return unlinkat(file.directory, file.name.Data(), 0) == 0 ? 0 : errno;
}

bool ParentWritable(const FileAt& file) {
    if (file.directory != AT_FDCWD) return faccessat(file.directory, ".", W_OK, 0) == 0;
    int slash = file.path.FindLast(L'/');
    Westring parent = slash > 0 ? file.path.Left(slash) : Westring(slash == 0 ? "/" : ".");
    return access(parent.ToUtf8().Data(), W_OK) == 0;
}

bool FileNotWritable(const FileAt& file) {
    return faccessat(file.directory, file.name.Data(), W_OK, 0) != 0 && errno == EACCES;
}

// The question and error loop of one file; 1 deleted, 0 not, -1 cancelled.
int RemoveWithQuestions(const FileAt& file, bool missingIsFine, bool removeDescription,
                        CCopyProgress* progress) {
    for (;;) {
        int code = TryRemove(file);
        if (code != 0 && progress) progress->Stop();
        if (code == 0) {
            if (removeDescription) RemoveDescription(file.path.Data(), nullptr);
            return 1;
        }
        if ((code == ENOENT || code == ENOTDIR) && missingIsFine) return 0;
        if (code == EACCES) {
            bool unlinkNow = false;
            if (ReadOnlyAnswer != 0 || (FileNotWritable(file) && ParentWritable(file))) {
                const int go = ConfirmReadOnlyFile(file.path.Data());
                if (go == 2) continue;
                if (go <= 0) return go;
                unlinkNow = true;
            }
            if (unlinkNow) {
                if (unlinkat(file.directory, file.name.Data(), 0) == 0) {
                    if (removeDescription) RemoveDescription(file.path.Data(), nullptr);
                    return 1;
                }
                code = errno;
            }
        }
        int done = 1;
        FileErrorBox(&code, &done, file.path.Data(), nullptr);
        if (code == -1) return -1;
        if (done) return 0;
    }
}

bool StopRequested() {
    return BreakFlag.load() == 2 || EscPressed();
}

// Removes an emptied subdirectory; a directory that still holds entries stays without a question.
// false when the user cancelled.
bool RemoveSubdirectoryAt(int parent, const Estring& name, const Westring& path) {
    for (;;) {
        if (unlinkat(parent, name.Data(), AT_REMOVEDIR) == 0) return true;
        int code = errno;
        if (code == ENOTEMPTY || code == EEXIST || code == ENOENT) return true;
        int done = 1;
        FileErrorBox(&code, &done, path.Data(), nullptr);
        if (code == -1) return false;
        if (done) return true;
    }
}

// Removes one entry that is not a directory to walk into; false when the walk is to stop.
bool DeleteEntryAt(int directory, const Estring& name, const Westring& path, const wchar_t* pattern,
                   bool everything) {
    Westring wideName(name.Data());
    if (MatchFilterName(pattern, wideName.Data()) != 1) return true;
    if (DeleteWindowWidth == 0) DeleteWindowWidth = 18;
    Westring shown = ShortenedForScreen(path.Data());
    if (shown.Length() > DeleteWindowWidth) {
        CloseDeleteWindow();
        DeleteWindowWidth = shown.Length();
    }
    OpenDeleteWindow(DeleteWindowWidth);
    ShowDeletedPath(shown, true);
    // When everything goes, the directory's descript.ion goes with it: no line to take out.
    return RemoveWithQuestions({directory, name, path}, false, !everything, nullptr) >= 0;
}

// Lists a directory of a tree deletion before it is entered (identity: its status). One that may be
// read but not searched (mode 0400) and holds anything is refused as its search is (EACCES): no entry
// in it could be removed, nor the way back up found from it.
int ListToEnter(int fd, struct stat& identity, std::vector<DirName>& names) {
    if (fstat(fd, &identity) != 0) return errno;
    if (const int error = ListDirectoryAt(fd, names)) return error;
    if (names.empty()) return 0;
    const int searched = openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (searched < 0) return errno;
    close(searched);
    return 0;
}

// Depth-first through descriptors, with a work stack instead of recursion and one descriptor open
// below the top, so that neither the depth nor the length of the paths has a limit. A directory is
// entered with O_NOFOLLOW, so one replaced by a link after the listing is never followed out of the
// tree; the way back up is checked against the directory that was entered. Links are removed,
// never followed. Answers true when stopped.
bool DeleteTreeAt(int top, const Westring& topPath, const wchar_t* pattern, bool everything) {
    struct Level {
        std::vector<DirName> names;
        size_t next = 0;
        struct stat identity;
        int pathLength = 0;
    };
    std::vector<Level> levels(1);
    Westring path = topPath;
    int directory = top;  // the open directory of the last level; top stays the caller's
    struct Closer {
        int& fd;
        int top;
        ~Closer() {
            if (fd != top) close(fd);
        }
    } closer{directory, top};
    auto enter = [&](Level& level) {
        level.pathLength = path.Length();
        int error = ListToEnter(directory, level.identity, level.names);
        if (error == 0) return true;
        int done = 1;
        FileErrorBox(&error, &done, path.Data(), nullptr);
        return error != -1;
    };
    if (!enter(levels[0])) return true;
    for (;;) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            if (levels.size() == 1) return false;
            // Back up to the parent: it must still be the directory that was entered.
            int parent = top;
            if (levels.size() > 2) {
                parent = openat(directory, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                struct stat status;
                const struct stat& expected = levels[levels.size() - 2].identity;
                if (parent < 0 || fstat(parent, &status) != 0 || status.st_dev != expected.st_dev ||
                    status.st_ino != expected.st_ino) {
                    int code = parent < 0 ? errno : ESTALE;
                    if (parent >= 0) close(parent);
                    int done = 1;
                    FileErrorBox(&code, &done, path.Data(), nullptr);
                    return true;
                }
            }
            close(directory);
            directory = parent;
            levels.pop_back();
            Level& above = levels.back();
            path = path.Left(above.pathLength);
            Estring childName(above.names[above.next - 1].name.c_str());
            if (!RemoveSubdirectoryAt(directory, childName, path + L"/" + Westring(childName.Data())))
                return true;
            continue;
        }
        if (StopRequested()) return true;
        const DirName& item = level.names[level.next++];
        Estring childName(item.name.c_str());
        Westring childPath = path + L"/" + Westring(item.name.c_str());
        unsigned char type = item.type;
        if (type == DT_UNKNOWN) {
            struct stat status;
            if (fstatat(directory, childName.Data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(status.st_mode))
                type = DT_DIR;
        }
        if (type == DT_DIR) {
            int child = openat(directory, childName.Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            int code = child >= 0 ? 0 : errno;
            // Listed while its parent is still open: one that may not be opened or listed (no read
            // or no search permission) can still be removed from its parent when it is empty, as
            // rm -r does; one that holds anything is reported as it was refused.
            Level entered;
            if (child >= 0) {
                entered.pathLength = childPath.Length();
                code = ListToEnter(child, entered.identity, entered.names);
                if (code != 0) close(child);
            }
            if (code == 0 && entered.names.empty()) {
                // Empty: removed from its parent, never entered (the way back up from one that may
                // not be searched could not be found).
                close(child);
                if (!RemoveSubdirectoryAt(directory, childName, childPath)) return true;
                continue;
            }
            if (code == 0) {
                if (directory != top) close(directory);
                directory = child;
                path = childPath;
                levels.push_back(std::move(entered));
                continue;
            }
            if (code != ELOOP && code != ENOTDIR) {
                int done = 1;
                if ((code == EACCES || code == EPERM) &&
                    unlinkat(directory, childName.Data(), AT_REMOVEDIR) == 0)
                    continue;
                FileErrorBox(&code, &done, childPath.Data(), nullptr);
                if (code == -1) return true;
                if (!done) levels.back().next--;  // Retry: the same entry again
                continue;
            }
            // Replaced by a link or a file since the listing: removed as one.
        }
        if (!DeleteEntryAt(directory, childName, childPath, pattern, everything)) return true;
    }
}

// Takes the removed directory's node out of the trees of both panels.
void RemoveTreeNodes(const wchar_t* path) {
    if (!Panels) return;
    Westring whole(path);
    int slash = whole.FindLast(L'/');
    Westring parent = slash > 0 ? whole.Left(slash) : slash == 0 ? Westring("/") : GetCurrentDir();
    Westring name = whole.Mid(slash + 1, whole.Length() - slash - 1);
    for (int i = 0; i < 2; i++) {
        CTree* tree = Panels[i].tree;
        TREENODE* node = tree ? FindTreeNode(*tree, parent.Data(), false) : nullptr;
        if (!node) continue;
        for (TREENODE** link = &node->child; *link; link = &(*link)->next) {
            TREENODE* child = *link;
            if (child->name.Length() == name.Length() && std::wcscmp(child->name.Data(), name.Data()) == 0) {
                *link = child->next;
                child->next = nullptr;
                FreeTreeNode(child);
                tree->changed = true;
                break;
            }
        }
    }
}

}  // namespace

int ConfirmReadOnlyFile(const wchar_t* path) {
    if (ReadOnlyAnswer == 1) return 1;
    if (ReadOnlyAnswer == 2) return 0;
    int answer = StopProgressAndMessageBox(nullptr, L"File is Read Only, Delete anyway?", path, MB_OVERWRITE);
    if (answer == 27) return -1;
    if (answer == 'a') ReadOnlyAnswer = 1;
    if (answer == 'e') ReadOnlyAnswer = 2;
    if (answer == 'y' || answer == 'a') return 1;
    if (answer == 's' || answer == 'e' || answer == 'n') return 0;
    return 2;
}

int DeleteOneFile(const wchar_t* path, int mode, CCopyProgress* progress) {
    return DeleteOneFileAt(AT_FDCWD, path ? Westring(path).ToUtf8() : Estring(), path, mode, progress);
}

int DeleteOneFileAt(int directory, const Estring& name, const wchar_t* path, int mode,
                    CCopyProgress* progress) {
    if (mode == 2) {
        CloseDeleteWindow();
        return 0;
    }
    bool missingIsFine = false;
    if (mode == 4) {
        ReadOnlyAnswer = 1;
        missingIsFine = true;
        mode = 3;
    }
    if (DeleteWindowWidth == 0) DeleteWindowWidth = 18;
    Westring shown = ShortenedForScreen(path);
    if (shown.Length() > DeleteWindowWidth) {
        CloseDeleteWindow();
        DeleteWindowWidth = shown.Length();
    }
    if (mode == 0 || mode == 1) OpenDeleteWindow(DeleteWindowWidth);
    ShowDeletedPath(shown, mode != 0);
    int result = RemoveWithQuestions({directory, name, Westring(path)}, missingIsFine, true, progress);
    if (mode == 0) CloseDeleteWindow();
    return result;
}

int DeleteTreeContents(const wchar_t* path, const wchar_t* pattern) {
    if (!pattern) pattern = L"*";
    int directory = open(Westring(path).ToUtf8().Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) {
        int code = errno, done = 1;
        FileErrorBox(&code, &done, path, nullptr);
        return code == -1 ? 1 : 0;
    }
    bool everything = std::wcscmp(pattern, L"*") == 0;
    bool stopped = DeleteTreeAt(directory, Westring(path), pattern, everything);
    close(directory);
    if (stopped) return 1;
    DeleteDirectory(path, nullptr, nullptr);
    return 0;
}

namespace {

// The "Delete tree?" question: true to go on.
bool AskDeleteTree(const wchar_t* path) {
    if (!(Confirmations & 4) && !DeleteTreeAll) {
        Westring shown = ShortenedForScreen(path);
        int w = shown.Length() > 27 ? shown.Length() : 27;
        w = w + (w & 1) + 2;
        const ColourAttr colour = ScreenColours[COLOUR_ERRORS];
        Dialog dialog(-1, -4, w + 2, 7, colour);
        dialog.WriteTextCentred8(0, "Directory", colour);
        dialog.WriteTextCentred(1, shown.Data(), colour);
        dialog.WriteTextCentred8(2, "is not empty", colour);
        dialog.WriteTextCentred8(3, "Delete tree?", colour);
        if (!(Confirmations & 16)) {
            Westring typed;
            dialog.AddStaticText(w / 2 - 8, 4, "Type \"YES\"", colour);
            dialog.AddStringField(w / 2 + 5, 4, 1, &typed, 4, 4, 13);
            int answer = dialog.Run();
            if (answer != KEYCODE_ENTER || typed.Trim() != L"YES") return false;
        } else {
            dialog.AddPushButton(w / 2 - 14, 4, 1, 'y', "_OK");
            int cancel = dialog.AddPushButton(w / 2 - 6, 4, 0, 'n', "Cancel");
            dialog.AddPushButton(w / 2 + 6, 4, 0, 'a', "All");
            dialog.SetDefault(cancel);
            dialog.SetFocus(cancel);
            int answer = dialog.Run();
            if (answer == 'a')
                DeleteTreeAll = true;
            else if (answer != 'y')
                return false;
        }
    }
    return true;
}

// The contents of the directory name in parent, then the directory; 1 when stopped, else 0.
int DeleteTreeContentsAt(int parent, const char* name, const wchar_t* path, const struct stat* identity) {
    int directory = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int code = directory < 0 ? errno : 0;
    struct stat status;
    if (code == 0 && identity &&
        (fstat(directory, &status) != 0 || status.st_dev != identity->st_dev ||
         status.st_ino != identity->st_ino))
        code = ESTALE;
    if (code != 0) {
        if (directory >= 0) close(directory);
        int done = 1;
        FileErrorBox(&code, &done, path, nullptr);
        return code == -1 ? 1 : 0;
    }
    const bool stopped = DeleteTreeAt(directory, Westring(path), L"*", true);
    close(directory);
    if (stopped) return 1;
    DeleteDirectoryAt(parent, name, path, identity);
    return 0;
}

}  // namespace

int ConfirmDeleteTree(const wchar_t* path, const wchar_t* pattern) {
    if (DeleteTreeDepth > 0) return 0;
    if (!AskDeleteTree(path)) return -1;
    DeleteTreeDepth++;
    int stopped = DeleteTreeContents(path, pattern);
    DeleteOneFile(nullptr, 2, nullptr);
    DeleteTreeDepth--;
    return stopped ? -1 : 1;
}

int DeleteDirectory(const wchar_t* path, const wchar_t* pattern, CCopyProgress* progress) {
    if (!pattern) pattern = L"*";
    const bool namedByCommand = DeleteTreeDepth == 0;
    for (;;) {
        Westring canonical(path);
        int code;
        if (CanonicalisePath(canonical, nullptr) != 0) {
            code = ENOTDIR;
        } else {
            Estring bytes = canonical.ToUtf8();
            struct stat status;
            if (lstat(bytes.Data(), &status) != 0)
                code = errno;
            else if (!S_ISDIR(status.st_mode))
                code = ENOTDIR;
            else
                code = RemoveDir(canonical.Data());
            if (code == EEXIST) code = ENOTEMPTY;
        }
        if (code != 0 && progress) progress->Stop();
        if (code == 0) break;
        if (code == ENOTEMPTY) return ConfirmDeleteTree(path, pattern);
        if (code == ENOTDIR || code == ENOENT) {
            StopProgressAndMessageBox(nullptr, L"Directory does not exist, cannot delete", path, MB_OK);
            return 0;
        }
        if (code == EACCES) {
            int flags = 0;
            if (GetPathFlags(path, flags) == 0 && (flags & ENTRY_NOT_WRITABLE)) {
                int answer = ReadOnlyAnswer == 1   ? 'y'
                             : ReadOnlyAnswer == 2 ? 's'
                                                   : StopProgressAndMessageBox(
                                                         nullptr, L"Directory is Read Only, Delete anyway?",
                                                         path, MB_OVERWRITE);
                if (answer == 'a') ReadOnlyAnswer = 1;
                if (answer == 'e') ReadOnlyAnswer = 2;
                if (answer != 'y' && answer != 'a') return 0;
                if (RemoveDir(path) == 0) break;
                ReadOnlyAnswer = 0;
                continue;
            }
        }
        int done = 1;
        FileErrorBox(&code, &done, path, nullptr);
        if (done) return 0;
    }
    if (namedByCommand) RemoveDescription(path, nullptr);
    RemoveTreeNodes(path);
    return 1;
}

int DeleteDirectoryAt(int parent, const char* name, const wchar_t* path, const struct stat* identity) {
    const bool namedByCommand = DeleteTreeDepth == 0;
    for (;;) {
        int code = unlinkat(parent, name, AT_REMOVEDIR) == 0 ? 0 : errno;
        if (code == EEXIST) code = ENOTEMPTY;
        if (code == 0) break;
        if (code == ENOTEMPTY) {
            if (DeleteTreeDepth > 0) return 0;
            if (!AskDeleteTree(path)) return -1;
            DeleteTreeDepth++;
            const int stopped = DeleteTreeContentsAt(parent, name, path, identity);
            DeleteOneFile(nullptr, 2, nullptr);
            DeleteTreeDepth--;
            return stopped ? -1 : 1;
        }
        if (code == ENOTDIR || code == ENOENT) {
            StopProgressAndMessageBox(nullptr, L"Directory does not exist, cannot delete", path, MB_OK);
            return 0;
        }
        int done = 1;
        FileErrorBox(&code, &done, path, nullptr);
        if (done) return 0;
    }
    if (namedByCommand) RemoveDescription(path, nullptr);
    RemoveTreeNodes(path);
    return 1;
}
