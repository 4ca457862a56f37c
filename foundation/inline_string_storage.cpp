/*
 * Manages the memory and text of a zero-terminated string that sits in a buffer inside the object
 * while short and in a heap array when longer. The data pointer leads to whichever is in use, and
 * capacity counts its slots, terminator included. The Init functions discard the old text and
 * build a new one, so their source must not lie in the same object. Assign and Append work on the
 * existing buffer and accept text from inside it. Reserve and Grow both make room, but only Grow
 * keeps the contents.
 */
#include "foundation/inline_string_storage.h"

// Writes no terminator, so the inline buffer may still hold old text; the caller must store new
// contents afterwards.
template <class Char>
void InlineStringStorage<Char>::FreeHeap() {
    if (OnHeap()) delete[] data;
    data = inlineBuffer;
    capacity = kInlineSize;
}

template <class Char>
void InlineStringStorage<Char>::Init(int n) {
    FreeHeap();
    // n leaves out the terminator, so a text of kInlineSize - 1 characters is the longest that
    // stays inline.
    if (n >= kInlineSize) {
        data = new Char[n + 1];
        capacity = n + 1;
    }
    data[0] = 0;
}

// When the buffer is large enough the text stays as it is; otherwise it is lost and the string
// becomes empty.
template <class Char>
void InlineStringStorage<Char>::Reserve(int n) {
    if (n < capacity) return;
    FreeHeap();
    data = new Char[n + 1];
    capacity = n + 1;
    data[0] = 0;
}

// Returns true when the text has moved, which makes earlier pointers into a heap buffer invalid.
template <class Char>
bool InlineStringStorage<Char>::Grow(int n) {
    if (n < capacity) return false;
    // A quarter more than asked for, so that repeated appends do not reallocate each time: n = 100
    // gives 126 slots.
    int slots = n + n / 4 + 1;
    Char* grown = new Char[slots];
    // Copies all the old slots, not just those up to the terminator. They fit, because slots is
    // greater than n and n is at least capacity.
    Traits::Copy(grown, data, capacity);
    if (OnHeap()) delete[] data;
    data = grown;
    capacity = slots;
    return true;
}

template <class Char>
void InlineStringStorage<Char>::Assign(const Char* text) {
    if (!text) {
        data[0] = 0;
        return;
    }
    int n = Traits::Length(text);
    // A source inside our own buffer is shorter than the capacity, so Reserve keeps the buffer.
    Reserve(n);
    // The count includes the terminator. Source and destination may overlap here.
    Traits::Move(data, text, n + 1);
}

template <class Char>
void InlineStringStorage<Char>::Assign(const Char* buffer, int n) {
    if (n < 0) n = 0;
    bool inside = buffer >= data && buffer < data + capacity;
    // A source inside the buffer is cut so that text and terminator fit without reallocating: with
    // capacity 16 and a start at offset 10, at most 5 characters are taken.
    if (inside && n > capacity - 1 - (buffer - data)) n = static_cast<int>(capacity - 1 - (buffer - data));
    // Skipped for an inside source, since Reserve could free the very memory that is to be copied.
    if (!inside) Reserve(n);
    if (n) Traits::Move(data, buffer, n);
    data[n] = 0;
}

template <class Char>
void InlineStringStorage<Char>::TakeFrom(InlineStringStorage& other) {
    // Without this test FreeHeap would delete the block that is about to be taken over.
    if (this == &other) return;
    // A heap block changes owner and leaves the other string empty. Inline text cannot be handed
    // over, since it is part of the other object, so it is copied and the other string keeps it.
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
    // Grow may have deleted the old block, so the pointer is rebuilt from the offset. This lets a
    // string be appended to itself.
    if (inside) text = data + offset;
    Traits::Move(data + length, text, n);
    data[length + n] = 0;
}

// The character comes by value, so it may be taken from this string even if Grow replaces the
// buffer.
template <class Char>
void InlineStringStorage<Char>::Append(Char c) {
    int length = Length();
    Grow(length + 1);
    data[length] = c;
    data[length + 1] = 0;
}

