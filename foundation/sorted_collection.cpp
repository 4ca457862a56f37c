/*
 * Keeps item pointers in key order by bisection and walks them with one cursor that lookups and
 * iteration share. Search supplies the index for insertions and lookups, and its result on a miss
 * is the insertion place. The cursor is a plain index that may lie outside the array, where At
 * answers null.
 */
#include "foundation/sorted_collection.h"

#include <climits>

namespace {
constexpr int kInitialCapacity = 100;
}

SortedCollection::SortedCollection() : items_(kInitialCapacity) {}

SortedCollection::~SortedCollection() = default;

// With keys 10, 20, 30 and key 25, the middle 20 moves lo to 2, then 30 moves hi to 1, and the
// miss gives index 2.
int SortedCollection::Search(const void* key, int* index) {
    int lo = 0, hi = items_.Count() - 1;
    while (hi >= lo) {
        int mid = lo + (hi - lo) / 2;
        int c = Compare(key, items_[mid]);
        if (c < 0) {
            hi = mid - 1;
        } else if (c > 0) {
            lo = mid + 1;
        } else {
            *index = mid;
            return 0;
        }
    }
    *index = lo;
    return -1;
}

// The cursor is not adjusted: an insertion at or before it makes Current answer a different item.
int SortedCollection::Insert(void* item) {
    int index;
    if (Search(KeyOf(item), &index) == 0) return -1;
    items_.InsertAt(index, item);
    return 0;
}

void* SortedCollection::Find(const void* key) {
    int index;
    if (Search(key, &index) != 0) return nullptr;
    cursor_ = index;
    return items_[index];
}

void* SortedCollection::FindAtOrAfter(const void* key) {
    int index;
    Search(key, &index);  // a miss gives the first greater item's index
    cursor_ = index;
    return At(index);
}

void* SortedCollection::FindAtOrBefore(const void* key) {
    int index;
    // A key below the first item gives -1: the answer is null, and Next then starts at the first
    // item.
    if (Search(key, &index) != 0) --index;  // the item before the insertion place
    cursor_ = index;
    return At(index);
}

void* SortedCollection::First() {
    cursor_ = 0;
    return At(0);
}

void* SortedCollection::Next() {
    if (cursor_ < INT_MAX) ++cursor_;
    return At(cursor_);
}

void* SortedCollection::Current() const {
    return At(cursor_);
}

void* SortedCollection::At(int index) const {
    return items_.At(index);
}

void SortedCollection::FreeCurrent() {
    if (cursor_ < 0 || cursor_ >= items_.Count()) return;
    // The cursor stays, so it now stands on the following item, which a call to Next would skip.
    FreeItem(items_.RemoveAt(cursor_));
}

void SortedCollection::FreeAll() {
    for (int i = 0; i < items_.Count(); ++i) FreeItem(items_[i]);
    items_.Clear();
    cursor_ = 0;
}
