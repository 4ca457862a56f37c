#include "console/console_window.h"

#include <fcntl.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_lock.h"
#include "foundation/clipboard_hook.h"
#include "foundation/string_collections.h"
#include "foundation/westring.h"

// Two functions of GDK's X11 back end; its header drags Xlib's macros into C++ code.
extern "C" unsigned long gdk_x11_drawable_get_xid(GdkDrawable* drawable);
extern "C" unsigned long gdk_x11_get_xatom_by_name(const gchar* name);

namespace {

bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

int RunCommand(const std::string& command) {
    return system(command.c_str());
}

// The toolkit keeps its caches for the life of the process: no leak report for it.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}

// Each test runs in a process of its own, and several run at once: a private X server keeps their
// windows, pointers and pixels apart. Answers the server's pid, 0 when none could be started.
pid_t StartPrivateXServer() {
    // Process ids are unique among running processes, and so are display numbers made from them.
    std::string display = ":" + std::to_string(1000 + getpid());
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1280x1024x24", "-dpi", "96", "-nolisten",
               "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return 0;
    std::string socketPath = "/tmp/.X11-unix/X" + display.substr(1);
    bool ready = WaitFor(
        [&] { return waitpid(pid, nullptr, WNOHANG) == 0 && access(socketPath.c_str(), F_OK) == 0; }, 10000);
    if (!ready) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return 0;
    }
    setenv("DISPLAY", display.c_str(), 1);
    return pid;
}

// One toolkit and one console for the whole program, as in the real one.
class ConsoleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server = StartPrivateXServer();
        InstallConsoleLockAsGdkLock();
        static int argc = 1;
        static char name[] = "test_console_display";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        kit.reset(new Gtk::Main(argc, argv));
        dumpPath = "/tmp/yv-console-dump-" + std::to_string(getpid());
        setenv("YV_SCREEN_DUMP", dumpPath.c_str(), 1);
        console.reset(new CConsole());
        unsetenv("YV_SCREEN_DUMP");
        Console = console.get();
    }
    void TearDown() override {
        Console = nullptr;
        console.reset();
        kit.reset();
        unlink(dumpPath.c_str());
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }
    pid_t server = 0;
    static std::string dumpPath;
    static std::unique_ptr<Gtk::Main> kit;
    static std::unique_ptr<CConsole> console;
};

std::unique_ptr<Gtk::Main> ConsoleEnvironment::kit;
std::unique_ptr<CConsole> ConsoleEnvironment::console;
std::string ConsoleEnvironment::dumpPath;

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ConsoleEnvironment);

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        console = ConsoleEnvironment::console.get();
        ASSERT_TRUE(WaitFor([&] { return Mapped(); })) << "the window was never shown";
        ConsoleCore::TEvent drained;
        while (console->PopEvent(&drained, 0)) continue;
        console->SetSelectableArea(0, 0, 0, 0);
    }

    bool Mapped() {
        ConsoleLockGuard lock;
        Glib::RefPtr<Gdk::Window> window = console->Window()->get_window();
        return window && window->is_viewable();
    }

    unsigned long WindowId() {
        ConsoleLockGuard lock;
        return gdk_x11_drawable_get_xid(GDK_DRAWABLE(console->Window()->get_window()->gobj()));
    }

    // The pixel at (x, y) of the window as the X server shows it.
    bool ReadPixel(int x, int y, int* red, int* green, int* blue) {
        ConsoleLockGuard lock;
        Glib::RefPtr<Gdk::Window> window = console->Window()->get_window();
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(nullptr, window->gobj(), nullptr, x, y, 0, 0, 1, 1);
        if (!pixbuf) return false;
        const guchar* p = gdk_pixbuf_get_pixels(pixbuf);
        *red = p[0], *green = p[1], *blue = p[2];
        g_object_unref(pixbuf);
        return true;
    }

    // The pixels of the first width cells of a row as the X server shows them, RGB row after row.
    std::string GrabRow(int row, int widthInCells) {
        const int width = widthInCells * console->CellWidth(), ch = console->CellHeight();
        ConsoleLockGuard lock;
        GdkPixbuf* pixbuf = gdk_pixbuf_get_from_drawable(nullptr, console->Window()->get_window()->gobj(),
                                                         nullptr, 0, row * ch, 0, 0, width, ch);
        std::string pixels;
        if (pixbuf) {
            int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
            for (int y = 0; y < ch; y++)
                pixels.append(reinterpret_cast<const char*>(gdk_pixbuf_get_pixels(pixbuf)) + y * stride,
                              width * channels);
            g_object_unref(pixbuf);
        }
        return pixels;
    }

    KeyCode ReadKeySkippingStateChanges(MouseEvent* mouse, int timeoutMs) {
        KeyCode code;
        do code = ReadKey(mouse, timeoutMs);
        while (code == KEYCODE_SHIFTSTATE);
        return code;
    }

    CConsole* console;
    MouseEvent mouse;
};

