#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/entry.h"
#include "foundation/estring.h"
#include "foundation/memory_pool.h"
#include "foundation/object_store.h"
#include "foundation/time_stamp.h"
#include "foundation/westring.h"

class CBlockFile;
class CTree;
class DirReadProgress;
class Win;
struct TREENODE;

// Archive types in probing order.
enum ArchiveType {
    kArchiveZip = 0,
    kArchiveRar = 1,
    kArchiveLha = 2,
    kArchiveArj = 3,
    kArchiveAce = 4,
    kArchiveHa = 5,
    kArchiveGzip = 6,
    kArchiveTar = 7,
    kArchive7Zip = 8,
    kArchiveBzip2 = 9,
};
constexpr int kArchiveTypeCount = 10;
// The types' names as the program shows them ("ZIP", "RAR", "LHARC", ...), indexed by ArchiveType.
extern const wchar_t* const ArchiveTypeNames[kArchiveTypeCount];

// One member. Lives in the archive's pool and is never freed on its own.
struct ArchiveEntry {
    const wchar_t*
        dir;  // directory part without a trailing '/' ("" at the root); whole path of a directory member
    const wchar_t* name;  // file name, empty for a directory member
    uint64_t size;        // all bits set when the format does not store it
    uint64_t packed;      // all bits set when not known per member
    uint16_t flags;       // bit 0 directory, kArchiveEntryLink, kArchiveEntryHardLink
    TimeStamp mtime;
    uint8_t hadDotSlash;  // the stored path began with "./" (or was "."): the archiver knows it so
    uint32_t uid;
    uint32_t gid;
    // The path as the archive stores it, when the archiver must be given it instead of dir and name
    // joined (a DOS-made ZIP member "d\\x.txt" listed as "d/x.txt"); null otherwise.
    const wchar_t* storedPath;
    // The path unzip matches and writes the member by where it converts the stored name (a DOS
    // code page's name, turned into ISO 8859-1 before matching); null otherwise.
    const wchar_t* extractPath;
    // The member's content checksum as the format stores it (kMemberChecksumNone when it keeps none).
    uint32_t checksum;
    uint8_t checksumKind;
};

// ArchiveEntry::checksumKind.
constexpr uint8_t kMemberChecksumNone = 0;
constexpr uint8_t kMemberChecksumCrc32 = 1;  // ZIP, ARJ, 7z
constexpr uint8_t kMemberChecksumCrc16 = 2;  // LHA

constexpr uint64_t kUnknownSize = ~static_cast<uint64_t>(0);
// ArchiveEntry::flags: a symbolic-link member (the archiver makes it as a link). Not handed on to
// the panel's entries.
constexpr uint16_t kArchiveEntryLink = 0x100;
// A hard-link member (TAR): its content is another member's, its listed size 0. Not handed on either.
constexpr uint16_t kArchiveEntryHardLink = 0x200;

// The member order: directory parts character by character with '/' below every other character,
// then names with CompareFileNames. Every directory's run of members is contiguous, its own members
// first. A strict weak ordering for any characters.
int CompareArchiveEntries(const ArchiveEntry& a, const ArchiveEntry& b);

// Borrows its entries: they belong to the pool.
class ArchiveEntryStore : public TObjectStore<ArchiveEntry> {
public:
    ~ArchiveEntryStore() override { FreeAll(); }
    void DeleteItem(ArchiveEntry*) override {}
    void Sort();
};

// Counters that a directory-size count shares with its progress line.
struct DirectorySizeCounters {
    std::atomic<int64_t> bytes{0};
    std::atomic<int64_t> files{0};
    std::atomic<int64_t> directories{0};
};

// One opened archive file, browsed like a directory tree. The constructor lists the file once;
// the file is not held open afterwards.
class Archive {
public:
    static constexpr int kHeaderSize = 8192;
    static constexpr int kBuiltInNameSize = 260;

    Archive(const Westring& file, Archive* parentLevel);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // 0 and the ".." entry, or -1 when the archive holds no such directory (or error is set).
    int FindFirst(const Westring& directory, entry** result = nullptr);
    // 0 and the next entry of the directory (its files, then its subdirectories), -1 at the end.
    int FindNext(entry** result = nullptr);

