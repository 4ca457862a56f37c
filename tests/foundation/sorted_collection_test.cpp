/*
 * Exercises TSortedCollection through a small collection of integer keys: order, refusal of
 * duplicates, exact and neighbour searches, the cursor, growth and ownership. Items can write
 * their key to a log when they are destroyed, which lets a test see what the collection deleted
 * and in which order. Searches, walks and FreeCurrent share one cursor inside the collection, so
 * the order of calls matters in the tests that use it. A run of random keys against std::set backs
 * up the hand-written tables.
 */
#include "foundation/sorted_collection.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace {

// Appends its key to the log on destruction, so the log has to outlive the item. A null log makes
// the destruction silent.
struct Item {
    Item(int key, std::vector<int>* log) : key(key), log(log) {}
    ~Item() {
        if (log) log->push_back(key);
    }
    int key;
    std::vector<int>* log;
};

class IntCollection : public TSortedCollection<Item, int> {
public:
    int* GetKey(Item* item) override { return &item->key; }
    // Compares instead of subtracting, since a difference of two ints far apart can overflow and
    // turn the sign round.
    int CompareKeys(const int* a, const int* b) override { return *a < *b ? -1 : *a > *b ? 1 : 0; }

    // Inserts a new item for a key; answers the Insert result and deletes a refused item.
    int Add(int key, std::vector<int>* log = nullptr) {
        Item* item = new Item(key, log);
        int result = Insert(item);
        if (result != 0) {
            // A refused item still belongs to the caller. Its log is cleared first, so that this
            // delete is not mistaken for one made by the collection.
            item->log = nullptr;
            delete item;
        }
        return result;
    }
    std::vector<int> Keys() const {
        std::vector<int> keys;
        for (int i = 0; i < Count(); ++i) keys.push_back(At(i)->key);
        return keys;
    }
};

// Holds items that belong to someone else.
class BorrowingCollection : public IntCollection {
public:
    // FreeAll has to run here, while the FreeItem override is still in force. Once this destructor
    // is done, virtual calls reach the base version, and the items of the real owner would be
    // deleted.
    ~BorrowingCollection() override { FreeAll(); }

protected:
    void FreeItem(void*) override {}
};

}  // namespace

TEST(SortedCollection, KeepsKeyOrderAndRefusesDuplicates) {
    std::vector<int> log;
    IntCollection collection;
    EXPECT_EQ(collection.Capacity(), 100);
    for (int key : {50, 10, 90, 30, 70}) EXPECT_EQ(collection.Add(key, &log), 0);
    EXPECT_EQ(collection.Keys(), (std::vector<int>{10, 30, 50, 70, 90}));

    // This item may live on the stack because Insert refuses its key and so does not take it over.
    Item duplicate(30, nullptr);
    EXPECT_EQ(collection.Insert(&duplicate), -1);
    EXPECT_EQ(collection.Count(), 5);
    EXPECT_EQ(collection.Find(&duplicate.key), collection.At(1));
    EXPECT_NE(collection.At(1), &duplicate);  // the one held is the first one
    EXPECT_TRUE(log.empty());
}

TEST(SortedCollection, SearchAnswersIndexOrInsertionPlace) {
    IntCollection collection;
    for (int key : {10, 20, 30}) collection.Add(key);
    struct Case {
        int key, want_result, want_index;
    } cases[] = {
        {5, -1, 0}, {10, 0, 0}, {15, -1, 1}, {20, 0, 1}, {30, 0, 2}, {35, -1, 3},
    };
    // For a missing key the index is where it would go: 15 belongs between 10 and 20, so 1, and 35
    // comes after all three, so 3, which is the count.
    for (const Case& c : cases) {
        // No search can answer -99, so an index left unwritten shows up.
        int index = -99;
        EXPECT_EQ(collection.Search(&c.key, &index), c.want_result) << c.key;
        EXPECT_EQ(index, c.want_index) << c.key;
    }
    IntCollection empty;
    int index = -99, key = 1;
    EXPECT_EQ(empty.Search(&key, &index), -1);
    EXPECT_EQ(index, 0);
}

TEST(SortedCollection, FindAtOrAfterAndBefore) {
    IntCollection collection;
    for (int key : {10, 20, 30}) collection.Add(key);
    struct Case {
        int key;
        int want_after;   // 0: null
        int want_before;  // 0: null
    } cases[] = {
        {5, 10, 0}, {10, 10, 10}, {11, 20, 10}, {20, 20, 20}, {29, 30, 20}, {30, 30, 30}, {31, 0, 30},
    };
    for (const Case& c : cases) {
        Item* after = collection.FindAtOrAfter(&c.key);
        EXPECT_EQ(after ? after->key : 0, c.want_after) << c.key;
        if (after) {
            // A neighbour search that succeeds also moves the cursor to the item it answers.
            EXPECT_EQ(collection.Current(), after);
        }
        Item* before = collection.FindAtOrBefore(&c.key);
        EXPECT_EQ(before ? before->key : 0, c.want_before) << c.key;
        if (before) {
            EXPECT_EQ(collection.Current(), before);
        }
        Item* exact = collection.Find(&c.key);
        // The key is held exactly when the search at or after it answers the key itself: true for
        // 10, false for 11, where that search gives 20.
        EXPECT_EQ(exact != nullptr, c.want_after == c.key) << c.key;
    }
    IntCollection empty;
    int key = 1;
    EXPECT_EQ(empty.Find(&key), nullptr);
    EXPECT_EQ(empty.FindAtOrAfter(&key), nullptr);
    EXPECT_EQ(empty.FindAtOrBefore(&key), nullptr);
}

