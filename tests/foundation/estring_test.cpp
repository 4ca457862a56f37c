/*
 * Pins down the behaviour of the byte string class: where its text is stored and when it grows,
 * how it copies, compares, cuts, pads and searches, and how it formats numbers and fields. Short
 * text sits in a buffer inside the object and longer text moves to the heap, which is why several
 * cases lie just around 20 characters. The tests are independent of each other, and most compare
 * through a std::string copy of the text.
 */
#include "foundation/estring.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// The class compares without regard to case, so tests compare std::string copies to catch a wrong
// letter case too.
std::string S(const Estring& e) {
    return std::string(e.Data());
}

TEST(Estring, NullPointersGiveTheEmptyString) {
    // A typed pointer selects the const char* overloads; a bare 0 could also mean the constructor
    // that takes a size.
    const char* none = nullptr;
    Estring a(none);
    EXPECT_EQ(S(a), "");
    Estring b("text");
    b = none;
    EXPECT_EQ(S(b), "");
    b += none;
    EXPECT_EQ(S(b), "");
    EXPECT_EQ(S(Estring("x") + none), "x");
    EXPECT_EQ(S(none + Estring("y")), "y");
}

TEST(Estring, TwentyCharactersStayInlineAndTheTwentyFirstMovesToTheHeap) {
    Estring s;
    EXPECT_EQ(s.Capacity(), 21);
    // The address is kept because an unchanged Data() proves that the text has not moved.
    const char* inlineBuffer = s.Data();
    for (int i = 0; i < 20; i++) s += static_cast<char>('a' + i);
    EXPECT_EQ(s.Data(), inlineBuffer);
    EXPECT_EQ(s.Capacity(), 21);
    s += 'u';
    EXPECT_NE(s.Data(), inlineBuffer);
    // Capacity counts the terminator. Growing for 21 characters adds a quarter and one: 21 + 5 + 1
    // = 27.
    EXPECT_EQ(s.Capacity(), 21 + 21 / 4 + 1);
    EXPECT_EQ(S(s), "abcdefghijklmnopqrstu");
    EXPECT_EQ(s.Length(), 21);
}

TEST(Estring, ConstructionWithRoomAndReserveGrow) {
    EXPECT_EQ(Estring(20).Capacity(), 21);
    EXPECT_EQ(Estring(50).Capacity(), 51);
    Estring s("keep");
    // Grow tells whether it had to enlarge the buffer. 20 characters fit the 21 slots, whereas 40
    // give 40 + 10 + 1 = 51, and the text is kept.
    EXPECT_FALSE(s.Grow(20));
    EXPECT_TRUE(s.Grow(40));
    EXPECT_EQ(s.Capacity(), 40 + 10 + 1);
    EXPECT_EQ(S(s), "keep");
    s.Reserve(10);  // fits: nothing changes
    EXPECT_EQ(S(s), "keep");
    // Unlike Grow, Reserve adds no spare quarter (200 + 1), and it drops the text when it has to
    // enlarge.
    s.Reserve(200);
    EXPECT_EQ(s.Capacity(), 201);
    EXPECT_EQ(s.Length(), 0);
}

TEST(Estring, IndexPastTheCapacityRefersToTheLastSlot) {
    Estring s("abc");
    // An index is limited to capacity - 1, here slot 20.
    EXPECT_EQ(&s[50], &s[20]);
    s[1000] = 'x';  // lands on the terminator slot of the inline buffer, never outside it
    EXPECT_EQ(S(s), "abc");
    s[1] = 'B';
    EXPECT_EQ(S(s), "aBc");
}

TEST(Estring, CopiesAreDeepAndSelfAppendIsSafe) {
    Estring a("a long text that lives on the heap");
    Estring b(a);
    b[0] = 'A';
    EXPECT_EQ(a.Data()[0], 'a');
    a = a;
    EXPECT_EQ(S(a), "a long text that lives on the heap");
    Estring c("twelve chars");
    // 12 + 12 characters exceed the inline 20, so the buffer is replaced while it is also the
    // source; the old text must stay readable until it has been copied.
    c += c;  // grows while appending itself
    EXPECT_EQ(S(c), "twelve charstwelve chars");
    // Offset 18 is the tail " chars" of the string itself. It ends at the terminator that the
    // append overwrites, so its length must be known before writing.
    c += c.Data() + 18;
    EXPECT_EQ(S(c), "twelve charstwelve chars chars");
    Estring moved(static_cast<Estring&&>(a));
    EXPECT_EQ(S(moved), "a long text that lives on the heap");
    // A string that was moved from is empty and can still be read.
    EXPECT_EQ(S(a), "");
}

