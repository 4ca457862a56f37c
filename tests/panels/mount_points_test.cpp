/*
 * Exercises mount table parsing, reading, lookup and change detection, then the dialog that lists
 * the mounts. Most tests write a small table to a temporary file and point the global
 * MountTablePath at it, so ReadMountTable, FindMountInfo and MountTableChanged read that text
 * instead of the system's table. The fixtures save the old pointer and put it back, because the
 * variable outlives each test. One test leaves the path alone and mounts a real tmpfs, which needs
 * root. The dialog tests measure a list, build the dialog from the measurements and read the drawn
 * rows back from the console.
 */
#include "panels/mount_points.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/time_stamp.h"
#include "tests/panels/panel_fixture.h"
#include "tests/panels/panel_test_support.h"

namespace {

// Builds the string from pointer and length, so a comparison covers the whole text and a failure
// prints it readably.
std::wstring W(const Westring& text) {
    return std::wstring(text.Data(), static_cast<size_t>(text.Length()));
}

TEST(MountTableParse, FieldsEscapesAndSeparators) {
    struct {
        const char* line;
        bool ok;
        const wchar_t *device, *mount, *type;
    } cases[] = {
        {"/dev/sda1 / ext4 rw,relatime 0 0", true, L"/dev/sda1", L"/", L"ext4"},
        {"/dev/sdb1\t/media/My Disk\tvfat\trw 0 0", true, L"/dev/sdb1", L"/media/My Disk", L"vfat"},
        {"tmpfs /tmp/with\\040blank tmpfs rw 0 0", true, L"tmpfs", L"/tmp/with blank", L"tmpfs"},
        {"x /a\\011tab\\012nl\\134bs t", true, L"x", L"/a\ttab\nnl\\bs", L"t"},
        // The kernel's table escapes by octal only: a double quote is a byte of the name.
        {"/dev/odd\\040name /mnt/\"q ext4 rw", true, L"/dev/odd name", L"/mnt/\"q", L"ext4"},
        {"/dev/x /mnt/a\"b\\040c\" ext4 rw", true, L"/dev/x", L"/mnt/a\"b c\"", L"ext4"},
        {"/dev/x\t/mnt/\"tab\"\text4", true, L"/dev/x", L"/mnt/\"tab\"", L"ext4"},
        {"  lead   /m  ext2", true, L"lead", L"/m", L"ext2"},
        {"/dev/x /mnt/\xc3\xa9t\xc3\xa9 ext4", true, L"/dev/x", L"/mnt/\u00e9t\u00e9", L"ext4"},
        {"only two", false, L"", L"", L""},
        {"", false, L"", L"", L""},
    };
    for (auto& c : cases) {
        Westring device, mount, type;
        ASSERT_EQ(ParseMountLine(c.line, device, mount, type), c.ok) << c.line;
        // For a rejected line only the return value is checked; what the three outputs then hold
        // is left open.
        if (!c.ok) continue;
        EXPECT_EQ(W(device), c.device) << c.line;
        EXPECT_EQ(W(mount), c.mount) << c.line;
        EXPECT_EQ(W(type), c.type) << c.line;
    }
}

// MountTablePath borrows the buffer of the path member, so path must not be changed between SetUp
// and TearDown. TearDown restores the pointer before the members, and the buffer with them, are
// destroyed.
class MountTableFile : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "mtab";
        previous = MountTablePath;
        MountTablePath = path.c_str();
    }
    void TearDown() override { MountTablePath = previous; }
    void Write(const std::string& text) {
        // Truncation lets a test call Write again to replace the table. The stream closes when the
        // function returns, so the text is in the file before the next read.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    TempDir dir;
    std::string path;
    const char* previous = nullptr;
};

