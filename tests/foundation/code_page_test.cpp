/*
 * Checks the conversions between wide strings and the bytes of numbered code pages: how a number
 * becomes an iconv name, how decoding marks bytes it cannot map, and where encoding stops. Decoded
 * text is compared as lists of character numbers, so the replacement 0x2302 is visible in the
 * expected values. The default pages come from a settings provider, which is process-wide state;
 * the test that changes it does so inside a scope and then relies on the defaults being back.
 */
#include "foundation/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/foundation_settings.h"

namespace {

std::vector<uint32_t> Chars(const Westring& w) {
    std::vector<uint32_t> out;
    for (const wchar_t* p = w.Data(); *p; p++) out.push_back(static_cast<uint32_t>(*p));
    return out;
}

// Installs settings for one test and restores the defaults afterwards.
class ScopedSettings {
public:
    // The lambda captures nothing, so it can reach the settings only through static storage. Only
    // one such object may live at a time: a second would overwrite the values, and whichever is
    // destroyed first removes the provider for both.
    explicit ScopedSettings(FoundationSettings settings) {
        values = settings;
        SetFoundationSettingsProvider([] { return values; });
    }
    ~ScopedSettings() { SetFoundationSettingsProvider(nullptr); }

private:
    static FoundationSettings values;
};
FoundationSettings ScopedSettings::values;

TEST(CodePage, IconvNames) {
    struct Case {
        int codePage;
        const char* name;
    } cases[] = {{20866, "KOI8-R"}, {878, "KOI8-R"}, {1251, "CP1251"}, {819, "ISO-8859-1"},
                 {850, "CP850"},    {37, "CP037"},   {500, "CP500"},   {277, "IBM277"}};
    for (const Case& c : cases) {
        char name[kIconvNameSize];
        CodePageToIconvName(c.codePage, name);
        EXPECT_STREQ(name, c.name);
    }
    // The lowest int gives the longest name: 13 characters and a NUL, so kIconvNameSize must be at
    // least 14. It is written as a subtraction because 2147483648 does not fit an int.
    char longest[kIconvNameSize];
    CodePageToIconvName(-2147483647 - 1, longest);
    EXPECT_STREQ(longest, "CP-2147483648");
}

TEST(CodePage, Decode) {
    struct Case {
        const char* bytes;
        int codePage;
        std::vector<uint32_t> chars;
        // False as soon as one byte had to be replaced by 0x2302; the characters after it are
        // still decoded, as the B after 0x81 shows.
        bool complete;
    } cases[] = {
        {"A\x81"
         "B",
         1252,
         {'A', 0x2302, 'B'},
         false},
        {"\x82\x90", 850, {0xE9, 0xC9}, true},
        {"\xC1\xC2", 20866, {0x430, 0x431}, true},
        {"\xE9", 819, {0xE9}, true},
        {"\x80\x98", 1251, {0x402, 0x2302}, false},
        {"\x82\xA0x", 932, {0x3042, 'x'}, true},  // a double-byte code page gives fewer characters
        {"x\x82", 932, {'x', 0x2302}, false},     // cut short at the end
        {"", 850, {}, true},
    };
    for (const Case& c : cases) {
        // Starts with text in the string to prove that decoding replaces it instead of appending,
        // even when the input is empty.
        Westring w(L"old contents that must go away");
        EXPECT_EQ(w.DecodeCodePage(c.bytes, c.codePage), c.complete) << c.codePage;
        EXPECT_EQ(Chars(w), c.chars) << c.codePage;
        EXPECT_EQ(Chars(Westring(c.bytes, c.codePage)), c.chars) << c.codePage;
    }
    // Each bad byte gives exactly one replacement, so 300 bytes must give 300 characters.
    std::string many(300, '\x81');
    Westring w;
    EXPECT_FALSE(w.DecodeCodePage(many.c_str(), 1252));
    EXPECT_EQ(w.Length(), 300);
}

TEST(CodePage, Encode) {
    EXPECT_EQ(std::string(Westring(L"\u00E9\u00C9").ToCodePage(850).Data()), "\x82\x90");
    EXPECT_EQ(std::string(Westring(L"\u0430\u0431").ToCodePage(20866).Data()), "\xC1\xC2");
    // The conversion stops at the first character the code page cannot hold.
    EXPECT_EQ(std::string(Westring(L"a\u20ACb").ToCodePage(850).Data()), "a");
    EXPECT_EQ(std::string(Westring(L"").ToCodePage(850).Data()), "");
}

// Every code page a user may name (the PC, Windows, EBCDIC and East Asian pages) converts both ways:
// its name is one iconv knows.
TEST(CodePage, EveryCommonCodePageConverts) {
    const int pages[] = {37,   273,  277,  278,  280,  284,  285,  297,  437,  500,  737,  775,
                         819,  850,  852,  855,  857,  858,  860,  861,  862,  863,  864,  865,
                         866,  869,  870,  871,  874,  875,  878,  932,  936,  949,  950,  1026,
                         1047, 1140, 1141, 1142, 1143, 1144, 1145, 1146, 1147, 1148, 1149, 1250,
                         1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 20866};
    for (int page : pages) {
        SCOPED_TRACE(page);
        // These five characters take one byte each in every listed page, the double-byte ones
        // included. The byte values differ (EBCDIC has its own), so the test checks the length and
        // the round trip, not the bytes.
        const Estring bytes = Westring(L"Az09 ").ToCodePage(page);
        ASSERT_EQ(bytes.Length(), 5);
        Westring back;
        EXPECT_TRUE(back.DecodeCodePage(bytes.Data(), page));
        EXPECT_EQ(Chars(back), Chars(Westring(L"Az09 ")));
    }
}

TEST(CodePage, UnknownCodePage) {
    Westring w(L"something");
    // An unknown page fails and leaves the string empty, not with its old text.
    EXPECT_FALSE(w.DecodeCodePage("abc", 12345));
    EXPECT_EQ(w.Length(), 0);
    EXPECT_EQ(Westring(L"abc").ToCodePage(12345).Length(), 0);
}

TEST(CodePage, SettingsChooseTheCodePages) {
    EXPECT_EQ(GetTextCodePage(), 819);
    {
        FoundationSettings settings;
        settings.TextCodePage = 1251;
        settings.SystemCodePage = 866;
        ScopedSettings scoped(settings);
        EXPECT_EQ(GetTextCodePage(), 1251);
        // 0xA0 is U+0430 in page 866 but not in 1251, so this proves that the conversion follows
        // SystemCodePage and not TextCodePage.
        EXPECT_EQ(Chars(CodePageToWestring(Estring("\xA0"))), std::vector<uint32_t>{0x430});
        EXPECT_EQ(std::string(WestringToCodePage(Westring(L"\u0430")).Data()), "\xA0");
    }
    // The scope has ended, so the default system page applies again: 0x82 is U+00E9 in 850.
    EXPECT_EQ(Chars(CodePageToWestring(Estring("\x82"))), std::vector<uint32_t>{0xE9});  // 850
    EXPECT_EQ(std::string(CopyWestring(Westring(L"same")).ToUtf8().Data()), "same");
    EXPECT_EQ(std::string(CopyEstring(Estring("same")).Data()), "same");
}

}  // namespace
