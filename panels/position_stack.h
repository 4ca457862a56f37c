#pragma once

#include "foundation/sorted_collection.h"
#include "foundation/westring.h"

// A cursor position remembered for one directory.
struct TPanelPosition {
    Westring directory;
    int32_t top = 0;
    Westring name;
};

// Remembered positions keyed by directory, compared exactly; grows for the whole run.
class CPosStack : public TSortedCollection<TPanelPosition, Westring> {
public:
    CPosStack() = default;
    ~CPosStack() override { FreeAll(); }

    Westring* GetKey(TPanelPosition* item) override { return &item->directory; }
    int CompareKeys(const Westring* a, const Westring* b) override;

    void Store(const Westring& dir, int top, const Westring& name);
    const TPanelPosition* Find(const Westring& dir);
    // Replaces the contents by copies of the other's items.
    void CopyFrom(const CPosStack& other);
};
