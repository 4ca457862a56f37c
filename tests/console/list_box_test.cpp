/*
 * Drives list boxes inside a Dialog on the fixture's console and checks the places where their
 * state shows: the caller's selection variable, the top row, the cursor row, and the characters
 * and colours on the screen. A test builds its items and selection first, adds the list to a
 * dialog, queues keys or mouse events, and then lets RunTimed consume them. Most lists show ten
 * rows, so the last item in view is Top() + 9 and the selection is Top() plus the cursor row.
 * RunTimed gives 0 when no event has ended the dialog.
 */
#include "console/list_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/colour_selector.h"
#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/string_collections.h"
#include "tests/console/dialog_fixture.h"

namespace {

// An ObjectStore of Estring, as the Estring lists take it.
class EstringStore : public ObjectStore {
public:
    // FreeAll has to be called here and not left to the base destructor, because the virtual
    // FreeItem override below can no longer be reached once this destructor has finished.
    ~EstringStore() override { FreeAll(); }

protected:
    // Items arrive as void*, so the cast is what makes delete run the Estring destructor. Whatever
    // is pushed must therefore be an Estring made with new.
    void FreeItem(void* item) override { delete static_cast<Estring*>(item); }
};

class ListBoxTest : public DialogFixture {
protected:
    // Each Westring is made with new and no pointer to it is kept here, so the store is left as
    // its owner.
    static void Fill(WestringStore& store, std::initializer_list<const wchar_t*> items) {
        for (const wchar_t* item : items) store.Push(new Westring(item));
    }
    // The items read "0" up to n - 1, so the text of an item equals its index. With n at 0 the
    // store stays empty.
    static void FillNumbers(WestringStore& store, int n) {
        for (int i = 0; i < n; i++) store.Push(new Westring(std::to_wstring(i).c_str()));
    }
    // The cast is unchecked: index must be one that an AddListBox call on this same dialog
    // returned.
    ListBoxBase* List(Dialog& dialog, int index) { return static_cast<ListBoxBase*>(dialog.Element(index)); }
};

// The list stands at client (1, 1): screen column 2, rows 2 to 11.
const int kListX = 2, kListY = 2;

TEST_F(ListBoxTest, EndInAShortListLeavesTheRestBlank) {
    WestringStore items;
    Fill(items, {L"one", L"two", L"three"});
    int selection = 0;
    // The dialog is given the addresses of items and selection. Both are declared before it, so
    // they are destroyed after it; the other tests keep this order too.
    Dialog dialog(0, 0, 40, 14, 0x70);
    int list = dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0);
    Key(K_END);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, 2);
    // Three items fit in ten rows, so End only moves the cursor to row 2 and nothing scrolls.
    EXPECT_EQ(List(dialog, list)->Top(), 0);
    EXPECT_EQ(Screen(kListX, kListY + 2, 6), L"three ");
    EXPECT_EQ(ColourAt(kListX, kListY + 2), ScreenColours[COLOUR_MENU_HIGHLIGHT]);
    EXPECT_EQ(ColourAt(kListX, kListY), ScreenColours[COLOUR_MENU]);
    // Rows 3 to 9 lie past the last item and must be painted as blanks in the menu colour, or
    // whatever stood there before would show through.
    for (int row = 3; row < 10; row++) {
        EXPECT_EQ(Screen(kListX, kListY + row, 20), std::wstring(20, L' ')) << row;
        EXPECT_EQ(ColourAt(kListX + 5, kListY + row), ScreenColours[COLOUR_MENU]) << row;
    }
}

