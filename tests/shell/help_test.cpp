/*
 * Tests the help parser and the help window on records put together here and on the help file from
 * the build. A file is a run of records, each with a four-byte header and NUL-ended lines, and a
 * closing record with topic kHelpEndTopic stands in for unknown topics. Window tests load bytes
 * into the global HelpText, queue the input, and only then call ShowHelp, which returns once its
 * pages are closed. An empty event queue afterwards shows that every queued key was used, and the
 * captured screens show what was visible in between.
 */
#include "shell/help.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"

namespace {

// A record: topic, length counting the header, then the bytes as given.
std::string Record(int topic, const std::string& body, int length = -1) {
    // Only a negative length is worked out from the body, so Record(1, "abc") gets 7, while an
    // explicit 0 or 400 goes into the header as it is to make a broken record.
    if (length < 0) length = static_cast<int>(body.size()) + 4;
    std::string record;
    // Both header numbers are stored low byte first: topic 30000, 0x7530, becomes 0x30 0x75.
    record += static_cast<char>(topic & 0xFF);
    record += static_cast<char>((topic >> 8) & 0xFF);
    record += static_cast<char>(length & 0xFF);
    record += static_cast<char>((length >> 8) & 0xFF);
    return record + body;
}

std::string Lines(std::initializer_list<const char*> lines) {
    std::string body;
    // The NUL is added as a char because a "\0" literal would append nothing.
    for (const char* line : lines) body += std::string(line) + '\0';
    return body;
}

std::vector<std::wstring> Split(const std::string& bytes, int topic) {
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    const int length = static_cast<int>(bytes.size());
    WestringStore lines;
    // The offset is passed on unchecked, so SplitHelpRecord must cope with whatever FindHelpRecord
    // answers and leave lines empty if there is no record to read.
    SplitHelpRecord(text, length, FindHelpRecord(text, length, topic), lines);
    std::vector<std::wstring> result;
    // Copied into std::wstring, so the result outlives the store.
    for (int i = 0; i < lines.Count(); i++) result.push_back(lines.At(i)->Data());
    return result;
}

class HelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCaseTables();
        SetDefaultSettings();
        Shadows = false;
        ScrollDelay = 0;
        // The same size as the headless console below; Row and the fixed coordinates in the tests
        // depend on it.
        SetScreenGeometry(80, 25);
    }
    // HelpText is global, so without this the next test would start with this one's help loaded.
    void TearDown() override { HelpText = nullptr; }
    void Use(const std::string& bytes) {
        ASSERT_EQ(LoadHelpFileFrom(Westring(scratch.Write("help.yvh", bytes).c_str()).Data()), 0);
    }
    void Keys(std::initializer_list<int> keys) {
        for (int key : keys) console->PushKey(key);
    }
    std::wstring Row(int y) const {
        std::wstring text;
        for (int x = 0; x < 80; x++) text += static_cast<wchar_t>(console->CellAt(x, y)->character);
        return text;
    }

    ScratchDir scratch;
    ScopedHeadlessConsole console{80, 25};
};

// The help file the build made from the project's help text: every topic the program asks for
// is there with its own text, and an unknown one gives the closing record's text.
TEST_F(HelpTest, TheBuiltHelpFileHoldsEveryTopicTheProgramShows) {
    ASSERT_EQ(LoadHelpFileFrom(Westring(YV_BINARY_DIR "/share/yorvane/yv.yvh").Data()), 0);
    const std::string bytes(reinterpret_cast<const char*>(HelpText), HelpTextLength);
    const std::vector<std::wstring> missing = Split(bytes, 4242);
    ASSERT_FALSE(missing.empty());
    for (int topic : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 100, 101, 102, 103}) {
        SCOPED_TRACE(topic);
        const int offset = FindHelpRecord(HelpText, HelpTextLength, topic);
        ASSERT_GE(offset, 0);
        // An unknown topic finds the closing record, so a valid offset alone proves nothing; the
        // number in the header shows that the topic itself is there.
        EXPECT_EQ(HelpText[offset] | (HelpText[offset + 1] << 8), topic);
        const std::vector<std::wstring> lines = Split(bytes, topic);
        EXPECT_GT(lines.size(), 5u);
        // The window is 74 columns wide and its frame takes two, which leaves 72 for text.
        for (const std::wstring& line : lines) EXPECT_LE(line.size(), 72u);
    }
    EXPECT_NE(Split(bytes, 1)[0].find(L"MAIN SCREEN"), std::wstring::npos);
    EXPECT_NE(Split(bytes, 2)[0].find(L"FILE VIEWER"), std::wstring::npos);
    EXPECT_NE(Split(bytes, 3)[0].find(L"EDITOR"), std::wstring::npos);
    const int last = FindHelpRecord(HelpText, HelpTextLength, kHelpEndTopic);
    // Start plus length of the closing record must equal the file length, so no bytes follow it.
    EXPECT_EQ(last + (HelpText[last + 2] | (HelpText[last + 3] << 8)), HelpTextLength)
        << "30000 ends the file";
}

