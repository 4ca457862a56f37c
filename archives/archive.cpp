#include "archives/archive.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <functional>
#include <new>
#include <string>

#include "console/console.h"
#include "console/message_box.h"
#include "console/progress.h"
#include "console/win.h"
#include "foundation/block_file.h"
#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "panels/tree.h"

void (*ArchiveErrorSink)(const char* text, const Westring& detail) = nullptr;

const wchar_t* const ArchiveTypeNames[kArchiveTypeCount] = {L"ZIP", L"RAR",  L"LHARC", L"ARJ",  L"ACE",
                                                            L"HA",  L"GZIP", L"TAR",   L"7ZIP", L"BZIP2"};

namespace {

// A character's rank in the member order: the end of the string lowest, then '/', then every other
// character by its unsigned value.
inline uint64_t DirRank(wchar_t c) {
    if (c == 0) return 0;
    if (c == L'/') return 1;
    return static_cast<uint64_t>(static_cast<uint32_t>(c)) + 2;
}

int CompareDirs(const wchar_t* a, const wchar_t* b) {
    while (*a != 0 && *a == *b) {
        ++a;
        ++b;
    }
    uint64_t ra = DirRank(*a), rb = DirRank(*b);
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// The directory path d is a leading directory of path (exact case): equal, or followed by '/'.
bool IsLeadingDirectory(const Westring& d, const wchar_t* path) {
    int n = d.Length();
    if (n == 0) return true;
    if (wcsncmp(d.Data(), path, static_cast<size_t>(n)) != 0) return false;
    return path[n] == 0 || path[n] == L'/';
}

}  // namespace

int CompareArchiveEntries(const ArchiveEntry& a, const ArchiveEntry& b) {
    int c = CompareDirs(a.dir, b.dir);
    if (c != 0) return c;
    return CompareFileNames(a.name, b.name);
}

void ArchiveEntryStore::Sort() {
    // Many archives store their members in this order already (those made of a sorted list, by a
    // version control system's export): one look at each neighbour spares the sort.
    bool sorted = true;
    for (int i = 1; i < Count() && sorted; ++i) sorted = CompareArchiveEntries(*At(i - 1), *At(i)) <= 0;
    if (sorted) return;
    std::vector<ArchiveEntry*> items;
    items.reserve(static_cast<size_t>(Count()));
    for (int i = 0; i < Count(); ++i) items.push_back(At(i));
    // Stable: of two members with the same path, the one stored first stays first.
    std::stable_sort(items.begin(), items.end(), [](const ArchiveEntry* a, const ArchiveEntry* b) {
        return CompareArchiveEntries(*a, *b) < 0;
    });
    FreeAll();
    for (ArchiveEntry* e : items) Push(e);
}

Westring DecodeMemberName(const char* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return Westring();
    const size_t n = strnlen(bytes, length);
    Westring result;
    // Most names are ASCII: each byte is its character (every archive's listing decodes each name).
    size_t ascii = 0;
    while (ascii < n && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii == n && n <= 0x7FFFFFF0u) {
        result.Init(static_cast<int>(n));
        wchar_t* out = result.Data();
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<wchar_t>(bytes[i]);
        out[n] = 0;
        return result;
    }
    result.DecodeUtf8(bytes, n);
    return result;
}

bool HasDotDotPart(const Westring& path) {
    const int n = path.Length();
    for (int i = 0; i + 1 < n; ++i)
        if (path[i] == L'.' && path[i + 1] == L'.' && (i == 0 || path[i - 1] == L'/') &&
            (i + 2 == n || path[i + 2] == L'/'))
            return true;
    return false;
}

bool PassesThroughLink(const std::set<std::wstring>& links, const Westring& memberPath) {
    if (links.empty()) return false;
    const std::wstring path(memberPath.Data(), static_cast<size_t>(memberPath.Length()));
    for (size_t slash = path.find(L'/'); slash != std::wstring::npos; slash = path.find(L'/', slash + 1))
        if (links.count(path.substr(0, slash)) > 0) return true;
    return false;
}

std::set<std::wstring> Archive::LinkMemberPaths() const {
    std::set<std::wstring> links;
    for (int i = 0; i < entries.Count(); ++i) {
        const ArchiveEntry* e = entries.At(i);
        if (!(e->flags & kArchiveEntryLink)) continue;
        std::wstring full(e->dir);
        if (e->name[0] != 0) full += (full.empty() ? L"" : L"/") + std::wstring(e->name);
        links.insert(full);
    }
    return links;
}

Westring Archive::ArchiverPath(const ArchiveEntry& e) const {
    if (e.storedPath != nullptr) return Westring(e.storedPath);
    const Westring dotSlash = e.hadDotSlash ? Westring(L"./") : Westring();
    if (e.name[0] == 0)
        return e.dir[0] != 0 ? dotSlash + e.dir : (e.hadDotSlash ? Westring(L".") : Westring());
    return e.dir[0] != 0 ? dotSlash + e.dir + L"/" + e.name : dotSlash + e.name;
}

int Archive::DotSlashForms(const Westring& memberPath) const {
    // The path's own members (a file's, or a directory member's), then the run of the members in
    // the directories below it: both found by bisection in the member order.
    const int slash = memberPath.FindLast(L'/');
    const Westring parentDir = slash >= 0 ? memberPath.Left(slash) : Westring();
    const Westring name = slash >= 0 ? memberPath.Mid(slash + 1, 0) : memberPath;
    auto firstNotBelow = [&](const std::function<bool(const ArchiveEntry&)>& before) {
        int low = 0, high = entries.Count();
        while (low < high) {
            const int middle = low + (high - low) / 2;
            if (before(*entries.At(middle)))
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    int forms = 0;
    auto add = [&](const ArchiveEntry& e) { forms |= e.hadDotSlash ? kStoredDotSlash : kStoredPlain; };
    ArchiveEntry key{};
    key.dir = parentDir.Data();
    key.name = name.Data();
    for (int i = firstNotBelow([&](const ArchiveEntry& e) { return CompareArchiveEntries(e, key) < 0; });
         i < entries.Count() && CompareArchiveEntries(*entries.At(i), key) == 0; ++i)
        add(*entries.At(i));
    for (int i =
             firstNotBelow([&](const ArchiveEntry& e) { return CompareDirs(e.dir, memberPath.Data()) < 0; });
         i < entries.Count() && IsLeadingDirectory(memberPath, entries.At(i)->dir); ++i)
        add(*entries.At(i));
    return forms;
}

const ArchiveEntry* Archive::FindMember(const Westring& dir, const Westring& name) const {
    for (int i = 0; i < entries.Count(); ++i) {
        const ArchiveEntry* e = entries.At(i);
        if (wcscmp(e->dir, dir.Data()) == 0 && wcscmp(e->name, name.Data()) == 0) return e;
    }
    return nullptr;
}

bool Archive::ListedUnderOneNameAsSeveral(const Westring& dir, const Westring& name) const {
    const ArchiveEntry* first = nullptr;
    for (int i = 0; i < entries.Count(); ++i) {
        const ArchiveEntry* e = entries.At(i);
        if (wcscmp(e->dir, dir.Data()) != 0 || wcscmp(e->name, name.Data()) != 0) continue;
        if (first == nullptr) {
            first = e;
            continue;
        }
        // "./a" and "a" are one path to the archiver's runs, which name each member in its own
        // stored form (the last written wins on disk, as the archiver does on its own).
        auto plain = [](Westring path) {
            while (path.Length() >= 2 && path[0] == L'.' && path[1] == L'/') path = path.Mid(2, 0);
            return path;
        };
        if (wcscmp(plain(ArchiverPath(*first)).Data(), plain(ArchiverPath(*e)).Data()) != 0 ||
            wcscmp(plain(ExtractorPath(*first)).Data(), plain(ExtractorPath(*e)).Data()) != 0)
            return true;
    }
    return false;
}

bool Archive::HoldsStoredPaths() const {
    for (int i = 0; i < entries.Count(); ++i)
        if (entries.At(i)->storedPath != nullptr || entries.At(i)->extractPath != nullptr) return true;
    return false;
}

Westring Archive::ExtractorPath(const ArchiveEntry& e) const {
    return e.extractPath != nullptr ? Westring(e.extractPath) : ArchiverPath(e);
}

void Archive::MoveExtractedToListedPaths(const Westring& root) const {
    for (int i = 0; i < entries.Count(); ++i) {
        const ArchiveEntry& e = *entries.At(i);
        if ((e.extractPath == nullptr && e.storedPath == nullptr) || e.name[0] == 0) continue;
        // unzip writes a DOS member's '\' as a directory separator; jlha writes a level-1 DOS
        // member "a\b" as one name.
        const Westring asStored(e.extractPath != nullptr ? e.extractPath : e.storedPath);
        Westring written = asStored;
        BackslashesToSlashes(written);
        const Westring listed = e.dir[0] != 0 ? Westring(e.dir) + L"/" + e.name : Westring(e.name);
        struct stat status;
        if (!(asStored == written) && asStored.Find(L'/') < 0 &&
            lstat((root.WithTrailingSlash() + asStored).ToUtf8().Data(), &status) == 0)
            written = asStored;
        if (HasDotDotPart(written) || HasDotDotPart(listed) || written == listed) continue;
        const Estring from = (root.WithTrailingSlash() + written).ToUtf8();
        const Estring to = (root.WithTrailingSlash() + listed).ToUtf8();
        if (lstat(from.Data(), &status) != 0 || !S_ISREG(status.st_mode) || lstat(to.Data(), &status) == 0)
            continue;
        // The listed path's directories, inside root only.
        const std::string target(to.Data());
        for (size_t slash = root.ToUtf8().Length() + 1;
             (slash = target.find('/', slash)) != std::string::npos; ++slash)
            mkdir(target.substr(0, slash).c_str(), 0700);
        rename(from.Data(), to.Data());
    }
}

bool EndsWithNoCase(const Westring& text, const wchar_t* suffix) {
    const int n = static_cast<int>(wcslen(suffix));
    return text.Length() >= n && text.Right(n).ToLower() == suffix;
}

void BackslashesToSlashes(Westring& text) {
    // The length once: it is counted each time it is asked, and a name can be 65,535 long.
    wchar_t* c = text.Data();
    for (; *c != 0; ++c)
        if (*c == L'\\') *c = L'/';
}

void DropTrailingSlashes(Westring& text, int keep, bool backslashes) {
    const int length = text.Length();
    const wchar_t* data = text.Data();
    int end = length;
    while (end > keep && (data[end - 1] == L'/' || (backslashes && data[end - 1] == L'\\'))) --end;
    if (end < length) text.Data()[end] = 0;
}

namespace {

bool IsShiftJisLead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool IsShiftJisTrail(unsigned char c) {
    return c >= 0x40 && c <= 0xFC && c != 0x7F;
}

// Every byte above 0x7F is part of a complete UTF-8 sequence (over-long forms and surrogates
// aside: they cannot hide a backslash either).
bool IsUtf8(const unsigned char* text, size_t length) {
    for (size_t i = 0; i < length;) {
        const unsigned char c = text[i];
        const size_t more = c < 0x80             ? 0
                            : (c & 0xE0) == 0xC0 ? 1
                            : (c & 0xF0) == 0xE0 ? 2
                            : (c & 0xF8) == 0xF0 ? 3
                                                 : 9;
        if (more == 9 || more > length - i - 1) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((text[i + k] & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// The text reads as Shift-JIS: each lead byte has a trail byte, and no byte is outside the code.
bool IsShiftJis(const unsigned char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = text[i];
        if (IsShiftJisLead(c)) {
            if (i + 1 >= length || !IsShiftJisTrail(text[i + 1])) return false;
            ++i;
        } else if (c == 0x80 || c == 0xA0 || c >= 0xFD) {
            return false;
        }
    }
    return true;
}

}  // namespace

void DosBackslashesToSlashes(char* bytes, size_t length) {
    unsigned char* text = reinterpret_cast<unsigned char*>(bytes);
    const bool pairs = !IsUtf8(text, length) && IsShiftJis(text, length);
    for (size_t i = 0; i < length; ++i) {
        if (pairs && IsShiftJisLead(text[i])) {
            ++i;  // the trail byte, whatever its value
        } else if (text[i] == '\\') {
            text[i] = '/';
        }
    }
}

void StripDotSlash(ArchiveEntry& e, Westring& dir) {
    e.hadDotSlash = 0;
    if (dir[0] != L'.') return;
    if (dir == L".") {
        dir = Westring();
        e.hadDotSlash = 1;
    } else if (dir.Length() >= 2 && dir[0] == L'.' && dir[1] == L'/') {
        dir = dir.Mid(2, 0);
        e.hadDotSlash = 1;
    }
}

Archive::Archive(const Westring& file, Archive* parentLevel) : parent(parentLevel) {
    std::memset(header, 0, sizeof header);
    path = file;
    CanonicalisePath(path, nullptr);
    std::unique_ptr<CBlockFile> file_reader(new CBlockFile());
    // The listers read headers straight from the file and scan few bytes through the cache: a
    // read-ahead thread per opening would cost more than it saves.
    file_reader->SetReadAhead(false);
    // Only a regular file is read as an archive: a FIFO or a device by that name would never end.
    if (file_reader->Open(path.Data(), SF_READ | SF_REGULAR) != 0) {
        error = -1;
        return;
    }
    reader = file_reader.get();
    std::unique_ptr<DirReadProgress> shown;
    if (Console != nullptr && !Console->IsHeadless())
        shown = std::make_unique<DirReadProgress>(&progressCount);
    progress = shown.get();
    BreakFlag = 1;

    using Lister = int (Archive::*)();
    static const Lister listers[kArchiveTypeCount] = {
        &Archive::ListZip, &Archive::ListRar,  &Archive::ListLha, &Archive::ListArj,  &Archive::ListAce,
        &Archive::ListHa,  &Archive::ListGzip, &Archive::ListTar, &Archive::List7Zip, &Archive::ListBzip2};
    error = -1;
    void* unused = pool.Alloc(0);
    for (int t = 0; t < kArchiveTypeCount && BreakFlag != 2; ++t) {
        if ((this->*listers[t])() == 0) {
            type = t;
            error = 0;
            break;
        }
        // A lister that declines leaves nothing behind for the next one.
        entries.FreeAll();
        if (pool.Alloc(0) != unused) {
            pool.Reset();
            unused = pool.Alloc(0);
        }
        progressCount = 0;
        totalPacked = totalSize = -1;
    }
    if (error == 0) {
        entries.Sort();
        reader->GetTime(mtime);
    }
    progress = nullptr;
    shown.reset();
    BreakFlag = 0;
    reader = nullptr;
    file_reader->Close();
}

Archive::~Archive() {
    ReleaseExtraction();
    entries.FreeAll();
}

Estring Archive::GetArchiverName() const {
    if (type < 0 || type >= kArchiveTypeCount) return Estring();
    return Westring(ArchiveTypeNames[type]).Narrow();
}

int ShowArchiveMessage(const Westring& text, const Westring& detail, char style) {
    if (ArchiveErrorSink != nullptr) {
        ArchiveErrorSink(text.ToUtf8().Data(), detail);
        return 'y';
    }
    if (Console == nullptr || Console->IsHeadless()) return 'y';
    return ShowMessageBox(text, detail.Data(), style);
}

int Archive::ShowError(const char* text, const Westring& detail, char style) {
    if (progress != nullptr) progress->Stop();
    return ShowArchiveMessage(Westring(text), detail, style);
}

ArchiveEntry* Archive::NewEntry() {
    void* memory = pool.Alloc(sizeof(ArchiveEntry));
    if (memory == nullptr) return nullptr;
    ArchiveEntry* e = new (memory) ArchiveEntry();
    e->dir = L"";
    e->name = L"";
    e->size = 0;
    e->packed = 0;
    e->flags = 0;
    e->hadDotSlash = 0;
    e->uid = e->gid = 0;
    e->storedPath = nullptr;
    e->extractPath = nullptr;
    e->checksum = 0;
    e->checksumKind = kMemberChecksumNone;
    return e;
}

const wchar_t* Archive::PoolString(const wchar_t* text, int length) {
    if (length <= 0) return L"";
    void* memory = pool.Alloc(sizeof(wchar_t) * (static_cast<size_t>(length) + 1));
    if (memory == nullptr) return nullptr;
    wchar_t* copy = static_cast<wchar_t*>(memory);
    std::wmemcpy(copy, text, static_cast<size_t>(length));
    copy[length] = 0;
    return copy;
}

const wchar_t* Archive::PoolString(const wchar_t* text) {
    return PoolString(text, static_cast<int>(wcslen(text)));
}

const wchar_t* Archive::PoolStringFromCodePage(const char* text) {
    Westring decoded = DecodeMemberName(text, strlen(text));
    return PoolString(decoded.Data(), decoded.Length());
}

bool Archive::AddMember(ArchiveEntry* e, Westring memberPath, bool wholePathIsDirectory) {
    if (e == nullptr) return false;
    Westring dir, name;
    if (wholePathIsDirectory) {
        dir = std::move(memberPath);
    } else {
        const int slash = memberPath.FindLast(L'/');
        // "/name": the part before the slash is an empty one, not the root (the name says so).
        if (slash <= 0) {
            name = std::move(memberPath);
        } else {
            name.Assign(memberPath.Data() + slash + 1,
                        static_cast<int>(wcslen(memberPath.Data() + slash + 1)));
            dir = std::move(memberPath);
            dir[slash] = 0;
        }
    }
    return PushMember(e, std::move(dir), name);
}

namespace {

bool IsDotOrDotDot(const wchar_t* text, int length) {
    return (length == 1 && text[0] == L'.') || (length == 2 && text[0] == L'.' && text[1] == L'.');
}

// A stored path with a part that browsing cannot enter (empty, as after a leading '/' or in "//",
// or "." or "..") is shown in the directory that its parts before that one lead to, the rest of the
// path, slashes and all, being its name: so every member is listed, none under a second "..", and
// its directory and name joined are still its stored path for the archiver. Nothing can be entered
// through such a name, so it is shown as a file.
// The position of the first part of dir that browsing cannot enter, -1 when there is none.
int FirstOddPart(const Westring& dir) {
    const int n = dir.Length();
    const wchar_t* text = dir.Data();
    for (int start = 0, i = 0; n > 0 && i <= n; ++i) {
        if (i < n && text[i] != L'/') continue;
        if (i == start || IsDotOrDotDot(text + start, i - start)) return start;
        start = i + 1;
    }
    return -1;
}

// False (nothing changed) for the ordinary path.
bool KeepOddPathInName(Westring& dir, const Westring& memberName, Westring& name, uint16_t& flags) {
    if (memberName.Length() == 0) DropTrailingSlashes(dir);
    int odd = FirstOddPart(dir);
    if (odd < 0 && !IsDotOrDotDot(memberName.Data(), memberName.Length())) return false;
    name = memberName;
    const int n = dir.Length();
    Westring tail;
    if (odd < 0) {
        odd = n + 1;
        tail = name;
    } else {
        tail = dir.Mid(odd, 0);
        if (name.Length() > 0) tail = tail + L"/" + name;
    }
    Westring prefix = odd > 0 ? dir.Left(odd - 1) : Westring();
    if (IsDotOrDotDot(tail.Data(), tail.Length())) {
        // A bare "." or ".." would read as the panel's own entries: the part before it comes along.
        const int slash = prefix.FindLast(L'/');
        if (prefix.Length() > 0) {
            tail = prefix.Mid(slash + 1, 0) + L"/" + tail;
            prefix = slash >= 0 ? prefix.Left(slash) : Westring();
        } else {
            tail += L'/';
        }
    }
    dir = prefix;
    name = tail;
    flags = static_cast<uint16_t>(flags & ~1u);
    return true;
}

}  // namespace

bool Archive::PushMember(ArchiveEntry* e, Westring dir, const Westring& memberName) {
    if (e == nullptr) return false;
    StripDotSlash(*e, dir);
    Westring odd;
    const Westring& name = KeepOddPathInName(dir, memberName, odd, e->flags) ? odd : memberName;
    e->dir = PoolString(dir.Data(), dir.Length());
    e->name = PoolString(name.Data(), name.Length());
    if (e->dir == nullptr || e->name == nullptr) return false;
    entries.Push(e);
    progressCount = entries.Count();
    return true;
}

bool Archive::ReadAt(int64_t position, void* buffer, unsigned n) {
    if (reader == nullptr || position < 0) return false;
    if (n == 0) return true;
    unsigned count = n;
    if (reader->ReadAt(position, buffer, count) != 0 || count != n) return false;
    reader->SetSequentialPosition(position + n);
    return true;
}

bool Archive::ReadNext(void* buffer, unsigned n) {
    return ReadAt(reader->SequentialPosition(), buffer, n);
}

bool Archive::ReadNulString(std::string& text, int maxLength) {
    text.clear();
    const int64_t at = Position();
    for (int i = 0; i <= maxLength; ++i) {
        const int c = GetByte(at + i);
        if (c < 0) return false;
        if (c == 0) {
            Seek(at + i + 1);
            return true;
        }
        text += static_cast<char>(c);
    }
    return false;
}

int Archive::GetByte(int64_t position) {
    if (position < 0) return -1;
    return reader->GetByte(position);
}

bool Archive::BreakRequested(bool everyCall) {
    if (BreakFlag == 2) return true;
    if (((++breakPolls_ & 1023) != 0 && !everyCall) || Console == nullptr) return false;
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (now - lastEscPoll_ < 100) return false;
    lastEscPoll_ = now;
    if (!EscPressed()) return false;
    BreakFlag = 2;
    return true;
}

int64_t Archive::FileSize() const {
    return reader->KnownSize();
}

int64_t Archive::Position() const {
    return reader->SequentialPosition();
}

void Archive::Seek(int64_t position) {
    reader->SetSequentialPosition(position);
}

void Archive::FillEntry(entry*& out, const wchar_t* name, int64_t size, uint16_t flags, const TimeStamp& time,
                        uint32_t uid, uint32_t gid) {
    size_t length = wcslen(name);
    entry* e;
    if (allocateEntries) {
        e = ::NewEntry(length);
    } else {
        size_t bytes = EntrySize(std::max<size_t>(length, kBuiltInNameSize));
        if (builtInStorage_.size() < bytes) builtInStorage_.assign(bytes, 0);
        std::memset(builtInStorage_.data(), 0, bytes);
        e = reinterpret_cast<entry*>(builtInStorage_.data());
        builtIn_ = e;
    }
    std::wmemcpy(e->name, name, length);
    e->name[length] = 0;
    e->size = size;
    e->flags = flags;
    e->mode = 0;
    e->time = time;
    e->uid = static_cast<uid_t>(uid & 0xFFFF);
    e->gid = static_cast<gid_t>(gid & 0xFFFF);
    e->matchCount = -1;
    out = e;
}

int Archive::FindFirst(const Westring& directory, entry** result) {
    currentDir = directory;
    // The directory's first member, by its directory alone: names compare as signed characters,
    // so one beginning with a byte that is not UTF-8 sorts below the empty name.
    int low = 0, high = entries.Count();
    while (low < high) {
        int middle = low + (high - low) / 2;
        if (CompareDirs(entries.At(middle)->dir, currentDir.Data()) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    findIndex = low - 1;
    const ArchiveEntry* found = low < entries.Count() ? entries.At(low) : nullptr;
    dotSlash = found != nullptr ? found->hadDotSlash : 0;
    lastSubdir = Westring();
    if (error != 0) return -1;
    if (!IsLeadingDirectory(currentDir, found != nullptr ? found->dir : L"")) return -1;
    entry* e = nullptr;
    FillEntry(e, L"..", 0, ENTRY_DIRECTORY, mtime, 0, 0);
    if (result != nullptr)
        *result = e;
    else if (allocateEntries)
        FreeEntry(e);
    return 0;
}

int Archive::FindNext(entry** result) {
    const int n = currentDir.Length();
    for (;;) {
        ++findIndex;
        if (error != 0 || findIndex >= entries.Count()) return -1;
        const ArchiveEntry* a = entries.At(findIndex);
        entry* e = nullptr;
        if (a->name[0] != 0 && wcscmp(a->dir, currentDir.Data()) == 0) {
            FillEntry(e, a->name, static_cast<int64_t>(a->size),
                      static_cast<uint16_t>(a->flags & ~(kArchiveEntryLink | kArchiveEntryHardLink)),
                      a->mtime, a->uid, a->gid);
        } else {
            if (wcsncmp(a->dir, currentDir.Data(), static_cast<size_t>(n)) != 0) return -1;
            if (n > 0 && a->dir[n] != 0 && a->dir[n] != L'/') return -1;
            const wchar_t* rest = a->dir + n;
            if (n > 0 && *rest == L'/') ++rest;
            const wchar_t* slash = wcschr(rest, L'/');
            Westring subdir;
            subdir.Assign(rest,
                          slash != nullptr ? static_cast<int>(slash - rest) : static_cast<int>(wcslen(rest)));
            if (subdir.Length() == 0 || wcscmp(subdir.Data(), lastSubdir.Data()) == 0) continue;
            lastSubdir = subdir;
            FillEntry(e, subdir.Data(), 0, ENTRY_DIRECTORY, a->mtime, 0, 0);
        }
        dotSlash = a->hadDotSlash;
        if (result != nullptr)
            *result = e;
        else if (allocateEntries)
            FreeEntry(e);
        return 0;
    }
}

Westring Archive::GetDisplayPath() const {
    if (parent == nullptr) return path;
    Westring shown = parent->GetDisplayPath() + L"/";
    if (parent->currentDir.Length() > 0) shown = shown + parent->currentDir + L"/";
    return shown + path.FileNamePart();
}

void Archive::GetTotals(uint64_t& size, uint64_t& packedSize) {
    if (totalSize < 0 || totalPacked < 0) {
        uint64_t s = 0, p = 0;
        for (int i = 0; i < entries.Count(); ++i) {
            const ArchiveEntry* e = entries.At(i);
            if (e->flags & 1) continue;
            s += e->size;
            p += e->packed;
        }
        totalSize = static_cast<int64_t>(s);
        totalPacked = static_cast<int64_t>(p);
    }
    size = static_cast<uint64_t>(totalSize);
    packedSize = static_cast<uint64_t>(totalPacked);
}

void AddTreePath(TREENODE* node, const wchar_t* relative) {
    while (node != nullptr && relative != nullptr && *relative != 0) {
        const wchar_t* slash = wcschr(relative, L'/');
        Westring part;
        part.Assign(relative, slash != nullptr ? static_cast<int>(slash - relative)
                                               : static_cast<int>(wcslen(relative)));
        TREENODE* child = node->child;
        while (child != nullptr && CompareNoCase(child->name.Data(), part.Data()) != 0) child = child->next;
        if (child == nullptr) {
            child = new TREENODE();
            child->name = part;
            child->parent = node;
            child->depth = static_cast<uint8_t>(node->depth + 1);
            child->next = node->child;
            node->child = child;
        }
        if (slash == nullptr) return;
        node = child;
        relative = slash + 1;
    }
}

namespace {

// Every level's children in name order; a stack of nodes still to sort, not recursion: an
// archive's paths can be as deep as its names are long.
void SortChildren(TREENODE* root) {
    std::vector<TREENODE*> pending{root};
    std::vector<TREENODE*> children;
    while (!pending.empty()) {
        TREENODE* node = pending.back();
        pending.pop_back();
        children.clear();
        for (TREENODE* c = node->child; c != nullptr; c = c->next) children.push_back(c);
        std::stable_sort(children.begin(), children.end(), [](const TREENODE* a, const TREENODE* b) {
            return CompareSortNames(a->name.Data(), b->name.Data()) < 0;
        });
        node->child = nullptr;
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            (*it)->next = node->child;
            node->child = *it;
            pending.push_back(*it);
        }
    }
}

}  // namespace

void DeleteArchiveTree(CTree* tree) {
    delete tree;  // the tree frees its nodes
}

CTree* Archive::BuildDirectoryTree() {
    CTree* tree = new CTree();
    tree->root = new TREENODE();
    tree->root->name = GetDisplayPath();
    tree->serial = static_cast<uint32_t>(-1);
    for (int i = 0; i < entries.Count(); ++i) AddTreePath(tree->root, entries.At(i)->dir);
    tree->root->expanded = true;
    SortChildren(tree->root);
    tree->valid = true;
    return tree;
}

int64_t Archive::CountDirectorySize(const Westring& subdirectory, Win* window, CTree* tree,
                                    DirectorySizeCounters* counters) {
    // A stack of the directories being counted rather than recursion: an archive's paths can be
    // as deep as its names are long.
    struct Level {
        Westring subdirectory;
        int64_t total = 0;
        std::vector<Westring> children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    // Lists one directory: its files counted into the level, its subdirectories kept for later.
    auto enter = [&](const Westring& sub) {
        Level level;
        level.subdirectory = sub;
        Westring d = currentDir.Length() > 0 ? currentDir + L"/" + sub : sub;
        while (d.Length() > 0 && d[d.Length() - 1] == L'/') d = d.Left(d.Length() - 1);
        const Westring remembered = currentDir;
        if (window != nullptr) {
            Westring shown = d;
            ShortenPath(shown, 50);
            shown = shown.AlignLeft(50);
            window->Write(1, 4, shown.Data());
        }
        const uint8_t allocateBefore = allocateEntries;
        allocateEntries = 0;
        entry* e = nullptr;
        if (FindFirst(d, &e) == 0) {
            while (FindNext(&e) == 0) {
                if (e->flags & ENTRY_DIRECTORY) {
                    level.children.push_back(Westring(e->name));
                } else {
                    level.total += e->size;
                    if (counters != nullptr) {
                        counters->bytes += e->size;
                        counters->files += 1;
                    }
                }
            }
        }
        allocateEntries = allocateBefore;
        currentDir = remembered;
        stack.push_back(std::move(level));
    };
    enter(subdirectory);
    int64_t total = 0;
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next < level.children.size() && BreakFlag != 2) {
            Westring child = level.subdirectory.WithoutTrailingSlash();
            const Westring& name = level.children[level.next++];
            child = child.Length() > 0 ? child + L"/" + name : name;
            enter(child);  // level may move: it is not used after this
            continue;
        }
        total = level.total;
        if (tree != nullptr) {
            Westring nodePath = GetDisplayPath() + L"/" + level.subdirectory.WithoutTrailingSlash();
            if (TREENODE* node = FindTreeNode(*tree, nodePath.Data(), false)) node->size = total;
        }
        stack.pop_back();
        if (!stack.empty()) {
            stack.back().total += total;
            if (counters != nullptr) counters->directories += 1;
        }
    }
    return total;
}
