/*
 * Parses colour words into one attribute byte, foreground in the low four bits and background in
 * the high four. Words are taken off the caller's string one at a time and their bits ORed in:
 * "bri whi on blu" gives 0x1F.
 */
#include "console/colour_words.h"

#include <strings.h>

namespace {

// The index is the colour's number, so red is 4.
const char* const kColourWords[8] = {"bla", "blu", "gre", "cya", "red", "mag", "yel", "whi"};

// The next word (the text before the first blank) taken off the front of words.
Estring TakeWord(Estring& words) {
    const int blank = words.Find(' ');
    if (blank < 0) {
        Estring word = words;
        words = "";
        return word;
    }
    Estring word = words.Left(blank);
    words = words.Mid(blank + 1, words.Length() - blank - 1).TrimLeft();
    return word;
}

}  // namespace

ColourAttr ParseColourWords(Estring& words, ColourAttr start) {
    int result = start;
    bool foregroundBegun = false, background = false;
    while (words.Length() > 0) {
        const Estring word = TakeWord(words);
        // Comparing three characters takes in the terminator, so only the whole word matches.
        if (strncasecmp(word.Data(), "on", 3) == 0) {
            result &= 0x0F;
            foregroundBegun = background = true;
            continue;
        }
        if (!foregroundBegun) {
            // The first foreground word clears the starting foreground; text that opens with "on"
            // keeps it.
            result &= 0xF0;
            foregroundBegun = true;
        }
        if (strncasecmp(word.Data(), "bri", 3) == 0) {
            result |= background ? 0x80 : 0x08;
            continue;
        }
        for (int colour = 0; colour < 8; colour++)
            if (strncasecmp(word.Data(), kColourWords[colour], 3) == 0) {
                result |= background ? colour << 4 : colour;
                break;
            }
    }
    return static_cast<ColourAttr>(result);
}