TEST_F(ConsoleWindowTest, WindowIsTheCellGridOfTheFont) {
    // The cell size as the font gives it, measured independently of the console.
    int expectedWidth, expectedHeight;
    {
        ConsoleLockGuard lock;
        Glib::RefPtr<Pango::Context> context = console->Window()->create_pango_context();
        Pango::FontDescription description("DejaVu Sans Mono");
        description.set_size(12 * PANGO_SCALE);
        Pango::Rectangle logical = context->load_font(description)->get_glyph_logical_extents(65);
        expectedWidth = logical.get_width() / PANGO_SCALE;
        expectedHeight = logical.get_height() / PANGO_SCALE;
    }
    EXPECT_GT(expectedWidth, 0);
    EXPECT_EQ(console->CellWidth(), expectedWidth);
    EXPECT_EQ(console->CellHeight(), expectedHeight);
    int width = 0, height = 0;
    ASSERT_TRUE(WaitFor([&] {
        ConsoleLockGuard lock;
        console->Window()->get_window()->get_size(width, height);
        return width == 80 * expectedWidth && height == 25 * expectedHeight;
    })) << width
        << "x" << height;
}

TEST_F(ConsoleWindowTest, ACellInColour1FShowsThePalettesBlue) {
    console->FillRect(0, 0, 80, 25, 0x07);
    console->WriteText(10, 5, L"Blue ", 0x1F);
    const int x = 14 * console->CellWidth() + 1, y = 5 * console->CellHeight() + 1;  // inside the blank
    int red = -1, green = -1, blue = -1;
    const int expectedBlue = console->Palette(1).blue >> 8;
    EXPECT_TRUE(
        WaitFor([&] { return ReadPixel(x, y, &red, &green, &blue) && red == 0 && blue == expectedBlue; }));
    EXPECT_EQ(red, 0);
    EXPECT_EQ(green, 0);
    EXPECT_EQ(blue, console->Palette(1).blue >> 8);
    int outsideRed = -1, outsideGreen = -1, outsideBlue = -1;
    ASSERT_TRUE(ReadPixel(x + 2 * console->CellWidth(), y, &outsideRed, &outsideGreen, &outsideBlue));
    EXPECT_EQ(outsideBlue, 0);  // the next cell is black
    if (const char* shot = getenv("YV_SCREENSHOT")) RunCommand(std::string("import -window root ") + shot);
}

TEST_F(ConsoleWindowTest, RowsStayOnTheCellGridWhateverTheFontsDo) {
    console->FillRect(0, 0, 80, 25, 0x07);
    // A CJK glyph (wider than a cell), DEC graphics from a fallback font, and right-to-left letters:
    // each colour must start exactly at its own cell.
    const wchar_t* texts[] = {L"\u4E2Dx", L"\u240Bx", L"\u05D0\u05D1"};
    for (int i = 0; i < 3; i++) {
        console->WriteText(10, 2 + 2 * i, texts[i], 0x1F);
        console->SetAttributes(11, 2 + 2 * i, 1, 0x4F);
    }
    const int cw = console->CellWidth(), ch = console->CellHeight();
    for (int i = 0; i < 3; i++) {
        int y = (2 + 2 * i) * ch + 1;
        int red = -1, green = -1, blue = -1;
        // The second cell's red starts at its own left edge.
        EXPECT_TRUE(WaitFor([&] {
            return ReadPixel(11 * cw, y, &red, &green, &blue) && red > 0 && blue == 0;
        })) << i
            << ": " << red << "," << green << "," << blue;
        ASSERT_TRUE(ReadPixel(11 * cw - 1, y, &red, &green, &blue));
        EXPECT_EQ(red, 0) << i;  // and the first cell's blue reaches up to it
        EXPECT_GT(blue, 0) << i;
    }
    if (const char* shot = getenv("YV_SCREENSHOT_GRID"))
        RunCommand(std::string("import -window root ") + shot);
}