// The index leads to every other topic of the built file: Tab steps to an entry, Enter opens its
// page over the index, and Esc comes back to the index.
TEST_F(HelpTest, EveryTopicOpensFromTheIndex) {
    ASSERT_EQ(LoadHelpFileFrom(Westring(YV_BINARY_DIR "/share/yorvane/yv.yvh").Data()), 0);
    std::set<int> inFile;
    // Each record's length counts its header, so adding it lands on the next header. The offset +
    // 4 test keeps the four header reads inside the text. The index itself and the closing record
    // are left out, as the index need not link to them.
    for (int offset = 0; offset + 4 <= HelpTextLength;) {
        const int topic = HelpText[offset] | (HelpText[offset + 1] << 8);
        if (topic != 0 && topic != kHelpEndTopic) inFile.insert(topic);
        offset += HelpText[offset + 2] | (HelpText[offset + 3] << 8);
    }
    WestringStore lines;
    std::vector<int> links;
    SplitHelpRecord(HelpText, HelpTextLength, FindHelpRecord(HelpText, HelpTextLength, 0), lines, &links);
    // Keeps the links in line order, which is the order Tab visits them; the -1 of lines without a
    // link is dropped.
    std::vector<int> order;
    for (int topic : links)
        if (topic >= 0) order.push_back(topic);
    EXPECT_EQ(std::set<int>(order.begin(), order.end()), inFile);
    for (int i = 0; i < lines.Count(); i++)
        EXPECT_EQ(lines.At(i)->Data()[0] == 1, false) << "marks are not shown";

    // ShowHelp(0) starts anew each time with the first entry selected, so entry 2 takes two Tabs
    // and Enter. The first Esc closes the topic, the second the index.
    for (size_t entry = 0; entry < order.size(); entry++) {
        SCOPED_TRACE(order[entry]);
        WestringStore topicLines;
        SplitHelpRecord(HelpText, HelpTextLength, FindHelpRecord(HelpText, HelpTextLength, order[entry]),
                        topicLines);
        ASSERT_GT(topicLines.Count(), 0);
        std::wstring title = topicLines.At(0)->Data();
        // Cuts trailing blanks. For a line of blanks only, npos + 1 wraps to 0 and the title is
        // empty.
        title = title.substr(0, title.find_last_not_of(L' ') + 1);
        ScreenCapture capture;
        for (size_t i = 0; i < entry; i++) console->PushKey(KEYCODE_TAB);
        Keys({KEYCODE_ENTER, 27, 27});
        ShowHelp(0);
        EXPECT_TRUE(capture.Saw(title.c_str())) << "entry " << entry;
        EXPECT_FALSE(console->EventsPending());
    }
    // Shift-Tab from the first entry goes round to the last one.
    WestringStore lastLines;
    SplitHelpRecord(HelpText, HelpTextLength, FindHelpRecord(HelpText, HelpTextLength, order.back()),
                    lastLines);
    std::wstring lastTitle = lastLines.At(0)->Data();
    lastTitle = lastTitle.substr(0, lastTitle.find_last_not_of(L' ') + 1);
    ScreenCapture capture;
    Keys({KEYCODE_SHIFT_TAB, KEYCODE_ENTER, 27, 27});
    ShowHelp(0);
    EXPECT_TRUE(capture.Saw(lastTitle.c_str()));
}

