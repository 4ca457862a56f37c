#pragma once

#include <sys/stat.h>

#include <vector>

#include "foundation/westring.h"

struct TPanel;
struct entry;

// One entry that a command acts on.
struct TCommandTarget {
    entry* item = nullptr;   // the panel's entry (in Tree mode the tree line)
    Westring path;           // its full path (inside an archive: the path within the archive)
    struct stat status {};   // lstat of path, read when the targets were asked for
    bool hasStatus = false;  // false inside an archive, or when lstat failed (statusError says why)
    int statusError = 0;
    bool inArchive = false;  // a member of an archive: the file system holds no such path
};

// False for a panel that shows no entries: one that is hidden (on its own or with Panels Off) or
// shows the INFO view of the other panel. Its listing is still held, but the user cannot see it.
bool PanelShowsEntries(const TPanel& panel);

// True when commands act on the panel's selection rather than on the entry under the cursor: a
// shown panel with selected entries, not in Tree mode (whose lines carry a selection mark only to
// show the other panel's directory).
bool ActsOnSelection(const TPanel& panel);

// The name under which a command gives the entry at index: in Tree mode the node's full path, else
// the entry's own name (relative to the panel's directory). Empty for no entry.
Westring CommandTargetName(const TPanel& panel, int index);

// The directory a command names for the panel: the path it shows, in Tree mode the directory under
// the tree cursor (the panel's own path means nothing there), inside an archive the path within it.
Westring CommandDirectory(const TPanel& panel);

// The entries a command acts on: the selected ones in panel order, else the entry under the cursor;
// none for a panel that shows no entries.
// In Tree mode that is the node under the cursor, with its own path (never the panel's directory and
// the node's name). ".." is never a target. Commands take modes, owners and types from `status`,
// never from the listed entry, whose fields a tree line does not hold.
std::vector<TCommandTarget> CommandTargets(const TPanel& panel);

// The entry under the cursor alone (selection ignored); false for an empty panel, "..", or a panel
// that shows no entries.
bool CurrentCommandTarget(const TPanel& panel, TCommandTarget& target);
