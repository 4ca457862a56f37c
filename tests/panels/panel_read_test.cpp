/*
 * Checks how ReadPanel turns a directory into the entry list of a panel, and what it does when
 * that fails. The first group reads real temporary directories: order, hidden names, error boxes
 * with the climb to a usable directory, and marks that survive a re-read of the same directory
 * only. The second group puts a fake archive behind panelHooks, so that paths below pack.zip are
 * listed through the hooks instead of the disk. Marks live in the entries while their count and
 * bytes live in the panel, and several tests check that the two agree.
 */
#include "panels/panel_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/settings.h"
#include "foundation/dir_search.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/selection.h"
#include "tests/panels/panel_fixture.h"

namespace {

using Names = std::vector<std::wstring>;

class ReadPanelTest : public PanelTest {
protected:
    void SetUp() override {
        PanelTest::SetUp();
        dir.Dir("sub");
        dir.Dir(".hdir");
        dir.File(".hidden", 100);
        dir.File("a.c", 10);
        dir.File("b.h", 20);
        dir.File("c.c", 30);
        other.File("x");
    }
    TempDir dir;
    TempDir other;
};

TEST_F(ReadPanelTest, RootListsNoDotDot) {
    Read(Left(), "/");
    ASSERT_GT(Left().count, 0);
    for (const std::wstring& name : EntryNames(Left())) EXPECT_NE(name, L"..");
}

TEST_F(ReadPanelTest, DirectoryListsOneDotDotFirstAndSkipsHiddenNames) {
    Hidden = false;
    Read(Left(), dir.Path());
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L"sub", L"a.c", L"b.h", L"c.c"}));
    // Hidden directories still count as subdirectories of the listing.
    EXPECT_EQ(Left().subdirectories.Count(), 2);
    EXPECT_TRUE(errors.empty());

    Hidden = true;
    Read(Left(), dir.Path());
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L".hdir", L"sub", L".hidden", L"a.c", L"b.h", L"c.c"}));
    // Index 3 is ".hidden". Files with a leading dot have their own group B, which puts them after
    // the directories and before the other files.
    EXPECT_EQ(Left().entries[3]->sortGroup, 'B');
}

// A directory that is gone (renamed or removed since it was shown) is not shown as empty: the panel
// goes up to the nearest directory that exists, with one box naming the one that is gone.
TEST_F(ReadPanelTest, AMissingDirectoryGoesUpToTheNearestOneThatExists) {
    dir.Dir("sub/kept");
    struct Case {
        const char* missing;
        const char* landsIn;
        const wchar_t* cursor;
    } cases[] = {
        {"gone", "", L".."},
        {"gone/deeper/deepest", "", L".."},
        {"sub/gone", "sub", L".."},
        {"sub/kept/gone/more", "sub/kept", L".."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        // The recorded boxes are static and would otherwise add up from case to case; each case
        // must raise exactly one, however many levels are missing.
        errors.clear();
        errorSecondLines.clear();
        Read(Left(), dir / c.missing);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], L"No such file or directory (2)");
        EXPECT_EQ(errorSecondLines[0], Westring((dir / c.missing).c_str()).Data());
        // An empty landsIn stands for the temporary directory itself.
        const std::string lands = *c.landsIn ? dir / c.landsIn : dir.Path();
        EXPECT_EQ(std::wstring(Left().path), Westring(lands.c_str()).Data());
        EXPECT_EQ(Left().lastError, 0);
        EXPECT_EQ(Left().listedPath, Westring(lands.c_str())) << "the directory it went to is listed";
        // The missing name is not in the listing the panel lands in, so the cursor rests on "..".
        // When the obstacle is a file that does exist, as in the next test, the cursor goes to
        // that file.
        EXPECT_EQ(CurrentName(Left()), c.cursor);
    }
}

// A directory whose ancestor became a file: one box, and the panel lands beside that file.
TEST_F(ReadPanelTest, APathThroughAFileGoesUpToTheNearestDirectoryWithOneBox) {
    dir.File("was_dir", 1);
    // Three levels below the file fail as well, but they give one box and not one for each level
    // climbed.
    Read(Left(), dir / "was_dir/in/b/c");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"Not a directory (20)");
    EXPECT_EQ(std::wstring(Left().path), dir.WidePath());
    EXPECT_EQ(CurrentName(Left()), L"was_dir");
}

TEST_F(ReadPanelTest, NotADirectoryShowsTheErrorAndGoesUp) {
    Read(Left(), dir / "a.c");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], L"Not a directory (20)");
    EXPECT_EQ(std::wstring(Left().path), dir.WidePath());
    EXPECT_EQ(CurrentName(Left()), L"a.c");
}

