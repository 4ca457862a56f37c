#include "foundation/object_store.h"

#include <climits>
#include <cstring>

namespace {
constexpr int kInitialCapacity = 10;
}

ObjectStore::ObjectStore() : items_(new void*[kInitialCapacity]), capacity_(kInitialCapacity) {}

ObjectStore::~ObjectStore() {
    delete[] items_;
}

void* ObjectStore::At(int index) const {
    return index >= 0 && index < count_ ? items_[index] : nullptr;
}

void* ObjectStore::Current() const {
    return At(cursor_);
}

void* ObjectStore::First() {
    return Go(0);
}

void* ObjectStore::Last() {
    return Go(count_ - 1);
}

void* ObjectStore::Next() {
    // A cursor parked far outside stays outside instead of wrapping round.
    if (cursor_ < INT_MAX) ++cursor_;
    return Current();
}

void* ObjectStore::Prev() {
    if (cursor_ > INT_MIN) --cursor_;
    return Current();
}

void* ObjectStore::Go(int index) {
    cursor_ = index;
    return Current();
}

void ObjectStore::Grow() {
    long long wanted = static_cast<long long>(capacity_) * 13 / 10;
    int capacity = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    if (capacity <= capacity_) capacity = capacity_ + 1;
    void** items = new void*[capacity];
    std::memcpy(items, items_, sizeof(void*) * count_);
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
}

int ObjectStore::Push(void* item) {
    if (count_ == capacity_) Grow();
    items_[count_] = item;
    cursor_ = count_;
    return ++count_;
}

int ObjectStore::Insert(void* item) {
    if (cursor_ > count_) cursor_ = count_;
    if (cursor_ < 0) cursor_ = 0;
    if (count_ == capacity_) Grow();
    std::memmove(items_ + cursor_ + 1, items_ + cursor_, sizeof(void*) * (count_ - cursor_));
    items_[cursor_] = item;
    return ++count_;
}

void* ObjectStore::DetachCurrent() {
    if (cursor_ < 0 || cursor_ >= count_) return nullptr;
    void* item = items_[cursor_];
    std::memmove(items_ + cursor_, items_ + cursor_ + 1, sizeof(void*) * (count_ - cursor_ - 1));
    --count_;
    return item;
}

void ObjectStore::FreeCurrent() {
    if (cursor_ < 0 || cursor_ >= count_) return;
    FreeItem(DetachCurrent());
}

void ObjectStore::FreeAll() {
    for (cursor_ = 0; cursor_ < count_; ++cursor_) FreeItem(items_[cursor_]);
    count_ = 0;
    cursor_ = 0;
}
