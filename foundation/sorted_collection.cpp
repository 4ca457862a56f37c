#include "foundation/sorted_collection.h"

#include <climits>
#include <cstring>

namespace {
constexpr int kInitialCapacity = 100;
}

SortedCollection::SortedCollection() : items_(new void*[kInitialCapacity]), capacity_(kInitialCapacity) {}

SortedCollection::~SortedCollection() {
    delete[] items_;
}

int SortedCollection::Search(const void* key, int* index) {
    int lo = 0, hi = count_ - 1;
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

void SortedCollection::Grow() {
    long long wanted = static_cast<long long>(capacity_) * 13 / 10;
    int capacity = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    if (capacity <= capacity_) capacity = capacity_ + 1;
    void** items = new void*[capacity];
    std::memcpy(items, items_, sizeof(void*) * count_);
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
}

int SortedCollection::Insert(void* item) {
    int index;
    if (Search(KeyOf(item), &index) == 0) return -1;
    if (count_ == capacity_) Grow();
    std::memmove(items_ + index + 1, items_ + index, sizeof(void*) * (count_ - index));
    items_[index] = item;
    ++count_;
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
    return index >= 0 && index < count_ ? items_[index] : nullptr;
}

void SortedCollection::FreeCurrent() {
    if (cursor_ < 0 || cursor_ >= count_) return;
    void* item = items_[cursor_];
    std::memmove(items_ + cursor_, items_ + cursor_ + 1, sizeof(void*) * (count_ - cursor_ - 1));
    --count_;
    FreeItem(item);
}

void SortedCollection::FreeAll() {
    for (int i = 0; i < count_; ++i) FreeItem(items_[i]);
    count_ = 0;
    cursor_ = 0;
}
