/*
 * Pins down how Westring stores, converts, slices, searches, replaces and compares text. Results
 * are mostly copied into a std::wstring, a std::string or a vector of character values before they
 * are compared, because Westring's own == ignores case and would hide a wrong letter. The rule
 * that ties the conversion tests together is that a byte which is not part of valid UTF-8 is kept
 * as 0xFFFFFF00 plus the byte, and ToUtf8 turns such a value back into that one byte. Decoding
 * therefore loses nothing, even when it reports failure.
 */
#include "foundation/westring.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Gives an exact, case-sensitive copy to compare. The copy ends at the first NUL.
std::wstring W(const Westring& w) {
    return std::wstring(w.Data());
}
// Returns a string of its own, so passing a temporary such as the result of ToUtf8 is fine: the
// bytes are copied before the temporary goes.
std::string Bytes(const Estring& e) {
    return std::string(e.Data());
}

// Lists the raw value of each character up to the terminator. The cast to uint32_t lets a kept
// byte be compared as 0xFFFFFFE9 whether wchar_t is signed or not.
std::vector<uint32_t> Chars(const Westring& w) {
    std::vector<uint32_t> out;
    for (const wchar_t* p = w.Data(); *p; p++) out.push_back(static_cast<uint32_t>(*p));
    return out;
}

class WestringTest : public testing::Test {
protected:
    // The locale belongs to the whole process, so it is set before each test and no test depends
    // on what ran earlier.
    void SetUp() override { setlocale(LC_ALL, "C.UTF-8"); }
};

TEST_F(WestringTest, StorageFollowsTheNarrowRules) {
    Westring s;
    EXPECT_EQ(s.Capacity(), 21);
    // Twenty characters and the terminator fill the first 21 places exactly, so the buffer must
    // not have grown yet.
    for (int i = 0; i < 20; i++) s += static_cast<wchar_t>(L'a' + i);
    EXPECT_EQ(s.Capacity(), 21);
    // The 21st character needs 22 places, which makes the buffer grow to 27.
    s += L'!';
    EXPECT_EQ(s.Capacity(), 27);
    EXPECT_EQ(s.Length(), 21);
    // An index past the buffer is clamped to its last place: 50 becomes 26 with a capacity of 27,
    // and 20 with a capacity of 21.
    EXPECT_EQ(&s[50], &s[26]);
    Westring small(L"abc");
    EXPECT_EQ(&small[50], &small[20]);
    EXPECT_EQ(Westring(40).Capacity(), 41);
    Westring copy(s);
    EXPECT_EQ(copy.Capacity(), 22);  // a copy's capacity fits its length
    copy[0] = L'Z';
    EXPECT_EQ(s[0], L'a');
    // The source is the string's own buffer, which has to grow from 22 places to hold 42
    // characters, so the append must not read from storage it has already given up. The second
    // copy of the text starts at 21, as the Mid call below checks.
    copy += copy;
    EXPECT_EQ(copy.Length(), 42);
    EXPECT_EQ(W(copy.Left(3)), L"Zbc");
    EXPECT_EQ(W(copy.Mid(21, 3)), L"Zbc");
}

TEST_F(WestringTest, NullPointersGiveTheEmptyString) {
    // Typed variables choose the overload; a bare nullptr would fit the narrow and the wide
    // constructor alike.
    const char* none = nullptr;
    const wchar_t* wideNone = nullptr;
    EXPECT_EQ(W(Westring(none)), L"");
    EXPECT_EQ(W(Westring(wideNone)), L"");
    EXPECT_EQ(W(Westring(none, 850)), L"");
    Westring s(L"x");
    s = wideNone;
    EXPECT_EQ(W(s), L"");
    EXPECT_EQ(W(Westring(L"a") + wideNone), L"a");
}

// The same letter arrives by three routes. A char pointer is decoded as UTF-8, so C3 A9 gives
// 0xE9. An Estring is widened byte by byte without a sign, so E9 gives 0xE9 too. A single appended
// char counts as an undecoded byte and becomes 0xFFFFFFE9, which ToUtf8 writes as the one byte E9.
TEST_F(WestringTest, ThreeWideningRules) {
    EXPECT_EQ(Chars(Westring("\xC3\xA9")), std::vector<uint32_t>{0xE9});
    EXPECT_EQ(Chars(Westring(Estring("\xE9"))), std::vector<uint32_t>{0xE9});
    Westring appended;
    appended += static_cast<char>(0xE9);
    EXPECT_EQ(Chars(appended), std::vector<uint32_t>{0xFFFFFFE9u});
    EXPECT_EQ(Bytes(appended.ToUtf8()), "\xE9");
}

