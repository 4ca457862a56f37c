/*
 * Clipboard text is carried between lines of wide characters and UTF-8 bytes, and reaches the
 * selection only through installed hooks while PMClip is on. A read delivers either lines appended
 * to a store or one block of bytes, which Utf8Lines can index and decode a line at a time. A write
 * first measures the joined text, then fills a buffer of that size and hands it to the write hook.
 * Successful puts, and reads that find the clipboard's text replaced or gone, advance one shared
 * generation number.
 */
#include "foundation/clipboard_hook.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "foundation/foundation_settings.h"

namespace {

std::atomic<ClipboardReadHook> read_hook{nullptr};
std::atomic<ClipboardWriteHook> write_hook{nullptr};
std::atomic<ClipboardLimitedReadHook> limited_read_hook{nullptr};
std::atomic<ClipboardBytesReadHook> bytes_read_hook{nullptr};
std::atomic<uint64_t> generation{0};

// The bytes of one character as Westring::ToUtf8 writes them, a zero byte too.
size_t Utf8Length(wchar_t c) {
    // The signed copy makes the character of an invalid byte negative: 0xFFFFFFE9 is -23, which
    // falls in the one-byte case.
    const int32_t v = c;
    if (v < 0x80) return 1;  // negative values are single bytes
    if (v <= 0x7FF) return 2;
    if (v <= 0xFFFF) return 3;
    return 4;
}

// The branches must match those of Utf8Length, since callers size their buffers with it and
// nothing here checks for room. U+20AC is written as E2 82 AC, and -23 as the single byte E9. No
// terminating 0 is added.
char* PutUtf8(wchar_t c, char* out) {
    const int32_t v = c;
    if (v < 0x80) {
        *out++ = static_cast<char>(v & 0xFF);
    } else if (v <= 0x7FF) {
        *out++ = static_cast<char>(0xC0 | v >> 6);
        *out++ = static_cast<char>(0x80 | (v & 0x3F));
    } else if (v <= 0xFFFF) {
        *out++ = static_cast<char>(0xE0 | v >> 12);
        *out++ = static_cast<char>(0x80 | (v >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (v & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | v >> 18);
        *out++ = static_cast<char>(0x80 | (v >> 12 & 0x3F));
        *out++ = static_cast<char>(0x80 | (v >> 6 & 0x3F));
        *out++ = static_cast<char>(0x80 | (v & 0x3F));
    }
    return out;
}

}  // namespace

bool NeedsCrBeforeLineFeed(const wchar_t* text, int length, bool followed) {
    return followed && length > 0 && text[length - 1] == L'\r';
}

void InstallClipboardLimitedReadHook(ClipboardLimitedReadHook read) {
    limited_read_hook = read;
}

void InstallClipboardBytesReadHook(ClipboardBytesReadHook read) {
    bytes_read_hook = read;
}

void InstallClipboardHooks(ClipboardReadHook read, ClipboardWriteHook write) {
    read_hook = read;
    write_hook = write;
}

bool MemoryCanBeHad(size_t bytes) {
    // malloc(0) may return null without being short of memory, so at least one byte is asked for.
    void* probe = std::malloc(bytes > 0 ? bytes : 1);
    std::free(probe);
    return probe != nullptr;
}

bool AppendUtf8Lines(const char* bytes, size_t length, WestringStore& lines) {
    // The lines are counted first, so that the store takes them all without growing step by step.
    size_t count = 1;
    // The count starts at 1 because the piece after the last '\n' is a line too, even an empty
    // one: "a\n" gives two lines and an empty text gives one.
    for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', bytes + length - p))); ++p)
        ++count;
    // The present count is subtracted from the limit rather than added to the new one, so that the
    // int sum passed to Reserve cannot overflow.
    if (count > 0x7FFFFFF0u - static_cast<size_t>(lines.Count()) ||
        !lines.Reserve(lines.Count() + static_cast<int>(count)))
        return false;
    try {
        const char* start = bytes;
        const char* end = bytes + length;
        for (;;) {
            const char* feed = static_cast<const char*>(std::memchr(start, '\n', end - start));
            const char* lineEnd = feed ? feed : end;
            // A CR LF source: the CR before the LF is part of the line end, not of the line.
            if (feed && lineEnd > start && lineEnd[-1] == '\r') --lineEnd;
            // The line stays owned here until it is decoded, so a bad_alloc from DecodeUtf8 frees
            // it; release() then hands it to the store.
            std::unique_ptr<Westring> line(new Westring);
            line->DecodeUtf8(start, static_cast<size_t>(lineEnd - start));
            lines.Push(line.release());
            if (!feed) break;
            start = feed + 1;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ClipboardReadResult GetClipboardLines(WestringStore& lines) {
    // The hook is copied once, so the pointer tested is the pointer called even if another one is
    // installed in between.
    ClipboardReadHook read = read_hook;
    if (!CurrentFoundationSettings().PMClip || !read) return CLIPBOARD_NO_TEXT;
    const ClipboardReadResult result = read(lines);
    if (result == CLIPBOARD_NEW_TEXT || result == CLIPBOARD_NO_MEMORY || result == CLIPBOARD_EMPTY)
        ++generation;
    return result;
}

ClipboardReadResult GetClipboardLines(WestringStore& lines, size_t maxBytes) {
    ClipboardLimitedReadHook read = limited_read_hook;
    // The limited hook is not enough by itself. Without read_hook or with the setting off, the
    // plain read answers CLIPBOARD_NO_TEXT; when only the limited hook is absent, it reads the
    // whole text.
    if (!read || !CurrentFoundationSettings().PMClip || !read_hook) return GetClipboardLines(lines);
    const ClipboardReadResult result = read(lines, maxBytes);
    // A text that is too long was not read, but it still replaced the one last put, so it counts
    // as a change.
    if (result == CLIPBOARD_NEW_TEXT || result == CLIPBOARD_NO_MEMORY || result == CLIPBOARD_TOO_LONG ||
        result == CLIPBOARD_EMPTY)
        ++generation;
    return result;
}

ClipboardBytes::~ClipboardBytes() {
    std::free(data_);
}

void ClipboardBytes::Adopt(char* data, size_t size) {
    // The old block goes first, so data must not be the block already held. The new one is owned
    // from here on and must come from malloc, as it ends in free.
    std::free(data_);
    data_ = data;
    size_ = data ? size : 0;
}

bool ClipboardBytes::Assign(const char* bytes, size_t size) {
    // Clearing before the copy means that bytes must not point into this object's own block.
    Clear();
    if (size == 0) return true;
    char* copy = static_cast<char*>(std::malloc(size));
    if (!copy) return false;
    std::memcpy(copy, bytes, size);
    Adopt(copy, size);
    return true;
}

void ClipboardBytes::Clear() {
    Adopt(nullptr, 0);
}

bool ClipboardBytesReadable() {
    return CurrentFoundationSettings().PMClip && read_hook && bytes_read_hook;
}

ClipboardReadResult GetClipboardBytes(ClipboardBytes& bytes) {
    bytes.Clear();
    ClipboardBytesReadHook read = bytes_read_hook;
    if (!CurrentFoundationSettings().PMClip || !read_hook || !read) return CLIPBOARD_NO_TEXT;
    const ClipboardReadResult result = read(bytes);
    // Whatever the hook left behind with another answer is dropped, so bytes are present only with
    // CLIPBOARD_NEW_TEXT.
    if (result != CLIPBOARD_NEW_TEXT) bytes.Clear();
    if (result == CLIPBOARD_NEW_TEXT || result == CLIPBOARD_NO_MEMORY || result == CLIPBOARD_EMPTY)
        ++generation;
    return result;
}

bool Utf8Lines::Index(const char* bytes, size_t length, bool (*stopped)()) {
    bytes_ = bytes;
    length_ = length;
    stopped_ = false;
    longest_ = 0;
    // Without this reset, Line could return a line of the text indexed before.
    decoded_ = -1;
    starts_.clear();
    try {
        size_t count = 1;
        // Stopping is possible only in this counting pass, while starts_ is still empty, so a
        // stopped index has no lines. WasStopped then tells this case from a lack of memory.
        for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', bytes + length - p)));
             ++p)
            if (++count % 65536 == 0 && stopped && stopped()) {
                stopped_ = true;
                return false;
            }
        // Count() gives the number of lines as an int, so more than that are refused.
        if (count > 0x7FFFFFF0u) return false;
        starts_.reserve(count);
        // For "a\nbc" the starts are 0 and 2. A final '\n' adds a start equal to the length, which
        // is an empty last line.
        starts_.push_back(0);
        for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', bytes + length - p)));
             ++p)
            starts_.push_back(static_cast<size_t>(p + 1 - bytes));
    } catch (const std::bad_alloc&) {
        // Assigning a new vector gives the memory back, which clear() would not do.
        starts_ = std::vector<size_t>();
        return false;
    }
    for (int i = 0; i < Count(); ++i) longest_ = std::max(longest_, LineBytes(i));
    return true;
}

size_t Utf8Lines::LineBytes(int i) const {
    const size_t start = starts_[static_cast<size_t>(i)];
    // The last line has no '\n' after it, so a '\r' at its end belongs to the text and is counted.
    if (i + 1 >= Count()) return length_ - start;
    size_t end = starts_[static_cast<size_t>(i) + 1] - 1;
    // A CR LF source: the CR before the LF is part of the line end, not of the line.
    if (end > start && bytes_[end - 1] == '\r') --end;
    return end - start;
}

bool Utf8Lines::Prepare() {
    if (longest_ > 0x7FFFFFF0u) return false;
    try {
        // A line never has more characters than bytes, so room for the longest in bytes is enough
        // for each of them.
        scratch_.Reserve(static_cast<int>(longest_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const Westring& Utf8Lines::Line(int i) const {
    // Asking for the same line again costs no decoding. Another index overwrites the shared
    // scratch_, even though the method is const, so one object must not be read by two threads at
    // once.
    if (decoded_ != i) {
        scratch_.DecodeUtf8(bytes_ + starts_[static_cast<size_t>(i)], LineBytes(i));
        decoded_ = i;
    }
    return scratch_;
}

bool Utf8Lines::AsciiLine(int i, const char*& bytes, int& length) const {
    const size_t n = LineBytes(i);
    if (n >= 0x7FFFFFF0u) return false;
    const char* start = bytes_ + starts_[static_cast<size_t>(i)];
    // Bytes 1-0x7F only: a NUL byte is the NUL character, which is no byte character.
    bool other = false;
    // Subtracting 1 lets one comparison refuse both ends: 0 wraps to 0xFF and 0x80 becomes 0x7F,
    // while 0x7F becomes 0x7E and passes.
    for (size_t k = 0; k < n; ++k) other |= static_cast<unsigned char>(start[k] - 1) >= 0x7F;
    if (other) return false;
    bytes = start;
    length = static_cast<int>(n);
    return true;
}

bool ClipboardBytesOfLines(const WestringStore& lines, std::string& utf8) {
    utf8.clear();
    // The exact size first: the text is written once into a buffer that knows its length.
    size_t length = lines.Count() > 0 ? static_cast<size_t>(lines.Count()) - 1 : 0;
    for (int i = 0; i < lines.Count(); ++i) {
        const Westring& line = *lines.At(i);
        const wchar_t* text = line.Data();
        const int n = line.Length();
        for (int k = 0; k < n; ++k) length += Utf8Length(text[k]);
        if (NeedsCrBeforeLineFeed(text, n, i + 1 < lines.Count())) ++length;
    }
    if (length > utf8.max_size()) return false;
    try {
        utf8.resize(length);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    char* out = &utf8[0];
    // This loop must write exactly what the first one counted, the added '\r' included, because
    // out is not checked against the end.
    for (int i = 0; i < lines.Count(); ++i) {
        const Westring& line = *lines.At(i);
        const wchar_t* text = line.Data();
        const int n = line.Length();
        for (int k = 0; k < n; ++k) out = PutUtf8(text[k], out);
        // The lines "a\r" and "b" go out as "a\r\r\nb"; the reader drops one '\r' before the '\n'
        // and gets "a\r" back.
        if (NeedsCrBeforeLineFeed(text, n, i + 1 < lines.Count())) *out++ = '\r';
        if (i + 1 < lines.Count()) *out++ = '\n';
    }
    return true;
}

size_t Utf8BytesOf(const wchar_t* text, int n) {
    size_t length = 0;
    for (int k = 0; k < n; ++k) length += Utf8Length(text[k]);
    return length;
}

bool Utf8KeepsEachCharacter(const wchar_t* text, int n) {
    bool kept = true;
    for (int k = 0; k < n; ++k) {
        const uint32_t c = static_cast<uint32_t>(text[k]);
        // A true zero is refused because its NUL byte is read back as 0xFFFFFF00, the one negative
        // character that does survive.
        kept &= (c != 0 && c < 0xD800) || (c >= 0xE000 && c <= 0x10FFFF) || c == 0xFFFFFF00u;
    }
    return kept;
}

char* WriteUtf8(const wchar_t* text, int n, char* out) {
    for (int k = 0; k < n; ++k) out = PutUtf8(text[k], out);
    return out;
}

bool ClipboardMirrored() {
    return CurrentFoundationSettings().PMClip && write_hook;
}

bool PutClipboardBytes(std::string& utf8) {
    ClipboardWriteHook write = write_hook;
    // Only a refused write leaves the generation alone. With the setting off or no hook the put
    // still succeeds and counts as a new text.
    if (CurrentFoundationSettings().PMClip && write && !write(utf8)) return false;
    ++generation;
    return true;
}

bool PutClipboardLines(const WestringStore& lines) {
    ClipboardWriteHook write = write_hook;
    // The UTF-8 copy is made only when there is a selection to take it, so an internal put cannot
    // fail for lack of memory here.
    if (CurrentFoundationSettings().PMClip && write) {
        std::string utf8;
        // Short of memory the selection keeps its text, which is then no new one.
        if (!ClipboardBytesOfLines(lines, utf8) || !write(utf8)) return false;
    }
    ++generation;
    return true;
}

uint64_t ClipboardGeneration() {
    return generation;
}