TEST_F(ReadPanelTest, UnreadableDirectoryShowsTheErrorAndGoesUp) {
    dir.Dir("locked");
    chmod((dir / "locked").c_str(), 0);
    // Mode 0 does not keep a superuser out, so the read runs as an unprivileged user. The lambda
    // folds its checks into 0 or 1, and that status is what the test compares.
    int status = RunAsNobody([&] {
        chdir("/");
        errors.clear();
        Read(Left(), dir / "locked");
        bool ok = errors.size() == 1 && errors[0] == L"Permission denied (13)" &&
                  std::wstring(Left().path) == dir.WidePath() && CurrentName(Left()) == L"locked";
        return ok ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ReadPanelTest, RereadKeepsSelectionAndCursorAndCountsNewSizes) {
    Read(Left(), dir.Path());
    // Marks an entry by hand and keeps the panel's count and byte total in step with it, as later
    // reads rely on both.
    auto select = [&](const wchar_t* name) {
        for (int i = 0; i < Left().count; ++i)
            if (std::wstring(Left().entries[i]->name) == name) {
                Left().entries[i]->selected = 1;
                Left().selectedCount++;
                Left().selectedBytes += Left().entries[i]->size;
            }
    };
    select(L"a.c");
    select(L"b.h");
    select(L"c.c");
    Left().cursorRow = 4;  // c.c
    dir.Remove("b.h");
    dir.File("a.c", 1000);
    ReadPanel(Left());
    EXPECT_EQ(Left().selectedCount, 2);
    // The three marks held 60 bytes before. After b.h is gone and a.c has grown, the re-read must
    // count anew: 1000 + 30.
    EXPECT_EQ(Left().selectedBytes, 1030u);
    EXPECT_EQ(CurrentName(Left()), L"c.c");

    // Another directory starts without marks, and coming back does not bring them back.
    Read(Left(), other.Path());
    EXPECT_EQ(Left().selectedCount, 0);
    Read(Left(), dir.Path());
    EXPECT_EQ(Left().selectedCount, 0);
    // The marks themselves are checked too, since a total of 0 alone would not show a mark left
    // behind.
    for (int i = 0; i < Left().count; ++i) EXPECT_EQ(Left().entries[i]->selected, 0);
}

TEST_F(ReadPanelTest, DeferredReadOfAnotherDirectoryClearsTheMarks) {
    Read(Left(), dir.Path());
    Left().entries[2]->selected = 1;
    Left().selectedCount = 1;
    Left().shown = false;
    // A panel that is not shown only notes that a read is due, so its entries and marks still
    // belong to the first directory.
    ReadPanel(Left());  // only marked for later
    EXPECT_TRUE(Left().rereadPending);
    Point(Left(), other.Path());
    Left().shown = true;
    // The path changed while the read was pending. Marks may be carried over only if the directory
    // listed last is the one being read, so here they must go.
    ReadPanel(Left());
    EXPECT_EQ(Left().selectedCount, 0);
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L"x"}));
}

TEST_F(ReadPanelTest, RereadPanelsSkipsHiddenAndInfoPanels) {
    Point(Left(), dir.Path());
    Point(Right(), dir.Path());
    Left().shown = false;
    Right().info = 1;
    RereadPanels();
    EXPECT_TRUE(Left().rereadPending);
    // Nothing is listed for either panel: the hidden one waits with rereadPending set, and the
    // info panel is passed over.
    EXPECT_EQ(Left().count, 0);
    EXPECT_EQ(Right().count, 0);
}

TEST_F(ReadPanelTest, EntryArrayGrowsPastItsFirstCapacity) {
    TempDir many;
    for (int i = 0; i < 5000; ++i) many.File("f" + std::to_string(i));
    Read(Left(), many.Path());
    EXPECT_EQ(Left().count, 5001);
    // 5000 files and ".." exceed 4096, so the array has grown to the next power of two, and the
    // first entry must have survived the moves.
    EXPECT_EQ(Left().capacity, 8192);
    EXPECT_EQ(std::wstring(Left().entries[0]->name), L"..");
}

}  // namespace

