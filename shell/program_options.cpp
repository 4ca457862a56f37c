/*
 * Reads the arguments once from left to right and either fills the options or stops with an exit
 * code and a text. Nothing is printed here: the caller gets the text in output. The parser asks
 * about files only through the function it is handed, for which NamesExistingNonDirectory is the
 * real test.
 */
#include "shell/program_options.h"

#include <sys/stat.h>

#include <cctype>

const char* const UsageText =
    "Usage:\tyv [ini_file] [-v|-e file_name] [-l|-r directory]\n"
    "\t-v: invoke internal viewer\n"
    "\t-e: invoke internal editor\n"
    "\t-l: specify left panel's directory\n"
    "\t-r: specify right panel's directory\n";

int ParseProgramOptions(int argc, const char* const* argv, bool (*namesSettingsFile)(const char* path),
                        ProgramOptions& options, std::string& output) {
    // Cleared first, so a result of -1 leaves no text from an earlier call.
    output.clear();
    for (int i = 1; i < argc; i++) {
        const char* argument = argv[i];
        if (argument[0] != '-' && argument[0] != '\\') {
            // A bare argument that fails the test is passed over without a message; of several
            // that pass, the last one stays.
            if (namesSettingsFile && namesSettingsFile(argument)) options.iniFile = Westring(argument);
            continue;
        }
        // Only the letter after the lead-in counts: -V, \v and -view all mean -v.
        const int letter = std::tolower(static_cast<unsigned char>(argument[1]));
        Westring* target = nullptr;
        // The switch only picks the field; the value is read below. A lone "-" has a zero byte as
        // its letter and ends in the default case with the usage text.
        switch (letter) {
            case 'v':
                target = &options.viewFile;
                break;
            case 'e':
                target = &options.editFile;
                break;
            case 'l':
                target = &options.leftDir;
                break;
            case 'r':
                target = &options.rightDir;
                break;
            case 'x':
                target = &options.exitScript;
                break;
            default:
                output = UsageText;
                return 1;
        }
        // No argument is left to be the value: "yv -v" ends with code 1, while "yv -l" goes on.
        if (i + 1 >= argc) {
            if (letter == 'v' || letter == 'e') {
                output = "No file specified\n";
                return 1;
            }
            *target = Westring();  // a trailing -l, -r or -x counts as not given
            continue;
        }
        *target = Westring(argv[++i]);
    }
    return -1;
}

bool NamesExistingNonDirectory(const char* path) {
    struct stat status;
    // stat follows symbolic links, so a link to a directory is refused like the directory itself.
    return stat(path, &status) == 0 && !S_ISDIR(status.st_mode);
}
