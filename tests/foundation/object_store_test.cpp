/*
 * Exercises a growing list of item pointers with a cursor, and above all who deletes the items and
 * when. Tracked items write their value to a log as they die, so an empty log proves nothing was
 * deleted and a filled one gives the order. In every test the log is declared before the store:
 * locals die in reverse order, and the store's last deletions still write to it. Two derived
 * stores replace the release step, one to delete nothing and one to count.
 */
#include "foundation/object_store.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// An item that records its own deletion in a shared log.
struct Tracked {
    Tracked(int value, std::vector<int>* log) : value(value), log(log) {}
    ~Tracked() { log->push_back(value); }
    int value;
    std::vector<int>* log;
};

using TrackedStore = TObjectStore<Tracked>;

// A store that only borrows its items: freeing them does nothing.
class BorrowingStore : public TObjectStore<Tracked> {
public:
    // The store must be emptied here, while this class's FreeItem is still in force. Once the base
    // destructor runs, virtual calls no longer reach the override, and borrowed items could be
    // deleted.
    ~BorrowingStore() override { FreeAll(); }

protected:
    void FreeItem(void*) override {}
};

// An owning store with a release of its own, which must be the one that runs at destruction.
class CountingStore : public TObjectStore<Tracked> {
public:
    explicit CountingStore(int* released) : released_(released) {}
    ~CountingStore() override { FreeAll(); }
    // The override replaces the default release entirely, so it has to delete the item itself as
    // well as count it.
    void DeleteItem(Tracked* item) override {
        ++*released_;
        delete item;
    }

private:
    int* released_;
};

// Reads through At, which leaves the cursor where it is; the insert test relies on this when it
// checks the cursor afterwards.
std::vector<int> Values(TrackedStore& store) {
    std::vector<int> values;
    for (int i = 0; i < store.Count(); ++i) values.push_back(store.At(i)->value);
    return values;
}

}  // namespace

// Each growth multiplies the capacity by 13/10 in whole numbers: 13 gives 16 (from 16.9), 16 gives
// 20 (from 20.8) and 33 gives 42 (from 42.9). The 34th item is the one that overflows 33.
TEST(ObjectStore, GrowsBy13Over10KeepingItems) {
    std::vector<int> log;
    TrackedStore store;
    EXPECT_EQ(store.Capacity(), 10);
    std::vector<int> capacities;
    for (int i = 0; i < 34; ++i) {
        EXPECT_EQ(store.Push(new Tracked(i, &log)), i + 1);
        EXPECT_EQ(store.Cursor(), i);  // the cursor follows the new item
        if (capacities.empty() || capacities.back() != store.Capacity())
            capacities.push_back(store.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{10, 13, 16, 20, 26, 33, 42}));
    for (int i = 0; i < 34; ++i) EXPECT_EQ(store.At(i)->value, i);
    EXPECT_TRUE(log.empty());
}

// The cursor may stand outside the items. Stepping off the end parks it at Count, here 3, so that
// Prev returns to the last item; stepping off the front parks it at -1, so that Next returns to
// the first.
TEST(ObjectStore, CursorMovesAndOutOfRangeAnswersNull) {
    std::vector<int> log;
    TrackedStore store;
    EXPECT_EQ(store.First(), nullptr);
    EXPECT_EQ(store.Last(), nullptr);
    EXPECT_EQ(store.Current(), nullptr);
    for (int i = 0; i < 3; ++i) store.Push(new Tracked(i, &log));

    EXPECT_EQ(store.First()->value, 0);
    EXPECT_EQ(store.Next()->value, 1);
    EXPECT_EQ(store.Next()->value, 2);
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.Cursor(), 3);
    EXPECT_EQ(store.Prev()->value, 2);
    EXPECT_EQ(store.Last()->value, 2);
    EXPECT_EQ(store.First()->value, 0);
    EXPECT_EQ(store.Prev(), nullptr);
    EXPECT_EQ(store.Cursor(), -1);
    EXPECT_EQ(store.Next()->value, 0);

    // Go stores even a position far outside the range, and Next counts on from there instead of
    // returning to the items.
    EXPECT_EQ(store.Go(5), nullptr);
    EXPECT_EQ(store.Cursor(), 5);
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.Cursor(), 6);
    EXPECT_EQ(store.Go(1)->value, 1);

    EXPECT_EQ(store.At(2)->value, 2);
    EXPECT_EQ(store.At(3), nullptr);
    EXPECT_EQ(store.At(-1), nullptr);
    EXPECT_EQ(store.Cursor(), 1);  // At leaves the cursor

    // A cursor parked at the ends of int stays outside.
    EXPECT_EQ(store.Go(INT_MAX), nullptr);
    // Adding 1 to INT_MAX would overflow a signed int, so the step has to cope with the limit
    // itself; the same holds for Prev at INT_MIN.
    EXPECT_EQ(store.Next(), nullptr);
    EXPECT_EQ(store.Go(INT_MIN), nullptr);
    EXPECT_EQ(store.Prev(), nullptr);
}