// Rows that the console's font covers take a quicker way than a text layout; both must give the
// same picture.
TEST_F(ConsoleWindowTest, QuickRowsLookLikeLaidOutRows) {
    console->FillRect(0, 0, 80, 25, 0x07);
    const wchar_t* text = L"Hello \u2502 w\u00F6rld \u2550\u2550 [x] 0123";
    for (int row : {8, 10}) {
        console->WriteText(0, row, text, 0x1F);
        console->SetAttributes(6, row, 3, 0x4E);
        console->SetAttributes(16, row, 4, 0x70);
    }
    console->WriteText(79, 10, L"\u0301", 0x07);  // a combining mark sends this row through the layout
    const int cw = console->CellWidth(), ch = console->CellHeight(), width = 30 * cw;
    std::string quick, laidOut;
    EXPECT_TRUE(WaitFor([&] {
        quick = GrabRow(8, 30);
        laidOut = GrabRow(10, 30);
        return !quick.empty() && quick == laidOut;
    }));
    EXPECT_EQ(quick.size(), static_cast<size_t>(width * ch * 3));
    if (const char* shot = getenv("YV_SCREENSHOT_QUICK"))
        RunCommand(std::string("import -window root ") + shot);
}

// A name holding a bidirectional or separator control: the whole row is drawn over what was there,
// as it would be on a blank row, with the control as a visible glyph in its own cell.
TEST_F(ConsoleWindowTest, ControlsInARowNeitherLeaveOldPixelsNorReorderIt) {
    const wchar_t* controls[] = {L"\u202E", L"\u2028", L"\u2029", L"\u200B", L"\u2067", L"\uFEFF", L"\u061C"};
    const std::wstring old(80, L'#');
    auto rowText = [](const wchar_t* control) {
        std::wstring text = std::wstring(L" x") + control + L"y.txt.exe       4096 15.12.26 10:00";
        text.resize(80, L' ');
        return text;
    };
    for (const wchar_t* control : controls) {
        console->FillRect(0, 0, 80, 25, 0x07);
        // Row 2: over old content in other colours, so every cell of it is repainted.
        console->WriteText(0, 2, old.c_str(), 0x4E);
        console->WriteText(0, 2, rowText(control).c_str(), 0x1F);
        // Row 4: the same row painted fresh over blanks of its colour.
        console->FillRect(0, 4, 80, 1, 0x1F);
        console->WriteText(0, 4, rowText(control).c_str(), 0x1F);
        // Row 6: the visible substitute itself in the control's cell, in the same order.
        console->WriteText(0, 6, old.c_str(), 0x4E);
        console->WriteText(0, 6, rowText(L"\uFFFD").c_str(), 0x1F);
        const unsigned code = static_cast<unsigned>(control[0]);
        EXPECT_TRUE(WaitFor([&] {
            std::string repainted = GrabRow(2, 80);
            return !repainted.empty() && repainted == GrabRow(4, 80);
        })) << "U+"
            << std::hex << code << ": the repainted row differs from the fresh one";
        EXPECT_TRUE(WaitFor([&] {
            std::string substitute = GrabRow(6, 80);
            return !substitute.empty() && substitute == GrabRow(4, 80);
        })) << "U+"
            << std::hex << code << ": not drawn as the visible substitute in its own cell";
    }
    if (const char* shot = getenv("YV_SCREENSHOT_CONTROLS"))
        RunCommand(std::string("import -window root ") + shot);
}

