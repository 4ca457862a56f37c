// Another client's text on the CLIPBOARD selection, received by the console (x_selection.h). The
// other client is xclip, which serves a file's bytes as they are (INCR steps for large ones).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../../foundation/address_space_cap.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/key_codes.h"
#include "console/x_selection.h"
#include "foundation/break_flag.h"
#include "foundation/clipboard_hook.h"
#include "foundation/string_collections.h"

namespace {

bool WaitUntil(bool (*condition)(), int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The selection has an owner, and it is no window of this process.
bool ForeignOwner() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool owned = false;
    if (!xcb_connection_has_error(c)) {
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_WINDOW_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(c);
    if (!owned) return false;
    ConsoleLockGuard lock;
    // GDK knows a client's window that asked for our text as a foreign one.
    GdkWindow* window = gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD);
    return window == nullptr || gdk_window_get_window_type(window) == GDK_WINDOW_FOREIGN;
}

bool OwnOwner() {
    std::string utf8 = "ours";
    Console->SetClipboardBytes(utf8);
    ConsoleLockGuard lock;
    return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
}

// An owner of our own that misbehaves, in a child process: it answers UTF8_STRING only.
enum OwnerMode {
    OWNER_ENDLESS,      // INCR pieces of 256 KB that never end (it goes quiet after 256 MB)
    OWNER_APPENDING,    // no INCR, and then it goes on appending 64 KB to the property for 20 s
    OWNER_TYPE_SWITCH,  // INCR: "h\u00e9" as UTF8_STRING, then "\xe9t\xe9" as STRING (Latin-1)
};

xcb_atom_t AtomOf(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return atom;
}

[[noreturn]] void ServeAsOwner(OwnerMode mode) {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c)) _exit(1);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const xcb_atom_t clipboard = AtomOf(c, "CLIPBOARD"), utf8 = AtomOf(c, "UTF8_STRING"),
                     incr = AtomOf(c, "INCR");
    xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
    xcb_flush(c);
    const std::string piece(256 * 1024, 'x');
    xcb_window_t requestor = XCB_WINDOW_NONE;
    xcb_atom_t property = XCB_ATOM_NONE;
    size_t sent = 0;
    int pieces = 0;
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        const uint8_t kind = event->response_type & 0x7F;
        if (kind == XCB_SELECTION_REQUEST) {
            const auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
            xcb_selection_notify_event_t notify = {};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property =
                request->target == utf8 ? request->property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
            requestor = request->requestor;
            property = request->property;
            if (notify.property != XCB_ATOM_NONE && mode == OWNER_APPENDING) {
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8, 65536,
                                    piece.data());
            } else if (notify.property != XCB_ATOM_NONE) {
                const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &mask);
                const uint32_t size = 1000;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, incr, 32, 1, &size);
            }
            xcb_send_event(c, 0, request->requestor, 0, reinterpret_cast<const char*>(&notify));
            xcb_flush(c);
            if (notify.property != XCB_ATOM_NONE && mode == OWNER_APPENDING) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (std::chrono::steady_clock::now() < end && !xcb_connection_has_error(c)) {
                    xcb_change_property(c, XCB_PROP_MODE_APPEND, requestor, property, utf8, 8, 65536,
                                        piece.data());
                    xcb_flush(c);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    while (xcb_generic_event_t* other = xcb_poll_for_event(c)) free(other);
                }
            }
        } else if (kind == XCB_PROPERTY_NOTIFY) {
            const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (change->window == requestor && change->atom == property &&
                change->state == XCB_PROPERTY_DELETE) {
                if (mode == OWNER_ENDLESS && sent < 256u * 1024 * 1024) {
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, utf8, 8,
                                        static_cast<uint32_t>(piece.size()), piece.data());
                    sent += piece.size();
                } else if (mode == OWNER_TYPE_SWITCH && pieces < 3) {
                    const char* texts[] = {"h\xC3\xA9", "\xE9t\xE9", ""};
                    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property,
                                        pieces == 0 ? utf8 : static_cast<xcb_atom_t>(XCB_ATOM_STRING), 8,
                                        static_cast<uint32_t>(strlen(texts[pieces])), texts[pieces]);
                    ++pieces;
                }
                xcb_flush(c);
            }
        }
        free(event);
    }
    _exit(0);
}