// The new item takes the cursor's position and the items from there on move up one. At cursor 1,
// {0, 1, 2} becomes {0, 9, 1, 2}. The cursor ends on the new item, so a cursor of 50 comes back as
// 3.
TEST(ObjectStore, InsertAtCursorClampsIntoRange) {
    struct Case {
        int cursor;
        std::vector<int> want;
        int want_cursor;
    } cases[] = {
        {0, {9, 0, 1, 2}, 0},  {1, {0, 9, 1, 2}, 1},
        {3, {0, 1, 2, 9}, 3},  {50, {0, 1, 2, 9}, 3},  // beyond the end: appended
        {-4, {9, 0, 1, 2}, 0},                         // before the start: at the front
    };
    for (const Case& c : cases) {
        std::vector<int> log;
        TrackedStore store;
        for (int i = 0; i < 3; ++i) store.Push(new Tracked(i, &log));
        store.Go(c.cursor);
        EXPECT_EQ(store.Insert(new Tracked(9, &log)), 4);
        EXPECT_EQ(Values(store), c.want) << "cursor " << c.cursor;
        EXPECT_EQ(store.Cursor(), c.want_cursor) << "cursor " << c.cursor;
        EXPECT_EQ(store.Current()->value, 9);
    }
    // Inserting into a full store grows it.
    std::vector<int> log;
    TrackedStore store;
    for (int i = 0; i < 10; ++i) store.Push(new Tracked(i, &log));
    // Push leaves the cursor on the last item, so it must be moved to the front for the insert to
    // shift all ten.
    store.Go(0);
    store.Insert(new Tracked(-1, &log));
    EXPECT_EQ(store.Capacity(), 13);
    EXPECT_EQ(store.At(0)->value, -1);
    EXPECT_EQ(store.At(10)->value, 9);
}

TEST(ObjectStore, DetachKeepsTheItemFreeReleasesIt) {
    std::vector<int> log;
    TrackedStore store;
    for (int i = 0; i < 4; ++i) store.Push(new Tracked(i, &log));

    store.Go(1);
    Tracked* detached = store.DetachCurrent();
    ASSERT_NE(detached, nullptr);
    EXPECT_EQ(detached->value, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Values(store), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(store.Current()->value, 2);  // the next item moved under the cursor
    // Detaching hands ownership to the caller. This delete logs a 1, which is cleared so that the
    // next check sees only what the store releases.
    delete detached;
    log.clear();

    store.FreeCurrent();
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_EQ(Values(store), (std::vector<int>{0, 3}));

    // Outside the items, on either side, detaching answers null and freeing changes nothing.
    store.Go(7);
    EXPECT_EQ(store.DetachCurrent(), nullptr);
    store.FreeCurrent();
    store.Go(-1);
    EXPECT_EQ(store.DetachCurrent(), nullptr);
    store.FreeCurrent();
    EXPECT_EQ(store.Count(), 2);
    EXPECT_EQ(log, (std::vector<int>{2}));
}

TEST(ObjectStore, FreeAllReleasesInOrderAndStoreIsReusable) {
    std::vector<int> log;
    TrackedStore store;
    // Fifteen items exceed the initial capacity of 10, so the release order is checked on a store
    // that has grown.
    for (int i = 0; i < 15; ++i) store.Push(new Tracked(i, &log));
    store.FreeAll();
    EXPECT_EQ(store.Count(), 0);
    EXPECT_EQ(store.First(), nullptr);
    std::vector<int> want;
    for (int i = 0; i < 15; ++i) want.push_back(i);
    EXPECT_EQ(log, want);

    store.Push(new Tracked(100, &log));
    EXPECT_EQ(store.First()->value, 100);
}

TEST(ObjectStore, NullItemsAreHeldAndIgnoredOnRelease) {
    std::vector<int> log;
    TrackedStore store;
    store.Push(nullptr);
    store.Push(new Tracked(1, &log));
    EXPECT_EQ(store.Count(), 2);
    store.Go(0);
    store.FreeCurrent();  // releasing null does nothing but remove it
    EXPECT_EQ(store.Count(), 1);
    EXPECT_TRUE(log.empty());
}

TEST(ObjectStore, DestructionReleasesThroughTheMostDerivedClass) {
    std::vector<int> log;
    {
        TrackedStore owning;
        for (int i = 0; i < 3; ++i) owning.Push(new Tracked(i, &log));
    }
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));

    // A borrowing store never deletes what it holds (ASan reports a double delete otherwise).
    log.clear();
    std::vector<Tracked*> owned;
    for (int i = 0; i < 3; ++i) owned.push_back(new Tracked(i, &log));
    {
        BorrowingStore borrowing;
        for (Tracked* item : owned) borrowing.Push(item);
        borrowing.First();
        borrowing.FreeCurrent();
        EXPECT_EQ(borrowing.Count(), 2);
        borrowing.FreeAll();
        EXPECT_EQ(borrowing.Count(), 0);
        // Filled again so that the destructor, too, has borrowed items to let go.
        for (Tracked* item : owned) borrowing.Push(item);
    }
    EXPECT_TRUE(log.empty());
    for (Tracked* item : owned) delete item;
    EXPECT_EQ(log.size(), 3u);

    // An overridden release runs for every item still held at destruction.
    log.clear();
    int released = 0;
    {
        CountingStore counting(&released);
        for (int i = 0; i < 4; ++i) counting.Push(new Tracked(i, &log));
    }
    // Four calls and four deletions for four items: the override ran once for each, and no second
    // release followed.
    EXPECT_EQ(released, 4);
    EXPECT_EQ(log.size(), 4u);
}
