/*
 * Tests the rows that describe one file and the dialog that shows them. Real files, links and a
 * FIFO are made in a temporary directory, BuildFileInfoItems collects label and value pairs for a
 * path, and the tests compare the formatted values. The last test passes such rows to CFileInfoDlg
 * and reads the drawn text back from a headless console. The owner checks expect files created by
 * root.
 */
#include "panels/file_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "tests/panels/panel_test_support.h"

namespace {

// Turns the items into a map keyed by label, so tests need not depend on row order. A path that
// cannot be described gives an empty map.
std::map<std::string, std::wstring> Rows(const std::string& path) {
    CFileInfoItems items;
    std::map<std::string, std::wstring> rows;
    if (!BuildFileInfoItems(Westring(path.c_str()), items)) return rows;
    for (int i = 0; i < items.Count(); i++)
        rows[items.At(i)->label.Data()] = std::wstring(items.At(i)->value.Data());
    return rows;
}

class FileInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
    }
    // Built before SetUp runs; its 80 by 25 size matches SetScreenGeometry and the loops that read
    // cells.
    ScopedHeadlessConsole console{80, 25};
};

TEST_F(FileInfoTest, TypesLinksOwnersAndSizes) {
    TempDir dir;
    dir.File("file", 1234567);
    dir.Dir("dir");
    dir.Link("link", "file");
    dir.Link("dangling", "nowhere/at/all");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0640), 0);
    // The set-user-ID bit in 04755 replaces the owner's x with s in the mode text.
    ASSERT_EQ(chmod((dir / "file").c_str(), 04755), 0);

    auto file = Rows(dir / "file");
    EXPECT_EQ(file["Type"], L"Regular file");
    EXPECT_EQ(file["Mode"], L"rwsr-xr-x");
    EXPECT_EQ(file["Hard Links"], L"1");
    // 1234567 / 1024 is 1205.6, and the fraction is dropped.
    EXPECT_EQ(file["Size"], L"1,234,567 (1,205K)");
    // Uses count because indexing the map would insert an empty Target.
    EXPECT_EQ(file.count("Target"), 0u);
    EXPECT_EQ(file["Owner"].substr(0, 7), L"root(0)");
    EXPECT_EQ(file["Group"], L"root(0)");

    EXPECT_EQ(Rows(dir / "dir")["Type"], L"Directory");
    auto link = Rows(dir / "link");
    EXPECT_EQ(link["Type"], L"Symbolic Link");
    EXPECT_EQ(link["Size"], L"4") << "the link's own size";
    EXPECT_EQ(link["Target"], L"file");
    EXPECT_EQ(Rows(dir / "dangling")["Target"], L"nowhere/at/all");
    EXPECT_EQ(Rows(dir / "fifo")["Type"], L"Named Pipe (FIFO)");
    EXPECT_EQ(Rows(dir / "fifo")["Mode"], L"rw-r-----");
    EXPECT_EQ(Rows("/dev/null")["Type"], L"Character device");
    EXPECT_TRUE(Rows(dir / "missing").empty());

    // Ids without an account show the bare number.
    ASSERT_EQ(lchown((dir / "file").c_str(), 70000, 70001), 0);
    auto numbers = Rows(dir / "file");
    EXPECT_EQ(numbers["Owner"], L"70000");
    EXPECT_EQ(numbers["Group"], L"70001");
}

TEST_F(FileInfoTest, SizesAndTimesAreFormatted) {
    EXPECT_EQ(std::wstring(FormatInfoSize(999).Data()), L"999");
    EXPECT_EQ(std::wstring(FormatInfoSize(99999).Data()), L"99,999");
    EXPECT_EQ(std::wstring(FormatInfoSize(5000000000ull).Data()), L"5,000,000,000 (4,768M)");
    TempDir dir;
    dir.File("f");
    // Access time comes first, then modification time. Nanoseconds keep their leading zeros but
    // lose trailing ones: 5 gives .000000005 and 120000000 gives .12.
    struct timespec times[2] = {{1000000000, 5}, {1234567890, 120000000}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
    setenv("TZ", "UTC", 1);
    tzset();
    auto rows = Rows(dir / "f");
    EXPECT_EQ(rows["Access Time"], L"2001-09-09  1:46:40.000000005");
    EXPECT_EQ(rows["Modified Time"], L"2009-02-13 23:31:30.12");
}

TEST_F(FileInfoTest, TheBoxShowsEveryRowAndClosesWithEnter) {
    TempDir dir;
    dir.File("shown", 10);
    Westring path((dir / "shown").c_str());
    CFileInfoItems rows;
    ASSERT_TRUE(BuildFileInfoItems(path, rows));
    CFileInfoDlg dialog(path, rows);
    auto screen = [&](int row) {
        std::wstring text;
        for (int x = 0; x < 80; x++) text += static_cast<wchar_t>(console->CellAt(x, row)->character);
        return text;
    };
    bool title = false, size = false, type = false;
    for (int y = 0; y < 25; y++) {
        std::wstring row = screen(y);
        title |= row.find(L" File Information ") != std::wstring::npos;
        // Labels are right-aligned: nine spaces plus "Size" fill the 13 columns that "Modified
        // Time" needs.
        size |= row.find(L"         Size: 10") != std::wstring::npos;
        type |= row.find(L"Type: Regular file") != std::wstring::npos;
    }
    EXPECT_TRUE(title && size && type);
    EXPECT_EQ(dialog.labelWidth, 13);
    // Queued before Run so that the dialog finds a key waiting and ends.
    console->PushKey(KEYCODE_ENTER);
    EXPECT_EQ(dialog.Run(), KEYCODE_ENTER);
}

}  // namespace
