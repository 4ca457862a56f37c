#include "foundation/westring.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "foundation/case_fold.h"

namespace {

int TextLength(const wchar_t* text) {
    return text ? static_cast<int>(wcslen(text)) : 0;
}

bool IsWideSpace(wchar_t c) {
    return iswspace(static_cast<wint_t>(c)) != 0;
}

Westring Piece(const wchar_t* text, int n) {
    Westring result(n);
    result.Assign(text, n);
    return result;
}

}  // namespace

Westring::Westring() : data(inlineBuffer), capacity(kInlineSize) {
    inlineBuffer[0] = 0;
}

Westring::Westring(int n) : Westring() {
    Init(n);
}

Westring::Westring(const char* utf8) : Westring() {
    if (!utf8) return;
    Init(static_cast<int>(strlen(utf8)));
    DecodeUtf8(utf8);
}

Westring::Westring(const Estring& bytes) : Westring() {
    int n = bytes.Length();
    Init(n);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.Data());
    for (int i = 0; i < n; i++) data[i] = p[i];
    data[n] = 0;
}

Westring::Westring(const wchar_t* text) : Westring() {
    int n = TextLength(text);
    Init(n);
    if (text) wmemcpy(data, text, n + 1);
}

Westring::Westring(const Westring& other) : Westring() {
    int n = other.Length();
    Init(n);
    wmemcpy(data, other.data, n + 1);
}

Westring::Westring(Westring&& other) noexcept : Westring() {
    *this = static_cast<Westring&&>(other);
}

Westring::~Westring() {
    FreeHeap();
}

void Westring::FreeHeap() {
    if (OnHeap()) delete[] data;
    data = inlineBuffer;
    capacity = kInlineSize;
}

void Westring::Init(int n) {
    FreeHeap();
    if (n >= kInlineSize) {
        data = new wchar_t[n + 1];
        capacity = n + 1;
    }
    data[0] = 0;
}

Westring& Westring::operator=(const wchar_t* text) {
    if (!text) {
        data[0] = 0;
        return *this;
    }
    int n = TextLength(text);
    // A source inside our own buffer is shorter than the capacity, so Reserve keeps the buffer.
    Reserve(n);
    wmemmove(data, text, n + 1);
    return *this;
}

Westring& Westring::operator=(const Westring& other) {
    if (this != &other) *this = other.data;
    return *this;
}

Westring& Westring::operator=(Westring&& other) noexcept {
    if (this == &other) return *this;
    if (other.OnHeap()) {
        FreeHeap();
        data = other.data;
        capacity = other.capacity;
        other.data = other.inlineBuffer;
        other.capacity = kInlineSize;
        other.inlineBuffer[0] = 0;
    } else {
        *this = other.data;
    }
    return *this;
}

void Westring::Assign(const wchar_t* buffer, int n) {
    if (n < 0) n = 0;
    bool inside = buffer >= data && buffer < data + capacity;
    if (inside && n > capacity - 1 - (buffer - data)) n = static_cast<int>(capacity - 1 - (buffer - data));
    if (!inside) Reserve(n);
    if (n) wmemmove(data, buffer, n);
    data[n] = 0;
}

void Westring::Reserve(int n) {
    if (n < capacity) return;
    FreeHeap();
    data = new wchar_t[n + 1];
    capacity = n + 1;
    data[0] = 0;
}

bool Westring::Grow(int n) {
    if (n < capacity) return false;
    int slots = n + n / 4 + 1;
    wchar_t* grown = new wchar_t[slots];
    wmemcpy(grown, data, capacity);
    if (OnHeap()) delete[] data;
    data = grown;
    capacity = slots;
    return true;
}

int Westring::Length() const {
    return static_cast<int>(wcslen(data));
}

wchar_t& Westring::operator[](int i) {
    if (i < 0) i = 0;
    return data[i < capacity ? i : capacity - 1];
}

const wchar_t& Westring::operator[](int i) const {
    if (i < 0) i = 0;
    return data[i < capacity ? i : capacity - 1];
}

void Westring::Append(const wchar_t* text, int n) {
    int length = Length();
    // The text may lie inside our own buffer; Grow keeps the contents, so its offset stays valid.
    bool inside = text >= data && text < data + capacity;
    long offset = inside ? text - data : 0;
    Grow(length + n);
    if (inside) text = data + offset;
    wmemmove(data + length, text, n);
    data[length + n] = 0;
}

Westring& Westring::operator+=(wchar_t c) {
    int length = Length();
    Grow(length + 1);
    data[length] = c;
    data[length + 1] = 0;
    return *this;
}

Westring& Westring::operator+=(char c) {
    return *this += static_cast<wchar_t>(static_cast<signed char>(c));
}

Westring& Westring::operator+=(const Westring& other) {
    Append(other.data, other.Length());
    return *this;
}

bool Westring::operator==(const wchar_t* text) const {
    return wcscasecmp(data, text ? text : L"") == 0;
}
bool Westring::operator!=(const wchar_t* text) const {
    return !(*this == text);
}
bool Westring::operator==(const Westring& other) const {
    return wcscasecmp(data, other.data) == 0;
}
bool Westring::operator!=(const Westring& other) const {
    return !(*this == other);
}

