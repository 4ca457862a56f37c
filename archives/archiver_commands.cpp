#include "archives/archiver_commands.h"

#include <cwchar>

#include "panels/panel.h"

ArchiverCommands ArchiverCommandTable[kArchiveTypeCount];
ArchiverRunHooks archiverRunHooks;

const char* const ArchiverFieldKeys[ArchiverCommands::kFieldCount] = {
    "Extract", "ExtractListfileSwitch", "Compress",       "CompressListfileSwitch",
    "Delete",  "CompressDirSpec",       "ExtractDirSpec",
};
const char* const ArchiverSectionNames[kArchiveTypeCount] = {
    "ZIP", "RAR", "LHARC", "ARJ", "ACE", "HA", "GZIP", "TAR", "7ZIP", "BZIP2",
};

Estring& ArchiverCommands::Field(int index) {
    Estring* const fields[kFieldCount] = {
        &Extract, &ExtractListfileSwitch, &Compress,      &CompressListfileSwitch,
        &Delete,  &CompressDirSpec,       &ExtractDirSpec};
    return *fields[index];
}

void SetDefaultArchiverCommands() {
    // The directory specs name a directory's contents with '/', which the archivers here read; a
    // backslash before the '*' would be taken as a literal asterisk.
    struct Row {
        const char* fields[ArchiverCommands::kFieldCount];
    };
    static const Row kDefaults[kArchiveTypeCount] = {
        {{"unzip --z", "", "zip -r", "-@ < ", "zip -d", "! !/*", "!/*"}},
        {{"rar x -std", "@", "rar a -std -r", "@", "rar d -std -r", "!/*", "!/*"}},
        {{"lha x /s", "", "lha a /s /e", "", "lha d /s", "!/*", "!/*"}},
        {{"arj x", "!", "arj a -r", "!", "arj d", "!/*.*", "!/*.*"}},
        {{"unace x", "@", "unace a -r", "@", "unace d", "!", "!"}},
        {{"ha x", "", "ha ar", "", "ha d", "!/*", "!/*"}},
        {{"gzip -dc %a > %f", "", "gzip -c %f > %a", "", "", "", ""}},
        {{"tar -xf", "--files-from=", "tar -rf", "--files-from=", "tar --delete -f", "!", "!"}},
        {{"7z x", "@", "7z a", "@", "7z d", "!", "!"}},
        {{"bzip2 -dc %a > %f", "", "bzip2 -c %f > %a", "", "", "", ""}},
    };
    for (int type = 0; type < kArchiveTypeCount; ++type) {
        ArchiverCommands& commands = ArchiverCommandTable[type];
        for (int field = 0; field < ArchiverCommands::kFieldCount; ++field)
            commands.Field(field) = kDefaults[type].fields[field];
        commands.ForwardSlashes = type == kArchiveTar ? 1 : 0;
    }
}

Westring QuoteArchiverArgument(const Westring& text) {
    Westring result(L"'");
    for (int i = 0; i < text.Length(); ++i) {
        if (text[i] == L'\'')
            result += Westring(L"'\\''");
        else
            result += text[i];
    }
    result += L'\'';
    return result;
}

Westring SubstituteArchiverCommand(const Westring& command, const Westring& archivePath,
                                   const Westring& fileArgument) {
    Westring result;
    bool archiveDone = false;
    bool filesDone = false;
    const int length = command.Length();
    for (int i = 0; i < length; ++i) {
        if (command[i] == L'%' && i + 1 < length) {
            if (command[i + 1] == L'a' && !archiveDone) {
                result += QuoteArchiverArgument(archivePath);
                archiveDone = true;
                ++i;
                continue;
            }
            if (command[i + 1] == L'f' && !filesDone) {
                result += fileArgument;
                filesDone = true;
                ++i;
                continue;
            }
        }
        result += command[i];
    }
    if (!archiveDone) {
        result += L' ';
        result += QuoteArchiverArgument(archivePath);
    }
    if (!filesDone) {
        result += L' ';
        result += fileArgument;
    }
    return result;
}

bool FindArchiverProgram(Westring& command) {
    if (archiverRunHooks.findProgramOnPath == nullptr) return false;
    const int blank = command.Find(L' ');
    const Westring program = blank < 0 ? command : command.Left(blank);
    Westring found;
    if (program.Length() == 0 || !archiverRunHooks.findProgramOnPath(program.Data(), found)) return false;
    Westring rest = blank < 0 ? Westring() : command.Mid(blank, command.Length() - blank);
    command = QuoteArchiverArgument(found);
    command += rest;
    return true;
}

int RunArchiverCommand(const Westring& command, const Westring& archivePath, const Westring& fileArgument) {
    if (archiverRunHooks.executeCommand == nullptr) return -1;
    const Westring line = SubstituteArchiverCommand(command, archivePath, fileArgument);
    // Flag 8: in the process's current directory, not the panel's; one line feed after the output.
    return archiverRunHooks.executeCommand(line.Data(), ActivePanel, L"", 14);
}
