/*
 * Checks the text made for sizes, digit groups and shortened paths, first with tables of exact
 * results and then with sweeps over many sizes and field widths. The sweeps need no expected
 * texts: they read each result back into a number and a unit and compare that with the size
 * shifted down by the unit. The expected commas depend on the process-wide settings provider, so a
 * test that replaces it must restore it.
 */
#include "foundation/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/foundation_settings.h"

namespace {

std::string Narrow(const wchar_t* text) {
    // The bytes are copied into the returned string before the temporary objects that hold them
    // are destroyed.
    return Westring(text).ToUtf8().Data();
}

std::string Size64(int64_t size, int width) {
    wchar_t out[kSizeTextRoom];
    FormatSize64(size, out, static_cast<char>(width));
    return Narrow(out);
}

std::string Size32(uint32_t size, int width) {
    wchar_t out[kSizeTextRoom];
    FormatSize(size, out, static_cast<char>(width));
    return Narrow(out);
}

// Reads a formatted size back: the number (separators dropped) and the unit's power of 1024.
bool ParseSize(const std::string& text, int64_t& number, int& unit) {
    // The unit is a count of 1024 steps: 0 for no letter, 1 for K, up to 4 for T. So "976K" gives
    // 976 and 1. A fill of # signs makes the function return false, so callers sort that case out
    // first.
    number = 0;
    unit = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9')
            number = number * 10 + (c - '0');
        else if (c == 'K' || c == 'M' || c == 'G' || c == 'T')
            unit = std::string("KMGT").find(c) + 1;
        else if (c != ',')
            return false;
    }
    return true;
}

// Every size the sweeps below try: the edges of each power of ten and of 1024, and the largest.
std::vector<int64_t> Sweep() {
    // The bound on p keeps p * 10 within range: the last p is 10^17. In the second part k runs 1,
    // 4, 13, 40, 121, 364, 1093, and its limit keeps k << shift below 2^62, so at shift 60 only k
    // = 1 remains. No size is negative.
    std::vector<int64_t> sizes = {0, 1, INT64_MAX, INT64_MAX - 1};
    for (int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (int64_t d : {-1, 0, 1}) sizes.push_back(p * 10 + d);
    for (int shift = 10; shift < 63; shift += 10)
        for (int64_t k = 1; k < 1100 && k < (int64_t{1} << (62 - shift)); k = k * 3 + 1)
            for (int64_t d : {-1, 0, 1}) sizes.push_back((k << shift) + d);
    return sizes;
}

}  // namespace

TEST(Format, InsertThousandsSeparators) {
    struct Case {
        const wchar_t* digits;
        const char* text;
    };
    const Case cases[] = {{L"", ""},
                          {L"1", "1"},
                          {L"123", "123"},
                          {L"1234", "1,234"},
                          {L"123456", "123,456"},
                          {L"1234567", "1,234,567"},
                          {L"-1234", "-1,234"}};
    wchar_t out[64];
    for (const Case& c : cases) {
        InsertThousandsSeparators(out, c.digits);
        EXPECT_EQ(Narrow(out), c.text);
    }
    // The separator is read from the settings at the time of the call, so a new provider takes
    // effect at once.
    SetFoundationSettingsProvider([] {
        FoundationSettings settings;
        settings.ThousandsSeparator = '.';
        return settings;
    });
    InsertThousandsSeparators(out, L"1234567");
    EXPECT_EQ(Narrow(out), "1.234.567");
    // The other tests expect commas. The check above is an EXPECT, so this line is reached even
    // when it fails.
    SetFoundationSettingsProvider(nullptr);
}

