#pragma once

#include "foundation/entry.h"
#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/westring.h"

// A filter expression paired with a text: how a file is run, viewed or edited, or which colour its
// panel line gets. A list is searched from its first item and the first match wins.
struct Association {
    Westring pattern;
    Westring text;
};

class AssociationSet : public TObjectStore<Association> {
public:
    void Add(const Westring& pattern, const Westring& text);
    // The text of the first item whose pattern the entry matches (an evaluation error counts as a
    // match); false, text untouched, when none does.
    bool FindWide(const entry& e, Westring& text);
    // FindWide with the text cut to the low 8 bits of each character.
    bool FindNarrow(const entry& e, Estring& text);
    // As FindWide, on a bare name (no sizes, dates or attributes).
    bool FindByName(const Westring& name, Westring& text);
};

extern AssociationSet Associations;
extern AssociationSet ViewerAssociations;
extern AssociationSet EditorAssociations;
extern AssociationSet ColourAssociations;
extern AssociationSet DirectoryColourAssociations;
