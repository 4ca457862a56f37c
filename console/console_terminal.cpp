#include "console/console.h"
#include "console/console_lock.h"

// The terminal emulator is built beside the console; until its header exists the console runs
// without one.
#if __has_include("console/ansi_terminal.h")
#include "console/ansi_terminal.h"
#define YV_HAVE_ANSI_TERMINAL 1
#endif

void CConsole::StartTerminal(int ptyFd) {
    ConsoleLockGuard lock;
    StopTerminal();
    TerminalRunStarted();
#ifdef YV_HAVE_ANSI_TERMINAL
    terminal = new CAnsiTerminal(this, ptyFd);
#else
    (void)ptyFd;
#endif
}

void CConsole::StopTerminal() {
    ConsoleLockGuard lock;
#ifdef YV_HAVE_ANSI_TERMINAL
    delete terminal;
#endif
    terminal = nullptr;
    // What the program wrote last is on the screen before anything else is drawn.
    PaintHeld();
}

void CConsole::SendKeyToTerminal(KeyCode code) {
#ifdef YV_HAVE_ANSI_TERMINAL
    if (terminal) terminal->SendKey(code);
#else
    (void)code;
#endif
}