TEST_F(ListBoxTest, ConstructionBringsTheSelectionIntoView) {
    WestringStore items;
    FillNumbers(items, 50);
    struct Case {
        int selection;
        int top, cursorRow, bound;
    };
    // A selection beyond the first ten rows is put in the last row: 45 gives top 45 - 9 = 36, and
    // 10 gives top 1, while 9 still fits with top 0. Values out of range are bounded first, so 80
    // becomes 49 with top 40, and -4 becomes 0.
    const Case cases[] = {{45, 36, 9, 45}, {9, 0, 9, 9}, {10, 1, 9, 10}, {80, 40, 9, 49}, {-4, 0, 0, 0}};
    for (const Case& c : cases) {
        int selection = c.selection;
        Dialog dialog(0, 0, 40, 14, 0x70);
        ListBoxBase* list = List(dialog, dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0));
        EXPECT_EQ(list->Top(), c.top) << c.selection;
        EXPECT_EQ(list->CursorRow(), c.cursorRow) << c.selection;
        // The bounded value is written back to the caller's variable by the construction alone,
        // before any event is run.
        EXPECT_EQ(selection, c.bound) << c.selection;
    }
}

TEST_F(ListBoxTest, MovementKeys) {
    struct Case {
        int count, start;
        std::vector<int> keys;
        int selection, top, cursorRow;
    };
    // Page keys move the top by ten and keep the cursor row where they can. In the first case 19
    // starts with top 10 and row 9; two Ups give 17 in row 7; Page Down makes the top 20, where
    // row 7 would be item 27, so the cursor falls back to 24 in row 4. Page Up from 24 goes from
    // top 15 to 5 and stays in row 9, which is item 14. With the top already at 0, Page Up goes to
    // item 0 instead.
    const Case cases[] = {
        {25, 19, {K_UP, K_UP, K_PGDN}, 24, 20, 4},  // pulled back to the last item
        {25, 5, {K_PGDN}, 15, 10, 5},
        {25, 24, {K_PGUP}, 14, 5, 9},
        {25, 5, {K_PGUP}, 0, 0, 0},
        {25, 5, {K_END}, 24, 15, 9},
        {25, 20, {K_HOME}, 0, 0, 0},
        {25, 0, {K_UP}, 0, 0, 0},
        {25, 9, {K_DOWN}, 10, 1, 9},
        {25, 24, {K_DOWN}, 24, 15, 9},
        {3, 1, {K_PGDN}, 2, 0, 2},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        const Case& c = cases[i];
        WestringStore items;
        FillNumbers(items, c.count);
        int selection = c.start;
        Dialog dialog(0, 0, 40, 14, 0x70);
        ListBoxBase* list = List(dialog, dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0));
        for (int key : c.keys) Key(key);
        EXPECT_EQ(dialog.RunTimed(50), 0);
        EXPECT_EQ(selection, c.selection) << i;
        EXPECT_EQ(list->Top(), c.top) << i;
        EXPECT_EQ(list->CursorRow(), c.cursorRow) << i;
    }
}

TEST_F(ListBoxTest, TypeAheadSearchesFromTheSelectionIgnoringCaseAndShowsThePopup) {
    WestringStore items;
    Fill(items, {L"Apple", L"melon", L"Mercury"});
    int selection = 0;
    Dialog dialog(0, 0, 40, 14, 0x70);
    ListBoxBase* list = List(dialog, dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0));
    Keys({'m', 'e'});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(list->TypeAheadText(), L"me");
    ASSERT_TRUE(list->PopupOpen());
    // The popup sits on the bottom frame row, ending at the dialog's right edge.
    EXPECT_EQ(Screen(35, 14, 6), L"\u2550 me  ");
    EXPECT_EQ(ColourAt(37, 14), dialog.GetColour(1));
    // No item starts with "mex", so the letter is refused: the selection stays and the popup keeps
    // "me", which the next letter can still extend.
    Key('x');
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(Screen(35, 14, 6), L"\u2550 me  ");
    // 'r' makes "mer": Mercury, searching on from melon.
    Key('R');
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, 2);
    // Any other key ends the search and closes the popup.
    Key(K_HOME);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_FALSE(list->PopupOpen());
    EXPECT_EQ(Screen(36, 14, 5), L"\u2550\u2550\u2550\u2550\u255D");
    // The dialog's search call does the same.
    dialog.SetListBoxSearch(0, Westring("mel"));
    EXPECT_EQ(selection, 1);
}

