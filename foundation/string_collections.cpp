/*
 * Gives sorted sets of owned strings their order and insertion: Add passes a heap copy to the base
 * collection's Insert, and CompareKeys decides whether two texts count as the same.
 */
#include "foundation/string_collections.h"

#include <strings.h>
#include <wchar.h>

#include "foundation/text_helpers.h"

namespace {

// Inserts a copy of text; a refused copy is deleted here.
template <class Collection, class Text>
int AddCopy(Collection& collection, const Text& text) {
    Text* copy = new Text(text);
    // On 0 the collection owns the copy; on any other result it is still ours to delete.
    if (collection.Insert(copy) == 0) return 1;
    delete copy;
    return 0;
}

}  // namespace

int StringCollection::CompareKeys(const Estring* a, const Estring* b) {
    return strcasecmp(a->Data(), b->Data());
}

int StringCollection::Add(const Estring& text) {
    return AddCopy(*this, text);
}

int StringCollection::AddCommaList(const Estring& list) {
    Estring rest = list;
    int added = 0;
    for (int length = rest.Length(); length > 0;) {
        // Each call takes one field off the front of rest. With an empty set, "a,b,A" adds a and
        // b, refuses A and answers 2.
        added += Add(TakeCommaField(rest));
        int left = rest.Length();
        if (left >= length) break;  // a field that consumed nothing would loop for ever
        length = left;
    }
    return added;
}

Estring StringCollection::Join() const {
    Estring joined;
    for (int i = 0; i < Count(); ++i) {
        if (i > 0) joined += ",";
        joined += *At(i);
    }
    return joined;
}

int FnStringCollection::CompareKeys(const Westring* a, const Westring* b) {
    int folded = wcscasecmp(a->Data(), b->Data());
    // "Foo" and "foo" tie when folded, then wcscmp puts "Foo" first.
    return folded != 0 ? folded : wcscmp(a->Data(), b->Data());
}

int FnStringCollection::Add(const Westring& name) {
    return AddCopy(*this, name);
}

int WestringCollection::CompareKeys(const Westring* a, const Westring* b) {
    return wcscasecmp(a->Data(), b->Data());
}

int WestringCollection::Add(const Westring& text) {
    return AddCopy(*this, text);
}