class MisbehavingOwner {
public:
    explicit MisbehavingOwner(OwnerMode mode) {
        if (!WaitUntil(OwnOwner, 10000)) return;
        pid = fork();
        if (pid == 0) ServeAsOwner(mode);
        owns = pid > 0 && WaitUntil(ForeignOwner, 20000);
    }
    ~MisbehavingOwner() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    bool Owns() const { return owns; }

private:
    pid_t pid = 0;
    bool owns = false;
};

// The read of the selection in a child, given up (killed) after timeoutS: the exit status, or -1.
int ReadInChild(int (*read)(const char* display), int timeoutS) {
    const char* display = getenv("DISPLAY");
    if (!display) return -2;
    const pid_t child = fork();
    if (child == 0) _exit(read(display));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutS);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
}

// xclip holding a file's bytes on the CLIPBOARD selection, in the foreground, until it is ended.
class OtherClient {
public:
    explicit OtherClient(const std::string& bytes, const char* target = "UTF8_STRING")
        : path("/tmp/yv-foreign-clipboard-" + std::to_string(getpid())) {
        {
            std::ofstream out(path, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // The program's own text first (which also ends an earlier owner's hold), so that xclip's
        // taking of the selection can be seen.
        if (!WaitUntil(OwnOwner, 10000)) return;
        pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", path.c_str(),
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        owns = pid > 0 && WaitUntil(ForeignOwner, 20000);
    }
    ~OtherClient() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            kill(pid, SIGCONT);
            waitpid(pid, nullptr, 0);
        }
        unlink(path.c_str());
    }
    bool Owns() const { return owns; }
    void Stop() { kill(pid, SIGSTOP); }
    void End() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }

private:
    std::string path;
    pid_t pid = 0;
    bool owns = false;
};

// The console's read of the selection. The toolkit learns that the program's own text was replaced
// when its loop gets to the event: until then the console answers that the text is its own.
ClipboardReadResult ReadSelection(WestringStore& lines) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    ClipboardReadResult result;
    while ((result = Console->ReadClipboardLines(lines)) == CLIPBOARD_OWN_TEXT &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return result;
}

bool HaveXclip() {
    return system("command -v xclip >/dev/null 2>&1") == 0;
}

// Lines of the given width, some holding a NUL, and bytes that are no UTF-8.
std::string TextOfLines(size_t bytes, size_t width) {
    std::string text;
    text.reserve(bytes + width);
    for (size_t i = 0; text.size() < bytes; ++i) {
        std::string line(width, static_cast<char>('a' + i % 26));
        if (i % 7 == 3) line[width / 2] = '\0';
        if (i % 11 == 5) line[1] = '\xFF';
        text += line + "\n";
    }
    return text;
}

TEST(ForeignClipboardTest, AnotherClientsTextsArriveByteForByte) {
    ASSERT_NE(Console, nullptr);
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one line", "hello"},
        {"NUL bytes and an empty last line", std::string("a\0b\n\0\n\nz\n", 9)},
        {"UTF-8 and invalid bytes", "\xC3\xA9t\xC3\xA9\n\xE2\x82\xAC \xFE\xFF\n\xC3"},
        {"read in several pieces (200 KB)", TextOfLines(200 * 1024, 70)},
        {"received in INCR steps (8 MB)", TextOfLines(8 * 1024 * 1024, 80)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OtherClient other(c.bytes);
        ASSERT_TRUE(other.Owns()) << "xclip did not take the selection";
        WestringStore lines;
        ASSERT_EQ(ReadSelection(lines), CLIPBOARD_NEW_TEXT);
        std::string back;
        ASSERT_TRUE(ClipboardBytesOfLines(lines, back));
        EXPECT_EQ(back.size(), c.bytes.size());
        EXPECT_TRUE(back == c.bytes);
    }
}

