/*
 * Checks the making of desktop launchers and symbolic links, from the plain functions up to the
 * commands with their dialogs. Keys are pushed before a command is called, because its dialog
 * reads them while the call runs; message boxes take their answers from the fixture's queue
 * instead. Target files lie in one scratch directory, links go to another, and HOME points to a
 * third whose Desktop receives the launchers. The results are then read back from the disk and
 * from the left panel's selection.
 */
#include "panels/file_ops/links.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "console/settings.h"
#include "panels/selection.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

// Points HOME to a scratch directory for the length of a test, so launchers land there and not on
// the desktop of the user running the tests.
class LinksTest : public FileOpsTest {
protected:
    void SetUp() override {
        FileOpsTest::SetUp();
        const char* old = getenv("HOME");
        // Keeps an unset HOME apart from an empty one: TearDown must remove the variable in the
        // first case and set it in the second.
        hadHome = old != nullptr;
        if (old) oldHome = old;
        setenv("HOME", home.Path().c_str(), 1);
        home.Dir("Desktop");
        // The choice outlives a dialog and one of the tests turns it on, so it is cleared here to
        // keep the tests independent of their order.
        LauncherTerminal = false;
    }
    void TearDown() override {
        if (hadHome)
            setenv("HOME", oldHome.c_str(), 1);
        else
            unsetenv("HOME");
        FileOpsTest::TearDown();
    }
    std::string Desktop(const std::string& title) { return home / ("Desktop/" + title + ".desktop"); }
    static std::string Target(const std::string& link) {
        char buffer[4096];
        ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
        return n < 0 ? "<none>" : std::string(buffer, static_cast<size_t>(n));
    }
    // Reads the directory into the left panel and selects the names (none: the cursor on first).
    void Prepare(const std::vector<std::string>& names, bool select) {
        // A name that is not in the directory is passed over in silence. Without select, the last
        // match in panel order holds the cursor.
        Read(Left(), files.Path());
        for (int i = 0; i < Left().count; i++)
            for (const std::string& name : names)
                if (Westring(name.c_str()) == Left().entries[i]->name) {
                    if (select)
                        SelectEntry(Left(), i, 1);
                    else
                        Left().cursorRow = i;
                }
    }
    // Returned as a set, so the comparison does not depend on the panel's sort order.
    std::set<std::string> SelectedNames() {
        std::set<std::string> names;
        for (int i = 0; i < Left().count; i++)
            if (Left().entries[i]->selected) names.insert(Westring(Left().entries[i]->name).ToUtf8().Data());
        return names;
    }

    // home stands in for HOME, files holds the targets and links receives the links.
    TempDir home, files, links;
    std::string oldHome;
    bool hadHome = false;
};

// The part from the last dot on is dropped, the first letter is raised and the others are lowered:
// "REPORT.Final.TXT" loses ".TXT" and becomes "Report.final". In ".profile" the last dot is the
// first character, so nothing remains.
TEST_F(LinksTest, TitlesComeFromFileNames) {
    const struct {
        const wchar_t* name;
        const wchar_t* title;
    } cases[] = {{L"setup.sh", L"Setup"},
                 {L"archive.tar.gz", L"Archive.tar"},
                 {L"README", L"Readme"},
                 {L".profile", L""},
                 {L"REPORT.Final.TXT", L"Report.final"}};
    for (const auto& c : cases) {
        Westring title;
        TitleFromFileName(c.name, title);
        EXPECT_EQ(std::wstring(title.Data()), c.title) << Westring(c.name).ToUtf8().Data();
    }
}

