/*
 * Makes and releases entries as single char blocks that hold header and name together, which is
 * why FreeEntry casts back to char before delete[].
 */
#include "foundation/entry.h"

#include <cstring>
#include <cwchar>
#include <new>

entry* NewEntry(size_t nameLength) {
    size_t bytes = EntrySize(nameLength);
    char* block = new char[bytes];
    std::memset(block, 0, bytes);
    return new (block) entry;
}

entry* NewEntry(const wchar_t* name) {
    size_t length = std::wcslen(name);
    entry* item = NewEntry(length);
    std::wmemcpy(item->name, name, length + 1);
    return item;
}

void FreeEntry(entry* item) {
    if (item) delete[] reinterpret_cast<char*>(item);
}