// A client that read the program's own text left a window GDK knows, and the next client's window
// may come back under its number: that owner is still another client, and an image it offers is no
// text (xclip answers every target with its bytes).
TEST(ForeignClipboardTest, AnOwnerUnderTheNumberOfAWindowThatReadOursIsAnotherClient) {
    ASSERT_NE(Console, nullptr);
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
    ASSERT_TRUE(WaitUntil(OwnOwner, 10000));
    ASSERT_EQ(system("xclip -o -selection clipboard >/dev/null 2>&1"), 0);
    OtherClient other("pixels", "image/png");
    ASSERT_TRUE(other.Owns()) << "xclip did not take the selection";
    WestringStore lines;
    EXPECT_NE(ReadSelection(lines), CLIPBOARD_NEW_TEXT);
    EXPECT_EQ(lines.Count(), 0);
}

// An owner that answers without INCR and goes on appending to the property: the text is what the
// first reply said it was (what it had put by then), and the read ends. Pieces of INCR in two types are each
// read by their own.
TEST(ForeignClipboardTest, AnOwnerChangingItsAnswerGetsWhatItFirstSaid) {
    ASSERT_NE(Console, nullptr);
    {
        MisbehavingOwner owner(OWNER_APPENDING);
        ASSERT_TRUE(owner.Owns());
        const int status = ReadInChild(
            [](const char* display) {
                SelectionBytes bytes;
                if (ReadForeignClipboard(display, bytes) != FOREIGN_SELECTION_TEXT) return 10;
                // What the owner had put when the first piece was read: whole appends of its 64 KB.
                const std::string got(bytes.Data(), bytes.Size());
                return got.size() >= 65536 && got.size() % 65536 == 0 && got == std::string(got.size(), 'x')
                           ? 0
                           : 11;
            },
            15);
        EXPECT_EQ(status, 0) << "-1: the read did not end";
    }
    {
        MisbehavingOwner owner(OWNER_TYPE_SWITCH);
        ASSERT_TRUE(owner.Owns());
        const char* display = getenv("DISPLAY");
        ASSERT_NE(display, nullptr);
        SelectionBytes bytes;
        ASSERT_EQ(ReadForeignClipboard(display, bytes), FOREIGN_SELECTION_TEXT);
        EXPECT_EQ(std::string(bytes.Data(), bytes.Size()), "h\xC3\xA9\xC3\xA9t\xC3\xA9");
    }
}

