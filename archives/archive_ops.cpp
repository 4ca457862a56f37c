#include "archives/archive_ops.h"

#include <dirent.h>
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
    Westring base = level.currentDir.Length() > 0 ? level.currentDir + L"/" : Westring();
    if (level.dotSlash) base = Westring(L"./") + base;
    return base;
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

// The files at and below a path on disk that the archive does not hold as they are (their member
// paths are memberPath and below): empty when it holds them all.
std::vector<Westring> FilesNotInArchive(const MemberPaths& members, const Westring& diskPath,
                                        const Westring& memberPath) {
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
            if (!MemberMatches(members, key, status, item.first)) missing.push_back(item.second);
            continue;
        }
        DIR* directory = opendir(item.first.ToUtf8().Data());
        if (directory == nullptr) {
            missing.push_back(item.second);
            continue;
        }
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
// as they are on disk, shown in one box: an archiver's status does not tell what it did.
std::vector<Westring> CheckAdded(TPanel& active, bool hadSelection, const Archive* listed,
                                 const Westring& shownArchive) {
    std::vector<Westring> missing;
    const Westring directory = GetPanelDir(active).WithTrailingSlash();
    for (int i = 0; i < active.count; ++i) {
        const entry* e = active.entries[i];
        if (hadSelection ? !e->savedSelection : i != active.CurrentIndex()) continue;
        if (listed == nullptr) {
            missing.push_back(Westring(e->name));
            continue;
        }
        const MemberPaths members(*listed);
        for (const Westring& path : FilesNotInArchive(members, directory + e->name, Westring(e->name)))
            missing.push_back(path);
    }
    if (!missing.empty()) ShowOpsError(Westring(L"Not added to ") + shownArchive, FirstAndCount(missing));
    return missing;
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

int DeleteMembers(TPanel& panel, const std::map<int, std::vector<Westring>>* only);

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
    // is one the archiver would take for an option, or one below a link member. Such members are never handed
    // to the archiver, also not through a selected directory: that one is named by its sound members one by
    // one.
    const Westring base = MemberBase(*level);
    Westring refused;
    int refusedCount = 0;
    // A member below a link member would be written wherever the link points, once the archiver
    // has made the link.
    const std::set<std::wstring> links = level->LinkMemberPaths();
    auto isRefused = [&](const Westring& path) {
        return LeadsOutside(path) || !ArchiverCanNameMember(path, level->type) ||
               PassesThroughLink(links, path);
    };
    auto refuse = [&](const Westring& path) {
        if (refusedCount++ == 0) refused = path;
    };
    std::map<int, std::vector<Westring>> expanded;
    // The members under a directory of the panel, as paths relative to base; true when one of them
    // is refused (then the sound ones are kept in expanded).
    auto expandIfNeeded = [&](int index) {
        const entry* e = active.entries[index];
        if (!(e->flags & ENTRY_DIRECTORY)) return;
        const Westring prefix =
            level->currentDir.Length() > 0 ? level->currentDir + L"/" + e->name : Westring(e->name);
        std::vector<Westring> sound;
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
                sound.push_back(relative);
            }
        }
        if (anyRefused) expanded[index] = sound;
    };
    if (active.selectedCount == 0) {
        const entry* current = active.Current();
        if (current != nullptr && isRefused(base + current->name)) refuse(base + current->name);
        if (current != nullptr && refusedCount == 0) {
            expandIfNeeded(active.CurrentIndex());
            // Named through the selection's run, which knows expanded directories.
            if (!expanded.empty()) SelectEntry(active, active.CurrentIndex(), 1);
        }
    } else {
        for (int i = 0; i < active.count; ++i) {
            const entry* e = active.entries[i];
            if (!e->selected) continue;
            if (isRefused(base + e->name)) {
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
    const bool ran = ArchiverStatusIsSuccess(status, level->type, true);
    // What went wrong is said once the extraction directory is gone, so that nothing of it stays
    // behind while a box is up (and the program perhaps closed).
    const bool failed = !ran && status != kArchiverRunRefused;
    bool placed = ran && !HasDotDotPart(base);
    std::vector<Westring> notWhole;
    std::vector<Westring> notExtracted;
    bool keepMember = false;
    // For a move: the directory rows not brought whole, by the members below them that were.
    std::map<int, std::vector<Westring>> partial;
    if (placed) {
        ResetBatchAnswers();
        level->MoveExtractedToListedPaths(temp);
        const Westring from = temp + L"/" + base;
        const Westring to = target.WithTrailingSlash();
        // The archiver's status does not tell what arrived: what is missing is said, and a move
        // deletes from the archive only what was put in place.
        std::vector<Westring> missing;
        auto arrived = [&](const Westring& name) {
            struct stat status;
            if (lstat((from + name).ToUtf8().Data(), &status) == 0) return true;
            missing.push_back(base + name);
            return false;
        };
        // For a move: a member goes only when the file put in place holds it whole (its size, and
        // its checksum where the format keeps one).
        auto memberWhole = [&](const ArchiveEntry* e, const Westring& name) {
            struct stat status;
            if (e == nullptr || (e->flags & (1 | kArchiveEntryLink)) ||
                lstat((from + name).ToUtf8().Data(), &status) != 0 || !S_ISREG(status.st_mode))
                return true;
            if (EntryContentIs(*e, status, from + name)) return true;
            notWhole.push_back(base + name);
            return false;
        };
        auto whole = [&](const Westring& name) {
            return memberWhole(level->FindMember(level->currentDir, name), name);
        };
        // A directory row: every member below it, by its path relative to base, must have arrived
        // (the directory alone tells nothing: an archiver may have brought some of them). Those
        // that did not are said; for a move, a directory not brought whole is deleted from the
        // archive by the members that arrived whole only (kept in partial).
        auto directoryArrived = [&](int index, const Westring& name) {
            const Westring listedDir =
                level->currentDir.Length() > 0 ? level->currentDir + L"/" + name : name;
            const int skip = level->currentDir.Length() > 0 ? level->currentDir.Length() + 1 : 0;
            std::vector<Westring> good;
            bool all = true;
            for (int i = 0; i < level->entries.Count(); ++i) {
                const ArchiveEntry* m = level->entries.At(i);
                const Westring dir(m->dir);
                if (!(dir == listedDir) &&
                    !(dir.Length() > listedDir.Length() && dir.Left(listedDir.Length()) == listedDir &&
                      dir[listedDir.Length()] == L'/'))
                    continue;
                const Westring full = m->name[0] != 0 ? dir + L"/" + m->name : dir;
                const Westring relative = full.Mid(skip, 0);
                if (isRefused(base + relative)) continue;  // never handed to the archiver, said above
                struct stat status;
                if (lstat((from + relative).ToUtf8().Data(), &status) != 0) {
                    missing.push_back(base + relative);
                    all = false;
                    continue;
                }
                if (m->name[0] == 0) continue;  // a directory member goes with the files below it
                if (move && !memberWhole(m, relative)) {
                    all = false;
                    continue;
                }
                good.push_back(relative);
            }
            if (!all && move) partial[index] = good;
            return !all;
        };
        if (hadSelection) {
            // Members of one path (a file appended again) were extracted as one file: moved once.
            std::set<std::wstring> names;
            for (int i = 0; i < active.count; ++i)
                if (active.entries[i]->savedSelection) names.insert(active.entries[i]->name);
            const int total = static_cast<int>(names.size());
            names.clear();
            int n = 0;
            for (int i = 0; i < active.count; ++i) {
                entry* e = active.entries[i];
                if (!e->savedSelection || !names.insert(e->name).second) continue;
                if (!arrived(Westring(e->name))) continue;
                if (e->flags & ENTRY_DIRECTORY) {
                    if (directoryArrived(i, Westring(e->name)) && move && expanded.count(i) == 0 &&
                        partial[i].empty())
                        e->savedSelection = 0;
                } else if (move && !whole(Westring(e->name))) {
                    e->savedSelection = 0;
                }
                const int result =
                    MoveOneItem((from + e->name).Data(), (to + e->name).Data(), ++n, total, nullptr, nullptr);
                if (result != 0) placed = false;
                if (result < 0) break;
            }
            if (!missing.empty()) {
                notExtracted = missing;
                // A move deletes none of them (no copy of their path) from the archive.
                for (int i = 0; i < active.count; ++i)
                    for (const Westring& path : missing)
                        if (active.entries[i]->savedSelection &&
                            SameName(base + active.entries[i]->name, path))
                            active.entries[i]->savedSelection = 0;
            }
        } else {
            const Westring name = currentName.FileNamePart();
            const entry* current = active.Current();
            const bool directory = current != nullptr && (current->flags & ENTRY_DIRECTORY);
            const bool here = arrived(name);
            if (here && directory) {
                if (directoryArrived(active.CurrentIndex(), name) && move &&
                    partial[active.CurrentIndex()].empty())
                    keepMember = true;
            } else if (move && here && !whole(name)) {
                keepMember = true;
            }
            placed =
                here && MoveOneItem((from + name).Data(), (to + name).Data(), 1, 1, nullptr, nullptr) == 0;
            notExtracted = missing;
        }
    }
    if (SetCurrentDir(target.Data()) != 0) SetCurrentDir(L"/");  // out of the directory to be removed
    RemoveExtractionDirectory(temp);
    // Nothing of a failed run was put in place: a member may be half-written.
    if (failed)
        ShowOpsError(L"An error occurred extracting",
                     level->path + L" (" + Westring(std::to_string(status).c_str()) + L")");
    if (!notExtracted.empty()) ShowOpsError(L"Not extracted", FirstAndCount(notExtracted));
    if (!notWhole.empty())
        ShowOpsError(Westring(L"Not deleted from ") + level->GetDisplayPath(),
                     FirstAndCount(notWhole) + L" (not extracted whole)");
    if (!placed || !move || keepMember) return;
    // A directory that kept refused members behind is not deleted from the archive, nor a path that
    // names more entries than the one put in place.
    for (int i = 0; i < active.count; ++i)
        if (expanded.count(i) > 0) active.entries[i]->savedSelection = 0;
    if (!RefuseUnchosenEntries(active, *level, true, hadSelection, level->GetDisplayPath())) return;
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
    const Westring base = level->dotSlash ? Westring(L"./") : Westring();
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
    const std::vector<Westring> missing = CheckAdded(active, hadSelection, listed, shownPath);
    if (!ArchiverStatusIsSuccess(status, type, false) || !move || listed == nullptr) return;
    // Only what the archive now holds as it is on disk is deleted: a source the archiver left out or
    // did not update stays where it is.
    std::set<std::wstring> kept;
    for (const Westring& path : missing) {
        const int slash = path.Find(L'/');
        const Westring top = slash < 0 ? path : path.Left(slash);
        kept.insert(std::wstring(top.Data(), static_cast<size_t>(top.Length())));
    }
    ResetBatchAnswers();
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
    CheckAdded(panel, hadSelection, changed && listed->error == 0 ? listed.get() : nullptr, made);
    return 0;
}

namespace {

// Deletes the chosen rows from the panel's archive; a row in only goes by the member paths kept
// there (relative to the level's current directory) instead of all below it.
int DeleteMembers(TPanel& panel, const std::map<int, std::vector<Westring>>* only) {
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
        const auto kept =
            only != nullptr ? only->find(i) : std::map<int, std::vector<Westring>>::const_iterator();
        if (only != nullptr && kept != only->end()) {
            for (const Westring& path : kept->second) targets.push_back(listedBase + path);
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
