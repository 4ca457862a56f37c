/*
 * Turns what a panel shows into the entries a command works on. CommandTargets takes either the
 * selection or, through CurrentCommandTarget, the entry under the cursor; both build each result
 * with TargetOf, which adds the full path and the lstat status. Eligible filters out missing
 * entries and ".." first, so TargetOf can use its index unchecked.
 */
#include "panels/command_targets.h"

#include <cerrno>

#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"

namespace {

TCommandTarget TargetOf(const TPanel& panel, int index) {
    TCommandTarget target;
    target.item = panel.entries[index];
    target.path = CommandTargetName(panel, index);
    // A tree name is already a full path. Elsewhere the directory is put in front: "/usr" and
    // "bin" give "/usr/bin".
    if (!panel.InTreeView())
        target.path =
            (panel.archive != nullptr ? Westring(panel.path) : GetPanelDir(panel)).WithTrailingSlash() +
            target.path;
    // A tree line's node belongs to an archive's tree when the panel it shows is inside one.
    const bool archived = panel.InTreeView() ? Panels != nullptr && PanelIndex(panel) >= 0 &&
                                                   Panels[1 - PanelIndex(panel)].archive != nullptr
                                             : panel.archive != nullptr;
    target.inArchive = archived;
    // Leaves hasStatus false and statusError 0, since lstat on a path within an archive could only
    // hit an unrelated file.
    if (archived) return target;
    if (lstat(target.path.ToUtf8().Data(), &target.status) == 0)
        target.hasStatus = true;
    else
        target.statusError = errno;
    return target;
}

bool Eligible(const TPanel& panel, int index) {
    const entry* item = index >= 0 && index < panel.count ? panel.entries[index] : nullptr;
    // The ".." test is skipped in Tree mode, where a line stands for a directory node.
    return item != nullptr && (panel.InTreeView() || !IsDotDotName(item->name));
}

}  // namespace

bool PanelShowsEntries(const TPanel& panel) {
    return panel.shown && panel.info == 0;
}

bool ActsOnSelection(const TPanel& panel) {
    return PanelShowsEntries(panel) && panel.selectedCount > 0 && !panel.InTreeView();
}

Westring CommandTargetName(const TPanel& panel, int index) {
    if (index < 0 || index >= panel.count || panel.entries[index] == nullptr) return Westring();
    return panel.InTreeView() ? GetTreeEntryPath(panel, index) : Westring(panel.entries[index]->name);
}

Westring CommandDirectory(const TPanel& panel) {
    if (panel.InTreeView() && panel.Current() != nullptr)
        return GetTreeEntryPath(panel, panel.CurrentIndex());
    return Westring(panel.path);
}

std::vector<TCommandTarget> CommandTargets(const TPanel& panel) {
    std::vector<TCommandTarget> targets;
    if (!PanelShowsEntries(panel)) return targets;
    if (ActsOnSelection(panel)) {
        for (int i = 0; i < panel.count; i++)
            if (panel.entries[i] != nullptr && panel.entries[i]->selected && Eligible(panel, i))
                targets.push_back(TargetOf(panel, i));
        // Returned even when empty: a selection never falls back to the entry under the cursor.
        return targets;
    }
    TCommandTarget target;
    if (CurrentCommandTarget(panel, target)) targets.push_back(std::move(target));
    return targets;
}

bool CurrentCommandTarget(const TPanel& panel, TCommandTarget& target) {
    const int index = panel.CurrentIndex();
    if (!PanelShowsEntries(panel) || !Eligible(panel, index)) return false;
    target = TargetOf(panel, index);
    return true;
}
