#include "foundation/dir_search.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

// Names on disk are at most 255 bytes, so 512 characters hold every one; longer is handled too.
constexpr size_t kOwnResultRoom = 512;

// Writable for the process's real ids, judged from the permission bits: others, else the group when
// it is the file's group, else the owner when it is the file's owner.
bool IsWritable(const struct stat& status, uid_t real_uid, gid_t real_gid) {
    if (status.st_mode & S_IWOTH) return true;
    if ((status.st_mode & S_IWGRP) && status.st_gid == real_gid) return true;
    return (status.st_mode & S_IWUSR) && status.st_uid == real_uid;
}

uint16_t FlagsFor(const wchar_t* name, const struct stat& status, const struct stat* target, uid_t real_uid,
                  gid_t real_gid) {
    uint16_t flags = 0;
    const struct stat* effective = &status;
    if (S_ISLNK(status.st_mode)) {
        flags = ENTRY_LINK;
        if (target)
            effective = target;
        else
            flags |= ENTRY_BROKEN_LINK;
    }
    if (S_ISDIR(effective->st_mode)) flags |= ENTRY_DIRECTORY;
    if (name[0] == L'.' && std::wcscmp(name, L"..") != 0) flags |= ENTRY_HIDDEN;
    if (!IsWritable(*effective, real_uid, real_gid)) flags |= ENTRY_NOT_WRITABLE;
    return flags;
}

}  // namespace

CDirSearch::CDirSearch(const wchar_t* base) : base_(base ? base : L"") {}

CDirSearch::~CDirSearch() {
    Close();
    FreeEntry(result_);
}

void CDirSearch::Close() {
    if (dir_) closedir(dir_);
    dir_ = nullptr;
}

entry* CDirSearch::OwnResult(size_t nameLength) {
    if (!result_ || nameLength > resultRoom_) {
        FreeEntry(result_);
        resultRoom_ = nameLength > kOwnResultRoom ? nameLength : kOwnResultRoom;
        result_ = NewEntry(resultRoom_);
    }
    return result_;
}

bool MatchFindPattern(const wchar_t* pattern, const wchar_t* name) {
    // Greedy matching with one back-track point: the same answers as trying every split at each
    // '*', in linear time per star.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && *pattern == *name)) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') ++pattern;
    return *pattern == 0;
}

uint16_t EntryFlags(const wchar_t* name, const struct stat& status, const struct stat* target) {
    return FlagsFor(name, status, target, getuid(), getgid());
}

void FillEntryStatus(entry& item, const wchar_t* name, const struct stat& status, const struct stat* target,
                     uid_t realUid, gid_t realGid) {
    const struct stat& effective = (S_ISLNK(status.st_mode) && target) ? *target : status;
    item.flags = FlagsFor(name, status, target, realUid, realGid);
    item.size = (item.flags & ENTRY_DIRECTORY) ? 0 : static_cast<int64_t>(effective.st_size);
    item.mode = static_cast<uint16_t>(effective.st_mode & 0xFFFF);
    item.uid = effective.st_uid;
    item.gid = effective.st_gid;
    item.time = TimeStamp(static_cast<int64_t>(effective.st_mtim.tv_sec),
                          static_cast<int32_t>(effective.st_mtim.tv_nsec));
}

void FillFindEntry(entry& item, const wchar_t* name, int nameLength, const struct stat& status,
                   const struct stat* target, uid_t realUid, gid_t realGid) {
    FillEntryStatus(item, name, status, target, realUid, realGid);
    item.selected = 0;
    item.savedSelection = 0;
    item.sizeSource = 0;
    item.matchCount = -1;
    std::wmemcpy(item.name, name, nameLength + 1);
}

int FindFirst(CDirSearch& search, const wchar_t* pattern, int mask, entry** result) {
    search.allocate_ = (mask & FIND_ALLOCATE) != 0;
    search.mask_ = mask & ~FIND_ALLOCATE;
    search.pattern_ = pattern ? pattern : L"";
    search.Close();
    // Asked once per search: each is a system call, as dear as examining a name.
    search.realUid_ = getuid();
    search.realGid_ = getgid();

    // Only '/' separates the directory part: a backslash is part of a name.
    const Westring& text = search.pattern_;
    int slash = text.FindLast(L'/');
    // An absolute pattern names its directory itself; the base applies to relative ones.
    Westring directory = text[0] == L'/' ? Westring() : search.base_.WithTrailingSlash();
    if (slash > 0) directory += text.Left(slash);
    if (directory.Length() == 0) directory = (search.base_ == L"/" || text[0] == L'/') ? L"/" : L".";
    if (directory.Length() > 1 && directory[directory.Length() - 1] == L'/')
        directory = directory.DropRight(1);
    search.directory_ = directory;
    search.namePattern_ = slash >= 0 ? text.Mid(slash + 1, 0) : text;
    search.matchAll_ = search.namePattern_ == L"*";

    search.dir_ = opendir(search.directory_.ToUtf8().Data());
    if (!search.dir_) return search.error_ = errno;
    return FindNext(search, result);
}

int FindNext(CDirSearch& search, entry** result) {
    if (!search.dir_) return search.error_ = EBADF;
    int directory_fd = dirfd(search.dir_);
    for (;;) {
        errno = 0;
        struct dirent* record = readdir(search.dir_);
        if (!record) return search.error_ = errno != 0 ? errno : FIND_NO_MORE_FILES;
        const char* raw = record->d_name;
        if (raw[0] == '.' && !(search.mask_ & FIND_HIDDEN)) continue;

        search.name_.DecodeUtf8(raw);  // byte-preserving: the name leads back to this file
        const wchar_t* name = search.name_.Data();
        if (!search.matchAll_ && !MatchFindPattern(search.namePattern_.Data(), name)) continue;

        // The record's type tells a directory (never a link to one) without examining the name.
        if ((search.mask_ & FIND_DIRECTORIES_ONLY) && record->d_type != DT_UNKNOWN &&
            record->d_type != DT_DIR)
            continue;
        struct stat status;
        if (fstatat(directory_fd, raw, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        bool is_directory = S_ISDIR(status.st_mode);
        if ((search.mask_ & FIND_DIRECTORIES_ONLY) && !is_directory) continue;
        if (!(search.mask_ & FIND_DIRECTORIES) && is_directory) continue;

        struct stat target;
        bool have_target = S_ISLNK(status.st_mode) && fstatat(directory_fd, raw, &target, 0) == 0;
        int length = search.name_.Length();
        entry* item = (search.allocate_ && result) ? NewEntry(length) : search.OwnResult(length);
        FillFindEntry(*item, name, length, status, have_target ? &target : nullptr, search.realUid_,
                      search.realGid_);
        if (result) *result = item;
        return search.error_ = 0;
    }
}

int FindFirstClose(CDirSearch& search, const wchar_t* pattern, int mask) {
    int result = FindFirst(search, pattern, mask & ~FIND_ALLOCATE, nullptr);
    search.Close();
    return result;
}