TEST_F(LinksTest, LauncherBytesAndMode) {
    // The execute bits decide the form of the Exec line: the 0644 file is opened through xdg-open,
    // the 0755 file is run itself.
    WriteFile(files / "photo.jpg", "x", 0644);
    WriteFile(files / "run me.sh", "x", 0755);
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"Photo", false);
    EXPECT_EQ(ReadFile(Desktop("Photo")),
              "#!/usr/bin/env xdg-open\n\n[Desktop Entry]\nVersion=1.0\nEncoding=UTF-8\nName=Photo\n"
              "Exec=xdg-open " +
                  (files / "photo.jpg") + "\nTerminal=false\nType=Application\n");
    struct stat status;
    ASSERT_EQ(stat(Desktop("Photo").c_str(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits, so a launcher open
    // to group or others would fail here.
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    // An executable runs itself, quoted; a relative name counts from the current directory.
    ASSERT_EQ(chdir(files.Path().c_str()), 0);
    // The expected Exec line holds the full path without the "./", and quotes because of the blank
    // in the name.
    MakeDesktopLauncher(L"./run me.sh", L"Run me", true);
    EXPECT_EQ(ReadFile(Desktop("Run me")),
              "#!/usr/bin/env xdg-open\n\n[Desktop Entry]\nVersion=1.0\nEncoding=UTF-8\nName=Run me\n"
              "Exec=\"" +
                  (files / "run me.sh") + "\"\nTerminal=true\nType=Application\n");

    // Overwritten without a question; .profile's empty title makes ".desktop".
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"Run me", false);
    // The launcher written just before ran the script directly, so finding xdg-open shows that its
    // content was replaced.
    EXPECT_NE(ReadFile(Desktop("Run me")).find("Exec=xdg-open "), std::string::npos);
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"", false);
    EXPECT_TRUE(Exists(home / "Desktop/.desktop"));

    // Not written: a '/' in the title, a control character, no Desktop directory.
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"../escape", false);
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"bell\x07", false);
    // Had "../escape" been taken, Desktop/../escape.desktop would be this very file, outside the
    // Desktop directory.
    EXPECT_FALSE(Exists(home / "escape.desktop"));
    EXPECT_EQ(Names(home / "Desktop"),
              (std::vector<std::string>{".desktop", "Photo.desktop", "Run me.desktop"}));
    TempDir bare;
    setenv("HOME", bare.Path().c_str(), 1);
    MakeDesktopLauncher(W(files / "photo.jpg").c_str(), L"Photo", false);
    // The listing is empty, so a missing Desktop directory is not created along the way either.
    EXPECT_TRUE(Names(bare.Path()).empty());
}

// GLib's desktop-entry reader gets back the title and, after the %% of the field codes, the argv.
TEST_F(LinksTest, GlibReadsBackNameAndExec) {
    // Each name holds something that the key file, the shell quoting or the field codes treat
    // specially, or bytes outside ASCII; "plain" is the simple case beside them.
    const char* names[] = {"plain",    "a b",   "q\"uote",   "back\\slash", "dollar$HOME",
                           "tick`s",   "100%",  "tab\there", "new\nline",   "semi;colon(x)",
                           "'single'", "ünï ©", "-dash",     "a\\\\\"$"};
    for (const char* name : names) {
        for (mode_t mode : {0644, 0755}) {
            std::string path = files / name;
            WriteFile(path, "x", mode);
            Westring title(name);
            // The key file reader strips a blank at the start of a value and takes a backslash as
            // the start of an escape, so both come back only if the launcher text escapes them.
            title = Westring(L" ") + title + L"\\end";
            // The title "t" fixes the launcher's file name, so the odd characters are tested in
            // the Exec line alone.
            MakeDesktopLauncher(Westring(path.c_str()).Data(), L"t", false);
            GKeyFile* file = g_key_file_new();
            GError* error = nullptr;
            ASSERT_TRUE(g_key_file_load_from_file(file, Desktop("t").c_str(), G_KEY_FILE_NONE, &error))
                << name;
            // The layers come off in the reverse order of writing: this call undoes the key file's
            // escapes, g_shell_parse_argv the quoting, and the loop below the doubled percent
            // signs.
            gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
            ASSERT_TRUE(exec) << name;
            gint argc = 0;
            gchar** argv = nullptr;
            ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, &error)) << name << ": " << exec;
            std::vector<std::string> args;
            for (int i = 0; i < argc; i++) {
                std::string arg = argv[i];
                // One sign of the pair is erased and the search goes on behind the other, so a
                // sign that was kept is not paired again: "100%%" is found at 3, becomes "100%",
                // and the search from 4 finds nothing.
                for (size_t at = arg.find("%%"); at != std::string::npos; at = arg.find("%%", at + 1))
                    arg.erase(at, 1);
                args.push_back(arg);
            }
            std::vector<std::string> expected;
            // A file without execute bits is an argument of xdg-open; an executable is the whole
            // command.
            if (mode == 0644) expected.push_back("xdg-open");
            expected.push_back(path);
            EXPECT_EQ(args, expected) << exec;
            g_strfreev(argv);
            g_free(exec);

            Estring text;
            // The title is checked on the text alone, without a file: some of these titles hold
            // control characters, and MakeDesktopLauncher writes nothing for such a title.
            ASSERT_TRUE(DesktopLauncherText(title, L"x", false, text));
            ASSERT_TRUE(g_key_file_load_from_data(file, text.Data(), static_cast<gsize>(text.Length()),
                                                  G_KEY_FILE_NONE, &error));
            gchar* shown = g_key_file_get_string(file, "Desktop Entry", "Name", &error);
            ASSERT_TRUE(shown);
            EXPECT_EQ(std::string(shown), std::string(title.ToUtf8().Data()));
            g_free(shown);
            g_key_file_free(file);
        }
    }
}

