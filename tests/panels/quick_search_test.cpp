/*
 * Checks moving the cursor by typing the start of a name. Each call to PanelQuickSearch takes one
 * character, adds it to the panel's quickSearch text if some name still matches, and moves the
 * cursor; character 0 instead looks for the next match in the given direction. The text stays in
 * the panel between calls, so a test that starts a new search in the same panel empties it first.
 */
#include "panels/quick_search.h"

#include <gtest/gtest.h>

#include "console/settings.h"
#include "panels/panel.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_fixture.h"

namespace {

class QuickSearchTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        StickyAlt = false;
        for (const char* name : {"alpha", "Beta", "bravo", "brown.txt", "brownie", "charlie", "delta"})
            dir.File(name);
        Read(Left(), dir.Path());
        Left().visibleCells = 19;
    }
    std::wstring Text() const { return panels()[0].quickSearch; }
    const TPanel* panels() const { return Panels; }
    void Type(const wchar_t* text) {
        for (const wchar_t* c = text; *c; ++c) PanelQuickSearch(*c, Left(), nullptr, nullptr, 1);
    }
    TempDir dir;
};

TEST_F(QuickSearchTest, TypingMovesToTheFirstMatchIgnoringCase) {
    Type(L"b");
    EXPECT_EQ(CurrentName(Left()), L"Beta");
    Type(L"R");
    EXPECT_EQ(CurrentName(Left()), L"bravo");
    // Matching ignores case, but the text keeps the letters as they were typed.
    EXPECT_EQ(Text(), L"bR");
    Type(L"o");
    EXPECT_EQ(CurrentName(Left()), L"brown.txt");
}

TEST_F(QuickSearchTest, APrefixNoNameHasDropsTheCharacter) {
    Type(L"ch");
    Type(L"x");
    EXPECT_EQ(Text(), L"ch");
    EXPECT_EQ(CurrentName(Left()), L"charlie");
}

TEST_F(QuickSearchTest, TypingWrapsOnceAndFindNextDoesNot) {
    SetCursorToName(Left(), L"delta");
    // The cursor is on the last entry, so alpha is found only by going round to the start.
    Type(L"a");
    EXPECT_EQ(CurrentName(Left()), L"alpha");
    Left().quickSearch[0] = 0;
    Type(L"br");
    EXPECT_EQ(CurrentName(Left()), L"bravo");
    // Find next moves from bravo to brown.txt to brownie and then stays there, since no later name
    // begins with "br".
    PanelQuickSearch(0, Left(), nullptr, nullptr, 1);
    EXPECT_EQ(CurrentName(Left()), L"brown.txt");
    PanelQuickSearch(0, Left(), nullptr, nullptr, 1);
    EXPECT_EQ(CurrentName(Left()), L"brownie");
    PanelQuickSearch(0, Left(), nullptr, nullptr, 1);
    EXPECT_EQ(CurrentName(Left()), L"brownie");
    PanelQuickSearch(0, Left(), nullptr, nullptr, -1);
    EXPECT_EQ(CurrentName(Left()), L"brown.txt");
}

TEST_F(QuickSearchTest, CompletionExtendsToTheCommonPrefix) {
    Type(L"bro");
    // brown.txt and brownie share "brown", so completion stops there; "d" fits delta alone and
    // becomes the whole name.
    CompleteQuickSearch(Left());
    EXPECT_EQ(Text(), L"brown");
    Left().quickSearch[0] = 0;
    Type(L"d");
    CompleteQuickSearch(Left());
    EXPECT_EQ(Text(), L"delta");
}

TEST_F(QuickSearchTest, TheTextIsBounded) {
    // Each prefix of this name up to 255 letters matches, so the typed text can grow until the
    // limit stops it.
    dir.File(std::string(255, 'q'));
    Read(Left(), dir.Path());
    for (int i = 0; i < 400; ++i) PanelQuickSearch(L'q', Left(), nullptr, nullptr, 1);
    EXPECT_EQ(Text().size(), static_cast<size_t>(kQuickSearchLimit));
}

TEST_F(QuickSearchTest, AnEmptyPanelAnswersNothing) {
    const int saved = Left().count;
    // The entries stay in the array while the count says none, so the real count is put back
    // before the fixture is torn down.
    Left().count = 0;
    int end = 0;
    EXPECT_FALSE(PanelQuickSearch('a', Left(), &end, nullptr, 1));
    EXPECT_EQ(Text(), L"");
    Left().count = saved;
}

}  // namespace