TEST_F(MountTableFile, ReadsListsFiltersAndFindsTheHoldingMount) {
    // The first two fields and their blanks take 16 bytes, so the type spans bytes 16 to 1515 and
    // its end lies beyond the first 1024.
    std::string longLine = "/dev/long /long " + std::string(1500, 'x') + " rw\n";
    Write(
        "/dev/sda1 / ext4 rw 0 0\n"
        "/dev/sda2 /home ext4 rw 0 0\n"
        "tmpfs /run TMPFS rw 0 0\n" +
        longLine + "proc /proc proc rw 0 0\n" + "/dev/sdc1 /home xfs rw 0 0\n");
    CMountPointList all;
    ASSERT_TRUE(ReadMountTable(all, true));
    ASSERT_EQ(all.Count(), 5) << "the line whose type runs past 1024 bytes is left out, the others kept";
    // With the long line dropped, the entries keep file order: / is 0, the first /home 1, /run 2,
    // /proc 3 and the second /home 4.
    EXPECT_EQ(W(all.At(3)->mountPoint), L"/proc");

    CMountPointList some;
    ASSERT_TRUE(ReadMountTable(some, false));
    // Only absences are asserted here; how many of the other rows survive the filter is not
    // checked.
    for (int i = 0; i < some.Count(); i++) {
        EXPECT_NE(W(some.At(i)->type), L"TMPFS") << "tmpfs is left out, whatever its case";
        EXPECT_NE(W(some.At(i)->mountPoint), L"/proc") << "zero blocks are left out";
    }

    // A mount holds a path only when the match ends at a component boundary: /homework begins with
    // the letters of /home but belongs to /. A path equal to the mount point counts as held by it.
    struct {
        const wchar_t* path;
        const wchar_t* mount;
    } holders[] = {{L"/home/user", L"/home"},
                   {L"/home", L"/home"},
                   {L"/homework", L"/"},
                   {L"/", L"/"},
                   {L"/usr/lib", L"/"}};
    for (auto& h : holders) {
        int found = FindHoldingMount(all, Westring(h.path));
        ASSERT_GE(found, 0) << h.path;
        EXPECT_EQ(W(all.At(found)->mountPoint), h.mount) << h.path;
    }
    // FindMountInfo takes no list; it goes to the table at MountTablePath itself, which is why the
    // missing file below makes it fail too.
    Estring type;
    Westring mount;
    ASSERT_TRUE(FindMountInfo(type, mount, Westring(L"/home/a/b")));
    EXPECT_STREQ(type.Data(), "xfs") << "of two mounts on /home the later one is on top";
    EXPECT_EQ(W(mount), L"/home");

    MountTablePath = "/nonexistent/mtab";
    CMountPointList none;
    EXPECT_FALSE(ReadMountTable(none, true));
    EXPECT_FALSE(FindMountInfo(type, mount, Westring(L"/")));
}

// A container's overlay root names many lower directories: its line passes 1024 bytes. Its first
// fields stand in the first 1024 bytes and are kept; a line cut inside its first three fields is
// left out (a cut mount point would name another directory).
TEST_F(MountTableFile, ALongLineKeepsItsFirstFieldsUnlessTheCutFallsInsideThem) {
    // Each directory is 38 + 64 = 102 characters, so 14 of them with 13 colons give 1441, enough
    // to push the line past 1024 bytes on its own.
    std::string lower;
    for (int i = 0; i < 14; i++)
        lower +=
            (i ? ":" : "") + std::string("/var/lib/containers/storage/overlay/l/") + std::string(64, 'A' + i);
    const std::string overlay =
        "overlay /srv/root overlay rw,relatime,lowerdir=" + lower + ",upperdir=/u,workdir=/w 0 0\n";
    ASSERT_GT(overlay.size(), 1024u);
    // Eight characters precede the run of m, so the mount point would end at byte 1108, after the
    // cut. In the next line ten characters precede the type, which is cut in the same way.
    const std::string cutMount = "/dev/x /" + std::string(1100, 'm') + " ext4 rw 0 0\n";
    const std::string cutType = "/dev/y /y " + std::string(1100, 't') + " rw 0 0\n";
    // "/dev/z /z " is 10 bytes and the type 1024 - 11 = 1013, together 1023. The blank that ends
    // the type is therefore the last of the first 1024 bytes, and the field is known to be
    // complete.
    const std::string edge =
        "/dev/z /z " + std::string(1024 - 11, 'e') + " rw\n";  // its type ends one byte before the cut
    Write("/dev/sda1 / ext4 rw 0 0\n" + overlay + cutMount + cutType + edge +
          "/dev/sdb1 /after xfs rw 0 0\n");
    CMountPointList all;
    ASSERT_TRUE(ReadMountTable(all, true));
    std::vector<std::wstring> mounts;
    for (int i = 0; i < all.Count(); i++) mounts.push_back(W(all.At(i)->mountPoint));
    // An ASSERT, because the lines below index entries 1 and 2. It also shows that the remainder
    // of a long line is not taken for a line of its own and that /after is still read.
    ASSERT_EQ(mounts, (std::vector<std::wstring>{L"/", L"/srv/root", L"/z", L"/after"}));
    EXPECT_EQ(W(all.At(1)->type), L"overlay");
    EXPECT_EQ(W(all.At(1)->device), L"overlay");
    EXPECT_EQ(all.At(2)->type.Length(), 1024 - 11);
    Estring type;
    Westring mount;
    ASSERT_TRUE(FindMountInfo(type, mount, Westring(L"/srv/root/etc")));
    EXPECT_STREQ(type.Data(), "overlay");
    EXPECT_EQ(W(mount), L"/srv/root");
}

