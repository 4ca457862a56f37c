#include "panels/find/file_find.h"

#include <dirent.h>
#include <fcntl.h>
#include <immintrin.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>

#include "console/settings.h"
#include "foundation/break_flag.h"
#include "foundation/byte_pattern.h"
#include "foundation/case_fold.h"
#include "foundation/dir_search.h"
#include "foundation/format.h"
#include "foundation/foundation_settings.h"
#include "foundation/held_directories.h"
#include "foundation/regular_file.h"
#include "foundation/text_file.h"
#include "panels/filter.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_sort.h"

FileFindResults FFEntryStore;

namespace {

// The status of a name (relative to directory, or AT_FDCWD for a path) and, for a link, its
// target's; haveTarget is false for a broken link. False when the name is gone.
bool ReadNameStatus(int directory, const char* name, struct stat& status, struct stat& target,
                    bool& haveTarget) {
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    haveTarget = S_ISLNK(status.st_mode) && fstatat(directory, name, &target, 0) == 0;
    return true;
}

}  // namespace

entry* FileFindResults::At(int index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return Slot(index);
}

const wchar_t* FileFindResults::PathAt(int index) const {
    return index >= 0 && index < Count() ? Slot(index)->name : nullptr;
}

entry* FileFindResults::NewSlot(size_t nameLength, const FoundFile* found) {
    const int index = count_.load(std::memory_order_relaxed);
    if ((index >> kChunkBits) >= kMaxChunks) return nullptr;
    auto* item = static_cast<entry*>(pool_.Alloc(EntrySize(nameLength)));
    if (!item) return nullptr;
    std::unique_ptr<Chunk>& chunk = chunks_[index >> kChunkBits];
    if (!chunk) chunk.reset(new Chunk);
    Slot(index) = item;
    SetFound(index, found ? *found : FoundFile());
    return item;
}

FoundFile FileFindResults::Found(int index) const {
    const Chunk& chunk = *chunks_[index >> kChunkBits];
    return chunk.found ? chunk.found[index & (kChunkSize - 1)] : FoundFile();
}

void FileFindResults::SetFound(int index, const FoundFile& found) {
    Chunk& chunk = *chunks_[index >> kChunkBits];
    const bool known = found.device != 0 || found.inode != 0;
    if (!chunk.found && !known) return;
    if (!chunk.found) chunk.found.reset(new FoundFile[kChunkSize]);
    chunk.found[index & (kChunkSize - 1)] = found;
}

bool FileFindResults::FoundAt(int index, FoundFile& found) const {
    if (index < 0 || index >= Count()) return false;
    found = Found(index);
    return found.device != 0 || found.inode != 0;
}

entry* FileFindResults::Append(const entry& source, const Westring& name, int64_t outcome,
                               const FoundFile* found) {
    entry* item = NewSlot(name.Length(), found);
    if (!item) return nullptr;
    std::memcpy(static_cast<void*>(item), &source, offsetof(entry, name));
    std::wmemcpy(item->name, name.Data(), name.Length() + 1);
    item->matchCount = outcome;
    item->treeNode = nullptr;
    item->selected = 0;
    count_.fetch_add(1, std::memory_order_release);
    return item;
}

void FileFindResults::AppendListed(const Westring& path, unsigned char type, int64_t outcome) {
    entry* item = NewSlot(path.Length(), nullptr);
    if (!item) return;
    std::memset(static_cast<void*>(item), 0, offsetof(entry, name));
    std::wmemcpy(item->name, path.Data(), path.Length() + 1);
    const wchar_t* slash = std::wcsrchr(item->name, L'/');
    const wchar_t* name = slash ? slash + 1 : item->name;
    item->mode = static_cast<uint16_t>(DTTOIF(type) & 0xFFFF);
    item->flags =
        static_cast<uint16_t>((type == DT_DIR ? ENTRY_DIRECTORY : 0) | (type == DT_LNK ? ENTRY_LINK : 0) |
                              (name[0] == L'.' ? ENTRY_HIDDEN : 0));
    item->matchCount = outcome;
    count_.fetch_add(1, std::memory_order_release);
}

void FileFindResults::Remove(int index) {
    const int n = Count();
    if (index < 0 || index >= n) return;
    for (int i = index; i + 1 < n; ++i) {
        Slot(i) = Slot(i + 1);
        SetFound(i, Found(i + 1));
    }
    count_.store(n - 1, std::memory_order_release);
}

void FileFindResults::Clear() {
    count_.store(0, std::memory_order_release);
    pool_.Reset();
}

void FileFindResults::Sort(int order) {
    const int n = Count();
    std::vector<entry*> items(n);
    std::unordered_map<const entry*, FoundFile> found;
    for (int i = 0; i < n; ++i) {
        items[i] = At(i);
        found[items[i]] = Found(i);
    }
    SortEntries(order, items.data(), n);
    for (int i = 0; i < n; ++i) {
        Slot(i) = items[i];
        SetFound(i, found[items[i]]);
    }
}

