#pragma once

#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/sorted_collection.h"
#include "foundation/westring.h"

// Sorted sets of owned string copies; the key of an item is the item itself.

// Narrow strings compared ignoring case (strcasecmp): "abc" and "ABC" cannot both be held.
class StringCollection : public TSortedCollection<Estring, Estring> {
public:
    Estring* GetKey(Estring* item) override { return item; }
    int CompareKeys(const Estring* a, const Estring* b) override;

    // Inserts a copy and answers 1, or answers 0 when an equal string is held already.
    int Add(const Estring& text);
    // Adds every comma-separated field of the list (quoting as for settings); answers how many
    // were new.
    int AddCommaList(const Estring& list);
    // The items in key order, joined with ",".
    Estring Join() const;
};

// File names: ordered ignoring case, but names that differ only in case are different files on
// Linux, so ties are broken by exact comparison and "Foo" and "foo" are both held.
class FnStringCollection : public TSortedCollection<Westring, Westring> {
public:
    Westring* GetKey(Westring* item) override { return item; }
    int CompareKeys(const Westring* a, const Westring* b) override;

    // Inserts a copy and answers 1, or answers 0 when exactly this name is held already.
    int Add(const Westring& name);
};

// Wide strings compared ignoring case (wcscasecmp): "Foo" and "foo" cannot both be held.
class WestringCollection : public TSortedCollection<Westring, Westring> {
public:
    Westring* GetKey(Westring* item) override { return item; }
    int CompareKeys(const Westring* a, const Westring* b) override;

    // Inserts a copy and answers 1, or answers 0 when an equal string (ignoring case) is held already.
    int Add(const Westring& text);
};

// An owning ordered list of wide strings (command lists, menu texts, history and clipboard lines).
class WestringStore : public TObjectStore<Westring> {};
