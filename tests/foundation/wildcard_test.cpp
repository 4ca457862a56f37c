/*
 * Checks wildcard matching on narrow and wide text and the building of target names from a
 * pattern. Tables of chosen cases fix the syntax, and timed cases make sure that stars and brace
 * groups do not lead to exponential work. After that, Reference, a slow but simple recursive
 * matcher, is compared with WildcardMatch on generated input. The generators start from fixed
 * seeds, so a failing pair turns up again on the next run. A change to the matching rules has to
 * be made in Reference and in the tables as well as in the matcher.
 */
#include "foundation/wildcard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>

namespace {

// The pattern has to cover the whole name, not just a part of it.
struct NarrowCase {
    const char* pattern;
    const char* name;
    bool matches;
};

// In a bracket set ^ reverses the sense for what follows it, wherever it stands, so [a-z^q] is a
// to z without q. An exclamation mark is an ordinary member. A range that runs backwards adds
// nothing, which leaves only z in [z-a]. Without a closing bracket the text is matched literally.
TEST(Wildcard, Narrow) {
    // A brace group needs a closing brace and something inside; otherwise its characters stand for
    // themselves. An empty alternative matches no characters, so a{,b}c accepts both ac and abc.
    const NarrowCase cases[] = {
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything", true},
        {"?", "", false},
        {"?", "x", true},
        {"??", "x", false},
        {"a*b", "aXXb", true},
        {"a*b", "aXXbc", false},
        {"*.txt", "notes.TXT", true},
        {"*.txt", "notes.txt.bak", false},
        {"*x*y*", "aaxbbyc", true},
        {"ABC", "abc", true},
        {"\xE9", "\xC9", false},  // only ASCII letters fold in the narrow matcher
        // Brace alternatives.
        {"*.{c,h}", "main.C", true},
        {"*.{c,h}", "x.h", true},
        {"*.{c,h}", "x.cc", false},
        {"a{,b}c", "ac", true},
        {"a{,b}c", "abc", true},
        {"a{,b}c", "abbc", false},
        {"{}x", "{}x", true},
        {"{}x", "x", false},
        {"{ab", "{ab", true},
        {"{a,b", "{a,b", true},
        {"*.{tar.gz,tgz}", "x.TAR.GZ", true},
        {"{a?c,[xy]z}", "abc", true},
        {"{a?c,[xy]z}", "Yz", true},
        {"{a*}", "a*", true},  // '*' inside an alternative is a literal
        {"{a*}", "ab", false},
        {"*{1,2}*{3,4}", "x1y4", true},
        {"*{1,2}*{3,4}", "x1y5", false},
        // Bracket sets.
        {"[abc]", "B", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[!a]x", "!x", true},
        {"[!a]x", "bx", false},
        {"[^a]x", "bx", true},
        {"[^a]x", "ax", false},
        {"[^a]x", "Ax", false},
        {"[a-z^q]", "q", false},
        {"[a-z^q]", "r", true},
        {"[a-]", "b", true},
        {"[a-]", "\xFF", true},
        {"[a-]", "A", true},  // the set folds through tolower
        {"[a-]", "0", false},
        {"[z-a]", "z", true},
        {"[z-a]", "m", false},
        {"[-b]", "\x01", true},  // a range with nothing before it starts at 0
        {"[abc", "[abc", true},
        {"[abc", "a", false},
        {"[]", "]", false},
        {"[x]", "", false},
        {"*[0-9]", "file7", true},
        {"*[0-9]", "file", false},
    };
    for (const NarrowCase& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches) << c.pattern << " / " << c.name;
}

struct WideCase {
    const wchar_t* pattern;
    const wchar_t* name;
    bool matches;
};

// Some cases would pass wrongly if characters were cut down. U+0436 has the low byte 0x36, the
// digit 6, and U+1F600 has the low 16 bits F600; neither may match its shortened form. Ranges have
// to be tested in both cases, because the small letter U+0436 lies outside the range 0410 to 042F
// while its capital 0416 lies inside.
TEST(Wildcard, Wide) {
    const WideCase cases[] = {
        {L"[\u0436]*", L"\u0436\u0443\u043A", true},
        {L"[\u0436]*", L"\u0416\u0423\u041A", true},
        {L"[6]*", L"\u0436", false},
        {L"*.\u00E9T\u00C9", L"x.\u00C9t\u00E9", true},
        {L"\u03C3*", L"\u03A3\u03C2", true},
        {L"\uFF41", L"\uFF21", false},          // no folding above 0x7FFF
        {L"[\u0410-\u042F]", L"\u0436", true},  // a range of capitals holds the small letter
        {L"[\u0430-\u044F]", L"\u0416", true},
        {L"[A-Z]", L"\u017F", true},  // long s folds to S
        {L"[a-]", L"\u00FF", true},
        {L"[a-]", L"\u0100", false},  // an open range ends at 255 for wide text too
        // Characters above U+FFFF compare directly, in sets and names.
        {L"[\U0001F600]", L"\U0001F600", true},
        {L"[\U0001F600]", L"\uF600", false},
        {L"[\uF600]", L"\U0001F600", false},
        {L"[\U0001F600-\U0001F64F]x", L"\U0001F610x", true},
        {L"[^\U0001F600]", L"\U0001F601", true},
        {L"?", L"\U0001F600", true},
        {L"{\u00E9,b}x", L"\u00C9X", true},
    };
    for (const WideCase& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.matches)
            << testing::PrintToString(std::wstring(c.pattern));
    // This is the value Westring keeps for an undecodable byte E9. It counts as one character for
    // a star or a question mark and equals itself, but falls in no range of letters.
    const wchar_t undecodable[] = {static_cast<wchar_t>(0xFFFFFFE9u), 0};
    EXPECT_TRUE(WildcardMatch(L"*", undecodable));
    EXPECT_TRUE(WildcardMatch(L"?", undecodable));
    EXPECT_FALSE(WildcardMatch(L"[a-z]", undecodable));
    EXPECT_TRUE(WildcardMatch(undecodable, undecodable));
}

// The name has no b, so the first pattern can fail only after the matcher has ruled out the ways
// to share 10000 letters among the stars. Trying them one by one would not end in reasonable time.
TEST(Wildcard, ManyStarsStayFast) {
    std::string as(10000, 'a');
    std::wstring was(10000, L'a');
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*a*b", as.c_str()));
    EXPECT_FALSE(WildcardMatch(L"*a*a*a*a*a*a*a*b", was.c_str()));
    EXPECT_TRUE(WildcardMatch("*a*a*a*a*a*a*a*", as.c_str()));
    EXPECT_FALSE(WildcardMatch("*?*?*?*?*?*?*?*?*b", as.c_str()));
    // A generous bound: exponential backtracking would take years, the matcher a few milliseconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Whole milliseconds, rounded down, from a clock that does not jump when the system time is set.
long ElapsedMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

// Alternatives of different lengths reach the same place in the name by many routes. Ten groups
// {a,} in a row allow 1024 choices but only 11 end positions, so the work must depend on the
// positions and not on the choices.
TEST(Wildcard, BraceGroupsAfterStarsStayFast) {
    const std::string as(255, 'a');
    const std::wstring was(255, L'a');
    const std::string mixed = std::string(120, 'a') + std::string(120, 'b') + "c";
    struct Case {
        const char* pattern;
        // Refers to the strings above instead of copying them, so they have to outlive the table.
        const std::string& name;
        bool matches;
    } cases[] = {
        {"*{a,b}*{a,b}*c", as, false},
        {"*{a,b}*{a,b}*{a,b}*c", as, false},
        {"*{a,b}*{a,b}*{a,b}*{a,b}*c", as, false},
        {"*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*c", as, false},
        {"*{a,aa,aaa}*{a,aa,aaa}*{a,aa,aaa}*{a,aa,aaa}*{a,aa,aaa}*c", as, false},
        {"*{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}{a,b}*c", as, false},
        {"{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}{a,}b", as, false},
        {"*{?,??}*{?,??}*{?,??}*{?,??}*{?,??}*{?,??}*[b]", as, false},
        {"*{a,b}*{a,b}*{a,b}*{a,b}*c", mixed, true},
        {"*{a,b}*{a,b}*{a,b}*{a,b}*a", as, true},
    };
    for (const Case& c : cases) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WildcardMatch(c.pattern, c.name.c_str()), c.matches) << c.pattern;
        // Each case takes about a millisecond; re-running the rest per '*' position took seconds to
        // years. The bound leaves room for a loaded machine and the sanitizers.
        EXPECT_LT(ElapsedMs(start), 250) << c.pattern;
    }
    auto start = std::chrono::steady_clock::now();
    // The wide overload is timed as well, with a name of the same length.
    EXPECT_FALSE(WildcardMatch(L"*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*{a,b}*c", was.c_str()));
    EXPECT_LT(ElapsedMs(start), 250);
}

// The cursor stops on the closing bracket, not behind it, so the caller steps over it. It gets
// there even when a match turns up early, since a later ^ could still take the character out
// again. In an unclosed set it stops on the terminator.
TEST(Wildcard, MatchCharSetLeavesTheCursorOnTheClosingBracket) {
    const char* pattern = "[a-c]rest";
    EXPECT_TRUE(MatchCharSet(&pattern, 'B'));
    EXPECT_EQ(*pattern, ']');
    const char* open = "[-]tail";
    EXPECT_TRUE(MatchCharSet(&open, '\x7F'));  // 0 to 255
    EXPECT_STREQ(open, "]tail");
    const wchar_t* wide = L"[^\u0436]x";
    EXPECT_FALSE(MatchCharSet(&wide, L'\u0416'));
    EXPECT_EQ(*wide, L']');
    const char* unclosed = "[abc";
    EXPECT_TRUE(MatchCharSet(&unclosed, 'c'));
    EXPECT_EQ(*unclosed, '\0');
}

// A star copies the source up to a dot, a question mark copies one character if there is one, and
// other characters are inserted without using up the source. With abc and ?x*, the question mark
// gives a, x is inserted and the star adds bc. A dot in the pattern moves on behind the next dot
// of the source, so a.b with x.? gives x.b.
TEST(Wildcard, MakeTargetName) {
    struct Case {
        const wchar_t *source, *pattern, *target;
    } cases[] = {
        {L"notes.txt", L"*.bak", L"notes.bak"},
        {L"abc", L"?x*", L"axbc"},
        {L"archive.tar.gz", L"*", L"archive"},
        {L"archive.tar.gz", L"*.*", L"archive.tar"},
        {L"archive.tar.gz", L"*.*.*", L"archive.tar.gz"},
        {L"ab", L"????", L"ab"},
        {L"name.txt", L"new_*", L"new_name"},
        {L"a.b", L"x.?", L"x.b"},
        {L"", L"*.*", L"."},
    };
    for (const Case& c : cases) {
        Westring target;
        EXPECT_EQ(MakeTargetName(c.source, c.pattern, target), 0);
        EXPECT_STREQ(target.Data(), c.target) << c.source << " " << c.pattern;
    }
}

}  // namespace

