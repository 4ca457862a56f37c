/*
 * Carries out file, directory and account requests through Linux system calls and the C library.
 * Most path functions go through two helpers: Utf8 makes the byte string for the call, and Result
 * turns the call's status into 0 or errno. Account lookups share AccountRecord, which owns the
 * memory behind the strings it finds, so names are copied out before it goes. Two things last
 * between calls: the group list that IsInGroup keeps, and the TModeBackup that a caller carries
 * from MakeWritable to RestoreWriteMode.
 */
#include "foundation/file_system.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "foundation/dir_search.h"

namespace {

// The result is a temporary when used inside a call's argument list, and it lives until the whole
// expression ends. Functions that need the bytes for several calls keep them in a named Estring.
Estring Utf8(const wchar_t* path) {
    return Westring(path).ToUtf8();
}

// errno means something only straight after a failed call, so the call itself is written as the
// argument, with nothing in between.
int Result(int status) {
    return status == 0 ? 0 : errno;
}

}  // namespace

int CreateDir(const wchar_t* path) {
    return Result(mkdir(Utf8(path).Data(), 0777));
}

int RemoveDir(const wchar_t* path) {
    return Result(rmdir(Utf8(path).Data()));
}

int RemoveFile(const wchar_t* path) {
    Estring bytes = Utf8(path);
    // unlink asks for write permission on the directory, not on the file, so this test is what
    // refuses a write-protected file. When lstat fails or the file has just vanished, unlink below
    // runs and reports the error.
    struct stat status;
    // A link is removed whatever its target; access() would judge the target instead.
    if (lstat(bytes.Data(), &status) == 0 && !S_ISLNK(status.st_mode) && access(bytes.Data(), W_OK) != 0 &&
        errno != ENOENT)
        return errno;
    return Result(unlink(bytes.Data()));
}

int RenamePath(const wchar_t* from, const wchar_t* to) {
    Estring source = Utf8(from);
    Estring target = Utf8(to);
    struct stat source_status, target_status;
    // lstat, not stat, so that a dangling link at the target counts as an existing name.
    if (lstat(target.Data(), &target_status) == 0) {
        // "readme" to "README" on a file system that ignores case: both names are one file.
        bool same_file = lstat(source.Data(), &source_status) == 0 &&
                         source_status.st_dev == target_status.st_dev &&
                         source_status.st_ino == target_status.st_ino;
        // The whole paths are compared, so "/a/readme" to "/a/README" passes, while identical
        // paths go on to EEXIST.
        if (same_file && std::wcscmp(from, to) != 0 && wcscasecmp(from, to) == 0)
            return Result(rename(source.Data(), target.Data()));
        return EEXIST;
    }
    // With RENAME_NOREPLACE the kernel tests and renames in one step, so a target created since
    // the lstat is still refused.
    if (renameat2(AT_FDCWD, source.Data(), AT_FDCWD, target.Data(), RENAME_NOREPLACE) == 0) return 0;
    // These two values can mean that the file system or the kernel lacks the flag; any other error
    // is final. EINVAL also stands for moving a directory into itself, which the plain rename
    // refuses as well.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // The file system cannot refuse to replace: the lstat above is the test.
    return Result(rename(source.Data(), target.Data()));
}

int SetCurrentDir(const wchar_t* path) {
    return Result(chdir(Utf8(path).Data()));
}

Westring GetCurrentDir() {
    std::vector<char> buffer(512);
    // ERANGE means that the path did not fit, so the buffer doubles (512, 1024, 2048) until it
    // does. Any other error ends the loop.
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) return Westring();
        buffer.resize(buffer.size() * 2);
    }
    return Westring(buffer.data());
}

// stat follows links, so a link gives the time of its target. On failure time keeps its old value.
int GetPathTime(const wchar_t* path, TimeStamp& time) {
    struct stat status;
    if (stat(Utf8(path).Data(), &status) != 0) return errno;
    time =
        TimeStamp(static_cast<int64_t>(status.st_mtim.tv_sec), static_cast<int32_t>(status.st_mtim.tv_nsec));
    return 0;
}

int SetPathTime(const wchar_t* path, const TimeStamp& time) {
    timespec times[2];
    times[0].tv_sec = 0;
    // Slot 0 is the access time and slot 1 the modification time. UTIME_OMIT leaves the first as
    // it is, whatever its tv_sec holds.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time.seconds);
    times[1].tv_nsec = time.nanoseconds;
    return Result(utimensat(AT_FDCWD, Utf8(path).Data(), times, 0));
}

