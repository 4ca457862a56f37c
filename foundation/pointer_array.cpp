#include "foundation/pointer_array.h"

#include <climits>
#include <cstring>

PointerArray::PointerArray(int initialCapacity)
    : items(new void*[initialCapacity]), capacity(initialCapacity) {}

PointerArray::~PointerArray() {
    delete[] items;
}

void PointerArray::Grow() {
    long long wanted = static_cast<long long>(capacity) * 13 / 10;
    int grown = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    if (grown <= capacity) grown = capacity + 1;
    void** larger = new void*[grown];
    std::memcpy(larger, items, sizeof(void*) * count);
    delete[] items;
    items = larger;
    capacity = grown;
}

void PointerArray::InsertAt(int index, void* item) {
    if (count == capacity) Grow();
    std::memmove(items + index + 1, items + index, sizeof(void*) * (count - index));
    items[index] = item;
    ++count;
}

void* PointerArray::RemoveAt(int index) {
    void* item = items[index];
    std::memmove(items + index, items + index + 1, sizeof(void*) * (count - index - 1));
    --count;
    return item;
}
