/*
 * Remembers one cursor position per directory, updating a known directory's item in place.
 */
#include "panels/position_stack.h"

#include <cwchar>

int CPosStack::CompareKeys(const Westring* a, const Westring* b) {
    return wcscmp(a->Data(), b->Data());
}

void CPosStack::Store(const Westring& dir, int top, const Westring& name) {
    TPanelPosition* position = TSortedCollection::Find(&dir);
    if (position == nullptr) {
        position = new TPanelPosition;
        // The key must be set before Insert, which sorts by it.
        position->directory = dir;
        Insert(position);
    }
    position->top = top;
    position->name = name;
}

const TPanelPosition* CPosStack::Find(const Westring& dir) {
    return TSortedCollection::Find(&dir);
}

void CPosStack::CopyFrom(const CPosStack& other) {
    // Without this check FreeAll would empty the source before it is copied.
    if (&other == this) return;
    FreeAll();
    for (int i = 0; i < other.Count(); ++i) Insert(new TPanelPosition(*other.At(i)));
}
