#include "panels/command_targets.h"

#include <cerrno>

#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"

namespace {

TCommandTarget TargetOf(const TPanel& panel, int index) {
    TCommandTarget target;
    target.item = panel.entries[index];
    if (panel.InTreeView()) {
        target.path = GetTreeEntryPath(panel, index);
    } else {
        target.path =
            (panel.archive != nullptr ? Westring(panel.path) : GetPanelDir(panel)).WithTrailingSlash() +
            Westring(target.item->name);
    }
    // A tree line's node belongs to an archive's tree when the panel it shows is inside one.
    const bool archived = panel.InTreeView() ? Panels != nullptr && PanelIndex(panel) >= 0 &&
                                                   Panels[1 - PanelIndex(panel)].archive != nullptr
                                             : panel.archive != nullptr;
    target.inArchive = archived;
    if (archived) return target;
    if (lstat(target.path.ToUtf8().Data(), &target.status) == 0)
        target.hasStatus = true;
    else
        target.statusError = errno;
    return target;
}

bool Eligible(const TPanel& panel, int index) {
    const entry* item = index >= 0 && index < panel.count ? panel.entries[index] : nullptr;
    return item != nullptr && (panel.InTreeView() || !IsDotDotName(item->name));
}

}  // namespace

bool PanelShowsEntries(const TPanel& panel) {
    return panel.shown && panel.info == 0;
}

std::vector<TCommandTarget> CommandTargets(const TPanel& panel) {
    std::vector<TCommandTarget> targets;
    if (!PanelShowsEntries(panel)) return targets;
    // Tree lines carry a selection mark only to show the other panel's directory.
    if (panel.selectedCount > 0 && !panel.InTreeView()) {
        for (int i = 0; i < panel.count; i++)
            if (panel.entries[i] != nullptr && panel.entries[i]->selected && Eligible(panel, i))
                targets.push_back(TargetOf(panel, i));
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
