#include "console/x_selection.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// One property read asks for this many bytes at most, so that no reply of the server needs a
// large block of its own, while an owner's piece of megabytes costs few round trips.
const uint32_t kChunkBytes = 1024 * 1024;
// A wait looks at the stop test at least this often.
const int kStopPollMs = 100;
// Once our block could not grow, the rest is taken from the owner and dropped, so that it is not
// left in the middle of a transfer; an owner that goes on beyond these bounds is left.
const size_t kDrainBytes = 256u * 1024 * 1024;
const int kDrainMs = 5000;

enum StepResult { STEP_DONE, STEP_REFUSED, STEP_FAILED, STEP_NO_MEMORY, STEP_STOPPED, STEP_TOO_LONG };

class Connection {
public:
    explicit Connection(const char* display) : c(xcb_connect(display, &screenNumber)) {}
    ~Connection() {
        if (c) xcb_disconnect(c);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Broken() const { return !c || xcb_connection_has_error(c) != 0; }
    bool OutOfMemory() const { return c && xcb_connection_has_error(c) == XCB_CONN_CLOSED_MEM_INSUFFICIENT; }

    xcb_connection_t* c;
    int screenNumber = 0;
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

class Receiver {
public:
    Receiver(Connection& connection, SelectionBytes& bytes, int quietMs, const std::function<bool()>& stopped,
             size_t maxBytes)
        : connection(connection),
          c(connection.c),
          bytes(bytes),
          quietMs(quietMs),
          stopped(stopped),
          maxBytes(maxBytes) {}

    bool Open() {
        const xcb_setup_t* setup = xcb_get_setup(c);
        if (!setup) return false;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < connection.screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        if (screens.rem <= 0) return false;
        window = xcb_generate_id(c);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_generic_error_t* error = xcb_request_check(
            c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                                         XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                                         &events));
        if (error) {
            free(error);
            return false;
        }
        clipboard = Intern(c, "CLIPBOARD");
        utf8String = Intern(c, "UTF8_STRING");
        text = Intern(c, "TEXT");
        compoundText = Intern(c, "COMPOUND_TEXT");
        incr = Intern(c, "INCR");
        property = Intern(c, "YV_SELECTION");
        return !connection.Broken() && clipboard && utf8String && text && compoundText && incr && property;
    }

    bool HasOwner() {
        xcb_get_selection_owner_reply_t* reply =
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr);
        const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
        free(reply);
        return owned;
    }

