#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/block_file.h"
#include "foundation/westring.h"

// The encoding of a text file. Unit sizes: 4, 4, 2, 2, 1, 1, 1 bytes.
enum TextEncoding : int {
    TE_UTF32LE = 0,
    TE_UTF32BE = 1,
    TE_UTF16LE = 2,
    TE_UTF16BE = 3,
    TE_UTF8 = 4,
    TE_CODEPAGE = 5,  // an 8-bit code page, the file's code page number beside it
    TE_UNKNOWN = 6,
};

// How lines end; learned from the first line that ends with LF.
enum LineEnding : int {
    LE_CRLF = 0,
    LE_LF = 1,
    LE_UNKNOWN = 2,
};

// A block file that knows the encoding of its text: it recognises a byte-order mark or guesses the
// encoding from the first 32 KB, reads characters forwards and backwards and whole lines as wide
// text, finds a text, and writes lines back in the same encoding, byte-order mark and line ending.
//
// Characters come back as their 32-bit values taken unsigned (0 to 0xFFFFFFFF) in an int64_t, so that
// the end (kEnd, -1) can never be taken for a character. Bytes that are not valid UTF-8 come back as
// 0xFFFFFF00 | byte, the value Westring gives them, and are written back as that byte, so an unchanged
// file is saved byte for byte; a code page's undefined bytes are kept the same way.
class CTextFile : public CBlockFile {
public:
    static constexpr int64_t kEnd = -1;
    // How a NUL unit stands in a line read with exact lines on (a wide text cannot hold 0 itself);
    // every encoding writes it back as a zero unit.
    static constexpr wchar_t kNulChar = static_cast<wchar_t>(0xFFFFFF00u);

    CTextFile();
    ~CTextFile() override;

    // Opens the file and detects the encoding. An encoding other than TE_UNKNOWN set before the open
    // is kept unless the file begins with a byte-order mark. Answers 0 or errno.
    int Open(const wchar_t* name, unsigned flags) override;
    // The same for the entry name (bytes) of the open directory directoryFd (StdFile::OpenAt).
    int OpenAt(int directoryFd, const char* name, const wchar_t* shownName, unsigned flags);
    // Ends a write still in progress, then closes.
    int Close() override;

    void DetectEncoding();

    // The next character, advancing the read position; kEnd at the end of the file.
    int64_t ReadChar();
    // Steps back one character and reads it, leaving the position at its start; kEnd at the start of
    // the data (the position is then before it).
    int64_t ReadPrevChar();
    // The next line, terminated, in a buffer that stays valid until the next call, with its length;
    // null at the end of the file. A limit above 0 cuts a longer line after that many characters (the
    // rest comes with the next call); a stop at or above 0 (a character start) cuts it there too.
    const wchar_t* ReadLine(int& length, int64_t limit, int64_t stop = -1);

    // The position of the next match of text from `from` (negative: the data start); -2 when there is
    // none; -1 when the encoding cannot be determined, the text is empty or the search was
    // interrupted (BreakFlag 2, polled once per block). The text is changed: upper-cased for a search
    // that ignores case, reversed for a backward one. Backwards, the match lies before `from` and the
    // answer is its first byte. A match leaves the read position after it (forwards) or at its first
    // byte (backwards). With a stop test, the test is asked once per block instead of BreakFlag.
    int64_t Find(Westring& text, int64_t from, bool case_sensitive, bool whole_word, bool backwards,
                 bool (*stop)(void*) = nullptr, void* stop_context = nullptr);

    // Writing: BeginWrite takes the block file's lock until EndWrite (the read-ahead thread must not
    // move the shared position), goes to the start and puts back the byte-order mark when the file had
    // one. Each operation answers 0 or the first error of the write (which stays recorded).
    int BeginWrite();
    // One line in the file's encoding, then "\n" for LE_LF or "\r\n" otherwise when asked.
    int WriteLine(const wchar_t* line, bool line_end);
    // Characters as UTF-16 or UTF-32 units in the file's byte order (pairs above U+FFFF in UTF-16).
    int WriteUnits(const wchar_t* text);
    // Cuts the file at the write position, drops what was cached, releases the lock.
    int EndWrite();
    // The bytes of one line in the file's encoding (the line end when asked), appended to out: what
    // WriteLine writes. Answers how many characters the encoding could not hold.
    int EncodeLine(const wchar_t* line, bool line_end, std::string& out);
    // The byte-order mark of the encoding when the file has one (BeginWrite's first bytes).
    void EncodeByteOrderMark(std::string& out) const;
    // The index of the first character of the line that the encoding cannot hold, -1 when none.
    int FirstUnwritable(const wchar_t* line);
    // Characters that the encoding could not hold since BeginWrite (written as '?' in a code page,
    // U+FFFD in UTF-16).
    int UnwritableChars() const { return unwritable_; }

    Westring EncodingName() const;
    bool IsBigEndian() const { return encoding_ == TE_UTF32BE || encoding_ == TE_UTF16BE; }

