#include "console/typed_ahead.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The length of the UTF-8 sequence that starts with the byte, 0 for a byte that starts none.
size_t SequenceLength(unsigned char byte) {
    if (byte < 0x80) return 1;
    if (byte >= 0xC2 && byte <= 0xDF) return 2;
    if (byte >= 0xE0 && byte <= 0xEF) return 3;
    if (byte >= 0xF0 && byte <= 0xF4) return 4;
    return 0;
}

// Decodes one character at `at`; 0 when the bytes there are no whole, valid UTF-8 character.
uint32_t DecodeAt(const std::string& bytes, size_t at, size_t* length) {
    const unsigned char first = static_cast<unsigned char>(bytes[at]);
    const size_t n = SequenceLength(first);
    *length = n == 0 ? 1 : n;
    if (n == 0 || at + n > bytes.size()) return 0;
    if (n == 1) return first;
    uint32_t character = first & (0xFF >> (n + 1));
    for (size_t i = 1; i < n; i++) {
        const unsigned char next = static_cast<unsigned char>(bytes[at + i]);
        if ((next & 0xC0) != 0x80) {
            *length = i;
            return 0;
        }
        character = (character << 6) | (next & 0x3F);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (character < least[n] || character > 0x10FFFF || (character >= 0xD800 && character <= 0xDFFF))
        return 0;
    return character;
}

// The length of a key's escape sequence at `at` (ESC [ ... final, ESC O x, ESC and one byte).
size_t EscapeLength(const std::string& bytes, size_t at) {
    size_t i = at + 1;
    if (i >= bytes.size()) return 1;
    if (bytes[i] == '[') {
        for (i++; i < bytes.size(); i++) {
            const unsigned char byte = static_cast<unsigned char>(bytes[i]);
            if (byte >= 0x40 && byte <= 0x7E) return i - at + 1;
        }
        return bytes.size() - at;
    }
    if (bytes[i] == 'O' && i + 1 < bytes.size()) return 3;
    return 2;
}

KeyCode CharacterKey(uint32_t character) {
    return character > 0xFFFF ? static_cast<KeyCode>(KEYCODE_ASTRAL_CHARACTER | character)
                              : static_cast<KeyCode>(character);
}

// What ends a line for the terminal's line discipline: Enter (CR, or LF after ICRNL), Ctrl-J, and
// end of file and the signal keys, which end or flush it.
bool EndsLine(unsigned char byte) {
    return byte == '\r' || byte == '\n' || byte == 0x03 || byte == 0x04 || byte == 0x1A || byte == 0x1C;
}

// One line of the terminal's input: its bytes and the byte that ended it (0 for a line not ended).
struct TerminalLine {
    std::string bytes;
    unsigned char end = 0;
};

std::vector<TerminalLine> SplitLines(const std::string& stream) {
    std::vector<TerminalLine> lines(1);
    for (char c : stream) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (EndsLine(byte)) {
            lines.back().end = byte;
            lines.emplace_back();
        } else {
            lines.back().bytes.push_back(c);
        }
    }
    if (lines.back().bytes.empty()) lines.pop_back();  // nothing after the last line end
    return lines;
}

// A line's keys once edited as the line discipline edits (erase, line kill), and whether it is
// text: characters only, no cursor or function key, no Tab, no other control key.
struct EditedLine {
    std::vector<KeyCode> keys;
    bool text = true;
    bool operator==(const EditedLine& other) const { return keys == other.keys && text == other.text; }
};

EditedLine Edit(const std::string& bytes) {
    EditedLine line;
    for (size_t at = 0; at < bytes.size();) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at]);
        if (byte == 0x1B) {
            line.text = false;
            at += EscapeLength(bytes, at);
        } else if (byte == 0x7F || byte == 0x08) {
            if (!line.keys.empty()) line.keys.pop_back();
            at++;
        } else if (byte == 0x15) {
            line.keys.clear();
            at++;
        } else if (byte < 0x20) {
            line.text = false;
            at++;
        } else {
            size_t length = 1;
            const uint32_t character = DecodeAt(bytes, at, &length);
            if (character == 0)
                line.text = false;
            else
                line.keys.push_back(CharacterKey(character));
            at += length;
        }
    }
    return line;
}

// What is left of a line of text is the end of what was written: the command read its start.
bool ReadInPart(const EditedLine& written, const EditedLine& left) {
    return written.text && !left.keys.empty() && left.keys.size() < written.keys.size() &&
           std::equal(left.keys.begin(), left.keys.end(), written.keys.end() - left.keys.size());
}

}  // namespace

TypedAheadSettlement SettleTypedAhead(const std::string& sent, const std::string& unread) {
    TypedAheadSettlement settlement;
    const std::vector<TerminalLine> unreadLines = SplitLines(unread);
    const std::vector<TerminalLine> sentLines = SplitLines(sent);
    const size_t m = unreadLines.size(), n = sentLines.size();
    const bool sentOpen = n > 0 && sentLines.back().end == 0;
    settlement.openLineLost = sentOpen;
    // A line of text not ended comes back whole below or was read in part.
    for (size_t i = 0; i < m; i++) {
        const TerminalLine& left = unreadLines[i];
        // The unread lines are the last ones written: the i-th of them is sent line n - m + i.
        const bool known = n + i >= m;
        const TerminalLine* written = known ? &sentLines[n + i - m] : nullptr;
        const EditedLine edited = Edit(left.bytes);
        const bool whole =
            written != nullptr && Edit(written->bytes) == edited && (left.end == 0) == (written->end == 0);
        const bool enter = left.end == '\r' || left.end == '\n';
        if (!whole || !edited.text || edited.keys.empty() || (left.end != 0 && !enter)) {
            // Read in part, not the keys typed, no text, Enter alone or ended by a control key:
            // never acted on by the panels. A line not ended and empty is nothing at all.
            if (left.end != 0 || !left.bytes.empty()) settlement.dropped = true;
            if (written != nullptr && !whole && edited.text && ReadInPart(Edit(written->bytes), edited))
                settlement.readInPart = true;
            continue;
        }
        settlement.giveBack.insert(settlement.giveBack.end(), edited.keys.begin(), edited.keys.end());
        if (enter) settlement.giveBack.push_back(KEYCODE_ENTER);
        if (i + 1 == m && left.end == 0) settlement.openLineLost = false;
    }
    // Nothing of the open line is left: the command read it all.
    if (settlement.openLineLost && (m == 0 || unreadLines.back().end != 0)) {
        const EditedLine open = Edit(sentLines.back().bytes);
        if (open.text && !open.keys.empty()) settlement.readInPart = true;
    }
    return settlement;
}
