#include "console/console.h"

#include <gdk/gdk.h>
#include <gtkmm.h>

#include <cstdlib>

#include "console/console_lock.h"
#include "console/console_window.h"
#include "console/screen_dump.h"
#include "console/settings.h"
#include "foundation/clipboard_hook.h"
#include "foundation/estring.h"
#include "foundation/string_collections.h"
#include "foundation/threads.h"
#include "foundation/westring.h"

CConsole* Console = nullptr;

namespace {

ScreenGeometryUpdater screenGeometryUpdater = nullptr;

const int kDefaultCellWidth = 10;
const int kDefaultCellHeight = 20;
const int kDefaultCellAscent = 15;

// The foundation's clipboard bridge reaches the X selection through the console.
bool ReadSelectionForBridge(Westring& text) {
    if (!Console) return false;
    Console->GetClipboardText(text);
    return text.Length() > 0;
}

void WriteSelectionForBridge(const wchar_t* text) {
    if (Console) Console->SetClipboardText(text);
}

}  // namespace

// The threads and timers of a real console; absent in a headless one.
struct CConsole::Threads {
    CThreadHandle gui;
    CThreadHandle blink;
    CEventSem closed;   // the main loop has ended: ends the blink thread
    CEventSem running;  // the main loop dispatches: the constructor may return
    std::string dumpPath;
    guint dumpTimer = 0;
};

CConsole::CConsole(HeadlessTag)
    : ConsoleCore(80, 25),
      fontFamily("DejaVu Sans Mono"),
      fontSize(12),
      cellWidth(kDefaultCellWidth),
      cellHeight(kDefaultCellHeight),
      cellAscent(kDefaultCellAscent),
      terminal(nullptr) {
    teletypeColour = ScreenColours[COLOUR_COMMAND_LINE];
}

std::unique_ptr<CConsole> CConsole::CreateHeadless(int columns, int rows) {
    std::unique_ptr<CConsole> console(new CConsole(HeadlessTag()));
    console->ResizeCells(columns, rows);
    return console;
}

CConsole::CConsole() : CConsole(HeadlessTag()) {
    threads.reset(new Threads);
    {
        ConsoleLockGuard lock;
        window.reset(new CConsoleWindow(this));
        ApplyFont();
        window->set_resizable(false);
        window->add(window->Area());
        window->Area().show();
        SetPainter(&window->Area());
        const char* dump = getenv("YV_SCREEN_DUMP");
        if (dump && *dump) threads->dumpPath = dump;
    }
    InstallClipboardHooks(ReadSelectionForBridge, WriteSelectionForBridge);
    threads->gui = StartThread(&CConsole::GuiThreadMain, this);
    // Return only once the main loop dispatches, so that quitting it can never come too early.
    if (threads->gui.IsRunning()) threads->running.Wait(10000);
}

CConsole::~CConsole() {
    StopTerminal();
    if (!threads) return;
    InstallClipboardHooks(nullptr, nullptr);
    if (threads->gui.IsRunning()) {
        {
            ConsoleLockGuard lock;
            Gtk::Main::quit();
        }
        JoinThread(threads->gui);
    }
    ConsoleLockGuard lock;
    SetPainter(nullptr);
    window.reset();
}

int CConsole::OnMainLoopRunning(void* self) {
    static_cast<CConsole*>(self)->threads->running.Post();
    return 0;
}

int CConsole::OnDumpTimer(void* self) {
    CConsole* console = static_cast<CConsole*>(self);
    if (console->window && console->window->Area().TakePaintedFlag())
        WriteScreenDump(*console, console->threads->dumpPath);
    return 1;
}

void CConsole::GuiThreadMain(void* self) {
    CConsole* console = static_cast<CConsole*>(self);
    Threads& threads = *console->threads;
    threads.blink = StartThread(&CConsole::BlinkThreadMain, console);
    gdk_threads_enter();
    gdk_threads_add_idle(&CConsole::OnMainLoopRunning, console);
    if (!threads.dumpPath.empty())
        threads.dumpTimer = gdk_threads_add_timeout(50, &CConsole::OnDumpTimer, console);
    Gtk::Main::run(*console->window);
    if (threads.dumpTimer) g_source_remove(threads.dumpTimer);
    // The last picture, in case the final paint came after the last tick.
    if (!threads.dumpPath.empty()) WriteScreenDump(*console, threads.dumpPath);
    gdk_threads_leave();
    threads.closed.Post();
    JoinThread(threads.blink);
}

void CConsole::BlinkThreadMain(void* self) {
    CConsole* console = static_cast<CConsole*>(self);
    do {
        console->BlinkStep();
    } while (console->threads->closed.Wait(100) != 0);
}

