#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "console/cell.h"
#include "console/console_core.h"
#include "console/key_codes.h"
#include "foundation/clipboard_hook.h"

class CAnsiTerminal;
class CConsoleWindow;
class Estring;
class Westring;
class WestringStore;

// The program's one console: the cell core plus, unless headless, the toolkit window that shows it,
// the GUI thread that runs the toolkit's main loop and the cursor-blink thread. This header stays free
// of toolkit types so that every layer can include it; the window lives in console_window.h.
class CConsole : public ConsoleCore {
public:
    // The real console: builds the window and starts the GUI thread. The toolkit must be initialised
    // (InstallConsoleLockAsGdkLock, then the toolkit's main object) first.
    CConsole();
    // A console without window or threads: cells, cursor, batches and the event queue work; window
    // services do nothing. What every test of the program's logic runs on.
    static std::unique_ptr<CConsole> CreateHeadless(int columns = 80, int rows = 25);
    ~CConsole() override;

    bool IsHeadless() const { return window == nullptr; }
    CConsoleWindow* Window() const { return window.get(); }

    // Size and font. An empty family or a size of 0 keeps the current one. All cells become blanks.
    void SetSizeAndFont(int columns, int rows, const Estring& family, int size);
    void SetSizeAndFont(int columns, int rows, const std::string& family, int size);
    const std::string& FontFamily() const { return fontFamily; }
    int FontSize() const { return fontSize; }
    int CellWidth() const { return cellWidth; }
    int CellHeight() const { return cellHeight; }

    // Window services (each under the console lock; nothing when headless).
    void SetTitle(const wchar_t* title);
    void SetTitle8(const char* title);
    void SetIcons(const WestringStore& files);
    void SetIconFromFile(const char* file);
    // Waits for the text of the CLIPBOARD selection; always answers true (empty text when none).
    // Its bytes are kept whole, NUL bytes too (see Westring::DecodeUtf8 with a length).
    bool GetClipboardText(Westring& text);
    void SetClipboardText(const wchar_t* text);
    void SetClipboardText8(const char* text);
    // The selection gets these UTF-8 bytes (any byte, NUL too), taken without a copy; false when
    // memory is too short for the toolkit to serve them (the selection keeps its text).
    bool SetClipboardBytes(std::string& utf8);
    // CLIPBOARD_OWN_TEXT while the selection holds what SetClipboardBytes gave it (nothing is read);
    // else the lines of the selection's text appended to the store (AppendUtf8Lines).
    // A text of more than maxBytes is CLIPBOARD_TOO_LONG (nothing appended), found without
    // receiving the rest of it.
    ClipboardReadResult ReadClipboardLines(WestringStore& lines, size_t maxBytes = SIZE_MAX);
    // The same, someone else's text handed over as its bytes (without a copy when it came from
    // another client).
    ClipboardReadResult ReadClipboardBytes(ClipboardBytes& bytes);
    void Beep();

    // The terminal emulator that child output and typed keys go to while a command runs.
    void StartTerminal(int ptyFd);
    void StopTerminal();
    CAnsiTerminal* Terminal() const { return terminal; }

    // Teletype output (tty_output.cpp): UTF-8 text at the cursor, or the raw bytes to the terminal
    // emulator while one runs. A NUL in the bytes is an ignored control, not their end.
    void WriteTTY(const char* text);
    void WriteTTY(const char* text, int length);
    void SetTextAttribute(ColourAttr colour);

protected:
    bool TerminalActive() const override { return terminal != nullptr; }
    void SendKeyToTerminal(KeyCode code) override;

private:
    struct HeadlessTag {};
    explicit CConsole(HeadlessTag);
    // Takes the new size and font: blank cells, cell size from the font, window size, new pixmap.
    void ApplyFont();

    struct Threads;
    static void GuiThreadMain(void* console);
    static void BlinkThreadMain(void* console);
    static int OnDumpTimer(void* console);
    static int OnMainLoopRunning(void* console);

    friend class CConsoleWindow;
    friend class CConsoleDrawingArea;

    std::string fontFamily;
    int32_t fontSize;
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t cellAscent;  // pixels from a cell's top to the font's baseline
    CAnsiTerminal* terminal;
    std::unique_ptr<CConsoleWindow> window;
    std::unique_ptr<Threads> threads;
};

// The one console that every subsystem draws on and reads input from; null before start-up builds it.
extern CConsole* Console;

// Makes a headless console the global one for the lifetime of this object (tests, tools), then puts
// the previous one back.
class ScopedHeadlessConsole {
public:
    explicit ScopedHeadlessConsole(int columns = 80, int rows = 25);
    ~ScopedHeadlessConsole();
    ScopedHeadlessConsole(const ScopedHeadlessConsole&) = delete;
    ScopedHeadlessConsole& operator=(const ScopedHeadlessConsole&) = delete;

    CConsole* get() const { return console.get(); }
    CConsole* operator->() const { return console.get(); }

private:
    std::unique_ptr<CConsole> console;
    CConsole* previous;
};

// Called after every change of the console's size so the screen-size globals follow (installed by
// the shell).
typedef void (*ScreenGeometryUpdater)();
void SetScreenGeometryUpdater(ScreenGeometryUpdater updater);

// New size with the FontFamily and FontSize settings, then the screen-size globals are updated.
void ResizeConsole(int rows, int columns);

// Input through the global console (all answer 0 / false without one).
KeyCode ReadKey(MouseEvent* mouse, int timeoutMs);
bool EscPressed();
bool EventsPending();
