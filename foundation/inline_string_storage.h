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

// The members are defined here so that the string classes compile them inline, as they did when each
// class had its own copy.

template <class Char>
inline void InlineStringStorage<Char>::FreeHeap() {
    if (OnHeap()) delete[] data;
    data = inlineBuffer;
    capacity = kInlineSize;
}

template <class Char>
inline void InlineStringStorage<Char>::Init(int n) {
    FreeHeap();
    if (n >= kInlineSize) {
        data = new Char[n + 1];
        capacity = n + 1;
    }
    data[0] = 0;
}

template <class Char>
void InlineStringStorage<Char>::Reserve(int n) {
    if (n < capacity) return;
    FreeHeap();
    data = new Char[n + 1];
    capacity = n + 1;
    data[0] = 0;
}

template <class Char>
bool InlineStringStorage<Char>::Grow(int n) {
    if (n < capacity) return false;
    int slots = n + n / 4 + 1;
    Char* grown = new Char[slots];
    Traits::Copy(grown, data, capacity);
    if (OnHeap()) delete[] data;
    data = grown;
    capacity = slots;
    return true;
}

template <class Char>
inline void InlineStringStorage<Char>::Assign(const Char* text) {
    if (!text) {
        data[0] = 0;
        return;
    }
    int n = Traits::Length(text);
    // A source inside our own buffer is shorter than the capacity, so Reserve keeps the buffer.
    Reserve(n);
    Traits::Move(data, text, n + 1);
}

template <class Char>
void InlineStringStorage<Char>::Assign(const Char* buffer, int n) {
    if (n < 0) n = 0;
    bool inside = buffer >= data && buffer < data + capacity;
    if (inside && n > capacity - 1 - (buffer - data)) n = static_cast<int>(capacity - 1 - (buffer - data));
    if (!inside) Reserve(n);
    if (n) Traits::Move(data, buffer, n);
    data[n] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::TakeFrom(InlineStringStorage& other) {
    if (this == &other) return;
    if (other.OnHeap()) {
        FreeHeap();
        data = other.data;
        capacity = other.capacity;
        other.data = other.inlineBuffer;
        other.capacity = kInlineSize;
        other.inlineBuffer[0] = 0;
    } else {
        Assign(other.data);
    }
}

template <class Char>
void InlineStringStorage<Char>::Append(const Char* text, int n) {
    int length = Length();
    // The text may lie inside our own buffer; Grow keeps the contents, so its offset stays valid.
    bool inside = text >= data && text < data + capacity;
    long offset = inside ? text - data : 0;
    Grow(length + n);
    if (inside) text = data + offset;
    Traits::Move(data + length, text, n);
    data[length + n] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::Append(Char c) {
    int length = Length();
    Grow(length + 1);
    data[length] = c;
    data[length + 1] = 0;
}

template <class Char>
int InlineStringStorage<Char>::Find(Char c) const {
    if (c == 0) return -1;
    const Char* p = Traits::Find(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

template <class Char>
int InlineStringStorage<Char>::FindLast(Char c) const {
    if (c == 0) return -1;
    const Char* p = Traits::FindLast(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

template <class Char>
int InlineStringStorage<Char>::FindOutsideQuotes(Char c, Char quote) const {
    bool inside = false;
    for (int i = 0; i < capacity && data[i]; i++) {
        if (data[i] == quote) {
            inside = !inside;
        } else if (data[i] == c && !inside) {
            return i;
        }
    }
    return -1;
}

template <class Char>
inline void InlineStringStorage<Char>::InitFrom(const Char* text, int n) {
    Init(n);
    if (n > 0) Traits::Copy(data, text, n);
    data[n] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::InitLeft(const InlineStringStorage& source, int n) {
    int length = source.Length();
    if (n < 0) n = 0;
    if (n > length) n = length;
    InitFrom(source.data, n);
}

template <class Char>
inline void InlineStringStorage<Char>::InitRight(const InlineStringStorage& source, int n) {
    unsigned length = source.Length();
    unsigned count = static_cast<unsigned>(n);
    if (count > length) count = length;
    InitFrom(source.data + length - count, static_cast<int>(count));
}

template <class Char>
inline void InlineStringStorage<Char>::InitMid(const InlineStringStorage& source, int start, int count) {
    int length = source.Length();
    if (start < 0) start = 0;
    if (start > length) start = length;
    int rest = length - start;
    if (count <= 0 || count > rest) count = rest;
    InitFrom(source.data + start, count);
}

template <class Char>
inline void InlineStringStorage<Char>::InitDropRight(const InlineStringStorage& source, int n) {
    int length = source.Length();
    InitFrom(source.data, n < 0 || n >= length ? 0 : length - n);
}

template <class Char>
inline void InlineStringStorage<Char>::InitTrimLeft(const InlineStringStorage& source) {
    const Char* p = source.data;
    while (*p && Traits::IsSpace(*p)) p++;
    InitFrom(p, Traits::Length(p));
}

template <class Char>
inline void InlineStringStorage<Char>::InitTrimRight(const InlineStringStorage& source) {
    int n = source.Length();
    while (n > 0 && Traits::IsSpace(source.data[n - 1])) n--;
    InitFrom(source.data, n);
}

template <class Char>
inline void InlineStringStorage<Char>::InitAligned(const InlineStringStorage& source, int width, Char fill,
                                                   bool toRight) {
    if (width < 0) width = 0;
    int length = source.Length();
    Init(width);
    if (length >= width) {
        Traits::Copy(data, source.data + (toRight ? length - width : 0), width);
    } else if (toRight) {
        Traits::Fill(data, fill, width - length);
        Traits::Copy(data + width - length, source.data, length);
    } else {
        Traits::Copy(data, source.data, length);
        Traits::Fill(data + length, fill, width - length);
    }
    data[width] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::InitWithTrailingSlash(const InlineStringStorage& source) {
    int length = source.Length();
    if (length == 0 || source.data[length - 1] == '/') {
        InitFrom(source.data, length);
        return;
    }
    Init(length + 1);
    Traits::Copy(data, source.data, length);
    data[length] = '/';
    data[length + 1] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::InitWithoutTrailingSlash(const InlineStringStorage& source) {
    int length = source.Length();
    bool keep = length == 0 || source.data[length - 1] != '/' ||
                ((length == 2 || length == 3) && source.data[1] == '/');
    InitFrom(source.data, keep ? length : length - 1);
}

template <class Char>
inline void InlineStringStorage<Char>::InitRepeated(Char c, int n) {
    if (n < 0) n = 0;
    Init(n);
    Traits::Fill(data, c, n);
    data[n] = 0;
}

template <class Char>
inline void InlineStringStorage<Char>::InitJoined(const Char* a, int na, const Char* b, int nb) {
    Init(na + nb);
    if (na) Traits::Copy(data, a, na);
    if (nb) Traits::Copy(data + na, b, nb);
    data[na + nb] = 0;
}