TEST(Estring, ConcatenationSizesTheResultOnce) {
    Estring left("0123456789");
    Estring sum = left + "0123456789abc";
    EXPECT_EQ(S(sum), "01234567890123456789abc");
    // 10 + 13 characters and the terminator: the sum is sized exactly, without the spare quarter
    // that Grow adds.
    EXPECT_EQ(sum.Capacity(), 24);
    EXPECT_EQ(S("<" + left + ">"), "<0123456789>");
    EXPECT_EQ(S(left + left), "01234567890123456789");
}

TEST(Estring, ComparisonsIgnoreCase) {
    EXPECT_TRUE(Estring("abc") == "ABC");
    EXPECT_TRUE(Estring("abc") == Estring("AbC"));
    EXPECT_FALSE(Estring("abc") != "ABC");
    EXPECT_TRUE(Estring("a") < "B");
    EXPECT_TRUE(Estring("a") < Estring("B"));
    // A string that is a prefix of another sorts before it.
    EXPECT_TRUE(Estring("ab") < "abc");
    EXPECT_TRUE(Estring("b") > "A");
    EXPECT_TRUE(Estring("b") >= Estring("B"));
    EXPECT_TRUE(Estring("B") <= "b");
    EXPECT_FALSE(Estring("c") <= "B");
}

TEST(Estring, Parts) {
    // Counts out of range are cut to fit, but the edge cases differ: Left(-1) is empty while
    // Right(-1) is the whole string, and a Mid count of 0 means everything up to the end. The last
    // check shows that the parts are new strings and the source stays as it was.
    Estring s("abcdef");
    struct Case {
        Estring got;
        const char* want;
    } cases[] = {
        {s.Left(2), "ab"},       {s.Left(-1), ""},           {s.Left(99), "abcdef"},   {s.Right(2), "ef"},
        {s.Right(-1), "abcdef"}, {s.Right(99), "abcdef"},    {s.Mid(2, 0), "cdef"},    {s.Mid(2, 2), "cd"},
        {s.Mid(2, 99), "cdef"},  {s.Mid(10, 3), ""},         {s.DropRight(2), "abcd"}, {s.DropRight(6), ""},
        {s.DropRight(9), ""},    {s.DropRight(0), "abcdef"},
    };
    for (const Case& c : cases) EXPECT_EQ(S(c.got), c.want);
    EXPECT_EQ(S(s), "abcdef");
}

TEST(Estring, TrimAndAlign) {
    Estring padded(" \t x y \n");
    EXPECT_EQ(S(padded.TrimLeft()), "x y \n");
    EXPECT_EQ(S(padded.TrimRight()), " \t x y");
    EXPECT_EQ(S(padded.Trim()), "x y");
    EXPECT_EQ(S(Estring("   ").Trim()), "");
    // Alignment also cuts. AlignRight keeps the end of a text that is too long ("345"), AlignLeft
    // its beginning ("abc").
    EXPECT_EQ(S(Estring("12345").AlignRight(3, ' ')), "345");
    EXPECT_EQ(S(Estring("12").AlignRight(5, '0')), "00012");
    EXPECT_EQ(S(Estring("ab").AlignLeft(4, '.')), "ab..");
    EXPECT_EQ(S(Estring("abcdef").AlignLeft(3, '.')), "abc");
    EXPECT_EQ(S(Estring("abc").AlignLeft(0, '.')), "");
    EXPECT_EQ(Estring("x").AlignLeft(30, '-').Length(), 30);
}

TEST(Estring, TrailingSlashes) {
    struct Case {
        const char* text;
        const char* with;
        const char* without;
    } cases[] = {
        {"", "", ""},       {"/", "/", ""},        {"/usr/", "/usr/", "/usr"}, {"/usr", "/usr/", "/usr"},
        {"//", "//", "//"}, {"x//", "x//", "x//"}, {"ab/", "ab/", "ab"},
    };
    // The empty string never gains a slash, which would turn it into the root. Text that ends in
    // two slashes is left alone both ways, whereas a single "/" becomes empty when its slash is
    // removed.
    for (const Case& c : cases) {
        EXPECT_EQ(S(Estring(c.text).WithTrailingSlash()), c.with) << c.text;
        EXPECT_EQ(S(Estring(c.text).WithoutTrailingSlash()), c.without) << c.text;
    }
}

