#include "console/console.h"

#include <gdk/gdk.h>
#include <gtkmm.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "console/console_lock.h"
#include "console/console_window.h"
#include "console/screen_dump.h"
#include "console/settings.h"
#include "console/x_selection.h"
#include "foundation/break_flag.h"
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
ClipboardReadResult ReadSelectionForBridge(WestringStore& lines) {
    return Console ? Console->ReadClipboardLines(lines) : CLIPBOARD_NO_TEXT;
}

ClipboardReadResult ReadLimitedSelectionForBridge(WestringStore& lines, size_t maxBytes) {
    return Console ? Console->ReadClipboardLines(lines, maxBytes) : CLIPBOARD_NO_TEXT;
}

ClipboardReadResult ReadSelectionBytesForBridge(ClipboardBytes& bytes) {
    return Console ? Console->ReadClipboardBytes(bytes) : CLIPBOARD_NO_TEXT;
}

bool WriteSelectionForBridge(std::string& utf8) {
    return Console ? Console->SetClipboardBytes(utf8) : true;
}

// The bytes this program put on the CLIPBOARD selection, held until GTK lets go of them (another
// client took the selection, or the program put a new text). Touched only under the console lock.
struct OwnClipboardText {
    std::string utf8;
};
OwnClipboardText* ownClipboardText = nullptr;

GdkAtom Utf8StringAtom() {
    return gdk_atom_intern_static_string("UTF8_STRING");
}

// Serves a request for the selection's text. GTK copies the bytes into the reply with g_malloc,
// which ends the program when memory is short: then the request gets nothing instead.
void ServeOwnClipboardText(GtkClipboard*, GtkSelectionData* reply, guint, gpointer owner) {
    const std::string& utf8 = static_cast<OwnClipboardText*>(owner)->utf8;
    const GdkAtom target = gtk_selection_data_get_target(reply);
    const bool raw =
        target == Utf8StringAtom() || target == gdk_atom_intern_static_string("text/plain;charset=utf-8");
    // The other text forms are converted, which takes about twice the bytes.
    if (!MemoryCanBeHad((utf8.size() + 1) * (raw ? 1 : 2))) return;
    const guchar* bytes = reinterpret_cast<const guchar*>(utf8.data());
    if (raw)
        gtk_selection_data_set(reply, target, 8, bytes, static_cast<gint>(utf8.size()));
    else
        gtk_selection_data_set_text(reply, utf8.data(), static_cast<gint>(utf8.size()));
}

void ForgetOwnClipboardText(GtkClipboard*, gpointer owner) {
    if (ownClipboardText == owner) ownClipboardText = nullptr;
    delete static_cast<OwnClipboardText*>(owner);
}

// Hands the text of the selection, when this program did not put it there through
// SetClipboardBytes, to use(bytes, length) (NUL bytes kept); the caller holds the console lock at
// depth one. Another client's text is received over an X connection of our own (x_selection.h),
// since the toolkit's copy of it would end the program when memory is short; the lock is given up
// meanwhile, as the toolkit's nested loop gives it up, so the window goes on painting. The text of
// a window of this program (a mouse selection) is small, and the toolkit hands it over itself.
// A text of more than maxBytes is CLIPBOARD_TOO_LONG, and the rest of it is not received.
// With adopt, the bytes of another client's text are handed over as the block they came in
// (adopt(data, size), the block from malloc), without a copy.
template <class Use>
ClipboardReadResult UseClipboardBytes(Use use, size_t maxBytes = SIZE_MAX,
                                      const std::function<void(char*, size_t)>& adopt = nullptr) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return CLIPBOARD_NO_TEXT;
    // GDK also knows the windows of clients that asked this program for its selection (as foreign
    // windows), and a later client's window may come back under such a number: only a window of
    // this program's own is served by the toolkit.
    GdkWindow* owner = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
    if (owner && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, Utf8StringAtom());
        if (!data) return CLIPBOARD_EMPTY;
        const gint length = gtk_selection_data_get_length(data);
        bool used = true;
        if (length > 0 && static_cast<size_t>(length) <= maxBytes)
            used = use(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                       static_cast<size_t>(length));
        gtk_selection_data_free(data);
        if (length <= 0) return CLIPBOARD_EMPTY;
        if (static_cast<size_t>(length) > maxBytes) return CLIPBOARD_TOO_LONG;
        return used ? CLIPBOARD_NEW_TEXT : CLIPBOARD_NO_MEMORY;
    }
    std::string name;
    try {
        name = gdk_display_get_name(display);
    } catch (const std::bad_alloc&) {
        return CLIPBOARD_NO_MEMORY;
    }
    SelectionBytes bytes;
    // The receive is an interruptible job: Esc or Break ends it, and nothing is pasted.
    BreakFlagScope breakable;
    const std::function<bool()> stopped = [] { return BreakFlag.load() == 2 || EscPressed(); };
    UnlockConsole();
    const ForeignSelectionResult result = ReadForeignClipboard(name.c_str(), bytes, 5000, stopped, maxBytes);
    LockConsole();
    if (result == FOREIGN_SELECTION_TOO_LONG) return CLIPBOARD_TOO_LONG;
    if (result == FOREIGN_SELECTION_NO_MEMORY) return CLIPBOARD_NO_MEMORY;
    // Esc or Break: nothing is known of the text, and nothing may stand in for it.
    if (result == FOREIGN_SELECTION_STOPPED) return CLIPBOARD_STOPPED;
    if (result != FOREIGN_SELECTION_TEXT || bytes.Size() == 0) return CLIPBOARD_EMPTY;
    if (adopt) {
        const size_t size = bytes.Size();
        adopt(bytes.Detach(), size);
        return CLIPBOARD_NEW_TEXT;
    }
    return use(bytes.Data(), bytes.Size()) ? CLIPBOARD_NEW_TEXT : CLIPBOARD_NO_MEMORY;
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
    InstallClipboardLimitedReadHook(ReadLimitedSelectionForBridge);
    InstallClipboardBytesReadHook(ReadSelectionBytesForBridge);
    threads->gui = StartThread(&CConsole::GuiThreadMain, this);
    // Return only once the main loop dispatches, so that quitting it can never come too early.
    if (threads->gui.IsRunning()) threads->running.Wait(10000);
}