TEST_F(ConsoleWindowTest, TheCursorIsABarAtTheBottomOfItsCell) {
    console->FillRect(0, 0, 80, 25, 0x07);
    console->WriteText(3, 3, L" ", 0x1F);
    console->WriteText(5, 3, L" ", 0x70);
    const int cw = console->CellWidth(), ch = console->CellHeight();
    struct {
        int column;
        int level;  // white on a dark background, black on a light one
    } cases[] = {{3, 255}, {5, 0}};
    for (auto& c : cases) {
        console->SetCursorSize(15);
        console->SetCursorPos(c.column, 3);
        int red = -1, green = -1, blue = -1;
        int bar = ch * 15 / 100;
        EXPECT_TRUE(WaitFor([&] {
            return ReadPixel(c.column * cw + cw / 2, 4 * ch - 1, &red, &green, &blue) && red == c.level &&
                   blue == c.level;
        })) << c.column
            << ": " << red << "," << green << "," << blue;
        ASSERT_TRUE(ReadPixel(c.column * cw + cw / 2, 4 * ch - bar - 1, &red, &green, &blue));
        EXPECT_NE(red, c.level) << "the bar is only " << bar << " pixels high";
    }
    console->SetCursorSize(0);
}

TEST_F(ConsoleWindowTest, KeysSentToTheWindowReachReadKey) {
    struct {
        const char* keys;
        KeyCode expected;
    } cases[] = {{"F5", 0x1003F}, {"shift+F5", 0x30058}, {"ctrl+F5", 0x10062}, {"alt+x", 0x1002D},
                 {"a", 'a'},      {"ctrl+1", 0x40001}};
    for (auto& c : cases) {
        ASSERT_EQ(
            RunCommand("xdotool key --window " + std::to_string(WindowId()) + " " + c.keys + " 2>/dev/null"),
            0);
        EXPECT_EQ(ReadKeySkippingStateChanges(&mouse, 5000), c.expected) << c.keys;
    }
}

TEST_F(ConsoleWindowTest, TheCloseButtonGivesF10) {
    {
        ConsoleLockGuard lock;
        GdkEvent event = {};
        event.client.type = GDK_CLIENT_EVENT;
        event.client.window = console->Window()->get_window()->gobj();
        event.client.send_event = TRUE;
        event.client.message_type = gdk_atom_intern("WM_PROTOCOLS", FALSE);
        event.client.data_format = 32;
        event.client.data.l[0] = gdk_x11_get_xatom_by_name("WM_DELETE_WINDOW");
        event.client.data.l[1] = 0;  // CurrentTime
        ASSERT_TRUE(gdk_event_send_client_message(&event, WindowId()));
        gdk_flush();
    }
    EXPECT_EQ(ReadKeySkippingStateChanges(&mouse, 5000), 0x10044);
    EXPECT_TRUE(Mapped());  // the window stays; the program decides
}

TEST_F(ConsoleWindowTest, ADragSelectionReachesTheClipboard) {
    console->FillRect(0, 0, 80, 25, 0x07);
    console->WriteText(2, 3, L"ab", 0x07);
    console->WriteText(2, 4, L"cdef", 0x07);
    console->SetSelectableArea(0, 0, 80, 23);
    const int cw = console->CellWidth(), ch = console->CellHeight();
    std::string window = std::to_string(WindowId());
    auto at = [&](int column, int row) {
        return std::to_string(column * cw + cw / 2) + " " + std::to_string(row * ch + ch / 2);
    };
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + window + " " + at(2, 3) +
                         " mousedown 1 mousemove --window " + window + " " + at(4, 4) +
                         " mousemove --window " + window + " " + at(5, 4) + " mouseup 1"),
              0);
    EXPECT_EQ(ReadKeySkippingStateChanges(&mouse, 5000), KEYCODE_MOUSE);
    EXPECT_EQ(mouse.kind, MouseEvent::LeftRelease);
    Westring text;
    {
        // A caller that holds the console lock more than once must not hang the toolkit's wait.
        ConsoleLockGuard outer;
        ConsoleLockGuard inner;
        ASSERT_TRUE(console->GetClipboardText(text));
    }
    Estring utf8 = text.ToUtf8();
    EXPECT_STREQ(utf8.Data(), "ab\ncdef\n");
    EXPECT_FALSE(console->SelectionShown());
}

