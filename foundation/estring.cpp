/*
 * Puts a string interface over a storage member that does the buffer work. A method that returns a
 * new string mostly starts from an empty result and lets one of the storage's Init calls fill it,
 * so the operands stay as they were. Comparisons go through strcasecmp, so equality and order both
 * ignore case. Number, format and error texts are first built in a fixed stack buffer, while tab
 * expansion writes straight into a result sized beforehand.
 */
#include "foundation/estring.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Null counts as length 0, so the constructor and the joins can take a null pointer without a test
// of their own.
int TextLength(const char* text) {
    return text ? static_cast<int>(strlen(text)) : 0;
}

}  // namespace

Estring::Estring() = default;

Estring::Estring(int n) {
    storage.Init(n);
}

Estring::Estring(const char* text) {
    storage.InitFrom(text, TextLength(text));
}

Estring::Estring(const Estring& other) {
    storage.InitFrom(other.Data(), other.Length());
}

Estring::Estring(Estring&& other) noexcept {
    storage.TakeFrom(other.storage);
}

Estring::~Estring() = default;

Estring& Estring::operator=(const char* text) {
    storage.Assign(text);
    return *this;
}

Estring& Estring::operator=(const Estring& other) {
    // Self-assignment is skipped because source and destination would be the same buffer.
    if (this != &other) storage.Assign(other.Data());
    return *this;
}

Estring& Estring::operator=(Estring&& other) noexcept {
    storage.TakeFrom(other.storage);
    return *this;
}

void Estring::Reserve(int n) {
    storage.Reserve(n);
}

bool Estring::Grow(int n) {
    return storage.Grow(n);
}

Estring& Estring::operator+=(char c) {
    storage.Append(c);
    return *this;
}

Estring& Estring::operator+=(const char* text) {
    if (text) storage.Append(text, TextLength(text));
    return *this;
}

Estring& Estring::operator+=(const Estring& other) {
    storage.Append(other.Data(), other.Length());
    return *this;
}

// Null compares like an empty string, as strcasecmp needs two valid pointers. "Path" equals "PATH"
// here; code that must tell spellings apart has to compare Data() with strcmp, as
// Environment::CompareKeys does.
bool Estring::operator==(const char* text) const {
    return strcasecmp(Data(), text ? text : "") == 0;
}
bool Estring::operator!=(const char* text) const {
    return strcasecmp(Data(), text ? text : "") != 0;
}
bool Estring::operator<(const char* text) const {
    return strcasecmp(Data(), text ? text : "") < 0;
}
bool Estring::operator<=(const char* text) const {
    return strcasecmp(Data(), text ? text : "") <= 0;
}
bool Estring::operator>(const char* text) const {
    return strcasecmp(Data(), text ? text : "") > 0;
}
bool Estring::operator>=(const char* text) const {
    return strcasecmp(Data(), text ? text : "") >= 0;
}
bool Estring::operator==(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) == 0;
}
bool Estring::operator!=(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) != 0;
}
bool Estring::operator<(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) < 0;
}
bool Estring::operator<=(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) <= 0;
}
bool Estring::operator>(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) > 0;
}
bool Estring::operator>=(const Estring& other) const {
    return strcasecmp(Data(), other.Data()) >= 0;
}

Estring Estring::Left(int n) const {
    Estring result;
    result.storage.InitLeft(storage, n);
    return result;
}

Estring Estring::Right(int n) const {
    Estring result;
    result.storage.InitRight(storage, n);
    return result;
}

Estring Estring::Mid(int start, int count) const {
    Estring result;
    result.storage.InitMid(storage, start, count);
    return result;
}

Estring Estring::DropRight(int n) const {
    Estring result;
    result.storage.InitDropRight(storage, n);
    return result;
}

Estring Estring::TrimLeft() const {
    Estring result;
    result.storage.InitTrimLeft(storage);
    return result;
}

Estring Estring::TrimRight() const {
    Estring result;
    result.storage.InitTrimRight(storage);
    return result;
}

Estring Estring::Trim() const {
    return TrimLeft().TrimRight();
}

Estring Estring::AlignRight(int width, char fill) const {
    Estring result;
    result.storage.InitAligned(storage, width, fill, true);
    return result;
}

