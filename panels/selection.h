#pragma once

#include <cstdint>

#include "foundation/westring.h"

struct TPanel;
struct entry;

// Selection marks of a panel's entries. Every change goes through SelectEntry, which keeps the
// panel's selectedCount and selectedBytes equal to the marks.

// how: 1 selects, -1 unselects, 0 toggles. Nothing happens in the INFO view, in Tree mode, for "..",
// or when the mark already is what was asked; an entry on screen is drawn again.
void SelectEntry(TPanel& panel, int index, signed char how);

// SelectEntry on every entry of a shown panel. Directories take part when unselecting, or when the
// TagDirs setting differs from bit 0 of modifiers (Shift); extended-attribute files only when
// unselecting. how 0 inverts the selection.
void SelectAllEntries(TPanel& panel, signed char how, unsigned modifiers);

// The Select / Unselect Group dialog (how 1 or -1), then SelectGroupEntries with the expression.
void SelectGroup(TPanel& panel, signed char how, unsigned modifiers);

// SelectEntry(how) on each entry that the filter expression matches; directories only when
// withDirectories, extended-attribute files only when unselecting. Answers -1 (and changes nothing)
// for an expression with a syntax error, else the number of entries whose mark changed.
int SelectGroupEntries(TPanel& panel, const wchar_t* expression, signed char how, bool withDirectories);

// The expression last accepted by the group dialog ("*" at first), kept for the run.
Westring& GroupExpression();

// Every entry takes its saved-selection mark back, then the panel is redrawn. Nothing in the INFO
// view or in Tree mode.
void RestoreSelection(TPanel& panel);

// What a selected entry adds to the panel's selectedBytes: its size as listed, an unknown (negative)
// one nothing. Whatever changes a mark counts with this, so that the totals never drift.
uint64_t SelectionBytes(const entry& e);

// "EA DATA. SF" and "WP ROOT. SF", the files of extended attributes, which are never selected by
// the commands on all or on a group of entries.
bool IsEAFileName(const wchar_t* name);
