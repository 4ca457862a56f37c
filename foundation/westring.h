#pragma once

#include "foundation/estring.h"
#include "foundation/inline_string_storage.h"

// Wide string of 32-bit characters (one UTF-32 code point each) with the storage rules of Estring:
// up to 20 characters inside the object, a heap array of n + n/4 + 1 slots beyond.
//
// Three ways of widening 8-bit text coexist:
// - a const char* given to a constructor is UTF-8 and is decoded (DecodeUtf8);
// - an Estring is widened byte by byte as 0-255 (Latin-1);
// - a single char appended with += is widened as a signed value (0x80-0xFF become
//   0xFFFFFF80-0xFFFFFFFF), which ToUtf8 writes back as the same byte.
// DecodeUtf8 gives every byte that is not part of a valid sequence the same value 0xFFFFFF00 | byte,
// so any byte string decodes and encodes back to itself and names that are not UTF-8 stay reachable.
class Westring {
public:
    Westring();
    explicit Westring(int n);
    // UTF-8; a null pointer gives the empty string.
    Westring(const char* utf8);  // NOLINT: implicit by design
    // 8-bit text in the given code page (see DecodeCodePage); a null text gives the empty string.
    Westring(const char* text, int codePage);
    // Each byte widened as 0-255, without decoding.
    explicit Westring(const Estring& bytes);
    Westring(const wchar_t* text);  // NOLINT: implicit by design
    Westring(const Westring& other);
    Westring(Westring&& other) noexcept;
    ~Westring();

    Westring& operator=(const wchar_t* text);
    Westring& operator=(const Westring& other);
    Westring& operator=(Westring&& other) noexcept;

    // Empty text with room for n characters (inline buffer when n <= 20).
    void Init(int n);
    // Copy n characters from buffer and terminate.
    void Assign(const wchar_t* buffer, int n);
    // Room for n characters without keeping the contents; nothing when n < capacity.
    void Reserve(int n);
    // Room for n characters keeping the contents; answers true when the buffer was replaced.
    bool Grow(int n);
    int Length() const { return storage.Length(); }
    int Capacity() const { return storage.Capacity(); }
    wchar_t* Data() { return storage.Data(); }
    const wchar_t* Data() const { return storage.Data(); }

    // An index at or past the capacity refers to the last slot.
    wchar_t& operator[](int i) { return storage.At(i); }
    const wchar_t& operator[](int i) const { return storage.At(i); }

    Westring& operator+=(wchar_t c);
    // Signed widening: a byte 0x80-0xFF becomes 0xFFFFFF80-0xFFFFFFFF.
    Westring& operator+=(char c);
    Westring& operator+=(const Westring& other);

    // Case ignored (wcscasecmp); exact comparison of names is CompareFileNames.
    bool operator==(const wchar_t* text) const;
    bool operator!=(const wchar_t* text) const;
    bool operator==(const Westring& other) const;
    bool operator!=(const Westring& other) const;

    Westring Left(int n) const;
    Westring Right(int n) const;
    Westring Mid(int start, int count) const;
    Westring DropRight(int n) const;
    Westring TrimLeft() const;
    Westring TrimRight() const;
    Westring Trim() const;
    Westring ToLower() const;
    // Upper case through the case-fold table (only code points up to 0x7FFF change).
    Westring ToUpper() const;
    Westring AlignRight(int width, wchar_t fill = L' ') const;
    Westring AlignLeft(int width, wchar_t fill = L' ') const;
    static Westring Repeat(wchar_t c, int n);
    // Each character cut to its low 8 bits.
    Estring Narrow() const;
    // Text before the last '/' or '\'; a separator at index 2 after "X:" is kept. "/usr" and "/"
    // give the empty string.
    Westring DirectoryPart() const;
    Westring FileNamePart() const;
    Westring WithTrailingSlash() const;
    Westring WithoutTrailingSlash() const;

    // Indexes count characters from 0; -1 means absent.
    int Find(wchar_t c) const;
    int FindLast(wchar_t c) const;
    int Find(const Westring& what) const;
    int Find(const Westring& what, int from) const;
    int FindNoCase(const Westring& what) const;
    // The n-th occurrence (n from 1).
    int FindNth(wchar_t c, int n) const;
    int FindOutsideQuotes(wchar_t c) const;
    bool ReplaceFirst(const Westring& what, const Westring& by);
    // An empty search text replaces nothing.
    bool ReplaceAll(const Westring& what, const Westring& by);

    Estring ToUtf8() const;
    // Replace the contents by the decoded text; true when every byte was part of a valid sequence.
    bool DecodeUtf8(const char* utf8);
    // The same for exactly length bytes, which may hold NUL bytes: a NUL becomes 0xFFFFFF00 (as
    // every byte outside a valid sequence becomes 0xFFFFFF00 | byte), so no byte is lost and ToUtf8
    // of each character gives the bytes back.
    bool DecodeUtf8(const char* utf8, size_t length);

    // 8-bit text in a code page through iconv; conversion stops at the first character the code page
    // cannot hold. "" when the code page is unknown.
    Estring ToCodePage(int codePage) const;
    // An undecodable byte becomes U+2302; true when every byte decoded. An unknown code page empties
    // the string and answers false.
    bool DecodeCodePage(const char* text, int codePage);

private:
    friend Westring operator+(const Westring& a, const wchar_t* b);
    friend Westring operator+(const wchar_t* a, const Westring& b);

    InlineStringStorage<wchar_t> storage;
};

Westring operator+(const Westring& a, const wchar_t* b);
Westring operator+(const wchar_t* a, const Westring& b);
Westring operator+(const Westring& a, const Westring& b);
