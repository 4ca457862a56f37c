/*
 * Implements a wide string that leaves its memory to one storage object, and converts between
 * 32-bit characters and bytes. Slicing, trimming, aligning and joining build a new text and leave
 * their operands alone, while assignment, appending, replacing and decoding change the object
 * itself. Both decoders rest on ValidSequence and turn a byte it rejects into a marker value that
 * ToUtf8 writes back as that byte. Searches read Data() up to the terminating zero, so code that
 * fills the buffer directly must write one.
 */
#include "foundation/westring.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "foundation/case_fold.h"

namespace {

// A null pointer counts as length 0, because wcslen needs a real one; the pointer constructor and
// both joins rely on this.
int TextLength(const wchar_t* text) {
    return text ? static_cast<int>(wcslen(text)) : 0;
}

}  // namespace

Westring::Westring() = default;

Westring::Westring(int n) {
    storage.Init(n);
}

// Null returns before strlen and leaves the default storage. The decoder's verdict on validity is
// dropped here, so a caller who needs it must call DecodeUtf8 itself.
Westring::Westring(const char* utf8) {
    if (!utf8) return;
    storage.Init(static_cast<int>(strlen(utf8)));
    DecodeUtf8(utf8);
}

Westring::Westring(const Estring& bytes) {
    int n = bytes.Length();
    storage.Init(n);
    wchar_t* data = Data();
    // Read as unsigned, so that byte 0xE9 becomes 233 and not a negative value where char is
    // signed.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.Data());
    for (int i = 0; i < n; i++) data[i] = p[i];
    data[n] = 0;
}

Westring::Westring(const wchar_t* text) {
    storage.InitFrom(text, TextLength(text));
}

Westring::Westring(const Westring& other) {
    storage.InitFrom(other.Data(), other.Length());
}

Westring::Westring(Westring&& other) noexcept {
    storage.TakeFrom(other.storage);
}

Westring::~Westring() = default;

Westring& Westring::operator=(const wchar_t* text) {
    storage.Assign(text);
    return *this;
}

Westring& Westring::operator=(const Westring& other) {
    // Self-assignment is skipped, since the storage would otherwise get its own buffer as the
    // source.
    if (this != &other) storage.Assign(other.Data());
    return *this;
}

Westring& Westring::operator=(Westring&& other) noexcept {
    storage.TakeFrom(other.storage);
    return *this;
}

void Westring::Init(int n) {
    storage.Init(n);
}

void Westring::Assign(const wchar_t* buffer, int n) {
    storage.Assign(buffer, n);
}

void Westring::Reserve(int n) {
    storage.Reserve(n);
}

bool Westring::Grow(int n) {
    return storage.Grow(n);
}

Westring& Westring::operator+=(wchar_t c) {
    storage.Append(c);
    return *this;
}

Westring& Westring::operator+=(char c) {
    // The step through signed char gives the same result where plain char is unsigned: 0xE9
    // becomes -23, which is 0xFFFFFFE9.
    return *this += static_cast<wchar_t>(static_cast<signed char>(c));
}

Westring& Westring::operator+=(const Westring& other) {
    storage.Append(other.Data(), other.Length());
    return *this;
}

// A null pointer compares like the empty text.
bool Westring::operator==(const wchar_t* text) const {
    return wcscasecmp(Data(), text ? text : L"") == 0;
}
bool Westring::operator!=(const wchar_t* text) const {
    return !(*this == text);
}
bool Westring::operator==(const Westring& other) const {
    return wcscasecmp(Data(), other.Data()) == 0;
}
bool Westring::operator!=(const Westring& other) const {
    return !(*this == other);
}

Westring Westring::Left(int n) const {
    Westring result;
    result.storage.InitLeft(storage, n);
    return result;
}

Westring Westring::Right(int n) const {
    Westring result;
    result.storage.InitRight(storage, n);
    return result;
}

Westring Westring::Mid(int start, int count) const {
    Westring result;
    result.storage.InitMid(storage, start, count);
    return result;
}

Westring Westring::DropRight(int n) const {
    Westring result;
    result.storage.InitDropRight(storage, n);
    return result;
}

Westring Westring::TrimLeft() const {
    Westring result;
    result.storage.InitTrimLeft(storage);
    return result;
}

Westring Westring::TrimRight() const {
    Westring result;
    result.storage.InitTrimRight(storage);
    return result;
}

Westring Westring::Trim() const {
    return TrimLeft().TrimRight();
}

// Uses towlower, which follows the current C locale, while ToUpper uses the case-fold table; the
// two need not undo each other.
Westring Westring::ToLower() const {
    Westring result(*this);
    for (wchar_t* p = result.Data(); *p; p++) *p = static_cast<wchar_t>(towlower(static_cast<wint_t>(*p)));
    return result;
}