bool IsSpecialFile(const wchar_t* path) {
    struct stat status;
    if (stat(Utf8(path).Data(), &status) != 0) return false;
    return S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode) || S_ISFIFO(status.st_mode) ||
           S_ISSOCK(status.st_mode);
}

Estring RealPath(const Estring& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must be copied and
    // then released with free.
    char* resolved = realpath(path.Data(), nullptr);
    if (!resolved) return Estring();
    Estring result(resolved);
    free(resolved);
    return result;
}

Westring ReadLinkTarget(const wchar_t* path) {
    Estring bytes = Utf8(path);
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink(bytes.Data(), buffer.data(), buffer.size());
        if (length < 0) return Westring();
        // readlink writes no terminator and does not report a cut. A length equal to the buffer
        // size is therefore ambiguous: a target of 256 bytes fills the first buffer and is read
        // again with 512. The strict comparison also leaves a slot for the zero.
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer[length] = 0;
            return Westring(buffer.data());
        }
        buffer.resize(buffer.size() * 2);  // the target may have been cut
    }
}

int GetDiskSpace(const wchar_t* path, int64_t& total, int64_t& free, unsigned& unit) {
    struct statvfs status;
    if (statvfs(Utf8(path).Data(), &status) != 0) return errno;
    // statvfs counts blocks in units of f_frsize. Both factors are widened first, so the product
    // is computed in 64 bits.
    total = static_cast<int64_t>(status.f_frsize) * static_cast<int64_t>(status.f_blocks);
    // f_bavail leaves out the blocks reserved for privileged users, so this is what an ordinary
    // user can still fill.
    free = static_cast<int64_t>(status.f_frsize) * static_cast<int64_t>(status.f_bavail);
    unit = static_cast<unsigned>(status.f_frsize);
    return 0;
}

int MakeWritable(TModeBackup& backup, const wchar_t* path) {
    backup.path = path;
    // Cleared before anything can fail, so that RestoreWriteMode does nothing after an
    // unsuccessful call.
    backup.changed = false;
    Estring bytes = Utf8(path);
    struct stat status;
    if (stat(bytes.Data(), &status) != 0) return errno;
    backup.savedMode = static_cast<int>(status.st_mode & 07777);
    if (status.st_mode & S_IWUSR) return EACCES;
    // The mask drops the file-type bits and keeps the set-id and sticky bits. A file with mode
    // 0444 becomes 0644, and savedMode holds 0444.
    if (chmod(bytes.Data(), (status.st_mode & 07777) | S_IWUSR) != 0) return errno;
    backup.changed = true;
    return 0;
}

// Clearing changed at the end makes a second call with the same backup do nothing.
void RestoreWriteMode(TModeBackup& backup) {
    if (!backup.changed) return;
    chmod(backup.path.ToUtf8().Data(), static_cast<mode_t>(backup.savedMode));
    backup.changed = false;
}

int GetPathFlags(const wchar_t* path, int& flags) {
    Estring bytes = Utf8(path);
    struct stat status;
    if (lstat(bytes.Data(), &status) != 0) {
        // Saved at once, because the string work and the stat below may overwrite errno.
        int error = errno;
        if (error != ENOENT) return error;
        // Like a search in the directory: a missing name there is the end of the matches.
        Westring whole(path);
        int slash = whole.FindLast(L'/');
        // "dir/name" gives "dir", "/name" gives "/" and a bare "name" gives the current directory.
        Westring directory = slash > 0 ? whole.Left(slash) : Westring(slash == 0 ? L"/" : L".");
        struct stat directory_status;
        if (stat(directory.ToUtf8().Data(), &directory_status) == 0 && S_ISDIR(directory_status.st_mode))
            return FIND_NO_MORE_FILES;
        return error;
    }
    struct stat target;
    // For a dangling link stat fails, and EntryFlags gets a null target.
    bool have_target = S_ISLNK(status.st_mode) && stat(bytes.Data(), &target) == 0;
    Westring whole(path);
    // Without a slash FindLast gives -1, so the name starts at 0.
    Westring name = whole.Mid(whole.FindLast(L'/') + 1, 0);
    flags = EntryFlags(name.Data(), status, have_target ? &target : nullptr);
    return 0;
}

int SetFileAttribs(const wchar_t*, int) {
    return 0;
}

namespace {

// A user or group record looked up by getpwnam_r and its relatives, with the buffer that its strings
// point into; the system only suggests how large that buffer must be.
template <typename Record>
struct AccountRecord {
    // Its string pointers lead into buffer, so they are valid only while this object lives and
    // buffer is not resized.
    Record record;
    std::vector<char> buffer = std::vector<char>(1024);

