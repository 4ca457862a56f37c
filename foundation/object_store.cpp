/*
 * Keeps one index as the cursor over an array of untyped pointers. Moves store the index first and
 * then read through At, so a position outside the items shows only as a null answer. Push and
 * Insert leave the cursor on the new item, while removals act on the item under it.
 */
#include "foundation/object_store.h"

#include <climits>
#include <utility>

namespace {
constexpr int kInitialCapacity = 10;
}

ObjectStore::ObjectStore() : items_(kInitialCapacity) {}

ObjectStore::~ObjectStore() = default;

void* ObjectStore::At(int index) const {
    return items_.At(index);
}

void* ObjectStore::Current() const {
    return At(cursor_);
}

void* ObjectStore::First() {
    return Go(0);
}

void* ObjectStore::Last() {
    return Go(items_.Count() - 1);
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
    // Stored unclamped: after Go(-1), Next lands on item 0.
    cursor_ = index;
    return Current();
}

int ObjectStore::Push(void* item) {
    cursor_ = items_.Count();
    items_.InsertAt(cursor_, item);
    return items_.Count();
}

int ObjectStore::Insert(void* item) {
    // With 3 items, a cursor of 7 becomes 3, which appends.
    if (cursor_ > items_.Count()) cursor_ = items_.Count();
    if (cursor_ < 0) cursor_ = 0;
    items_.InsertAt(cursor_, item);
    return items_.Count();
}

void* ObjectStore::DetachCurrent() {
    if (cursor_ < 0 || cursor_ >= items_.Count()) return nullptr;
    return items_.RemoveAt(cursor_);
}

void ObjectStore::FreeCurrent() {
    if (cursor_ < 0 || cursor_ >= items_.Count()) return;
    // Detached first, so the item has already left the array when FreeItem runs.
    FreeItem(DetachCurrent());
}

void ObjectStore::FreeAll() {
    for (cursor_ = 0; cursor_ < items_.Count(); ++cursor_) FreeItem(items_[cursor_]);
    items_.Clear();
    cursor_ = 0;
}

void ObjectStore::SwapItems(ObjectStore& other) {
    items_.Swap(other.items_);
    std::swap(cursor_, other.cursor_);
}
