/*
 * Keeps lists that pair a filter pattern with a text and looks them up by a linear scan from index
 * 0, so order decides between overlapping patterns. Entries go through EvalFilter, bare names
 * through MatchFilterName.
 */
#include "panels/associations.h"

#include "panels/filter.h"

AssociationSet Associations;
AssociationSet ViewerAssociations;
AssociationSet EditorAssociations;
AssociationSet ColourAssociations;
AssociationSet DirectoryColourAssociations;

void AssociationSet::Add(const Westring& pattern, const Westring& text) {
    Push(new Association{pattern, text});
}

bool AssociationSet::FindWide(const entry& e, Westring& text) {
    for (int i = 0; i < Count(); ++i) {
        const Association* item = At(i);
        if (EvalFilter(item->pattern.Data(), &e) != 0) {
            text = item->text;
            return true;
        }
    }
    return false;
}

bool AssociationSet::FindNarrow(const entry& e, Estring& text) {
    Westring wide;
    if (!FindWide(e, wide)) return false;
    // Converted from a local only after a hit, so the caller's text stays as it was on a miss.
    text = wide.Narrow();
    return true;
}

bool AssociationSet::FindByName(const Westring& name, Westring& text) {
    for (int i = 0; i < Count(); ++i) {
        const Association* item = At(i);
        if (MatchFilterName(item->pattern.Data(), name.Data()) != 0) {
            text = item->text;
            return true;
        }
    }
    return false;
}
