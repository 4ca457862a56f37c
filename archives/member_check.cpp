#include "archives/member_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "archives/archive.h"

namespace {

// Reflected CRC tables: CRC-32 (0xEDB88320, ZIP, ARJ, 7z) and CRC-16 (0xA001, LHA).
template <uint32_t Polynomial>
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ Polynomial : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

}  // namespace

ArchiveFileState ReadArchiveFileState(const Westring& path) {
    ArchiveFileState state;
    struct stat status;
    if (stat(path.ToUtf8().Data(), &status) != 0) return state;
    state.exists = true;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    state.changeSeconds = status.st_ctim.tv_sec;
    state.changeNanoseconds = status.st_ctim.tv_nsec;
    state.modifySeconds = status.st_mtim.tv_sec;
    state.modifyNanoseconds = status.st_mtim.tv_nsec;
    return state;
}

bool ArchiveFileChanged(const ArchiveFileState& before, const ArchiveFileState& after) {
    if (before.exists != after.exists) return true;
    if (!after.exists) return false;
    return before.device != after.device || before.inode != after.inode || before.size != after.size ||
           before.changeSeconds != after.changeSeconds ||
           before.changeNanoseconds != after.changeNanoseconds ||
           before.modifySeconds != after.modifySeconds || before.modifyNanoseconds != after.modifyNanoseconds;
}

bool FileChecksum(const Westring& file, uint8_t kind, uint32_t& checksum) {
    if (kind != kMemberChecksumCrc32 && kind != kMemberChecksumCrc16) return false;
    const int fd = open(file.ToUtf8().Data(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::array<uint32_t, 256>& table =
        kind == kMemberChecksumCrc32 ? CrcTable<0xEDB88320u>() : CrcTable<0xA001u>();
    uint32_t crc = kind == kMemberChecksumCrc32 ? 0xFFFFFFFFu : 0;
    std::vector<unsigned char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) {
            ok = false;
            break;
        }
        for (ssize_t i = 0; i < n; ++i)
            crc = table[(crc ^ buffer[static_cast<size_t>(i)]) & 0xFF] ^ (crc >> 8);
    }
    close(fd);
    if (!ok) return false;
    checksum = kind == kMemberChecksumCrc32 ? crc ^ 0xFFFFFFFFu : crc & 0xFFFF;
    return true;
}

bool EntryContentIs(const ArchiveEntry& e, const struct stat& status, const Westring& file) {
    if (e.size != kUnknownSize && e.size != static_cast<uint64_t>(status.st_size)) return false;
    if (e.checksumKind == kMemberChecksumNone) return true;
    uint32_t checksum = 0;
    return FileChecksum(file, e.checksumKind, checksum) && checksum == e.checksum;
}

bool MemberArrivedWhole(const ArchiveEntry& e, const Westring& path) {
    const Estring bytes = path.ToUtf8();
    struct stat status;
    if (lstat(bytes.Data(), &status) != 0) return false;
    if (e.flags & 1) return S_ISDIR(status.st_mode);
    if (S_ISDIR(status.st_mode)) return false;
    if (S_ISLNK(status.st_mode)) {
        // Only a link member arrives as a link (a link on disk where the listing holds a file with
        // the target's bytes is not that file).
        if (!(e.flags & kArchiveEntryLink)) return false;
        // A link's data is its target (ZIP and 7z keep it so; TAR and LHA keep the size 0).
        std::vector<char> target(static_cast<size_t>(status.st_size) + 2);
        const ssize_t n = readlink(bytes.Data(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;
        if (e.size == kUnknownSize || e.size == 0) return true;
        if (e.size != static_cast<uint64_t>(n)) return false;
        if (e.checksumKind != kMemberChecksumCrc32) return true;
        const std::array<uint32_t, 256>& table = CrcTable<0xEDB88320u>();
        uint32_t crc = 0xFFFFFFFFu;
        for (ssize_t i = 0; i < n; ++i)
            crc =
                table[(crc ^ static_cast<unsigned char>(target[static_cast<size_t>(i)])) & 0xFF] ^ (crc >> 8);
        return (crc ^ 0xFFFFFFFFu) == e.checksum;
    }
    // A link member that is not a link: one the archiver would not make (7z leaves an empty file
    // for a link it refuses), or one not made yet (unzip writes a link as a plain file holding its
    // target, of the member's size and checksum, and makes it a link only at its end).
    if (e.flags & kArchiveEntryLink) return false;
    if (!S_ISREG(status.st_mode)) return true;
    if (e.flags & kArchiveEntryHardLink) return true;
    return EntryContentIs(e, status, path);
}

bool EntryHoldsFile(const ArchiveEntry& e, const struct stat& status, const Westring& file) {
    if ((e.flags & 1) || e.size != static_cast<uint64_t>(status.st_size)) return false;
    if (e.mtime.seconds == 0 && e.mtime.nanoseconds == 0) return false;  // no time stored: unproven
    const int64_t difference = e.mtime.seconds - static_cast<int64_t>(status.st_mtime);
    if (difference < -2 || difference > 2) return false;
    return EntryContentIs(e, status, file);
}

std::wstring ArchiveEntryPath(const ArchiveEntry& e) {
    std::wstring path(e.dir);
    if (e.name[0] != 0) path += (path.empty() ? L"" : L"/") + std::wstring(e.name);
    while (path.size() > 1 && path.back() == L'/') path.pop_back();
    return path;
}

bool ArchiveHoldsFile(const Westring& archivePath, const Westring& memberPath, const Westring& file) {
    struct stat status;
    if (lstat(file.ToUtf8().Data(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::wstring wanted(memberPath.Data(), static_cast<size_t>(memberPath.Length()));
    while (wanted.compare(0, 2, L"./") == 0) wanted.erase(0, 2);
    const std::unique_ptr<Archive> listed(new Archive(archivePath, nullptr));
    if (listed->error != 0) return false;
    for (int i = 0; i < listed->entries.Count(); ++i) {
        const ArchiveEntry& e = *listed->entries.At(i);
        if (ArchiveEntryPath(e) == wanted && EntryHoldsFile(e, status, file)) return true;
    }
    return false;
}
