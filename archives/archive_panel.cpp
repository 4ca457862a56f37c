#include "archives/archive_panel.h"

#include "archives/archive.h"
#include "archives/archive_ops.h"
#include "foundation/break_flag.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/tree.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

Westring DisplayPath(const Archive* level) {
    return level->GetDisplayPath();
}

Westring FilePath(const Archive* level) {
    return level->path;
}

Archive* Parent(const Archive* level) {
    return level->parent;
}

Archive* CloseLevel(Archive* level) {
    Archive* parent = level->parent;
    delete level;
    return parent;
}

int FindFirstInLevel(Archive* level, const Westring& directory, entry** result) {
    Westring inner = directory;
    while (inner.Length() > 0 && inner[inner.Length() - 1] == L'/') inner = inner.Left(inner.Length() - 1);
    return level->FindFirst(inner, result);
}

int FindNextInLevel(Archive* level, entry** result) {
    return level->FindNext(result);
}

Archive* OpenLevel(const Westring& file, Archive* parent) {
    Westring copy = file;
    if (parent != nullptr) {
        // A member (its path from the parent's root) opens from a copy extracted out of the parent;
        // the parent's directory is the member's, which the nested display path shows.
        const int slash = file.FindLast(L'/');
        parent->currentDir = slash < 0 ? Westring() : file.Left(slash);
        copy = parent->ExtractToTemp(slash < 0 ? file : file.Mid(slash + 1, 0));
        if (copy.Length() == 0) return nullptr;
    }
    Archive* level = new Archive(copy, parent);
    if (level->error != 0) {
        delete level;
        return nullptr;
    }
    return level;
}

// The directory of the panel inside its innermost level, without leading or trailing '/'.
Westring PanelArchiveDirectory(const TPanel& panel) {
    const Westring display = panel.archive->GetDisplayPath();
    Westring inner = Westring(panel.path).Mid(display.Length(), 0);
    while (inner.Length() > 0 && inner[0] == L'/') inner = inner.Mid(1, 0);
    while (inner.Length() > 0 && inner[inner.Length() - 1] == L'/') inner = inner.Left(inner.Length() - 1);
    return inner;
}

void Totals(const Archive* level, int64_t& unpacked, int64_t& packed) {
    uint64_t size = 0, packedSize = 0;
    const_cast<Archive*>(level)->GetTotals(size, packedSize);
    unpacked = size == kUnknownSize ? -1 : static_cast<int64_t>(size);
    packed = packedSize == kUnknownSize ? 0 : static_cast<int64_t>(packedSize);
}

Westring ArchiverName(const Archive* level) {
    return Westring(level->GetArchiverName());
}

CTree* BuildTree(Archive* level) {
    // The panel that shows the level owns its tree and frees it when it takes another.
    CTree* tree = level->BuildDirectoryTree();
    tree->ownedByPanel = true;
    return tree;
}

int64_t CountSize(Archive* level, const Westring& subdirectory, Win*, CTree* tree) {
    // The progress window belongs to the count's display thread; the counters carry the progress.
    DirectorySizeCounters counters;
    const int64_t total = level->CountDirectorySize(subdirectory, nullptr, tree, &counters);
    SizeCountBytes += counters.bytes;
    SizeCountFiles += static_cast<int32_t>(counters.files);
    SizeCountDirectories += static_cast<int32_t>(counters.directories);
    return BreakFlag == 2 ? -1 : total;
}

}  // namespace

void InstallArchiveHooks() {
    panelHooks.archiveDisplayPath = DisplayPath;
    panelHooks.archiveFilePath = FilePath;
    panelHooks.archiveParent = Parent;
    panelHooks.closeArchiveLevel = CloseLevel;
    panelHooks.archiveFindFirst = FindFirstInLevel;
    panelHooks.archiveFindNext = FindNextInLevel;
    panelHooks.openArchiveLevel = OpenLevel;
    panelHooks.deleteFromArchive = DeleteFromArchive;
    panelHooks.archiveTotals = Totals;
    panelHooks.archiverName = ArchiverName;
    panelHooks.archiveBuildDirectoryTree = BuildTree;
    panelHooks.archiveCountDirectorySize = CountSize;
    viewerEditorHooks.extractArchiveMember = ExtractArchiveMember;
}

Westring ExtractArchiveMember(TPanel& panel, const wchar_t* name) {
    if (panel.archive == nullptr || name == nullptr || *name == 0) return Westring();
    panel.archive->currentDir = PanelArchiveDirectory(panel);
    return panel.archive->ExtractToTemp(Westring(name));
}

bool OpenPanelArchiveLevel(TPanel& panel, const wchar_t* name) {
    if (Panels == nullptr || name == nullptr || IsDotDotName(name)) return false;
    if (panel.archive != nullptr) {
        // A member that is itself an archive: a nested level over a copy extracted from this one.
        const Westring directory = PanelArchiveDirectory(panel);
        const Westring member = directory.Length() > 0 ? directory + L"/" + name : Westring(name);
        Archive* nested = OpenLevel(member, panel.archive);
        if (nested == nullptr) return false;
        const Westring display = nested->GetDisplayPath();
        if (display.Length() >= kPanelPathSize) {
            delete nested;
            return false;
        }
        panel.archive = nested;
        SetPanelPathText(panel.path, display.Data());
        ChangePanelDir(Panels, PanelIndex(panel), L"", false, 0, 0);
        return true;
    }
    const Westring file = Westring(panel.path).WithTrailingSlash() + name;
    Archive* before = panel.archive;
    if (!SetPanelPath(panel, file) || panel.archive == before) return false;
    ChangePanelDir(Panels, PanelIndex(panel), L"", false, 0, 0);
    return true;
}

void LeaveArchiveToFileDirectory(TPanel& panel) {
    if (panel.archive == nullptr || Panels == nullptr) return;
    const Westring display = panel.archive->GetDisplayPath();
    const Westring name = display.FileNamePart();
    Westring directory = display.DirectoryPart();
    if (directory.Length() == 0) directory = Westring(L"/");
    if (!SetPanelPath(panel, directory)) return;
    ChangePanelDir(Panels, PanelIndex(panel), L"", false, 0, 0);
    SetCursorToName(panel, name.Data());
}

int ReopenPanelArchive(TPanel& panel) {
    Archive* level = panel.archive;
    if (level == nullptr) return -1;
    const Westring file = level->path;
    const Westring display = level->GetDisplayPath();
    Archive* parent = level->parent;
    // The destructor packs a changed extracted member back into the file before it is listed again.
    delete level;
    panel.archive = nullptr;
    Archive* fresh = new Archive(file, parent);
    if (fresh->error == 0) {
        panel.archive = fresh;
        return 0;
    }
    delete fresh;
    // The enclosing level stays the panel's innermost one, so that its own extracted member is
    // still packed back; the panel goes to the directory that held the file.
    panel.archive = parent;
    Westring directory = display.DirectoryPart();
    if (directory.Length() == 0) directory = Westring(L"/");
    if (Panels != nullptr && SetPanelPath(panel, directory)) {
        ChangePanelDir(Panels, PanelIndex(panel), L"", false, 0, 0);
        SetCursorToName(panel, display.FileNamePart().Data());
    }
    return -1;
}