TEST_F(ConsoleWindowTest, TheFoundationsClipboardBridgeReachesTheSelection) {
    WestringStore out;
    out.Push(new Westring(L"first"));
    out.Push(new Westring(L"s\u00E9cond"));
    ASSERT_TRUE(PutClipboardLines(out));
    // The selection holds the text, and the bridge knows it for its own (nothing is read back).
    Westring text;
    {
        ConsoleLockGuard lock;
        ASSERT_TRUE(console->GetClipboardText(text));
    }
    EXPECT_STREQ(text.ToUtf8().Data(),
                 "first\ns\xC3\xA9"
                 "cond");
    WestringStore in;
    EXPECT_EQ(GetClipboardLines(in), CLIPBOARD_OWN_TEXT);
    EXPECT_EQ(in.Count(), 0);
}

TEST_F(ConsoleWindowTest, ScrollingMovesThePicture) {
    console->FillRect(0, 0, 80, 25, 0x07);
    const ColourAttr rows[] = {0x10, 0x20, 0x40, 0x60};  // blue, green, red, brown backgrounds
    for (int r = 0; r < 4; r++) console->FillRect(0, 10 + r, 20, 1, rows[r]);
    console->ScrollUp(0, 10, 20, 4, 1, 0x50);
    console->ScrollDown(0, 10, 20, 4, 2, 0x30);
    // Now: cyan, cyan, green, red.
    struct {
        int row, red, green, blue;
    } expected[] = {{10, 0, 127, 127}, {11, 0, 127, 127}, {12, 0, 127, 0}, {13, 127, 0, 0}};
    const int cw = console->CellWidth(), ch = console->CellHeight();
    for (auto& e : expected) {
        int red = -1, green = -1, blue = -1;
        EXPECT_TRUE(WaitFor([&] {
            return ReadPixel(5 * cw, e.row * ch + ch / 2, &red, &green, &blue) && red == e.red &&
                   green == e.green && blue == e.blue;
        })) << "row "
            << e.row << ": " << red << "," << green << "," << blue;
    }
}

TEST_F(ConsoleWindowTest, TheScreenDumpFollowsThePaints) {
    console->FillRect(0, 0, 80, 25, 0x07);
    console->WriteText(0, 0, L"dump \u2502 me", 0x1E);
    std::string dump;
    EXPECT_TRUE(WaitFor([&] {
        FILE* file = fopen(ConsoleEnvironment::dumpPath.c_str(), "r");
        if (!file) return false;
        char buffer[8192];
        size_t n = fread(buffer, 1, sizeof buffer, file);
        fclose(file);
        dump.assign(buffer, n);
        return dump.rfind("dump \xE2\x94\x82 me  ", 0) == 0;
    })) << dump.substr(0, 100);
    size_t colours = dump.find("\n\n");
    ASSERT_NE(colours, std::string::npos);
    EXPECT_EQ(dump.compare(colours + 2, 8, "1E1E1E1E"), 0);
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 25 + 1 + 25);
}

TEST_F(ConsoleWindowTest, TitleAndResize) {
    console->SetTitle(L"YV/L: /tmp/\u00E9");
    {
        ConsoleLockGuard lock;
        EXPECT_EQ(console->Window()->get_title(), "YV/L: /tmp/\u00E9");
    }
    ResizeConsole(30, 100);
    EXPECT_EQ(console->Columns(), 100);
    EXPECT_EQ(*console->CellAt(99, 29), MakeCell(' ', 7));
    int width = 0, height = 0;
    EXPECT_TRUE(WaitFor([&] {
        ConsoleLockGuard lock;
        console->Window()->get_window()->get_size(width, height);
        return width == 100 * console->CellWidth() && height == 30 * console->CellHeight();
    })) << width
        << "x" << height;
    console->WriteText(99, 29, L"z", 0x4F);  // paints into the new, larger picture
    int red = -1, green = -1, blue = -1;
    EXPECT_TRUE(WaitFor([&] {
        return ReadPixel(99 * console->CellWidth() + 1, 29 * console->CellHeight() + 1, &red, &green,
                         &blue) &&
               red == 127 && blue == 0;
    }));
    ResizeConsole(25, 80);
}

}  // namespace