namespace {

// A stand-in archive level through the hooks: it lists "member" in every directory but "none".
struct FakeArchive {
    Westring display;
    Westring file;
    // The directory inside the archive that was asked for last.
    Westring listed;
    int closed = 0;
    bool delivered = false;
};
FakeArchive* fake = nullptr;

// No real Archive lies behind this pointer. It may only be passed along and turned back with
// AsFake, so a hook that looks into an archive has to be replaced before a panel gets one.
Archive* AsArchive(FakeArchive* a) {
    return reinterpret_cast<Archive*>(a);
}
FakeArchive* AsFake(const Archive* a) {
    return reinterpret_cast<FakeArchive*>(const_cast<Archive*>(a));
}

class ArchiveLevelTest : public ReadPanelTest {
protected:
    void SetUp() override {
        ReadPanelTest::SetUp();
        dir.File("pack.zip");
        level.display = Westring((dir.WidePath() + L"/pack.zip").c_str());
        level.file = level.display;
        fake = &level;
        panelHooks.archiveDisplayPath = [](const Archive* a) { return AsFake(a)->display; };
        panelHooks.archiveFilePath = [](const Archive* a) { return AsFake(a)->file; };
        // A single level: it has no parent, and closing it leaves the panel without an archive.
        panelHooks.archiveParent = [](const Archive*) -> Archive* { return nullptr; };
        panelHooks.closeArchiveLevel = [](Archive* a) -> Archive* {
            AsFake(a)->closed++;
            return nullptr;
        };
        panelHooks.archiveFindFirst = [](Archive* a, const Westring& inner, entry** result) {
            AsFake(a)->listed = inner;
            // The failure returns before an entry is made, so the result stays untouched.
            if (inner == L"none") return -1;
            *result = NewEntry(L"member");
            AsFake(a)->delivered = true;
            return 0;
        };
        panelHooks.archiveFindNext = [](Archive*, entry**) { return FIND_NO_MORE_FILES; };
        Left().archive = AsArchive(&level);
    }
    void TearDown() override {
        // The fake is a member of the fixture, so it is taken off the panel before the base class
        // cleans up.
        Left().archive = nullptr;
        ReadPanelTest::TearDown();
    }
    FakeArchive level;
};

TEST_F(ArchiveLevelTest, ListsTheDirectoryInsideTheLevel) {
    Read(Left(), dir / "pack.zip/docs/en");
    // The part after the archive's own path arrives without a leading slash.
    EXPECT_EQ(std::wstring(level.listed.Data()), L"docs/en");
    EXPECT_EQ(EntryNames(Left()), (Names{L"..", L"member"}));
    EXPECT_EQ(std::wstring(GetPanelDir(Left()).Data()), dir.WidePath());
    Read(Left(), dir / "pack.zip/none");
    // A failed search inside an archive gives an empty list without even "..", raises no box and
    // leaves the level open.
    EXPECT_EQ(Left().count, 0);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(level.closed, 0);
}

// Members of an archive: a name held twice (as an appended tar holds it) and a size that is no
// count of bytes.
struct Member {
    const wchar_t* name;
    int64_t size;
};
const Member kMembers[] = {{L"twice", 10}, {L"twice", 20}, {L"odd", -5}, {L"plain", 7}};
int nextMember = 0;

int NextMember(Archive*, entry** result) {
    // The shared index is the position of the search; the find-first hook sets it back to 0, so
    // that each read delivers the whole table again.
    if (nextMember == static_cast<int>(sizeof kMembers / sizeof kMembers[0])) return FIND_NO_MORE_FILES;
    *result = NewEntry(kMembers[nextMember].name);
    (*result)->size = kMembers[nextMember].size;
    ++nextMember;
    return 0;
}

TEST_F(ArchiveLevelTest, KeptSelectionCountsEveryMarkOnce) {
    panelHooks.archiveFindFirst = [](Archive* a, const Westring&, entry** result) {
        nextMember = 0;
        return NextMember(a, result);
    };
    panelHooks.archiveFindNext = NextMember;
    Read(Left(), dir / "pack.zip");
    ASSERT_EQ(Left().count, 5);
    SelectAllEntries(Left(), 1, 0);
    // ".." is never among the marks, which leaves the four members.
    ASSERT_EQ(Left().selectedCount, 4);
    ReadPanel(Left());
    // Adds up the marks from the entries themselves and compares them with the panel's running
    // totals.
    auto expectTotalsOfMarks = [&](const char* when) {
        int count = 0;
        uint64_t bytes = 0;
        for (int i = 0; i < Left().count; ++i) {
            if (!Left().entries[i]->selected) continue;
            ++count;
            bytes += SelectionBytes(*Left().entries[i]);
        }
        EXPECT_EQ(Left().selectedCount, count) << when;
        EXPECT_EQ(Left().selectedBytes, bytes) << when;
    };
    expectTotalsOfMarks("after the re-read");
    EXPECT_EQ(Left().selectedCount, 4);
    // Both twins count with their own size and the negative size counts as nothing: 10 + 20 + 7.
    EXPECT_EQ(Left().selectedBytes, 37u);
    SelectAllEntries(Left(), -1, 0);
    expectTotalsOfMarks("after unselecting all");
    EXPECT_EQ(Left().selectedCount, 0);
    // The total is unsigned, so a twin or the negative size counted differently on the way out
    // than on the way in would leave a remainder or wrap around.
    EXPECT_EQ(Left().selectedBytes, 0u);
}

TEST_F(ArchiveLevelTest, ALevelWhoseFileIsGoneIsClosed) {
    dir.Remove("pack.zip");
    Read(Left(), dir / "pack.zip/docs");
    // The level is closed once, and the null returned by the close hook becomes the panel's
    // archive.
    EXPECT_EQ(level.closed, 1);
    EXPECT_EQ(Left().archive, nullptr);
}

}  // namespace
