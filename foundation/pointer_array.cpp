#include "foundation/pointer_array.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

// malloc and realloc rather than new[]: a large array grows in place or by remapping its pages,
// without copying every pointer and touching fresh pages at each step (200,000 archive members
// made the copies a quarter of a listing).
PointerArray::PointerArray(int initialCapacity)
    : items(static_cast<void**>(
          std::malloc(sizeof(void*) * static_cast<size_t>(initialCapacity > 0 ? initialCapacity : 1)))),
      capacity(initialCapacity) {
    if (items == nullptr) std::abort();  // out of memory, as new[] ends the program
}

PointerArray::~PointerArray() {
    std::free(items);
}

void PointerArray::Grow() {
    long long wanted = static_cast<long long>(capacity) * 13 / 10;
    int grown = wanted > INT_MAX ? INT_MAX : static_cast<int>(wanted);
    if (grown <= capacity) grown = capacity + 1;
    void** larger = static_cast<void**>(std::realloc(items, sizeof(void*) * static_cast<size_t>(grown)));
    if (larger == nullptr) std::abort();
    items = larger;
    capacity = grown;
}

bool PointerArray::Reserve(int wanted) {
    if (wanted <= capacity) return true;
    void** larger = static_cast<void**>(std::realloc(items, sizeof(void*) * static_cast<size_t>(wanted)));
    if (larger == nullptr) return false;
    items = larger;
    capacity = wanted;
    return true;
}

void PointerArray::Swap(PointerArray& other) {
    std::swap(items, other.items);
    std::swap(count, other.count);
    std::swap(capacity, other.capacity);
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