TEST_F(LinksTest, LauncherDialogsAndTheTerminalSwitch) {
    WriteFile(files / "one.txt", "x");
    WriteFile(files / "Two.SH", "x", 0755);
    WriteFile(files / "three", "x");
    Prepare({"one.txt", "Two.SH"}, true);
    // Alt-F: the hot letter of "Terminal session".
    Console->PushKey(0x10021);
    // One Enter is pushed for two selected entries, and both launchers are expected from it.
    Console->PushKey(KEYCODE_ENTER);
    MakeDesktopObjects(Left());
    EXPECT_TRUE(LauncherTerminal);
    EXPECT_NE(ReadFile(Desktop("One")).find("Terminal=true\n"), std::string::npos);
    // No quotes stand around this path, unlike that of "run me.sh" above, as the name holds no
    // blank.
    EXPECT_NE(ReadFile(Desktop("Two")).find("Exec=" + (files / "Two.SH") + "\n"), std::string::npos);
    EXPECT_EQ(Left().selectedCount, 0);

    // A non-executable's dialog shows no switch, but the stored choice applies; the title is edited.
    Prepare({"three"}, false);
    // The title offered is "Three"; End puts the cursor behind it, so the typed letter gives
    // "ThreeX" and a launcher of that name.
    Console->PushKey(KEYCODE_END);
    Console->PushKey('X');
    Console->PushKey(KEYCODE_ENTER);
    MakeDesktopObjects(Left());
    EXPECT_NE(ReadFile(Desktop("ThreeX")).find("Terminal=true\n"), std::string::npos);

    Console->PushKey(KEYCODE_ESC);
    Prepare({"one.txt"}, false);
    // One.desktop is left from the first part of the test and must go, or the check below could
    // not tell whether Esc prevented a new one.
    unlink(Desktop("One").c_str());
    MakeDesktopObjects(Left());
    EXPECT_FALSE(Exists(Desktop("One")));
}