CConsole::~CConsole() {
    StopTerminal();
    if (!threads) return;
    InstallClipboardHooks(nullptr, nullptr);
    InstallClipboardLimitedReadHook(nullptr);
    InstallClipboardBytesReadHook(nullptr);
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
    auto decode = [&](const char* bytes, size_t length) {
        try {
            text.DecodeUtf8(bytes, length);
        } catch (const std::bad_alloc&) {
            text = L"";
        }
        return true;
    };
    if (ownClipboardText)
        decode(ownClipboardText->utf8.data(), ownClipboardText->utf8.size());
    else
        UseClipboardBytes(decode);
    return true;
}

ClipboardReadResult CConsole::ReadClipboardLines(WestringStore& lines, size_t maxBytes) {
    if (!window) return CLIPBOARD_NO_TEXT;
    ConsoleLockAtDepthOne lock;
    if (ownClipboardText) return CLIPBOARD_OWN_TEXT;
    // Decoded straight from the received bytes: no other whole copy of the text is made.
    return UseClipboardBytes(
        [&](const char* bytes, size_t length) { return AppendUtf8Lines(bytes, length, lines); }, maxBytes);
}

ClipboardReadResult CConsole::ReadClipboardBytes(ClipboardBytes& bytes) {
    bytes.Clear();
    if (!window) return CLIPBOARD_NO_TEXT;
    ConsoleLockAtDepthOne lock;
    if (ownClipboardText) return CLIPBOARD_OWN_TEXT;
    return UseClipboardBytes([&](const char* data, size_t length) { return bytes.Assign(data, length); },
                             SIZE_MAX, [&](char* data, size_t length) { bytes.Adopt(data, length); });
}

bool CConsole::SetClipboardBytes(std::string& utf8) {
    if (!window) return true;
    std::unique_ptr<OwnClipboardText> owned;
    try {
        owned.reset(new OwnClipboardText);
    } catch (const std::bad_alloc&) {
        return false;
    }
    owned->utf8.swap(utf8);
    ConsoleLockGuard lock;
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    // GTK keeps the bytes as they are (no copy) and lets go of the old text first.
    OwnClipboardText* text = owned.release();
    if (gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets,
                                    static_cast<guint>(count), ServeOwnClipboardText, ForgetOwnClipboardText,
                                    text))
        ownClipboardText = text;
    else
        delete text;
    gtk_target_table_free(targets, count);
    return true;
}

void CConsole::SetClipboardText(const wchar_t* text) {
    if (!window) return;
    WestringStore lines;
    try {
        lines.Push(new Westring(text ? text : L""));
    } catch (const std::bad_alloc&) {
        return;
    }
    std::string utf8;
    if (ClipboardBytesOfLines(lines, utf8)) SetClipboardBytes(utf8);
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
