/*
 * Checks that associations are tried in the order they were added, so the first whose pattern fits
 * supplies the text, and that a miss returns false and leaves the output unchanged. Lookups are
 * made for panel entries and for bare names.
 */
#include "panels/associations.h"

#include <gtest/gtest.h>

#include "foundation/case_fold.h"
#include "tests/panels/panel_test_support.h"

namespace {

TEST(Associations, TheFirstMatchWinsAndNoneLeavesTheTextAlone) {
    InitCaseTables();
    AssociationSet set;
    PanelEntries entries;
    entry* text = entries.Add(L"notes.txt", 'C', 10);
    entry* other = entries.Add(L"image.png", 'C', 10);
    Westring found(L"untouched");
    EXPECT_FALSE(set.FindWide(*text, found));
    EXPECT_STREQ(found.Data(), L"untouched");

    set.Add(Westring(L"*.txt"), Westring(L"first"));
    set.Add(Westring(L"notes.*"), Westring(L"second"));
    set.Add(Westring(L"*.png"), Westring(L"viewer \u0441\u0142"));
    EXPECT_TRUE(set.FindWide(*text, found));
    EXPECT_STREQ(found.Data(), L"first");
    EXPECT_TRUE(set.FindWide(*other, found));
    EXPECT_STREQ(found.Data(), L"viewer \u0441\u0142");  // whole wide characters
    Estring narrow;
    EXPECT_TRUE(set.FindNarrow(*other, narrow));
    // Index 7 is the character right behind the six letters of viewer and the space.
    EXPECT_EQ(static_cast<unsigned char>(narrow[7]), 0x41);  // the low byte of U+0441
    EXPECT_TRUE(set.FindByName(Westring(L"a.txt"), found));
    EXPECT_STREQ(found.Data(), L"first");
}

TEST(Associations, ANameAloneHasNoSize) {
    InitCaseTables();
    AssociationSet set;
    // Its size condition cannot hold for a bare name, so this earlier rule is passed over and the
    // next one answers.
    set.Add(Westring(L"*.log&%size>5"), Westring(L"big"));
    set.Add(Westring(L"*.log"), Westring(L"small"));
    Westring found;
    EXPECT_TRUE(set.FindByName(Westring(L"x.log"), found));
    EXPECT_STREQ(found.Data(), L"small");
}

}  // namespace