namespace {

// The plain recursive matcher with a table per bracket set, as the rules read; slow, but the fast
// matcher must agree with it on every input.
bool ReferenceSet(const char** cursor, char tested) {
    // One entry per byte value, true for members. Entries are written and read at the lower-case
    // position only, which makes the set ignore case.
    bool table[256];
    const char* p = *cursor + 1;
    bool value = true;
    if (*p == '^') {
        value = false;
        p++;
    }
    // A set that opens with ^ starts with everything in it and removes members; any other set
    // starts empty.
    for (bool& entry : table) entry = !value;
    int previous = 0;
    while (*p && *p != ']') {
        if (*p == '^') {
            // Reverses the sense for the members that follow, and leaves those already entered as
            // they are.
            value = !value;
            p++;
        } else if (*p == '-') {
            p++;
            int end = 255;
            if (*p && *p != ']') end = static_cast<unsigned char>(*p++);
            for (int c = previous; c <= end; c++) table[tolower(c)] = value;
            // The end of one range can start the next: in [a-c-e] the second range runs from c to
            // e.
            previous = end;
        } else {
            previous = static_cast<unsigned char>(*p++);
            table[tolower(previous)] = value;
        }
    }
    *cursor = p;
    return table[tolower(static_cast<unsigned char>(tested))];
}

// The casts keep bytes above 0x7F from reaching toupper as negative values, for which its
// behaviour is undefined.
bool SameLiteral(char a, char b) {
    return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b));
}

