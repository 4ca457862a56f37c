#include "panels/filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using EntryPtr = std::unique_ptr<entry, void (*)(entry*)>;

// "now" of the age cases: 2010-01-02 12:00:00 UTC.
constexpr int64_t kNow = 1262433600;
constexpr int64_t kDec31 = 1262217600;         // 2009-12-31 00:00:00 UTC
constexpr uid_t kMe = static_cast<uid_t>(-2);  // replaced by the test's own user

struct EntrySpec {
    const wchar_t* name;
    int64_t size;
    uint16_t flags;
    uint16_t mode;
    uid_t uid;
    gid_t gid;
    int64_t seconds;
};

// The columns of the table.
const EntrySpec kEntries[] = {
    /*0*/ {L"main.c", 1024, 0, 0100644, kMe, 0, kDec31},                     // first second of the day
    /*1*/ {L"util.h", 1025, 0, 0100600, 33, 0, kDec31 - 1},                  // last second before it
    /*2*/ {L"big.o", 1048575, 0, 0100755, 42, 33, kDec31 + 86399},           // last second of the day
    /*3*/ {L"huge.bin", 1048576, 0, 0100000, 0, 65534, kDec31 + 86400},      // next day
    /*4*/ {L".hidden", 0, ENTRY_HIDDEN, 0100644, kMe, 0, kNow - 3600},       // one hour old
    /*5*/ {L"docs", 0, ENTRY_DIRECTORY, 040755, kMe, 0, kNow - 3599},        // just under one hour
    /*6*/ {L"ro.TXT", 10240, ENTRY_NOT_WRITABLE, 0100444, 65534, 65534, 0},  // other's file, 1970
    /*7*/ {L"a&b.c", 1, ENTRY_HIDDEN | ENTRY_NOT_WRITABLE, 0100111, 65536, 65536, kNow},  // ids above 16 bits
};
constexpr int kEntryCount = sizeof(kEntries) / sizeof(kEntries[0]);

struct Row {
    std::wstring expression;
    // Per entry: '1' match, '0' no match, '-' syntax error (-1), 'r' a match only when the test runs
    // as root (the entry belongs to the test's own user).
    const char* expected;
    int dateOrder = 1;
    wchar_t separator = L'/';
};

std::wstring Repeat(const std::wstring& text, int n) {
    std::wstring out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
}

std::wstring Nested(int depth, const std::wstring& inner) {
    return Repeat(L"(", depth) + inner + Repeat(L")", depth);
}

const char* kAllErrors = "--------";

