#include "panels/file_ops/descriptions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/message_box.h"
#include "foundation/atomic_replace.h"
#include "foundation/file_beside.h"
#include "foundation/file_system.h"
#include "foundation/regular_file.h"
#include "panels/file_ops/copy_engine.h"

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

}  // namespace

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Where the name token of a line lies: [start, end), and the byte after it.
struct NameSpan {
    size_t start, end, after;
};

NameSpan FindNameSpan(const char* line, size_t length) {
    size_t i = 0;
    while (i < length && IsBlank(line[i])) i++;
    const void* closing =
        i < length && line[i] == '"' ? std::memchr(line + i + 1, '"', length - i - 1) : nullptr;
    if (closing) {
        const size_t end = static_cast<size_t>(static_cast<const char*>(closing) - line);
        return {i + 1, end, end + 1};
    }
    size_t end = i;
    while (end < length && !IsBlank(line[end])) end++;
    return {i, end, end < length ? end + 1 : end};
}

}  // namespace

int ParseDescriptionName(const char* line, int length, Westring& name) {
    const NameSpan span = FindNameSpan(line, static_cast<size_t>(length));
    name.DecodeUtf8(std::string(line + span.start, span.end - span.start).c_str());
    return static_cast<int>(span.after);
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

namespace {

struct PendingDirectory;

// What became of a line a move gave its destination: its source's removal of the line waits on it,
// and is made only once the line is written there.
struct LineOutcome {
    enum State { kWaiting, kWritten, kFailed } state = kWaiting;
    const PendingDirectory* owner = nullptr;  // the destination's waiting changes, while they wait
};

// The changes waiting for one directory's descript.ion, in the order they were made.
struct DescriptionEdit {
    Westring name;
    bool set;          // false: the name's line goes; true: it goes and a new one is added at the end
    std::string text;  // the new line's description, as bytes (what is not UTF-8 travels unchanged)
    // A set: the outcome its write fills in; a removal: the outcome it waits on (null: none).
    std::shared_ptr<LineOutcome> outcome;
};

struct PendingDirectory {
    Westring where;  // the directory's path as first named, for a message
    int fd = -1;     // the directory, held from the first change on: written there, never by a path
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<DescriptionEdit> edits;
    bool sets = false;  // some change adds a line
    int level = 0;      // the batch level of the latest change
};

// Directories and description bytes a batch holds at most before it writes what it has (the
// directories keep a descriptor each), and how long a change waits at most, so that a command
// killed midway leaves the lines of all but its last seconds' entries where the entries went;
// writing early costs a write more, never a change.
constexpr size_t kMostPendingDirectories = 8;
constexpr size_t kMostPendingBytes = 16u << 20;
constexpr std::chrono::seconds kLongestWait(1);

int batchLevel = 0;  // DescriptionBatch objects alive; 0: every change is written at once
std::vector<std::unique_ptr<PendingDirectory>> pendingDirectories;
size_t pendingBytes = 0;
std::chrono::steady_clock::time_point waitingSince;  // of the oldest change that waits

// The lines moves gave their destinations, by the source's path, until the source's removal takes
// them (its line goes only when it was written where it went); null: nothing was copied, so nothing
// goes from the source.
std::unordered_map<std::wstring, std::shared_ptr<LineOutcome>> movedLines;

// The first descript.ion that could not be written, said once when the outermost batch ends.
Westring failedFile;
int failedError = 0;
constexpr int kNotRegularFile = -1;

// One line of the file being rebuilt: a piece of what was read, or of the lines added.
struct RebuiltLine {
    size_t start, length;  // the text without its ending
    bool added;
    bool alive;
    uint8_t ending;  // 0 none, 1 LF, 2 CR LF
};

const char* const kEndings[] = {"", "\n", "\r\n"};
const size_t kEndingLengths[] = {0, 1, 2};

// Reads the whole descript.ion of the directory into bytes (status: the file read). false when it
// may not be used: not a regular file reached without a link, or unreadable.
bool ReadDescriptionFileAt(int directory, std::string& bytes, struct stat& status) {
    int fd;
    if (OpenRegularFileAt(directory, kDescriptionFile, fd, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0, status) != 0)
        return false;
    bytes.clear();
    bytes.reserve(static_cast<size_t>(status.st_size > 0 ? status.st_size : 0));
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        bytes.append(chunk, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Applies a directory's changes to its descript.ion and writes it once: lines nobody changed stay
// byte for byte, whatever their length, and new lines take the file's own ending (CR LF in a new
// file). A file left without lines is deleted (other, when given, closed first); answers 1 then.
// A descript.ion that is there but may not be used (a link, a FIFO, unreadable) is left alone.
// error: 0 when written (or nothing to write), else why not (kNotRegularFile or an errno value).
// A removal that waits on a line not written (or not yet written) in another directory is left out.
int WriteChanges(const PendingDirectory& directory, StdFile* other, int& error) {
    error = 0;
    struct stat existing;
    const bool exists = fstatat(directory.fd, kDescriptionFile, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || !directory.sets)) {
        if (errno != ENOENT) error = errno;
        return 0;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        error = kNotRegularFile;
        return 0;
    }
    std::string bytes;
    if (exists && !ReadDescriptionFileAt(directory.fd, bytes, existing)) {
        error = errno != 0 ? errno : EIO;
        return 0;
    }
    auto counts = [&directory](const DescriptionEdit& edit) {
        return edit.set || !edit.outcome ||
               (edit.outcome->state == LineOutcome::kWaiting ? edit.outcome->owner == &directory
                                                             : edit.outcome->state == LineOutcome::kWritten);
    };

    std::vector<RebuiltLine> lines;
    for (size_t start = 0; start < bytes.size();) {
        const char* found =
            static_cast<const char*>(std::memchr(bytes.data() + start, '\n', bytes.size() - start));
        if (!found) {
            lines.push_back({start, bytes.size() - start, false, true, 0});
            break;
        }
        const size_t end = static_cast<size_t>(found - bytes.data());
        const bool cr = end > start && bytes[end - 1] == '\r';
        lines.push_back({start, end - start - (cr ? 1 : 0), false, true, static_cast<uint8_t>(cr ? 2 : 1)});
        start = end + 1;
    }
    const size_t readLines = lines.size();

    // The lines of each changed name, first line first (only the first one counts). A name token
    // that decodes to more characters than any changed name has cannot match: it is not decoded.
    std::unordered_map<std::wstring, std::vector<size_t>> named;
    size_t longestName = 0;
    for (const DescriptionEdit& edit : directory.edits) {
        named.emplace(std::wstring(edit.name.Data(), static_cast<size_t>(edit.name.Length())),
                      std::vector<size_t>());
        longestName = std::max(longestName, static_cast<size_t>(edit.name.Length()));
    }
    for (size_t i = 0; i < readLines; i++) {
        const NameSpan span = FindNameSpan(bytes.data() + lines[i].start, lines[i].length);
        if (span.end - span.start > 4 * longestName) continue;  // at least a character per 4 bytes
        Westring name;
        name.DecodeUtf8(bytes.substr(lines[i].start + span.start, span.end - span.start).c_str());
        auto found = named.find(std::wstring(name.Data(), static_cast<size_t>(name.Length())));
        if (found != named.end()) found->second.push_back(i);
    }
    std::unordered_map<std::wstring, size_t> firstLive;  // each name's next line in named

    std::string added;
    bool changed = false;
    size_t endingLine = 0;  // no line before it that lives has an ending
    size_t addedAlive = 0;
    auto takeOut = [&](const std::wstring& key) {
        std::vector<size_t>& candidates = named[key];
        size_t& next = firstLive[key];
        if (next == candidates.size()) return;
        RebuiltLine& line = lines[candidates[next++]];
        line.alive = false;
        if (line.added) addedAlive--;
        changed = true;
    };
    for (const DescriptionEdit& edit : directory.edits) {
        if (!counts(edit)) continue;
        const std::wstring key(edit.name.Data(), static_cast<size_t>(edit.name.Length()));
        takeOut(key);
        if (!edit.set) continue;
        while (endingLine < lines.size() && (!lines[endingLine].alive || lines[endingLine].ending == 0))
            endingLine++;
        const uint8_t ending = endingLine < lines.size() ? lines[endingLine].ending : 2;
        // Only the last line read can lack an ending; it gets one when a line comes after it.
        if (readLines > 0 && addedAlive == 0 && lines[readLines - 1].alive &&
            lines[readLines - 1].ending == 0) {
            lines[readLines - 1].ending = ending;
            endingLine = std::min(endingLine, readLines - 1);
        }
        const Estring name = edit.name.ToUtf8();
        const bool quote = std::strchr(name.Data(), ' ') != nullptr;
        const size_t start = added.size();
        if (quote) added += '"';
        added += name.Data();
        if (quote) added += '"';
        added += ' ';
        added += edit.text;
        named[key].push_back(lines.size());
        lines.push_back({start, added.size() - start, true, true, ending});
        addedAlive++;
        changed = true;
    }

    bool empty = true;
    for (const RebuiltLine& line : lines)
        if (line.alive) empty = false;
    if (empty) {
        if (!exists) return 0;
        if (other) other->Close();
        if (unlinkat(directory.fd, kDescriptionFile, 0) == 0) return 1;
        error = errno;
        return 0;
    }
    if (!changed) return 0;

    // Written in pieces, so that a file of any length is written as it was read, with no copy.
    auto write = [&](auto&& put) {
        for (const RebuiltLine& line : lines) {
            if (!line.alive) continue;
            const char* text = (line.added ? added.data() : bytes.data()) + line.start;
            if (!put(text, line.length) || !put(kEndings[line.ending], kEndingLengths[line.ending]))
                return false;
        }
        return true;
    };
    if (exists) {
        // Changes that give back the bytes read (a line taken out and added again at the end, as it
        // was) leave the file alone, its times too.
        size_t compared = 0;
        const bool same = write([&](const char* piece, size_t length) {
            if (length > bytes.size() - compared || std::memcmp(piece, bytes.data() + compared, length) != 0)
                return false;
            compared += length;
            return true;
        });
        if (same && compared == bytes.size()) return 0;
        AtomicReplace replace(directory.fd, Estring(kDescriptionFile), existing);
        error = replace.Error();
        if (error != 0) return 0;
        const bool written = write([&](const char* piece, size_t length) {
            constexpr size_t kMostAtOnce = 1u << 30;
            for (size_t done = 0; done < length;) {
                const size_t part = std::min(length - done, kMostAtOnce);
                error = replace.File().Write(piece + done, static_cast<int>(part));
                if (error != 0) return false;
                done += part;
            }
            return true;
        });
        if (!written) {
            replace.Abandon();
            return 0;
        }
        error = replace.Commit();
        return 0;
    }
    FileBeside made;
    error = made.Create(directory.fd, Estring(kDescriptionFile), 0666 & ~CurrentUmask());
    if (error != 0) return 0;
    const bool written = write([&](const char* piece, size_t length) {
        for (size_t done = 0; done < length;) {
            const ssize_t n = ::write(made.Descriptor(), piece + done, length - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = n < 0 ? errno : ENOSPC;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    });
    if (written) error = made.Publish(false, false);  // else the unpublished file goes with made
    return 0;
}

// Writes one directory's waiting changes and closes it: the lines it was given are then written or
// failed, for the removals that wait on them; the first failure to write a line is kept to be said.
int WriteDirectory(PendingDirectory& directory, StdFile* other) {
    int error = 0;
    const int deleted = WriteChanges(directory, other, error);
    bool lost = false;
    for (DescriptionEdit& edit : directory.edits) {
        if (!edit.set) continue;
        lost = true;
        if (!edit.outcome) continue;
        edit.outcome->state = error == 0 ? LineOutcome::kWritten : LineOutcome::kFailed;
        edit.outcome->owner = nullptr;
    }
    if (error != 0 && lost && failedError == 0) {
        failedFile = directory.where + L"/" + kDescriptionName;
        failedError = error;
    }
    close(directory.fd);
    directory.fd = -1;
    return deleted;
}

// Says the first descript.ion that could not be written, once.
void ReportFailedWrite() {
    if (failedError == 0) return;
    const Westring text = failedError == kNotRegularFile
                              ? Westring(L"Descriptions not written: descript.ion is not a regular file")
                              : Westring(L"Descriptions not written: ") + ErrorText(failedError);
    const Westring file = failedFile;
    failedError = 0;
    failedFile = Westring();
    StopProgressAndMessageBox(nullptr, text, file.Data(), MB_OK);
}

// Writes the waiting changes of the directories changed at this batch level or deeper (every
// one, at level 0): those that add lines first, so that a move's description is written where it
// goes before it is taken from where it was (a kill between the two leaves it twice, never lost).
void WritePending(int level) {
    std::vector<std::unique_ptr<PendingDirectory>> writing, kept;
    for (auto& directory : pendingDirectories)
        (directory->level >= level ? writing : kept).push_back(std::move(directory));
    pendingDirectories = std::move(kept);
    // A removal waits on the line it moved: the directory that holds that line is written too.
    for (size_t i = 0; i < writing.size(); i++)
        for (const DescriptionEdit& edit : writing[i]->edits) {
            if (edit.set || !edit.outcome || edit.outcome->state != LineOutcome::kWaiting) continue;
            const auto owner =
                std::find_if(pendingDirectories.begin(), pendingDirectories.end(),
                             [&edit](const auto& kept) { return kept.get() == edit.outcome->owner; });
            if (owner == pendingDirectories.end()) continue;
            writing.push_back(std::move(*owner));
            pendingDirectories.erase(owner);
        }
    std::stable_partition(writing.begin(), writing.end(),
                          [](const auto& directory) { return directory->sets; });
    // Each directory after those whose lines its removals wait on (what waits in a ring of moves
    // between directories stays in its source: twice, never lost).
    auto ready = [](const PendingDirectory& directory) {
        for (const DescriptionEdit& edit : directory.edits)
            if (!edit.set && edit.outcome && edit.outcome->state == LineOutcome::kWaiting &&
                edit.outcome->owner != &directory)
                return false;
        return true;
    };
    for (;;) {
        PendingDirectory* next = nullptr;
        for (const auto& directory : writing)
            if (directory->fd >= 0 && ready(*directory)) {
                next = directory.get();
                break;
            }
        for (const auto& directory : writing)
            if (!next && directory->fd >= 0) next = directory.get();
        if (!next) break;
        for (const DescriptionEdit& edit : next->edits) pendingBytes -= edit.text.size() + 64;
        WriteDirectory(*next, nullptr);
    }
}

// The directory that holds the path (or the open directory given): its waiting changes, made
// when there are none yet and create is set. Null when it cannot be opened (nothing can be
// changed there) or there are none to add to.
PendingDirectory* PendingFor(const wchar_t* path, int directory, bool create) {
    int fd = -1;
    const Westring whole(path);
    const int slash = whole.FindLast(L'/');
    const Westring parent = slash > 0 ? whole.Left(slash) : Westring(slash == 0 ? L"" : L".");
    for (int attempt = 0; attempt < 2 && fd < 0; attempt++) {
        if (directory != AT_FDCWD)
            fd = fcntl(directory, F_DUPFD_CLOEXEC, 0);
        else
            fd = open(parent.Length() > 0 ? parent.ToUtf8().Data() : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Out of descriptors: what waits is written (its descriptors closed) and the open tried again.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !pendingDirectories.empty())
            WritePending(0);
        else
            break;
    }
    struct stat status;
    if (fd < 0) return nullptr;
    if (fstat(fd, &status) != 0) {
        close(fd);
        return nullptr;
    }
    for (auto& pending : pendingDirectories) {
        if (pending->device != status.st_dev || pending->inode != status.st_ino) continue;
        close(fd);
        return pending.get();
    }
    if (!create) {
        close(fd);
        return nullptr;
    }
    auto made = std::make_unique<PendingDirectory>();
    made->where = parent;
    made->fd = fd;
    made->device = status.st_dev;
    made->inode = status.st_ino;
    pendingDirectories.push_back(std::move(made));
    return pendingDirectories.back().get();
}

// Takes one change to the descript.ion of the path's directory: written at once outside a batch
// (answers 1 when the file was emptied and deleted), else kept for the batch to write.
// outcome: for a set, what its write fills in; for a removal, the line it waits on.
int ChangeDescription(const wchar_t* path, int directory, bool set, const std::string& text, StdFile* other,
                      const std::shared_ptr<LineOutcome>& outcome = nullptr) {
    // A line taken from a directory without descript.ion changes nothing, unless a line waits to be
    // added there: most directories have none, and none of them is held for the batch.
    bool create = true;
    if (!set) {
        struct stat status;
        const bool missing =
            (directory != AT_FDCWD ? fstatat(directory, kDescriptionFile, &status, AT_SYMLINK_NOFOLLOW)
                                   : lstat(DescriptionPath(path, nullptr).ToUtf8().Data(), &status)) != 0 &&
            errno == ENOENT;
        if (missing &&
            std::none_of(pendingDirectories.begin(), pendingDirectories.end(),
                         [](const std::unique_ptr<PendingDirectory>& pending) { return pending->sets; }))
            return 0;
        create = !missing;
    }
    if (pendingDirectories.empty()) waitingSince = std::chrono::steady_clock::now();
    PendingDirectory* pending = PendingFor(path, directory, create);
    if (!pending) {
        if (set && outcome) outcome->state = LineOutcome::kFailed;
        return 0;
    }
    Westring name;
    DescriptionPath(path, &name);
    if (set && outcome) outcome->owner = pending;
    pending->edits.push_back({name, set, text, outcome});
    pending->sets = pending->sets || set;
    pending->level = batchLevel;
    pendingBytes += text.size() + 64;
    if (batchLevel == 0) {
        // Nothing waits outside a batch: this directory is the only one.
        std::unique_ptr<PendingDirectory> now = std::move(pendingDirectories.front());
        pendingDirectories.clear();
        pendingBytes = 0;
        const int deleted = WriteDirectory(*now, other);
        ReportFailedWrite();
        return deleted;
    }
    if (pendingDirectories.size() > kMostPendingDirectories || pendingBytes > kMostPendingBytes)
        WritePending(0);
    else
        WriteDescriptionsIfDue();
    return 0;
}

}  // namespace

void WriteDescriptionsIfDue() {
    if (batchLevel > 0 && !pendingDirectories.empty() &&
        std::chrono::steady_clock::now() - waitingSince > kLongestWait)
        WritePending(0);
}

DescriptionBatch::DescriptionBatch() : level_(++batchLevel) {}

DescriptionBatch::~DescriptionBatch() {
    Write();
    if (--batchLevel == 0) {
        movedLines.clear();
        ReportFailedWrite();
    }
}

void DescriptionBatch::Write() {
    WritePending(level_);
}

int RemoveDescription(const wchar_t* path, StdFile* other, int directory) {
    // The line of a moved entry goes from its source only once it is written where it went.
    std::shared_ptr<LineOutcome> moved;
    const auto found = movedLines.find(path);
    if (found != movedLines.end()) {
        moved = std::move(found->second);
        movedLines.erase(found);
        if (!moved || moved->state == LineOutcome::kFailed) return 0;
        if (moved->state == LineOutcome::kWritten) moved.reset();
    }
    return ChangeDescription(path, directory, false, std::string(), other, moved);
}

void SetDescription(const wchar_t* path, const Westring& text) {
    ChangeDescription(path, AT_FDCWD, true, text.ToUtf8().Data(), nullptr);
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
                     int destinationDirectory, bool move) {
    // A move's removal from the source waits on the line written here; with none, nothing goes.
    std::shared_ptr<LineOutcome> outcome;
    if (move) {
        outcome = std::make_shared<LineOutcome>();
        movedLines[source] = nullptr;
    }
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
            if (move) movedLines[source] = outcome;
            ChangeDescription(destination, destinationDirectory, true, text, nullptr, outcome);
            return;
        }
        ForgetIndexOf(index);
    }
}

void MoveDescription(const wchar_t* source, const wchar_t* destination, StdFile* sourceFile) {
    CopyDescription(source, destination, sourceFile, AT_FDCWD, true);
    RemoveDescription(source, sourceFile);
}

void KeepDescriptionTimes(const StdFile& source, const struct stat& status, int destinationDirectory) {
    if (!source.IsOpen() || destinationDirectory < 0) return;
    int fd;
    struct stat made;
    if (OpenRegularFileAt(destinationDirectory, kDescriptionFile, fd, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0,
                          made) != 0)
        return;
    // Never the source itself (a copy onto itself changes nothing).
    bool same =
        made.st_size == status.st_size && (made.st_dev != status.st_dev || made.st_ino != status.st_ino);
    char mine[65536], theirs[65536];
    for (off_t at = 0; same && at < made.st_size;) {
        const ssize_t n = pread(fd, mine, sizeof mine, at);
        if (n <= 0) {
            same = false;
            break;
        }
        for (ssize_t done = 0; same && done < n;) {
            const ssize_t m =
                pread(source.Descriptor(), theirs + done, static_cast<size_t>(n - done), at + done);
            if (m <= 0) same = false;
            done += m > 0 ? m : 0;
        }
        same = same && std::memcmp(mine, theirs, static_cast<size_t>(n)) == 0;
        at += n;
    }
    if (same) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        futimens(fd, times);
    }
    close(fd);
}