// ".." is no entry to make a launcher for (it gave "..desktop" titled "."), and neither is anything
// in a panel that shows no entries: no dialog, no file.
TEST_F(LinksTest, NoLauncherForDotDotNorForAPanelThatShowsNoEntries) {
    WriteFile(files / "three", "x");
    struct {
        const char* what;
        const char* cursorOn;
        bool select;
        int info;
        bool shown;
    } cases[] = {
        {"\"..\" under the cursor", "..", false, 0, true},
        {"INFO view", "three", false, 1, true},
        {"INFO view with a selection", "three", true, 1, true},
        {"hidden", "three", false, 0, false},
    };
    for (auto& c : cases) {
        Prepare({c.cursorOn}, c.select);
        if (!c.select) {
            // Prepare says nothing when it finds no match, so this makes sure that the cursor
            // really is on the entry the case is about.
            ASSERT_STREQ(Left().Current()->name, Westring(c.cursorOn).Data()) << c.what;
        }
        Left().info = c.info;
        Left().shown = c.shown;
        // Enter would make a launcher in a dialog that opened; the key stays when none did.
        Console->PushKey(KEYCODE_ENTER);
        MakeDesktopObjects(Left());
        EXPECT_TRUE(EventsPending()) << c.what << ": a dialog took the key";
        while (EventsPending()) ReadKey(nullptr, 0);
        std::vector<std::string> made;
        // Names with a leading dot count too, except "." and "..", because a launcher with an
        // empty title is called ".desktop".
        if (DIR* d = opendir((home / "Desktop").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' || (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0))
                    made.push_back(e->d_name);
            closedir(d);
        }
        EXPECT_TRUE(made.empty()) << c.what << ": " << (made.empty() ? "" : made.front());
        // The next case reads and sets up the same panel, so it is put back to a shown list of
        // files first.
        Left().info = 0;
        Left().shown = true;
    }
}

TEST_F(LinksTest, LinkErrorsAskAndCancelStops) {
    WriteFile(files / "t", "x");
    // The link's place is taken by a link to nothing, which is enough to make symlink fail with
    // EEXIST, number 17.
    ASSERT_EQ(symlink("elsewhere", (links / "taken").c_str()), 0);
    Westring target((files / "t").c_str());
    answers = {'s', KEYCODE_ESC};
    // Skip returns true although no link was made: the result says whether to go on with further
    // entries, and Esc makes it false.
    EXPECT_TRUE(MakeSymlinkWithRetry(Westring((links / "taken").c_str()), target));
    EXPECT_FALSE(MakeSymlinkWithRetry(Westring((links / "taken").c_str()), target));
    ASSERT_EQ(boxes.size(), 2u);
    // Every box names the link's own path, where the failure is: never the target.
    EXPECT_EQ(boxes[0], "File exists (17) | " + (links / "taken"));
    // "Path not found" shows the link.
    boxes.clear();
    // The queue is empty by now, so the box is answered with Skip. "t" is a regular file and
    // cannot hold "x", which gives the path error.
    EXPECT_TRUE(MakeSymlinkWithRetry(Westring((files / "t/x").c_str()), target));
    EXPECT_EQ(boxes[0], "Path not found | " + (files / "t/x"));
    EXPECT_EQ(MakeSymlink(Westring((links / "new").c_str()), target), 0);
    EXPECT_EQ(Target(links / "new"), files / "t");
}

TEST_F(LinksTest, SelectedEntriesAreLinkedIntoADirectory) {
    // "d" is left unselected; it must turn up neither among the links nor in the selection.
    for (const char* name : {"a", "b", "c", "d"}) WriteFile(files / name, name);
    // This link occupies the place of b, so b fails while a before it and c after it can be made.
    ASSERT_EQ(symlink("old", (links / "b").c_str()), 0);
    Prepare({"a", "b", "c"}, true);

    // A destination that is no directory keeps the dialog open.
    Console->PushKey(KEYCODE_HOME);
    Console->PushKey(KEYCODE_END);
    for (char c : std::string("/nowhere")) Console->PushKey(c);
    Console->PushKey(KEYCODE_ENTER);
    // Closes the dialog that is still open after the box; the box itself takes its answer from the
    // queue and uses up no key.
    Console->PushKey(KEYCODE_ESC);
    MakeSymlinksCommand(Left(), Westring(links.Path().c_str()));
    ASSERT_EQ(boxes.size(), 1u);
    // The dialog offers the directory with a slash at its end, and the typed text begins with
    // another, hence the two.
    EXPECT_EQ(boxes[0], "Destination must be a valid directory | " + links.Path() + "//nowhere");
    EXPECT_EQ(Names(links.Path()), (std::vector<std::string>{"b"}));

    // Cancel at b: a is linked, b and c stay selected.
    boxes.clear();
    answers = {KEYCODE_ESC};
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Left(), Westring(links.Path().c_str()));
    EXPECT_EQ(Target(links / "a"), files / "a");
    // An entry loses its selection once it is dealt with, so a repeated command goes on at b,
    // where this one stopped.
    EXPECT_EQ(SelectedNames(), (std::set<std::string>{"b", "c"}));

    // Skip at b: c is linked and b is unselected too.
    unlink((links / "a").c_str());
    answers = {'s'};
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Left(), Westring(links.Path().c_str()));
    EXPECT_EQ(Target(links / "c"), files / "c");
    // Skip leaves the link that was in the way as it was.
    EXPECT_EQ(Target(links / "b"), "old");
    EXPECT_TRUE(SelectedNames().empty());
}

TEST_F(LinksTest, OneEntryIsLinkedUnderTheTypedName) {
    WriteFile(files / "notes.txt", "n");
    TempDir current;
    // A link name without a directory is resolved against the current directory, so this one is
    // set to a scratch directory before the command runs.
    ASSERT_EQ(chdir(current.Path().c_str()), 0);
    // F5 keeps only the name (a link in the current directory); twice puts the directory back.
    Prepare({"notes.txt"}, false);
    Console->PushKey(static_cast<int>(0x1003F));
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Left(), Westring(links.Path().c_str()));
    // The link holds the full path of the file, so it leads there from whatever directory it lies
    // in.
    EXPECT_EQ(Target(current / "notes.txt"), files / "notes.txt");

    Console->PushKey(static_cast<int>(0x1003F));
    Console->PushKey(static_cast<int>(0x1003F));
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Left(), Westring(links.Path().c_str()));
    EXPECT_EQ(Target(links / "notes.txt"), files / "notes.txt");

    // With nothing selected the destination is not checked: the error comes from the link itself.
    Console->PushKey(KEYCODE_END);
    for (char c : std::string("/x")) Console->PushKey(c);
    Console->PushKey(KEYCODE_ENTER);
    MakeSymlinksCommand(Left(), Westring((links / "missing").c_str()));
    // The box list was not emptied during this test, so a count of one also shows that the two
    // links before were made without a box.
    ASSERT_EQ(boxes.size(), 1u);
    // "/x" is typed behind the offered name, so the link would lie in links/missing/notes.txt, and
    // that directory does not exist.
    EXPECT_EQ(boxes[0], "File not found | " + (links / "missing/notes.txt/x"));
}

}  // namespace