TEST(SortedCollection, WalkFindAndFreeCurrent) {
    std::vector<int> log;
    IntCollection collection;
    for (int key : {3, 1, 2, 4}) collection.Add(key, &log);
    std::vector<int> walked;
    for (Item* item = collection.First(); item; item = collection.Next()) walked.push_back(item->key);
    EXPECT_EQ(walked, (std::vector<int>{1, 2, 3, 4}));
    // Another Next after the end goes on answering null rather than starting again.
    EXPECT_EQ(collection.Next(), nullptr);

    int key = 2;
    ASSERT_NE(collection.Find(&key), nullptr);
    EXPECT_EQ(collection.Next()->key, 3);  // the walk goes on from a found item
    collection.Find(&key);
    collection.FreeCurrent();
    EXPECT_EQ(log, (std::vector<int>{2}));
    EXPECT_EQ(collection.Keys(), (std::vector<int>{1, 3, 4}));
    // The item after the freed one has moved into its place, so the cursor now stands on 3 without
    // a call to Next.
    EXPECT_EQ(collection.Current()->key, 3);

    key = 99;
    collection.FindAtOrAfter(&key);  // leaves the cursor past the end
    // With no current item this must free nothing, so the count stays at 3.
    collection.FreeCurrent();
    EXPECT_EQ(collection.Count(), 3);

    collection.FreeAll();
    EXPECT_EQ(collection.Count(), 0);
    // The 2 was logged by FreeCurrent; FreeAll then adds the rest in key order.
    EXPECT_EQ(log, (std::vector<int>{2, 1, 3, 4}));
    EXPECT_EQ(collection.First(), nullptr);
}

TEST(SortedCollection, GrowsBy13Over10) {
    IntCollection collection;
    std::vector<int> capacities{collection.Capacity()};
    for (int key = 0; key < 220; ++key) {
        // Keys come in falling order, so each new item goes in at the front and moves all the
        // others, also across a growth step.
        ASSERT_EQ(collection.Add(219 - key), 0);
        if (capacities.back() != collection.Capacity()) capacities.push_back(collection.Capacity());
    }
    // Each step is the old capacity times 13 divided by 10, rounded down: 169 gives 219.7, so 219,
    // and that gives 284.7, so 284.
    EXPECT_EQ(capacities, (std::vector<int>{100, 130, 169, 219, 284}));
    for (int i = 0; i < 220; ++i) ASSERT_EQ(collection.At(i)->key, i);
}

// Random keys against std::set: order, refusals and the neighbour searches agree.
TEST(SortedCollection, AgreesWithAReferenceSet) {
    // A fixed seed repeats the same keys on each run. With 1500 draws from 1001 possible values,
    // some must be duplicates.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> keys(-500, 500);
    IntCollection collection;
    std::set<int> reference;
    for (int i = 0; i < 1500; ++i) {
        int key = keys(random);
        bool fresh = reference.insert(key).second;
        ASSERT_EQ(collection.Add(key), fresh ? 0 : -1) << key;
    }
    ASSERT_EQ(collection.Keys(), std::vector<int>(reference.begin(), reference.end()));
    // Goes ten past both ends of the drawn range, so that searches with no neighbour on one side
    // are covered too.
    for (int key = -510; key <= 510; ++key) {
        auto at_or_after = reference.lower_bound(key);
        Item* after = collection.FindAtOrAfter(&key);
        if (at_or_after == reference.end()) {
            EXPECT_EQ(after, nullptr) << key;
        } else {
            ASSERT_NE(after, nullptr) << key;
            EXPECT_EQ(after->key, *at_or_after);
        }
        auto above = reference.upper_bound(key);
        Item* before = collection.FindAtOrBefore(&key);
        if (above == reference.begin()) {
            EXPECT_EQ(before, nullptr) << key;
        } else {
            ASSERT_NE(before, nullptr) << key;
            // The step back from the first key above gives the greatest key not above the one
            // sought, which is what FindAtOrBefore promises.
            EXPECT_EQ(before->key, *std::prev(above));
        }
    }
}

TEST(SortedCollection, DestructionDeletesOwnedItemsButNotBorrowedOnes) {
    // Declared outside the inner block, because the items write to it while the collection is
    // being destroyed.
    std::vector<int> log;
    {
        IntCollection owning;
        for (int key : {2, 1, 3}) owning.Add(key, &log);
    }
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));

    log.clear();
    std::vector<Item*> owned;
    for (int key : {5, 4, 6}) owned.push_back(new Item(key, &log));
    {
        BorrowingCollection borrowing;
        for (Item* item : owned) ASSERT_EQ(borrowing.Insert(item), 0);
        int key = 5;
        borrowing.Find(&key);
        // Takes the item out of the collection but leaves it alive, as FreeItem does nothing here;
        // owned still holds the pointer and deletes it below.
        borrowing.FreeCurrent();
        EXPECT_EQ(borrowing.Count(), 2);
    }
    EXPECT_TRUE(log.empty());
    for (Item* item : owned) delete item;
    EXPECT_EQ(log.size(), 3u);
}