Westring Westring::Left(int n) const {
    int length = Length();
    if (n < 0) n = 0;
    if (n > length) n = length;
    return Piece(data, n);
}

Westring Westring::Right(int n) const {
    unsigned length = Length();
    unsigned count = static_cast<unsigned>(n);
    if (count > length) count = length;
    return Piece(data + length - count, static_cast<int>(count));
}

Westring Westring::Mid(int start, int count) const {
    int length = Length();
    if (start < 0) start = 0;
    if (start > length) start = length;
    int rest = length - start;
    if (count <= 0 || count > rest) count = rest;
    return Piece(data + start, count);
}

Westring Westring::DropRight(int n) const {
    unsigned length = Length();
    unsigned count = static_cast<unsigned>(n);
    if (count > length) count = length;
    return Piece(data, static_cast<int>(length - count));
}

Westring Westring::TrimLeft() const {
    const wchar_t* p = data;
    while (*p && IsWideSpace(*p)) p++;
    return Westring(p);
}

Westring Westring::TrimRight() const {
    int n = Length();
    while (n > 0 && IsWideSpace(data[n - 1])) n--;
    return Piece(data, n);
}

Westring Westring::Trim() const {
    return TrimLeft().TrimRight();
}

Westring Westring::ToLower() const {
    Westring result(*this);
    for (wchar_t* p = result.data; *p; p++) *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
    return result;
}

Westring Westring::ToUpper() const {
    Westring result(*this);
    FoldString(GetCaseFoldTable(), result.data);
    return result;
}

Westring Westring::AlignRight(int width, wchar_t fill) const {
    if (width < 0) width = 0;
    int length = Length();
    Westring result(width);
    if (length >= width) {
        wmemcpy(result.data, data + length - width, width);
    } else {
        wmemset(result.data, fill, width - length);
        wmemcpy(result.data + width - length, data, length);
    }
    result.data[width] = 0;
    return result;
}

Westring Westring::AlignLeft(int width, wchar_t fill) const {
    if (width < 0) width = 0;
    int length = Length();
    Westring result(width);
    if (length >= width) {
        wmemcpy(result.data, data, width);
    } else {
        wmemcpy(result.data, data, length);
        wmemset(result.data + length, fill, width - length);
    }
    result.data[width] = 0;
    return result;
}

Westring Westring::Repeat(wchar_t c, int n) {
    if (n < 0) n = 0;
    Westring result(n);
    wmemset(result.data, c, n);
    result.data[n] = 0;
    return result;
}

Estring Westring::Narrow() const {
    int n = Length();
    Estring result(n);
    char* out = result.Data();
    for (int i = 0; i < n; i++) out[i] = static_cast<char>(data[i] & 0xFF);
    out[n] = 0;
    return result;
}

namespace {

int LastSeparator(const wchar_t* text, int length) {
    for (int i = length - 1; i >= 0; i--)
        if (text[i] == L'/' || text[i] == L'\\') return i;
    return -1;
}

}  // namespace

Westring Westring::DirectoryPart() const {
    int at = LastSeparator(data, Length());
    if (at < 0) return Westring();
    if (at == 2 && data[1] == L':') return Piece(data, 3);
    return Piece(data, at);
}

Westring Westring::FileNamePart() const {
    int length = Length();
    int at = LastSeparator(data, length);
    return Westring(data + at + 1);
}

Westring Westring::WithTrailingSlash() const {
    int length = Length();
    if (length == 0 || data[length - 1] == L'/') return *this;
    Westring result(length + 1);
    wmemcpy(result.data, data, length);
    result.data[length] = L'/';
    result.data[length + 1] = 0;
    return result;
}

Westring Westring::WithoutTrailingSlash() const {
    int length = Length();
    if (length == 0 || data[length - 1] != L'/') return *this;
    if ((length == 2 || length == 3) && data[1] == L'/') return *this;
    return Piece(data, length - 1);
}

