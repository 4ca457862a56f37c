/*
 * Checks that the attribute, case, date and symlink commands act on the right entries: the tree
 * node under the cursor, the selected entries, or nothing for ".." and for a panel that shows no
 * entries. CommandTargets gives the expected choice, and the effects are then read back from real
 * files in a temporary directory. Commands read their keys from Console while they run, so a test
 * queues the keys before the call. Where no dialog may open, the test checks that the keys are
 * still pending and then drains them.
 */
#include "panels/command_targets.h"
bool PanelShowsEntries(const TPanel&);

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "foundation/time_stamp.h"
#include "panels/file_ops/attributes.h"
#include "panels/file_ops/case_date.h"
#include "panels/file_ops/links.h"
#include "panels/panel_navigate.h"
#include "panels/tree.h"
#include "tests/panels/panel_fixture.h"

namespace {

// The left panel lists the fixture; the right one shows its tree. The fixture holds a file `notes`
// and, one level down, an unrelated directory of the same name.
class TreeModeCommandTest : public PanelTest {
protected:
    // The order matters: the files and directories must exist before RescanTreeFrom reads them
    // into the tree, and the right panel can be filled with tree lines once the tree and the left
    // listing are there.
    void SetUp() override {
        PanelTest::SetUp();
        dir.File("notes", 5);
        dir.Dir("a");
        dir.Dir("a/notes");
        dir.File("a/notes/inner");
        ASSERT_EQ(chmod((dir / "a/notes").c_str(), 0750), 0);
        // Unusual ids make a status taken from the wrong entry easy to spot. Giving a directory to
        // another user needs a privileged process; without that, SetUp fails here.
        ASSERT_EQ(chown((dir / "a/notes").c_str(), 70000, 70001), 0);
        CTree* tree = GetTree(TreeSet(), L'/', 0);
        ASSERT_TRUE(RescanTreeFrom(*tree, dir.WidePath().c_str()));
        Read(Left(), dir.Path());
        ShowBoth();
        SetPanelDisplayMode(Right(), kModeTree, 1);
        ExpandAll();
    }
    // Expanding changes the tree's nodes, while the panel holds lines built from them, so the
    // lines must be filled again before CursorOn can find a nested path.
    void ExpandAll() {
        SetSubtreeExpanded(Left().tree->root, true);
        FillTreePanel(Right(), Left());
    }
    // Puts the tree cursor on the line of a path below the fixture.
    void CursorOn(const std::string& relative) {
        // Compares full paths, since the name `notes` alone would fit two places in the fixture.
        const std::wstring wanted = dir.WidePath() + L"/" + Westring(relative.c_str()).Data();
        for (int i = 0; i < Right().count; i++) {
            if (std::wstring(GetTreeEntryPath(Right(), i).Data()) != wanted) continue;
            // With topIndex at 0 the cursor row equals the entry index.
            Right().topIndex = 0;
            Right().cursorRow = i;
            return;
        }
        // FAIL leaves this helper but not the calling test, which goes on with the cursor where it
        // was.
        FAIL() << "no tree line for " << relative;
    }
    // Uses lstat, so a symlink would be described itself and not its target. If the call fails,
    // the test is marked as failed and a zeroed struct comes back.
    struct stat Status(const std::string& relative) {
        struct stat info {};
        EXPECT_EQ(lstat((dir / relative).c_str(), &info), 0) << relative;
        return info;
    }
    // access follows symlinks, so a link whose target is missing counts as absent.
    bool Exists(const std::string& relative) { return access((dir / relative).c_str(), F_OK) == 0; }