    Westring GetDisplayPath() const;
    void GetTotals(uint64_t& size, uint64_t& packedSize);
    CTree* BuildDirectoryTree();
    int64_t CountDirectorySize(const Westring& subdirectory, Win* window, CTree* tree,
                               DirectorySizeCounters* counters = nullptr);
    Estring GetArchiverName() const;
    int ShowError(const char* text, const Westring& detail, char style);

    // The member (a name relative to currentDir) extracted into this level's temporary directory:
    // the copy's full path, or empty when the extraction failed. Asking for the same member again
    // answers the same copy; another member first packs a changed copy back.
    Westring ExtractToTemp(const Westring& name);
    // Extracts one member (its path from the archive root) into the directory: the file's path, or
    // empty after showing the error. storedPath: the path the archiver knows it by, when the listing
    // changed it (empty: member).
    Westring ExtractMember(const Westring& member, const Westring& directory,
                           const Westring& storedPath = Westring());
    // Packs the extracted copy back when it changed: true when nothing had to be done or it was
    // packed back, false after showing the error.
    bool UpdateExtractedMember();
    // Ends the level's extraction: packs a changed copy back and removes the temporary directory (a
    // copy that could not be packed back stays, and its path is shown).
    void ReleaseExtraction();

    // The path the archiver knows the member by: the stored path where the lister changed it, else
    // dir and name joined (the name alone at the root), after "./" where the stored path had it
    // (each member its own: one archive can hold "./a" and "b").
    Westring ArchiverPath(const ArchiveEntry& e) const;
    // The listed member of that directory and name, or null.
    const ArchiveEntry* FindMember(const Westring& dir, const Westring& name) const;
    // True when some member keeps a stored path (or a path of extraction) of its own.
    bool HoldsStoredPaths() const;
    // True when more than one member is listed as dir/name while the archiver knows them by other
    // paths (a "/a" and an "a", a DOS "a\b" and a Unix "a/b"): a name the panel shows cannot say
    // which one the archiver is to take. A "./a" beside an "a" is not: each is named in its form.
    bool ListedUnderOneNameAsSeveral(const Westring& dir, const Westring& name) const;
    // The path the extracting archiver knows the member by: its path of extraction, else
    // ArchiverPath.
    Westring ExtractorPath(const ArchiveEntry& e) const;
    // Puts the files that the archiver wrote under a path of extraction of their own (inside root,
    // where the archive root was extracted) at their listed paths, as every caller looks for them.
    void MoveExtractedToListedPaths(const Westring& root) const;

    // How the archive stores the members at and below the path (from the root, without "./"; a
    // file's path or a directory's): kStoredPlain and kStoredDotSlash, or 0 when none is listed.
    static constexpr int kStoredPlain = 1;
    static constexpr int kStoredDotSlash = 2;
    int DotSlashForms(const Westring& memberPath) const;

    // The full paths of the symbolic-link members.
    std::set<std::wstring> LinkMemberPaths() const;

    // The entry that FindFirst/FindNext filled last when allocateEntries is 0.
    entry* BuiltInEntry() { return builtIn_; }

    // The hadDotSlash of the entry the last find looked at. Commands never go by it: the members of
    // one directory can differ (ArchiverPath, DotSlashForms).
    uint8_t dotSlash = 0;
    uint8_t allocateEntries = 1;
    ArchiveEntryStore entries;
    MemoryPool pool;
    int type = -1;
    Westring path;
    Archive* parent = nullptr;
    TimeStamp mtime;
    Westring currentDir;
    Westring lastSubdir;
    Westring tempDir;
    Westring extractedMember;
    TimeStamp extractedTime;
    int findIndex = -1;
    int error = 0;
    CBlockFile* reader = nullptr;
    uint8_t header[kHeaderSize];
    DirReadProgress* progress = nullptr;
    std::atomic<int> progressCount{0};
    int64_t totalPacked = -1;
    int64_t totalSize = -1;

    // The listers: 0 when the file is theirs, -1 when not.
    int ListZip();
    int ListRar();
    int ListLha();
    int ListArj();
    int ListAce();
    int ListHa();
    int ListGzip();
    int ListTar();
    int List7Zip();
    int ListBzip2();
    int ReadRarBlock(int& count);
    int ReadAceBlock();