    // Asks for the selection in one target form and receives it.
    StepResult Convert(xcb_atom_t target) {
        bytes.Clear();
        totalReceived = 0;
        xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
        xcb_flush(c);
        xcb_atom_t replied = XCB_ATOM_NONE;
        StepResult result = WaitFor([&](xcb_generic_event_t* event) {
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) return false;
            const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
            if (notify->requestor != window || notify->selection != clipboard) return false;
            replied = notify->property;
            return true;
        });
        if (result != STEP_DONE) return Ended(result);
        if (replied == XCB_ATOM_NONE) return STEP_REFUSED;
        size_t received = 0;
        result = ReadProperty(received);
        if (result != STEP_DONE) return Ended(result);
        if (type != incr) return outOfMemory ? Ended(STEP_NO_MEMORY) : AcceptPiece(0);
        // Step by step: the owner writes the next piece each time the property is deleted (the read
        // above did that), and an empty piece ends the text. The INCR value, a lower bound of the
        // size, is not used: an owner's claim reserves nothing. Each piece is read by its own type.
        bytes.Clear();
        totalReceived = 0;
        for (;;) {
            result = WaitFor([&](xcb_generic_event_t* event) {
                if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
                const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
                return notify->window == window && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (result != STEP_DONE) return Ended(result);
            const size_t pieceStart = bytes.Size();
            result = ReadProperty(received);
            if (result != STEP_DONE) return Ended(result);
            if (received == 0) break;
            if (outOfMemory) continue;
            // A piece of no text form ends the transfer: the owner is not asked again.
            result = AcceptPiece(pieceStart);
            if (result != STEP_DONE) return Ended(result == STEP_REFUSED ? STEP_FAILED : result);
        }
        return outOfMemory ? Ended(STEP_NO_MEMORY) : STEP_DONE;
    }

private:
    // The transfer ends without a text: the bytes are given back.
    StepResult Ended(StepResult result) {
        bytes.Release();
        if (result == STEP_FAILED && (outOfMemory || connection.OutOfMemory())) return STEP_NO_MEMORY;
        return result;
    }

    bool Stopped() { return stopped && stopped(); }

    // Once memory ran out: the drop of what still comes has had its time or its bytes.
    bool DrainSpent() const {
        return outOfMemory && (drained >= kDrainBytes || std::chrono::steady_clock::now() >= drainEnd);
    }

    // The bytes from pieceStart on, of the last property read, as UTF-8: UTF-8 as it is, Latin-1
    // widened, compound text only when it is plain Latin-1 (no escape sequence to switch the
    // character set).
    StepResult AcceptPiece(size_t pieceStart) {
        if (bytes.Size() == pieceStart) return STEP_DONE;
        if (format != 8) return STEP_REFUSED;
        if (type == utf8String) return STEP_DONE;
        const bool latin1 =
            type == XCB_ATOM_STRING ||
            (type == compoundText && !memchr(bytes.Data() + pieceStart, 0x1B, bytes.Size() - pieceStart));
        if (!latin1) return STEP_REFUSED;
        if (!bytes.Latin1ToUtf8(pieceStart)) return Ended(STEP_NO_MEMORY);
        if (bytes.Size() > maxBytes) return Ended(STEP_TOO_LONG);
        return STEP_DONE;
    }

    // Appends the property's value to the bytes in pieces of kChunkBytes and deletes it. The value
    // is read up to the length the first reply gave, never further: an owner that goes on
    // appending to it does not keep the read going.
    StepResult ReadProperty(size_t& received) {
        received = 0;
        uint32_t offset = 0;
        size_t total = 0;
        for (bool first = true;; first = false) {
            if (Stopped()) return STEP_STOPPED;
            if (DrainSpent()) return STEP_NO_MEMORY;
            // Our own block grows first: when memory is short it is our allocation that fails. The
            // rest of the text is then still taken from the owner, for a while, and dropped.
            if (!outOfMemory &&
                (bytes.Size() > SIZE_MAX - kChunkBytes || !bytes.Reserve(bytes.Size() + kChunkBytes))) {
                outOfMemory = true;
                bytes.Release();
                drainEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
            }
            uint32_t longs = kChunkBytes / 4;
            if (!first && (total - received + 3) / 4 < longs)
                longs = static_cast<uint32_t>((total - received + 3) / 4);
            xcb_get_property_reply_t* reply = xcb_get_property_reply(
                c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, offset, longs),
                nullptr);
            if (!reply) return STEP_FAILED;
            const int length = xcb_get_property_value_length(reply);
            if (first) {
                type = reply->type;
                format = reply->format;
                total = static_cast<size_t>(length > 0 ? length : 0) + reply->bytes_after;
            }
            const uint32_t after = reply->bytes_after;
            size_t taken = length > 0 ? static_cast<size_t>(length) : 0;
            if (taken > total - received) taken = total - received;
            if (taken > 0) {
                received += taken;
                totalReceived += taken;
                if (outOfMemory)
                    drained += taken;
                else
                    bytes.Append(xcb_get_property_value(reply), taken);
            }
            free(reply);
            if (totalReceived > maxBytes) return STEP_TOO_LONG;
            if (after == 0 || length <= 0) return STEP_DONE;
            if (received >= total) {
                // The owner made the value longer meanwhile: what it had at first is the text.
                xcb_delete_property(c, window, property);
                xcb_flush(c);
                return STEP_DONE;
            }
            offset += static_cast<uint32_t>(length) / 4;
        }
    }

    // Waits for the event the test picks, up to quietMs (the others are dropped); STEP_DONE when it
    // came. The stop test is asked at least every kStopPollMs.
    StepResult WaitFor(const std::function<bool(xcb_generic_event_t*)>& wanted) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(quietMs);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                const bool found = wanted(event);
                free(event);
                if (found) return STEP_DONE;
            }
            if (connection.Broken()) return STEP_FAILED;
            if (Stopped()) return STEP_STOPPED;
            if (DrainSpent()) return STEP_NO_MEMORY;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0) return STEP_FAILED;
            pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left < kStopPollMs ? left : kStopPollMs));
        }
    }

public:
    xcb_atom_t Utf8String() const { return utf8String; }
    xcb_atom_t Text() const { return text; }