// Pages never pile up: F1 in a topic opened from the index goes back to it, and links that lead
// round in a circle open a bounded number of pages.
TEST_F(HelpTest, PagesOpenedOverEachOtherStayFew) {
    const std::string end = Record(kHelpEndTopic, Lines({"none"}));
    // A link line is byte 1, the topic in digits, byte 1 again and the text to show. The literals
    // are split because a hex escape swallows all hex digits after it: "\x011" would be the single
    // byte 0x11. Topics 1 and 2 link to each other and form the circle.
    Use(Record(0, Lines({"index",
                         "\x01"
                         "1\x01"
                         "to one"})) +
        Record(1, Lines({"one",
                         "\x01"
                         "2\x01"
                         "to two"})) +
        Record(2, Lines({"two",
                         "\x01"
                         "1\x01"
                         "to one"})) +
        end);
    // F1 then Enter, again and again, from topic 1: the index and topic 1 alternate, never deeper.
    for (int i = 0; i < 2000; i++) {
        console->PushKey(KEYCODE_F1);
        console->PushKey(KEYCODE_ENTER);
    }
    // The last Enter leaves topic 1 over the index over the first topic 1, so there is one Esc for
    // each of three pages.
    Keys({27, 27, 27});
    ShowHelp(1);
    EXPECT_FALSE(console->EventsPending()) << "three pages at most were open";
    // Enter on a link in a circle: a few pages at most, then Enter does nothing; Esc closes each.
    for (int i = 0; i < 5000; i++) console->PushKey(KEYCODE_ENTER);
    // The queue must end up empty, so all eight Esc are needed even though 5000 Enter came before
    // them.
    for (int i = 0; i < 8; i++) console->PushKey(27);
    ShowHelp(1);
    EXPECT_FALSE(console->EventsPending());
}

TEST_F(HelpTest, LinkLinesAreTakenApartWithinTheirBytes) {
    const std::string end = Record(kHelpEndTopic, Lines({"none"}));
    const std::string bytes = Record(0, Lines({"plain",
                                               "\x01"
                                               "7\x01"
                                               "to seven",
                                               "\x01"
                                               "x\x01"
                                               "not a link",
                                               "\x01"
                                               "12",
                                               "\x01"})) +
                              end;
    const auto* text = reinterpret_cast<const unsigned char*>(bytes.data());
    WestringStore lines;
    std::vector<int> links;
    SplitHelpRecord(text, static_cast<int>(bytes.size()), 0, lines, &links);
    // links has one entry per line, so links[i] belongs to lines.At(i). Only the complete mark
    // gives a topic; the plain line, the topic that is no number, the digits without a closing
    // mark and the lone mark all give -1.
    EXPECT_EQ(links, (std::vector<int>{-1, 7, -1, -1, -1}));
    ASSERT_EQ(lines.Count(), 5);
    EXPECT_STREQ(lines.At(1)->Data(), L"to seven");
}

TEST_F(HelpTest, RecordsAreReadWithinTheirBytes) {
    const std::string end = Record(kHelpEndTopic, Lines({"not here"}));
    // An absent topic falls back to the closing record's text, but a broken length on the way, or
    // no closing record, gives no lines. A record that is found but holds only its header also
    // gives none, not the closing text. The length -200 & 0xFFFF is stored as 65336, which reads
    // as -200 in a signed 16-bit number; neither reading may lead outside the bytes. Length 11 is
    // the header plus seven bytes, so "def" must end with its record and not run into the next
    // one.
    struct Case {
        const char* what;
        std::string bytes;
        int topic;
        std::vector<std::wstring> expected;
    } cases[] = {
        {"found", Record(1, Lines({"one", "", "\x82t\x82"})) + end, 1, {L"one", L"", L"\x00e9t\x00e9"}},
        {"absent topic", Record(1, Lines({"one"})) + end, 7, {L"not here"}},
        {"length 0 ahead", Record(1, "", 0) + end, 7, {}},
        {"negative length ahead", Record(1, "abc", -200 & 0xFFFF) + end, 7, {}},
        {"length past the end", Record(1, Lines({"cut"}), 400), 1, {}},
        {"length of the header only", Record(1, "", 4) + end, 1, {}},
        {"no 30000 record", Record(1, Lines({"one"})), 7, {}},
        {"last line without NUL", Record(1, std::string("abc\0def", 7), 11) + end, 1, {L"abc", L"def"}},
        {"three bytes", std::string("\x01\x00\x09", 3), 1, {}},
        {"empty file", std::string(), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Split(c.bytes, c.topic), c.expected);
    }
    // The same bytes again, now through the loader and the window. Use expects the load to answer
    // 0 even for the empty file, and a single Esc must be enough to close whatever is shown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Use(c.bytes);
        Keys({27});
        ShowHelp(c.topic);  // must come back, whatever the bytes
        EXPECT_FALSE(console->EventsPending());
    }
}