// Handles one element at the head of the pattern and calls itself for the rest. A bracket or brace
// without its closing partner fails the tests below and ends up in the literal comparison on the
// last line.
bool Reference(const char* p, const char* n) {
    if (*p == 0) return *n == 0;
    if (*p == '?') return *n && Reference(p + 1, n + 1);
    if (*p == '[' && strchr(p + 1, ']')) {
        if (!*n) return false;
        const char* q = p;
        // ReferenceSet leaves q on the closing bracket, so the rest of the pattern begins one
        // further.
        return ReferenceSet(&q, *n) && Reference(q + 1, n + 1);
    }
    if (*p == '*') {
        if (p[1] == 0) return true;
        // Tries the star with every possible length, from nothing up to the whole rest of the
        // name. The end of the name is tried too, before giving up, since the rest of the pattern
        // may match nothing.
        for (const char* m = n;; m++) {
            if (Reference(p + 1, m)) return true;
            if (*m == 0) return false;
        }
    }
    if (*p == '{' && p[1] != '}' && strchr(p + 1, '}')) {
        const char* close = strchr(p + 1, '}');
        // The bound includes close so that an empty last alternative is tried: in {a,} the second
        // one begins right on the closing brace.
        for (const char* alternative = p + 1; alternative <= close;) {
            // A comma ends the alternative even between brackets, so {[a,b]} holds the two pieces
            // [a and b].
            const char* end = alternative;
            while (end < close && *end != ',') end++;
            const char* m = n;
            bool ok = true;
            for (const char* a = alternative; a < end && ok; a++, m++) {
                if (*m == 0) {
                    ok = false;
                } else if (*a == '?') {
                } else if (*a == '[' && std::find(a + 1, end, ']') != end) {
                    // Moves a to the closing bracket, and the loop's own step then passes it.
                    ok = ReferenceSet(&a, *m);
                } else {
                    ok = SameLiteral(*a, *m);
                }
            }
            // The rest is tried for each alternative that fits. With {a,ab}c and the name abc, a
            // fits first but leaves bc, which fails, and ab then succeeds.
            if (ok && Reference(close + 1, m)) return true;
            alternative = end + 1;
        }
    }
    // Also reached when no alternative of a brace group led to a match, so the pattern {a,b}
    // matches the name {a,b} itself.
    return *n && SameLiteral(*p, *n) && Reference(p + 1, n + 1);
}

