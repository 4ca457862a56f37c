/*
 * Pins exact results for comma-separated field parsing, dot-path recognition, padding, copying,
 * splicing and word-boundary search. Parsing runs in two forms: one moves a caller's pointer along
 * constant text, the other cuts the first field off an owned string. The word tests check
 * character classification first, then the stepping to the right, whose result depends on a
 * process-wide settings provider that a scope object installs and removes. Cases carry their
 * expected values beside the input, in narrow and wide text where both overloads exist.
 */
#include "foundation/text_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/foundation_settings.h"
#include "foundation/word_chars.h"

namespace {

// Stops when the cursor reaches the terminator, so an empty field after a final comma is not
// collected: "a," gives just "a".
std::vector<std::string> Fields(const char* text) {
    std::vector<std::string> fields;
    const char* p = text;
    while (*p) fields.emplace_back(ReadCommaField(&p).Data());
    return fields;
}

using V = std::vector<std::string>;

TEST(CommaField, Fields) {
    EXPECT_EQ(Fields("a,\"b,c\",d"), (V{"a", "b,c", "d"}));
    EXPECT_EQ(Fields(",x"), (V{"", "x"}));
    EXPECT_EQ(Fields("a,,b"), (V{"a", "", "b"}));
    // Inside quotes a doubled quote yields one literal quote; in the next case the pair opens and
    // closes an empty quoted part and adds nothing.
    EXPECT_EQ(Fields("\"say \"\"hi\"\"\",next"), (V{"say \"hi\"", "next"}));
    EXPECT_EQ(Fields("\"\"x"), (V{"x"}));
    // Digits after a backslash are decimal: 44 is a comma taken as data, not as a separator, and
    // 65 and 66 are A and B.
    EXPECT_EQ(Fields("\\044,\\65\\066C"), (V{",", "ABC"}));
    // At most three digits belong to one code, so 1234 reads as 123 followed by a plain 4.
    EXPECT_EQ(Fields("\\1234"), (V{std::string(1, static_cast<char>(123)) + "4"}));
    // Codes above 255 wrap to a byte: 300 - 256 = 44, again a comma that must not split the field.
    EXPECT_EQ(Fields("\\300x"), (V{std::string(1, static_cast<char>(300 % 256)) + "x"}));
    EXPECT_EQ(Fields("a\\,b,c"), (V{"a,b", "c"}));
    EXPECT_EQ(Fields("\\\"a,b"), (V{"\"a", "b"}));  // an escaped quote does not start a doubled one
    EXPECT_EQ(Fields("li\nne,x"), (V{"line", "x"}));
    EXPECT_EQ(Fields("end\\"), (V{"end"}));  // a backslash at the very end stops the scan
    EXPECT_EQ(Fields("\"open,never closed"), (V{"open,never closed"}));
}

TEST(CommaField, CursorAndTake) {
    const char* text = "one,two";
    const char* p = text;
    EXPECT_STREQ(ReadCommaField(&p).Data(), "one");
    // The cursor skips the separator too: three letters plus the comma.
    EXPECT_EQ(p, text + 4);
    EXPECT_STREQ(ReadCommaField(&p).Data(), "two");
    EXPECT_EQ(*p, '\0');
    char mutableText[] = "x,y";
    char* q = mutableText;
    EXPECT_STREQ(ReadCommaField(&q).Data(), "x");
    EXPECT_EQ(q, mutableText + 2);
    Estring list("850,437,1252");
    EXPECT_STREQ(TakeCommaField(list).Data(), "850");
    EXPECT_STREQ(list.Data(), "437,1252");
    EXPECT_STREQ(TakeCommaField(list).Data(), "437");
    EXPECT_STREQ(TakeCommaField(list).Data(), "1252");
    EXPECT_STREQ(list.Data(), "");
    // An exhausted list gives an empty field, just as a real empty field does, so a loop has to
    // test the list itself.
    EXPECT_STREQ(TakeCommaField(list).Data(), "");
}

TEST(TextHelpers, IsDotOrDotDot) {
    EXPECT_TRUE(IsDotOrDotDot(Westring(L".")));
    EXPECT_TRUE(IsDotOrDotDot(Westring(L"/a/..")));
    EXPECT_TRUE(IsDotOrDotDot(Westring(L"dir/.")));
    EXPECT_FALSE(IsDotOrDotDot(Westring(L"...")));
    EXPECT_FALSE(IsDotOrDotDot(Westring(L".hidden")));
    EXPECT_FALSE(IsDotOrDotDot(Westring(L"/a/b")));
    // A backslash is part of a name: these are files named "x\.." and "\.".
    EXPECT_FALSE(IsDotOrDotDot(Westring(L"/d/x\\..")));
    EXPECT_FALSE(IsDotOrDotDot(Westring(L"\\.")));
}

TEST(TextHelpers, PadCopySplice) {
    char text[12] = "abc";
    PadWithBlanks(text, 6);
    EXPECT_STREQ(text, "abc   ");
    // A width below the current length cuts the text instead of leaving it alone.
    PadWithBlanks(text, 2);
    EXPECT_STREQ(text, "ab");
    wchar_t wide[8] = L"x";
    PadWithBlanks(wide, 3);
    EXPECT_STREQ(wide, L"x  ");
    std::unique_ptr<char[]> copy(NewStringCopy("copy me"));
    EXPECT_STREQ(copy.get(), "copy me");
    EXPECT_EQ(NewStringCopy(nullptr), nullptr);
    char buffer[16] = "hello world";
    // Replaces 5 characters at offset 6 with 6 others: 11 - 5 + 6 = 12, which fits in 16 with the
    // terminator.
    EXPECT_TRUE(SpliceString(buffer, sizeof buffer, 6, 5, "there!"));
    EXPECT_STREQ(buffer, "hello there!");
    EXPECT_TRUE(SpliceString(buffer, sizeof buffer, 0, 6, ""));
    EXPECT_STREQ(buffer, "there!");
    EXPECT_FALSE(SpliceString(buffer, sizeof buffer, 0, 0, "much too long"));  // would not fit
    EXPECT_STREQ(buffer, "there!");
    // The stretch is checked against the text, not the buffer: 4 + 9 = 13 lies within 16 but past
    // the 6 characters present.
    EXPECT_FALSE(SpliceString(buffer, sizeof buffer, 4, 9, "x"));  // stretch past the end
    wchar_t wideBuffer[10] = L"a-c";
    EXPECT_TRUE(SpliceString(wideBuffer, 10, 1, 1, L"bbb"));
    EXPECT_STREQ(wideBuffer, L"abbbc");
}

TEST(WordChars, Narrow) {
    struct Case {
        unsigned char c;
        bool word;
    } cases[] = {{'_', true},  {'0', true},   {'9', true},  {'A', true},  {'z', true},  {0x80, true},
                 {0xFE, true}, {0xFF, false}, {' ', false}, {'-', false}, {'.', false}, {0x7F, false}};
    for (const Case& c : cases) EXPECT_EQ(IsWordChar(static_cast<char>(c.c)), c.word) << int(c.c);
}

TEST(WordChars, Wide) {
    struct Case {
        // The last case is what a negative char 0xE9 becomes when sign-extended; it must not be
        // taken for the letter 0xE9, which is a word character.
        uint32_t c;
        bool word;
    } cases[] = {
        {0x4E00, false},  {0xE9, true},         {'_', true},    {'0', true},     {' ', false},
        {0x2F, false},    {0x30, true},         {0x39, true},   {0x3A, false},   {0xD7, false},
        {0xD8, true},     {0x2C6, true},        {0x2C7, false}, {0x3042, false}, {0xAC00, false},
        {0xFF01, false},  {0xFF66, true},       {0xFFE8, true}, {0xFFEE, true},  {0xFFEF, false},
        {0x1F600, false}, {0xFFFFFFE9u, false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWordChar(static_cast<wchar_t>(c.c)), c.word) << std::hex << c.c;
    // The range table ends at a row starting with 0; the count shows up a lost or added row.
    int n = 0;
    while (kWideWordRanges[n][0] != 0) n++;
    EXPECT_EQ(n, 249);
}

// The provider lambda captures nothing, so the setting travels through a static. Scopes must not
// nest: the inner destructor would remove the provider for the outer one as well.
class ScopedBriefWordRight {
public:
    explicit ScopedBriefWordRight(bool brief) {
        value = brief;
        SetFoundationSettingsProvider([] {
            FoundationSettings settings;
            settings.BriefWordRight = value;
            return settings;
        });
    }
    ~ScopedBriefWordRight() { SetFoundationSettingsProvider(nullptr); }

private:
    static bool value;
};
bool ScopedBriefWordRight::value;

TEST(WordChars, FindWordRight) {
    // The brief step stops at the end of a word, the full step at the start of the next: in "a, b"
    // that is 1 against 3.
    struct Case {
        const char* text;
        int brief, full;
    } cases[] = {
        {"foo bar", 3, 4}, {"  bar", 5, 2}, {"", 0, 0}, {"word", 4, 4}, {"a, b", 1, 3}, {", b", 3, 2},
    };
    for (const Case& c : cases) {
        {
            ScopedBriefWordRight brief(true);
            EXPECT_EQ(FindWordRight(c.text), c.brief) << c.text;
            EXPECT_EQ(FindWordRight(Westring(c.text).Data()), c.brief) << c.text;
        }
        {
            ScopedBriefWordRight full(false);
            EXPECT_EQ(FindWordRight(c.text), c.full) << c.text;
            EXPECT_EQ(FindWordRight(Westring(c.text).Data()), c.full) << c.text;
        }
    }
    EXPECT_EQ(FindWordRight("foo bar"), 3);  // the default is the brief step
}

}  // namespace