TEST_F(MountTableFile, ChangesAreToldByContent) {
    Write("/dev/sda1 / ext4 rw 0 0\n");
    CMountPointList list;
    ASSERT_TRUE(ReadMountTable(list, true));
    // Reset before each MountTableChanged call, so the answer does not depend on how recently the
    // list was read or checked.
    list.lastCheck = 0;
    EXPECT_FALSE(MountTableChanged(list));
    // Same size and (for /proc) the same time: only the bytes tell.
    Write("/dev/sdb1 / ext4 rw 0 0\n");
    list.lastCheck = 0;
    // A stamp far in the future: the rewritten file cannot look newer than the list, so the change
    // from sda1 to sdb1 has to be noticed in the bytes.
    list.stamp = TimeStamp(INT64_MAX / 2, 0);
    EXPECT_TRUE(MountTableChanged(list));
}

// A real mount at a path with a blank: the kernel's table escapes it and the list finds it.
TEST(MountTableSystem, ATmpfsAtAPathWithABlankIsFoundAndItsMountSeen) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    std::string target = dir / "with blank";
    dir.Dir("with blank");
    CMountPointList before;
    ASSERT_TRUE(ReadMountTable(before, true));
    // The list is first shown to be up to date, so that the later "changed" can be put down to the
    // mount made in between.
    before.lastCheck = 0;
    EXPECT_FALSE(MountTableChanged(before));
    if (mount("tmpfs", target.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
    before.lastCheck = 0;
    bool changed = MountTableChanged(before);
    Estring type;
    Westring mountPoint;
    // No entry called "file" is created; the holding mount must be found for a path that does not
    // exist.
    bool found = FindMountInfo(type, mountPoint, Westring((target + "/file").c_str()));
    // Unmounted before the results are checked: a failing ASSERT returns from the test at once,
    // which would leave the tmpfs mounted inside the temporary directory.
    umount(target.c_str());
    EXPECT_TRUE(changed);
    ASSERT_TRUE(found);
    EXPECT_EQ(mountPoint.ToUtf8().Data(), target);
    EXPECT_STREQ(type.Data(), "tmpfs");
}

// The rows of the Mount Points dialog stand under their headings.
class MountDialogTest : public PanelTest {
protected:
    // The base fixture is set up first and torn down last, since the dialog draws on the console
    // it provides. The table path is redirected as in MountTableFile.
    void SetUp() override {
        PanelTest::SetUp();
        path = dir / "mtab";
        previous = MountTablePath;
        MountTablePath = path.c_str();
    }
    void TearDown() override {
        MountTablePath = previous;
        PanelTest::TearDown();
    }
    TempDir dir;
    std::string path;
    const char* previous = nullptr;
};

TEST_F(MountDialogTest, RowsStandUnderTheirHeadings) {
    std::ofstream(path, std::ios::binary) << "/dev/sda1 / ext4 rw 0 0\n/dev/sda2 /home xfs rw 0 0\n";
    CMountPointList list;
    ASSERT_TRUE(ReadMountTable(list, true));
    int selection = 0, deviceWidth, mountWidth, width, height;
    // Measure fills in the four sizes, which are uninitialised until then, so it has to run before
    // the dialog is constructed.
    CMountPointDlg::Measure(list, &deviceWidth, &mountWidth, &width, &height);
    CMountPointDlg dialog(list, &selection, deviceWidth, mountWidth, width, height);
    dialog.Show();
    int headingRow = -1;
    for (int row = 0; row < 25 && headingRow < 0; row++)
        if (ScreenRow(row).find(L"File System") != std::wstring::npos) headingRow = row;
    ASSERT_GE(headingRow, 0);
    const std::wstring heading = ScreenRow(headingRow);
    for (int item = 0; item < 2; item++) {
        const std::wstring row = ScreenRow(headingRow + 1 + item);
        EXPECT_EQ(row.find(item == 0 ? L"/dev/sda1" : L"/dev/sda2"), heading.find(L"Device")) << row;
        // The blank after the slash matters: a bare "/" would be found at the start of /dev/sda1,
        // in the device column.
        EXPECT_EQ(row.find(item == 0 ? L"/ " : L"/home"), heading.find(L"Mount Point")) << item;
        EXPECT_EQ(row.find(item == 0 ? L"ext4" : L"xfs"), heading.find(L"File System")) << row;
    }
}

// Mounts too long for the screen: every column and heading stays inside the dialog's frame, long
// names are cut in the middle, and two overlay mounts that share a long start stay apart.
TEST_F(MountDialogTest, LongNamesKeepEveryColumnInsideTheFrame) {
    const std::string prefix = "/var/lib/containers/storage/overlay/0123456789abcdef0123456789abcdef";
    // The two paths first differ after 85 characters and share the ending /merged. A cut that kept
    // only the start, or only the last seven characters, would make them look the same.
    const std::string first = prefix + "0123456789abcdef-first/merged";
    const std::string second = prefix + "0123456789abcdef-second/merged";
    struct Case {
        const char* what;
        std::string table;
    } cases[] = {
        {"a device of 23 characters", "/dev/mapper/vg0-lv_home /home ext4 rw 0 0\n/dev/sda1 / ext4 rw 0 0\n"},
        {"overlay mounts", "overlay " + first + " overlay rw 0 0\noverlay " + second + " overlay rw 0 0\n"},
        {"everything long", "/dev/disk/by-uuid/0123456789abcdef0123456789abcdef " + first +
                                " fuse.a-long-file-system-type rw 0 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.table;
        CMountPointList list;
        ASSERT_TRUE(ReadMountTable(list, true));
        int selection = 0, deviceWidth, mountWidth, width, height;
        CMountPointDlg::Measure(list, &deviceWidth, &mountWidth, &width, &height);
        ASSERT_LE(width, 77);
        {
            // The inner block ends the dialog's life before the list it was built from goes and
            // before the next case opens its own.
            CMountPointDlg dialog(list, &selection, deviceWidth, mountWidth, width, height);
            dialog.Show();
            int headingRow = -1;
            for (int row = 0; row < 25 && headingRow < 0; row++)
                if (ScreenRow(row).find(L"Device") != std::wstring::npos) headingRow = row;
            ASSERT_GE(headingRow, 0);
            const std::wstring heading = ScreenRow(headingRow);
            // With a single frame line both searches give the same column, and with none both give
            // npos, so the one inequality below covers both failures.
            const size_t left = heading.find(L'\x2551'), right = heading.rfind(L'\x2551');
            ASSERT_NE(left, right) << "both frame lines are on the heading row: "
                                   << Westring(heading.c_str()).ToUtf8().Data();
            const size_t typeColumn = heading.find(L"File System");
            ASSERT_NE(typeColumn, std::wstring::npos) << Westring(heading.c_str()).ToUtf8().Data();
            // "File System" is 11 characters long. With the right frame at column 70 the heading
            // may start at 59 at the latest, filling 59 to 69.
            EXPECT_LT(typeColumn + 11, right + 1);
            std::vector<std::wstring> mountTexts;
            for (int item = 0; item < list.Count(); item++) {
                const std::wstring row = ScreenRow(headingRow + 1 + item);
                EXPECT_EQ(row[left], L'\x2551');
                EXPECT_EQ(row[right], L'\x2551') << "the right frame is kept";
                // The slice runs from one heading to the next, so it holds the column's full
                // width, including padding and the gap before the type.
                const std::wstring mountText =
                    row.substr(heading.find(L"Mount Point"), typeColumn - heading.find(L"Mount Point"));
                mountTexts.push_back(mountText);
                const std::wstring whole = Westring(list.At(item)->mountPoint).Data();
                if (whole.size() > mountText.size()) {
                    EXPECT_NE(mountText.find(L"..."), std::wstring::npos) << "cut in the middle";
                    EXPECT_EQ(mountText.substr(0, 5), whole.substr(0, 5)) << "the start is kept";
                    // Trailing blanks are removed first; otherwise the last six characters
                    // compared would be padding rather than the end of the name.
                    const std::wstring kept = mountText.substr(0, mountText.find_last_not_of(L' ') + 1);
                    EXPECT_EQ(whole.substr(whole.size() - 6), kept.substr(kept.size() - 6))
                        << "the end is kept";
                }
            }
            // The last case has a single mount, so there is no pair to compare.
            if (mountTexts.size() == 2) {
                EXPECT_NE(mountTexts[0], mountTexts[1]);
            }
        }
    }
}

}  // namespace