namespace {

// One part of a path against another: ignoring case as CompareNoCase does (a prefix first), then
// exactly.
int ComparePathParts(const wchar_t* a, size_t aLength, const wchar_t* b, size_t bLength,
                     const CaseFoldTable* fold) {
    const size_t common = std::min(aLength, bLength);
    for (size_t i = 0; i < common; ++i) {
        const wchar_t x = FoldChar(fold, a[i]), y = FoldChar(fold, b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (aLength != bLength) return aLength < bLength ? -1 : 1;
    for (size_t i = 0; i < common; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

}  // namespace

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

}  // namespace

int OpenFoundDirectory(const Westring& path, int rootLength, dev_t device, ino_t inode, int& fd) {
    fd = -1;
    const int root = std::min(std::max(rootLength, 0), path.Length());
    int current = open(path.Left(root).ToUtf8().Data(), kDirectoryFlags);
    if (current < 0) return errno;
    const Estring rest = Westring(path.Data() + root).ToUtf8();
    const char* part = rest.Data();
    while (*part) {
        const char* end = std::strchr(part, '/');
        const std::string name = end ? std::string(part, static_cast<size_t>(end - part)) : std::string(part);
        part = end ? end + 1 : part + name.size();
        if (name.empty()) continue;
        const int next = openat(current, name.c_str(), kDirectoryFlags | O_NOFOLLOW);
        const int code = errno;
        close(current);
        if (next < 0) return code;
        current = next;
    }
    struct stat status;
    const int code = fstat(current, &status) != 0
                         ? errno
                         : (status.st_dev != device || status.st_ino != inode ? ESTALE : 0);
    if (code != 0) {
        close(current);
        return code;
    }
    fd = current;
    return 0;
}

FoundResult::~FoundResult() {
    if (directory_ >= 0) close(directory_);
}

int FoundResult::Reach(const wchar_t* path, const FoundFile& found) {
    if (directory_ >= 0) close(directory_);
    directory_ = -1;
    if (found.device == 0 && found.inode == 0) return ESTALE;
    const Westring full(path);
    const int slash = full.FindLast(L'/');
    // A name of the start directory itself: its part of the path is the directory, whole.
    const int directoryLength = std::max(slash, found.rootLength);
    if (slash < 0 || directoryLength > full.Length()) return ESTALE;
    name_ = Westring(full.Data() + slash + 1).ToUtf8().Data();
    if (name_.empty()) return ESTALE;
    int fd = -1;
    const int error = OpenFoundDirectory(full.Left(directoryLength), found.rootLength, found.directoryDevice,
                                         found.directoryInode, fd);
    // A part of the way that is now a link or a file: the way is no longer the one the walk took.
    if (error == ELOOP || error == ENOTDIR) return ESTALE;
    if (error != 0) return error;
    directory_ = fd;
    if (fstatat(directory_, name_.c_str(), &status_, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (status_.st_ino != found.inode || status_.st_dev != found.device) return ESTALE;
    return 0;
}

FileFindTotals CountFileFindResults() {
    FileFindTotals totals;
    const int count = FFEntryStore.Count();
    for (int i = 0; i < count; ++i) {
        const entry& e = *FFEntryStore.At(i);
        if (IsUnreadResult(e)) {
            ++((e.flags & ENTRY_DIRECTORY) ? totals.unreadDirectories : totals.unreadFiles);
            continue;
        }
        ++totals.matches;
        totals.bytes += e.size;
    }
    return totals;
}

Westring FormatFileFindSummary(const FileFindTotals& totals, int room) {
    wchar_t size[kSizeTextRoom];
    FormatSize64(totals.bytes, size, 20);
    Westring sizeText(size);
    while (sizeText.Length() > 0 && sizeText[0] == L' ') sizeText = sizeText.Mid(1, 0);
    wchar_t text[192];
    swprintf(text, 192, L"%d%ls%ls bytes", totals.matches,
             totals.matches == 1 ? L" match uses " : L" matches use ", sizeText.Data());
    Westring summary(text);
    const int unread = totals.unreadDirectories + totals.unreadFiles;
    if (unread == 0) return summary;
    auto counted = [](int n, const wchar_t* one, const wchar_t* many) {
        wchar_t part[64];
        swprintf(part, 64, L"%d %ls", n, n == 1 ? one : many);
        return Westring(part);
    };
    Westring what;
    if (totals.unreadDirectories > 0) what = counted(totals.unreadDirectories, L"directory", L"directories");
    if (totals.unreadFiles > 0)
        what += Westring(what.Length() > 0 ? L" and " : L"") + counted(totals.unreadFiles, L"file", L"files");
    const Westring whole = summary + L" and " + what + L" could not be read";
    if (whole.Length() <= room) return whole;
    return summary + L", " + counted(unread, L"unread", L"unread");
}

namespace {

bool ContextStopped(void* context) {
    auto* c = static_cast<FileFindContext*>(context);
    return c->stop.load(std::memory_order_relaxed) || BreakFlag.load(std::memory_order_relaxed) == 2;
}

// One name of a directory as its record gives it: the bytes, the decoded name, the record's type.
struct ListedName {
    std::string raw;
    Westring name;
    unsigned char type;
    ino_t inode = 0;  // the record's
};

// The walk's directories keep a descriptor open up to this many levels; deeper ones are reached
// again from the nearest one held when the walk comes back to them.
constexpr size_t kHeldDirectories = 48;

// A directory's names ("." and ".." left out, hidden names only when asked), sorted ignoring case
// with an exact tie-break. The directory is the walk's deepest level, held open while its names are
// examined relative to it.
class DirectoryListing {
public:
    DirectoryListing() = default;
    DirectoryListing(const DirectoryListing&) = delete;
    DirectoryListing& operator=(const DirectoryListing&) = delete;
    // Reads the names of the open directory fd. 0, or the errno value when it cannot be read.
    int Read(int fd, bool hidden) {
        if (fd < 0) return errno;
        fd_ = fd;
        // The records straight from the directory's own descriptor, from its start, and the
        // descriptor put back there: no second descriptor, status or stream is made for each
        // directory of the walk. The descriptor's offset is the walk's alone.
        if (lseek(fd, 0, SEEK_SET) != 0) return errno;
        alignas(struct dirent64) char records[32768];
        for (;;) {
            const ssize_t got = getdents64(fd, records, sizeof records);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                const int code = errno;
                lseek(fd, 0, SEEK_SET);
                names.clear();
                return code;
            }
            if (got == 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* record = reinterpret_cast<const struct dirent64*>(records + at);
                at += record->d_reclen;
                const char* raw = record->d_name;
                if (raw[0] == '.' && (!hidden || raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
                ListedName item{raw, Westring(), record->d_type, static_cast<ino_t>(record->d_ino)};
                item.name.DecodeUtf8(raw);  // byte-preserving: the name leads back to this file
                names.push_back(std::move(item));
            }
        }
        lseek(fd, 0, SEEK_SET);
        // Their order is sorted, then each name moved once to its place (moving the names at every
        // step of the sort cost more than comparing them).
        std::vector<uint32_t> order(names.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
        std::sort(order.begin(), order.end(), [this](uint32_t x, uint32_t y) {
            const wchar_t* a = names[x].name.Data();
            const wchar_t* b = names[y].name.Data();
            const int folded = CompareNoCase(a, b);
            return folded != 0 ? folded < 0 : std::wcscmp(a, b) < 0;
        });
        std::vector<ListedName> sorted;
        sorted.reserve(names.size());
        for (const uint32_t i : order) sorted.push_back(std::move(names[i]));
        names.swap(sorted);
        return 0;
    }
    int Descriptor() const { return fd_; }

    std::vector<ListedName> names;

private:
    int fd_ = -1;
};

// The directory being read, as a result's record of where it was found.
struct ListedDirectory {
    dev_t device;
    ino_t inode;
    int rootLength;  // the start directory's characters in the paths
};

// A directory the walk is inside: how much of the walk's path names it, and its subdirectories
// still to be read, in the walk's order.
struct WalkLevel {
    int pathLength;
    std::vector<ListedName> subdirectories;
    size_t next = 0;
};

// A directory's subdirectories in the walk's order: each name ignoring case (a prefix first), then
// exactly, so that "Foo" and "foo" are both read and a directory's subtree comes before a sibling
// whose name merely begins with its name.
void SortSubdirectories(std::vector<ListedName>& names) {
    const CaseFoldTable* fold = GetCaseFoldTable();
    std::stable_sort(names.begin(), names.end(), [fold](const ListedName& a, const ListedName& b) {
        return ComparePathParts(a.name.Data(), static_cast<size_t>(a.name.Length()), b.name.Data(),
                                static_cast<size_t>(b.name.Length()), fold) < 0;
    });
}

void AppendUnreadDirectory(FileFindContext& context, const Westring& directory) {
    context.listMutex.Lock(-1);
    FFEntryStore.AppendListed(directory, DT_DIR, FIND_OUTCOME_OPEN_FAILED);
    context.listMutex.Unlock();
}

// The full entry record of a listed name (its status, and its target's when it is a link).
struct EntryRecord {
    EntryRecord() = default;
    EntryRecord(const EntryRecord&) = delete;
    EntryRecord& operator=(const EntryRecord&) = delete;
    ~EntryRecord() {
        if (item) FreeEntry(item);
    }
    bool Examine(int directory, const ListedName& listed, uid_t realUid, gid_t realGid) {
        struct stat status, target;
        bool haveTarget = false;
        if (!ReadNameStatus(directory, listed.raw.c_str(), status, target, haveTarget)) return false;
        return Fill(listed, status, haveTarget ? &target : nullptr, realUid, realGid);
    }
    // The record of a name that is no link, from a status already read (its open's).
    bool Take(const ListedName& listed, const struct stat& status, uid_t realUid, gid_t realGid) {
        return Fill(listed, status, nullptr, realUid, realGid);
    }

    entry* item = nullptr;
    struct stat own {};  // the name's own status (a link's, not its target's)

private:
    bool Fill(const ListedName& listed, const struct stat& status, const struct stat* target, uid_t realUid,
              gid_t realGid) {
        own = status;
        const int length = listed.name.Length();
        item = NewEntry(length);
        if (!item) return false;
        FillFindEntry(*item, listed.name.Data(), length, status, target, realUid, realGid);
        return true;
    }
};

}  // namespace

int64_t FindSearchBytes(CBlockFile& file, int64_t start, const Westring& pattern, bool caseSensitive,
                        bool wholeWord, int codePage, bool (*stop)(void*), void* stopContext) {
    if (!panelHooks.searchText) return -1;
    return panelHooks.searchText(file, start, pattern, caseSensitive, wholeWord, codePage, stop, stopContext);
}

namespace {

// ASCII letters fold as in the case tables (checked once), so that an all-ASCII text can be compared
// byte by byte ignoring case.
bool AsciiFoldsPlainly() {
    static const bool plain = [] {
        for (wchar_t c = 0; c < 0x80; ++c)
            if (FoldChar(GetCaseFoldTable(), c) != static_cast<wchar_t>(c >= L'a' && c <= L'z' ? c - 32 : c))
                return false;
        return true;
    }();
    return plain;
}

unsigned char AsciiUpper(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

// The map of ASCII case folding for BytePattern: lower-case ASCII letters to upper case.
const unsigned char* AsciiUpperMap() {
    static const struct Map {
        unsigned char bytes[256];
        Map() {
            for (int b = 0; b < 256; ++b) bytes[b] = AsciiUpper(static_cast<unsigned char>(b));
        }
    } map;
    return map.bytes;
}

// Whether the bytes are all ASCII (none at 0x80 or above) and, with noNul, none of them NUL: one
// pass for both. Read as signed, a byte at 0x80 or above is negative, so one comparison finds both
// kinds (the NUL bytes then told apart only when they count). With AVX2 where the processor has
// it (32 bytes a comparison), else SSE2.
__attribute__((target("avx2"))) bool AsciiBytesWide(const unsigned char* data, size_t n, bool noNul) {
    const __m256i floor = _mm256_set1_epi8(noNul ? 1 : 0);
    size_t i = 0;
    const auto below = [&](size_t at) __attribute__((target("avx2"))) {
        return _mm256_cmpgt_epi8(floor, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)));
    };
    for (; i + 128 <= n; i += 128) {
        const __m256i bad = _mm256_or_si256(_mm256_or_si256(below(i), below(i + 32)),
                                            _mm256_or_si256(below(i + 64), below(i + 96)));
        if (!_mm256_testz_si256(bad, bad)) return false;
    }
    for (; i + 32 <= n; i += 32) {
        const __m256i bad = below(i);
        if (!_mm256_testz_si256(bad, bad)) return false;
    }
    for (; i < n; ++i)
        if (data[i] >= 0x80 || (noNul && data[i] == 0)) return false;
    return true;
}

bool AsciiBytes(const unsigned char* data, size_t n, bool noNul) {
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return AsciiBytesWide(data, n, noNul);
    const __m128i floor = _mm_set1_epi8(noNul ? 1 : 0);
    __m128i bad = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16)
        bad = _mm_or_si128(
            bad, _mm_cmpgt_epi8(floor, _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i))));
    if (_mm_movemask_epi8(bad) != 0) return false;
    for (; i < n; ++i)
        if (data[i] >= 0x80 || (noNul && data[i] == 0)) return false;
    return true;
}

// Looks for the pattern (upper-cased when fold, where ASCII letters compare without case) in a file
// read as a run of pieces: in each piece, and across each border between two (from the last bytes
// of the pieces so far and the first of the next).
class PatternAcrossPieces {
public:
    PatternAcrossPieces(const BytePattern& pattern, bool fold) : pattern_(pattern), fold_(fold) {}
    // 1 when the pattern is found up to this piece, -1 when folding and the piece has a byte outside
    // ASCII (whose folding is not ASCII's), 0 when not yet. With asciiKnown the caller has made sure
    // that a folded piece is all ASCII.
    int Next(const unsigned char* data, size_t n, bool asciiKnown = false) {
        if (fold_ && !asciiKnown && !AsciiBytes(data, n, false)) return -1;
        if (pattern_.Find(data, n, 0) != BytePattern::kNone) return 1;
        const size_t keep = pattern_.Length() - 1;
        if (!carry_.empty()) {
            const size_t from = carry_.size();
            carry_.append(reinterpret_cast<const char*>(data), std::min(n, keep));
            if (pattern_.Find(reinterpret_cast<const unsigned char*>(carry_.data()), carry_.size(), 0) !=
                BytePattern::kNone)
                return 1;
            carry_.resize(from);
        }
        if (n >= keep) {
            carry_.assign(reinterpret_cast<const char*>(data + n - keep), keep);
        } else {
            carry_.append(reinterpret_cast<const char*>(data), n);
            if (carry_.size() > keep) carry_.erase(0, carry_.size() - keep);
        }
        return 0;
    }

private:
    const BytePattern& pattern_;
    const bool fold_;
    std::string carry_;  // the last bytes of the pieces so far, fewer than the pattern's
};

// Whether a UTF-8 file cannot hold the text: its bytes lack the text's UTF-8 bytes (with case:
// exactly; without case: in ASCII case folding, and only when the file and the text are all ASCII,
// where that folding is the characters' own). False whenever that cannot be told from the bytes, so
// that the full search decides. Reads the file's own cached blocks.
bool Utf8FileLacksText(CBlockFile& file, const Westring& text, bool caseSensitive, bool (*stop)(void*),
                       void* stopContext, int64_t start) {
    const Estring bytes = text.ToUtf8();
    const size_t length = static_cast<size_t>(bytes.Length());
    if (length == 0) return false;
    bool asciiText = true;
    for (size_t i = 0; i < length; ++i) asciiText = asciiText && static_cast<unsigned char>(bytes[i]) < 0x80;
    if (!caseSensitive && (!asciiText || !AsciiFoldsPlainly())) return false;
    std::string pattern(bytes.Data(), length);
    if (!caseSensitive)
        for (char& c : pattern) c = static_cast<char>(AsciiUpper(static_cast<unsigned char>(c)));

    const BytePattern found(reinterpret_cast<const unsigned char*>(pattern.data()), length,
                            caseSensitive ? nullptr : AsciiUpperMap());
    PatternAcrossPieces scan(found, !caseSensitive);
    for (int64_t position = start;;) {
        int available = 0;
        const unsigned char* data = file.BlockBytesAt(position, available);
        if (!data) return position >= file.KnownSize();  // the end, or a read error: let the search tell
        if (stop && stop(stopContext)) return false;
        const size_t n = static_cast<size_t>(available);
        if (scan.Next(data, n) != 0) return false;
        position += static_cast<int64_t>(n);
    }
}

}  // namespace

namespace {

// The content outcome of a file just opened (or not: the open's answer).
int64_t MatchOpenedFile(CTextFile& file, int opened, const Westring& text, bool caseSensitive, bool wholeWord,
                        int codePage, bool (*stop)(void*), void* stopContext) {
    if (opened == ENODATA) return FIND_OUTCOME_NO_TEXT;
    if (opened != 0) return FIND_OUTCOME_OPEN_FAILED;
    const bool bytes = file.Encoding() == TE_CODEPAGE || file.Encoding() == TE_UNKNOWN;
    const int page = codePage != 0 ? codePage : CurrentFoundationSettings().SystemCodePage;
    const auto stopped = [&] { return stop ? stop(stopContext) : BreakFlag.load() == 2; };
    // One stretch from `from` to the file's (or the stretch's) end: the match, -2 or -1.
    const auto search = [&](int64_t from) -> int64_t {
        if (file.Encoding() == TE_UTF8 &&
            Utf8FileLacksText(file, text, caseSensitive, stop, stopContext, from < 0 ? 0 : from))
            return stopped() ? FIND_OUTCOME_STOPPED : FIND_OUTCOME_NO_TEXT;
        int64_t answer;
        if (bytes) {
            answer = FindSearchBytes(file, from < 0 ? 0 : from, text, caseSensitive, wholeWord, page, stop,
                                     stopContext);
        } else {
            Westring pattern = text;
            answer = file.Find(pattern, from, caseSensitive, wholeWord, false, stop, stopContext);
        }
        if (answer == -1 && !stopped()) answer = FIND_OUTCOME_NO_TEXT;  // not searchable
        return answer;
    };
    const int64_t answer = SearchWhereDataIs(file, text, -1, search);
    file.Close();
    return answer;
}

}  // namespace

int64_t SearchWhereDataIs(CBlockFile& file, const Westring& text, int64_t from,
                          const std::function<int64_t(int64_t from)>& search) {
    const struct stat* status = file.OpenStatus();
    bool nulsOnly = true;
    for (int i = 0; i < text.Length(); ++i)
        nulsOnly = nulsOnly && (text[i] == 0 || text[i] == CTextFile::kNulChar);
    // A hole reads as NULs: only a text that NULs can match is looked for there.
    if (!status || nulsOnly || status->st_blocks * 512 >= status->st_size) return search(from);
    const int fd = file.Descriptor();
    const int64_t size = status->st_size;
    // A match reaches into a hole by less than its length; a whole word looks one character further.
    // Stretches start on a multiple of 4, where a character of every encoding begins.
    const int64_t margin = 4 * static_cast<int64_t>(text.Length()) + 16;
    int64_t position = from < 0 ? 0 : from;
    while (position < size) {
        const off_t data = lseek(fd, position, SEEK_DATA);
        if (data < 0) {
            if (errno == ENXIO) return FIND_OUTCOME_NO_TEXT;  // only a hole is left
            return search(position == 0 ? from : position);   // holes cannot be told here
        }
        int64_t end = lseek(fd, data, SEEK_HOLE);
        if (end < 0) end = size;
        // Data close enough after this stretch belongs to it.
        for (;;) {
            if (end >= size) break;
            const off_t next = lseek(fd, end, SEEK_DATA);
            if (next < 0 || next - margin > end + margin) break;
            const off_t hole = lseek(fd, next, SEEK_HOLE);
            end = hole < 0 ? size : hole;
        }
        const int64_t start = std::max(position, (std::max<int64_t>(0, data - margin)) & ~int64_t{3});
        const int64_t limit = std::min(size, end + margin);
        file.SetEndLimit(limit);
        const int64_t answer = search(start == 0 ? from : start);
        file.SetEndLimit(-1);
        if (answer != FIND_OUTCOME_NO_TEXT) return answer;
        position = limit;
    }
    return FIND_OUTCOME_NO_TEXT;
}

// A reader per file: nothing of one file's encoding or blocks is carried into the next. One file is
// read once from start to end: a read-ahead thread would cost more than it saves. An empty file
// cannot hold the text and is not read: so the kernel's files of size 0 that block a read until
// something happens (/proc/kmsg) never stop the walk.
int64_t MatchFileContents(const wchar_t* path, const Westring& text, bool caseSensitive, bool wholeWord,
                          int codePage, bool (*stop)(void*), void* stopContext) {
    CTextFile file;
    file.SetReadAhead(false);
    const int opened = file.Open(path, SF_READ | SF_REGULAR_DATA);
    return MatchOpenedFile(file, opened, text, caseSensitive, wholeWord, codePage, stop, stopContext);
}

int64_t MatchFileContentsAt(int directoryFd, const char* name, bool listedRegular, const wchar_t* path,
                            const Westring& text, bool caseSensitive, bool wholeWord, int codePage,
                            bool (*stop)(void*), void* stopContext, struct stat& status, int& openError) {
    CTextFile file;
    file.SetReadAhead(false);
    const unsigned flags = SF_READ | SF_REGULAR_DATA | (listedRegular ? SF_LISTED_REGULAR | SF_NOFOLLOW : 0);
    openError = file.OpenAt(directoryFd, name, path, flags);
    if (openError == 0) {
        if (file.OpenStatus())
            status = *file.OpenStatus();
        else
            openError = EIO;  // not met: a regular-file open always has the status
    }
    return MatchOpenedFile(file, openError, text, caseSensitive, wholeWord, codePage, stop, stopContext);
}

namespace {

// Whether every ASCII character is its own byte in the code page, both ways (as in ISO 8859 and the
// PC and Windows pages, not in EBCDIC), and, with fold, whether the upper case of each ASCII letter
// converts to the byte of ASCII's: told by converting, as the search converts the text.
bool AsciiIsItsOwnByte(int codePage, bool fold) {
    char ascii[128];
    for (int b = 1; b < 128; ++b) ascii[b - 1] = static_cast<char>(b);
    ascii[127] = 0;
    Westring decoded;
    if (!decoded.DecodeCodePage(ascii, codePage) || decoded.Length() != 127) return false;
    for (int b = 1; b < 128; ++b)
        if (decoded[b - 1] != static_cast<wchar_t>(b)) return false;
    const Estring encoded = decoded.ToCodePage(codePage);
    if (encoded.Length() != 127 || std::memcmp(encoded.Data(), ascii, 127) != 0) return false;
    if (!fold) return true;
    wchar_t letters[27];
    for (int i = 0; i < 26; ++i) letters[i] = static_cast<wchar_t>(L'a' + i);
    letters[26] = 0;
    const Estring upper = Westring(letters).ToUpper().ToCodePage(codePage);
    return upper.Length() == 26 && std::memcmp(upper.Data(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26) == 0;
}

// The first look at a file listed as regular, for a text of ASCII characters (no NUL): its bytes
// read straight from a descriptor of its own in large positioned reads, with no text-file reader
// made for it. A file that has no NUL byte is in no wide encoding, and in UTF-8 and in the code
// page searched in, when that page is one where an ASCII character is its own byte, the text is
// its ASCII bytes: when such a file lacks them (ignoring ASCII case only where every byte is
// ASCII), it lacks the text. Most files of a search lack it, and are done with here; any other goes
// to the full search, and so does every file searched in another page (EBCDIC).
class FirstLook {
public:
    FirstLook(const Westring& text, bool caseSensitive, int codePage) {
        const int page = codePage != 0 ? codePage : CurrentFoundationSettings().SystemCodePage;
        usable_ = text.Length() > 0 && (caseSensitive || AsciiFoldsPlainly());
        for (int i = 0; i < text.Length() && usable_; ++i) {
            const wchar_t c = text[i];
            usable_ = c > 0 && c < 0x80;
            pattern_ += static_cast<char>(caseSensitive ? c : AsciiUpper(static_cast<unsigned char>(c)));
        }
        usable_ = usable_ && AsciiIsItsOwnByte(page, !caseSensitive);
        fold_ = !caseSensitive;
        if (!usable_) return;
        buffer_.reset(new unsigned char[kReadSize]);
        found_.reset(new BytePattern(reinterpret_cast<const unsigned char*>(pattern_.data()), pattern_.size(),
                                     fold_ ? AsciiUpperMap() : nullptr));
    }
    bool Usable() const { return usable_; }

    enum Verdict { kLacksText, kSearch, kStopped };
    // The verdict on the name of the directory; kSearch whenever it cannot tell (a NUL byte, a
    // match of the bytes, holes, an open or read that failed: the full search then reports that).
    Verdict Look(int directoryFd, const char* name, bool (*stop)(void*), void* stopContext) {
        int fd = -1;
        struct stat status;
        if (OpenRegularFileAt(directoryFd, name, fd, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0, status, true) != 0)
            return kSearch;
        const Verdict verdict = LookAt(fd, status, stop, stopContext);
        close(fd);
        return verdict;
    }

private:
    static constexpr size_t kReadSize = 1 << 17;

    Verdict LookAt(int fd, const struct stat& status, bool (*stop)(void*), void* stopContext) {
        // Never read, as the full search: a kernel file of size 0 may block its first read.
        if (status.st_size <= 0) return kLacksText;
        // Only its data is read where a file has holes: the full search knows how.
        if (status.st_blocks * 512 < status.st_size) return kSearch;
        PatternAcrossPieces scan(*found_, fold_);
        for (off_t at = 0; at < status.st_size;) {
            if (stop && stop(stopContext)) return kStopped;
            const ssize_t n = pread(fd, buffer_.get(), kReadSize, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return kSearch;
            if (n == 0) break;
            const size_t count = static_cast<size_t>(n);
            // A NUL byte (a wide encoding?) or, ignoring case, a byte outside ASCII: the full search
            // decides. Told in one pass for both when folding.
            const bool plain =
                fold_ ? AsciiBytes(buffer_.get(), count, true) : !std::memchr(buffer_.get(), 0, count);
            if (!plain || scan.Next(buffer_.get(), count, true) != 0) return kSearch;
            at += n;
        }
        return kLacksText;
    }

    bool usable_ = false;
    bool fold_ = false;
    std::string pattern_;
    std::unique_ptr<BytePattern> found_;
    std::unique_ptr<unsigned char[]> buffer_;
};

}  // namespace

void FileFindWorker(void* argument) {
    FileFindContext& context = *static_cast<FileFindContext*>(argument);
    const CompiledFilter filter(context.namePattern.Data());
    const bool withText = context.containing.Length() > 0;
    FirstLook firstLook(context.containing, context.caseSensitive, context.codePage);
    int shown = 0;
    const bool namesOnly = filter.NamesOnly();
    const uid_t realUid = getuid();
    const gid_t realGid = getgid();
    size_t nextStart = 0;
    CThreadHandle blinker;
    if (context.onBlink) {
        context.blinkStop.Reset();
        blinker = StartThread(BlinkSearchingLabel, &context);
    }
    // The directories the walk is inside (held, in step with walk), and the path of the one read.
    HeldDirectories held(kHeldDirectories);
    std::vector<WalkLevel> walk;
    Westring directory;
    int rootLength = 0;
    while ((nextStart < context.startDirs.size() || !walk.empty()) && !context.stop) {
        int unread;
        if (walk.empty()) {
            directory = context.startDirs[nextStart++];
            rootLength = directory.Length();
            if (context.onDirectory) context.onDirectory(context, directory);
            unread = held.EnterPath(directory.ToUtf8().Data(), true);
        } else {
            WalkLevel& level = walk.back();
            if (level.next == level.subdirectories.size()) {
                walk.pop_back();
                held.Leave();
                continue;
            }
            const ListedName& next = level.subdirectories[level.next++];
            directory = directory.Left(level.pathLength).WithTrailingSlash() + next.name;
            if (context.onDirectory) context.onDirectory(context, directory);
            if (held.Deepest() < 0) {
                // The directory they were listed in cannot be reached again (gone, or no longer the
                // one listed): each of them is listed as failing to open, never left out unseen.
                const Westring parent = directory.Left(level.pathLength).WithTrailingSlash();
                AppendUnreadDirectory(context, directory);
                for (; level.next < level.subdirectories.size(); ++level.next)
                    AppendUnreadDirectory(context, parent + level.subdirectories[level.next].name);
                continue;
            }
            unread = held.Enter(next.raw.c_str());
        }
        // The directory's names in name order, so that the results come in depth-first name order.
        // One that cannot be read is listed as failing to open, so that nothing is left out unseen.
        DirectoryListing listing;
        if (unread == 0) {
            unread = listing.Read(held.Deepest(), context.hidden);
            if (unread != 0) held.Leave();
        }
        if (unread != 0) {
            AppendUnreadDirectory(context, directory);
            continue;
        }
        const ListedDirectory listed{held.Device(held.Depth() - 1), held.Inode(held.Depth() - 1), rootLength};
        std::vector<ListedName> subdirectories;
        const Westring prefix = directory.WithTrailingSlash();
        for (ListedName& item : listing.names) {
            if (context.stop) break;
            const int count = FFEntryStore.Count();
            if (count != shown && context.onResults) {
                context.onResults(context, count);
                shown = count;
            }
            // A name-only filter needs no record for the names it refuses: the directory record
            // tells a directory from a link or a file.
            EntryRecord record;
            if (!namesOnly || item.type == DT_UNKNOWN) {
                if (!record.Examine(listing.Descriptor(), item, realUid, realGid)) continue;  // vanished
            }
            const bool directoryToEnter =
                record.item ? (record.item->flags & ENTRY_DIRECTORY) && !(record.item->flags & ENTRY_LINK)
                            : item.type == DT_DIR;
            // Links are listed but never entered: the walk cannot run round a cycle of them.
            if (directoryToEnter && context.recurse) subdirectories.push_back(item);
            if ((record.item ? filter.Evaluate(*record.item) : filter.EvaluateName(item.name.Data())) != 1)
                continue;
            // A result's status is read here, from the directory the walk holds: read later by its
            // path it could be another file's (an ancestor renamed or swapped for a link meanwhile).
            // A file listed as regular whose contents are searched takes it from its open instead.
            // A link's target also tells whether its contents are searched.
            const bool statusFromOpen = withText && item.type == DT_REG;
            if (!record.item && !statusFromOpen &&
                !record.Examine(listing.Descriptor(), item, realUid, realGid))
                continue;  // vanished
            int64_t outcome = FIND_OUTCOME_NO_TEXT;
            // Every result keeps what it was, where it was listed: the commands on the results act on
            // it there, and only while it is still that entry.
            FoundFile found;
            found.directoryDevice = listed.device;
            found.directoryInode = listed.inode;
            found.rootLength = listed.rootLength;
            bool identified = false;
            if (withText) {
                // Only regular files are opened (after following a link): never a directory, FIFO,
                // socket or device. Each is opened in the directory the walk holds: a name listed as
                // a file is never followed as a link, and one listed as a link is followed from here.
                if (!(record.item ? S_ISREG(record.item->mode) : item.type == DT_REG)) continue;
                const bool listedRegular =
                    record.item ? !(record.item->flags & ENTRY_LINK) : item.type == DT_REG;
                // A stop met here is met again at once by the full search, which reports it.
                if (listedRegular && firstLook.Usable() &&
                    firstLook.Look(listing.Descriptor(), item.raw.c_str(), ContextStopped, &context) ==
                        FirstLook::kLacksText)
                    continue;
                const Westring path = prefix + item.name;
                struct stat status;
                int openError = 0;
                do {
                    outcome = MatchFileContentsAt(listing.Descriptor(), item.raw.c_str(), listedRegular,
                                                  path.Data(), context.containing, context.caseSensitive,
                                                  context.wholeWord, context.codePage, ContextStopped,
                                                  &context, status, openError);
                } while (outcome == FIND_OUTCOME_OPEN_FAILED && held.FreeDescriptorFor(openError));
                if (outcome == FIND_OUTCOME_NO_TEXT) continue;
                if (openError == 0 && listedRegular) {
                    // Opened without following a link: the file searched is the entry itself.
                    found.device = status.st_dev;
                    found.inode = status.st_ino;
                    found.regular = true;
                    identified = true;
                    if (!record.item && !record.Take(item, status, realUid, realGid)) continue;
                }
            }
            // Not opened (it failed to open): its status as the walk's directory gives it.
            if (!record.item && !record.Examine(listing.Descriptor(), item, realUid, realGid)) continue;
            const Westring path = prefix + item.name;
            if (!identified) {
                found.device = record.own.st_dev;
                found.inode = record.own.st_ino;
            }
            context.listMutex.Lock(-1);
            FFEntryStore.Append(*record.item, path, outcome, &found);
            context.listMutex.Unlock();
            if (outcome == FIND_OUTCOME_STOPPED) context.stop = true;
        }
        if (BreakFlag.load() == 2) context.stop = true;
        SortSubdirectories(subdirectories);
        walk.push_back(WalkLevel{directory.Length(), std::move(subdirectories)});
    }
    context.stopped = context.stop;
    if (blinker.IsRunning()) {
        context.blinkStop.Post();
        JoinThread(blinker);
    }
    if (context.onResults) context.onResults(context, FFEntryStore.Count());
    if (context.onFinished) context.onFinished(context);
    context.workerDone = true;
}

void BlinkSearchingLabel(void* argument) {
    FileFindContext& context = *static_cast<FileFindContext*>(argument);
    bool shown = true;
    do {
        if (context.statusMutex.Lock(500) == 0) {
            context.onBlink(context, shown);
            context.statusMutex.Unlock();
            shown = !shown;
        }
    } while (context.blinkStop.Wait(500) != 0);
}

bool StartFileFindWorker(FileFindContext& context) {
    StopFileFind(context);
    FFEntryStore.Clear();
    context.stop = false;
    context.stopped = false;
    context.workerDone = false;
    context.worker = StartThread(FileFindWorker, &context);
    if (!context.worker.IsRunning()) {
        context.workerDone = true;
        return false;
    }
    return true;
}

void StopFileFind(FileFindContext& context) {
    if (!context.worker.IsRunning()) return;
    context.stop = true;
    JoinThread(context.worker);
    context.stop = false;
}

Westring FormatFileFindRow(const entry& e) {
    wchar_t size[kSizeTextRoom];
    Westring row;
    if (e.flags & ENTRY_DIRECTORY) {
        row = L"  \u25BASUBDIR\u25C4";
    } else {
        FormatSize64(e.size, size, 10);
        row = size;
        while (row.Length() < 10) row = Westring(L" ") + row;
    }
    Westring path = e.name;
    if (e.matchCount == FIND_OUTCOME_OPEN_FAILED) {
        Westring error = L"Error opening";
        while (error.Length() < 28) error += L' ';
        return error + path;
    }
    const Westring date = FormatDateColumn(e.time.seconds, e.time.nanoseconds);
    const Westring time = FormatTimeColumn(e.time.seconds, e.time.nanoseconds);
    wchar_t middle[64];
    swprintf(middle, 64, L" %8ls %6ls ", date.Data(), time.Data());
    row += middle;
    row += (e.flags & ENTRY_HIDDEN) ? L'\u2591' : L' ';
    ShortenPath(path, std::max(10, ScreenColumns - 34));
    row += path;
    return row;
}
