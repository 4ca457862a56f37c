// Command macros, list files, running lines for a panel and the command line's editing keys, on two
// panels over a small fixture.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/environment.h"
#include "foundation/file_system.h"
#include "foundation/shell_quote.h"
#include "foundation/temp_dir.h"
#include "panels/associations.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/panel_navigate.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"
#include "shell/commands/command_line.h"
#include "shell/commands/command_macros.h"
#include "shell/commands/run_commands.h"
#include "shell/history.h"
#include "shell/run_command_line.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/two_panels_fixture.h"

namespace {

// Checks the way a command line takes from typed text to the command that runs: expansion of '!'
// macros and '$' variables, list files, cd, associations, history recall and completion. The
// fixture fills a scratch directory, reads it into two panels, and a test then puts the cursor or
// a selection on an entry, because the macros take their names from the global Panels. Prompts,
// message boxes and lists read their keys from the Console queue, so the keys are pushed before
// the call that opens them. Hooks, environment variables and other process-wide state are changed
// along the way, so a test that adds to them has to think of the next one.
std::string Utf8(const Westring& text) {
    return text.ToUtf8().Data();
}

class CommandsTest : public TwoPanelsFixture {
protected:
    // The files must be on disk before ReadPanel loads the entries, and the entries must be loaded
    // before Current can find a name among them.
    void SetUp() override {
        TwoPanelsFixture::SetUp();
        // The names bring out the quoting rules: a blank and '!' need a backslash, a leading '-'
        // needs "./", and two extensions show that just the last one is cut.
        for (const char* f : {"a b.txt", "archive.tar.gz", "-rf", "x!y", "run.sh", ".hidden"})
            scratch.Write(std::string("A/") + f, "x");
        chmod((a + "/run.sh").c_str(), 0755);
        scratch.Write("B/other", "y");
        for (int i = 0; i < 2; i++) {
            Point(i, i == 0 ? a : b);
            InitPanel(Panels[i], i);
            ReadPanel(Panels[i]);
        }
        Current(0, L"a b.txt");
        Current(1, L"other");
        CommandHistory.FreeAll();
    }
    // List files, associations and history outlive a test, so they are emptied here; a leftover
    // "*.txt" association, for one, would change what OpenByAssociation returns in the next test.
    void TearDown() override {
        FreePanels();
        DeleteTempListFiles();
        Associations.FreeAll();
        CommandHistory.FreeAll();
        TwoPanelsFixture::TearDown();
    }
    // With topIndex at 0 the cursor row equals the index in entries. A name that is not there
    // records a failure but does not stop the test, and the cursor stays where it was.
    void Current(int side, const wchar_t* name) {
        TPanel& panel = Panels[side];
        for (int i = 0; i < panel.count; i++) {
            if (wcscmp(panel.entries[i]->name, name) == 0) {
                panel.topIndex = 0;
                panel.cursorRow = i;
                return;
            }
        }
        ADD_FAILURE() << "no entry " << Utf8(Westring(name));
    }
    // Adds the entry to the selection and leaves earlier selections alone. Unlike Current, it
    // passes over a name that is not there without a failure.
    void Select(int side, const wchar_t* name) {
        TPanel& panel = Panels[side];
        for (int i = 0; i < panel.count; i++)
            if (wcscmp(panel.entries[i]->name, name) == 0) SelectEntry(panel, i, 1);
    }
    // Expands a copy of the command. The name is what "!t" stands for; mode 0 is an ordinary
    // command, 1 an association and 2 the menu pre-pass. The return code is dropped unless the
    // caller passes answer, so a test of cancelling must pass it.
    std::string Expand(const wchar_t* command, const wchar_t* name = nullptr, int mode = 0,
                       int* answer = nullptr) {
        Westring text(command);
        const int code = ExpandMacrosInString(text, name, 0, mode);
        if (answer) *answer = code;
        return Utf8(text);
    }
};

// "!f", "!p" and "!s" read the left panel, "!F", "!S" and "!P" the right one, whose cursor stays
// on "other" from SetUp. "!f" is already a full path, which is why "!p/!f" holds the path of A
// twice. With nothing selected "!l" falls back to the name under the cursor, while "!L" gives
// nothing.
TEST_F(CommandsTest, EveryMacroExpandsForTheFixturePanel) {
    const std::string A = a, B = b;
    const struct {
        const wchar_t* command;
        const wchar_t* current;  // of the left panel
        std::string expected;
    } cases[] = {
        {L"less !f", L"a b.txt", "less " + A + "/a\\ b.txt"},
        {L"cp !f !P", L"a b.txt", "cp " + A + "/a\\ b.txt " + B},
        {L"!p/!f", L"a b.txt", A + "/" + A + "/a\\ b.txt"},
        {L"!s!f", L"a b.txt", A + "/" + A + "/a\\ b.txt"},
        {L"!F", L"a b.txt", B + "/other"},
        {L"!S", L"a b.txt", B + "/"},
        {L"echo !!", L"a b.txt", "echo !"},
        {L"tar !x", L"archive.tar.gz", "tar archive.tar"},
        {L"rm !x", L"-rf", "rm ./-rf"},
        {L"ls !x", L"..", "ls .."},  // no extension to cut
        {L"a!nb", L"a b.txt", "ab"},
        {L"cat ! end", L"a b.txt", "cat a\\ b.txt end"},
        {L"cat !", L"x!y", "cat x\\!y"},
        {L"ls !l", L"-rf", "ls ./-rf"},
        {L"ls !lf", L"a b.txt", "ls " + A + "/a\\ b.txt"},
        {L"ls !L", L"a b.txt", "ls "},
        {L"echo $NOSUCH_VAR_X", L"a b.txt", "echo $NOSUCH_VAR_X"},
    };
    for (const auto& c : cases) {
        Current(0, c.current);
        EXPECT_EQ(Expand(c.command), c.expected) << Utf8(Westring(c.command));
    }
    // A name that begins with '-' is guarded where it begins a word, once for the word.
    const struct {
        const wchar_t* command;
        const wchar_t* name;  // of !t
        std::string expected;
    } dashes[] = {
        {L"!", nullptr, "./-rf"},
        {L"rm !", nullptr, "rm ./-rf"},
        {L"echo !.!", nullptr, "echo ./-rf.-rf"},
        {L"cp ! !.bak", nullptr, "cp ./-rf ./-rf.bak"},
        {L"mv ! !x.old", nullptr, "mv ./-rf ./-rf.old"},
        {L"echo x! y!", nullptr, "echo x-rf y-rf"},
        {L"(cd /;rm !)", nullptr, "(cd /;rm ./-rf)"},
        {L"ls !l !l", nullptr, "ls ./-rf ./-rf"},
        {L"ls x!l", nullptr, "ls x-rf"},
        {L"cc !t.o", L"-t.c", "cc ./-t.c.o"},
        {L"cc !tx.o -o !tx", L"-t.c", "cc ./-t.o -o ./-t"},
        {L"cat !t!", L"-t", "cat ./-t-rf"},
    };
    // What stands before the macro decides: in "x!" the name continues a word and stays "-rf",
    // after a blank it becomes "./-rf". In "!.!" the second name lies inside the word the first
    // one began, so the result is "./-rf.-rf". Cutting the extension keeps the guard: "!tx.o" with
    // "-t.c" gives "./-t.o".
    for (const auto& c : dashes) {
        Current(0, L"-rf");
        EXPECT_EQ(Expand(c.command, c.name), c.expected) << Utf8(Westring(c.command));
    }
    int answer = 0;
    EXPECT_EQ(Expand(L"cc !t", L"-t.c", 0, &answer), "cc ./-t.c");
    // A command that used the given name through "!t" reports 1, as distinct from 0 for a plain
    // expansion and -1 for a cancelled or refused one.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(Expand(L"cc !tx.o", L"main.c", 0, &answer), "cc main.o");
    // Association mode: a command without a macro gets the file appended.
    EXPECT_EQ(Expand(L"xdg-open", L"a b.txt", 1), "xdg-open a\\ b.txt");
    // An empty association leaves the quoted file name itself as the command.
    EXPECT_EQ(Expand(L"", L"/tmp/x y", 1), "/tmp/x\\ y");
    // The menu pre-pass keeps every macro but prompts.
    EXPECT_EQ(Expand(L"cp !f !!x !lf", nullptr, 2), "cp !f !!x !lf");
}

TEST_F(CommandsTest, VariablesExpandOnlyInTheCommandsOwnText) {
    // The value contains its own reference, so a second pass over the result would expand it again
    // and the comparison below would fail.
    CommandEnvironment.Set("YVX", "val$YVX");
    CommandEnvironment.Set("HOME", "/home/u");
    EXPECT_EQ(Expand(L"set X=$YVX"), "set X=val$YVX");  // never rescanned
    EXPECT_EQ(Expand(L"echo \\$HOME"), "echo \\$HOME");
    Current(0, L"x!y");
    scratch.Write("A/$HOME", "z");
    // The panel still holds the entries read in SetUp; without another read Current would not find
    // the new file.
    ReadPanel(Panels[0]);
    Current(0, L"$HOME");
    EXPECT_EQ(Expand(L"cat !"), "cat \\$HOME");  // a name from a macro is never expanded
    // A value never enters the shell's text: the shell expands the reference itself, named as the
    // child's environment spells it (the look-up ignores case), under a generated name where the
    // shell cannot write the name; in single quotes the reference stays as typed. The built-ins cd
    // and set, which no shell reads, get the value as they read it back, and so do the internal
    // viewer and editor.
    CommandEnvironment.Set("HOSTILE", "$(touch PWNED) a'b\"c\\");
    // The shell would read ${A-B} as "A, or B when A is unset", so this name cannot be written
    // there. The generated name spells its bytes in hexadecimal: 'A' is 41, '-' is 2D and 'B' is
    // 42, which gives YV_VAR_412D42.
    CommandEnvironment.Set("A-B", "x y$");
    const struct {
        const wchar_t* command;
        const char* expanded;
    } values[] = {
        {L"echo $HOME/x $home$y", "echo ${HOME}/x ${HOME}y"},
        {L"printf %s $HOSTILE", "printf %s ${HOSTILE}"},
        {L"echo \"<$hostile/>\"", "echo \"<${HOSTILE}/>\""},
        {L"echo '<$HOSTILE/>'", "echo '<$HOSTILE/>'"},
        {L"echo \"'\"$HOME '\"'$HOME", "echo \"'\"${HOME} '\"'${HOME}"},
        {L"echo \\\\$HOME", "echo \\\\${HOME}"},
        {L"echo $A-B \"$a-b/\"", "echo ${YV_VAR_412D42} \"${YV_VAR_412D42}/\""},
        {L"cd $HOSTILE", "cd \\$\\(touch\\ PWNED\\)\\ a\\'b\\\"c\\\\"},
        {L"$View $HOME/a\\ b", "$View /home/u/a\\ b"},
        {L"set Y=$HOSTILE", "set Y=$(touch PWNED) a'b\"c\\"},
    };
    // A '$' directly after a name closes it and is used up, so "$home$y" becomes "${HOME}y", while
    // the '/' in "$HOME/x" stays. Quotes count as the shell counts them: a single quote inside
    // double quotes opens nothing, so the $HOME behind it is still expanded. An escaped backslash
    // leaves the '$' after it live, whereas "\$HOME" is left alone.
    for (const auto& c : values) EXPECT_EQ(Expand(c.command), c.expanded) << Utf8(Westring(c.command));
    CommandEnvironment.Set("HOSTILE", nullptr);
    CommandEnvironment.Set("A-B", nullptr);
    // Here the values themselves go into the text, unquoted: '~' becomes /home/u, and the closing
    // '$' of "$YVX$" disappears with the name.
    Westring path(L"~/x/$YVX$");
    ExpandHomeAndVariables(path);
    EXPECT_EQ(Utf8(path), "/home/u/x/val$YVX");
    // A '$' with a blank after it begins no name and stays as it is.
    Westring stays(L"a$ b");
    ExpandHomeAndVariables(stays);
    EXPECT_EQ(Utf8(stays), "a$ b");
    CommandEnvironment.Set("YVX", nullptr);
    CommandEnvironment.Set("HOME", nullptr);
}

TEST_F(CommandsTest, SelectionsStopBeforeTheLimitAndKeepTheRestSelected) {
    Select(0, L"a b.txt");
    Select(0, L"-rf");
    // Names come in panel order, not in the order they were selected, each followed by a blank.
    // Expanding them also clears their selection, so a second "!l" would see just the cursor.
    EXPECT_EQ(Expand(L"rm !l"), "rm ./-rf a\\ b.txt ");
    EXPECT_EQ(Panels[0].selectedCount, 0);
    // The fifty names alone take 10 * 41 + 40 * 42 = 2090 characters, even before "!lf" puts the
    // path in front of each, so they cannot all fit into the 1000 checked below.
    for (int i = 0; i < 50; i++) scratch.Write("A/" + std::string(40, 'f') + std::to_string(i), "");
    ReadPanel(Panels[0]);
    SelectAllEntries(Panels[0], 1, 0);
    const int selected = Panels[0].selectedCount;
    const std::string expanded = Expand(L"ls !lf");
    EXPECT_LE(expanded.size(), 1000u);
    EXPECT_GT(Panels[0].selectedCount, 0);
    EXPECT_LT(Panels[0].selectedCount, selected);
    // What was expanded is unselected and kept for Restore Selection.
    int kept = 0;
    for (int i = 0; i < Panels[0].count; i++)
        kept += Panels[0].entries[i]->savedSelection && !Panels[0].entries[i]->selected;
    // No entry may get lost between the two groups: those put into the command and those still
    // selected must add up to the number selected at the start.
    EXPECT_EQ(kept, selected - Panels[0].selectedCount);
}

TEST_F(CommandsTest, ListFilesArePrivateExclusiveAndOnlyOursAreDeleted) {
    Select(0, L"a b.txt");
    Select(0, L"x!y");
    // The path goes into the command quoted ('#' escaped).
    const std::string path = Utf8(RemoveBackslashEscapes(Westring(Expand(L"!@").c_str())));
    // rfind with position 0 can match only at the start, so this checks that the file lies in the
    // temporary directory and begins with "YV#".
    ASSERT_EQ(path.rfind(std::string(GetTempDir().Data()) + "/YV#", 0), 0u) << path;
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    // The list holds one name per line, quoted as for the shell and ended by CR LF.
    EXPECT_EQ(content.str(), "a\\ b.txt\r\nx\\!y\r\n");
    // A name that begins with '-' is guarded in the list as on the command line, with a selection
    // and without one.
    for (bool selected : {true, false}) {
        // A selection takes precedence over the cursor, so it is cleared first; otherwise the
        // round without a selection would still list the selected entries.
        for (int i = 0; i < Panels[0].count; i++) SelectEntry(Panels[0], i, -1);
        Current(0, L"-rf");
        if (selected) Select(0, L"-rf");
        const std::string list = Utf8(RemoveBackslashEscapes(Westring(Expand(L"!@").c_str())));
        std::ifstream guarded(list, std::ios::binary);
        std::stringstream lines;
        lines << guarded.rdbuf();
        EXPECT_EQ(lines.str(), "./-rf\r\n") << (selected ? "selected" : "under the cursor");
    }
    for (int i = 0; i < Panels[0].count; i++) SelectEntry(Panels[0], i, -1);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A link planted at the next free name is neither followed nor written through.
    Westring next;
    // This yields a name without creating the file, or the symlink below could not be made at the
    // same path. The next "!@" then meets an occupied name and has to move on to another.
    MakeTempListFileName(next, nullptr);
    const std::string victim = scratch / "victim";
    scratch.Write("victim", "keep");
    ASSERT_EQ(symlink(victim.c_str(), Utf8(next).c_str()), 0);
    const std::string second = Utf8(RemoveBackslashEscapes(Westring(Expand(L"!@").c_str())));
    EXPECT_NE(second, Utf8(next));
    std::ifstream kept(victim);
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep");

    // A file of another process's name in the directory is left alone.
    const std::string foreign = std::string(GetTempDir().Data()) + "/YV#99999.0";
    // The name begins with the same "YV#", so deleting by that prefix alone would take this file
    // too.
    std::ofstream(foreign) << "other";
    DeleteTempListFiles();
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_NE(access(second.c_str(), F_OK), 0);
    EXPECT_EQ(access(foreign.c_str(), F_OK), 0);
    // lstat looks at the link itself; access or stat would follow it and report on the victim
    // instead.
    EXPECT_EQ(lstat(Utf8(next).c_str(), &status), 0);  // the planted link is not ours either
    unlink(Utf8(next).c_str());
    unlink(foreign.c_str());
}

TEST_F(CommandsTest, ThePromptMacroAsksAndEscCancels) {
    for (const char* c = "my file"; *c; c++) Console->PushKey(static_cast<unsigned char>(*c));
    Console->PushKey(KEYCODE_ENTER);
    // The quoted text after "!i" is the prompt's title and is taken out of the command. The answer
    // goes in as one shell word, with its blank escaped.
    EXPECT_EQ(Expand(L"touch !i\"Name:\""), "touch my\\ file");
    Console->PushKey(KEYCODE_ESC);
    int answer = 0;
    Expand(L"touch !i", nullptr, 0, &answer);
    EXPECT_EQ(answer, -1);
    // In the menu pre-pass the typed text comes back quoted with its macro characters doubled.
    for (const char* c = "a!b"; *c; c++) Console->PushKey(static_cast<unsigned char>(*c));
    Console->PushKey(KEYCODE_ENTER);
    // The result goes through the macro pass once more, which is why "!f" is left in it. That pass
    // turns "a\!!b" into "a\!b", which the shell reads as the typed "a!b"; an undoubled '!' would
    // be taken for a macro.
    EXPECT_EQ(Expand(L"echo !i !f", nullptr, 2), "echo a\\!!b !f");
}

std::vector<std::string> executed;
// Takes the place of the hook that runs a command, so nothing is started. It returns 0 for
// success, and the commands pile up in executed until the test clears it.
int RecordCommand(const Westring& command, int, const wchar_t*, int) {
    executed.push_back(Utf8(command));
    return 0;
}

// A typed command asks each prompt once; with "!t" it runs once per selected entry, each with the
// text typed into that one prompt.
TEST_F(CommandsTest, ATypedCommandAsksItsPromptOnceAndRunsPerSelectedEntryWithTheName) {
    // Expansion goes to the real function and just the running is replaced, so the recorded text
    // is what would have been run.
    panelHooks.expandCommandMacros = [](Westring& command, const wchar_t* name, int index, char mode) {
        return ExpandMacrosInString(command, name, index, mode);
    };
    panelHooks.executeCommand = RecordCommand;
    const auto type = [](const char* text) {
        for (const char* c = text; *c; c++) Console->PushKey(static_cast<unsigned char>(*c));
        Console->PushKey(KEYCODE_ENTER);
    };
    const struct {
        const wchar_t* command;
        std::vector<std::string> run;
    } cases[] = {
        {L"touch !i", {"touch first"}},
        {L"cp !t !i", {"cp ./-rf first", "cp a\\ b.txt first"}},
    };
    for (const auto& c : cases) {
        executed.clear();
        Select(0, L"a b.txt");
        Select(0, L"-rf");
        type("first");
        type("second");
        RunCommandOnPanelFiles(c.command, 0, L"", 0);
        EXPECT_EQ(executed, c.run) << Utf8(Westring(c.command));
        // Two answers are queued, and "second" with its Enter makes 7 events. Were the prompt
        // asked again for the second entry, they would be gone and that command would end in
        // "second".
        EXPECT_EQ(Console->EventCount(), 7) << "the second answer is left unread";
        while (Console->EventsPending()) Console->ReadKey(nullptr, 0);
        for (int i = 0; i < Panels[0].count; i++) SelectEntry(Panels[0], i, -1);
    }
    // Empty hooks again, so that no later test runs into the recorder.
    panelHooks = PanelHooks();
}

TEST_F(CommandsTest, TooLongAnExpansionIsRefusedNotCut) {
    std::wstring command = L"echo ";
    for (int i = 0; i < 1100; i++) command += L"!p";
    Westring text(command.c_str());
    Console->PushKey(KEYCODE_ENTER);  // the message box
    EXPECT_EQ(ExpandMacrosInString(text, nullptr, 0, 0), -1);
    // The command must come back exactly as it was typed: a path cut off in the middle could name
    // some other file or directory.
    EXPECT_STREQ(text.Data(), command.c_str());
}

TEST_F(CommandsTest, CdChangesThePanelAndRunningAFileUsesItsAssociation) {
    EXPECT_EQ(ExecuteCommand(L"cd ..", 0, L"", 0), 0);
    EXPECT_EQ(Utf8(Westring(Panels[0].path)), scratch.Path());
    // The built-in is recognised in capitals too, and "A" is taken relative to the panel's
    // directory, which the line before moved up to the scratch directory.
    EXPECT_EQ(ExecuteCommand(L"CD A", 0, L"", 0), 0);
    EXPECT_EQ(Utf8(Westring(Panels[0].path)), a);
    Console->PushKey(KEYCODE_ENTER);  // "Invalid directory"
    EXPECT_EQ(ExecuteCommand(L"cd nowhere", 0, L"", 0), -1);
    EXPECT_EQ(Utf8(Westring(Panels[0].path)), a);
    // A name put on the line quoted (its control characters in single quotes) reads back whole.
    for (const wchar_t* name : {L"tab\tdir", L"line\nfeed\r!x"}) {
        // Each name makes a full round trip: insertion quotes it, the macro pass halves a doubled
        // '!', and cd removes the quotes. An error in any one step leads to a directory that does
        // not exist.
        ASSERT_EQ(mkdir((a + "/" + Utf8(Westring(name))).c_str(), 0755), 0);
        Westring line(L"cd ");
        int cursor = line.Length();
        ASSERT_TRUE(InsertIntoCommandLine(line, Westring(name), cursor));
        line = line.Trim();  // as Enter runs it
        ASSERT_EQ(ExpandMacrosInString(line, nullptr, 0, 0), 0);
        Console->PushKey(KEYCODE_ENTER);  // for the message boxes of a failure
        Console->PushKey(KEYCODE_ENTER);
        EXPECT_EQ(ExecuteCommand(line.Data(), 0, L"", 0), 0) << Utf8(line);
        // The two Enters are there so that a failing cd does not wait for a key; when it succeeds
        // both are still in the queue.
        EXPECT_EQ(Console->EventCount(), 2) << "a message box was shown";
        while (Console->EventsPending()) Console->ReadKey(nullptr, 0);
        EXPECT_EQ(Utf8(Westring(Panels[0].path)), a + "/" + Utf8(Westring(name)));
        EXPECT_EQ(ExecuteCommand(L"cd ..", 0, L"", 0), 0);
    }

    Current(0, L"run.sh");
    Westring command;
    // With no association, a file with the execute bit is itself the command, given by its full
    // path.
    ASSERT_EQ(OpenByAssociation(*Panels[0].Current(), command, 0), 0);
    EXPECT_EQ(Utf8(command), a + "/run.sh");
    Associations.Add(Westring(L"*.txt"), Westring(L"less"));
    Current(0, L"a b.txt");
    ASSERT_EQ(OpenByAssociation(*Panels[0].Current(), command, 0), 0);
    EXPECT_EQ(Utf8(command), "less a\\ b.txt");
    Current(0, L"-rf");
    // "-rf" has neither an association nor the execute bit, so there is nothing to run and the
    // result is -1.
    EXPECT_EQ(OpenByAssociation(*Panels[0].Current(), command, 0), -1);
    // An executable FIFO is no program: Enter runs nothing on it.
    mkfifo((a + "/pipe").c_str(), 0755);
    ReadPanel(Panels[0]);
    Current(0, L"pipe");
    // Current does not stop the test when a name is missing, so this makes sure that the FIFO, and
    // not the entry under the old cursor, is what gets opened.
    ASSERT_STREQ(Panels[0].Current()->name, L"pipe");
    EXPECT_EQ(OpenByAssociation(*Panels[0].Current(), command, 0), -1);
}

// cd with a name the directory does not hold goes to a directory of the panel's tree that begins
// with it, below the panel's directory first.
TEST_F(CommandsTest, CdFallsBackToADirectoryTheTreeKnows) {
    mkdir((a + "/documents").c_str(), 0755);
    mkdir((b + "/docs").c_str(), 0755);
    // A tree the panel owns (a read replaces it by the volume's own), made anew for each cd.
    auto makeTree = [&] {
        auto* tree = new CTree;
        tree->root = new TREENODE;
        tree->root->name = Westring(L"/");
        // The nodes of the scratch path, then A/documents and B/docs beside it.
        TREENODE* parent = tree->root;
        const Westring scratchPath(scratch.Path().c_str());
        // Walks the path one component at a time from behind the leading '/'. For "/tmp/x" the
        // first step takes 3 characters and skips the slash as well; the last component has no
        // slash, so p lands on the terminating zero. Afterwards parent is the node of the scratch
        // directory.
        for (const wchar_t* p = scratchPath.Data() + 1; *p;) {
            const wchar_t* slash = wcschr(p, L'/');
            const int n = slash ? static_cast<int>(slash - p) : static_cast<int>(wcslen(p));
            auto* node = new TREENODE;
            node->name = Westring(p).Left(n);
            AddTreeChild(parent, node);
            parent = node;
            p += n + (slash ? 1 : 0);
        }
        // Left(1) takes the one-letter directory and Mid(2) skips the letter and the slash, so
        // "B/docs" becomes a node "B" with a child "docs".
        for (const wchar_t* names : {L"B/docs", L"A/documents"}) {
            const Westring pair(names);
            TREENODE* directory = new TREENODE;
            directory->name = pair.Left(1);
            AddTreeChild(parent, directory);
            auto* inner = new TREENODE;
            inner->name = pair.Mid(2, pair.Length() - 2);
            AddTreeChild(directory, inner);
        }
        return tree;
    };
    SetOwnedTree(Panels[0].tree, makeTree());
    EXPECT_EQ(ExecuteCommand(L"cd doc", 0, L"", 0), 0);
    EXPECT_EQ(Utf8(Westring(Panels[0].path)), a + "/documents");
    // The path is set directly, without reading the directory. Both names begin with "doc", so the
    // same command now has to find docs below B instead of documents below A.
    SetPanelPathText(Panels[0].path, Westring(b.c_str()).Data());
    SetOwnedTree(Panels[0].tree, makeTree());
    EXPECT_EQ(ExecuteCommand(L"cd doc", 0, L"", 0), 0) << "below B: docs";
    EXPECT_EQ(Utf8(Westring(Panels[0].path)), b + "/docs");
    SetOwnedTree(Panels[0].tree, nullptr);
}

TEST_F(CommandsTest, SessionPrefixAndTheTrailingAmpersand) {
    Westring command(L"top");
    Background = Westring(L"xterm -e ! &");
    WrapInSessionPrefix(command);
    // The '!' in the prefix marks the place of the command and what follows it, here " &", is
    // kept. A prefix without '!' gets the command appended after a blank, as with "screen" below.
    EXPECT_EQ(Utf8(command), "xterm -e top &");
    command = Westring(L"top");
    Background = Westring(L"screen");
    WrapInSessionPrefix(command);
    EXPECT_EQ(Utf8(command), "screen top");
}

TEST_F(CommandsTest, EditingKeysInsertionAndRecall) {
    Westring text;
    int cursor = 0;
    for (const wchar_t c : std::wstring(L"ls -l foo")) EditCommandLine(text, cursor, c, &Panels[0]);
    EXPECT_EQ(Utf8(text), "ls -l foo");
    EditCommandLine(text, cursor, KEYCODE_CTRL_BACKSPACE, &Panels[0]);
    // The word before the cursor goes, but the blank in front of it stays.
    EXPECT_EQ(Utf8(text), "ls -l ");
    EditCommandLine(text, cursor, 0x10077, &Panels[0]);  // Ctrl-Home
    EditCommandLine(text, cursor, KEYCODE_DELETE, &Panels[0]);
    EXPECT_EQ(Utf8(text), "s -l ");
    EditCommandLine(text, cursor, KEYCODE_CTRL_RIGHT, &Panels[0]);
    EXPECT_GT(cursor, 0);

    Westring full(std::wstring(512, L'x').c_str());
    int end = 512;
    // The line holds at most 512 characters, and a key typed into a full line is dropped.
    EditCommandLine(full, end, L'y', &Panels[0]);
    EXPECT_EQ(full.Length(), 512);

    Westring line(L"cp ");
    cursor = 3;
    ASSERT_TRUE(InsertIntoCommandLine(line, Westring(L"x!y"), cursor));
    // The '!' is doubled for the macro pass and escaped for the shell, and a blank follows so that
    // the next name can be added at once. "/tmp/" below gets no blank, because a path ending in
    // '/' may be continued.
    EXPECT_EQ(Utf8(line), "cp x\\!!y ");
    ASSERT_TRUE(InsertIntoCommandLine(line, Westring(L"/tmp/a&b"), cursor));
    EXPECT_EQ(Utf8(line), "cp x\\!!y /tmp/a\\&b ");
    ASSERT_TRUE(InsertIntoCommandLine(line, Westring(L"/tmp/"), cursor));
    EXPECT_EQ(Utf8(line), "cp x\\!!y /tmp/a\\&b /tmp/");
    EXPECT_FALSE(InsertIntoCommandLine(full, Westring(L"z"), end));

    for (const wchar_t* c : {L"make", L"ls -l", L"git status"}) CommandHistory.Push(new Westring(c));
    Westring typed(L"typed");
    cursor = 5;
    int index = 0;
    Westring saved;
    const struct {
        int direction;
        const char* shown;
    } steps[] = {{1, "git status"}, {1, "ls -l"}, {1, "make"}, {1, "typed"}, {-1, "make"}, {-1, "ls -l"}};
    // Direction 1 goes to older commands and -1 to newer ones, with the last one pushed as the
    // newest. The typed line is kept in saved and has its own place in the round: it follows
    // "make", the oldest, and -1 from there leads back to "make".
    for (const auto& step : steps) {
        RecallCommand(typed, cursor, index, saved, step.direction);
        EXPECT_EQ(Utf8(typed), step.shown);
        EXPECT_EQ(cursor, typed.Length());
    }
    Westring prefix(L"m");
    cursor = 1;
    index = 0;
    EXPECT_TRUE(SearchCommandHistory(prefix, cursor, index, saved, 1));
    EXPECT_EQ(Utf8(prefix), "make");
    // The text before the cursor is what the search matches. The cursor stays behind the "m", so
    // repeating the search would look for the same beginning and not for the whole found command.
    EXPECT_EQ(cursor, 1);
    Westring none(L"q");
    cursor = 1;
    index = 0;
    EXPECT_FALSE(SearchCommandHistory(none, cursor, index, saved, 1));
    EXPECT_EQ(Utf8(none), "q");
}

TEST_F(CommandsTest, CompletionOfPathsAndProgramNames) {
    // The current directory and the left panel are now both A, so a word without a path is looked
    // up there.
    SetCurrentDir(Westring(a.c_str()).Data());
    mkdir((a + "/my dir").c_str(), 0755);
    scratch.Write("A/tab\tfile", "");
    scratch.Write("A/my file.txt", "");
    const struct {
        const wchar_t* text;
        const char* completed;
    } cases[] = {
        {L"cat arch", "cat archive.tar.gz "},
        {L"cat my\\ fi", "cat my\\ file.txt "},
        {L"ls my\\ d", "ls my\\ dir/"},
        {L"ls /us", "ls /usr/"},
        {L"cat <ru", "cat <run.sh "},
        // What goes on the line reads back through the macro pass and the shell as the name.
        {L"cat x", "cat x\\!!y "},
        {L"cat x\\!!", "cat x\\!!y "},
        {L"cat ta", "cat tab'\t'file "},
        {L"rm -r", "rm ./-rf "},
        {L"cat tab'\t'f", "cat tab'\t'file "},
    };
    for (const auto& c : cases) {
        Westring text(c.text);
        int cursor = text.Length();
        EXPECT_TRUE(CompleteCommandLine(text, cursor, &Panels[0])) << c.completed;
        EXPECT_EQ(Utf8(text), c.completed);
        EXPECT_EQ(cursor, text.Length());
    }
    // The first word is completed from program names rather than files, so this step needs xdotool
    // on the search path.
    Westring program(L"xdotoo");
    int cursor = program.Length();
    EXPECT_TRUE(CompleteCommandLine(program, cursor, &Panels[0]));
    EXPECT_EQ(Utf8(program), "xdotool ");
    Westring nothing(L"cat zzz");
    cursor = nothing.Length();
    EXPECT_FALSE(CompleteCommandLine(nothing, cursor, &Panels[0]));

    // Several candidates and no longer common prefix: a list offers them; Esc completes nothing.
    scratch.Write("A/arc2", "");
    Westring listed(L"cat arc");
    cursor = listed.Length();
    Console->PushKey(KEYCODE_DOWN);
    Console->PushKey(KEYCODE_ENTER);
    // Both arc2 and archive.tar.gz begin with "arc", and that is already typed. One Down moves
    // from the first candidate to the second.
    EXPECT_TRUE(CompleteCommandLine(listed, cursor, &Panels[0]));
    EXPECT_EQ(Utf8(listed), "cat archive.tar.gz ");
    // The common prefix and the list's choice get their macro characters doubled too.
    scratch.Write("A/photo!a", "");
    scratch.Write("A/photo!b", "");
    Westring photo(L"rm photo");
    cursor = photo.Length();
    // The common beginning "photo!" is longer than what was typed, so this call just extends the
    // word: no list opens, no keys are needed, and no blank follows as no name is chosen yet. The
    // next call can add nothing more and opens the list.
    EXPECT_TRUE(CompleteCommandLine(photo, cursor, &Panels[0]));
    EXPECT_EQ(Utf8(photo), "rm photo\\!!");
    Console->PushKey(KEYCODE_DOWN);
    Console->PushKey(KEYCODE_ENTER);
    EXPECT_TRUE(CompleteCommandLine(photo, cursor, &Panels[0]));
    EXPECT_EQ(Utf8(photo), "rm photo\\!!b ");
    Westring left(L"cat arc");
    cursor = left.Length();
    Console->PushKey(KEYCODE_ESC);
    EXPECT_FALSE(CompleteCommandLine(left, cursor, &Panels[0]));
    EXPECT_EQ(Utf8(left), "cat arc");

    // Never longer than the line's limit.
    Westring longLine((std::wstring(505, L'x') + L" arch").c_str());
    cursor = longLine.Length();
    // The line has 505 + 5 = 510 characters. Replacing "arch" by "archive.tar.gz " would make it
    // 510 - 4 + 15 = 521, over the limit of 512, so the completion is refused.
    EXPECT_FALSE(CompleteCommandLine(longLine, cursor, &Panels[0]));
}

}  // namespace