void CConsole::ApplyFont() {
    ConsoleLockGuard lock;
    ResizeCells(columns, rows);
    if (!window) return;
    Pango::FontDescription description(fontFamily);
    description.set_size(fontSize * PANGO_SCALE);
    Glib::RefPtr<Pango::Context> context = window->Area().create_pango_context();
    Glib::RefPtr<Pango::Font> font = context->load_font(description);
    if (font) {
        Pango::Rectangle logical = font->get_glyph_logical_extents(65);
        if (logical.get_width() / PANGO_SCALE > 0 && logical.get_height() / PANGO_SCALE > 0) {
            cellWidth = logical.get_width() / PANGO_SCALE;
            cellHeight = logical.get_height() / PANGO_SCALE;
            cellAscent = -logical.get_y() / PANGO_SCALE;
            if (cellAscent <= 0 || cellAscent > cellHeight) cellAscent = cellHeight * 3 / 4;
        }
    }
    window->resize(cellWidth * columns, cellHeight * rows);
    window->Area().set_size_request(cellWidth * columns, cellHeight * rows);
    window->Area().ReleasePixmap();
}

void CConsole::SetSizeAndFont(int newColumns, int newRows, const std::string& family, int size) {
    ConsoleLockGuard lock;
    columns = newColumns;
    rows = newRows;
    if (!family.empty()) fontFamily = family;
    if (size != 0) fontSize = size < 1 ? 1 : (size > 200 ? 200 : size);
    ApplyFont();
}

void CConsole::SetSizeAndFont(int newColumns, int newRows, const Estring& family, int size) {
    SetSizeAndFont(newColumns, newRows, std::string(family.Data(), family.Length()), size);
}

void CConsole::SetTitle(const wchar_t* title) {
    if (!window) return;
    Westring text(title ? title : L"");
    Estring utf8 = text.ToUtf8();
    ConsoleLockGuard lock;
    window->set_title(Glib::ustring(utf8.Data(), utf8.Data() + utf8.Length()));
}

void CConsole::SetTitle8(const char* title) {
    Westring text;
    text.DecodeCodePage(title ? title : "", codePage);
    SetTitle(text.Data());
}

void CConsole::SetIconFromFile(const char* file) {
    if (!window || !file) return;
    ConsoleLockGuard lock;
    try {
        window->set_icon_from_file(file);
    } catch (const Glib::Error&) {
        // A missing or broken icon file is left out.
    }
}

void CConsole::SetIcons(const WestringStore& files) {
    if (!window) return;
    std::vector<Glib::RefPtr<Gdk::Pixbuf>> icons;
    for (int i = 0; i < files.Count(); i++) {
        Estring path = files.At(i)->ToUtf8();
        try {
            icons.push_back(Gdk::Pixbuf::create_from_file(std::string(path.Data(), path.Length())));
        } catch (const Glib::Error&) {
            // A missing or broken icon file is left out; the others are still set.
        }
    }
    ConsoleLockGuard lock;
    window->set_icon_list(icons);
}

bool CConsole::GetClipboardText(Westring& text) {
    text = L"";
    if (!window) return true;
    ConsoleLockAtDepthOne lock;
    Glib::ustring clip = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->wait_for_text();
    text.DecodeUtf8(clip.c_str());
    return true;
}

void CConsole::SetClipboardText(const wchar_t* text) {
    if (!window) return;
    Westring wide(text ? text : L"");
    Estring utf8 = wide.ToUtf8();
    ConsoleLockGuard lock;
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(std::string(utf8.Data(), utf8.Length()));
}

void CConsole::SetClipboardText8(const char* text) {
    Westring wide;
    wide.DecodeCodePage(text ? text : "", codePage);
    SetClipboardText(wide.Data());
}

void CConsole::Beep() {
    if (!window) return;
    ConsoleLockGuard lock;
    Gdk::Display::get_default()->beep();
}

ScopedHeadlessConsole::ScopedHeadlessConsole(int columns, int rows)
    : console(CConsole::CreateHeadless(columns, rows)), previous(Console) {
    Console = console.get();
}

ScopedHeadlessConsole::~ScopedHeadlessConsole() {
    Console = previous;
}

void SetScreenGeometryUpdater(ScreenGeometryUpdater updater) {
    screenGeometryUpdater = updater;
}

void ResizeConsole(int rows, int columns) {
    if (!Console) return;
    Console->SetSizeAndFont(columns, rows, FontFamily, FontSize);
    if (screenGeometryUpdater) screenGeometryUpdater();
}

KeyCode ReadKey(MouseEvent* mouse, int timeoutMs) {
    return Console ? Console->ReadKey(mouse, timeoutMs) : 0;
}

bool EscPressed() {
    return Console ? Console->EscPressed() : false;
}

bool EventsPending() {
    return Console ? Console->EventsPending() : false;
}
