#pragma once

#include <cstdint>

#include "foundation/inline_string_storage.h"

// Narrow (8-bit) string with value semantics. Up to 20 characters live inside the object; longer
// texts move to a heap array that grows to n + n/4 + 1 slots. The length is never stored: it is
// always strlen of the data. Every comparison ignores case (strcasecmp).
class Estring {
public:
    Estring();
    // Empty string with room for n characters.
    explicit Estring(int n);
    // A null pointer gives the empty string.
    Estring(const char* text);  // NOLINT: implicit by design, strings are built from literals everywhere
    Estring(const Estring& other);
    Estring(Estring&& other) noexcept;
    ~Estring();

    Estring& operator=(const char* text);
    Estring& operator=(const Estring& other);
    Estring& operator=(Estring&& other) noexcept;

    // Room for n characters without keeping the contents (the text becomes empty when the buffer is
    // replaced); nothing happens when n < capacity.
    void Reserve(int n);
    // Room for n characters keeping the contents; answers true when the buffer was replaced.
    bool Grow(int n);
    int Length() const { return storage.Length(); }
    int Capacity() const { return storage.Capacity(); }
    char* Data() { return storage.Data(); }
    const char* Data() const { return storage.Data(); }

    // An index at or past the capacity refers to the last slot, so a write can never leave the buffer.
    char& operator[](int i) { return storage.At(i); }
    const char& operator[](int i) const { return storage.At(i); }

    Estring& operator+=(char c);
    Estring& operator+=(const char* text);
    Estring& operator+=(const Estring& other);

    bool operator==(const char* text) const;
    bool operator!=(const char* text) const;
    bool operator<(const char* text) const;
    bool operator<=(const char* text) const;
    bool operator>(const char* text) const;
    bool operator>=(const char* text) const;
    bool operator==(const Estring& other) const;
    bool operator!=(const Estring& other) const;
    bool operator<(const Estring& other) const;
    bool operator<=(const Estring& other) const;
    bool operator>(const Estring& other) const;
    bool operator>=(const Estring& other) const;

    Estring Left(int n) const;
    // n is taken as unsigned: a negative n gives the whole string.
    Estring Right(int n) const;
    // A count of 0, or more than what is left, gives everything from start to the end.
    Estring Mid(int start, int count) const;
    Estring DropRight(int n) const;
    Estring TrimLeft() const;
    Estring TrimRight() const;
    Estring Trim() const;
    // Exactly width characters; a longer string keeps its last width characters.
    Estring AlignRight(int width, char fill = ' ') const;
    // Exactly width characters; a longer string keeps its first width characters.
    Estring AlignLeft(int width, char fill = ' ') const;
    Estring WithTrailingSlash() const;
    Estring WithoutTrailingSlash() const;
    static Estring Repeat(char c, int n);

    // -1 when absent or when c is NUL.
    int Find(char c) const;
    int FindLast(char c) const;
    // First c not inside a stretch between quote characters; -1 when none.
    int FindOutsideQuotes(char c, char quote) const;
    int FindOutsideQuotes(char c) const;

    static Estring FromLong(long value);
    // Digits "0"-"9" then "A"-"Z"; radix 2 to 36 (any other radix is taken as 10).
    static Estring FromInt64(int64_t value, int radix = 10);
    // A fixed-length field: cut at its first NUL, trailing white space removed.
    static Estring FromField(const char* field, int length);
    // printf-style, at most 1023 characters (longer output is cut).
    static Estring Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // Tabs replaced by blanks up to the next multiple of width (a width below 1 counts as 1).
    static Estring ExpandTabs(const char* text, int width);

private:
    friend Estring operator+(const Estring& a, const char* b);
    friend Estring operator+(const char* a, const Estring& b);

    InlineStringStorage<char> storage;
};

Estring operator+(const Estring& a, const char* b);
Estring operator+(const char* a, const Estring& b);
Estring operator+(const Estring& a, const Estring& b);

// strerror text of an error number, trailing white space removed.
Estring PlainErrorText(int error);