TEST_F(HelpTest, WindowScrollsAndShowsItsMarks) {
    std::string body;
    for (int i = 0; i < 40; i++) body += "line " + std::to_string(i) + '\0';
    Use(Record(1, body) + Record(0, Lines({"the index"})) + Record(kHelpEndTopic, Lines({"none"})));
    ScreenCapture capture;
    // Down once, PgDn, End, then F1 opens the index (whose F1 does nothing) and Esc twice.
    Keys({0x10050, 0x10051, 0x1004F, 0x1003B, 0x1003B, 27, 27});
    ShowHelp(1);
    const auto& screens = ScreenCapture::Screens();
    ASSERT_GE(screens.size(), 5u);
    // A captured screen is 25 rows of 80 characters, each followed by a newline, so row y starts
    // at y * 81.
    auto row = [&](size_t screen, int y) { return screens[screen].substr(static_cast<size_t>(y) * 81, 80); };
    // 74 wide, rows - 5 high, centred: columns 3 to 76, rows 2 to 21; the text from (4, 3).
    EXPECT_EQ(row(0, 2).substr(3, 9), L"\x2554\x2550\x2550 Help ");
    EXPECT_NE(row(0, 2).find(L" Yorvane/L 2.40-dev "), std::wstring::npos);
    EXPECT_EQ(row(0, 21).substr(61, 13), L" Esc to Exit ");
    EXPECT_EQ(row(0, 3).substr(4, 7), L"line 0 ");
    EXPECT_EQ(row(0, 3)[76], L'\x2551') << "nothing above";
    EXPECT_EQ(row(0, 20)[76], L'\x25BC') << "more below";
    EXPECT_EQ(row(1, 3).substr(4, 7), L"line 1 ");
    EXPECT_EQ(row(1, 3)[76], L'\x25B2');
    EXPECT_EQ(row(2, 3).substr(4, 8), L"line 19 ") << "PgDn moves by the 18 text rows";
    EXPECT_EQ(row(3, 3).substr(4, 8), L"line 22 ") << "End shows the last page";
    EXPECT_EQ(row(3, 20)[76], L'\x2551');
    EXPECT_NE(screens[4].find(L"the index"), std::wstring::npos);
    EXPECT_FALSE(console->EventsPending());
    // Row reads the live console, not a capture, so this looks at the screen after both pages have
    // closed.
    EXPECT_EQ(Row(2).find(L"Help"), std::wstring::npos) << "the screen is restored";
}

TEST_F(HelpTest, ShortTopicHasNoDownMarkAndTheKeysDoNothingVisible) {
    Use(Record(5, Lines({"only", "two"})) + Record(kHelpEndTopic, Lines({"none"})));
    ScreenCapture capture;
    Keys({0x10050, 0x10051, 0x1004F, 27});
    ShowHelp(5);
    // Two lines fit in the 18 rows, so no key may scroll: on each screen the text stays at row 3,
    // column 4, and the frame at row 20, column 76, carries no mark.
    for (const std::wstring& screen : ScreenCapture::Screens()) {
        EXPECT_EQ(screen.substr(3 * 81 + 4, 5), L"only ");
        EXPECT_EQ(screen[20 * 81 + 76], L'\x2551');
    }
}

TEST_F(HelpTest, LeftReleaseOutsideClosesAndMissingHelpSaysSo) {
    Use(Record(1, Lines({"x"})) + Record(kHelpEndTopic, Lines({"none"})));
    ConsoleCore::TEvent release;
    release.type = ConsoleCore::TEvent::ButtonRelease;
    release.code = 1;
    // Column 0, row 0 is outside the window, which starts at column 3, row 2. No key is queued, so
    // the release alone has to close it.
    release.column = 0;
    release.row = 0;
    console->PushEvent(release);
    ShowHelp(1);
    EXPECT_FALSE(console->EventsPending());

    // With no text loaded ShowHelp must show a message instead of reading records, and one Esc
    // dismisses it.
    HelpText = nullptr;
    ScreenCapture capture;
    Keys({27});
    ShowHelp(1);
    EXPECT_TRUE(capture.Saw(L"Help not loaded"));
}

}  // namespace
