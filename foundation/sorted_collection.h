#pragma once

#include "foundation/pointer_array.h"

// An owning array of item pointers kept in ascending key order and searched by bisection. A derived
// class says what an item's key is, how a key compares with an item and how an item is released.
// Keys are unique: inserting an item whose key is present is refused.
//
// As with ObjectStore, a class that defines or overrides the release (FreeItem) calls FreeAll in its
// own destructor, so that no base destructor releases items through a class already destroyed.
class SortedCollection {
public:
    SortedCollection();
    // Frees the pointer array only; the derived class has released the items.
    virtual ~SortedCollection();
    SortedCollection(const SortedCollection&) = delete;
    SortedCollection& operator=(const SortedCollection&) = delete;

    // 0 and the item's index when an item has this key; else -1 and the index where it would go.
    int Search(const void* key, int* index);
    // Stores the item at its place and answers 0, or answers -1 when its key is already present
    // (nothing changes; the caller still owns the item).
    int Insert(void* item);
    // The item with this key (the cursor set to it), or null.
    void* Find(const void* key);
    // The item with this key, else the first greater one; null when there is none.
    void* FindAtOrAfter(const void* key);
    // The item with this key, else the last smaller one; null when there is none.
    void* FindAtOrBefore(const void* key);

    void* First();
    void* Next();
    void* Current() const;
    void* At(int index) const;
    // Releases the item at the cursor and closes the gap; nothing when out of range.
    void FreeCurrent();
    // Releases every item and empties the collection.
    void FreeAll();

    int Count() const { return items_.Count(); }
    int Cursor() const { return cursor_; }
    int Capacity() const { return items_.Capacity(); }

protected:
    virtual const void* KeyOf(void* item) = 0;
    // <0, 0 or >0 as the key orders before, with or after the item's key.
    virtual int Compare(const void* key, void* item) = 0;
    virtual void FreeItem(void* item) = 0;

private:
    PointerArray items_;
    int cursor_ = 0;
};

// A sorted collection of T keyed by K; releasing an item deletes it.
template <class T, class K>
class TSortedCollection : protected SortedCollection {
public:
    TSortedCollection() = default;
    ~TSortedCollection() override { SortedCollection::FreeAll(); }

    virtual K* GetKey(T* item) = 0;
    virtual int CompareKeys(const K* a, const K* b) = 0;

    int Search(const K* key, int* index) { return SortedCollection::Search(key, index); }
    int Insert(T* item) { return SortedCollection::Insert(item); }
    T* Find(const K* key) { return static_cast<T*>(SortedCollection::Find(key)); }
    T* FindAtOrAfter(const K* key) { return static_cast<T*>(SortedCollection::FindAtOrAfter(key)); }
    T* FindAtOrBefore(const K* key) { return static_cast<T*>(SortedCollection::FindAtOrBefore(key)); }
    T* First() { return static_cast<T*>(SortedCollection::First()); }
    T* Next() { return static_cast<T*>(SortedCollection::Next()); }
    T* Current() const { return static_cast<T*>(SortedCollection::Current()); }
    T* At(int index) const { return static_cast<T*>(SortedCollection::At(index)); }
    using SortedCollection::Capacity;
    using SortedCollection::Count;
    using SortedCollection::Cursor;
    using SortedCollection::FreeAll;
    using SortedCollection::FreeCurrent;

protected:
    const void* KeyOf(void* item) override { return GetKey(static_cast<T*>(item)); }
    int Compare(const void* key, void* item) override {
        return CompareKeys(static_cast<const K*>(key), GetKey(static_cast<T*>(item)));
    }
    void FreeItem(void* item) override { delete static_cast<T*>(item); }
};
