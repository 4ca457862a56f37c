#include "archives/archive_panel.h"

#include "archives/archive.h"
#include "archives/archive_ops.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"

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
    // A member of an archive must first be extracted to a file of its own, which the extraction
    // commands do; until then only archive files on disk open.
    if (parent != nullptr) return nullptr;
    Archive* level = new Archive(file, nullptr);
    if (level->error != 0) {
        delete level;
        return nullptr;
    }
    return level;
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
}

bool OpenPanelArchiveLevel(TPanel& panel, const wchar_t* name) {
    if (Panels == nullptr || name == nullptr || IsDotDotName(name)) return false;
    // A member of an archive opens only once extracted to a file of its own.
    if (panel.archive != nullptr) return false;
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