TEST_F(ListBoxTest, EstringListsTypeAheadOverTheirWidenedText) {
    EstringStore items;
    for (const char* item : {"alpha", "beta", "gamma"}) items.Push(new Estring(item));
    int selection = 0;
    Dialog dialog(0, 0, 40, 14, 0x70);
    dialog.AddListBoxEstring(1, 1, 1, 20, 10, &items, &selection, 0);
    // A capital letter finds "gamma", so case is ignored for narrow items as well.
    Key('G');
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, 2);
    EXPECT_EQ(Screen(kListX, kListY + 1, 5), L"beta ");
}

TEST_F(ListBoxTest, AcceptCodes) {
    const char* items[] = {"zero", "one", "two"};
    struct Case {
        const char* what;
        int acceptCode;
        int expected;
        int selection;
    };
    // A non-zero accept code is the result when a double click or Enter accepts an item. With -1
    // an otherwise unused key such as F5 ends the dialog with its own code, and a single click is
    // enough to accept. When a click accepts but the code is 0 or -1, the result is 'y', taken
    // from the push button.
    const Case cases[] = {
        {"any key with -1", -1, K_F5, 0},   {"double click with 5", 5, 5, 1},
        {"double click with 0", 0, 'y', 1}, {"single click with -1", -1, 'y', 2},
        {"Enter with 7", 7, 7, 0},
    };
    for (const Case& c : cases) {
        int selection = 0;
        Dialog dialog(0, 0, 40, 14, 0x70);
        dialog.AddListBoxString(1, 1, 1, 20, 10, items, 3, &selection, c.acceptCode);
        dialog.AddPushButton(1, 11, 1, 'y', "_Yes");
        std::string what = c.what;
        // The opening words of the description choose the input. A new case must begin with one of
        // these four phrases, or no event is queued for it.
        if (what.find("any key") == 0) Key(K_F5);
        if (what.find("Enter") == 0) Key(K_ENTER);
        if (what.find("double") == 0) Mouse(ConsoleCore::TEvent::DoubleClick, 1, kListX + 3, kListY + 1);
        if (what.find("single") == 0) Click(kListX + 3, kListY + 2);
        EXPECT_EQ(dialog.RunTimed(kRunLimitMs), c.expected) << c.what;
        EXPECT_EQ(selection, c.selection) << c.what;
    }
}

TEST_F(ListBoxTest, ClickPastTheLastItemGoesToTheLastItem) {
    const char* items[] = {"zero", "one", "two"};
    int selection = 0;
    Dialog dialog(0, 0, 40, 14, 0x70);
    dialog.AddListBoxString(1, 1, 1, 20, 10, items, 3, &selection, 5);
    // Row 7 is inside the list but below its three items. The selection moves to item 2, yet the
    // accept code 5 is not returned, because the double click did not hit an item.
    Mouse(ConsoleCore::TEvent::DoubleClick, 1, kListX + 3, kListY + 7);
    EXPECT_EQ(dialog.RunTimed(50), 0);  // not accepted
    EXPECT_EQ(selection, 2);
}

TEST_F(ListBoxTest, PressingBelowTheListScrollsIt) {
    WestringStore items;
    FillNumbers(items, 30);
    int selection = 0;
    Dialog dialog(0, 0, 40, 14, 0x70);
    ListBoxBase* list = List(dialog, dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0));
    // Row kListY + 10 is the first one under the list. A single press without a release carries
    // the list to its end: 30 items less 10 rows give top 20. The press at kListY - 1 does the
    // same towards the start.
    Mouse(ConsoleCore::TEvent::ButtonPress, 1, kListX + 1, kListY + 10);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(list->Top(), 20);
    EXPECT_EQ(selection, 29);
    Mouse(ConsoleCore::TEvent::ButtonPress, 1, kListX + 1, kListY - 1);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(list->Top(), 0);
    EXPECT_EQ(selection, 0);
}

