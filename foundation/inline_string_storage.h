#pragma once

#include <cctype>
#include <cstring>
#include <cwchar>
#include <cwctype>

// The C library's routines for each character type, so that the shared storage code calls exactly
// what code written for one type would call.
template <class Char>
struct InlineStringTraits;

template <>
struct InlineStringTraits<char> {
    static int Length(const char* text) { return static_cast<int>(strlen(text)); }
    static void Copy(char* to, const char* from, int n) { memcpy(to, from, static_cast<size_t>(n)); }
    static void Move(char* to, const char* from, int n) { memmove(to, from, static_cast<size_t>(n)); }
    static void Fill(char* to, char c, int n) { memset(to, c, static_cast<size_t>(n)); }
    static const char* Find(const char* text, char c) { return strchr(text, c); }
    static const char* FindLast(const char* text, char c) { return strrchr(text, c); }
    static bool IsSpace(char c) { return isspace(static_cast<unsigned char>(c)) != 0; }
};

template <>
struct InlineStringTraits<wchar_t> {
    static int Length(const wchar_t* text) { return static_cast<int>(wcslen(text)); }
    static void Copy(wchar_t* to, const wchar_t* from, int n) { wmemcpy(to, from, static_cast<size_t>(n)); }
    static void Move(wchar_t* to, const wchar_t* from, int n) { wmemmove(to, from, static_cast<size_t>(n)); }
    static void Fill(wchar_t* to, wchar_t c, int n) { wmemset(to, c, static_cast<size_t>(n)); }
    static const wchar_t* Find(const wchar_t* text, wchar_t c) { return wcschr(text, c); }
    static const wchar_t* FindLast(const wchar_t* text, wchar_t c) { return wcsrchr(text, c); }
    static bool IsSpace(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }
};

// The buffer behind Estring and Westring: up to 20 characters inside the object, a heap array beyond
// that grows to n + n/4 + 1 slots. The length is never stored: it is where the first zero character
// stands. The Init operations build a text into a storage that was just constructed (a result), from
// another storage or from raw characters.
template <class Char>
class InlineStringStorage {
    using Traits = InlineStringTraits<Char>;

public:
    static constexpr int kInlineSize = 21;

    InlineStringStorage() : data(inlineBuffer), capacity(kInlineSize) { inlineBuffer[0] = 0; }
    ~InlineStringStorage() { FreeHeap(); }
    InlineStringStorage(const InlineStringStorage&) = delete;
    InlineStringStorage& operator=(const InlineStringStorage&) = delete;

    int Length() const { return Traits::Length(data); }
    int Capacity() const { return capacity; }
    Char* Data() { return data; }
    const Char* Data() const { return data; }
    // An index at or past the capacity refers to the last slot, so a write can never leave the buffer.
    Char& At(int i) {
        if (i < 0) i = 0;
        return data[i < capacity ? i : capacity - 1];
    }
    const Char& At(int i) const {
        if (i < 0) i = 0;
        return data[i < capacity ? i : capacity - 1];
    }

    // Empty text with room for n characters (the inline buffer while n < kInlineSize).
    void Init(int n);
    // Room for n characters without keeping the contents; nothing when n < capacity.
    void Reserve(int n);
    // Room for n characters keeping the contents; answers true when the buffer was replaced.
    bool Grow(int n);

    // A null text empties the string and keeps the buffer.
    void Assign(const Char* text);
    // n characters from buffer, which may lie inside this storage (then as many as it holds).
    void Assign(const Char* buffer, int n);
    // Takes other's heap buffer, or copies its inline text; other keeps its inline buffer, emptied.
    void TakeFrom(InlineStringStorage& other);
    // text may lie inside this storage.
    void Append(const Char* text, int n);
    void Append(Char c);

    // -1 when absent or when c is the zero character.
    int Find(Char c) const;
    int FindLast(Char c) const;
    // First c not inside a stretch between quote characters; -1 when none.
    int FindOutsideQuotes(Char c, Char quote) const;

    // The first n characters of text (which holds at least n); the capacity fits n.
    void InitFrom(const Char* text, int n);
    void InitLeft(const InlineStringStorage& source, int n);
    // n is taken as unsigned: a negative n gives the whole text.
    void InitRight(const InlineStringStorage& source, int n);
    // A count of 0, or more than what is left, gives everything from start to the end.
    void InitMid(const InlineStringStorage& source, int start, int count);
    // A negative n, or one past the length, gives the empty text.
    void InitDropRight(const InlineStringStorage& source, int n);
    void InitTrimLeft(const InlineStringStorage& source);
    void InitTrimRight(const InlineStringStorage& source);
    // Exactly width characters, filled on the left (toRight) or the right; a longer text keeps its last
    // (toRight) or first width characters.
    void InitAligned(const InlineStringStorage& source, int width, Char fill, bool toRight);
    void InitWithTrailingSlash(const InlineStringStorage& source);
    // A text of two or three characters whose second is '/' keeps its slash.
    void InitWithoutTrailingSlash(const InlineStringStorage& source);
    void InitRepeated(Char c, int n);
    // a then b; either may be null when its length is 0.
    void InitJoined(const Char* a, int na, const Char* b, int nb);

private:
    void FreeHeap();
    bool OnHeap() const { return data != inlineBuffer; }

    Char* data;
    int capacity;
    Char inlineBuffer[kInlineSize];
};

// Both instantiations are compiled once, in inline_string_storage.cpp.
extern template class InlineStringStorage<char>;
extern template class InlineStringStorage<wchar_t>;