    TempDir dir;
};

TEST_F(TreeModeCommandTest, TargetsAreTheNodeOrTheSelectionWithRealStatusAndNeverDotDot) {
    CursorOn("a/notes");
    std::vector<TCommandTarget> targets = CommandTargets(Right());
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(std::wstring(targets[0].path.Data()), dir.WidePath() + L"/a/notes");
    ASSERT_TRUE(targets[0].hasStatus);
    EXPECT_TRUE(S_ISDIR(targets[0].status.st_mode));
    EXPECT_EQ(targets[0].status.st_uid, 70000u) << "the node's own owner, not the tree line's zero";
    // The tree line of the other panel's directory carries a mark: it is no selection.
    Right().selectedCount = 1;
    EXPECT_EQ(CommandTargets(Right()).size(), 1u);
    Right().selectedCount = 0;

    Left().cursorRow = 0;
    ASSERT_STREQ(Left().Current()->name, L"..");
    EXPECT_TRUE(CommandTargets(Left()).empty()) << "\"..\" is never a target";
    // A selection (even one that holds "..") answers the selected entries in panel order.
    for (int i = 0; i < Left().count; i++) {
        // The flag on the entry and the panel's counter are separate, so a selection made by hand
        // must update both.
        Left().entries[i]->selected = 1;
        Left().selectedCount++;
    }
    targets = CommandTargets(Left());
    // Three entries are marked, yet two targets come back, because ".." is dropped even from a
    // selection.
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(std::wstring(targets[0].path.Data()), dir.WidePath() + L"/a");
    EXPECT_EQ(std::wstring(targets[1].path.Data()), dir.WidePath() + L"/notes");
    EXPECT_EQ(targets[1].status.st_size, 5);
}

TEST_F(TreeModeCommandTest, AttributesOfANodeAreItsOwnAndOkKeepsThem) {
    CursorOn("a/notes");
    {
        CFileAttributeDialog dialog(&Right());
        EXPECT_EQ(std::wstring(dialog.owner.Data()), L"70000");
        EXPECT_EQ(std::wstring(dialog.group.Data()), L"70001");
        // The nine flags stand in groups of three for owner, group and others. Mode 0750 sets
        // three flags for the owner (7) and two for the group (5).
        EXPECT_EQ(dialog.permissions[0] + dialog.permissions[1] + dialog.permissions[2], 3) << "rwx";
        EXPECT_EQ(dialog.permissions[3] + dialog.permissions[4] + dialog.permissions[5], 2) << "r-x";
        ASSERT_TRUE(dialog.Apply());
    }
    const struct stat after = Status("a/notes");
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    EXPECT_EQ(after.st_uid, 70000u);
    EXPECT_EQ(after.st_gid, 70001u);
}

TEST_F(TreeModeCommandTest, CaseChangeRenamesTheNodeNotAFileOfTheSameNameInThePanelsDirectory) {
    CursorOn("a/notes");
    CaseMod = Estring("uu");
    CaseModDirs = CaseModFiles = true;
    CaseModRecurse = false;
    // Queued first, because the command waits for this key inside its own dialog.
    Console->PushKey(KEYCODE_ENTER);
    ChangeCaseCommand(&Right());
    EXPECT_TRUE(Exists("a/NOTES"));
    EXPECT_FALSE(Exists("a/notes"));
    EXPECT_TRUE(Exists("notes")) << "the unrelated file keeps its name";
    EXPECT_FALSE(Exists("NOTES"));
    // Renaming on disk is not enough: the tree must hold the node under its new path as well.
    EXPECT_NE(FindTreeNode(*Left().tree, (dir.WidePath() + L"/a/NOTES").c_str(), false), nullptr)
        << "the node follows the rename";
}

TEST_F(TreeModeCommandTest, DateChangeSetsTheNodeNotAFileOfTheSameNameInThePanelsDirectory) {
    const TimeStamp old(1000000000, 0);  // 2001
    // Both paths start from the same old time, so a change to the wrong one shows.
    ASSERT_EQ(SetPathTime(Westring((dir / "notes").c_str()).Data(), old), 0);
    ASSERT_EQ(SetPathTime(Westring((dir / "a/notes").c_str()).Data(), old), 0);
    CursorOn("a/notes");
    Console->PushKey('n');  // Now
    Console->PushKey(KEYCODE_ENTER);
    ChangeDateCommand(&Right());
    EXPECT_EQ(Status("notes").st_mtim.tv_sec, 1000000000);
    // The new time comes from the clock, so the check is a lower bound well above the old
    // 1000000000.
    EXPECT_GT(Status("a/notes").st_mtim.tv_sec, 1700000000);
}

TEST_F(TreeModeCommandTest, ALinkPointsAtTheNode) {
    dir.Dir("links");
    CursorOn("a/notes");
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Right(), Westring((dir / "links").c_str()));
    char target[4096] = {};
    // readlink adds no terminating zero. The zeroed buffer and the size reduced by one keep the
    // text terminated.
    ASSERT_GT(readlink((dir / "links/notes").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), dir / "a/notes");
}