TEST_F(ListBoxTest, CountNoticeRedrawsWhenTheEndIsInView) {
    WestringStore items;
    Fill(items, {L"one", L"two", L"three"});
    int selection = 0;
    Dialog dialog(0, 0, 40, 14, 0x70);
    int list = dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0);
    dialog.Redraw(list);
    EXPECT_EQ(Screen(kListX, kListY + 3, 4), L"    ");
    // Pushing to the store does not tell the list anything. The notice carries the new count in
    // its code, and since row 3 is in view, the item must appear without a further Redraw.
    items.Push(new Westring(L"four"));
    DialogEvent notice;
    notice.type = DialogEvent::ListCountChanged;
    notice.code = 4;
    EXPECT_TRUE(dialog.SendEvent(list, &notice));
    EXPECT_EQ(Screen(kListX, kListY + 3, 4), L"four");
    EXPECT_EQ(List(dialog, list)->ItemCount(), 4);
    // Shrinking below the selection keeps it on an item.
    selection = 3;
    Key(K_END);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    // The store still holds four items, so the list goes by the count in the notice. Item 3 is
    // then out of range and the selection drops to 2 - 1 = 1.
    notice.code = 2;
    dialog.SendEvent(list, &notice);
    EXPECT_EQ(selection, 1);
}

TEST_F(ListBoxTest, EmptyListKeepsItsSelectionAtMinusOne) {
    WestringStore items;
    int selection = 3;
    Dialog dialog(0, 0, 40, 14, 0x70);
    int list = dialog.AddListBoxWestring(1, 1, 1, 20, 10, &items, &selection, 0);
    // With no items there is no valid index, so the starting value 3 is replaced by -1, and none
    // of the events or searches below may turn it into 0.
    EXPECT_EQ(selection, -1);
    Keys({K_DOWN, K_END, K_PGDN, K_PGUP, K_UP, K_HOME, 'a'});
    Click(kListX + 2, kListY + 4);
    Mouse(ConsoleCore::TEvent::DoubleClick, 1, kListX + 2, kListY + 1);
    Mouse(ConsoleCore::TEvent::ButtonPress, 1, kListX + 2, kListY + 10);
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(selection, -1);
    dialog.SetListBoxSearch(list, Westring("x"));
    EXPECT_EQ(selection, -1);
    // Enter still ends the dialog when the list is empty. With accept code 0 and no push button
    // present the result is 13.
    Key(K_ENTER);
    EXPECT_EQ(dialog.RunTimed(kRunLimitMs), 13);
    EXPECT_EQ(selection, -1);
}

TEST_F(ListBoxTest, ColourSelectorStepsForegroundAndBackground) {
    const char* labels[] = {"Panel", "Menu"};
    unsigned char colours[] = {0x1F, 0xF0};
    int selection = 1;
    Dialog dialog(0, 0, 40, 14, 0x70);
    dialog.AddColourSelector(2, 1, 1, 10, 4, labels, colours, 2, &selection, 0);
    // The current row carries the pointers; each label is shown in its own colour.
    EXPECT_EQ(Screen(2, 3, 12), L">Menu      <");
    EXPECT_EQ(Screen(2, 2, 12), L" Panel      ");
    EXPECT_EQ(ColourAt(3, 2), 0x1F);
    // Small letters step up and capitals step down, the background in the high four bits and the
    // foreground in the low four. Here 0xF0 becomes 0x00 with 'b' and 0x02 after two 'f'; below,
    // 0x1F becomes 0x1E with 'F' and 0x0E with 'B'.
    Keys({'b', 'f', 'f'});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(colours[1], 0x02);  // background wrapped from F to 0
    EXPECT_EQ(ColourAt(3, 3), 0x02);
    Keys({K_UP, 'F', 'B'});
    EXPECT_EQ(dialog.RunTimed(50), 0);
    EXPECT_EQ(colours[0], 0x0E);
    EXPECT_EQ(selection, 0);
}

}  // namespace
