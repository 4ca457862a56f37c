#include "panels/file_ops/compare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "console/settings.h"
#include "tests/panels/file_ops_fixture.h"
#include "tests/shell/screen_capture.h"

namespace {

constexpr KeyCode kAltC = 0x1002E, kAltL = 0x10026, kAltU = 0x10016;

class CompareTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        CMPTime = 1;
        CMPSize = 0;
        CMPUnmatched = true;
        CMPContents = false;
        CMPMask = L"*";
    }

    // A file with its bytes and modification time.
    static void Put(const std::string& path, const std::string& bytes, time_t seconds, long nanoseconds = 0) {
        WriteFile(path, bytes);
        struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
    }
    static std::set<std::wstring> Selected(const TPanel& panel) {
        std::set<std::wstring> names;
        for (int i = 0; i < panel.count; i++)
            if (panel.entries[i]->selected) names.insert(panel.entries[i]->name);
        return names;
    }
    // Reads both panels and compares them; false when the compare was stopped.
    bool Compare() {
        Read(Left(), left.Path());
        Read(Right(), right.Path());
        return !ComparePanelEntries(Left(), Right());
    }
    void ExpectCounters(const TPanel& panel) {
        int count = 0;
        uint64_t bytes = 0;
        for (int i = 0; i < panel.count; i++)
            if (panel.entries[i]->selected) {
                count++;
                bytes += static_cast<uint64_t>(panel.entries[i]->size);
            }
        EXPECT_EQ(panel.selectedCount, count);
        EXPECT_EQ(panel.selectedBytes, bytes);
    }

    TempDir left, right;
};

using NameSet = std::set<std::wstring>;

