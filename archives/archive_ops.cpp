#include "archives/archive_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archives/archive.h"
#include "archives/archive_panel.h"
#include "archives/archiver_commands.h"
#include "archives/member_check.h"
#include "console/console.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/string_field.h"
#include "foundation/break_flag.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/paths.h"
#include "foundation/temp_dir.h"
#include "panels/file_ops/copy_command.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/delete.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"

namespace {

constexpr int kTreeButton = 1068;

const char* const kTypeLabels[kArchiveTypeCount] = {"_ZIP", "_RAR",  "_LHARC", "_ARJ",  "A_CE",
                                                    "_HA",  "_GZIP", "_TAR",   "_7ZIP", "_BZIP2"};

// An error box with one OK button (the archive layer's message seam in tests).
void ShowOpsError(const Westring& text, const Westring& detail) {
    ShowArchiveMessage(text, detail, MB_OK);
}

Westring TypeName(int type) {
    return type >= 0 && type < kArchiveTypeCount ? Westring(ArchiveTypeNames[type]) : Westring();
}

// The text with its "%s" replaced by the name.
Westring Filled(const wchar_t* format, const Westring& name) {
    Westring text(format);
    text.ReplaceFirst(Westring(L"%s"), name);
    return text;
}

bool SameName(const Westring& a, const Westring& b) {
    return std::wcscmp(a.Data(), b.Data()) == 0;
}

// The base of member paths for the level's current directory.
Westring MemberBase(const Archive& level) {
    // Without "./": each member's own stored form is put in front where the archiver is given it
    // (ArchiverPath), and one directory can hold both forms.
    return level.currentDir.Length() > 0 ? level.currentDir + L"/" : Westring();
}

// Every way out of a command once its dialog was accepted: the break flag reset, the working
// directory of before, both panels re-read.
class CommandEnd {
public:
    CommandEnd() : directory_(GetCurrentDir()) {}
    ~CommandEnd() {
        BreakFlag = 0;
        // Never left standing in a directory that the command removed.
        if (directory_.Length() == 0 || SetCurrentDir(directory_.Data()) != 0) SetCurrentDir(L"/");
        RereadPanels();
    }
    CommandEnd(const CommandEnd&) = delete;
    CommandEnd& operator=(const CommandEnd&) = delete;

private:
    Westring directory_;
};

void ClearSavedSelection(TPanel& panel) {
    for (int i = 0; i < panel.count; ++i) panel.entries[i]->savedSelection = 0;
}

// Removes a directory of extracted files with everything in it, links never followed, without
// questions; also after a cancel (which leaves the break flag raised).
void RemoveExtractionDirectory(const Westring& path) {
    BreakFlag = 1;
    DeleteTreeAll = true;
    ReadOnlyAnswer = 1;
    DeleteDirectory(path.Data(), nullptr, nullptr);
    DeleteTreeAll = false;
    ReadOnlyAnswer = 0;
}

// The member path is absolute or has a ".." part.
bool LeadsOutside(const Westring& memberPath) {
    return (memberPath.Length() > 0 && memberPath[0] == L'/') || HasDotDotPart(memberPath);
}

// The listed members by their paths from the archive root (a directory member by its path), every
// copy of a path kept.
class MemberPaths {
public:
    explicit MemberPaths(const Archive& level) {
        for (int i = 0; i < level.entries.Count(); ++i) {
            const ArchiveEntry* e = level.entries.At(i);
            std::wstring path(e->dir);
            if (e->name[0] != 0) path += (path.empty() ? L"" : L"/") + std::wstring(e->name);
            members_[path].push_back(e);
        }
    }
    // The copies of the path, or null.
    const std::vector<const ArchiveEntry*>* Find(const std::wstring& path) const {
        const auto found = members_.find(path);
        return found == members_.end() ? nullptr : &found->second;
    }
    // Each path below the directory (its members' and those of the directories below), in order.
    void ForEachBelow(const std::wstring& directory,
                      const std::function<void(const std::wstring&, const std::vector<const ArchiveEntry*>&)>&
                          visit) const {
        const std::wstring prefix = directory + L"/";
        for (auto it = members_.lower_bound(prefix);
             it != members_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
            visit(it->first, it->second);
    }
    // Some member's path begins with the prefix.
    bool HoldsPrefix(const std::wstring& prefix) const {
        const auto found = members_.lower_bound(prefix);
        return found != members_.end() && found->first.compare(0, prefix.size(), prefix) == 0;
    }

private:
    std::map<std::wstring, std::vector<const ArchiveEntry*>> members_;
};

// Some member below path (or path itself) is listed.
bool MembersRemain(const MemberPaths& members, const std::wstring& path) {
    return members.Find(path) != nullptr || members.HoldsPrefix(path + L"/");
}

// "first" or "first and N more".
Westring FirstAndCount(const std::vector<Westring>& paths) {
    Westring detail = paths.empty() ? Westring() : paths[0];
    if (paths.size() > 1)
        detail += Westring(L" and ") + Westring(std::to_string(paths.size() - 1).c_str()) + L" more";
    return detail;
}

// The paths of the chosen rows that name entries nobody chose: an archiver told to delete a path
// removes every entry of it and below it. A file row stands for one entry of its path, a directory
// row for all below it (and a directory member of its path). For a move, a path can stand for one
// entry only, the one that was put in place.
std::vector<Westring> PathsNamingUnchosenEntries(const Archive& level, const TPanel& panel,
                                                 const std::function<bool(int)>& chosen, bool move) {
    struct Chosen {
        int fileRows = 0;
        bool directoryRow = false;
        int entriesOfPath = 0;  // non-directory entries of the path itself
        bool unchosen = false;
        std::map<std::wstring, int> below;  // for a move: the non-directory entries below, per path
    };
    std::map<std::wstring, Chosen> paths;
    const std::wstring base =
        level.currentDir.Length() > 0 ? std::wstring(level.currentDir.Data()) + L"/" : std::wstring();
    for (int i = 0; i < panel.count; ++i) {
        const entry* e = panel.entries[i];
        if (IsDotDotName(e->name) || !chosen(i)) continue;
        Chosen& c = paths[base + e->name];
        if (e->flags & ENTRY_DIRECTORY)
            c.directoryRow = true;
        else
            ++c.fileRows;
    }
    if (paths.empty()) return {};
    for (int i = 0; i < level.entries.Count(); ++i) {
        const ArchiveEntry& e = *level.entries.At(i);
        const std::wstring path = ArchiveEntryPath(e);
        const bool isDirectory = (e.flags & 1) != 0;
        // The path itself and each of its leading directories may be chosen.
        for (size_t end = path.size();;) {
            const auto found = paths.find(path.substr(0, end));
            if (found != paths.end()) {
                Chosen& c = found->second;
                if (end == path.size() && !isDirectory)
                    ++c.entriesOfPath;
                else if (!c.directoryRow)
                    c.unchosen = true;
                else if (move && !isDirectory)
                    ++c.below[path];
            }
            const size_t slash = end == 0 ? std::wstring::npos : path.rfind(L'/', end - 1);
            if (slash == std::wstring::npos) break;
            end = slash;
        }
    }
    std::vector<Westring> named;
    for (const auto& item : paths) {
        const Chosen& c = item.second;
        bool unchosen = c.unchosen || c.entriesOfPath > c.fileRows;
        if (move) {
            unchosen = unchosen || c.entriesOfPath > 1;
            for (const auto& below : c.below) unchosen = unchosen || below.second > 1;
        }
        if (unchosen) named.push_back(Westring(item.first.c_str()));
    }
    return named;
}

// Takes the rows of those paths out of what is chosen (chosenMark: the selection or the saved one)
// and says so: false when the current entry alone was chosen and it is one of them.
bool RefuseUnchosenEntries(TPanel& panel, const Archive& level, bool move, bool bySavedSelection,
                           const Westring& shownArchive) {
    const bool hadSelection = bySavedSelection || panel.selectedCount > 0;
    auto chosen = [&](int i) {
        const entry* e = panel.entries[i];
        if (bySavedSelection) return e->savedSelection != 0;
        return hadSelection ? e->selected != 0 : i == panel.CurrentIndex();
    };
    const std::vector<Westring> named = PathsNamingUnchosenEntries(level, panel, chosen, move);
    if (named.empty()) return true;
    ShowOpsError(Westring(L"Not deleted from ") + shownArchive,
                 FirstAndCount(named) + L" (the path names more entries than the ones " +
                     (move ? L"put in place)" : L"chosen)"));
    if (!hadSelection) return false;
    const Westring base = level.currentDir.Length() > 0 ? level.currentDir + L"/" : Westring();
    std::set<std::wstring> refused;
    for (const Westring& path : named) refused.insert(std::wstring(path.Data()));
    for (int i = 0; i < panel.count; ++i) {
        entry* e = panel.entries[i];
        if (!chosen(i) || refused.count(std::wstring((base + e->name).Data())) == 0) continue;
        if (bySavedSelection)
            e->savedSelection = 0;
        else
            SelectEntry(panel, i, -1);
    }
    return true;
}

// A file the archive holds as it is on disk: a member of its path with its size, time and checksum
// (EntryHoldsFile); a link, a directory or another kind by its path alone.
bool MemberMatches(const MemberPaths& members, const std::wstring& memberPath, const struct stat& status,
                   const Westring& diskPath) {
    const std::vector<const ArchiveEntry*>* copies = members.Find(memberPath);
    if (!S_ISREG(status.st_mode)) return copies != nullptr || members.HoldsPrefix(memberPath + L"/");
    if (copies == nullptr) return false;
    for (const ArchiveEntry* e : *copies)
        if (EntryHoldsFile(*e, status, diskPath)) return true;
    return false;
}

// What a walk of the sources found in the archive as it is on disk: the non-directories (by their
// identity when checked) and the directories (parents first).
struct VerifiedSources {
    struct File {
        Westring path;
        dev_t device;
        ino_t inode;
    };
    std::vector<File> files;
    std::vector<Westring> directories;
};

// The files at and below a path on disk that the archive does not hold as they are (their member
// paths are memberPath and below): empty when it holds them all. The others go into verified.
std::vector<Westring> FilesNotInArchive(const MemberPaths& members, const Westring& diskPath,
                                        const Westring& memberPath, VerifiedSources* verified = nullptr) {
    std::vector<Westring> missing;
    std::vector<std::pair<Westring, Westring>> pending{{diskPath, memberPath}};
    while (!pending.empty()) {
        const std::pair<Westring, Westring> item = pending.back();
        pending.pop_back();
        struct stat status;
        if (lstat(item.first.ToUtf8().Data(), &status) != 0) {
            missing.push_back(item.second);
            continue;
        }
        const std::wstring key(item.second.Data(), static_cast<size_t>(item.second.Length()));
        if (!S_ISDIR(status.st_mode)) {
            if (!MemberMatches(members, key, status, item.first))
                missing.push_back(item.second);
            else if (verified != nullptr)
                verified->files.push_back({item.first, status.st_dev, status.st_ino});
            continue;
        }
        DIR* directory = opendir(item.first.ToUtf8().Data());
        if (directory == nullptr) {
            missing.push_back(item.second);
            continue;
        }
        if (verified != nullptr) verified->directories.push_back(item.first);
        while (const dirent* d = readdir(directory)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            const Westring name = DecodeMemberName(d->d_name, std::strlen(d->d_name));
            pending.push_back({item.first + L"/" + name, item.second + L"/" + name});
        }
        closedir(directory);
    }
    return missing;
}

// The sources (the panel's saved selection, else its current entry) that the archive does not hold
// as they are on disk, shown in one box: an archiver's status does not tell what it did. verified
// gets, per source row that the archive does not hold whole, what of it the archive holds.
std::vector<Westring> CheckAdded(TPanel& active, bool hadSelection, const Archive* listed,
                                 const Westring& shownArchive, int type,
                                 std::map<int, VerifiedSources>* verified = nullptr) {
    std::vector<Westring> missing;
    const Westring directory = GetPanelDir(active).WithTrailingSlash();
    std::unique_ptr<MemberPaths> members;
    if (listed != nullptr) members.reset(new MemberPaths(*listed));
    for (int i = 0; i < active.count; ++i) {
        const entry* e = active.entries[i];
        if (hadSelection ? !e->savedSelection : i != active.CurrentIndex()) continue;
        if (listed == nullptr) {
            missing.push_back(Westring(e->name));
            continue;
        }
        VerifiedSources found;
        const std::vector<Westring> left =
            FilesNotInArchive(*members, directory + e->name, Westring(e->name), verified ? &found : nullptr);
        missing.insert(missing.end(), left.begin(), left.end());
        if (verified != nullptr && !left.empty()) (*verified)[i] = std::move(found);
    }
    // The files the archiver was not given, as it would read them as patterns, were named already.
    std::vector<Westring> shown;
    for (const Westring& path : missing)
        if (!ArchiverTakesNameAsPattern(path, type)) shown.push_back(path);
    if (!shown.empty()) ShowOpsError(Westring(L"Not added to ") + shownArchive, FirstAndCount(shown));
    return missing;
}

// Deletes from disk what of a source row the archive was found to hold: each file while it is still
// the one checked (reached from its opened parent, never through a link), then the directories that
// are empty after it (the deepest first). False when the user cancelled.
bool DeleteVerifiedSources(const VerifiedSources& verified) {
    for (const VerifiedSources::File& file : verified.files) {
        const Westring parent = file.path.DirectoryPart();
        const Estring name = file.path.FileNamePart().ToUtf8();
        const int fd = open(parent.ToUtf8().Data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status;
        int answer = 0;
        if (fstatat(fd, name.Data(), &status, AT_SYMLINK_NOFOLLOW) == 0 && status.st_dev == file.device &&
            status.st_ino == file.inode && !S_ISDIR(status.st_mode))
            answer = DeleteOneFileAt(fd, name, file.path.Data(), 3, nullptr);
        close(fd);
        if (answer < 0) return false;
    }
    for (auto it = verified.directories.rbegin(); it != verified.directories.rend(); ++it)
        rmdir(it->ToUtf8().Data());  // only an empty one goes
    return true;
}

// A member a chosen row stands for, by its path relative to the level's base, with every copy of
// that path the listing holds (null: none, a directory only the paths below it make).
struct RowMember {
    Westring relative;
    const std::vector<const ArchiveEntry*>* copies;
};

// The paths that delete from the archive what of a row was put in place (the paths in placed), and
// nothing else: an archiver deletes a named path with everything below it. A directory below the
// row all of whose members (every copy of every path at and below it, refused ones too) were put
// in place goes by its own name; the other placed files one by one. A placed file whose path other
// members lie below (a file "d/s" beside "d/s/x") cannot be named without them: it goes into held.
std::vector<ArchiverPathName> NamesOfPlacedMembers(const std::vector<RowMember>& members,
                                                   const std::set<std::wstring>& placed, const Westring& row,
                                                   std::vector<Westring>& held) {
    struct Path {
        bool file = false;      // a copy of the path is not a directory
        bool anyBelow = false;  // members lie below the path
        bool allPlaced = true;  // everything at and below the path was put in place
        bool placed = false;    // a member of the path was put in place
    };
    const std::wstring top(row.Data(), static_cast<size_t>(row.Length()));
    std::map<std::wstring, Path> paths;  // every path strictly below the row, the implied directories too
    for (const RowMember& m : members) {
        const std::wstring path(m.relative.Data(), static_cast<size_t>(m.relative.Length()));
        if (path.size() <= top.size() + 1 || path.compare(0, top.size() + 1, top + L"/") != 0) continue;
        const bool isPlaced = placed.count(path) > 0;
        Path& own = paths[path];
        own.placed = own.placed || isPlaced;
        own.allPlaced = own.allPlaced && isPlaced;
        if (m.copies != nullptr)
            for (const ArchiveEntry* e : *m.copies) own.file = own.file || !(e->flags & 1);
        for (size_t slash = path.rfind(L'/'); slash != std::wstring::npos && slash > top.size();
             slash = path.rfind(L'/', slash - 1)) {
            Path& above = paths[path.substr(0, slash)];
            above.anyBelow = true;
            above.allPlaced = above.allPlaced && isPlaced;
        }
    }
    std::vector<ArchiverPathName> names;
    std::set<std::wstring> namedDirectories;
    for (const auto& item : paths) {
        const std::wstring& path = item.first;
        const Path& p = item.second;
        bool inNamed = false;
        for (size_t slash = path.rfind(L'/'); slash != std::wstring::npos && slash > top.size() && !inNamed;
             slash = path.rfind(L'/', slash - 1))
            inNamed = namedDirectories.count(path.substr(0, slash)) > 0;
        if (inNamed) continue;
        if (p.file) {
            if (p.placed && !p.anyBelow)
                names.push_back({Westring(path.c_str()), false});
            else if (p.placed)
                held.push_back(Westring(path.c_str()));
        } else if (p.allPlaced) {
            names.push_back({Westring(path.c_str()), true});
            namedDirectories.insert(path);
        }
    }
    return names;
}

// The dialog of both directions: 13 with the destination, or 27.
int RunDestinationDialog(TPanel& active, const Westring& title, Westring& destination) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Dialog dialog(-1, -4, 76, 7, colour);
    dialog.WriteText(1, 0, title.Data(), colour);
    const int field = dialog.AddStringField(1, 2, 1, &destination, 72, 512, 13);
    const int ok = dialog.AddPushButton(21, 4, 1, KEYCODE_ENTER, "_OK");
    dialog.AddPushButton(29, 4, 0, KEYCODE_ESC, "Cancel");
    dialog.AddPushButton(41, 4, 0, kTreeButton, "F10-Tree");
    dialog.AddExitKey(static_cast<int>(KEYCODE_F10));
    dialog.SetDefault(ok);
    for (;;) {
        const int answer = dialog.Run();
        if (answer == kTreeButton || answer == static_cast<int>(KEYCODE_F10)) {
            Westring chosen = destination;
            if (ShowDirectoryTree(active, chosen, ScreenColumns / 2 - 2)) destination = chosen;
            if (StringField* text = dynamic_cast<StringField*>(dialog.Element(field))) {
                text->cursor = destination.Length();
                text->scroll = 0;
                text->replaceOnFirstKey = false;
            }
            dialog.Redraw(-1);
            continue;
        }
        return answer == KEYCODE_ENTER ? KEYCODE_ENTER : KEYCODE_ESC;
    }
}

int DeleteMembers(TPanel& panel, const ExpandedDirectories* only);

// The member a file row of the panel shows (the listing makes a row of each member, of its size and time).
bool IsRowsMember(const ArchiveEntry& e, const entry& row) {
    return static_cast<int64_t>(e.size) == row.size && e.mtime == row.time;
}

void ExtractToDirectory(TPanel& active, bool move, const Westring& typed, const Westring& currentName) {
    Archive* level = active.archive;
    Westring target = typed;
    if (CanonicalisePath(target, GetPanelDir(active).Data()) != 0) {
        ShowOpsError(L"Invalid path", typed);
        return;
    }
    int flags = 0;
    if (GetPathFlags(target.Data(), flags) != 0 || !(flags & ENTRY_DIRECTORY)) {
        const bool endsWithSlash = typed.Length() > 0 && typed[typed.Length() - 1] == L'/';
        ShowOpsError(endsWithSlash ? L"Directory does not exist" : L"Destination must be a valid directory",
                     typed);
        return;
    }
    if (target.Length() > 3 && target[target.Length() - 1] == L'/') target = target.Left(target.Length() - 1);

    // A member whose stored path is absolute or climbs with ".." is never extracted: archivers treat
    // such paths each their own way, and putting the file in place would write outside target. Nor
    // is one the archiver would take for an option or a pattern, or one below a link member. Such
    // members are never handed to the archiver, also not through a selected directory: that one is
    // named by its sound members one by one. They are refused before the extraction directory is made.
    const Westring base = MemberBase(*level);
    Westring refused;
    int refusedCount = 0;
    // A member below a link member would be written wherever the link points, once the archiver
    // has made the link.
    const std::set<std::wstring> links = level->LinkMemberPaths();
    auto isRefused = [&](const Westring& path) {
        return LeadsOutside(path) || !ArchiverCanNameMember(path, level->type) ||
               ArchiverTakesNameAsPattern(path, level->type) || PassesThroughLink(links, path);
    };
    std::set<std::wstring> refusedPaths;  // two rows of one name are one path
    auto refuse = [&](const Westring& path) {
        if (!refusedPaths.insert(std::wstring(path.Data(), static_cast<size_t>(path.Length()))).second)
            return;
        if (refusedCount++ == 0) refused = path;
    };
    ExpandedDirectories expanded;
    // The members under a directory of the panel, as paths relative to base; true when one of them
    // is refused (then the sound ones are kept in expanded).
    auto expandIfNeeded = [&](int index) {
        const entry* e = active.entries[index];
        if (!(e->flags & ENTRY_DIRECTORY)) return;
        const Westring prefix =
            level->currentDir.Length() > 0 ? level->currentDir + L"/" + e->name : Westring(e->name);
        std::vector<ArchiverPathName> sound;
        bool anyRefused = false;
        for (int i = 0; i < level->entries.Count(); ++i) {
            const ArchiveEntry* m = level->entries.At(i);
            const Westring dir(m->dir);
            if (!(dir == prefix) && !(dir.Length() > prefix.Length() && dir.Left(prefix.Length()) == prefix &&
                                      dir[prefix.Length()] == L'/'))
                continue;
            if (m->name[0] == 0) continue;  // a directory member: made with the files under it
            const Westring full = dir + L"/" + m->name;
            const Westring relative =
                full.Mid(level->currentDir.Length() > 0 ? level->currentDir.Length() + 1 : 0, 0);
            if (isRefused(base + relative)) {
                refuse(base + relative);
                anyRefused = true;
            } else {
                sound.push_back({relative, false});
            }
        }
        if (anyRefused) expanded[index] = sound;
    };
    // A file row whose name the listing gives to several members the archiver knows by other paths:
    // it cannot be told which.
    auto isRefusedRow = [&](const entry* e) {
        return isRefused(base + e->name) ||
               (!(e->flags & ENTRY_DIRECTORY) &&
                level->ListedUnderOneNameAsSeveral(level->currentDir, Westring(e->name)));
    };
    if (active.selectedCount == 0) {
        const entry* current = active.Current();
        if (current != nullptr && isRefusedRow(current)) refuse(base + current->name);
        if (current != nullptr && refusedCount == 0) {
            expandIfNeeded(active.CurrentIndex());
            // Named through the selection's run, which knows expanded directories.
            if (!expanded.empty()) SelectEntry(active, active.CurrentIndex(), 1);
        }
    } else {
        for (int i = 0; i < active.count; ++i) {
            const entry* e = active.entries[i];
            if (!e->selected) continue;
            if (isRefusedRow(e)) {
                refuse(base + e->name);
                SelectEntry(active, i, -1);
                continue;
            }
            expandIfNeeded(i);
        }
    }
    if (refusedCount > 0) {
        Westring detail = refused + L" (a member name that is never extracted)";
        if (refusedCount > 1)
            detail += Westring(L" and ") + Westring(std::to_string(refusedCount - 1).c_str()) + L" more";
        ShowOpsError(L"An error occurred extracting", detail);
        if (active.selectedCount == 0) return;
    }

    BreakFlag = 1;
    ClearSavedSelection(active);
    // The extracted files land next to their destination, so that putting them in place is a rename.
    Westring temp;
    if (archiverRunHooks.makeTempListFileName != nullptr)
        archiverRunHooks.makeTempListFileName(temp, target.Data());
    if (temp.Length() == 0 || mkdir(temp.ToUtf8().Data(), 0700) != 0) {
        ShowOpsError(L"Unable to create temporary directory", temp);
        return;
    }
    if (SetCurrentDir(temp.Data()) != 0) {
        RemoveDir(temp.Data());
        ShowOpsError(L"Unable to create temporary directory", temp);
        return;
    }
    const bool hadSelection = active.selectedCount > 0;
    const ArchiverCommands& commands = ArchiverCommandTable[level->type];
    const int status = RunArchiverOnSelection(Westring(commands.Extract), level->path, base, active, commands,
                                              true, &expanded);
    // The archiver's status is a hint, never the result: one member it refuses or cannot read (a
    // link that climbs out, a corrupt member) leaves the others sound. Whatever it answered, what
    // arrived whole is put in place and the rest is named; a move deletes from the archive only
    // what was put in place.
    const bool answeredFailure =
        status != kArchiverRunRefused && !ArchiverStatusIsSuccess(status, level->type, true);
    std::vector<Westring> notExtracted;  // chosen members that did not arrive whole
    std::vector<Westring> notPlaced;     // for a move: members that arrived whole and stayed out of place
    std::vector<Westring> heldBack;      // for a move: placed, but their path names members that were not
    // For a move: the rows put in place only in part, by the member paths below them that were.
    ExpandedDirectories partial;
    std::set<int> leftInArchive;  // for a move: rows none of whose members were put in place
    if (status != kArchiverRunRefused && !HasDotDotPart(base)) {
        ResetBatchAnswers();
        level->MoveExtractedToListedPaths(temp);
        const Westring from = temp + L"/" + base;
        const Westring to = target.WithTrailingSlash();
        const MemberPaths members(*level);
        const std::wstring listedBase(base.Data(), static_cast<size_t>(base.Length()));
        // The members a row stands for, by their paths relative to base: a file row its path, a
        // directory row its directory member and every member below it.
        struct Row {
            int index;
            Westring name;
            bool directory;
        };
        auto membersOf = [&](const Row& row) {
            std::vector<RowMember> list;
            const std::wstring path = listedBase + row.name.Data();
            const auto* own = members.Find(path);
            if (!row.directory || own != nullptr) list.push_back({row.name, own});
            if (row.directory)
                members.ForEachBelow(
                    path, [&](const std::wstring& below, const std::vector<const ArchiveEntry*>& copies) {
                        const std::wstring relative = below.substr(listedBase.size());
                        list.push_back({Westring(relative.c_str()), &copies});
                    });
            return list;
        };
        // What is at the path in the extraction directory, gone: it is not put in place. A directory
        // stays (the sound members below it go with it; a member it stands for is named).
        auto discard = [&](const Westring& relative) {
            const Estring path = (from + relative).ToUtf8();
            struct stat status;
            if (lstat(path.Data(), &status) == 0 && !S_ISDIR(status.st_mode)) unlink(path.Data());
        };
        std::vector<Row> rows;
        if (hadSelection) {
            for (int i = 0; i < active.count; ++i) {
                const entry* e = active.entries[i];
                if (e->savedSelection)
                    rows.push_back({i, Westring(e->name), (e->flags & ENTRY_DIRECTORY) != 0});
            }
        } else if (active.Current() != nullptr) {
            rows.push_back({active.CurrentIndex(), currentName.FileNamePart(),
                            (active.Current()->flags & ENTRY_DIRECTORY) != 0});
        }
        // Members of one path (a file appended again, a link beside members below its path) were
        // extracted as one: moved once, and each row judged by what that put in place.
        std::set<std::wstring> names;
        for (const Row& row : rows) names.insert(row.name.Data());
        const int total = static_cast<int>(names.size());
        names.clear();
        std::set<std::wstring> named;
        auto name = [&](std::vector<Westring>& list, const Westring& path) {
            if (named.insert(std::wstring(path.Data(), static_cast<size_t>(path.Length()))).second)
                list.push_back(path);
        };
        // First what arrived whole, for every row, before anything is moved out of the extraction
        // directory; then each path is put in place once; then each row is judged by what that put
        // in place.
        struct Judged {
            std::vector<RowMember> sound;
            bool wholeRow;
            bool topSound;  // what is at the row's own path may be put in place
        };
        std::vector<Judged> judged;
        std::map<std::wstring, std::vector<const entry*>> chosenCopies;  // the file rows of each name
        for (const Row& row : rows)
            if (!row.directory) chosenCopies[row.name.Data()].push_back(active.entries[row.index]);
        for (const Row& row : rows) {
            // A row with refused members below stays in part.
            Judged j{{}, expanded.count(row.index) == 0, true};
            for (const RowMember& m : membersOf(row)) {
                if (isRefused(base + m.relative)) {
                    j.wholeRow = false;  // never handed to the archiver, said above
                    continue;
                }
                // A file row stands for its own member (of several of one path, the one the row
                // shows), not for another copy the archiver wrote there instead; of several
                // chosen copies, whichever arrived (the archiver's last, as on its own).
                const bool ownRow = !row.directory && m.relative == row.name;
                const auto chosen = chosenCopies.find(std::wstring(row.name.Data()));
                bool anyChosen = false;
                auto isChosen = [&](const ArchiveEntry& e) {
                    for (const entry* shown : chosen->second)
                        if (IsRowsMember(e, *shown)) return true;
                    return false;
                };
                if (ownRow && m.copies != nullptr && chosen != chosenCopies.end())
                    for (const ArchiveEntry* e : *m.copies) anyChosen = anyChosen || isChosen(*e);
                bool whole = false;
                if (m.copies != nullptr)
                    for (const ArchiveEntry* e : *m.copies)
                        if (!anyChosen || isChosen(*e))
                            whole = whole || MemberArrivedWhole(*e, from + m.relative);
                if (whole) {
                    j.sound.push_back(m);
                    continue;
                }
                name(notExtracted, base + m.relative);
                j.wholeRow = false;
                if (m.relative == row.name && !row.directory) j.topSound = false;
            }
            judged.push_back(std::move(j));
        }
        for (const Westring& path : notExtracted) discard(path.Mid(base.Length(), 0));
        int n = 0;
        for (size_t r = 0; r < rows.size(); ++r) {
            const Row& row = rows[r];
            struct stat status;
            if (!judged[r].topSound || lstat((from + row.name).ToUtf8().Data(), &status) != 0 ||
                !names.insert(row.name.Data()).second)
                continue;
            if (MoveOneItem((from + row.name).Data(), (to + row.name).Data(), ++n, total, nullptr, nullptr) <
                0)
                break;
        }
        for (size_t r = 0; r < rows.size() && move; ++r) {
            // Put in place: gone from the extraction directory and there in the destination (a
            // directory member: a directory there; what is skipped stays where it was extracted).
            std::set<std::wstring> placedPaths;
            bool wholeRow = judged[r].wholeRow;
            for (const RowMember& m : judged[r].sound) {
                struct stat there, status;
                const bool directory =
                    m.copies != nullptr && !m.copies->empty() && ((*m.copies)[0]->flags & 1);
                const bool arrived = lstat((to + m.relative).ToUtf8().Data(), &there) == 0;
                const bool placed = directory
                                        ? arrived && S_ISDIR(there.st_mode)
                                        : arrived && lstat((from + m.relative).ToUtf8().Data(), &status) != 0;
                if (!placed) {
                    name(notPlaced, base + m.relative);
                    wholeRow = false;
                } else {
                    placedPaths.insert(
                        std::wstring(m.relative.Data(), static_cast<size_t>(m.relative.Length())));
                }
            }
            if (wholeRow) continue;
            std::vector<Westring> held;
            std::vector<ArchiverPathName> toDelete =
                NamesOfPlacedMembers(membersOf(rows[r]), placedPaths, rows[r].name, held);
            for (const Westring& path : held) name(heldBack, base + path);
            if (toDelete.empty())
                leftInArchive.insert(rows[r].index);
            else
                partial[rows[r].index] = std::move(toDelete);
        }
    }
    if (SetCurrentDir(target.Data()) != 0) SetCurrentDir(L"/");  // out of the directory to be removed
    RemoveExtractionDirectory(temp);
    // One box, once the extraction directory is gone (so that nothing of it stays behind while the
    // box is up and the program perhaps closed).
    const Westring answered = answeredFailure ? Westring(L" (the archiver answered ") +
                                                    Westring(std::to_string(status).c_str()) + L")"
                                              : Westring();
    const Westring shownArchive = level->GetDisplayPath();
    std::vector<Westring> stayed = notPlaced;
    stayed.insert(stayed.end(), heldBack.begin(), heldBack.end());
    if (!stayed.empty() && notExtracted.empty()) {
        ShowOpsError(Westring(L"Not deleted from ") + shownArchive,
                     FirstAndCount(stayed) + (heldBack.empty()    ? L" (not put in place)"
                                              : notPlaced.empty() ? L" (the path names more entries than "
                                                                    L"the ones put in place)"
                                                                  : L""));
    } else if (!stayed.empty()) {
        std::vector<Westring> left = notExtracted;
        left.insert(left.end(), stayed.begin(), stayed.end());
        ShowOpsError(Westring(L"Not moved out of ") + shownArchive, FirstAndCount(left) + answered);
    } else if (!notExtracted.empty()) {
        ShowOpsError(L"Not extracted", FirstAndCount(notExtracted) + answered);
    }
    if (!move || status == kArchiverRunRefused || HasDotDotPart(base)) return;
    if (!hadSelection && leftInArchive.count(active.CurrentIndex()) > 0) return;
    for (const int i : leftInArchive) active.entries[i]->savedSelection = 0;
    // A path that names more entries than the one put in place is not deleted from the archive.
    if (!RefuseUnchosenEntries(active, *level, true, hadSelection, shownArchive)) return;
    bool anyLeft = false;
    for (int i = 0; i < active.count; ++i) anyLeft = anyLeft || active.entries[i]->savedSelection;
    if (!anyLeft && hadSelection) return;
    RestoreSelection(active);
    DeleteMembers(active, partial.empty() ? nullptr : &partial);
}

void CompressIntoArchive(TPanel panels[2], int index, bool move, const Westring& typed,
                         const Westring& currentName) {
    TPanel& active = panels[index];
    TPanel& other = panels[1 - index];
    Archive* level = other.archive;
    if (level->type == kArchiveGzip || level->type == kArchiveBzip2) {
        ShowOpsError(
            level->type == kArchiveGzip ? L"Cannot add to a GZip file" : L"Cannot add to a BZip2 file",
            Westring());
        return;
    }
    const Westring shownPath = level->GetDisplayPath();
    const Westring destination = typed.WithoutTrailingSlash();
    if (!(typed.Left(shownPath.Length() + 1).WithoutTrailingSlash() == shownPath)) {
        CopyMoveToOtherPanel(panels, index, move ? 1 : 0, typed.Data());
        return;
    }
    if (destination.Length() > shownPath.Length()) {
        ShowOpsError(L"Compressing into subdirectories not supported", Westring());
        return;
    }
    const Westring directory = GetPanelDir(active).WithTrailingSlash();
    if (move) {
        bool itself = false;
        if (active.selectedCount == 0) {
            itself = SameName(directory + currentName.FileNamePart(), level->path);
        } else {
            for (int i = 0; i < active.count && !itself; ++i)
                if (active.entries[i]->selected)
                    itself = SameName(directory + active.entries[i]->name, level->path);
        }
        if (itself) {
            ShowOpsError(L"Cannot move an archive into itself", Westring());
            return;
        }
    }
    Westring canonical = typed;
    if (CanonicalisePath(canonical, GetPanelDir(active).Data()) != 0) {
        ShowOpsError(L"Invalid path", typed);
        return;
    }

    BreakFlag = 1;
    ClearSavedSelection(active);
    const int error = SetCurrentDir(GetPanelDir(active).Data());
    if (error != 0) {
        ShowOpsError(ErrorText(error), GetPanelDir(active));
        return;
    }
    const bool hadSelection = active.selectedCount > 0;
    // New members take "./" where the archive's paths all carry it (not by the member listed last).
    bool allDotSlash = level->entries.Count() > 0;
    for (int i = 0; i < level->entries.Count() && allDotSlash; ++i)
        allDotSlash = level->entries.At(i)->hadDotSlash;
    const Westring base = allDotSlash ? Westring(L"./") : Westring();
    const int type = level->type;
    const Westring archivePath = level->path;
    const ArchiverCommands& commands = ArchiverCommandTable[type];
    const ArchiveFileState before = ReadArchiveFileState(archivePath);
    const int status =
        RunArchiverOnSelection(Westring(commands.Compress), archivePath, base, active, commands, false);
    // An archive file the run did not change holds nothing of it, whatever its old members match.
    const bool changed = ArchiveFileChanged(before, ReadArchiveFileState(archivePath));
    ReopenPanelArchive(other);
    const Archive* listed = changed && other.archive != nullptr && SameName(other.archive->path, archivePath)
                                ? other.archive
                                : nullptr;
    if (status == kArchiverRunRefused) return;
    std::map<int, VerifiedSources> partlyAdded;
    const std::vector<Westring> missing =
        CheckAdded(active, hadSelection, listed, shownPath, type, &partlyAdded);
    // Whatever the archiver answered, a move deletes what the archive now holds as it is on disk,
    // and only that: of a directory the archive holds in part, the files it holds.
    if (!move || listed == nullptr) return;
    // Only what the archive now holds as it is on disk is deleted: a source the archiver left out or
    // did not update stays where it is.
    std::set<std::wstring> kept;
    for (const Westring& path : missing) {
        const int slash = path.Find(L'/');
        const Westring top = slash < 0 ? path : path.Left(slash);
        kept.insert(std::wstring(top.Data(), static_cast<size_t>(top.Length())));
    }
    ResetBatchAnswers();
    for (const auto& row : partlyAdded)
        if (!DeleteVerifiedSources(row.second)) return;
    DeleteTreeAll = true;
    if (hadSelection) {
        for (int i = 0; i < active.count; ++i) {
            entry* e = active.entries[i];
            if (e->savedSelection && kept.count(e->name) > 0) e->savedSelection = 0;
        }
        RestoreSelection(active);
        if (active.selectedCount > 0) DeleteSelectedEntries(&active);
    } else {
        const entry* current = active.Current();
        if (current != nullptr && kept.count(current->name) == 0) DeleteSelectedEntries(&active);
    }
    DeleteTreeAll = false;
}

}  // namespace

void CopyMoveArchiveFiles(TPanel panels[2], int index, bool move) {
    TPanel& active = panels[index];
    TPanel& other = panels[1 - index];
    if (active.count == 0) return;
    const bool extracting = active.archive != nullptr;
    if (!extracting && other.archive == nullptr) return;
    const entry* current = active.Current();
    if (current == nullptr) return;
    const Westring currentName =
        active.InTreeView() ? GetTreeEntryPath(active, active.CurrentIndex()) : Westring(current->name);
    if (IsDotDotName(currentName.Data()) && active.selectedCount == 0) return;

    Westring destination =
        other.InTreeView() ? GetTreeEntryPath(other, other.CurrentIndex()) : Westring(other.path);
    if (extracting) {
        destination = destination.WithTrailingSlash();
        if (other.archive != nullptr) destination = active.archive->path.DirectoryPart().WithTrailingSlash();
    }
    Westring title(extracting ? L"Extract" : L"Compress");
    if (move) title += Westring(L" and Move");
    if (active.selectedCount > 0) {
        char text[40];
        std::snprintf(text, sizeof text, " %d file%c to", active.selectedCount,
                      active.selectedCount == 1 ? ' ' : 's');
        title += Westring(text);
    } else {
        Westring shown = currentName;
        ShortenPath(shown, 50);
        title += Westring(L" \"") + shown + L"\" to";
    }
    if (RunDestinationDialog(active, title, destination) != KEYCODE_ENTER) return;
    const Westring typed = destination.Trim();
    CommandEnd end;
    if (extracting)
        ExtractToDirectory(active, move, typed, currentName);
    else
        CompressIntoArchive(panels, index, move, typed, currentName);
}

namespace {

// The Compress Files dialog: true with the name and the type when accepted. The dialog is gone
// (the screen under it given back) when this returns, before the archiver runs: a window left open
// meanwhile would put the panel cells it covered back over what the archiver wrote.
bool RunCompressDialog(Westring& name, int& type) {
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    Dialog dialog(-1, -3, 70, 7, colour);
    dialog.WriteTextCentred(-1, L" Compress Files ", colour);
    dialog.WriteHotKeysText8(1, 0, "Archive Name:", "N", colour);
    dialog.AddStringField(1, 1, 1, &name, 44, 512, 9);
    for (int t = 0; t < kArchiveTypeCount; ++t)
        dialog.AddRadioButton(t < 5 ? 48 : 58, t % 5, t == 0 ? 1 : 0, &type, t, kTypeLabels[t]);
    const int ok = dialog.AddPushButton(12, 3, 1, KEYCODE_ENTER, "_OK");
    dialog.AddPushButton(20, 3, 0, KEYCODE_ESC, "Cancel");
    dialog.SetDefault(ok);
    static const char kLetters[] = {'n', 'z', 'r', 'l', 'a', 'c', 'h', 'g', 't', '7', 'b', 'o', 0};
    dialog.SetHotLetters(kLetters, sizeof kLetters);
    if (dialog.Run() != KEYCODE_ENTER) return false;
    dialog.StoreAll();
    return true;
}

}  // namespace

int CompressFiles(TPanel& panel) {
    if (panel.count == 0 || panel.archive != nullptr) return -1;
    const entry* current = panel.Current();
    if (current == nullptr || (panel.selectedCount == 0 && IsDotDotName(current->name))) return -1;
    static int lastType = kArchiveZip;

    Westring proposed;
    const TPanel* other = Panels != nullptr ? &Panels[1 - PanelIndex(panel)] : nullptr;
    if (other != nullptr && other->shown && other->info == 0)
        proposed =
            (other->InTreeView() ? GetTreeEntryPath(*other, other->CurrentIndex()) : Westring(other->path))
                .WithTrailingSlash();
    Westring stem = IsDotDotName(current->name) ? Westring(L"archive") : Westring(current->name);
    const int dot = stem.FindLast(L'.');
    if (dot > 0) stem = stem.Left(dot);
    Westring name = proposed + stem;

    int type = lastType;
    if (!RunCompressDialog(name, type)) return 0;
    lastType = type;
    CommandEnd end;
    Westring archive = name.Trim();
    if (archive.Length() == 0) return 0;

    const int selected = panel.selectedCount;
    if (selected >= 2 && (type == kArchiveGzip || type == kArchiveBzip2)) {
        ShowOpsError(Filled(L"%s archives cannot contain multiple files", TypeName(type)), Westring());
        return -1;
    }
    // These hold one file: without a dir spec a directory would reach the archiver as no name at
    // all, and it would read the terminal.
    if ((type == kArchiveGzip || type == kArchiveBzip2) &&
        ArchiverCommandTable[type].CompressDirSpec.Length() == 0) {
        const entry* one = current;
        for (int i = 0; i < panel.count && selected == 1; ++i)
            if (panel.entries[i]->selected) one = panel.entries[i];
        if (one->flags & ENTRY_DIRECTORY) {
            ShowOpsError(Filled(L"%s archives cannot contain directories", TypeName(type)), Westring());
            return -1;
        }
    }
    if (type == kArchiveGzip && !EndsWithNoCase(archive, L".gz") && !EndsWithNoCase(archive, L".tgz"))
        archive += Westring(L".gz");
    if (type == kArchiveTar && !(archive.Length() >= 4 && archive.Right(4) == L".tar"))
        archive += Westring(L".tar");
    if (type == kArchiveBzip2 && !EndsWithNoCase(archive, L".bz2") && !EndsWithNoCase(archive, L".tbz"))
        archive += Westring(L".bz2");

    // An archiver that reads the archive among its own inputs would grow it without end or damage it.
    const Westring directory = GetPanelDir(panel);
    Westring canonical = archive;
    if (CanonicalisePath(canonical, directory.Data()) != 0) {
        ShowOpsError(L"Invalid path", archive);
        return -1;
    }
    static const wchar_t* const kAddedExtensions[kArchiveTypeCount] = {
        L".zip", L".rar", L".lzh", L".arj", L".ace", L".ha", L"", L"", L".7z", L""};
    const Westring withExtension = canonical + kAddedExtensions[type];
    auto isArchive = [&](const wchar_t* source) {
        const Westring path = directory.WithTrailingSlash() + source;
        return SameName(path, canonical) || SameName(path, withExtension);
    };
    bool itself = false;
    if (selected == 0) {
        itself = isArchive(current->name);
    } else {
        for (int i = 0; i < panel.count && !itself; ++i)
            if (panel.entries[i]->selected) itself = isArchive(panel.entries[i]->name);
    }
    if (itself) {
        ShowOpsError(L"Cannot compress an archive into itself", Westring());
        return -1;
    }

    const int error = SetCurrentDir(directory.Data());
    if (error != 0) {
        ShowOpsError(ErrorText(error), directory);
        return -1;
    }
    const ArchiverCommands& commands = ArchiverCommandTable[type];
    const bool hadSelection = panel.selectedCount > 0;
    ClearSavedSelection(panel);
    const ArchiveFileState before = ReadArchiveFileState(canonical);
    const ArchiveFileState beforeWithExtension = ReadArchiveFileState(withExtension);
    const int status =
        RunArchiverOnSelection(Westring(commands.Compress), archive, Westring(), panel, commands, false);
    if (status == kArchiverRunRefused) return 0;
    // The archiver's status does not tell what it packed: the new archive is listed and every file
    // looked for in it (under the name the archiver may have added its extension to). An archive
    // file the run did not change holds nothing of it.
    struct stat made_status;
    const bool plain = stat(canonical.ToUtf8().Data(), &made_status) == 0;
    const Westring made = plain ? canonical : withExtension;
    const bool changed = ArchiveFileChanged(plain ? before : beforeWithExtension, ReadArchiveFileState(made));
    std::unique_ptr<Archive> listed(new Archive(made, nullptr));
    CheckAdded(panel, hadSelection, changed && listed->error == 0 ? listed.get() : nullptr, made, type);
    return 0;
}

namespace {

// Deletes the chosen rows from the panel's archive; a row in only goes by the member paths kept
// there (relative to the level's current directory) instead of all below it.
int DeleteMembers(TPanel& panel, const ExpandedDirectories* only) {
    Archive* level = panel.archive;
    if (level == nullptr || level->type < 0 || level->type >= kArchiveTypeCount) return 0;
    const ArchiverCommands& commands = ArchiverCommandTable[level->type];
    if (commands.Delete.Length() == 0) {
        ShowOpsError(Filled(L"Deleting from %s not supported", TypeName(level->type)), Westring());
        return 0;
    }
    // The archiver deletes every entry of a path: one whose path holds entries nobody chose stays.
    const bool hadSelection = panel.selectedCount > 0;
    if (!RefuseUnchosenEntries(panel, *level, false, false, level->GetDisplayPath())) return 0;
    if (hadSelection && panel.selectedCount == 0) return 0;
    // What is to go, by the paths the listing gives (a directory with everything below it).
    std::vector<Westring> targets;
    const Westring listedBase = level->currentDir.Length() > 0 ? level->currentDir + L"/" : Westring();
    for (int i = 0; i < panel.count; ++i) {
        const entry* e = panel.entries[i];
        if (!(panel.selectedCount > 0 ? e->selected : i == panel.CurrentIndex())) continue;
        const auto kept = only != nullptr ? only->find(i) : ExpandedDirectories::const_iterator();
        if (only != nullptr && kept != only->end()) {
            for (const ArchiverPathName& path : kept->second) targets.push_back(listedBase + path.path);
        } else {
            targets.push_back(listedBase + e->name);
        }
    }
    const Westring file = level->path;
    const Westring shown = level->GetDisplayPath();
    const int status = RunArchiverOnSelection(Westring(commands.Delete), level->path, MemberBase(*level),
                                              panel, commands, false, only);
    const bool listed = ReopenPanelArchive(panel) == 0;
    if (status == kArchiverRunRefused) return 0;
    // The archiver's status does not tell what it did: whatever is still listed was not deleted. An
    // archive that cannot be listed again is checked only when its file is still there.
    std::vector<Westring> left;
    if (listed && panel.archive != nullptr && SameName(panel.archive->path, file)) {
        const MemberPaths members(*panel.archive);
        for (const Westring& path : targets)
            if (MembersRemain(members, std::wstring(path.Data(), static_cast<size_t>(path.Length()))))
                left.push_back(path);
    } else if (!listed && access(file.ToUtf8().Data(), F_OK) == 0) {
        left = targets;
    }
    if (!left.empty()) ShowOpsError(Westring(L"Not deleted from ") + shown, FirstAndCount(left));
    return 0;
}

}  // namespace

int DeleteFromArchive(TPanel& panel) {
    return DeleteMembers(panel, nullptr);
}
