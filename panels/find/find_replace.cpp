#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <functional>
#include <memory>

#include "foundation/atomic_replace.h"
#include "foundation/break_flag.h"
#include "foundation/estring.h"
#include "foundation/foundation_settings.h"
#include "foundation/text_file.h"
#include "panels/find/file_find.h"
#include "panels/panel_hooks.h"

namespace {

void ReportFileError(int error, const Westring& path, bool quiet) {
    if (quiet) return;
    ShowPanelError(Westring(PlainErrorText(error).Data()), path.Data());
}

}  // namespace

int CopyFileRange(CBlockFile& source, StdFile& target, int64_t& position, int64_t end) {
    constexpr unsigned kChunk = 0x10000;
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    // The holes of a source with holes stay holes: the target is moved on over them, not written.
    const struct stat* status = source.OpenStatus();
    const bool holes = status && status->st_blocks * 512 < status->st_size;
    while (position < end) {
        int64_t dataEnd = end;
        if (holes) {
            const off_t data = lseek(source.Descriptor(), position, SEEK_DATA);
            const int64_t holeEnd = data >= 0        ? std::min<int64_t>(data, end)
                                    : errno == ENXIO ? end
                                                     : position;
            if (holeEnd > position) {
                int error = target.Seek(target.Tell() + (holeEnd - position));
                // A hole at the end of the file still counts in its size.
                if (error == 0) error = target.Truncate(target.Tell());
                if (error != 0) return error;
                position = holeEnd;
                continue;
            }
            const off_t hole = lseek(source.Descriptor(), position, SEEK_HOLE);
            if (hole > position) dataEnd = std::min<int64_t>(hole, end);
        }
        unsigned n = static_cast<unsigned>(std::min<int64_t>(kChunk, dataEnd - position));
        const int read = source.ReadAt(position, buffer.get(), n);
        if (read != 0 || n == 0) return read > 0 ? read : EIO;  // the file shrank under us
        const int written = target.Write(buffer.get(), static_cast<int>(n));
        if (written != 0) return written;
        position += n;
    }
    return 0;
}

namespace {

// The replacement in a source just opened: writable answers 0 when its user may write the file (else
// errno), and makeTarget makes the new file that takes its place.
int ReplaceInOpenedFile(CTextFile& source, const wchar_t* path, const std::function<int()>& writable,
                        const std::function<std::unique_ptr<AtomicReplace>()>& makeTarget,
                        const Westring& text, const Westring& replacement, bool caseSensitive, bool wholeWord,
                        int codePage, int& count, bool quiet) {
    int error = 0;
    const bool bytes = source.Encoding() == TE_CODEPAGE || source.Encoding() == TE_UNKNOWN;
    const int page = codePage != 0 ? codePage : CurrentFoundationSettings().SystemCodePage;

    // The replacement in the file's own encoding.
    std::string newText;
    if (bytes) {
        const Estring encoded = replacement.ToCodePage(page);
        if (encoded.Length() != replacement.Length()) error = EILSEQ;
        newText.assign(encoded.Data(), encoded.Length());
    } else if (source.EncodeLine(replacement.Data(), false, newText) != 0) {
        error = EILSEQ;
    }
    if (error != 0) {
        ReportFileError(error, path, quiet);
        return error;
    }

    // The next match at or after from: its first byte (negative when none) and the byte after it.
    // Only where the file has data: the holes of a sparse file are not read.
    auto find = [&](int64_t from, int64_t& after) -> int64_t {
        const int64_t at = SearchWhereDataIs(source, text, from, [&](int64_t start) -> int64_t {
            if (bytes) {
                const int64_t match = FindSearchBytes(source, start < 0 ? 0 : start, text, caseSensitive,
                                                      wholeWord, page, nullptr, nullptr);
                return match >= 0 || BreakFlag.load() == 2 ? match : FIND_OUTCOME_NO_TEXT;
            }
            Westring pattern = text;
            return source.Find(pattern, start, caseSensitive, wholeWord, false);
        });
        after = bytes ? at + text.Length() : source.Position();
        return at;
    };

    int64_t after = 0;
    int64_t match = find(bytes ? 0 : -1, after);
    if (match == -1 && BreakFlag.load() == 2) error = ECANCELED;
    if (match < 0) {
        // Nothing to replace: the file is not touched at all.
        source.Close();
        if (error != 0) ReportFileError(error, path, quiet);
        return error;
    }

    // A file its user may not write is left as it is, with nothing made beside it: being able to
    // replace it in its directory is no leave to change it.
    error = writable();
    if (error != 0) {
        source.Close();
        ReportFileError(error, path, quiet);
        return error;
    }
    const std::unique_ptr<AtomicReplace> made = makeTarget();
    AtomicReplace& target = *made;
    if (target.Error() != 0) {
        error = target.Error();
        ReportFileError(error, path, quiet);  // the new file has no name of its own to report
        return error;
    }
    const int64_t end = source.KnownSize();
    int64_t position = 0;
    int replaced = 0;
    while (match >= 0 && error == 0) {
        error = CopyFileRange(source, target.File(), position, match);
        if (error != 0) break;
        if (!newText.empty()) error = target.File().Write(newText.data(), static_cast<int>(newText.size()));
        if (error != 0) break;
        ++replaced;
        position = after;
        match = find(after, after);
        if (match == -1 && BreakFlag.load() == 2) error = ECANCELED;
    }
    if (error == 0) error = CopyFileRange(source, target.File(), position, end);
    source.Close();
    if (error == 0) error = target.Commit();
    if (error != 0) {
        target.Abandon();
        ReportFileError(error, path, quiet);
        return error;
    }
    count += replaced;
    return 0;
}

}  // namespace