// a.txt: left newer and smaller; b.txt: the same on both sides; c.txt: right only; d.txt: left
// older and larger; sub: a directory on both sides with different times.
TEST_F(CompareTest, EveryTimeAndSizeSettingTagsTheFixture) {
    Put(left / "a.txt", std::string(10, 'a'), 2000);
    Put(right / "a.txt", std::string(20, 'a'), 1000);
    Put(left / "b.txt", "bbbbb", 1500);
    Put(right / "b.txt", "bbbbb", 1500);
    Put(right / "c.txt", "c", 1500);
    Put(left / "d.txt", std::string(30, 'd'), 1000);
    Put(right / "d.txt", "ddd", 2000);
    left.Dir("sub");
    right.Dir("sub");
    struct timespec old[2] = {{5, 0}, {5, 0}};
    utimensat(AT_FDCWD, (left / "sub").c_str(), old, 0);

    struct Case {
        int time, size;
        NameSet left, right;
    };
    const Case cases[] = {
        {0, 0, {}, {}},
        {1, 0, {L"a.txt"}, {L"d.txt"}},
        {2, 0, {L"d.txt"}, {L"a.txt"}},
        {3, 0, {L"a.txt", L"d.txt"}, {L"a.txt", L"d.txt"}},
        {0, 1, {L"d.txt"}, {L"a.txt"}},
        {0, 2, {L"a.txt"}, {L"d.txt"}},
        {0, 3, {L"a.txt", L"d.txt"}, {L"a.txt", L"d.txt"}},
        // The larger and the older file of one pair are both tagged.
        {2, 1, {L"d.txt"}, {L"a.txt"}},
        {1, 1, {L"a.txt", L"d.txt"}, {L"a.txt", L"d.txt"}},
        {1, 2, {L"a.txt"}, {L"d.txt"}},
        {2, 2, {L"a.txt", L"d.txt"}, {L"a.txt", L"d.txt"}},
        {3, 3, {L"a.txt", L"d.txt"}, {L"a.txt", L"d.txt"}},
    };
    for (bool unmatched : {true, false}) {
        for (const Case& c : cases) {
            CMPTime = c.time;
            CMPSize = c.size;
            CMPUnmatched = unmatched;
            ASSERT_TRUE(Compare());
            NameSet expectedRight = c.right;
            if (unmatched) expectedRight.insert(L"c.txt");
            EXPECT_EQ(Selected(Left()), c.left) << "time " << c.time << " size " << c.size;
            EXPECT_EQ(Selected(Right()), expectedRight) << "time " << c.time << " size " << c.size;
            ExpectCounters(Left());
            ExpectCounters(Right());
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(CompareTest, NanosecondsMasksDescriptionsAndSpecialFiles) {
    Put(left / "n.c", "x", 1000, 100);
    Put(right / "n.c", "x", 1000, 200);
    Put(left / "only.txt", "x", 1000);
    Put(right / "descript.ion", "x", 1000);
    ASSERT_EQ(mkfifo((left / "pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((right / "pipe").c_str(), 0644), 0);
    ASSERT_TRUE(Compare());
    EXPECT_EQ(Selected(Left()), NameSet({L"only.txt"}));
    EXPECT_EQ(Selected(Right()), NameSet({L"n.c", L"descript.ion"}));

    // The mask keeps every other file untagged, unmatched ones too.
    CMPMask = L"*.c";
    ASSERT_TRUE(Compare());
    EXPECT_EQ(Selected(Left()), NameSet());
    EXPECT_EQ(Selected(Right()), NameSet({L"n.c"}));

    // A description file on both sides is tagged on the right only (the left one is never looked at).
    CMPMask = L"*";
    CMPTime = 3;
    Put(left / "descript.ion", "other", 3000);
    ASSERT_TRUE(Compare());
    EXPECT_EQ(Selected(Left()), NameSet({L"n.c", L"only.txt"}));
    EXPECT_EQ(Selected(Right()), NameSet({L"n.c", L"descript.ion"}));
}

TEST_F(CompareTest, ContentsDifferInTheLastByteOrWhereAFileEndsEarly) {
    CMPTime = 0;
    CMPContents = true;
    CMPUnmatched = false;
    std::string big(0x40000 * 2 + 17, 'q');
    Put(left / "last", big, 1000);
    big.back() = 'r';
    Put(right / "last", big, 1000);
    Put(left / "same", std::string(0x40000, 's'), 1000);
    Put(right / "same", std::string(0x40000, 's'), 1000);
    Put(left / "empty", "", 1000);
    Put(right / "empty", "", 1000);
    Put(left / "sizes", "abc", 1000);
    Put(right / "sizes", "abcd", 1000);
    Put(left / "shrunk", "abcdef", 1000);
    Put(right / "shrunk", "abcdef", 1000);
    Put(left / "grown", "abcdef", 1000);
    Put(right / "grown", "abcdef", 1000);
    Read(Left(), left.Path());
    Read(Right(), right.Path());
    // Changed after the listing: the buffered file's end of file makes them differ, not an error.
    ASSERT_EQ(truncate((right / "shrunk").c_str(), 3), 0);
    WriteFile(left / "grown", "abcdefgh");
    ASSERT_FALSE(ComparePanelEntries(Left(), Right()));
    const NameSet differ = {L"last", L"sizes", L"shrunk", L"grown"};
    EXPECT_EQ(Selected(Left()), differ);
    EXPECT_EQ(Selected(Right()), differ);
    EXPECT_TRUE(boxes.empty()) << boxes[0];

    EXPECT_EQ(CompareFileContents(Westring((left / "same").c_str()), Westring((right / "same").c_str())), 0);
    EXPECT_EQ(CompareFileContents(Westring((left / "last").c_str()), Westring((right / "last").c_str())), 1);
}

TEST_F(CompareTest, AnErrorOrEscStopsAndClearsEveryMark) {
    CMPTime = 0;
    CMPContents = true;
    Put(left / "gone", "abc", 1000);
    Put(right / "gone", "abc", 1000);
    Put(right / "unmatched", "abc", 1000);
    Read(Left(), left.Path());
    Read(Right(), right.Path());
    unlink((right / "gone").c_str());
    EXPECT_TRUE(ComparePanelEntries(Left(), Right()));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No such file or directory | " + (right / "gone"));
    EXPECT_EQ(Left().selectedCount + Right().selectedCount, 0);
    EXPECT_TRUE(Selected(Right()).empty());

    // Through the whole command: OK in the options dialog, then Esc in the "Comparing" box. No
    // "No files" message follows a stop.
    boxes.clear();
    Put(right / "gone", "abc", 1000);
    Read(Right(), right.Path());
    Console->PushKey(KEYCODE_ENTER);
    Console->PushKey(KEYCODE_ESC);
    CompareDirectories();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(Selected(Right()).empty());

    // Nothing tagged: the message.
    CMPContents = false;
    CMPUnmatched = false;
    Console->PushKey(KEYCODE_ENTER);
    CompareDirectories();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "No files meet the specified conditions | ");
}

// A mask that cannot be read is refused at the dialog, which stays open, and tags nothing even
// where the compare runs with it.
TEST_F(CompareTest, AMaskWithASyntaxErrorIsRefusedAndTagsNothing) {
    Put(left / "x.h", "1", 2000);
    Put(right / "x.h", "2", 1000);
    Put(right / "only.h", "3", 1000);
    for (const wchar_t* bad : {L"(*.h", L"a|", L"*.h)|*.c"}) {
        SCOPED_TRACE(Westring(bad).ToUtf8().Data());
        CMPMask = bad;
        ASSERT_TRUE(Compare());
        EXPECT_TRUE(Selected(Left()).empty());
        EXPECT_TRUE(Selected(Right()).empty());

        for (int i = 0; i < Left().count; i++) Left().entries[i]->selected = 0;
        ScreenCapture capture;
        // OK: the box, Enter closes it, the dialog is there again; Esc leaves it.
        Console->PushKey(KEYCODE_ENTER);
        Console->PushKey(KEYCODE_ENTER);
        Console->PushKey(KEYCODE_ESC);
        CompareDirectories();
        EXPECT_TRUE(capture.Saw(L"Syntax error in search expression"));
        EXPECT_FALSE(Console->EventsPending());
        EXPECT_TRUE(Selected(Left()).empty());
        EXPECT_TRUE(Selected(Right()).empty());
        EXPECT_TRUE(boxes.empty());
    }
    CMPMask = L"*.h";
    ASSERT_TRUE(Compare());
    EXPECT_EQ(Selected(Left()), NameSet{L"x.h"});
    EXPECT_EQ(Selected(Right()), (NameSet{L"only.h"}));
}

TEST_F(CompareTest, TheOptionsDialogWritesTheSettingsAndHidesContentsInArchives) {
    // A change made before Cancel stays: Alt-L is Tag Larger, Alt-U toggles Tag Unmatched.
    Console->PushKey(kAltL);
    Console->PushKey(kAltU);
    Console->PushKey(KEYCODE_ESC);
    EXPECT_EQ(CompareOptionsDialog(), -1);
    EXPECT_EQ(CMPSize, 1);
    EXPECT_EQ(CMPTime, 1) << "the focus on a radio group must not change its choice";
    EXPECT_FALSE(CMPUnmatched);

    Console->PushKey(kAltC);
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(CompareOptionsDialog(), 0);
    EXPECT_TRUE(CMPContents);

    // Inside an archive the box is not offered and the setting goes off.
    int marker = 0;
    Left().archive = reinterpret_cast<Archive*>(&marker);
    Console->PushKey(kAltC);
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(CompareOptionsDialog(), 0);
    Left().archive = nullptr;
    EXPECT_FALSE(CMPContents);
}

}  // namespace