Estring Estring::AlignLeft(int width, char fill) const {
    Estring result;
    result.storage.InitAligned(storage, width, fill, false);
    return result;
}

Estring Estring::WithTrailingSlash() const {
    Estring result;
    result.storage.InitWithTrailingSlash(storage);
    return result;
}

Estring Estring::WithoutTrailingSlash() const {
    Estring result;
    result.storage.InitWithoutTrailingSlash(storage);
    return result;
}

Estring Estring::Repeat(char c, int n) {
    Estring result;
    result.storage.InitRepeated(c, n);
    return result;
}

int Estring::Find(char c) const {
    return storage.Find(c);
}

int Estring::FindLast(char c) const {
    return storage.FindLast(c);
}

int Estring::FindOutsideQuotes(char c, char quote) const {
    return storage.FindOutsideQuotes(c, quote);
}

int Estring::FindOutsideQuotes(char c) const {
    return FindOutsideQuotes(c, '"');
}

Estring Estring::FromLong(long value) {
    return Format("%ld", value);
}

Estring Estring::FromInt64(int64_t value, int radix) {
    // The digits 0-9 and A-Z reach up to base 36. Below 2 the loop could not work: radix 1 would
    // never shrink the magnitude and 0 would divide by zero.
    if (radix < 2 || radix > 36) radix = 10;
    // Unsigned negation gives the magnitude of every value, the most negative one included.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // 64 binary digits, a sign and the NUL.
    char buffer[66];
    // Division yields the lowest digit first, so the text is written backwards from the end of the
    // buffer. For -255 in radix 16 the loop stores F, then F, the sign goes in front, and buffer +
    // at points to "-FF".
    int at = sizeof buffer - 1;
    buffer[at] = 0;
    // The test comes after the body so that zero still produces one digit, "0".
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
    // A field that fills its whole width has no NUL, so the search is bounded by length instead of
    // using strlen. With length 5, the bytes A B NUL X Y give "AB"; what follows the NUL is
    // ignored.
    const void* nul = memchr(field, 0, length);
    Estring piece;
    piece.storage.InitFrom(field, nul ? static_cast<int>(static_cast<const char*>(nul) - field) : length);
    return piece.TrimRight();
}

Estring Estring::Format(const char* format, ...) {
    // Limits every result to 1023 bytes: vsnprintf cuts longer text and still terminates it.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // After a failed conversion the buffer's content can't be relied on, so the result becomes
    // empty.
    if (n < 0) buffer[0] = 0;
    return Estring(buffer);
}

Estring Estring::ExpandTabs(const char* text, int width) {
    if (!text) return Estring();
    if (width < 1) width = 1;
    int tabs = 0;
    for (const char* p = text; *p; p++) tabs += *p == '\t';
    int length = TextLength(text);
    // Upper bound for the result: each tab is already counted once in length and adds at most
    // width - 1 more. "a", tab, "b" with width 4 asks for 3 + 1 * 3 = 6 and uses 5.
    Estring result(length + tabs * (width - 1));
    int column = 0;
    for (const char* p = text; *p; p++) {
        if (*p == '\t') {
            // Fills up to the next multiple of width: 3 blanks from column 1 with width 4, but a
            // full 4 from column 4. Columns are bytes, so a multi-byte character advances by more
            // than one.
            int blanks = width - column % width;
            memset(result.Data() + column, ' ', blanks);
            column += blanks;
        } else {
            result.Data()[column++] = *p;
        }
    }
    // The loop writes through Data() without a terminator, so the end is set here, at the length
    // really used.
    result.Data()[column] = 0;
    return result;
}

Estring operator+(const Estring& a, const char* b) {
    Estring result;
    result.storage.InitJoined(a.Data(), a.Length(), b, TextLength(b));
    return result;
}

Estring operator+(const char* a, const Estring& b) {
    Estring result;
    result.storage.InitJoined(a, TextLength(a), b.Data(), b.Length());
    return result;
}

Estring operator+(const Estring& a, const Estring& b) {
    // Passes b as a plain pointer, so its length is measured again up to its first NUL.
    return a + b.Data();
}

Estring PlainErrorText(int error) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = strerror_r(error, buffer, sizeof buffer);
    return Estring(text).TrimRight();
}
