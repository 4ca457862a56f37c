/*
 * Checks the case conversion of names, the date and 12-hour helpers, and the dialog that changes
 * modes and owners. The file tests build a temporary directory, read it into the left panel, run
 * the command on its entries and then ask the file system for the result, so an update of the
 * panel alone would not pass. Setting foreign owners with chown needs the privileges of root. The
 * working directory, TimeMode and the CaseMod flags are shared by the whole process, so tests set
 * the ones they rely on themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/dir_search.h"
#include "foundation/time_stamp.h"
#include "panels/file_ops/attributes.h"
#include "panels/file_ops/case_date.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"

namespace {

// ConvertCase changes its argument in place; the copy as std::wstring makes the comparison exact,
// since Westring's own ignores case.
std::wstring Converted(const wchar_t* text, char mode) {
    Westring value(text);
    ConvertCase(value, mode);
    return std::wstring(value.Data());
}

TEST(NameCase, MixedCaseStartsWords) {
    setlocale(LC_ALL, "C.UTF-8");
    InitCaseTables();
    struct {
        const wchar_t* in;
        char mode;
        const wchar_t* out;
    } cases[] = {
        {L"O'BRIEN", 'm', L"O'Brien"},
        {L"I'LL", 'm', L"I'll"},
        {L"DON'T", 'm', L"Don't"},
        {L"2ND FLOOR", 'm', L"2nd Floor"},
        {L"my_file-NAME", 'm', L"My_File-Name"},
        {L"\u00c9T\u00c9 \u00e0 PARIS", 'm', L"\u00c9t\u00e9 \u00c0 Paris"},
        {L"MiXeD", 'l', L"mixed"},
        {L"MiXeD", 'u', L"MIXED"},
        {L"MiXeD", 'n', L"MiXeD"},
        {L"", 'm', L""},
    };
    for (auto& c : cases) EXPECT_EQ(Converted(c.in, c.mode), c.out) << c.in << " " << c.mode;
}

// Years 1979 and 2100 lie just outside the accepted range. 28 February exists in every year, so
// the 2100 case fails because of the year and not the day. Hour 24 and minute 60 are refused too.
TEST(FileDate, DatesAndHours) {
    struct {
        int year, month, day, hour, minute, second;
        bool valid;
    } dates[] = {
        {2004, 2, 29, 0, 0, 0, true},     {2003, 2, 29, 0, 0, 0, false},  {2100, 2, 28, 0, 0, 0, false},
        {2099, 12, 31, 23, 59, 59, true}, {1979, 12, 31, 0, 0, 0, false}, {2020, 4, 31, 0, 0, 0, false},
        {2020, 4, 30, 24, 0, 0, false},   {2020, 1, 1, 0, 60, 0, false},  {2020, 13, 1, 0, 0, 0, false},
    };
    for (auto& d : dates) {
        TDateTime time;
        time.year = d.year;
        time.month = d.month;
        time.day = d.day;
        time.hour = d.hour;
        time.minute = d.minute;
        time.second = d.second;
        EXPECT_EQ(ValidDateTime(time), d.valid) << d.year << "-" << d.month << "-" << d.day;
    }
    EXPECT_EQ(From12Hour(12, 0), 0) << "12 AM";
    EXPECT_EQ(From12Hour(12, 1), 12) << "12 PM";
    EXPECT_EQ(From12Hour(1, 1), 13);
    EXPECT_EQ(From12Hour(11, 0), 11);
    // TimeMode is a global, so its value is put back at the end for the tests that follow.
    int saved = TimeMode;
    TimeMode = 12;
    for (auto& c : {std::pair<int, int>{0, 12}, {11, 11}, {12, 12}, {13, 1}, {23, 11}}) {
        // Starting pm at -1 shows that To12Hour really sets it. Hour 0 becomes 12 with pm 0, and
        // 13 becomes 1 with pm 1; From12Hour must lead back to the hour at the start.
        int hour = c.first, pm = -1;
        To12Hour(hour, pm);
        EXPECT_EQ(hour, c.second) << c.first;
        EXPECT_EQ(pm, c.first > 11 ? 1 : 0) << c.first;
        EXPECT_EQ(From12Hour(hour, pm), c.first);
    }
    // In 24-hour mode the hour passes through unchanged.
    TimeMode = 24;
    int hour = 15, pm = 0;
    To12Hour(hour, pm);
    EXPECT_EQ(hour, 15);
    TimeMode = saved;
}

class FileCommandTest : public PanelTest {
protected:
    // Compares exactly, so a name that differs only in case is not found. Returns null when there
    // is no such entry; the entry stays the panel's.
    entry* Find(TPanel& panel, const wchar_t* name) {
        for (int i = 0; i < panel.count; i++)
            if (wcscmp(panel.entries[i]->name, name) == 0) return panel.entries[i];
        return nullptr;
    }
    // Asks the file system and not the panel, which may still hold the old name.
    bool Exists(const TempDir& dir, const std::string& name) {
        return access((dir / name).c_str(), F_OK) == 0;
    }
};

TEST_F(FileCommandTest, ChangeEntryCaseRenamesWhatChangesAndRecurses) {
    TempDir dir;
    dir.File("READ ME.TXT");
    dir.File("same.txt");
    dir.Dir("SUB");
    dir.File("SUB/INNER.C");
    Read(Left(), dir.Path());
    CaseModFiles = true;
    CaseModDirs = false;
    CaseModRecurse = true;
    Westring directory(dir.Path().c_str());
    // The first mode applies to the name and the second to the extension, so READ ME.TXT becomes
    // Read Me with a small txt.
    EXPECT_EQ(ChangeEntryCase(directory, Find(Left(), L"READ ME.TXT"), 'm', 'l'), 0);
    EXPECT_TRUE(Exists(dir, "Read Me.txt"));
    EXPECT_FALSE(Exists(dir, "READ ME.TXT"));
    struct stat before, after;
    ASSERT_EQ(stat((dir / "same.txt").c_str(), &before), 0);
    EXPECT_EQ(ChangeEntryCase(directory, Find(Left(), L"same.txt"), 'l', 'l'), 0);
    ASSERT_EQ(stat((dir / "same.txt").c_str(), &after), 0);
    // A rename normally updates the change time of the file, so equal nanoseconds mean that none
    // took place.
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec) << "an unchanged name is not renamed";
    // Directories are left alone with only files on, but recursion still walks into them.
    EXPECT_EQ(ChangeEntryCase(directory, Find(Left(), L"SUB"), 'l', 'l'), 0);
    EXPECT_TRUE(Exists(dir, "SUB/inner.c"));
    CaseModDirs = true;
    // SUB is in capitals already, so the directory keeps its name with CaseModDirs on, and the
    // path checked next is still valid.
    EXPECT_EQ(ChangeEntryCase(directory, Find(Left(), L"SUB"), 'u', 'u'), 0);
    EXPECT_TRUE(Exists(dir, "SUB/INNER.C"));
}

TEST_F(FileCommandTest, AttributeBoxesDigitsAndOwners) {
    TempDir dir;
    dir.File("f");
    ASSERT_EQ(chmod((dir / "f").c_str(), 0600), 0);
    // This id does not fit in 16 bits; cut down it would read 4464. With no account of that
    // number, the dialog shows the number itself.
    ASSERT_EQ(chown((dir / "f").c_str(), 70000, 70000), 0);
    Read(Left(), dir.Path());
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    ShowBoth();
    // The cursor on f (row 1; row 0 is "..").
    Left().cursorRow = 1;
    ASSERT_STREQ(Left().Current()->name, L"f");
    {
        CFileAttributeDialog dialog(&Left());
        EXPECT_EQ(std::wstring(dialog.owner.Data()), L"70000");
        EXPECT_EQ(dialog.permissions[0], 1);
        EXPECT_EQ(dialog.permissions[2], 0);
        dialog.SetFocus(0);
        // Each digit fills a row of three boxes and moves on to the next row, so 7, 5, 5 typed
        // from box 0 set the mode 755.
        dialog.HandleKey('7');
        dialog.HandleKey('5');
        dialog.HandleKey('5');
        EXPECT_EQ(dialog.Focused(), 12) << "after the Other row the Owner field";
        // The argument carries the file type of a regular file; the mask drops it and leaves the
        // permission and special bits.
        EXPECT_EQ(dialog.ApplyModeBits(0100000) & 07777, 0755);
        ASSERT_TRUE(dialog.Apply());
    }
    struct stat info;
    ASSERT_EQ(stat((dir / "f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, 70000u) << "the owner stays when only the mode changes";
    // Apply updates the entry in the panel too, without the directory being read again.
    EXPECT_EQ(Left().Current()->mode & 07777, 0755);

    CFileAttributeDialog dialog(&Left());
    dialog.SetFocus(1);
    ASSERT_EQ(dialog.permissions[1], 1);  // user write, from 0755
    dialog.HandleKey('w');
    EXPECT_EQ(dialog.permissions[1], 0);
    dialog.HandleKey('W');
    EXPECT_EQ(dialog.permissions[1], 1) << "one entry: clear and set only";
    dialog.owner = Westring(L"no-such-user-here");
    // The key has to be queued before the call, because the message box reads it while
    // ValidateOwnerGroup is still running.
    Console->PushKey(KEYCODE_ENTER);  // answers the "Invalid user" box
    EXPECT_FALSE(dialog.ValidateOwnerGroup(Left().Current()));
}

TEST_F(FileCommandTest, SeveralEntriesKeepTheirOwnBits) {
    TempDir dir;
    dir.File("a");
    dir.File("b");
    ASSERT_EQ(chmod((dir / "a").c_str(), 0640), 0);
    ASSERT_EQ(chmod((dir / "b").c_str(), 0604), 0);
    Read(Left(), dir.Path());
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    for (int i = 0; i < Left().count; i++)
        if (Left().entries[i]->name[0] != L'.') {
            // Sets the flag and the count together, as the panel keeps both.
            Left().entries[i]->selected = 1;
            Left().selectedCount++;
        }
    CFileAttributeDialog dialog(&Left());
    // No single item and no owner text: with several entries selected there is not one value to
    // show.
    EXPECT_EQ(dialog.item, nullptr);
    EXPECT_EQ(dialog.owner.Length(), 0);
    // With several entries a box has three states: 1 keeps the bit of each file, 2 sets it and 0
    // clears it. The x key steps from 1 to 2 to 0 and back to 1.
    dialog.SetFocus(2);
    dialog.HandleKey('x');
    EXPECT_EQ(dialog.permissions[2], 2) << "keep steps to set";
    dialog.HandleKey('x');
    EXPECT_EQ(dialog.permissions[2], 0) << "then to clear";
    dialog.HandleKey('x');
    EXPECT_EQ(dialog.permissions[2], 1) << "then back to keep";
    dialog.permissions[2] = 2;  // user execute set for both, every other bit kept
    ASSERT_TRUE(dialog.Apply());
    struct stat a, b;
    ASSERT_EQ(stat((dir / "a").c_str(), &a), 0);
    ASSERT_EQ(stat((dir / "b").c_str(), &b), 0);
    // Only 0100 is added to each file's own mode: 0640 becomes 0740 and 0604 becomes 0704. A mode
    // shared by both would fail one of the two checks.
    EXPECT_EQ(a.st_mode & 07777, 0740u);
    EXPECT_EQ(b.st_mode & 07777, 0704u);
    EXPECT_EQ(Left().selectedCount, 0);
}

// Giving another owner's set-id program to a new owner or group leaves its set-id bits as chown
// leaves them (cleared), whichever dialog it is done in, unless the user set that box: the old
// owner's program never becomes a set-id program of root's.
TEST_F(FileCommandTest, AChangeOfOwnerOrGroupCarriesNoSetIdBitTheUserDidNotSet) {
    // One change of ownership, given both as dialog fields and as the argument for chown. An empty
    // field leaves that part as it is.
    struct Change {
        const char* name;
        const wchar_t* owner;  // empty: the owner stays
        const wchar_t* group;
        const char* peer;  // the same change by chown
    };
    const Change changes[] = {{"owner", L"root", L"", "root"},
                              {"group", L"", L"root", ":root"},
                              {"both", L"root", L"root", "root:root"}};
    for (const Change& change : changes) {
        for (const mode_t mode : {04755, 02755, 06755}) {
            for (const bool selection : {false, true}) {
                // Each set-id box as the dialog filled it, or set by the user where the file has no
                // such bit (then the bit is set after the change too).
                for (const bool boxSet : {false, true}) {
                    char octal[8];
                    std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
                    SCOPED_TRACE(std::string(change.name) + " " + octal +
                                 (selection ? " selection" : " one entry") + (boxSet ? " box set" : ""));
                    TempDir dir;
                    dir.File("tool");
                    dir.File("peer");
                    // With boxSet the file starts without set-id bits, so any found afterwards can
                    // come only from the box.
                    const mode_t start = boxSet ? 0755 : mode;
                    for (const char* name : {"tool", "peer"}) {
                        // The owner is set before the mode because chown can clear set-id bits; in
                        // the other order the starting mode could be lost.
                        ASSERT_EQ(chown((dir / name).c_str(), 65534, 65534), 0);
                        ASSERT_EQ(chmod((dir / name).c_str(), start), 0);
                    }
                    // The peer gets the same change through the chown command, and what the system
                    // leaves of its mode is the expected result for the tool file.
                    ASSERT_TRUE(
                        std::system(
                            ("chown " + std::string(change.peer) + " '" + (dir / "peer") + "'").c_str()) ==
                        0);
                    Read(Left(), dir.Path());
                    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
                    ShowBoth();
                    entry* tool = Find(Left(), L"tool");
                    ASSERT_NE(tool, nullptr);
                    if (selection) {
                        tool->selected = 1;
                        Left().selectedCount = 1;
                    } else {
                        SetCursorToName(Left(), L"tool");
                        ASSERT_STREQ(Left().Current()->name, L"tool");
                    }
                    CFileAttributeDialog dialog(&Left());
                    ASSERT_EQ(dialog.item == nullptr, selection);
                    if (*change.owner) dialog.owner = Westring(change.owner);
                    if (*change.group) dialog.group = Westring(change.group);
                    if (boxSet) {
                        // The value that sets a bit depends on the dialog: 2 for a selection,
                        // where 1 means keep, and 1 for a single entry. A box whose bit is not in
                        // mode keeps the value it was filled with.
                        dialog.specials[0] = (mode & 04000) ? (selection ? 2 : 1) : dialog.specials[0];
                        dialog.specials[1] = (mode & 02000) ? (selection ? 2 : 1) : dialog.specials[1];
                    }
                    ASSERT_TRUE(dialog.Apply());
                    struct stat after, peer;
                    ASSERT_EQ(stat((dir / "tool").c_str(), &after), 0);
                    ASSERT_EQ(stat((dir / "peer").c_str(), &peer), 0);
                    EXPECT_EQ(after.st_uid, peer.st_uid);
                    EXPECT_EQ(after.st_gid, peer.st_gid);
                    // With the box set, the bit must be there after the change of owner, so a file
                    // that began as 0755 ends as 04755. Otherwise the mode must equal the peer's.
                    EXPECT_EQ(after.st_mode & 07777, boxSet ? mode : peer.st_mode & 07777);
                    EXPECT_EQ(tool->mode & 07777, after.st_mode & 07777) << "the panel shows it";
                    // Leaves the temporary directory before dir goes out of scope at the end of
                    // the round.
                    ASSERT_EQ(chdir("/"), 0);
                }
            }
        }
    }
    // Without a change of owner or group, the bits shown stay as they are.
    TempDir dir;
    dir.File("tool");
    ASSERT_EQ(chown((dir / "tool").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "tool").c_str(), 06755), 0);
    Read(Left(), dir.Path());
    SetCursorToName(Left(), L"tool");
    CFileAttributeDialog dialog(&Left());
    // Nothing was edited, so applying the dialog must give back the 06755 it was filled from,
    // set-id bits included.
    ASSERT_TRUE(dialog.Apply());
    struct stat after;
    ASSERT_EQ(stat((dir / "tool").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 06755u);
}

}  // namespace
