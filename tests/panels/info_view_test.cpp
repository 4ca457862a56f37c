/*
 * Switches the INFO view of the right panel on and off through TogglePanelInfo and reads the
 * outcome back from the screen rows and the panel's fields. A test fills a scratch directory,
 * reads it into the panels, shows them and then toggles, since the view describes what was read
 * before. The dirinfo tests locate their text from infoTextRow, which is taken after the toggle
 * has drawn the view.
 */
#include "panels/info_view.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <string>

#include "console/settings.h"
#include "console/win.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "panels/panel.h"
#include "tests/panels/panel_fixture.h"

namespace {

class InfoViewTest : public PanelTest {
protected:
    bool ScreenHas(const std::wstring& text) const {
        // The text has to stand within one row of the 25; text that wraps onto the next row is not
        // found.
        for (int row = 0; row < 25; row++)
            if (ScreenRow(row).find(text) != std::wstring::npos) return true;
        return false;
    }
    // The right panel's half of a row.
    std::wstring RightRow(int row) const { return ScreenRow(row).substr(40); }
};

TEST_F(InfoViewTest, CtrlLShowsAHiddenPanelAndHidesItAgain) {
    TempDir dir;
    dir.File("one", 0);
    Read(Left(), dir.Path());
    Point(Right(), dir.Path());
    // The panel starts hidden, so the toggle has to show it first and has to hide it again when
    // the view goes off.
    Right().shown = false;
    ShowPanel(Left(), 0);

    TogglePanelInfo(Panels, 0);
    EXPECT_TRUE(Right().shown);
    EXPECT_EQ(Right().info, 1);
    // True here because the toggle itself showed the panel; in the next test the panel was on the
    // screen before, and the answer is false.
    EXPECT_TRUE(PanelShownByInfo(1));
    EXPECT_NE(RightRow(0).find(L" INFO "), std::wstring::npos) << RightRow(0);
    EXPECT_NE(RightRow(6).find(L"total physical memory"), std::wstring::npos);
    EXPECT_NE(RightRow(7).find(L"free physical memory"), std::wstring::npos);
    EXPECT_NE(RightRow(9).find(L"total bytes"), std::wstring::npos);
    EXPECT_NE(RightRow(10).find(L"bytes free"), std::wstring::npos);

    // ".." and the empty file: two entries, one block.
    struct statvfs fs;
    // The block size is asked of the file system that holds the directory, so the expected figure
    // is right whatever that size is.
    ASSERT_EQ(statvfs(dir.Path().c_str(), &fs), 0);
    wchar_t block[kSizeTextRoom];
    FormatSize64(static_cast<int64_t>(fs.f_bsize), block, 7);
    std::wstring used(block);
    // Leading blanks go, so that the bare number can be sought right before " bytes in".
    used.erase(0, used.find_first_not_of(L' '));
    EXPECT_NE(RightRow(11).find(L"2 files use"), std::wstring::npos) << RightRow(11);
    EXPECT_NE(RightRow(11).find(used + L" bytes in"), std::wstring::npos) << RightRow(11);
    // No dirinfo: the view ends with the separator line.
    EXPECT_FALSE(ScreenHas(L" Dir Info "));
    EXPECT_TRUE(ScreenHas(std::wstring(38, L'\u2500')));

    TogglePanelInfo(Panels, 0);
    EXPECT_EQ(Right().info, 0);
    EXPECT_FALSE(Right().shown);
    EXPECT_TRUE(Right().keepHidden) << "Panels On must leave it hidden";
}

TEST_F(InfoViewTest, DirInfoLinesFollowTheHeading) {
    TempDir dir;
    {
        std::ofstream out(dir / "dirinfo", std::ios::binary);
        // The second line is far wider than the panel, the first ends in CR LF, and the third
        // shows whether reading resumes at the right place after the long one.
        out << "first\tline\r\nsecond " << std::string(600, 'x') << "\nthird\n";
    }
    Read(Left(), dir.Path());
    Read(Right(), dir.Path());
    ShowBoth();
    TogglePanelInfo(Panels, 0);
    ASSERT_EQ(Right().info, 1);
    EXPECT_FALSE(PanelShownByInfo(1));
    int heading = Right().infoTextRow + 1;  // screen row: the client starts below the frame
    EXPECT_NE(RightRow(heading).find(L" Dir Info "), std::wstring::npos) << RightRow(heading);
    std::wstring first = RightRow(heading + 1);
    // The tab runs to the next multiple of eight: "first" takes five columns, so three blanks
    // follow. The 20 characters compared are one blank, 12 of text and 7 blanks, which also proves
    // that the carriage return leaves no mark.
    EXPECT_EQ(first.substr(1, 4 + 16), std::wstring(L" first   line") + std::wstring(7, L' '));
    std::wstring second = RightRow(heading + 2);
    EXPECT_EQ(second.substr(2, 7), L"second ");
    EXPECT_EQ(RightRow(heading + 3).substr(2, 5), L"third")
        << "the rest of a long line is no line of its own";

    // Off again: the panel was shown before, so it stays and lists its files.
    TogglePanelInfo(Panels, 0);
    EXPECT_TRUE(Right().shown);
    EXPECT_EQ(Right().info, 0);
    EXPECT_NE(RightRow(2).find(L"dirinfo"), std::wstring::npos) << RightRow(2);
}

TEST_F(InfoViewTest, ANulInsideADirInfoLineHidesNothing) {
    TempDir dir;
    // The length is given because a plain literal would end at the NUL: 3 + 1 + 6 + 1 + 4 + 1 = 16
    // bytes.
    std::ofstream(dir / "dirinfo", std::ios::binary) << std::string("nul\0inside\nnext\n", 16);
    Read(Left(), dir.Path());
    Read(Right(), dir.Path());
    ShowBoth();
    TogglePanelInfo(Panels, 0);
    const int heading = Right().infoTextRow + 1;
    EXPECT_EQ(RightRow(heading + 1).substr(2, 10), L"nul inside") << "the NUL shows as a blank";
    EXPECT_EQ(RightRow(heading + 2).substr(2, 4), L"next");
}

TEST_F(InfoViewTest, ALineWithoutAnEndInSightEndsTheDescription) {
    // A dirinfo of one short line and then a line of a megabyte (as a sparse file of a terabyte
    // would be): the long line's first bytes show and nothing after it is read.
    TempDir dir;
    std::ofstream(dir / "dirinfo", std::ios::binary) << "first\n" << std::string(1 << 20, 'y') << "\nthird\n";
    Read(Left(), dir.Path());
    Read(Right(), dir.Path());
    ShowBoth();
    TogglePanelInfo(Panels, 0);
    const int heading = Right().infoTextRow + 1;
    EXPECT_EQ(RightRow(heading + 1).substr(2, 5), L"first");
    EXPECT_EQ(RightRow(heading + 2).substr(2, 10), std::wstring(10, L'y'));
    // Finding "third" would mean that reading went on past the megabyte, as the long line is
    // followed directly by it.
    EXPECT_FALSE(ScreenHas(L"third"));
}

TEST_F(InfoViewTest, AnUnreadableDirectoryShowsItsError) {
    TempDir dir;
    Read(Left(), dir.Path());
    Read(Right(), dir.Path());
    ShowBoth();
    // The error number is set by hand after the reading, so the result does not depend on the
    // rights of the user running the test.
    Left().lastError = 13;
    TogglePanelInfo(Panels, 0);
    // Ten characters are enough to know the message, and a text cut or wrapped further on still
    // passes.
    EXPECT_TRUE(ScreenHas(std::wstring(ErrorText(13).Data()).substr(0, 10)));
    EXPECT_FALSE(ScreenHas(L"total physical memory"));
}

// Needs no panels or screen, hence a plain TEST without the fixture.
TEST(InfoViewMemory, PhysicalMemoryIsKnown) {
    EXPECT_GT(GetTotalPhysicalMemory(), 0);
    EXPECT_GT(GetFreePhysicalMemory(), 0);
    EXPECT_LE(GetFreePhysicalMemory(), GetTotalPhysicalMemory());
}

}  // namespace
