#pragma once

#include <string>
#include <vector>

#include "foundation/westring.h"

class CConsole;

// Everything a child process needs, made before the fork: after it, in a process that has other
// threads, only calls that take no locks and allocate nothing may run.
struct ChildLaunch {
    std::string program;  // what execve runs
    std::vector<std::string> arguments;
    std::vector<std::string> environment;  // "NAME=value"

    // The pointer arrays for execve, valid while this object is unchanged.
    std::vector<char*> Argv() const;
    std::vector<char*> Envp() const;
};

// The shell of the program's environment (SHELL, /bin/sh when unset) with "-c" and the command in
// UTF-8; the environment is the flattened chain with PATH as ChildSearchPath makes it and TERM "xterm".
ChildLaunch BuildShellLaunch(const Westring& command);
// The name under which a variable of the environment reaches the shell: its own spelling when the
// shell can write it as a name ([A-Za-z_][A-Za-z0-9_]*), else "YV_VAR_" and its bytes in hex, which
// BuildShellLaunch adds to the child's environment beside the variable itself. A reference to a
// variable then never puts the value itself into the shell's text.
std::string ShellVariableName(const std::string& spelling);
// The spelling that a name ShellVariableName gave stands for (the name itself when it is no
// generated one).
std::string VariableSpelling(const std::string& shellName);
// The PATH a child gets: the directories of the given one (the system's default path when it names
// none), then those of the PathAppend setting; no empty element, which would be the current directory.
std::string ChildSearchPath(const char* path);

// In a freshly forked child: replaces the process by the launch's program, or ends it with the error
// number as its exit status. Calls only async-signal-safe functions.
[[noreturn]] void ExecChild(const ChildLaunch& launch, char* const* argv, char* const* envp);

// Runs the launch on a new pseudo-terminal of the console's size, its output shown through the
// console's terminal emulator, until the child has ended and its output is drained. The exit status,
// or -1 when the child was ended by a signal or no pseudo-terminal or process could be made.
int RunInTerminal(const ChildLaunch& launch, CConsole& console);

// Starts the launch in a session of its own with standard input from /dev/null and does not wait
// for it; 0, or -1 when the fork failed.
int RunDetached(const ChildLaunch& launch);

// Collects the detached children that have ended (without blocking); only their own process ids
// are waited for.
void ReapChildren();
// Some detached child has not been collected yet.
bool DetachedChildrenRunning();

// The directories a program is looked for in: the environment's PATH (the system's default path
// when it is empty), then the PathAppend setting, split at ':' with empty parts left out.
std::vector<Westring> ProgramSearchPath();

// The full path of a program: a name with '/' as it is when it names a regular file, else the first
// directory of the search path that holds an executable regular file of that name.
bool FindProgramOnPath(const wchar_t* name, Westring& path);

// The system's dynamic loader (the program interpreter of this process's own executable) lists
// "libX11" among the program's libraries. Only a regular file is examined, and a loader that has not
// answered within two seconds is killed (the answer is false, and not kept). Answers are kept per
// path and modification time.
bool UsesX11(const Westring& path);
// The loader UsesX11 runs; empty when this executable names none.
std::string DynamicLoaderPath();
// Test seam: a program UsesX11 runs in place of the loader (with the same arguments) when not empty.
extern std::string LoaderOverride;