int ReplaceInFile(const wchar_t* path, const Westring& text, const Westring& replacement, bool caseSensitive,
                  bool wholeWord, int codePage, int& count, bool quiet) {
    CTextFile source;
    // The file may have been swapped for a FIFO or a device since the search: never wait on one.
    const int error = source.Open(path, SF_READ | SF_REGULAR);
    if (error != 0) {
        ReportFileError(error, path, quiet);
        return error;
    }
    const Estring name = Westring(path).ToUtf8();
    return ReplaceInOpenedFile(
        source, path, [&] { return faccessat(AT_FDCWD, name.Data(), W_OK, AT_EACCESS) == 0 ? 0 : errno; },
        [&] { return std::make_unique<AtomicReplace>(path, ".yv@@@.tmp"); }, text, replacement, caseSensitive,
        wholeWord, codePage, count, quiet);
}

int ReplaceInFoundFile(const wchar_t* path, const FoundFile& found, const Westring& text,
                       const Westring& replacement, bool caseSensitive, bool wholeWord, int codePage,
                       int& count, bool quiet) {
    // Only a file the walk found under its own name is rewritten: never one reached through a link.
    if (!found.regular) {
        ReportFileError(ESTALE, path, quiet);
        return ESTALE;
    }
    const Westring full(path);
    const wchar_t* slash = std::wcsrchr(path, L'/');
    int directoryLength = slash ? static_cast<int>(slash - path) : 0;
    if (directoryLength < found.rootLength)
        directoryLength = found.rootLength;  // a file of the start directory
    const Estring name = Westring(slash ? slash + 1 : path).ToUtf8();
    int directory = -1;
    int error = OpenFoundDirectory(full.Left(directoryLength), found.rootLength, found.directoryDevice,
                                   found.directoryInode, directory);
    if (error != 0) {
        ReportFileError(error, path, quiet);
        return error;
    }
    const std::unique_ptr<int, void (*)(int*)> closeDirectory(&directory, [](int* fd) { close(*fd); });
    CTextFile source;
    error = source.OpenAt(directory, name.Data(), path, SF_READ | SF_REGULAR | SF_NOFOLLOW);
    struct stat status {};
    if (error == 0) {
        status = *source.OpenStatus();
        if (status.st_dev != found.device || status.st_ino != found.inode) error = ESTALE;
    }
    if (error != 0) {
        source.Close();
        ReportFileError(error, path, quiet);
        return error;
    }
    return ReplaceInOpenedFile(
        source, path, [&] { return faccessat(directory, name.Data(), W_OK, AT_EACCESS) == 0 ? 0 : errno; },
        [&] { return std::make_unique<AtomicReplace>(directory, name, status, ".yv@@@.tmp"); }, text,
        replacement, caseSensitive, wholeWord, codePage, count, quiet);
}
