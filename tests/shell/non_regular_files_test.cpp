// Every file the program opens by its own choice, met as a FIFO, a link to a device or a directory:
// each reader answers at once (with its usual message where it has one) instead of waiting for a
// writer or reading without end.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

#include "archives/archive.h"
#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/environment.h"
#include "foundation/estring.h"
#include "foundation/file_system.h"
#include "panels/find/file_find.h"
#include "panels/panel.h"
#include "panels/tree.h"
#include "shell/commands/child_process.h"
#include "shell/help.h"
#include "shell/history.h"
#include "shell/program_files.h"
#include "shell/settings_file.h"
#include "shell/user_menu.h"
#include "tests/foundation/bounded_child.h"
#include "tests/foundation/scratch_dir.h"
#include "tests/shell/screen_capture.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_viewer.h"
#include "viewer_editor/syntax_highlighter.h"

namespace {

enum class Kind { Fifo, DeviceLink, Directory };

// Pairs one kind of special file with the errno its reader must report. The FIFO and the device
// link share ENXIO, while a directory gives EISDIR.
struct KindCase {
    Kind kind;
    const char* name;
    int error;  // what the regular-file open answers for it
};

const KindCase kKinds[] = {
    {Kind::Fifo, "FIFO", ENXIO},
    {Kind::DeviceLink, "link to /dev/zero", ENXIO},
    {Kind::Directory, "directory", EISDIR},
};

// Results are not checked here. Each of the three calls fails when the name is already taken, so
// the path must be free beforehand, which the clean-up at the end of each round sees to.
void MakeSpecial(const std::string& path, Kind kind) {
    switch (kind) {
        case Kind::Fifo:
            mkfifo(path.c_str(), 0755);  // with execute bits, as a program would have them
            break;
        case Kind::DeviceLink:
            symlink("/dev/zero", path.c_str());
            break;
        case Kind::Directory:
            mkdir(path.c_str(), 0755);
            break;
    }
}

Westring W(const std::string& text) {
    return Westring(text.c_str());
}

class SpecialFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCaseTables();
        SetDefaultSettings();
        Shadows = false;
        SetScreenGeometry(80, 25);
        // The value is copied into a string because a later setenv may invalidate the pointer that
        // getenv returned.
        const char* home = getenv("HOME");
        savedHome = home ? home : "";
        // The order matters: mkdir creates one level at a time, so "home" has to exist before
        // "home/.yvl".
        for (const char* dir : {"home", "home/.yvl", "panel"}) mkdir((scratch / dir).c_str(), 0755);
        setenv("HOME", (scratch / "home").c_str(), 1);
        // The base name "yv" yields the names the readers below look for, such as yv.ini and
        // yv.hst. With the explicit settings path empty, those are sought under the scratch HOME
        // and not in the real one.
        ProgramPath = Westring("/usr/bin/yv");
        ExplicitIniPath = Westring();
    }
    void TearDown() override {
        setenv("HOME", savedHome.c_str(), 1);
        SetDefaultSettings();
    }

    ScratchDir scratch;
    std::string savedHome;
    ScopedHeadlessConsole console{80, 25};
};

// One reader of a file the program picks itself: where the special file goes and what the reader
// does with it, answering 1 when it behaved as it should.
struct Reader {
    const char* what;
    const char* file;  // relative to the scratch directory
    std::function<int(const std::string& path, const KindCase& kind, ScreenCapture& capture)> run;
};