    int Encoding() const { return encoding_; }
    void SetEncoding(int encoding) { encoding_ = encoding; }
    int CodePage() const { return codePage_; }
    void SetCodePage(int code_page) { codePage_ = code_page; }
    int GetLineEnding() const { return lineEnding_; }
    void SetLineEnding(int line_ending) { lineEnding_ = line_ending; }
    bool HasBom() const { return hasBom_; }
    void SetHasBom(bool has_bom) { hasBom_ = has_bom; }
    // The last line read ended with a line end or at the limit, not with the end of the file.
    bool LineEnded() const { return lineEnded_; }
    // The last line read was cut at the limit: its rest comes with the next call.
    bool LineCut() const { return lineCut_; }
    // How the last line read ended: LE_CRLF, LE_LF, or LE_UNKNOWN (the end of the file, a cut).
    // With exact lines a CR LF file may hold lines that end with LF alone.
    int LastLineEnding() const { return lastLineEnding_; }
    // Once reading has met the end: the bytes of a UTF-16 or UTF-32 file that make no whole unit (a
    // file cut short), which no character stands for; empty for the other encodings.
    std::string BytesAfterLastUnit();
    // With keep NUL off, a NUL unit of a UTF-16, UTF-32 or code-page file reads as a blank.
    bool KeepNul() const { return keepNul_; }
    void SetKeepNul(bool keep) { keepNul_ = keep; }
    // Exact lines (for the editor, whose lines must save back byte for byte): a line ends only at
    // LF, a CR right before it belongs to the line end only in a CR LF file, and a lone CR or a NUL
    // (as kNulChar) stays in the line. Off by default.
    bool ExactLines() const { return exactLines_; }
    void SetExactLines(bool exact) { exactLines_ = exact; }
    // Invalid UTF-8 bytes (and UTF-32 units at or above 0x80000000) met since the open.
    int InvalidBytes() const { return invalidBytes_; }
    void ClearInvalidBytes() { invalidBytes_ = 0; }
    int64_t Position() const { return position_; }
    void SetPosition(int64_t position) { position_ = position; }
    // The length of the byte-order mark, 0 without one.
    int DataStart() const { return dataStart_; }
    // The characters of the 256 bytes in the file's code page, as ReadLine gives them.
    const wchar_t* CodePageChars() {
        MakeByteTable();
        return byteTable_;
    }

private:
    // Resets the reading state after an open that answered result, and detects the encoding.
    int Opened(int result);
    struct Utf8Char {
        uint32_t value;
        int length;  // bytes taken: the sequence, or 1 for an invalid byte
        bool valid;
    };
    Utf8Char DecodeUtf8At(int64_t position);

    // Find's parts (text_file_find.cpp).
    struct Search;
    // Whether the pattern's characters are read from start on (folded when fold is set); end is
    // where they stop.
    bool MatchAt(int64_t start, const wchar_t* pattern, int length, const uint16_t* fold, int64_t& end);
    // No word character just before start or at end.
    bool IsWholeAt(int64_t start, int64_t end);
    bool Stopped(const Search& search);
    // A match at start, ending at or before limit (when limit >= 0).
    bool TryAt(const Search& search, int64_t start, int64_t limit);
    bool TryUtf8At(const Search& search, const uint8_t* bytes, int available, int64_t start, int64_t limit);
    int64_t FindChars(const Search& search, int64_t from, bool backwards);
    int64_t FindUtf8Forward(const Search& search, int64_t from);
    int64_t FindUtf8Backward(const Search& search, int64_t from);
    int64_t ReadPrevUtf8();
    void MakeByteTable();
    int ReadUtf8Run(int& length, int64_t limit);
    const wchar_t* ReadLineRest(int& length, int64_t limit, int n, int64_t lineStart);
    void GrowLineBuffer();
    int Note(int result);
    void EncodeCodePage(const wchar_t* line, std::string& out);
    void EncodeUnits(const wchar_t* text, std::string& out);

    int lineEnding_ = LE_UNKNOWN;
    int codePage_;
    bool hasBom_ = false;
    bool lineEnded_ = false;
    bool lineCut_ = false;
    int64_t lineStop_ = -1;  // ReadLine's stop while it reads
    int lastLineEnding_ = LE_UNKNOWN;
    bool keepNul_ = true;
    bool exactLines_ = false;
    int invalidBytes_ = 0;
    int encoding_ = TE_UNKNOWN;
    int64_t position_ = 0;
    int dataStart_ = 0;

    std::unique_ptr<wchar_t[]> line_;
    int lineCapacity_ = 0;

    // Code-page byte to character, and back: character << 8 | byte, sorted.
    wchar_t byteTable_[256] = {};
    int byteTableCodePage_ = -1;
    uint64_t reverseTable_[255] = {};

    bool writing_ = false;
    int writeError_ = 0;
    int unwritable_ = 0;
};

// "UTF-32" for 0 and 1, "UTF-16" for 2 and 3, "UTF-8" for 4, "CP" and the code page for 5, "" else.
Westring FormatEncodingName(int encoding, int code_page);

// False for 0 and for units of the ranges that no UTF-16 text is expected to hold.
bool IsPlausibleUtf16Unit(uint16_t unit);
