#include "console/typed_ahead.h"

namespace {

// The line discipline turns CR into LF (ICRNL); a raw program gets CR. Both end a line.
char Normalised(char byte) {
    return byte == '\r' ? '\n' : byte;
}

bool SameBytes(const std::string& written, const std::string& unread, size_t at) {
    for (size_t i = 0; i < written.size(); i++)
        if (Normalised(written[i]) != Normalised(unread[at + i])) return false;
    return true;
}

}  // namespace

bool EndsTerminalLine(const SentKey& key) {
    if (key.bytes.size() != 1) return false;
    switch (key.bytes[0]) {
        case '\r':
        case '\n':
        case 0x03:  // interrupt
        case 0x04:  // end of file
        case 0x15:  // line kill
        case 0x1A:  // suspend
        case 0x1C:  // quit
            return true;
        default:
            return false;
    }
}

TypedAheadSettlement SettleTypedAhead(const std::deque<SentKey>& sent, bool truncated,
                                      const std::string& unread) {
    TypedAheadSettlement settlement;
    const bool lineOpen = !sent.empty() && !EndsTerminalLine(sent.back());
    if (unread.empty()) {
        // Everything was read; a line the command took only the start of must not run as its rest.
        settlement.dropThroughEnter = settlement.lost = lineOpen;
        return settlement;
    }
    // Walk back over whole keys until their bytes cover the unread tail.
    size_t covered = 0, first = sent.size();
    while (first > 0 && covered < unread.size()) {
        --first;
        covered += sent[first].bytes.size();
    }
    bool matches = covered == unread.size();
    for (size_t i = first, at = 0; matches && i < sent.size(); at += sent[i].bytes.size(), i++)
        matches = SameBytes(sent[i].bytes, unread, at);
    const bool atLineStart = first > 0 ? EndsTerminalLine(sent[first - 1]) : !truncated;
    if (!matches || !atLineStart) {
        settlement.lost = true;
        settlement.dropThroughEnter = lineOpen;
        return settlement;
    }
    for (size_t i = first; i < sent.size(); i++) settlement.giveBack.push_back(sent[i].code);
    return settlement;
}