std::vector<Row> Table() {
    return {
        // Name patterns.
        {L"*", "11111111"},
        {L"*.c", "10000001"},
        {L"  *.c  ", "10000001"},
        {L"*.txt", "00000010"},  // case ignored
        {L"*.{c,h}", "11000001"},
        {L"[a-m]*", "10110101"},
        {L"\"a&b\"*", "00000001"},  // quoted '&' is part of the pattern
        {L"a\"&\"b.c", "00000001"},
        {L"a&b*", "00000000"},      // two patterns that no name both matches
        {L"\"*.c)\"", "00000000"},  // a quoted ')' is part of the pattern
        // Operators and precedence.
        {L"!*.o", "11011111"},
        {L"!!*.o", "00100000"},
        {L"*.c & !m*", "00000001"},
        {L"(*.h|*.c)", "11000001"},
        {L" ( *.h | *.c )  ", "11000001"},  // blanks after the closing parenthesis end nothing
        {L"%size=0  ", "00001100"},
        {L"*.o|*.c&m*", "10100000"},  // '&' binds tighter than '|'
        {L"(*.o|*.c)&m*", "10000000"},
        {L"! ( *.o | *.c ) & !docs", "01011010"},
        {Nested(99, L"*.c"), "10000001"},
        {Repeat(L"!", 98) + L"*.o", "00100000"},
        // %size at the kilobyte and megabyte boundaries.
        {L"%size=1024", "10000000"},
        {L"%size==1k", "10000000"},
        {L"%size>1k", "01110010"},
        {L"%size>=1K", "11110010"},
        {L"%size<1025", "10001101"},
        {L"%size<=1025", "11001101"},
        {L"%size>1k & %size<1m", "01100010"},
        {L"%size>=1048575 & %size != 1m", "00100000"},
        {L"%size>=1M", "00010000"},
        {L"%size<1g", "11111111"},
        {L"%size=0", "00001100"},
        {L"%SIZE >= 10k", "00110010"},
        // %date with day-month-year, month-day-year and year-first orders.
        {L"%date>=31/12/09", "10111101"},
        {L"%date=31/12/09", "10100000"},
        {L"%date<31/12/09", "01000010"},
        {L"%date>31/12/2009", "00011101"},
        {L"%date<=30/12/09", "01000010"},
        {L"%date!=31/12/09", "01011111"},
        {L"%date=12/31/09", "10100000", 0},
        {L"%date=2009-12-31", "10100000", 2, L'-'},
        {L"%date<1.1.71", "00000010", 1, L'.'},   // 71 and later are 19xx
        {L"%date>=1.1.70", "00000000", 1, L'.'},  // below 71 it is 20xx: 2070
        // %age against the injected now.
        {L"%age<2d", "00111101"},
        {L"%age<1h", "00000101"},
        {L"%age>=1h", "11111010"},
        {L"%age=3600", "00001000"},
        {L"%age<=60m", "00001101"},
        {L"%age<129601", "00011101"},
        // %attrib.
        {L"%attrib=H", "00001001"},
        {L"%attrib=d", "00000100"},
        {L"!%attrib=D", "11111011"},
        {L"%attrib=R", "00000011"},
        {L"%attrib=HR", "00000001"},
        {L"%attrib!=HR", "11111110"},
        {L"%attrib=x", "11111111"},  // letters other than H, R and D are ignored: the mask is empty
        // %owner and %group compare full ids; names hold '-', '_' and '.'.
        {L"%owner=root", "r001rr00"},
        {L"%owner=www-data", "01000000"},
        {L"%owner=_apt", "00100000"},
        {L"%owner=nobody", "00000010"},
        {L"%owner=nobody.x", "00000000"},  // unknown: no match and no syntax error
        {L"%owner!=no_such-user", "11111111"},
        {L"%group=root", "11001100"},
        {L"%group=www-data", "00100000"},
        {L"%group=nogroup", "00010010"},
        {L"%group=no_such-group", "00000000"},
        // %perm for the user running the test (owner bits of its own entries).
        {L"%perm=r", "10101110"},
        {L"%perm=rw", "10001100"},
        {L"%perm=x", "00100101"},
        {L"%perm=RWX", "00000100"},
        {L"%perm!=w", "01110011"},
        // Syntax errors: the answer is -1 whatever the entry.
        {L"", kAllErrors},
        {L"   ", kAllErrors},
        {L"a|", kAllErrors},
        {L"|a", kAllErrors},
        {L"*.c&&*.h", kAllErrors},
        {L"\"\"", kAllErrors},
        {L"(*.c", kAllErrors},
        {L"!", kAllErrors},
        {L"%size 10k", kAllErrors},  // the digit is taken as the operator
        {L"%size>", kAllErrors},
        {L"%size", kAllErrors},
        {L"%size!5", kAllErrors},
        {L"%size=>5", kAllErrors},
        {L"%size<>5", kAllErrors},
        {L"%sizes=5", kAllErrors},
        {L"%bogus=1", kAllErrors},
        {L"%=1", kAllErrors},
        {L"*.c | %owner=", kAllErrors},
        // Text after a complete expression: taken without it, each would match other names.
        {L"*.c)|*.h", kAllErrors},
        {L"*.c)&!keep*", kAllErrors},
        {L"*.c)junk", kAllErrors},
        {L"(*.c))", kAllErrors},
        {L"(*.c) *.h", kAllErrors},
        {L"!(*.o) )", kAllErrors},
        {L"%size>1k *.c", kAllErrors},
        {L"%attrib=D)", kAllErrors},
        {Nested(150, L"*.c"), kAllErrors},
        {Repeat(L"!", 150) + L"*.c", kAllErrors},
        {L"*.c|" + Nested(120, L"*.h") + L"|*.o", kAllErrors},
        // A single pattern holds 517 characters at most.
        {L"*" + Repeat(L"x", 516), "00000000"},
        {L"*" + Repeat(L"x", 517), kAllErrors},
        {Repeat(L"a", 600), kAllErrors},
        {L"*.c|" + Repeat(L"b", 600) + L"|*.h", kAllErrors},
    };
}