TEST(Wildcard, AgreesWithThePlainRecursiveMatcher) {
    // Mostly special characters, so that broken and nested syntax comes up often. Patterns have at
    // most 7 characters and names at most 6, which keeps the recursive matcher quick.
    const char patternAlphabet[] = "abA*?[]-^{},";
    const char nameAlphabet[] = "abAB-{},]";
    unsigned seed = 12345;
    auto next = [&seed](unsigned range) {
        // The unsigned product wraps around by definition. The upper 16 bits are used because the
        // low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int round = 0; round < 20000; round++) {
        std::string pattern, name;
        for (unsigned i = next(8); i > 0; i--) pattern += patternAlphabet[next(sizeof patternAlphabet - 1)];
        for (unsigned i = next(7); i > 0; i--) name += nameAlphabet[next(sizeof nameAlphabet - 1)];
        ASSERT_EQ(WildcardMatch(pattern.c_str(), name.c_str()), Reference(pattern.c_str(), name.c_str()))
            << "pattern " << pattern << " name " << name;
    }
}

TEST(Wildcard, AgreesWithThePlainRecursiveMatcherOnBraceGroups) {
    // Patterns made of whole pieces, so that most of them hold real brace groups next to stars.
    const char* pieces[] = {"*",      "*",     "?",          "a",  "b",  "[ab]", "{a,b}", "{,a}",
                            "{ab,a}", "{a,?}", "{b,[a-b]a}", "{}", "{a", "}",    ","};
    const char nameAlphabet[] = "abAB{},";
    unsigned seed = 54321;
    auto next = [&seed](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    for (int round = 0; round < 20000; round++) {
        std::string pattern, name;
        // Takes 0 to 6 pieces. The star is listed twice among the 15, so it is drawn twice as
        // often as any other piece.
        for (unsigned i = next(7); i > 0; i--) pattern += pieces[next(sizeof pieces / sizeof *pieces)];
        for (unsigned i = next(9); i > 0; i--) name += nameAlphabet[next(sizeof nameAlphabet - 1)];
        ASSERT_EQ(WildcardMatch(pattern.c_str(), name.c_str()), Reference(pattern.c_str(), name.c_str()))
            << "pattern " << pattern << " name " << name;
    }
}

}  // namespace