Westring Westring::ToUpper() const {
    Westring result(*this);
    FoldString(GetCaseFoldTable(), result.Data());
    return result;
}

Westring Westring::AlignRight(int width, wchar_t fill) const {
    Westring result;
    result.storage.InitAligned(storage, width, fill, true);
    return result;
}

Westring Westring::AlignLeft(int width, wchar_t fill) const {
    Westring result;
    result.storage.InitAligned(storage, width, fill, false);
    return result;
}

Westring Westring::Repeat(wchar_t c, int n) {
    Westring result;
    result.storage.InitRepeated(c, n);
    return result;
}

// Loses information above 0xFF: U+20AC becomes the byte 0xAC, and U+0100 becomes a zero byte
// inside the result. Marker values such as 0xFFFFFFE9 give back their byte 0xE9.
Estring Westring::Narrow() const {
    int n = Length();
    Estring result(n);
    char* out = result.Data();
    for (int i = 0; i < n; i++) out[i] = static_cast<char>(Data()[i] & 0xFF);
    out[n] = 0;
    return result;
}

namespace {

// Only '/' separates: a backslash is an ordinary character of a Linux file name.
int LastSeparator(const wchar_t* text, int length) {
    for (int i = length - 1; i >= 0; i--)
        if (text[i] == L'/') return i;
    // FileNamePart adds 1 to this, so a text without a separator is taken whole from index 0.
    return -1;
}

}  // namespace

Westring Westring::DirectoryPart() const {
    int at = LastSeparator(Data(), Length());
    if (at < 0) return Westring();
    // Keeps the slash after a drive-like prefix: "C:/x" gives "C:/", where the general rule below
    // would give "C:".
    if (at == 2 && Data()[1] == L':') return Left(3);
    return Left(at);
}

Westring Westring::FileNamePart() const {
    int length = Length();
    int at = LastSeparator(Data(), length);
    return Westring(Data() + at + 1);
}

Westring Westring::WithTrailingSlash() const {
    Westring result;
    result.storage.InitWithTrailingSlash(storage);
    return result;
}

Westring Westring::WithoutTrailingSlash() const {
    Westring result;
    result.storage.InitWithoutTrailingSlash(storage);
    return result;
}

int Westring::Find(wchar_t c) const {
    return storage.Find(c);
}

int Westring::FindLast(wchar_t c) const {
    return storage.FindLast(c);
}

int Westring::Find(const Westring& what) const {
    const wchar_t* p = wcsstr(Data(), what.Data());
    return p ? static_cast<int>(p - Data()) : -1;
}

int Westring::Find(const Westring& what, int from) const {
    int length = Length();
    if (from < 0) from = 0;
    // A start equal to the length is allowed: the empty pattern is found there and other patterns
    // are absent.
    if (from > length) return -1;
    const wchar_t* p = wcsstr(Data() + from, what.Data());
    return p ? static_cast<int>(p - Data()) : -1;
}

// Folds copies of both texts through the same table, so the exact search can compare them and
// neither operand changes.
int Westring::FindNoCase(const Westring& what) const {
    Westring text = ToUpper();
    Westring pattern = what.ToUpper();
    return text.Find(pattern);
}

int Westring::FindNth(wchar_t c, int n) const {
    // Zero is refused because the loop stops at the terminator and could never report it.
    if (n <= 0 || c == 0) return -1;
    for (int i = 0; Data()[i]; i++)
        if (Data()[i] == c && --n == 0) return i;
    return -1;
}

int Westring::FindOutsideQuotes(wchar_t c) const {
    return storage.FindOutsideQuotes(c, L'"');
}

// The new text is put together in temporaries before the assignment, so the tail is still read
// from the old buffer. Answers whether anything was replaced.
bool Westring::ReplaceFirst(const Westring& what, const Westring& by) {
    if (what.Length() == 0) return false;
    int at = Find(what);
    if (at < 0) return false;
    *this = Left(at) + by + Westring(Data() + at + what.Length());
    return true;
}

bool Westring::ReplaceAll(const Westring& what, const Westring& by) {
    int whatLength = what.Length();
    if (whatLength == 0) return false;
    int at = Find(what);
    if (at < 0) return false;
    int byLength = by.Length();
    while (at >= 0) {
        *this = Left(at) + by + Westring(Data() + at + whatLength);
        // The search resumes behind the inserted text. Replacing "a" by "aa" therefore ends, as
        // the new letters are not searched again.
        at = Find(what, at + byLength);
    }
    return true;
}