// The bytes to decode, the characters expected, and the expected return value, which is false as
// soon as one byte had to be kept undecoded.
struct DecodeCase {
    const char* bytes;
    std::vector<uint32_t> chars;
    bool valid;
};

// Each byte of a bad sequence is kept on its own and decoding goes on behind it: E2 82 followed by
// x gives 0xFFFFFFE2, 0xFFFFFF82 and x. The valid neighbours of the refused ranges are listed as
// well, such as U+D7FF just below the surrogates and U+10FFFF at the top.
TEST_F(WestringTest, DecodeUtf8) {
    const DecodeCase cases[] = {
        {"", {}, true},
        {"abc", {'a', 'b', 'c'}, true},
        {"\xC3\xA9", {0xE9}, true},
        {"\xE9 ", {0xFFFFFFE9u, ' '}, false},
        {"\xE2\x82\xAC", {0x20AC}, true},
        {"\xF0\x9F\x98\x80", {0x1F600}, true},
        {"\xF4\x8F\xBF\xBF", {0x10FFFF}, true},
        {"\xEF\xBF\xBF", {0xFFFF}, true},
        // Over-long forms, the NUL one included.
        {"\xC0\x80", {0xFFFFFFC0u, 0xFFFFFF80u}, false},
        {"\xC0\xAF", {0xFFFFFFC0u, 0xFFFFFFAFu}, false},
        {"\xC1\xBF", {0xFFFFFFC1u, 0xFFFFFFBFu}, false},
        {"\xE0\x80\xAF", {0xFFFFFFE0u, 0xFFFFFF80u, 0xFFFFFFAFu}, false},
        {"\xF0\x80\x80\xAF", {0xFFFFFFF0u, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFFAFu}, false},
        // Surrogates and values above 0x10FFFF.
        {"\xED\xA0\x80", {0xFFFFFFEDu, 0xFFFFFFA0u, 0xFFFFFF80u}, false},
        {"\xED\x9F\xBF", {0xD7FF}, true},
        {"\xF4\x90\x80\x80", {0xFFFFFFF4u, 0xFFFFFF90u, 0xFFFFFF80u, 0xFFFFFF80u}, false},
        {"\xF5\x80\x80\x80", {0xFFFFFFF5u, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u}, false},
        // Stray continuation bytes, lead bytes that are never valid, sequences cut short.
        {"\x80x", {0xFFFFFF80u, 'x'}, false},
        {"\xFFx\xFE", {0xFFFFFFFFu, 'x', 0xFFFFFFFEu}, false},
        {"\xE2\x82", {0xFFFFFFE2u, 0xFFFFFF82u}, false},
        {"\xE2\x82x", {0xFFFFFFE2u, 0xFFFFFF82u, 'x'}, false},
        {"\xF0\x9F\x98", {0xFFFFFFF0u, 0xFFFFFF9Fu, 0xFFFFFF98u}, false},
        {"a\xC3", {'a', 0xFFFFFFC3u}, false},
    };
    for (const DecodeCase& c : cases) {
        // Starts with text in place, so the test also shows that decoding replaces the old
        // contents, even for an empty input.
        Westring w(L"previous contents");
        EXPECT_EQ(w.DecodeUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(Chars(w), c.chars) << testing::PrintToString(c.bytes);
    }
}

// File names can hold bytes in no particular encoding, so the round trip has to be exact. If the
// over-long C0 AF were accepted as a slash, it would come back as the single byte 2F and name
// something else.
TEST_F(WestringTest, EveryByteStringDecodesAndEncodesBackToItself) {
    const char* samples[] = {
        "\xC0\xAF",         "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\x80",
        "plain name.txt",   "caf\xC3\xA9",  "caf\xE9",          "\xE2\x82",
        "\xF0\x9F\x98\x80", "\xFF\xFE\xFD", "\x80\x81\xBF",     "mixed \xE9\xC3\xA9 \xED\xBF\xBF end",
    };
    for (const char* bytes : samples)
        EXPECT_EQ(Bytes(Westring(bytes).ToUtf8()), bytes) << testing::PrintToString(bytes);
    // Every single byte and every pair of bytes.
    for (int a = 1; a < 256; a++) {
        // Starting b at 0 covers the single bytes, because the zero then ends the text after a.
        for (int b = 0; b < 256; b++) {
            char text[3] = {static_cast<char>(a), static_cast<char>(b), 0};
            ASSERT_EQ(Bytes(Westring(text).ToUtf8()), text) << a << " " << b;
        }
    }
}

TEST_F(WestringTest, LongTextsGrowWhileDecoding) {
    std::string bytes;
    // Each round adds a valid two-byte letter and a lone E9, hence two characters from three
    // bytes. The 500 rounds give 1000 characters, and the lone bytes make the decoder return false
    // although the whole text is kept.
    for (int i = 0; i < 500; i++) bytes += "\xC3\xA9\xE9";
    Westring w;
    EXPECT_FALSE(w.DecodeUtf8(bytes.c_str()));
    EXPECT_EQ(w.Length(), 1000);
    EXPECT_EQ(Bytes(w.ToUtf8()), bytes);
}

// Covers the borders between encoded lengths: 0x7FF is the last value that takes two bytes and
// 0x800 the first that takes three. 0xFFFFFFFF is a kept byte and yields just FF.
TEST_F(WestringTest, ToUtf8) {
    struct Case {
        std::vector<uint32_t> chars;
        const char* bytes;
    } cases[] = {
        {{0x20AC}, "\xE2\x82\xAC"}, {{0x1F600}, "\xF0\x9F\x98\x80"},
        {{0xFFFFFFFFu}, "\xFF"},    {{'a', 0x7FF, 0x800}, "a\xDF\xBF\xE0\xA0\x80"},
        {{0xD800}, "\xED\xA0\x80"},  // encoded without a check, as the rules say
    };
    for (const Case& c : cases) {
        Westring w;
        // The cast selects the wide append; the one for char would widen by sign instead.
        for (uint32_t v : c.chars) w += static_cast<wchar_t>(v);
        EXPECT_EQ(Bytes(w.ToUtf8()), c.bytes);
    }
    // Each of these characters takes four bytes, so 300 of them make 1200, and the output has to
    // grow well past one byte per character.
    Westring many;
    for (int i = 0; i < 300; i++) many += static_cast<wchar_t>(0x10348);
    EXPECT_EQ(many.ToUtf8().Length(), 1200);
}

// Several arguments have special meanings: Right(-1) gives the whole text, a Mid count of 0 runs
// to the end, and a Mid start behind the end gives the empty string. AlignRight cuts a text that
// is too long from the left, so 12345 in three places becomes 345. Narrow keeps the low byte of
// each character, so U+20AC becomes AC.
TEST_F(WestringTest, PartsAndCopies) {
    Westring s(L"abcdef");
    EXPECT_EQ(W(s.Left(2)), L"ab");
    EXPECT_EQ(W(s.Right(-1)), L"abcdef");
    EXPECT_EQ(W(s.Right(2)), L"ef");
    EXPECT_EQ(W(s.Mid(2, 0)), L"cdef");
    EXPECT_EQ(W(s.Mid(10, 3)), L"");
    EXPECT_EQ(W(s.DropRight(2)), L"abcd");
    EXPECT_EQ(W(s.DropRight(-1)), L"");  // taken as unsigned
    EXPECT_EQ(W(Westring(L"\u3000 x \t").Trim()), L"x");
    EXPECT_EQ(W(Westring(L"12345").AlignRight(3, L' ')), L"345");
    EXPECT_EQ(W(Westring(L"ab").AlignLeft(4, L'.')), L"ab..");
    EXPECT_EQ(W(Westring(L"ab").AlignRight(4, L'.')), L"..ab");
    EXPECT_EQ(W(Westring::Repeat(L'\u2500', 3)), L"\u2500\u2500\u2500");
    EXPECT_EQ(W(Westring(L"\u00C9Ab").ToLower()), L"\u00E9ab");
    EXPECT_EQ(W(Westring(L"\u00E9ab\uFF41").ToUpper()), L"\u00C9AB\uFF41");
    EXPECT_EQ(Bytes(Westring(L"a\u00E9\u20AC").Narrow()), "a\xE9\xAC");
}

// Only the forward slash divides a path; a backslash is an ordinary character of the name, so
// a/b\c splits into a and b\c. The dividing slash belongs to neither part, which makes the
// directory of /usr empty, just like that of a plain name.
TEST_F(WestringTest, PathParts) {
    struct Case {
        const wchar_t* path;
        const wchar_t* directory;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\x", L"", L"C:\\x"}, {L"/usr/bin", L"/usr", L"bin"}, {L"/usr", L"", L"usr"},
        {L"/", L"", L""},          {L"name", L"", L"name"},        {L"a/b\\c", L"a", L"b\\c"},
        {L"dir/", L"dir", L""},    {L"/d/x\\..", L"/d", L"x\\.."}, {L"a\\", L"", L"a\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(W(Westring(c.path).DirectoryPart()), c.directory) << c.path;
        EXPECT_EQ(W(Westring(c.path).FileNamePart()), c.name) << c.path;
    }
    EXPECT_EQ(W(Westring(L"/usr").WithTrailingSlash()), L"/usr/");
    // An empty path stays empty, as adding a slash would turn it into the root.
    EXPECT_EQ(W(Westring(L"").WithTrailingSlash()), L"");
    EXPECT_EQ(W(Westring(L"/usr/").WithoutTrailingSlash()), L"/usr");
    EXPECT_EQ(W(Westring(L"/").WithoutTrailingSlash()), L"");
    // A doubled slash is left whole, while a single one is removed even when nothing remains.
    EXPECT_EQ(W(Westring(L"//").WithoutTrailingSlash()), L"//");
}

TEST_F(WestringTest, Searching) {
    Westring s(L"/a/b/c");
    EXPECT_EQ(s.Find(L'/'), 0);
    EXPECT_EQ(s.FindLast(L'/'), 4);
    // FindNth counts from 1: the slashes stand at 0, 2 and 4, so the third is at 4, and asking for
    // number 0 finds nothing.
    EXPECT_EQ(s.FindNth(L'/', 3), 4);
    EXPECT_EQ(s.FindNth(L'/', 4), -1);
    EXPECT_EQ(s.FindNth(L'/', 0), -1);
    EXPECT_EQ(s.Find(Westring(L"b/")), 3);
    EXPECT_EQ(s.Find(Westring(L"/"), 1), 2);
    EXPECT_EQ(s.Find(Westring(L"/"), 6), -1);
    EXPECT_EQ(s.Find(Westring(L"x")), -1);
    // The sharp s counts as one character when case is ignored; folding it to two would move the
    // result from 7 to 8.
    EXPECT_EQ(Westring(L"Stra\u00DFe \u00C9T\u00C9").FindNoCase(Westring(L"\u00E9t\u00E9")), 7);
    EXPECT_EQ(Westring(L"say \"a b\" c").FindOutsideQuotes(L' '), 3);
    // A quote that is never closed covers the rest of the text, so neither space counts.
    EXPECT_EQ(Westring(L"\"a b c").FindOutsideQuotes(L' '), -1);
}

// The return value tells whether anything was replaced. Replacements that are longer, shorter or
// empty are all covered, since each moves the rest of the text differently.
TEST_F(WestringTest, Replacing) {
    Westring s(L"one two one two");
    EXPECT_TRUE(s.ReplaceFirst(Westring(L"two"), Westring(L"2")));
    EXPECT_EQ(W(s), L"one 2 one two");
    EXPECT_FALSE(s.ReplaceFirst(Westring(L"three"), Westring(L"3")));
    Westring all(L"aaa");
    EXPECT_TRUE(all.ReplaceAll(Westring(L"a"), Westring(L"aa")));  // searches on behind each insert
    EXPECT_EQ(W(all), L"aaaaaa");
    Westring none(L"abc");
    EXPECT_FALSE(none.ReplaceAll(Westring(L""), Westring(L"x")));  // an empty search ends at once
    EXPECT_EQ(W(none), L"abc");
    Westring shrink(L"x--y--z");
    EXPECT_TRUE(shrink.ReplaceAll(Westring(L"--"), Westring(L"")));
    EXPECT_EQ(W(shrink), L"xyz");
}

TEST_F(WestringTest, ComparisonIgnoresCase) {
    EXPECT_TRUE(Westring(L"abc") == L"ABC");
    EXPECT_TRUE(Westring(L"\u00E9") == Westring(L"\u00C9"));
    EXPECT_TRUE(Westring(L"abc") != L"abd");
    EXPECT_FALSE(Westring(L"abc") != Westring(L"ABC"));
}

TEST_F(WestringTest, ConcatenationAndAssign) {
    Westring a(L"0123456789");
    EXPECT_EQ(W(a + L"abc"), L"0123456789abc");
    EXPECT_EQ(W(L"<" + a), L"<0123456789");
    EXPECT_EQ(W(a + a + a), L"012345678901234567890123456789");
    Westring b;
    b.Assign(L"abcdef", 3);
    EXPECT_EQ(W(b), L"abc");
    // The source lies inside the string's own buffer, so Assign has to cope with overlap: two
    // characters from index 1 of abc give bc.
    b.Assign(b.Data() + 1, 2);
    EXPECT_EQ(W(b), L"bc");
    Westring moved(static_cast<Westring&&>(a));
    EXPECT_EQ(W(moved), L"0123456789");
}

}  // namespace