// Runs 13 readers against 3 kinds of file, 39 rounds in all. Each round creates the special file
// under the name the reader looks for, lets the reader meet it, and removes it again.
TEST_F(SpecialFilesTest, ReadersOfTheProgramsOwnFilesNeverWaitOnSpecialFiles) {
    const Reader readers[] = {
        {"settings", "home/.yvl/yv.ini",
         [this](const std::string&, const KindCase& kind, ScreenCapture& capture) {
             // The key has to be queued before the call, because the message box waits for one
             // inside LoadSettings. The screen is captured during that wait, so the text can still
             // be checked after the box has closed.
             console->PushKey(27);
             LoadSettings(false);
             return capture.Saw(ErrorText(kind.error).Data()) ? 1 : 0;
         }},
        {"settings reloaded before a save", "home/.yvl/yv.ini",
         [this](const std::string&, const KindCase& kind, ScreenCapture& capture) {
             console->PushKey(27);
             LoadSettings(true);
             return capture.Saw(ErrorText(kind.error).Data()) ? 1 : 0;
         }},
        {"history", "home/.yvl/yv.hst",
         [](const std::string&, const KindCase&, ScreenCapture&) {
             LoadHistory();
             // No message is expected from the history, so returning at all is the whole check.
             return 1;
         }},
        {"local menu and an include", "panel/yv.mnu",
         [this](const std::string&, const KindCase& kind, ScreenCapture& capture) {
             // The included menu becomes the same kind of special file as the panel's own yv.mnu,
             // so one run meets both. The per-user yv.mnu written next is an ordinary file.
             MakeSpecial(scratch / "home/.yvl/inc.mnu", kind.kind);
             scratch.Write("home/.yvl/yv.mnu", "u: Per-user menu\n!include inc.mnu\n");
             Panels = new TPanel[2];
             SetPanelPathText(Panels[0].path, W(scratch / "panel").Data());
             // Two keys are queued because two things are expected on screen: the message about
             // the include and the per-user menu itself.
             for (int i = 0; i < 2; i++) console->PushKey(27);
             RunUserMenu(0, false);
             // Both texts are required. The first shows that the include was refused, the second
             // that the special file in the panel's directory did not keep the per-user menu from
             // appearing.
             return capture.Saw(L"Unable to open included menu") && capture.Saw(L"Per-user menu") ? 1 : 0;
         }},
        {"help", "yv.yvh",
         [](const std::string& path, const KindCase& kind, ScreenCapture&) {
             // The loader hands back the error itself instead of showing it, so the FIFO must give
             // ENXIO and the directory EISDIR.
             return LoadHelpFileFrom(W(path).Data()) == kind.error ? 1 : 0;
         }},
        {"syntax", "home/.yvl/yvsyntax.ini",
         [this](const std::string& path, const KindCase& kind, ScreenCapture& capture) {
             console->PushKey(27);
             CSyntaxHighlighter highlighter;
             highlighter.LoadForFile(W(path), Westring(L"x.c"));
             return capture.Saw(Westring(PlainErrorText(kind.error).Data()).Data()) ? 1 : 0;
         }},
        {"tree data", "yv2tree.dat",
         [this](const std::string&, const KindCase&, ScreenCapture&) {
             // Points the tree at the scratch directory, where yv2tree.dat is now the special
             // file. The load must leave the tree marked as not valid.
             TreeDir = W(scratch.Path());
             CTree tree;
             LoadTree(tree);
             return tree.valid ? 0 : 1;
         }},
        {"replace in files", "found.txt",
         [](const std::string& path, const KindCase& kind, ScreenCapture&) {
             int count = 0;
             return ReplaceInFile(W(path).Data(), Westring(L"a"), Westring(L"b"), false, false, 0, count,
                                  true) == kind.error
                        ? 1
                        : 0;
         }},
        {"content search", "searched.txt",
         [](const std::string& path, const KindCase&, ScreenCapture&) {
             // The search has no separate outcome for these files: all three kinds must count as
             // files without the text.
             return MatchFileContents(W(path).Data(), Westring(L"a"), false, false, 0, nullptr, nullptr) ==
                            FIND_OUTCOME_NO_TEXT
                        ? 1
                        : 0;
         }},
        {"archive entered with Enter", "x.zip",
         [](const std::string& path, const KindCase&, ScreenCapture&) {
             Archive archive(W(path), nullptr);
             return archive.error == -1 ? 1 : 0;
         }},
        {"editor", "edited.txt",
         [this](const std::string& path, const KindCase& kind, ScreenCapture& capture) {
             console->PushKey(27);
             CEditor editor;
             // Refusing to open is not enough; the reason must also have been on screen.
             return !editor.Open(W(path).Data()) && capture.Saw(ErrorText(kind.error).Data()) ? 1 : 0;
         }},
        {"viewer", "viewed.txt",
         [this](const std::string& path, const KindCase& kind, ScreenCapture& capture) {
             console->PushKey(27);
             ViewFile(W(path).Data(), -1);
             // The viewer has its own wording for ENXIO, so the FIFO and the device link expect
             // "Not a regular file", while the directory expects the usual error text.
             return capture.Saw(kind.error == ENXIO ? Westring(L"Not a regular file").Data()
                                                    : ErrorText(kind.error).Data())
                        ? 1
                        : 0;
         }},
        {"program lookup and the loader", "prog",
         [this](const std::string& path, const KindCase&, ScreenCapture&) {
             Westring found;
             // With the scratch directory as the whole PATH, the special file is the only "prog"
             // that could be found.
             CommandEnvironment.Set("PATH", scratch.Path().c_str());
             const bool onPath = FindProgramOnPath(L"prog", found);
             CommandEnvironment.Set("PATH", nullptr);
             // Checks the bare name, the full path and the X11 test in turn. The FIFO and the
             // directory are created with execute bits, so permissions alone would not rule them
             // out.
             return !onPath && !FindProgramOnPath(W(path).Data(), found) && !UsesX11(W(path)) ? 1 : 0;
         }},
    };
    for (const Reader& reader : readers) {
        for (const KindCase& kind : kKinds) {
            SCOPED_TRACE(std::string(reader.what) + " as a " + kind.name);
            const std::string path = scratch / reader.file;
            MakeSpecial(path, kind.kind);
            EXPECT_EQ(AnswerWithin(3000,
                                   [&] {
                                       // Made anew for each round, since its constructor empties
                                       // the shared list of screens. Otherwise a message left from
                                       // an earlier kind could satisfy Saw.
                                       ScreenCapture capture;
                                       return reader.run(path, kind, capture);
                                   }),
                      1);
            // The next kind takes the same names.
            for (const std::string& made : {path, scratch / "home/.yvl/inc.mnu"}) {
                // unlink removes a FIFO or the link itself, not /dev/zero, but fails on a
                // directory, which rmdir then takes. For inc.mnu both calls simply fail unless the
                // menu reader has made it.
                if (unlink(made.c_str()) != 0) rmdir(made.c_str());
            }
        }
    }
}

}  // namespace
