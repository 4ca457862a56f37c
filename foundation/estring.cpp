#include "foundation/estring.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int TextLength(const char* text) {
    return text ? static_cast<int>(strlen(text)) : 0;
}

bool IsSpace(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

Estring::Estring() : data(inlineBuffer), capacity(kInlineSize) {
    inlineBuffer[0] = 0;
}

Estring::Estring(int n) : Estring() {
    if (n >= kInlineSize) {
        data = new char[n + 1];
        capacity = n + 1;
        data[0] = 0;
    }
}

Estring::Estring(const char* text) : Estring(TextLength(text)) {
    if (text) memcpy(data, text, strlen(text) + 1);
}

Estring::Estring(const Estring& other) : Estring(other.Length()) {
    strcpy(data, other.data);
}

Estring::Estring(Estring&& other) noexcept : Estring() {
    *this = static_cast<Estring&&>(other);
}

Estring::~Estring() {
    FreeHeap();
}

void Estring::FreeHeap() {
    if (OnHeap()) delete[] data;
    data = inlineBuffer;
    capacity = kInlineSize;
}

Estring& Estring::operator=(const char* text) {
    if (!text) {
        data[0] = 0;
        return *this;
    }
    int n = TextLength(text);
    // A source inside our own buffer is shorter than the capacity, so Reserve keeps the buffer.
    Reserve(n);
    memmove(data, text, n + 1);
    return *this;
}

Estring& Estring::operator=(const Estring& other) {
    if (this != &other) *this = other.data;
    return *this;
}

Estring& Estring::operator=(Estring&& other) noexcept {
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

void Estring::Reserve(int n) {
    if (n < capacity) return;
    FreeHeap();
    data = new char[n + 1];
    capacity = n + 1;
    data[0] = 0;
}

bool Estring::Grow(int n) {
    if (n < capacity) return false;
    int slots = n + n / 4 + 1;
    char* grown = new char[slots];
    memcpy(grown, data, capacity);
    if (OnHeap()) delete[] data;
    data = grown;
    capacity = slots;
    return true;
}

int Estring::Length() const {
    return static_cast<int>(strlen(data));
}

char& Estring::operator[](int i) {
    if (i < 0) i = 0;
    return data[i < capacity ? i : capacity - 1];
}

const char& Estring::operator[](int i) const {
    if (i < 0) i = 0;
    return data[i < capacity ? i : capacity - 1];
}

void Estring::Append(const char* text, int n) {
    int length = Length();
    // The text may lie inside our own buffer; Grow keeps the contents, so its offset stays valid.
    bool inside = text >= data && text < data + capacity;
    long offset = inside ? text - data : 0;
    Grow(length + n);
    if (inside) text = data + offset;
    memmove(data + length, text, n);
    data[length + n] = 0;
}

Estring& Estring::operator+=(char c) {
    int length = Length();
    Grow(length + 1);
    data[length] = c;
    data[length + 1] = 0;
    return *this;
}

Estring& Estring::operator+=(const char* text) {
    if (text) Append(text, TextLength(text));
    return *this;
}

Estring& Estring::operator+=(const Estring& other) {
    Append(other.data, other.Length());
    return *this;
}

bool Estring::operator==(const char* text) const {
    return strcasecmp(data, text ? text : "") == 0;
}
bool Estring::operator!=(const char* text) const {
    return strcasecmp(data, text ? text : "") != 0;
}
bool Estring::operator<(const char* text) const {
    return strcasecmp(data, text ? text : "") < 0;
}
bool Estring::operator<=(const char* text) const {
    return strcasecmp(data, text ? text : "") <= 0;
}
bool Estring::operator>(const char* text) const {
    return strcasecmp(data, text ? text : "") > 0;
}
bool Estring::operator>=(const char* text) const {
    return strcasecmp(data, text ? text : "") >= 0;
}
bool Estring::operator==(const Estring& other) const {
    return strcasecmp(data, other.data) == 0;
}
bool Estring::operator!=(const Estring& other) const {
    return strcasecmp(data, other.data) != 0;
}
bool Estring::operator<(const Estring& other) const {
    return strcasecmp(data, other.data) < 0;
}
bool Estring::operator<=(const Estring& other) const {
    return strcasecmp(data, other.data) <= 0;
}
bool Estring::operator>(const Estring& other) const {
    return strcasecmp(data, other.data) > 0;
}
bool Estring::operator>=(const Estring& other) const {
    return strcasecmp(data, other.data) >= 0;
}

namespace {

Estring Piece(const char* text, int n) {
    Estring result(n);
    memcpy(result.Data(), text, n);
    result.Data()[n] = 0;
    return result;
}

}  // namespace

Estring Estring::Left(int n) const {
    int length = Length();
    if (n < 0) n = 0;
    if (n > length) n = length;
    return Piece(data, n);
}

Estring Estring::Right(int n) const {
    unsigned length = Length();
    unsigned count = static_cast<unsigned>(n);
    if (count > length) count = length;
    return Piece(data + length - count, static_cast<int>(count));
}

Estring Estring::Mid(int start, int count) const {
    int length = Length();
    if (start < 0) start = 0;
    if (start > length) start = length;
    int rest = length - start;
    if (count <= 0 || count > rest) count = rest;
    return Piece(data + start, count);
}

Estring Estring::DropRight(int n) const {
    int length = Length();
    if (n < 0 || n >= length) return Estring();
    return Piece(data, length - n);
}

Estring Estring::TrimLeft() const {
    const char* p = data;
    while (*p && IsSpace(*p)) p++;
    return Estring(p);
}

Estring Estring::TrimRight() const {
    int n = Length();
    while (n > 0 && IsSpace(data[n - 1])) n--;
    return Piece(data, n);
}

Estring Estring::Trim() const {
    return TrimLeft().TrimRight();
}

Estring Estring::AlignRight(int width, char fill) const {
    if (width < 0) width = 0;
    int length = Length();
    Estring result(width);
    if (length >= width) {
        memcpy(result.data, data + length - width, width);
    } else {
        memset(result.data, fill, width - length);
        memcpy(result.data + width - length, data, length);
    }
    result.data[width] = 0;
    return result;
}

Estring Estring::AlignLeft(int width, char fill) const {
    if (width < 0) width = 0;
    int length = Length();
    Estring result(width);
    if (length >= width) {
        memcpy(result.data, data, width);
    } else {
        memcpy(result.data, data, length);
        memset(result.data + length, fill, width - length);
    }
    result.data[width] = 0;
    return result;
}

Estring Estring::WithTrailingSlash() const {
    int length = Length();
    if (length == 0 || data[length - 1] == '/') return *this;
    Estring result(length + 1);
    memcpy(result.data, data, length);
    result.data[length] = '/';
    result.data[length + 1] = 0;
    return result;
}

Estring Estring::WithoutTrailingSlash() const {
    int length = Length();
    if (length == 0 || data[length - 1] != '/') return *this;
    if ((length == 2 || length == 3) && data[1] == '/') return *this;
    return Piece(data, length - 1);
}

Estring Estring::Repeat(char c, int n) {
    if (n < 0) n = 0;
    Estring result(n);
    memset(result.data, c, n);
    result.data[n] = 0;
    return result;
}

int Estring::Find(char c) const {
    if (c == 0) return -1;
    const char* p = strchr(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

int Estring::FindLast(char c) const {
    if (c == 0) return -1;
    const char* p = strrchr(data, c);
    return p ? static_cast<int>(p - data) : -1;
}

int Estring::FindOutsideQuotes(char c, char quote) const {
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

int Estring::FindOutsideQuotes(char c) const {
    return FindOutsideQuotes(c, '"');
}

Estring Estring::FromLong(long value) {
    return Format("%ld", value);
}

Estring Estring::FromInt64(int64_t value, int radix) {
    if (radix < 2 || radix > 36) radix = 10;
    // Unsigned negation gives the magnitude of every value, the most negative one included.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // 64 binary digits, a sign and the NUL.
    char buffer[66];
    int at = sizeof buffer - 1;
    buffer[at] = 0;
    do {
        unsigned r = static_cast<unsigned>(magnitude % radix);
        buffer[--at] = static_cast<char>(r < 10 ? '0' + r : 'A' + r - 10);
        magnitude /= radix;
    } while (magnitude != 0);
    if (value < 0) buffer[--at] = '-';
    return Estring(buffer + at);
}

Estring Estring::FromField(const char* field, int length) {
    if (!field || length <= 0) return Estring();
    const void* nul = memchr(field, 0, length);
    int n = nul ? static_cast<int>(static_cast<const char*>(nul) - field) : length;
    return Piece(field, n).TrimRight();
}

Estring Estring::Format(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) buffer[0] = 0;
    return Estring(buffer);
}

Estring Estring::ExpandTabs(const char* text, int width) {
    if (!text) return Estring();
    if (width < 1) width = 1;
    int tabs = 0;
    for (const char* p = text; *p; p++) tabs += *p == '\t';
    int length = TextLength(text);
    Estring result(length + tabs * (width - 1));
    int column = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '\t') {
            int blanks = width - column % width;
            memset(result.data + column, ' ', blanks);
            column += blanks;
        } else {
            result.data[column++] = *p;
        }
    }
    result.data[column] = 0;
    return result;
}

Estring operator+(const Estring& a, const char* b) {
    int na = a.Length(), nb = b ? static_cast<int>(strlen(b)) : 0;
    Estring result(na + nb);
    memcpy(result.Data(), a.Data(), na);
    if (nb) memcpy(result.Data() + na, b, nb);
    result.Data()[na + nb] = 0;
    return result;
}

Estring operator+(const char* a, const Estring& b) {
    int na = a ? static_cast<int>(strlen(a)) : 0, nb = b.Length();
    Estring result(na + nb);
    if (na) memcpy(result.Data(), a, na);
    memcpy(result.Data() + na, b.Data(), nb);
    result.Data()[na + nb] = 0;
    return result;
}

Estring operator+(const Estring& a, const Estring& b) {
    return a + b.Data();
}

Estring PlainErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return Estring(text).TrimRight();
}