TEST(Estring, Repeat) {
    EXPECT_EQ(S(Estring::Repeat('-', 3)), "---");
    EXPECT_EQ(S(Estring::Repeat('-', 0)), "");
    EXPECT_EQ(S(Estring::Repeat('-', -4)), "");
    EXPECT_EQ(Estring::Repeat('=', 100).Length(), 100);
}

TEST(Estring, Searching) {
    Estring s("a/b/c");
    EXPECT_EQ(s.Find('/'), 1);
    EXPECT_EQ(s.FindLast('/'), 3);
    EXPECT_EQ(s.Find('x'), -1);
    // The terminator is not part of the text, so searching for NUL finds nothing.
    EXPECT_EQ(s.Find('\0'), -1);
    EXPECT_EQ(s.FindLast('\0'), -1);
    EXPECT_EQ(Estring("say \"a b\" c").FindOutsideQuotes(' '), 3);
    // The blank at index 2 is inside the quotes, so the one at 5 is found. In the next case the
    // quote is never closed and covers the rest.
    EXPECT_EQ(Estring("\"a b\" c").FindOutsideQuotes(' '), 5);
    EXPECT_EQ(Estring("\"a b c").FindOutsideQuotes(' '), -1);
    // The second argument replaces the quote character, so the semicolon at 2 is skipped.
    EXPECT_EQ(Estring("'x;y';z").FindOutsideQuotes(';', '\''), 5);
}

TEST(Estring, NumbersAndFields) {
    EXPECT_EQ(S(Estring::FromLong(-42)), "-42");
    EXPECT_EQ(S(Estring::FromLong(LONG_MAX)), std::to_string(LONG_MAX));
    // INT64_MIN is the hard case: its magnitude, 2 to the 63rd, does not fit an int64_t, so it
    // cannot simply be negated. In radix 2 it also gives the longest result, a sign and 64 digits.
    struct Case {
        int64_t value;
        int radix;
        const char* want;
    } cases[] = {
        {0, 10, "0"},
        {-255, 16, "-FF"},
        {255, 2, "11111111"},
        {35, 36, "Z"},
        {INT64_MAX, 10, "9223372036854775807"},
        {INT64_MIN, 10, "-9223372036854775808"},
        {INT64_MIN, 2, "-1000000000000000000000000000000000000000000000000000000000000000"},
        {INT64_MIN, 16, "-8000000000000000"},
        {12, 1, "12"},  // an impossible radix is taken as 10
    };
    for (const Case& c : cases) EXPECT_EQ(S(Estring::FromInt64(c.value, c.radix)), c.want) << c.value;
    // The field ends at its first NUL and then loses its trailing blanks, so the z bytes are never
    // taken.
    const char field[8] = {'a', 'b', ' ', ' ', 0, 'z', 'z', 'z'};
    EXPECT_EQ(S(Estring::FromField(field, 8)), "ab");
    const char full[4] = {'w', 'x', 'y', 'z'};  // no NUL inside the field
    EXPECT_EQ(S(Estring::FromField(full, 4)), "wxyz");
}

TEST(Estring, FormatCutsAt1023Characters) {
    EXPECT_EQ(S(Estring::Format("%d-%s", 7, "x")), "7-x");
    std::string big(3000, 'q');
    Estring cut = Estring::Format("%s", big.c_str());
    // A longer result is cut, not refused.
    EXPECT_EQ(cut.Length(), 1023);
}

// A tab fills up to the next multiple of the width and gives at least one blank. With width 4,
// "ab" gets two blanks to reach column 4, and "c" gets three to reach 8. After exactly 8
// characters at width 8, a tab gives 8 blanks.
TEST(Estring, ExpandTabs) {
    struct Case {
        const char* text;
        int width;
        const char* want;
    } cases[] = {
        {"a\tb", 8, "a       b"},  {"12345678\tx", 8, "12345678        x"},
        {"\t\t", 1, "  "},         {"ab\tc\td", 4, "ab  c   d"},
        {"no tabs", 8, "no tabs"}, {"\tx", 0, " x"},  // a width below 1 is taken as 1
    };
    for (const Case& c : cases) EXPECT_EQ(S(Estring::ExpandTabs(c.text, c.width)), c.want) << c.text;
}

TEST(Estring, PlainErrorText) {
    EXPECT_EQ(S(PlainErrorText(ENOENT)), strerror(ENOENT));
    Estring text = PlainErrorText(EACCES);
    // Guards the next line, where an empty text would give the index -1.
    ASSERT_GT(text.Length(), 0);
    EXPECT_NE(text.Data()[text.Length() - 1], ' ');
}

}  // namespace