// The receive is an interruptible job: an Esc in the console's queue or the Break key ends an INCR
// transfer that never ends, soon, with nothing read.
TEST(ForeignClipboardTest, EscOrBreakEndsAReceiveThatGoesOn) {
    ASSERT_NE(Console, nullptr);
    for (bool useBreak : {false, true}) {
        SCOPED_TRACE(useBreak ? "Break" : "Esc");
        MisbehavingOwner owner(OWNER_ENDLESS);
        ASSERT_TRUE(owner.Owns());
        std::atomic<bool> done{false};
        std::chrono::steady_clock::time_point pressed;
        std::thread presser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            pressed = std::chrono::steady_clock::now();
            if (!useBreak) {
                Console->PushKey(KEYCODE_ESC);
                return;
            }
            // As the key handler does: only a running job takes the Break.
            while (!done) {
                int running = 1;
                if (BreakFlag.compare_exchange_strong(running, 2)) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        WestringStore lines;
        const ClipboardReadResult result = ReadSelection(lines);
        const auto ended = std::chrono::steady_clock::now();
        done = true;
        presser.join();
        EXPECT_EQ(result, CLIPBOARD_STOPPED);
        EXPECT_EQ(lines.Count(), 0);
        EXPECT_LT(ended - pressed, std::chrono::seconds(10));
        EXPECT_EQ(BreakFlag.load(), 0);
        EXPECT_FALSE(Console->EscPressed()) << "the Esc stays queued";
    }
}

// A reader that takes at most so many bytes (the command line, one-line fields) has a longer text
// refused as soon as that many have come, without the rest: even an INCR transfer that never ends.
TEST(ForeignClipboardTest, AReadOfLimitedLengthEndsOnceTheTextIsLonger) {
    ASSERT_NE(Console, nullptr);
    const size_t kLimit = 4 * 511 + 2;
    if (HaveXclip()) {
        for (size_t size : {kLimit, kLimit + 1}) {
            SCOPED_TRACE(size);
            OtherClient other(std::string(size, 'a'));
            ASSERT_TRUE(other.Owns());
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            WestringStore lines;
            ClipboardReadResult result;
            while ((result = Console->ReadClipboardLines(lines, kLimit)) == CLIPBOARD_OWN_TEXT &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(result, size <= kLimit ? CLIPBOARD_NEW_TEXT : CLIPBOARD_TOO_LONG);
            EXPECT_EQ(lines.Count(), size <= kLimit ? 1 : 0);
        }
    }
    MisbehavingOwner owner(OWNER_ENDLESS);
    ASSERT_TRUE(owner.Owns());
    const auto start = std::chrono::steady_clock::now();
    WestringStore lines;
    ClipboardReadResult result;
    while ((result = Console->ReadClipboardLines(lines, kLimit)) == CLIPBOARD_OWN_TEXT &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result, CLIPBOARD_TOO_LONG);
    EXPECT_EQ(lines.Count(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// An owner that never answers, or one that is gone, ends the read in a bounded time with no text.
TEST(ForeignClipboardTest, ASilentOrDeadOwnerEndsTheReadSoon) {
    ASSERT_NE(Console, nullptr);
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
    for (bool dead : {false, true}) {
        SCOPED_TRACE(dead ? "dead owner" : "silent owner");
        OtherClient other("text");
        ASSERT_TRUE(other.Owns());
        if (dead)
            other.End();
        else
            other.Stop();
        const auto start = std::chrono::steady_clock::now();
        WestringStore lines;
        EXPECT_EQ(ReadSelection(lines), CLIPBOARD_EMPTY);
        EXPECT_EQ(lines.Count(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

// In a child whose address space cannot hold the text: the receiving fails with "no memory"
// instead of ending the process, and takes the rest of the text from the owner all the same (the
// next child, with room for the bytes, gets them whole from the same owner). The sanitizer's allocator ends
// the process instead of failing an allocation, so this runs only in a build without it.
TEST(ForeignClipboardTest, ATextTooBigForTheMemoryLeftIsNoMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs an allocator that fails, not the sanitizer's";
#else
    if (!HaveXclip()) GTEST_SKIP() << "xclip is not installed";
    const size_t kBytes = 100 * 1024 * 1024;
    const std::string text = TextOfLines(kBytes, 80);
    OtherClient other(text);
    ASSERT_TRUE(other.Owns());
    const char* display = getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    for (size_t room : {kBytes / 2, kBytes * 2}) {
        SCOPED_TRACE(room);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlim_t unbounded = 0;
            if (!CapAddressSpace(room, &unbounded)) _exit(11);
            SelectionBytes bytes;
            ForeignSelectionResult result = ReadForeignClipboard(display, bytes);
            // With room for the bytes, the lines made of them (four bytes a character) do not fit.
            bool linesMade = false;
            if (result == FOREIGN_SELECTION_TEXT) {
                WestringStore lines;
                linesMade = AppendUtf8Lines(bytes.Data(), bytes.Size(), lines);
            }
            if (!RestoreAddressSpace(unbounded)) _exit(11);
            if (room < kBytes) _exit(result == FOREIGN_SELECTION_NO_MEMORY ? 0 : 12);
            if (result != FOREIGN_SELECTION_TEXT) _exit(20 + result);
            if (bytes.Size() != text.size()) _exit(14);
            _exit(linesMade ? 15 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
#endif
}

}  // namespace
