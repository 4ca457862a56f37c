#pragma once

#include "foundation/pointer_array.h"

// An ordered array of item pointers with a cursor. The store releases its items through FreeItem,
// so a derived class decides what releasing means: deleting the item, or nothing for a store that
// only borrows its items.
//
// Destructors never call FreeItem of a class that is already destroyed, so the rule is: a class that
// defines or overrides FreeItem (or DeleteItem below) calls FreeAll in its own destructor. By the
// time a base destructor runs the store is then empty, and borrowed items are never deleted.
class ObjectStore {
public:
    ObjectStore();
    // Frees the pointer array only: the items were released by the derived class's destructor.
    virtual ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    // Cursor moves; each answers the item at the new cursor, or null when it lies outside the items.
    void* First();
    void* Next();
    void* Prev();
    void* Last();
    void* Current() const;
    void* Go(int index);  // the cursor goes there even when the index is out of range
    // The item at an index, or null; the cursor stays.
    void* At(int index) const;

    // Appends and moves the cursor to the new item; answers the new count.
    int Push(void* item);
    // Inserts at the cursor (clamped into 0..count); later items move up; answers the new count.
    int Insert(void* item);
    // Removes the item at the cursor without releasing it and answers it (null when out of range).
    void* DetachCurrent();
    // Releases and removes the item at the cursor; nothing when out of range.
    void FreeCurrent();
    // Releases every item from the first to the last, then empties the store.
    void FreeAll();
    // Room for count items, so that pushing up to that many cannot fail; false when memory is short.
    bool Reserve(int count) { return items_.Reserve(count); }
    // The two stores exchange their items (and cursors) without copying any.
    void SwapItems(ObjectStore& other);

    int Count() const { return items_.Count(); }
    int Cursor() const { return cursor_; }
    int Capacity() const { return items_.Capacity(); }

protected:
    virtual void FreeItem(void* item) = 0;

private:
    int cursor_ = 0;
    PointerArray items_;
};

// A store over items of type T whose release deletes the item. Its typed operations stand in for the
// untyped ones of ObjectStore.
template <class T>
class TObjectStoreAbstract : protected ObjectStore {
public:
    TObjectStoreAbstract() = default;
    ~TObjectStoreAbstract() override { ObjectStore::FreeAll(); }

    T* First() { return static_cast<T*>(ObjectStore::First()); }
    T* Next() { return static_cast<T*>(ObjectStore::Next()); }
    T* Prev() { return static_cast<T*>(ObjectStore::Prev()); }
    T* Last() { return static_cast<T*>(ObjectStore::Last()); }
    T* Current() const { return static_cast<T*>(ObjectStore::Current()); }
    T* Go(int index) { return static_cast<T*>(ObjectStore::Go(index)); }
    T* At(int index) const { return static_cast<T*>(ObjectStore::At(index)); }
    int Push(T* item) { return ObjectStore::Push(item); }
    int Insert(T* item) { return ObjectStore::Insert(item); }
    T* DetachCurrent() { return static_cast<T*>(ObjectStore::DetachCurrent()); }
    void Swap(TObjectStoreAbstract& other) { ObjectStore::SwapItems(other); }
    using ObjectStore::Capacity;
    using ObjectStore::Count;
    using ObjectStore::Cursor;
    using ObjectStore::FreeAll;
    using ObjectStore::FreeCurrent;
    using ObjectStore::Reserve;

    virtual void DeleteItem(T* item) { delete item; }  // delete of null does nothing

protected:
    void FreeItem(void* item) override { DeleteItem(static_cast<T*>(item)); }
};

// The base of the program's owning lists.
template <class T>
class TObjectStore : public TObjectStoreAbstract<T> {};
