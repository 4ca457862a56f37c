/*
 * Decides which characters belong to a word and, from that, how far a move one word to the right
 * goes. Narrow text is judged by byte ranges, wide text by binary search in a sorted range table
 * that ends at a zero start.
 */
#include "foundation/word_chars.h"

#include "foundation/foundation_settings.h"

bool IsWordChar(char c) {
    unsigned char b = static_cast<unsigned char>(c);
    return b == '_' || (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
           (b >= 0x80 && b <= 0xFE);
}

namespace {

int RangeCount() {
    static const int count = [] {
        int n = 0;
        while (kWideWordRanges[n][0] != 0) n++;
        return n;
    }();
    return count;
}

}  // namespace

bool IsWordChar(wchar_t c) {
    uint32_t u = static_cast<uint32_t>(c);
    // Also turns away negative values, which are huge once unsigned.
    if (u > 0xFFEE) return false;
    // The first range whose end is at or above c decides.
    int low = 0, high = RangeCount();
    while (low < high) {
        int middle = (low + high) / 2;
        if (kWideWordRanges[middle][1] < u) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low < RangeCount() && kWideWordRanges[low][0] <= u;
}

namespace {

// For "foo bar" the brief setting stops at the word's end, 3; otherwise the count runs on to the
// next word, 4.
template <typename Char>
int WordRight(const Char* text) {
    if (!text) return 0;
    bool brief = CurrentFoundationSettings().BriefWordRight;
    int count = 0;
    if (!brief && text[0]) count = 1;
    while (text[count] && IsWordChar(text[count]) != brief) count++;
    while (text[count] && IsWordChar(text[count]) == brief) count++;
    return count;
}

}  // namespace

int FindWordRight(const wchar_t* text) {
    return WordRight(text);
}

int FindWordRight(const char* text) {
    return WordRight(text);
}
