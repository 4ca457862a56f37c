// Another client's text on the CLIPBOARD selection, received by the console (x_selection.h). The
// other client is xclip, which serves a file's bytes as they are (INCR steps for large ones).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtkmm.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "../../foundation/address_space_cap.h"
#include "console/console.h"
#include "console/console_lock.h"
#include "console/x_selection.h"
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
    return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) == nullptr;
}

bool OwnOwner() {
    std::string utf8 = "ours";
    Console->SetClipboardBytes(utf8);
    ConsoleLockGuard lock;
    return gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr;
}

// xclip holding a file's bytes on the CLIPBOARD selection, in the foreground, until it is ended.
class OtherClient {
public:
    explicit OtherClient(const std::string& bytes)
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
            execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-i", path.c_str(),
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
        EXPECT_EQ(ReadSelection(lines), CLIPBOARD_NO_TEXT);
        EXPECT_EQ(lines.Count(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(12));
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
