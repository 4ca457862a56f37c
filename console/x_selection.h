#pragma once

// Receiving the text another client holds on the CLIPBOARD selection, over an X connection of our
// own. The toolkit's way of receiving it copies the bytes with an allocator that ends the program
// when memory is short; here every buffer is ours and checked, X errors come back as values, and an
// owner that stops answering is given up after a quiet time.

#include <cstddef>
#include <cstdint>
#include <functional>

// The received bytes, in one growing block of our own.
class SelectionBytes {
public:
    SelectionBytes() = default;
    ~SelectionBytes();
    SelectionBytes(const SelectionBytes&) = delete;
    SelectionBytes& operator=(const SelectionBytes&) = delete;

    const char* Data() const { return data; }
    size_t Size() const { return size; }
    void Clear() { size = 0; }
    // Empty, and the block given back.
    void Release();
    // The block (from malloc) handed to the caller; empty afterwards.
    char* Detach();
    // Room for at least this many bytes in all; false (the bytes unchanged) when memory is short.
    bool Reserve(size_t bytes);
    // False (the bytes unchanged) when memory is short.
    bool Append(const void* bytes, size_t length);
    // Reads the bytes from this offset on as Latin-1 and writes them as UTF-8 in their place.
    bool Latin1ToUtf8(size_t from = 0);

private:
    char* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
};

enum ForeignSelectionResult {
    FOREIGN_SELECTION_TEXT,       // the owner's text is in the bytes (as UTF-8, NUL bytes kept)
    FOREIGN_SELECTION_NO_TEXT,    // no owner, no text form, an X error, or the owner went quiet
    FOREIGN_SELECTION_NO_MEMORY,  // the text did not fit in the memory left: the bytes are empty
    FOREIGN_SELECTION_STOPPED,    // the stop test answered true (Esc, Break): the bytes are empty
    FOREIGN_SELECTION_TOO_LONG,   // more than maxBytes came: the rest was not asked for, the bytes are empty
};

// Asks the owner of the CLIPBOARD selection on the display (a name as DISPLAY gives it) for its text:
// UTF8_STRING first, then STRING and TEXT as the toolkit's text request does (Latin-1 turned into
// UTF-8). Large texts arrive in INCR steps, each step read by its own type. Gives up when the owner
// sends nothing for quietMs, and asks stopped (when given) at each piece and at least every 100 ms
// of waiting. When memory runs out the rest is taken from the owner and dropped for a bounded time
// and number of bytes only. Meant for a selection owned by another process: the call blocks until
// the owner answers, the stop test answers true, or one of the bounds is met.
ForeignSelectionResult ReadForeignClipboard(const char* display, SelectionBytes& bytes, int quietMs = 5000,
                                            const std::function<bool()>& stopped = nullptr,
                                            size_t maxBytes = SIZE_MAX);
