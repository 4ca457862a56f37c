#pragma once

#include "foundation/sorted_collection.h"
#include "foundation/westring.h"

struct TLinkTargetCacheEntry {
    Westring fullPath;
    Westring target;
};

// Targets of symbolic links keyed by the link's full path, compared exactly; emptied by every read.
class CLinkTargetCache : public TSortedCollection<TLinkTargetCacheEntry, Westring> {
public:
    CLinkTargetCache() = default;
    ~CLinkTargetCache() override { FreeAll(); }

    Westring* GetKey(TLinkTargetCacheEntry* item) override { return &item->fullPath; }
    int CompareKeys(const Westring* a, const Westring* b) override;

    // The cached target, else the link read and cached (empty when it cannot be read).
    Westring GetTarget(const Westring& fullPath);
    void CopyFrom(const CLinkTargetCache& other);
};