template <class Char>
int InlineStringStorage<Char>::Find(Char c) const {
    // A search for zero would otherwise find the terminator and return the length as if it were a
    // match.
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

// Each quote character switches the state, and an unclosed one hides the rest of the text. In
// "b,c",d with the double quote as quote, the comma at 2 is skipped and the one at 5 is returned.
// The quote character itself cannot be found.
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

// Init may free the old block before the copy, so text must not point into this object. Callers
// pass n already limited to zero or more.
template <class Char>
void InlineStringStorage<Char>::InitFrom(const Char* text, int n) {
    Init(n);
    if (n > 0) Traits::Copy(data, text, n);
    data[n] = 0;
}

template <class Char>
void InlineStringStorage<Char>::InitLeft(const InlineStringStorage& source, int n) {
    int length = source.Length();
    if (n < 0) n = 0;
    if (n > length) n = length;
    InitFrom(source.data, n);
}

// A negative n turns into a huge unsigned number and so takes the whole source. From "abcdef", 2
// takes "ef".
template <class Char>
void InlineStringStorage<Char>::InitRight(const InlineStringStorage& source, int n) {
    unsigned length = source.Length();
    unsigned count = static_cast<unsigned>(n);
    if (count > length) count = length;
    InitFrom(source.data + length - count, static_cast<int>(count));
}

template <class Char>
void InlineStringStorage<Char>::InitMid(const InlineStringStorage& source, int start, int count) {
    int length = source.Length();
    if (start < 0) start = 0;
    if (start > length) start = length;
    int rest = length - start;
    // A count of zero or less means everything from start on: for "abcdef" and start 2, count 0
    // gives "cdef" and count 3 gives "cde".
    if (count <= 0 || count > rest) count = rest;
    InitFrom(source.data + start, count);
}

// A negative n gives an empty string, as does one that reaches the length; "abcdef" with 2 gives
// "abcd".
template <class Char>
void InlineStringStorage<Char>::InitDropRight(const InlineStringStorage& source, int n) {
    int length = source.Length();
    InitFrom(source.data, n < 0 || n >= length ? 0 : length - n);
}

template <class Char>
void InlineStringStorage<Char>::InitTrimLeft(const InlineStringStorage& source) {
    const Char* p = source.data;
    while (*p && Traits::IsSpace(*p)) p++;
    InitFrom(p, Traits::Length(p));
}

template <class Char>
void InlineStringStorage<Char>::InitTrimRight(const InlineStringStorage& source) {
    int n = source.Length();
    while (n > 0 && Traits::IsSpace(source.data[n - 1])) n--;
    InitFrom(source.data, n);
}

// The result has exactly width characters. "abc" in 5 is padded in front when toRight is set and
// behind otherwise. "abcdefg" in 3 is cut to "efg" with toRight and to "abc" without.
template <class Char>
void InlineStringStorage<Char>::InitAligned(const InlineStringStorage& source, int width, Char fill,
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
void InlineStringStorage<Char>::InitWithTrailingSlash(const InlineStringStorage& source) {
    int length = source.Length();
    // An empty path stays empty, because a slash added to it would name the root directory.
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
void InlineStringStorage<Char>::InitWithoutTrailingSlash(const InlineStringStorage& source) {
    int length = source.Length();
    bool keep = length == 0 || source.data[length - 1] != '/' ||
                ((length == 2 || length == 3) && source.data[1] == '/');
    InitFrom(source.data, keep ? length : length - 1);
}

template <class Char>
void InlineStringStorage<Char>::InitRepeated(Char c, int n) {
    if (n < 0) n = 0;
    Init(n);
    Traits::Fill(data, c, n);
    data[n] = 0;
}

// Both parts must lie outside this object, since Init discards its buffer first. A part of length
// 0 is not read, so its pointer may be null.
template <class Char>
void InlineStringStorage<Char>::InitJoined(const Char* a, int na, const Char* b, int nb) {
    Init(na + nb);
    if (na) Traits::Copy(data, a, na);
    if (nb) Traits::Copy(data + na, b, nb);
    data[na + nb] = 0;
}

// The member definitions are in a source file, so another character type needs its own line here
// or it will not link.
template class InlineStringStorage<char>;
template class InlineStringStorage<wchar_t>;
