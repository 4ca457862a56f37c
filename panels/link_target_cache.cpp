/*
 * Remembers symbolic link targets in a sorted collection, so a path is read once until the entries
 * are freed; an empty result is kept too.
 */
#include "panels/link_target_cache.h"

#include <cwchar>

#include "foundation/file_system.h"

int CLinkTargetCache::CompareKeys(const Westring* a, const Westring* b) {
    return wcscmp(a->Data(), b->Data());
}

Westring CLinkTargetCache::GetTarget(const Westring& fullPath) {
    if (TLinkTargetCacheEntry* cached = Find(&fullPath)) return cached->target;
    auto* item = new TLinkTargetCacheEntry;
    item->fullPath = fullPath;
    item->target = ReadLinkTarget(fullPath.Data());
    Insert(item);
    return item->target;
}

void CLinkTargetCache::CopyFrom(const CLinkTargetCache& other) {
    // Copying from itself would free the entries before they are read.
    if (&other == this) return;
    FreeAll();
    for (int i = 0; i < other.Count(); ++i) Insert(new TLinkTargetCacheEntry(*other.At(i)));
}