EntryPtr MakeEntry(const EntrySpec& spec) {
    EntryPtr e(NewEntry(spec.name), FreeEntry);
    e->size = spec.size;
    e->flags = spec.flags;
    e->mode = spec.mode;
    e->uid = spec.uid == kMe ? geteuid() : spec.uid;
    e->gid = spec.gid;
    e->time = TimeStamp(spec.seconds, 0);
    return e;
}

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(FilterTest, ExpressionsAgainstEntries) {
    std::vector<EntryPtr> entries;
    for (const EntrySpec& spec : kEntries) entries.push_back(MakeEntry(spec));
    for (const Row& row : Table()) {
        ASSERT_EQ(std::strlen(row.expected), static_cast<size_t>(kEntryCount));
        FilterContext context;
        context.now = kNow;
        context.dateOrder = row.dateOrder;
        context.dateSeparator = row.separator;
        CompiledFilter filter(row.expression.c_str(), context);
        for (int i = 0; i < kEntryCount; ++i) {
            const char c = row.expected[i];
            int expected = c == '1' || (c == 'r' && geteuid() == 0) ? 1 : c == '-' ? -1 : 0;
            EXPECT_EQ(filter.Evaluate(*entries[i]), expected)
                << "expression \"" << Westring(row.expression.c_str()).ToUtf8().Data() << "\" on "
                << Westring(kEntries[i].name).ToUtf8().Data();
            // Evaluating without the compiled form gives the same answers where no context counts.
            bool contextFree = row.expression.find(L"%age") == std::wstring::npos &&
                               row.expression.find(L"%date") == std::wstring::npos;
            if (contextFree) {
                EXPECT_EQ(EvalFilter(row.expression.c_str(), entries[i].get()), expected);
            }
            // A filter of names alone judges the bare name as it judges the entry.
            if (filter.NamesOnly()) {
                EXPECT_EQ(filter.EvaluateName(kEntries[i].name), expected);
            }
        }
        EXPECT_EQ(filter.Valid(), row.expected[0] != '-');
        EXPECT_EQ(filter.NamesOnly(), filter.Valid() && row.expression.find(L'%') == std::wstring::npos);
        if (!filter.NamesOnly() && filter.Valid()) {
            EXPECT_EQ(filter.EvaluateName(L"x"), -1);
        }
    }
}

TEST_F(FilterTest, MatchFilterNameUsesAZeroedEntry) {
    EXPECT_EQ(MatchFilterName(L"*", L"test"), 1);
    EXPECT_EQ(MatchFilterName(L"*.c", L"test"), 0);
    EXPECT_EQ(MatchFilterName(L"%size=0 & %attrib!=D & te*", L"test"), 1);
    EXPECT_EQ(MatchFilterName(L"%owner=root & %group=root", L"test"), 1);
    EXPECT_EQ(MatchFilterName(L"(*.c", L"test"), -1);
    EXPECT_EQ(MatchFilterName(L"a|", L"test"), -1);
    EXPECT_EQ(MatchFilterName(L"*.c)|*.h", L"test"), -1);
    EXPECT_EQ(MatchFilterName(L"te*)", L"test"), -1);
}

TEST_F(FilterTest, DatesFollowTheLocalTimeZone) {
    // Midnight is local: in a zone ten hours east of UTC the day starts at 14:00 UTC the day before.
    setenv("TZ", "UTC-10", 1);
    tzset();
    EXPECT_EQ(ParseFilterDate(L"31/12/09", 1, L'/'), kDec31 - 10 * 3600);
    FilterContext context;
    context.dateOrder = 1;
    CompiledFilter filter(L"%date=31/12/09", context);
    EntryPtr e = MakeEntry(kEntries[0]);
    e->time = TimeStamp(kDec31 - 10 * 3600, 0);
    EXPECT_EQ(filter.Evaluate(*e), 1);
    e->time = TimeStamp(kDec31 - 10 * 3600 - 1, 0);
    EXPECT_EQ(filter.Evaluate(*e), 0);
    // Missing numbers count 0, which the calendar carries back: day 0 is the last of the month before.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ParseFilterDate(L"1/1", 1, L'/'), 946684800);  // year 0 is 2000
    EXPECT_EQ(ParseFilterDate(L"0/1/10", 1, L'/'), 1262217600);
}

TEST_F(FilterTest, ThreadsEvaluateTheirOwnFilters) {
    // The file-find worker evaluates while the logic thread reads a panel: no shared state.
    std::vector<EntryPtr> entries;
    for (const EntrySpec& spec : kEntries) entries.push_back(MakeEntry(spec));
    const wchar_t* expressions[] = {L"*.c | %size>1k", L"!(%attrib=D) & [a-m]*", L"(a", L"%owner=root|*.o"};
    int expected[4][kEntryCount];
    for (int x = 0; x < 4; ++x)
        for (int i = 0; i < kEntryCount; ++i) expected[x][i] = EvalFilter(expressions[x], entries[i].get());
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int x = 0; x < 4; ++x) {
        threads.emplace_back([&, x] {
            for (int round = 0; round < 50; ++round)
                for (int i = 0; i < kEntryCount; ++i)
                    if (EvalFilter(expressions[x], entries[i].get()) != expected[x][i]) ++wrong[x];
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