int Westring::Find(wchar_t c) const {
    if (c == 0) return -1;
    const wchar_t* p = wcschr(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

int Westring::FindLast(wchar_t c) const {
    if (c == 0) return -1;
    const wchar_t* p = wcsrchr(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

int Westring::Find(const Westring& what) const {
    const wchar_t* p = wcsstr(data, what.data);
    return p ? static_cast<int>(p - data) : -1;
}

int Westring::Find(const Westring& what, int from) const {
    int length = Length();
    if (from < 0) from = 0;
    if (from > length) return -1;
    const wchar_t* p = wcsstr(data + from, what.data);
    return p ? static_cast<int>(p - data) : -1;
}

int Westring::FindNoCase(const Westring& what) const {
    Westring text = ToUpper();
    Westring pattern = what.ToUpper();
    return text.Find(pattern);
}

int Westring::FindNth(wchar_t c, int n) const {
    if (n <= 0 || c == 0) return -1;
    for (int i = 0; data[i]; i++)
        if (data[i] == c && --n == 0) return i;
    return -1;
}

int Westring::FindOutsideQuotes(wchar_t c) const {
    bool inside = false;
    for (int i = 0; i < capacity && data[i]; i++) {
        if (data[i] == L'"') {
            inside = !inside;
        } else if (data[i] == c && !inside) {
            return i;
        }
    }
    return -1;
}

bool Westring::ReplaceFirst(const Westring& what, const Westring& by) {
    if (what.Length() == 0) return false;
    int at = Find(what);
    if (at < 0) return false;
    *this = Left(at) + by + Westring(data + at + what.Length());
    return true;
}

bool Westring::ReplaceAll(const Westring& what, const Westring& by) {
    int whatLength = what.Length();
    if (whatLength == 0) return false;
    int at = Find(what);
    if (at < 0) return false;
    int byLength = by.Length();
    while (at >= 0) {
        *this = Left(at) + by + Westring(data + at + whatLength);
        at = Find(what, at + byLength);
    }
    return true;
}

Estring Westring::ToUtf8() const {
    int length = Length();
    Estring result(length + length / 4);
    int n = 0;
    for (const wchar_t* p = data; *p; p++) {
        result.Grow(n + 4);
        char* out = result.Data() + n;
        int32_t v = *p;
        if (v < 0x80) {
            // Negative values are bytes that were widened as signed or failed to decode.
            out[0] = static_cast<char>(v & 0xFF);
            n += 1;
        } else if (v <= 0x7FF) {
            out[0] = static_cast<char>(0xC0 | v >> 6);
            out[1] = static_cast<char>(0x80 | (v & 0x3F));
            n += 2;
        } else if (v <= 0xFFFF) {
            out[0] = static_cast<char>(0xE0 | v >> 12);
            out[1] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out[2] = static_cast<char>(0x80 | (v & 0x3F));
            n += 3;
        } else {
            out[0] = static_cast<char>(0xF0 | v >> 18);
            out[1] = static_cast<char>(0x80 | (v >> 12 & 0x3F));
            out[2] = static_cast<char>(0x80 | (v >> 6 & 0x3F));
            out[3] = static_cast<char>(0x80 | (v & 0x3F));
            n += 4;
        }
        // A byte 0 from a widened NUL would end the text anyway.
        if (out[0] == 0) break;
    }
    result.Data()[n] = 0;
    return result;
}

namespace {

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length of the valid sequence that starts at p (1 to 4), or 0 when the lead byte is not the start of a
// shortest-form sequence of a scalar value. The bytes behind the lead are read only while they are
// continuation bytes, so the terminating NUL is never passed.
int ValidSequence(const unsigned char* p, uint32_t* value) {
    unsigned char a = p[0];
    if (a < 0x80) {
        *value = a;
        return 1;
    }
    unsigned char low = 0x80, high = 0xBF;
    int length;
    uint32_t v;
    if (a >= 0xC2 && a <= 0xDF) {
        length = 2;
        v = a & 0x1F;
    } else if (a >= 0xE0 && a <= 0xEF) {
        length = 3;
        v = a & 0x0F;
        if (a == 0xE0) low = 0xA0;   // over-long
        if (a == 0xED) high = 0x9F;  // surrogates
    } else if (a >= 0xF0 && a <= 0xF4) {
        length = 4;
        v = a & 0x07;
        if (a == 0xF0) low = 0x90;   // over-long
        if (a == 0xF4) high = 0x8F;  // above 0x10FFFF
    } else {
        return 0;
    }
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 1; i < length; i++) {
        if (!IsContinuation(p[i])) return 0;
        v = v << 6 | (p[i] & 0x3F);
    }
    *value = v;
    return length;
}

}  // namespace

bool Westring::DecodeUtf8(const char* utf8) {
    bool valid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    int k = 0;
    while (*p) {
        if (k + 1 >= capacity) Grow(k + 1);
        uint32_t value;
        int length = ValidSequence(p, &value);
        if (length == 0) {
            data[k++] = static_cast<wchar_t>(0xFFFFFF00u | *p);
            valid = false;
            p++;
        } else {
            data[k++] = static_cast<wchar_t>(value);
            p += length;
        }
    }
    data[k] = 0;
    return valid;
}

Westring operator+(const Westring& a, const wchar_t* b) {
    int na = a.Length(), nb = b ? static_cast<int>(wcslen(b)) : 0;
    Westring result(na + nb);
    wmemcpy(result.Data(), a.Data(), na);
    if (nb) wmemcpy(result.Data() + na, b, nb);
    result.Data()[na + nb] = 0;
    return result;
}

Westring operator+(const wchar_t* a, const Westring& b) {
    int na = a ? static_cast<int>(wcslen(a)) : 0, nb = b.Length();
    Westring result(na + nb);
    if (na) wmemcpy(result.Data(), a, na);
    wmemcpy(result.Data() + na, b.Data(), nb);
    result.Data()[na + nb] = 0;
    return result;
}

Westring operator+(const Westring& a, const Westring& b) {
    return a + b.Data();
}