TEST(Format, FormatSize64Cases) {
    struct Case {
        int64_t size;
        int width;
        const char* text;
    };
    // The smallest unit whose text fits is chosen. 1,000,000 needs nine characters in bytes, so in
    // seven it becomes 1000000 / 1024 = 976K. The largest size is 8,388,607T, exactly ten
    // characters, so a field of nine is filled with # signs.
    const Case cases[] = {
        {999999, 7, "999,999"},
        {1000000, 7, "976K"},
        {int64_t{5} << 40, 5, "5T"},
        {0, 1, "0"},
        {123, 3, "123"},
        {int64_t{100000} * 1024, 7, "97M"},  // 100,000K would be one character too many
        {int64_t{1000} * 1024, 4, "0M"},     // so would 1000K in four; units are cut, not rounded
        {INT64_MAX, 10, "8,388,607T"},
        {INT64_MAX, 9, "#########"},  // nothing fits
    };
    for (const Case& c : cases) EXPECT_EQ(Size64(c.size, c.width), c.text) << c.size << " in " << c.width;
}

TEST(Format, FormatSize64NeverExceedsTheField) {
    for (int width = 1; width <= 30; ++width) {
        for (int64_t size : Sweep()) {
            std::string text = Size64(size, width);
            ASSERT_LE(static_cast<int>(text.size()), width) << size << " in " << width << ": " << text;
            if (text[0] == '#') {
                // Ten characters hold the largest size in T, so a fill is acceptable only in
                // narrower fields.
                ASSERT_LT(width, 10) << "from width 10 on every size fits";
                continue;
            }
            int64_t number;
            int unit;
            ASSERT_TRUE(ParseSize(text, number, unit)) << text;
            // The shift drops the remainder, which is how a rounded result would be caught.
            ASSERT_EQ(number, size >> (10 * unit)) << size << " in " << width << ": " << text;
        }
    }
}

TEST(Format, FormatSize32) {
    struct Case {
        uint32_t size;
        int width;
        const char* text;
    };
    const Case cases[] = {{1000000, 7, "976K"},
                          {99999, 7, "99,999"},
                          {0, 7, "0"},
                          {999, 7, "999"},
                          {0xFFFFFFFF, 14, "4,294,967,295"},
                          {0xFFFFFFFF, 7, "4,095M"},
                          {102400000, 7, "97M"}};
    for (const Case& c : cases) EXPECT_EQ(Size32(c.size, c.width), c.text) << c.size << " in " << c.width;

    for (int width = 1; width <= 20; ++width) {
        for (int64_t wide : Sweep()) {
            // The cast below would cut a larger value down to an unrelated size.
            if (wide > 0xFFFFFFFF) continue;
            uint32_t size = static_cast<uint32_t>(wide);
            std::string text = Size32(size, width);
            ASSERT_LE(static_cast<int>(text.size()), width) << size << " in " << width;
            if (text[0] == '#') continue;
            int64_t number;
            int unit;
            ASSERT_TRUE(ParseSize(text, number, unit));
            // M is enough for 32 bits, as the largest value is 4,095M.
            ASSERT_LE(unit, 2);
            ASSERT_EQ(number, static_cast<int64_t>(size >> (10 * unit)));
        }
    }
}

TEST(Format, ShortenPath) {
    struct Case {
        const wchar_t* path;
        int width;
        std::wstring result;
    };
    // The start up to the second slash is kept, then come three dots and as much of the end as
    // fits: 6 + 3 + 11 = 20 in the first row. Where no room is left for the end, or there is no
    // second slash, the path is cut to one less than the width and the character 0x10 takes the
    // last place.
    const Case cases[] = {
        {L"/home/user/projects/alpha/readme.txt", 20, L"/home/.../readme.txt"},
        {L"/home/user", 20, L"/home/user"},
        {L"abcdefghij", 6, std::wstring(L"abcde") + wchar_t(0x10)},
        {L"/x", 1, std::wstring(1, wchar_t(0x10))},
        {L"/home/user/file", 9, std::wstring(L"/home/us") + wchar_t(0x10)},  // 6 + 3 is not below 9
        {L"/home/user/file", 10, L"/home/...e"},
        {L"/verylongname", 5, std::wstring(L"/ver") + wchar_t(0x10)},
    };
    for (const Case& c : cases) {
        // ShortenPath changes its argument in place, so each row works on its own copy.
        Westring path(c.path);
        ShortenPath(path, c.width);
        EXPECT_EQ(std::wstring(path.Data()), c.result) << Narrow(c.path) << " to " << c.width;
        EXPECT_LE(path.Length(), c.width);
    }
}