private:
    Connection& connection;
    xcb_connection_t* c;
    SelectionBytes& bytes;
    const int quietMs;
    const std::function<bool()>& stopped;
    const size_t maxBytes;
    xcb_window_t window = XCB_WINDOW_NONE;
    xcb_atom_t clipboard = XCB_ATOM_NONE, utf8String = XCB_ATOM_NONE, text = XCB_ATOM_NONE;
    xcb_atom_t compoundText = XCB_ATOM_NONE, incr = XCB_ATOM_NONE, property = XCB_ATOM_NONE;
    // Of the last property read.
    xcb_atom_t type = XCB_ATOM_NONE;
    uint8_t format = 0;
    // Our block could not grow: what still comes is dropped.
    bool outOfMemory = false;
    std::chrono::steady_clock::time_point drainEnd;
    size_t drained = 0;
    // Of the text of this target so far, as the owner sent it.
    size_t totalReceived = 0;
};

}  // namespace

SelectionBytes::~SelectionBytes() {
    free(data);
}

void SelectionBytes::Release() {
    free(data);
    data = nullptr;
    size = capacity = 0;
}

char* SelectionBytes::Detach() {
    char* block = data;
    data = nullptr;
    size = capacity = 0;
    return block;
}

bool SelectionBytes::Reserve(size_t bytes) {
    if (bytes <= capacity) return true;
    // Half as much again, so that many small steps cost linear time; the exact size when that is
    // too much.
    size_t grown = capacity + capacity / 2;
    if (grown < bytes) grown = bytes;
    char* moved = static_cast<char*>(realloc(data, grown));
    if (!moved && grown > bytes) moved = static_cast<char*>(realloc(data, grown = bytes));
    if (!moved) return false;
    data = moved;
    capacity = grown;
    return true;
}

bool SelectionBytes::Append(const void* bytes, size_t length) {
    if (length == 0) return true;
    if (size > SIZE_MAX - length || !Reserve(size + length)) return false;
    memcpy(data + size, bytes, length);
    size += length;
    return true;
}

bool SelectionBytes::Latin1ToUtf8(size_t from) {
    size_t high = 0;
    for (size_t i = from; i < size; ++i) high += static_cast<unsigned char>(data[i]) >= 0x80;
    if (high == 0) return true;
    if (size > SIZE_MAX - high || !Reserve(size + high)) return false;
    // From the back, so that every byte is read before its place is written.
    size_t out = size + high;
    for (size_t i = size; i-- > from;) {
        const unsigned char b = static_cast<unsigned char>(data[i]);
        if (b < 0x80) {
            data[--out] = static_cast<char>(b);
        } else {
            data[--out] = static_cast<char>(0x80 | (b & 0x3F));
            data[--out] = static_cast<char>(0xC0 | b >> 6);
        }
    }
    size += high;
    return true;
}

ForeignSelectionResult ReadForeignClipboard(const char* display, SelectionBytes& bytes, int quietMs,
                                            const std::function<bool()>& stopped, size_t maxBytes) {
    bytes.Clear();
    Connection connection(display);
    if (connection.Broken())
        return connection.OutOfMemory() ? FOREIGN_SELECTION_NO_MEMORY : FOREIGN_SELECTION_NO_TEXT;
    Receiver receiver(connection, bytes, quietMs, stopped, maxBytes);
    if (!receiver.Open() || !receiver.HasOwner())
        return connection.OutOfMemory() ? FOREIGN_SELECTION_NO_MEMORY : FOREIGN_SELECTION_NO_TEXT;
    for (xcb_atom_t target :
         {receiver.Utf8String(), static_cast<xcb_atom_t>(XCB_ATOM_STRING), receiver.Text()}) {
        switch (receiver.Convert(target)) {
            case STEP_DONE:
                return FOREIGN_SELECTION_TEXT;
            case STEP_NO_MEMORY:
                return FOREIGN_SELECTION_NO_MEMORY;
            case STEP_STOPPED:
                return FOREIGN_SELECTION_STOPPED;
            case STEP_TOO_LONG:
                return FOREIGN_SELECTION_TOO_LONG;
            case STEP_FAILED:
                // An owner that went quiet is not asked again.
                return FOREIGN_SELECTION_NO_TEXT;
            case STEP_REFUSED:
                break;
        }
    }
    bytes.Clear();
    return FOREIGN_SELECTION_NO_TEXT;
}