    // Runs the lookup again with a doubled buffer while it answers ERANGE. Key is deduced from
    // both the function and the argument, so callers cast a long id to uid_t or gid_t to make the
    // two agree.
    template <typename Key>
    bool Find(int (*lookup)(Key, Record*, char*, size_t, Record**), Key key) {
        Record* found = nullptr;
        for (;;) {
            int error = lookup(key, &record, buffer.data(), buffer.size(), &found);
            if (error == ERANGE) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            // An account that does not exist is no error to these functions: they return 0 and
            // leave found null.
            return error == 0 && found != nullptr;
        }
    }
};

}  // namespace

// A failed lookup gives -1 just as an unknown name does.
long UserNameToId(const Estring& name) {
    AccountRecord<passwd> account;
    return account.Find(getpwnam_r, name.Data()) ? static_cast<long>(account.record.pw_uid) : -1;
}

long GroupNameToId(const Estring& name) {
    AccountRecord<group> account;
    return account.Find(getgrnam_r, name.Data()) ? static_cast<long>(account.record.gr_gid) : -1;
}

Estring UserIdToName(long id) {
    AccountRecord<passwd> account;
    if (account.Find(getpwuid_r, static_cast<uid_t>(id))) return Estring(account.record.pw_name);
    return Estring::Format("%ld", id);
}

// On false, name and comment are left untouched. A null comment pointer means that the caller does
// not want that field.
bool FindUserAccount(long id, Estring& name, Estring* comment) {
    AccountRecord<passwd> account;
    if (!account.Find(getpwuid_r, static_cast<uid_t>(id))) return false;
    name = Estring(account.record.pw_name);
    if (comment) *comment = Estring(account.record.pw_gecos ? account.record.pw_gecos : "");
    return true;
}

bool FindGroupAccount(long id, Estring& name) {
    AccountRecord<group> account;
    if (!account.Find(getgrgid_r, static_cast<gid_t>(id))) return false;
    name = Estring(account.record.gr_name);
    return true;
}

Estring GroupIdToName(long id) {
    AccountRecord<group> account;
    if (account.Find(getgrgid_r, static_cast<gid_t>(id))) return Estring(account.record.gr_name);
    return Estring::Format("%ld", id);
}

bool IsInGroup(gid_t gid) {
    // Read once; the list does not change while the program runs.
    static const std::vector<gid_t> groups = [] {
        // A size of 0 asks only for the number of groups.
        int count = getgroups(0, nullptr);
        std::vector<gid_t> list(count > 0 ? count : 0);
        // The second call may store fewer groups, or answer -1 if the list has grown; max turns
        // that -1 into an empty list.
        if (count > 0) list.resize(std::max(0, getgroups(count, list.data())));
        return list;
    }();
    // The effective group is tested separately because POSIX leaves open whether getgroups
    // includes it.
    return gid == getegid() || std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// The first class that matches decides alone, as in the kernel's own check. An owner of a file
// with mode 0077 gets 0, although everyone else gets 7.
int GetAccessBits(const entry& item) {
    if (item.uid == geteuid()) return (item.mode >> 6) & 7;
    if (IsInGroup(item.gid)) return (item.mode >> 3) & 7;
    return item.mode & 7;
}

Estring ModeToText(int mode) {
    char text[10] = "rwxrwxrwx";
    // 0400 is the owner's read bit; shifting it right by 0 to 8 visits the nine bits in the order
    // of the text.
    for (int bit = 0; bit < 9; ++bit)
        if (!(mode & (0400 >> bit))) text[bit] = '-';
    struct Special {
        int bit, place;
        char letter;
    };
    // Each special bit shares the execute place of its class: 2, 5 or 8. This must follow the loop
    // above, since the letter's case depends on whether 'x' survived: 04755 gives "rwsr-xr-x" and
    // 04644 gives "rwSr--r--".
    for (Special special : {Special{04000, 2, 's'}, Special{02000, 5, 's'}, Special{01000, 8, 't'}}) {
        if (!(mode & special.bit)) continue;
        bool executable = text[special.place] == 'x';
        text[special.place] = executable ? special.letter : static_cast<char>(special.letter - 'a' + 'A');
    }
    return Estring(text);
}

Westring ErrorText(int error) {
    Estring text = PlainErrorText(error) + Estring::Format(" (%d)", error);
    return Westring(text.Data());
}

void StartupStub() {}
