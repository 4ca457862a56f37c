#pragma once

// The growable array of item pointers behind ObjectStore and SortedCollection. It starts with room for
// a given number of pointers and grows by 13/10; it never owns what the pointers point to.
class PointerArray {
public:
    explicit PointerArray(int initialCapacity);
    ~PointerArray();
    PointerArray(const PointerArray&) = delete;
    PointerArray& operator=(const PointerArray&) = delete;

    int Count() const { return count; }
    int Capacity() const { return capacity; }
    // The pointer at an index, or null outside 0..count-1.
    void* At(int index) const { return index >= 0 && index < count ? items[index] : nullptr; }
    // Unchecked: the index lies in 0..count-1.
    void* operator[](int index) const { return items[index]; }

    // Stores item at index (0..count); the later pointers move up.
    void InsertAt(int index, void* item);
    // Removes and answers the pointer at index (0..count-1); the later pointers move down.
    void* RemoveAt(int index);
    // Forgets every pointer; the room stays.
    void Clear() { count = 0; }
    // Room for count pointers without growing again; false (nothing changed) when memory is short.
    bool Reserve(int count);
    void Swap(PointerArray& other);

private:
    void Grow();

    void** items;
    int count = 0;
    int capacity;
};