Estring Westring::ToUtf8() const {
    int length = Length();
    // Only a first estimate, one byte per character and a quarter more; the loop grows it when
    // longer sequences need room.
    Estring result(length + length / 4);
    int n = 0;
    for (const wchar_t* p = Data(); *p; p++) {
        // Four bytes is the longest sequence written in one round. The write position is computed
        // after this call because growing may replace the buffer.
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
            // U+20AC takes this branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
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
    // These bounds apply to the second byte only; some lead bytes narrow them below to shut out
    // over-long forms, surrogates and values past the Unicode range.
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
        // Reached for 0x80 to 0xC1 and 0xF5 to 0xFF: continuation bytes, leads of over-long pairs,
        // and leads beyond the Unicode range.
        return 0;
    }
    // A terminating NUL fails this test too, so p[2] is not read when the text ends right after
    // the lead.
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 1; i < length; i++) {
        if (!IsContinuation(p[i])) return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 2, goes to 0x82 and ends as
        // 0x20AC.
        v = v << 6 | (p[i] & 0x3F);
    }
    *value = v;
    return length;
}

}  // namespace

bool Westring::DecodeUtf8(const char* utf8) {
    bool valid = true;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8 ? utf8 : "");
    // The text never has more characters than bytes: room for all of them at once.
    const size_t bytes = strlen(reinterpret_cast<const char*>(p));
    if (bytes < 0x7FFFFFF0u && static_cast<int>(bytes) >= Capacity()) Grow(static_cast<int>(bytes));
    int k = 0;
    while (*p) {
        // One slot beyond k must stay free for the terminator written after the loop.
        if (k + 1 >= Capacity()) Grow(k + 1);
        uint32_t value;
        int length = ValidSequence(p, &value);
        if (length == 0) {
            Data()[k++] = static_cast<wchar_t>(0xFFFFFF00u | *p);
            valid = false;
            // Only the rejected byte is consumed, so the bytes after it get their own chance: C3
            // 41 gives 0xFFFFFFC3 and then "A".
            p++;
        } else {
            Data()[k++] = static_cast<wchar_t>(value);
            p += length;
        }
    }
    Data()[k] = 0;
    return valid;
}

namespace {

// One step of a decode of n bytes (n > 0): the character at p and how many bytes it took. A lead
// byte whose sequence would run past the end is an invalid byte.
int DecodeStep(const unsigned char* p, size_t n, uint32_t* value) {
    int length = 0;
    if (*p == 0) {
        // Without this case ValidSequence would accept NUL as the character 0, which would end the
        // text early.
        length = 0;
    } else if (n >= 4) {
        length = ValidSequence(p, value);
    } else {
        // Fewer than four bytes remain, so they are copied in front of zeros. A cut-off sequence
        // then meets a zero and fails instead of reading past the input.
        unsigned char padded[5] = {0, 0, 0, 0, 0};
        std::memcpy(padded, p, n);
        length = ValidSequence(padded, value);
    }
    if (length == 0) *value = 0xFFFFFF00u | *p;
    return length;
}

}  // namespace

bool Westring::DecodeUtf8(const char* utf8, size_t length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(utf8);
    // Counted first: the text gets exactly the room it needs.
    size_t characters = 0;
    // This pass must advance exactly as the filling pass below does, or the reserved room would
    // not fit the characters written.
    for (size_t at = 0; at < length; ++characters) {
        uint32_t value;
        const int step = DecodeStep(bytes + at, length - at, &value);
        at += step > 0 ? static_cast<size_t>(step) : 1;
    }
    if (characters > 0x7FFFFFF0u) characters = 0x7FFFFFF0u;  // more than a text can hold
    // The room the text has is used when it is enough: a reader that decodes line after line into
    // one text reserved for the longest needs no memory per line.
    storage.Reserve(static_cast<int>(characters));
    // Taken only after Reserve, which may replace the buffer.
    wchar_t* out = Data();
    bool valid = true;
    size_t k = 0;
    for (size_t at = 0; at < length && k < characters; ++k) {
        uint32_t value;
        const int step = DecodeStep(bytes + at, length - at, &value);
        // A NUL also gives step 0 but does not count as an invalid byte.
        if (step == 0 && bytes[at] != 0) valid = false;
        out[k] = static_cast<wchar_t>(value);
        at += step > 0 ? static_cast<size_t>(step) : 1;
    }
    out[k] = 0;
    return valid;
}

// Both lengths are known before the storage is set up, so the parts are joined in one go; a null b
// adds nothing.
Westring operator+(const Westring& a, const wchar_t* b) {
    Westring result;
    result.storage.InitJoined(a.Data(), a.Length(), b, TextLength(b));
    return result;
}

Westring operator+(const wchar_t* a, const Westring& b) {
    Westring result;
    result.storage.InitJoined(a, TextLength(a), b.Data(), b.Length());
    return result;
}

// Not a friend of the class, so it goes through the overload that may reach the storage; b is
// measured again up to its first zero.
Westring operator+(const Westring& a, const Westring& b) {
    return a + b.Data();
}
