/*
 * Lets tests drive archive panels and archiver commands while recording what was run and shown.
 * ArchiverRunner points the run hooks at the free functions here; Execute logs each command line
 * with its list file, then returns a scripted status or really runs the line in a shell.
 * ArchivePanelsTest sets up two panels, routes messages and question boxes into one vector, and
 * answers the boxes from a queue. The recorded state is static, because the hook functions have no
 * object to reach it through. Constructing a runner or running SetUp empties it, so values do not
 * carry over between tests.
 */
#include "tests/archives/archiver_run_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "archives/archive.h"
#include "archives/archive_panel.h"
#include "archives/archiver_commands.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "foundation/temp_dir.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "panels/selection.h"
#include "panels/tree.h"
#include "tests/archives/archive_test_support.h"
#include "tests/panels/two_panels.h"

namespace archive_test {

std::vector<RanLine> ArchiverRunner::lines;
std::deque<int> ArchiverRunner::scripted;
std::vector<std::string> ArchivePanelsTest::messages;
std::function<void()> ArchivePanelsTest::atMessage;
std::deque<int> ArchivePanelsTest::answers;

namespace {

std::vector<std::string> ListFileLines(const std::string& line) {
    std::vector<std::string> out;
    // The opening quote is part of the search text, so only a quoted path in the temporary
    // directory matches. The YV# part must agree with ListName. Only the first such path is read,
    // and a line without one gives an empty vector.
    const std::string prefix = "'" + std::string(GetTempDir().Data()) + "/YV#";
    const size_t start = line.find(prefix);
    if (start == std::string::npos) return out;
    const size_t end = line.find('\'', start + 1);
    std::ifstream in(line.substr(start + 1, end - start - 1));
    for (std::string text; std::getline(in, text);) out.push_back(text);
    return out;
}

int Execute(const wchar_t* command, int, const wchar_t*, char) {
    const std::string line = Westring(command).ToUtf8().Data();
    // The list file is read before the command runs, so the record shows what the archiver was
    // given even if the file is deleted afterwards.
    ArchiverRunner::lines.push_back({line, ListFileLines(line)});
    // A queued status replaces the run: the line is recorded but nothing is executed. Once the
    // queue is empty, commands run for real again.
    if (!ArchiverRunner::scripted.empty()) {
        const int status = ArchiverRunner::scripted.front();
        ArchiverRunner::scripted.pop_front();
        return status;
    }
    return RunLineWithShell(line);
}

bool FindOnPath(const wchar_t* name, Westring& path) {
    const std::string program = Westring(name).ToUtf8().Data();
    // A name with a slash is already a path and is not searched for. path is left alone whenever
    // the result is false.
    if (program.find('/') != std::string::npos) return false;
    std::stringstream directories(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    for (std::string directory; std::getline(directories, directory, ':');) {
        const std::string candidate = directory + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            path = Westring(candidate.c_str());
            return true;
        }
    }
    return false;
}

Westring ListName(int n) {
    // The process id keeps test processes running at the same time from choosing the same names; n
    // separates lists within one process.
    return Westring(("YV#" + std::to_string(getpid()) + "." + std::to_string(n)).c_str());
}

int CreateList(Westring& path, StdFile& file) {
    for (int n = 0; n < 1000; ++n) {
        const Westring name = ListName(n);
        const int error = CreateTempFile(name.Data(), file);
        // Only a taken name leads to another try; other errors are returned at once. path is set
        // on success only, and after 1000 taken names the result is EEXIST.
        if (error == EEXIST) continue;
        if (error == 0) path = TempFilePath(name.Data());
        return error;
    }
    return EEXIST;
}

void RecordMessage(const char* text, const Westring& detail) {
    ArchivePanelsTest::messages.push_back(std::string(text) + " | " + detail.ToUtf8().Data());
    // Runs after the message is stored, so the callback can already find it in messages. An empty
    // function is skipped.
    if (ArchivePanelsTest::atMessage) ArchivePanelsTest::atMessage();
}

int RecordBox(const Westring& text, const wchar_t* second, char) {
    ArchivePanelsTest::messages.push_back(std::string(text.ToUtf8().Data()) + " | " +
                                          (second ? Westring(second).ToUtf8().Data() : ""));
    // With no answer queued every box gets 's', so a test needs to queue answers only where it
    // wants something else.
    if (ArchivePanelsTest::answers.empty()) return 's';
    const int answer = ArchivePanelsTest::answers.front();
    ArchivePanelsTest::answers.pop_front();
    return answer;
}

}  // namespace

// Finds a free name without creating the file, starting again from 0 on each call. A null
// directory means the temporary one.
void MakeListName(Westring& path, const wchar_t* directory) {
    const Westring base = directory ? Westring(directory) : Westring(GetTempDir().Data());
    for (int n = 0;; ++n) {
        path = base.WithTrailingSlash() + ListName(n);
        struct stat status;
        // lstat does not follow links, so a dangling link still counts as taken. Any lstat failure
        // ends the search, including a directory that does not exist.
        if (lstat(path.ToUtf8().Data(), &status) != 0) return;
    }
}

// Only one runner should exist at a time, since a second clears the shared records and the first
// one destroyed removes the hooks for both.
ArchiverRunner::ArchiverRunner() {
    lines.clear();
    scripted.clear();
    archiverRunHooks.executeCommand = Execute;
    archiverRunHooks.findProgramOnPath = FindOnPath;
    archiverRunHooks.makeTempListFileName = MakeListName;
    archiverRunHooks.createTempListFile = CreateList;
    SetDefaultArchiverCommands();
}

ArchiverRunner::~ArchiverRunner() {
    // A default-constructed value drops all the test hooks together, and the commands are reset so
    // that a test's changes to them do not reach the next one.
    archiverRunHooks = ArchiverRunHooks();
    SetDefaultArchiverCommands();
}

void ArchivePanelsTest::SetUp() {
    SetUpTwoPanels(panels_, scratch.Path(), console_);
    messages.clear();
    answers.clear();
    atMessage = nullptr;
    InstallArchiveHooks();
    // The recorders are set after InstallArchiveHooks, so they are the ones in place when the test
    // starts, whatever that call installs.
    ArchiveErrorSink = RecordMessage;
    FileOpsMessageBox = RecordBox;
    ResetBatchAnswers();
}

void ArchivePanelsTest::TearDown() {
    // Each close returns the level to go on with, or null after the last, so nested archives are
    // closed one by one. This has to happen while the panels still exist.
    for (TPanel& panel : panels_)
        while (panel.archive != nullptr) panel.archive = panelHooks.closeArchiveLevel(panel.archive);
    ArchiveErrorSink = nullptr;
    FileOpsMessageBox = nullptr;
    delete CopyWindow;
    // Cleared after the delete so that a later test does not meet a dangling pointer.
    CopyWindow = nullptr;
    TearDownTwoPanels(panels_, console_);
}

void ArchivePanelsTest::Read(int index, const std::string& directory) {
    SetPanelPathText(panels_[index].path, Westring(directory.c_str()).Data());
    ReadPanel(panels_[index]);
    // The working directory of the process follows the active panel only. A failed chdir marks the
    // test as failed but lets it continue.
    if (index == ActivePanel && chdir(directory.c_str()) != 0) ADD_FAILURE() << directory;
}

bool ArchivePanelsTest::Open(int index, const std::string& name) {
    // When the level does not open, the panel is not read again and keeps its present entries.
    if (!OpenPanelArchiveLevel(panels_[index], Westring(name.c_str()).Data())) return false;
    ReadPanel(panels_[index]);
    return true;
}

void ArchivePanelsTest::Reopen(int index) {
    ReopenPanelArchive(panels_[index]);
    ReadPanel(panels_[index]);
}

// Stops at the first name the panel does not list and returns false; names before it stay
// selected. An empty list of names gives true.
bool ArchivePanelsTest::Select(int index, const std::vector<std::string>& names) {
    TPanel& panel = panels_[index];
    for (const std::string& name : names) {
        const Westring wide(name.c_str());
        bool found = false;
        for (int i = 0; i < panel.count && !found; ++i) {
            if (std::wcscmp(panel.entries[i]->name, wide.Data()) != 0) continue;
            SelectEntry(panel, i, 1);
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

void ArchivePanelsTest::SetCurrent(int index, const std::string& name) {
    SetCursorToName(panels_[index], Westring(name.c_str()).Data());
}

bool ArchivePanelsTest::Lists(int index, const std::string& name) {
    const Westring wide(name.c_str());
    for (int i = 0; i < panels_[index].count; ++i)
        if (std::wcscmp(panels_[index].entries[i]->name, wide.Data()) == 0) return true;
    return false;
}

// Only queues the keys, so it must be called before the code that reads them. "ab" queues a, b and
// Enter.
void ArchivePanelsTest::TypeThenEnter(const std::string& text) {
    const Westring wide(text.c_str());
    for (int i = 0; i < wide.Length(); ++i) Console->PushKey(static_cast<KeyCode>(wide[i]));
    Console->PushKey(KEYCODE_ENTER);
}

std::vector<std::string> ArchivePanelsTest::Members(const std::string& path) {
    std::vector<std::string> lines = ListArchive(path, false).lines;
    // ListArchive leaves its own recorder installed, so the fixture's is put back here; otherwise
    // later messages would miss this class's vector.
    ArchiveErrorSink = RecordMessage;
    return lines;
}

int RunLineWithShell(const std::string& line) {
    const pid_t child = fork();
    if (child == 0) {
        // Input from /dev/null makes an archiver that asks a question see end of file instead of
        // waiting on the terminal, and its output stays out of the test log.
        const int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        dup2(quiet, 2);
        execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        // Reached only when the shell cannot be started. _exit skips the exit handlers and stream
        // buffers copied from the parent, which would otherwise run or be flushed twice.
        _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    // A normal exit gives its code, such as 2 for exit 2. A child ended by a signal gives -1, as
    // do a failed fork and a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An empty result means the program is not on the search path, which lets a test check for an
// archiver before using it.
std::string ProgramPath(const std::string& name) {
    Westring path;
    return FindOnPath(Westring(name.c_str()).Data(), path) ? std::string(path.ToUtf8().Data())
                                                           : std::string();
}

}  // namespace archive_test