TEST_F(TreeModeCommandTest, CaseChangeOnDotDotTouchesNeitherTheParentNorItsSiblings) {
    dir.File("a/notes/UPPER");
    dir.Dir("a/SIBLING");
    dir.File("a/SIBLING/FILE");
    // The listing is now a/notes, so its ".." stands for a. With recursion on, a command that
    // followed ".." would reach SIBLING/FILE and UPPER and turn them to lower case.
    Read(Left(), dir.Path() + "/a/notes");
    SetPanelDisplayMode(Right(), kModeFull, 1);
    Left().cursorRow = 0;
    ASSERT_STREQ(Left().Current()->name, L"..");
    CaseMod = Estring("ll");
    CaseModDirs = CaseModFiles = CaseModRecurse = true;
    Console->PushKey(KEYCODE_ENTER);
    ChangeCaseCommand(&Left());
    EXPECT_TRUE(Exists("a/notes/UPPER"));
    EXPECT_TRUE(Exists("a/SIBLING/FILE"));
    // Calls the rename step directly, without the choice of targets before it: given "..", it must
    // itself report 0 and rename nothing.
    EXPECT_EQ(ChangeEntryCase(Westring((dir / "a/notes").c_str()), Left().Current(), 'l', 'l'), 0);
    EXPECT_TRUE(Exists("a/SIBLING/FILE"));
    // File Date/Time on ".." has nothing to act on: no dialog, the parent keeps its time.
    const TimeStamp old(1000000000, 0);
    ASSERT_EQ(SetPathTime(Westring((dir / "a").c_str()).Data(), old), 0);
    Console->PushKey('n');
    Console->PushKey(KEYCODE_ENTER);
    ChangeDateCommand(&Left());
    EXPECT_EQ(Status("a").st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(EventsPending()) << "no dialog took the keys";
    while (EventsPending()) ReadKey(nullptr, 0);
}

// A panel that shows no entries (the INFO view of the other panel, or hidden) still holds its
// listing: nothing in it is a target, and no command opens a dialog or changes the file under its
// cursor or in its selection.
TEST_F(TreeModeCommandTest, APanelThatShowsNoEntriesGivesNoTargetsAndItsCommandsDoNothing) {
    dir.Dir("links");
    const TimeStamp old(1000000000, 0);
    // A known time and mode, which every case below compares with after the commands have run.
    ASSERT_EQ(SetPathTime(Westring((dir / "notes").c_str()).Data(), old), 0);
    ASSERT_EQ(chmod((dir / "notes").c_str(), 0600), 0);
    CaseMod = Estring("uu");
    CaseModDirs = CaseModFiles = true;
    CaseModRecurse = false;
    // The info view and the hidden state are tried one at a time, with and without a selection, so
    // either must be enough by itself to block the commands.
    struct {
        const char* what;
        int info;
        bool shown;
        int mode;
        bool select;
    } cases[] = {
        {"INFO view", 1, true, kModeFull, false},
        {"INFO view with a selection", 1, true, kModeFull, true},
        {"INFO view of a Tree-mode panel", 1, true, kModeTree, false},
        {"hidden", 0, false, kModeFull, false},
        {"hidden with a selection", 0, false, kModeFull, true},
    };
    for (auto& c : cases) {
        SetPanelDisplayMode(Right(), kModeFull, 1);
        Read(Right(), dir.Path());
        for (int i = 0; i < Right().count; i++)
            if (wcscmp(Right().entries[i]->name, L"notes") == 0) {
                Right().topIndex = 0;
                Right().cursorRow = i;
                if (c.select) {
                    Right().entries[i]->selected = 1;
                    Right().selectedCount = 1;
                }
            }
        ASSERT_STREQ(Right().Current()->name, L"notes") << c.what;
        // Proves that the entry is a valid target while shown, so the empty result below can come
        // only from the state set in between.
        ASSERT_EQ(CommandTargets(Right()).size(), 1u) << c.what << ": the shown listing has its target";
        // Writes the field directly instead of calling SetPanelDisplayMode, so the listing just
        // read stays in the panel.
        if (c.mode == kModeTree) Right().displayMode = kModeTree;
        Right().info = c.info;
        Right().shown = c.shown;

        EXPECT_TRUE(CommandTargets(Right()).empty()) << c.what;
        TCommandTarget target;
        EXPECT_FALSE(CurrentCommandTarget(Right(), target)) << c.what;

        // Each command gets an Esc: a dialog would take it (and be cancelled), else it stays.
        const std::function<void()> commands[] = {
            [&] { EditFileAttributes(&Right()); },
            [&] { ChangeCaseCommand(&Right()); },
            [&] { ChangeDateCommand(&Right()); },
            [&] { MakeSymlinksCommand(Right(), Westring((dir / "links").c_str())); },
        };
        for (const auto& command : commands) {
            // One key per command, drained after the check, so a key left by one command cannot
            // satisfy the check for the next.
            Console->PushKey(KEYCODE_ESC);
            command();
            EXPECT_TRUE(EventsPending()) << c.what << ": a dialog took the key";
            while (EventsPending()) ReadKey(nullptr, 0);
        }
        EXPECT_TRUE(Exists("notes")) << c.what;
        EXPECT_FALSE(Exists("NOTES")) << c.what;
        EXPECT_EQ(Status("notes").st_mode & 07777, 0600u) << c.what;
        EXPECT_EQ(Status("notes").st_mtim.tv_sec, 1000000000) << c.what;
        EXPECT_FALSE(Exists("links/notes")) << c.what;

        // Undoes the case, so the next round starts from a shown panel without a selection and its
        // check for exactly one target holds.
        Right().info = 0;
        Right().shown = true;
        Right().displayMode = kModeFull;
        Right().selectedCount = 0;
    }
}

// Needs just a plain listing of one directory, so it does without the tree set up above.
class AttributeRefusalTest : public PanelTest {
protected:
    TempDir dir;
};

TEST_F(AttributeRefusalTest, ARefusedOwnerOrGroupChangesNothingInMemoryOrOnDisk) {
    dir.File("f");
    ASSERT_EQ(chmod((dir / "f").c_str(), 0644), 0);
    Read(Left(), dir.Path());
    // Row 0 holds "..", so the single file is on row 1.
    Left().cursorRow = 1;
    ASSERT_STREQ(Left().Current()->name, L"f");
    const uid_t uid = Left().Current()->uid;
    // The second pair has a usable owner and an unknown group. It catches code that stores the
    // owner before it has looked up the group.
    struct {
        const wchar_t* owner;
        const wchar_t* group;
    } refusals[] = {{L"no_such_user_here", L""}, {L"70005", L"no_such_group_here"}};
    for (auto& r : refusals) {
        CFileAttributeDialog dialog(&Left());
        dialog.SetFocus(0);
        // The digits ask for 755 while the file has 0644, so a mode written in spite of the
        // refusal would show in the entry or on disk.
        for (int key : {'7', '5', '5'}) dialog.HandleKey(key);
        dialog.owner = Westring(r.owner);
        dialog.group = Westring(r.group);
        Console->PushKey(KEYCODE_ENTER);  // answers the "Invalid ..." box
        EXPECT_FALSE(dialog.Apply()) << r.owner;
        EXPECT_EQ(Left().Current()->mode & 07777, 0644) << r.owner;
        EXPECT_EQ(Left().Current()->uid, uid) << r.owner;
        struct stat info;
        ASSERT_EQ(stat((dir / "f").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0644u) << r.owner;
        // A copy of the entry, so whatever ValidateOwnerGroup stores goes there and not into the
        // panel's listing.
        entry probe = *Left().Current();
        Console->PushKey(KEYCODE_ENTER);  // a second box
        EXPECT_FALSE(dialog.ValidateOwnerGroup(&probe));
        EXPECT_EQ(probe.uid, uid) << "no id is stored before both names are known";
    }
    // A later apply of a group alone to a selection writes no bit of the refused dialog.
    dir.File("g");
    // Lists the directory again so that g appears beside f. The loop then selects both and leaves
    // out "..", whose name starts with a dot.
    ReadPanel(Left());
    for (int i = 0; i < Left().count; i++)
        if (Left().entries[i]->name[0] != L'.') {
            Left().entries[i]->selected = 1;
            Left().selectedCount++;
        }
    CFileAttributeDialog several(&Left());
    several.group = Westring(L"70007");
    ASSERT_TRUE(several.Apply());
    struct stat info;
    ASSERT_EQ(stat((dir / "f").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    // Like the chown in the tree fixture, setting a group the process is not a member of needs
    // privileges.
    EXPECT_EQ(info.st_gid, 70007u);
}

}  // namespace