    // Shared steps of the listers.
    ArchiveEntry* NewEntry();
    const wchar_t* PoolString(const wchar_t* text);
    const wchar_t* PoolString(const wchar_t* text, int length);
    // 8-bit member text, its bytes kept (see DecodeMemberName).
    const wchar_t* PoolStringFromCodePage(const char* text);
    // Splits the path at its slashes (a lister turns backslashes first where its format separates
    // with them) into dir and name, or puts all of it into dir for a
    // directory member, strips "./", pushes the entry. False when memory ran out.
    bool AddMember(ArchiveEntry* e, Westring path, bool wholePathIsDirectory);
    // The same for a path already split.
    bool PushMember(ArchiveEntry* e, Westring dir, const Westring& name);

    // Header reads that demand their full count.
    bool ReadAt(int64_t position, void* buffer, unsigned n);
    bool ReadNext(void* buffer, unsigned n);
    int GetByte(int64_t position);
    // A NUL-terminated field of at most maxLength bytes at the reader's position, the reader then
    // behind its NUL; false without its NUL.
    bool ReadNulString(std::string& text, int maxLength);
    // The user asked the listing to stop: the Break key, or Esc (looked for in the console's
    // queue now and then, as the listing keeps the logic thread from reading keys). everyCall: look
    // at the queue on this call already (for calls that come seldom, each after much work).
    bool BreakRequested(bool everyCall = false);
    int64_t FileSize() const;
    int64_t Position() const;
    void Seek(int64_t position);

private:
    void FillEntry(entry*& out, const wchar_t* name, int64_t size, uint16_t flags, const TimeStamp& time,
                   uint32_t uid, uint32_t gid);
    unsigned breakPolls_ = 0;
    int64_t lastEscPoll_ = 0;  // steady clock, milliseconds
    entry* builtIn_ = nullptr;
    std::vector<unsigned char> builtInStorage_;
};

// Byte-preserving decoding of a member name: UTF-8 where it is valid, every other byte kept as the
// reserved character that writes back to the same byte.
Westring DecodeMemberName(const char* bytes, size_t length);
// The RAR 3 Unicode name field (8-bit name, NUL, encoded name), or UTF-8 when it holds no NUL.
Westring DecodeRarUnicodeName(const unsigned char* field, int length);
uint64_t ParseOctal(const Estring& text);
void StripDotSlash(ArchiveEntry& e, Westring& dir);
void BackslashesToSlashes(Westring& text);
// The same for the stored bytes of a name made on MS-DOS, OS/2 or Windows in its 8-bit code page:
// where the name is Shift-JIS (not UTF-8, every lead byte with its trail byte), a '\' that is the
// second byte of a character stays.
void DosBackslashesToSlashes(char* bytes, size_t length);
// Takes the slashes (with backslashes, '\\' too) off the end of text, leaving at least keep
// characters; in one pass, whatever their number.
void DropTrailingSlashes(Westring& text, int keep = 0, bool backslashes = false);
// A part of the path is ".." (it could lead out of the directory the path is taken in).
bool HasDotDotPart(const Westring& path);
// A directory part of the member path (a path from the archive root) is one of the links: the
// archiver would write the member wherever that link points.
bool PassesThroughLink(const std::set<std::wstring>& links, const Westring& memberPath);
// The text ends with the suffix (given in lower case), case ignored.
bool EndsWithNoCase(const Westring& text, const wchar_t* suffix);
// Adds a relative directory path below the node, reusing children of equal names (case ignored).
void AddTreePath(TREENODE* node, const wchar_t* path);
// Frees the nodes of a tree built by BuildDirectoryTree and the tree itself.
void DeleteArchiveTree(CTree* tree);

// Test seam: receives the lister messages instead of the message box when set.
extern void (*ArchiveErrorSink)(const char* text, const Westring& detail);
// A message of the archive layer: to ArchiveErrorSink when set, else a message box of the style
// (none on a headless console). The box's answer; 'y' when no box was shown.
int ShowArchiveMessage(const Westring& text, const Westring& detail, char style);

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t Le64(const uint8_t* p) {
    return static_cast<uint64_t>(Le32(p)) | (static_cast<uint64_t>(Le32(p + 4)) << 32);
}
