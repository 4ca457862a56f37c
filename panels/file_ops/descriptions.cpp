#include "panels/file_ops/descriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/atomic_replace.h"
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/regular_file.h"

namespace {

const wchar_t kDescriptionName[] = L"descript.ion";
const char kDescriptionFile[] = "descript.ion";

// The descript.ion path of the path's directory and the path's last part.
Westring DescriptionPath(const wchar_t* path, Westring* name) {
    Westring whole(path);
    int slash = whole.FindLast(L'/');
    if (name) *name = slash < 0 ? whole : whole.Mid(slash + 1, whole.Length() - slash - 1);
    if (slash < 0) return Westring(kDescriptionName);
    return whole.Left(slash + 1) + kDescriptionName;
}

// One line with its ending as found ("" for a last line without one).
struct Line {
    std::string text;
    std::string ending;
};

// Reads a whole descript.ion, only when it is a regular file reached without a link. false when there
// is none (or it may not be used); the lines are empty then.
// In the directory form (directory: an open directory) the file is that directory's descript.ion.
bool ReadDescriptionLines(const Westring& file, std::vector<Line>& lines, int directory = AT_FDCWD) {
    lines.clear();
    int fd;
    struct stat status;
    if (directory != AT_FDCWD
            ? OpenRegularFileAt(directory, kDescriptionFile, fd, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0,
                                status) != 0
            : OpenRegularFile(file.ToUtf8().Data(), fd, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) != 0)
        return false;
    std::string bytes;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        Line line;
        if (end == std::string::npos) {
            line.text = bytes.substr(start);
            start = bytes.size();
        } else {
            size_t textEnd = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
            line.text = bytes.substr(start, textEnd - start);
            line.ending = bytes.substr(textEnd, end + 1 - textEnd);
            start = end + 1;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

// The first line that describes name, or -1.
int FindDescriptionLine(const std::vector<Line>& lines, const Westring& name) {
    for (size_t i = 0; i < lines.size(); i++) {
        Westring lineName;
        ParseDescriptionName(lines[i].text.data(), static_cast<int>(lines[i].text.size()), lineName);
        if (lineName.Length() == name.Length() &&
            std::wmemcmp(lineName.Data(), name.Data(), static_cast<size_t>(name.Length())) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

// The ending new lines get: the file's own, CR LF for a new file.
std::string LineEnding(const std::vector<Line>& lines) {
    for (const Line& line : lines)
        if (!line.ending.empty()) return line.ending;
    return "\r\n";
}

// The directory form of WriteDescriptionLines: the descript.ion of the open directory, replaced
// whole or made anew there, never by a path.
int WriteDescriptionLinesAt(int directory, const std::vector<Line>& lines, StdFile* other) {
    if (lines.empty()) {
        if (other) other->Close();
        return unlinkat(directory, kDescriptionFile, 0) == 0 ? 1 : 0;
    }
    std::string bytes;
    for (const Line& line : lines) bytes += line.text + line.ending;
    struct stat existing;
    if (fstatat(directory, kDescriptionFile, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(existing.st_mode)) return 0;
        AtomicReplace replace(directory, Estring(kDescriptionFile), existing);
        if (replace.Error() != 0) return 0;
        if (replace.File().Write(bytes.data(), static_cast<int>(bytes.size())) != 0) {
            replace.Abandon();
            return 0;
        }
        replace.Commit();
        return 0;
    }
    FileBeside made;
    if (made.Create(directory, Estring(kDescriptionFile), 0666 & ~CurrentUmask()) != 0) return 0;
    for (size_t written = 0; written < bytes.size();) {
        const ssize_t n = write(made.Descriptor(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;  // the unpublished file goes with made
        written += static_cast<size_t>(n);
    }
    made.Publish(false, false);
    return 0;
}

// Writes the lines over the file (an empty list deletes it); answers 1 when the file was deleted.
int WriteDescriptionLines(const Westring& file, const std::vector<Line>& lines, StdFile* other,
                          int directory = AT_FDCWD) {
    if (directory != AT_FDCWD) return WriteDescriptionLinesAt(directory, lines, other);
    if (lines.empty()) {
        if (other) other->Close();
        return RemoveFile(file.Data()) == 0 ? 1 : 0;
    }
    AtomicReplace replace(file.Data());
    if (replace.Error() != 0) return 0;
    for (const Line& line : lines) {
        std::string bytes = line.text + line.ending;
        if (replace.File().Write(bytes.data(), static_cast<int>(bytes.size())) != 0) {
            replace.Abandon();
            return 0;
        }
    }
    replace.Commit();
    return 0;
}

bool IsRegularOrMissing(const Westring& file, int directory = AT_FDCWD) {
    struct stat status;
    if (fstatat(directory, directory != AT_FDCWD ? kDescriptionFile : file.ToUtf8().Data(), &status,
                AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return S_ISREG(status.st_mode);
}

}  // namespace

int ParseDescriptionName(const char* line, int length, Westring& name) {
    int i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) i++;
    int start = i, end;
    int after;
    const void* closing =
        i < length && line[i] == '"' ? std::memchr(line + i + 1, '"', length - i - 1) : nullptr;
    if (closing) {
        start = i + 1;
        end = static_cast<int>(static_cast<const char*>(closing) - line);
        after = end + 1;
    } else {
        end = i;
        while (end < length && line[end] != ' ' && line[end] != '\t') end++;
        after = end < length ? end + 1 : end;
    }
    name.DecodeUtf8(std::string(line + start, static_cast<size_t>(end - start)).c_str());
    return after;
}

int OpenDescriptionFile(const wchar_t* path, Westring* name, StdFile* file, bool, bool) {
    Westring descriptions = DescriptionPath(path, name);
    if (file->IsOpen()) file->Close();
    struct stat status;
    if (lstat(descriptions.ToUtf8().Data(), &status) != 0) return errno;
    if (!S_ISREG(status.st_mode)) return EINVAL;
    // Opened as looked at: a FIFO or a link put there since the look is refused, never waited on.
    int error = file->Open(descriptions.Data(), SF_READ | SF_REGULAR | SF_NOFOLLOW);
    if (error != 0) return error;
    struct stat opened;
    if (fstat(file->Descriptor(), &opened) != 0 || opened.st_dev != status.st_dev ||
        opened.st_ino != status.st_ino) {
        file->Close();
        return EINVAL;  // replaced between the look and the open
    }
    return 0;
}

int RemoveDescription(const wchar_t* path, StdFile* other, int directory) {
    Westring name;
    Westring file = DescriptionPath(path, &name);
    std::vector<Line> lines;
    if (!ReadDescriptionLines(file, lines, directory)) return 0;
    int found = FindDescriptionLine(lines, name);
    if (found >= 0)
        lines.erase(lines.begin() + found);
    else if (!lines.empty())
        return 0;
    return WriteDescriptionLines(file, lines, other, directory);
}

namespace {

// The description text as bytes, so that what is not UTF-8 travels unchanged.
void SetDescriptionBytes(const wchar_t* path, const std::string& text, int directory = AT_FDCWD) {
    Westring name;
    Westring file = DescriptionPath(path, &name);
    if (!IsRegularOrMissing(file, directory)) return;
    std::vector<Line> lines;
    ReadDescriptionLines(file, lines, directory);
    int found = FindDescriptionLine(lines, name);
    if (found >= 0) lines.erase(lines.begin() + found);
    std::string ending = LineEnding(lines);
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = ending;
    Line line;
    Estring utf8Name = name.ToUtf8();
    bool quote = std::strchr(utf8Name.Data(), ' ') != nullptr;
    line.text = quote ? "\"" + std::string(utf8Name.Data()) + "\"" : std::string(utf8Name.Data());
    line.text += ' ';
    line.text += text;
    line.ending = ending;
    lines.push_back(std::move(line));
    WriteDescriptionLines(file, lines, nullptr, directory);
}

}  // namespace

void SetDescription(const wchar_t* path, const Westring& text) {
    SetDescriptionBytes(path, text.ToUtf8().Data());
}

void OrderByDescriptions(StdFile* file, std::vector<DirName>& names) {
    if (!file || !file->IsOpen() || names.size() < 2 || file->Rewind() != 0) return;
    // What is kept is bounded by the directory, not the file: its names, and of each line only as
    // much as a name token can take.
    constexpr size_t kLineStart = 4096;
    constexpr size_t kUnranked = static_cast<size_t>(-1);
    std::unordered_map<std::string, size_t> listed;  // the name's place in names
    for (size_t i = 0; i < names.size(); i++)
        listed.emplace(Westring(names[i].name.c_str()).ToUtf8().Data(), i);
    std::vector<size_t> rank(names.size(), kUnranked);
    size_t ranked = 0;
    std::string line;
    auto takeLine = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Westring lineName;
        ParseDescriptionName(line.data(), static_cast<int>(line.size()), lineName);
        const auto found = listed.find(lineName.ToUtf8().Data());
        if (found != listed.end() && rank[found->second] == kUnranked) rank[found->second] = ranked++;
        line.clear();
    };
    char chunk[8192];
    for (;;) {
        int count = 0;
        const int error = file->Read(chunk, sizeof chunk, &count);
        for (int i = 0; i < count;) {
            const char* piece = chunk + i;
            const char* end =
                static_cast<const char*>(std::memchr(piece, '\n', static_cast<size_t>(count - i)));
            const size_t length = static_cast<size_t>((end ? end : chunk + count) - piece);
            if (line.size() < kLineStart) line.append(piece, std::min(length, kLineStart - line.size()));
            i += static_cast<int>(length);
            if (end) {
                takeLine();
                i++;
            }
        }
        if (error != 0 || count <= 0) break;
    }
    if (!line.empty()) takeLine();
    if (ranked == 0) return;
    std::vector<size_t> index(names.size());
    for (size_t i = 0; i < index.size(); i++) index[i] = i;
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) { return rank[a] < rank[b]; });
    std::vector<DirName> sorted;
    sorted.reserve(names.size());
    for (size_t i : index) sorted.push_back(std::move(names[i]));
    names = std::move(sorted);
}

namespace {

// Where each name's description lies in a source descript.ion: learnt in one pass over the file,
// then read back from there for every entry copied out of its directory, so that a command reads
// the file once, not once per entry. Tied to the file's identity, size and times: any change
// forgets it.
struct DescriptionIndex {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {
    }, changed{};
    struct Span {
        off_t line = 0;   // where the line starts
        off_t start = 0;  // the description, after the name and the blanks after it
        size_t length = 0;
    };
    std::unordered_map<std::string, Span> spans;  // the first line for each name counts
    size_t bytes = 0;                             // what the index keeps, roughly
    uint64_t lastUse = 0;
};

// A few files at once (a copy is inside as many directories as it is deep, each with its own open
// descript.ion); bounded by what they keep.
constexpr size_t kIndexesKept = 300;
constexpr size_t kIndexBytesKept = 64u << 20;
std::vector<std::unique_ptr<DescriptionIndex>> indexes;
uint64_t indexUses = 0;

bool SameVersion(const DescriptionIndex& index, const struct stat& status) {
    return index.device == status.st_dev && index.inode == status.st_ino && index.size == status.st_size &&
           index.modified.tv_sec == status.st_mtim.tv_sec &&
           index.modified.tv_nsec == status.st_mtim.tv_nsec &&
           index.changed.tv_sec == status.st_ctim.tv_sec && index.changed.tv_nsec == status.st_ctim.tv_nsec;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// One pass through the file by pread (the caller's offset stays as it was). Of each line only its
// start is kept, enough for any name token; the rest is counted, and only its quotes matter (a
// quoted name that closes beyond the kept start is longer than any name and describes nothing).
bool BuildIndex(int fd, DescriptionIndex& index) {
    constexpr size_t kLineStart = 4096;
    // Blanks before a name are not kept; past this many the line describes nothing.
    constexpr size_t kMaxLeadingBlanks = 1u << 20;
    std::string start;
    off_t lineOffset = 0, offset = 0;
    size_t lineLength = 0;  // bytes of the line so far, without its LF
    size_t leading = 0;     // blanks before its first other byte
    bool quoteBeyond = false;
    char lastByte = 0;
    auto takeLine = [&] {
        size_t length = lineLength;
        if (length > 0 && lastByte == '\r') length--;  // the CR of a CR LF ending
        const size_t rest = length > leading ? length - leading : 0;
        if (start.size() > rest) start.resize(rest);
        const bool quoted = !start.empty() && start[0] == '"';
        const bool closedInStart = quoted && start.find('"', 1) != std::string::npos;
        if (leading <= kMaxLeadingBlanks &&
            !(quoted && !closedInStart && quoteBeyond && rest > start.size())) {
            // An unquoted name cut by the kept start is longer than any name, and matches none.
            Westring name;
            size_t after =
                static_cast<size_t>(ParseDescriptionName(start.data(), static_cast<int>(start.size()), name));
            while (after < start.size() && IsBlank(start[after])) after++;
            const Estring key = name.ToUtf8();
            // Blanks past the kept start are skipped when the description is read.
            const DescriptionIndex::Span span{lineOffset, lineOffset + static_cast<off_t>(leading + after),
                                              rest - after};
            if (index.spans.emplace(std::string(key.Data(), static_cast<size_t>(key.Length())), span).second)
                index.bytes += static_cast<size_t>(key.Length()) + 64;
        }
        start.clear();
        lineLength = 0;
        leading = 0;
        quoteBeyond = false;
        lastByte = 0;
    };
    char chunk[65536];
    for (;;) {
        const ssize_t n = pread(fd, chunk, sizeof chunk, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        for (ssize_t i = 0; i < n;) {
            const char* piece = chunk + i;
            const char* end = static_cast<const char*>(std::memchr(piece, '\n', static_cast<size_t>(n - i)));
            const size_t length = static_cast<size_t>((end ? end : chunk + n) - piece);
            if (length > 0) {
                size_t skip = 0;
                if (start.empty())
                    while (skip < length && IsBlank(piece[skip])) skip++;
                leading += skip;
                const size_t kept = std::min(length - skip, kLineStart - start.size());
                start.append(piece + skip, kept);
                if (!quoteBeyond && skip + kept < length &&
                    std::memchr(piece + skip + kept, '"', length - skip - kept))
                    quoteBeyond = true;
                lineLength += length;
                lastByte = piece[length - 1];
            }
            i += static_cast<ssize_t>(length);
            if (end) {
                takeLine();
                i++;
                lineOffset = offset + i;
            }
        }
        offset += n;
    }
    if (lineLength > 0) takeLine();
    return true;
}

// The index of the caller's open source file as it is now, or null when it cannot be read.
DescriptionIndex* IndexOf(StdFile* file) {
    struct stat status;
    const int fd = file->Descriptor();
    if (fd < 0 || fstat(fd, &status) != 0) return nullptr;
    for (auto& index : indexes) {
        if (!SameVersion(*index, status)) continue;
        index->lastUse = ++indexUses;
        return index.get();
    }
    auto made = std::make_unique<DescriptionIndex>();
    made->device = status.st_dev;
    made->inode = status.st_ino;
    made->size = status.st_size;
    made->modified = status.st_mtim;
    made->changed = status.st_ctim;
    if (!BuildIndex(fd, *made)) return nullptr;
    made->lastUse = ++indexUses;
    // Room is made by forgetting what was used longest ago (another version of this file first).
    auto kept = [] {
        size_t bytes = 0;
        for (const auto& index : indexes) bytes += index->bytes;
        return bytes;
    };
    while (!indexes.empty() && (indexes.size() >= kIndexesKept || kept() + made->bytes > kIndexBytesKept)) {
        auto oldest = std::min_element(indexes.begin(), indexes.end(),
                                       [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
        indexes.erase(oldest);
    }
    indexes.push_back(std::move(made));
    return indexes.back().get();
}

}  // namespace

void ForgetDescriptionIndexes() {
    indexes.clear();
}

namespace {

void ForgetIndexOf(const DescriptionIndex* index) {
    indexes.erase(std::remove_if(
                      indexes.begin(), indexes.end(),
                      [index](const std::unique_ptr<DescriptionIndex>& kept) { return kept.get() == index; }),
                  indexes.end());
}

// The description of the name as the line at the span holds it now: the line is read whole from its
// start and its name parsed again, so that a file rewritten in place since it was indexed (within
// one tick of its clock, its stamp unchanged) never gives another name's description. False when
// the line is no longer that name's.
bool ReadIndexedDescription(int fd, const DescriptionIndex::Span& span, const Estring& key,
                            std::string& text) {
    const size_t total = static_cast<size_t>(span.start - span.line) + span.length;
    std::string line(total, '\0');
    for (size_t done = 0; done < total;) {
        const ssize_t n = pread(fd, &line[done], total - done, span.line + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    if (std::memchr(line.data(), '\n', line.size()) != nullptr) return false;
    Westring lineName;
    size_t after =
        static_cast<size_t>(ParseDescriptionName(line.data(), static_cast<int>(line.size()), lineName));
    const Estring found = lineName.ToUtf8();
    if (found.Length() != key.Length() ||
        std::memcmp(found.Data(), key.Data(), static_cast<size_t>(key.Length())) != 0)
        return false;
    while (after < line.size() && IsBlank(line[after])) after++;
    text = line.substr(after);
    return true;
}

}  // namespace

void CopyDescription(const wchar_t* source, const wchar_t* destination, StdFile* sourceFile,
                     int destinationDirectory) {
    if (!sourceFile || !sourceFile->IsOpen()) return;
    Westring name;
    DescriptionPath(source, &name);
    const Estring key = name.ToUtf8();
    // A line that is no longer where it was indexed: the file changed under the index; learn it
    // again (a few times at most against a file rewritten without pause).
    for (int attempt = 0; attempt < 3; attempt++) {
        const DescriptionIndex* index = IndexOf(sourceFile);
        if (index == nullptr) return;
        const auto found = index->spans.find(std::string(key.Data(), static_cast<size_t>(key.Length())));
        if (found == index->spans.end()) return;
        std::string text;
        if (ReadIndexedDescription(sourceFile->Descriptor(), found->second, key, text)) {
            SetDescriptionBytes(destination, text, destinationDirectory);
            return;
        }
        ForgetIndexOf(index);
    }
}

void MoveDescription(const wchar_t* source, const wchar_t* destination, StdFile* sourceFile) {
    CopyDescription(source, destination, sourceFile);
    RemoveDescription(source, sourceFile);
}
