#include "shell/program_files.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "console/settings.h"

Westring ProgramPath;

namespace {

const wchar_t kSharedDataDir[] = L"/usr/share/yorvane/";
const wchar_t kDocumentationDir[] = L"/usr/share/doc/yorvane/";

int LastSlash(const Westring& path) {
    return path.FindLast(L'/');
}

Westring FileNameOf(const Westring& path) {
    const int slash = LastSlash(path);
    return slash < 0 ? path : path.Mid(slash + 1, path.Length() - slash - 1);
}

// "yv" and "yv.bin" both give "yv.": cut after the last '.', or append one when the name has no
// '.' after its first character.
Westring BaseNameOf(const Westring& fileName) {
    const int dot = fileName.FindLast(L'.');
    if (dot >= 1) return fileName.Left(dot + 1);
    Westring base = fileName;
    base += L'.';
    return base;
}

// The shared data directory; YV_DATA_DIR replaces it for the tests, which run the program from its
// build tree before anything is installed.
Westring SharedDataDir() {
    const char* dir = getenv("YV_DATA_DIR");
    if (!dir || !*dir) return Westring(kSharedDataDir);
    Westring result(dir);
    if (result[result.Length() - 1] != L'/') result += L'/';
    return result;
}

}  // namespace

Westring GetHomeDirectory() {
    const char* home = getenv("HOME");
    if (home && *home) return Westring(home);
    const long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    struct passwd record;
    struct passwd* found = nullptr;
    while (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found && found->pw_dir && *found->pw_dir) return Westring(found->pw_dir);
    return Westring();
}

Westring GetUserDirectory() {
    Westring directory = GetHomeDirectory();
    if (directory.Length() > 0 && directory[directory.Length() - 1] != L'/') directory += L'/';
    directory += Westring(L".yvl/");
    return directory;
}

int EnsureUserDirectory() {
    const Westring directory = GetUserDirectory().DropRight(1);
    const Estring bytes = directory.ToUtf8();
    if (mkdir(bytes.Data(), 0700) == 0) return 0;
    const int error = errno;
    struct stat status;
    if (error == EEXIST && stat(bytes.Data(), &status) == 0 && S_ISDIR(status.st_mode)) return 0;
    return error;
}

Westring GetProgramFilePath(ProgramFileKind kind, int shared) {
    // The shared files (help, manual, shared syntax) are the program's own and keep its name; a
    // settings file named on the command line renames and moves only the per-user files.
    const Westring programBase = BaseNameOf(FileNameOf(ProgramPath));
    Westring userDir;
    Westring base;
    if (ExplicitIniPath.Length() > 0) {
        const int slash = LastSlash(ExplicitIniPath);
        userDir = slash < 0 ? Westring() : ExplicitIniPath.Left(slash + 1);
        base = BaseNameOf(FileNameOf(ExplicitIniPath));
    } else {
        userDir = GetUserDirectory();
        base = programBase;
    }
    switch (kind) {
        case HelpFile:
            return SharedDataDir() + programBase + L"yvh";
        case ManualFile:
            return Westring(kDocumentationDir) + L"manual/" + programBase + L"html";
        case UserMenuFile:
            return userDir + base + L"mnu";
        case IniFile:
            return userDir + base + L"ini";
        case HistoryFile:
            return userDir + base + L"hst";
        case LogFile:
            return userDir + base + L"log";
        case SyntaxFile:
            return shared ? SharedDataDir() + programBase.DropRight(1) + L"syntax.ini"
                          : userDir + base.DropRight(1) + L"syntax.ini";
    }
    return Westring();
}
