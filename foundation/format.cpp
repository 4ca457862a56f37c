/*
 * Turns file sizes and paths into text that fits a field of a given width. The two size functions
 * work alike: they derive from the width how many digits fit beside the separators, divide by 1024
 * until the value fits or the units run out, and hand value and unit to Finish. Finish adds
 * separators and unit letter and makes the last check of the length. ShortenPath stands apart and
 * edits its argument in place.
 */
#include "foundation/format.h"

#include <cwchar>

#include "foundation/estring.h"
#include "foundation/foundation_settings.h"

namespace {

// The index is the number of divisions by 1024, so callers must not count beyond 4.
const wchar_t* const kUnitLetters[] = {L"", L"K", L"M", L"G", L"T"};

// Digits and separators, then the unit letter; '#' over the whole field when that is too long.
void Finish(int64_t value, int unit, wchar_t* out, int width) {
    Westring digits(Estring::FromInt64(value, 10));
    InsertThousandsSeparators(out, digits.Data());
    std::wcscat(out, kUnitLetters[unit]);
    // A value of 1234 with unit 1 gives "1,234K", six characters, so a width of 5 yields "#####".
    if (static_cast<int>(std::wcslen(out)) > width) {
        int room = width < kSizeTextRoom - 1 ? width : kSizeTextRoom - 1;
        for (int i = 0; i < room; ++i) out[i] = L'#';
        out[room] = 0;
    }
}

}  // namespace

// The count is taken after each digit is copied: in "1234567" six digits remain after the 1 and
// three after the 4, giving "1,234,567". The two buffers must not overlap, since out runs ahead of
// digits.
void InsertThousandsSeparators(wchar_t* out, const wchar_t* digits) {
    wchar_t separator = static_cast<wchar_t>(CurrentFoundationSettings().ThousandsSeparator);
    // The sign is copied before counting, so "-123" gets no separator.
    if (*digits == L'-') *out++ = *digits++;
    int remaining = static_cast<int>(std::wcslen(digits));
    for (; *digits; ++digits) {
        *out++ = *digits;
        --remaining;
        if (remaining > 0 && remaining % 3 == 0) *out++ = separator;
    }
    *out = 0;
}

void FormatSize64(int64_t size, wchar_t* out, char width) {
    int field = width;
    // Every fourth place may go to a separator: a width of 10 leaves 8 digits, as in "99,999,999".
    int digits = field - field / 4;
    // 10 to the 18th is the largest power of ten that int64_t holds, so limit cannot overflow.
    if (digits > 18) digits = 18;
    int64_t limit = 1;
    for (int i = 0; i < digits; ++i) limit *= 10;
    int unit = 0;
    if (size >= limit) {
        unit = 1;
        size >>= 10;
        // A width divisible by 4 has a spare place already: 8 allows 6 digits, and "999,999" takes
        // 7 characters. With a width of 10, 123456789 reaches the limit, becomes 120563 and is
        // shown as "120,563K".
        if (field % 4 != 0) limit /= 10;  // the letter takes a digit's place
        // A value equal to the limit would need one character more than the field.
        while (size >= limit && unit < 4) {
            ++unit;
            size >>= 10;
        }
    }
    Finish(size, unit, out, field);
}

void FormatSize(uint32_t size, wchar_t* out, char width) {
    static const uint32_t kPowers[12] = {1,       10,       100,       1000,       10000,      100000,
                                         1000000, 10000000, 100000000, 1000000000, 0xFFFFFFFF, 0xFFFFFFFF};
    int field = width;
    int digits = field - field / 4;
    if (digits > 11) digits = 11;
    // At least 1, because digits - 1 is used as an index below.
    if (digits < 1) digits = 1;
    int unit = 0;
    // From ten digits on every 32-bit size fits (the table's 0xFFFFFFFF stands for that).
    if (digits < 10 && size >= kPowers[digits]) {
        size /= 1024;
        unit = 1;
        // One digit fewer than before, to make room for the letter. With a width of 6, 20000000
        // becomes 19531, which is still too long, and then 19, shown as "19M".
        if (size >= kPowers[digits - 1]) {
            size /= 1024;
            unit = 2;
        }
    }
    Finish(size, unit, out, field);
}

void ShortenPath(Westring& path, int width) {
    if (width < 1) width = 1;
    int length = path.Length();
    if (length <= width) return;
    int second_slash = path[0] == L'/' ? path.FindNth(L'/', 2) : -1;
    if (second_slash > 0) {
        int head = second_slash + 1;
        // The strict comparison leaves at least one character for the tail. With a width of 17,
        // "/home/user/docs/file.txt" keeps 6 characters in front and 8 at the end:
        // "/home/...file.txt".
        if (head + 3 < width) {
            path = path.Left(head) + L"..." + path.Right(width - head - 3);
            return;
        }
    }
    // Relative paths end up here, as do absolute ones whose first part leaves no room for a tail.
    Westring cut = path.Left(width);
    cut[width - 1] = 0x10;
    path = cut;
}
