#pragma once

// The panel commands that change archives: copy and move out of and into an archive level, packing
// the selection into a new archive, and deleting members.

struct TPanel;

// F5 (copy) and F6 (move) when the active panel or the other, shown one holds an archive level:
// extracts the active level's selection into a directory, or adds the active panel's selection to
// the other panel's level.
void CopyMoveArchiveFiles(TPanel panels[2], int index, bool move);

// The Compress Files dialog, then the chosen type's archiver on the selection: 0, or -1 when the
// command does not apply.
int CompressFiles(TPanel& panel);

// Deletes the panel's selection (or its current entry) from its archive level and lists the level
// again; always 0.
int DeleteFromArchive(TPanel& panel);
