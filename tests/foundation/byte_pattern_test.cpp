#include "foundation/byte_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

// Every start tried in order, each byte through the map: what Find and FindLast must answer.
size_t FirstStart(const std::string& data, size_t from, const std::string& pattern, const unsigned char* map,
                  bool last, size_t lastStart) {
    const size_t n = pattern.size();
    const auto matches = [&](size_t at) {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char b = static_cast<unsigned char>(data[at + i]);
            if ((map ? map[b] : b) != static_cast<unsigned char>(pattern[i])) return false;
        }
        return true;
    };
    if (n == 0 || data.size() < n) return BytePattern::kNone;
    if (!last) {
        for (size_t at = from; at + n <= data.size(); ++at)
            if (matches(at)) return at;
        return BytePattern::kNone;
    }
    for (size_t at = std::min(lastStart, data.size() - n) + 1; at-- > 0;)
        if (matches(at)) return at;
    return BytePattern::kNone;
}

// Runs of a few byte values, searched exactly, through ASCII case folding (two values for a
// letter, told in one comparison), through a map that gives one byte value four and six others
// (the vector and the table ways), and through one under which a pattern byte has no value at all:
// from every kind of start, near the ends of the run and across the sixteen-byte steps, both ways.
TEST(BytePattern, AgreesWithEveryStartTriedInOrder) {
    unsigned char fold[256], crowd[256], none[256];
    for (int b = 0; b < 256; ++b) {
        fold[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
        crowd[b] = static_cast<unsigned char>(b);
        none[b] = static_cast<unsigned char>(b == 'z' ? 'y' : b);
    }
    // Four bytes compare as 'Q', seven as '!'.
    for (const char c : std::string("q\x01\xF0")) crowd[static_cast<unsigned char>(c)] = 'Q';
    for (const char c : std::string("?.,;:\x7F")) crowd[static_cast<unsigned char>(c)] = '!';
    const unsigned char* maps[] = {nullptr, fold, crowd, none};
    const std::string alphabets[] = {"ab", "aAbB!", "Qq\x01\xF0!?.,;:\x7F", "xyzXYZ", "aaaaaab"};
    std::mt19937 random(7);
    int found = 0;
    for (int round = 0; round < 4000; ++round) {
        const std::string& alphabet = alphabets[round % 5];
        const unsigned char* map = maps[(round / 5) % 4];
        std::string data(static_cast<size_t>(random() % 90), 'a');
        for (char& c : data) c = alphabet[random() % alphabet.size()];
        std::string pattern(1 + random() % 5, 'a');
        if (!data.empty() && round % 3) {
            const size_t at = random() % data.size();
            pattern = data.substr(at, pattern.size());
        } else {
            for (char& c : pattern) c = alphabet[random() % alphabet.size()];
        }
        // Unmapped under `none`, a 'z' in the pattern is a byte that nothing compares as.
        if (map && !(map == none && round % 2))
            for (char& c : pattern) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
        const BytePattern search(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), map);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const size_t from = random() % (data.size() + 3);
        const size_t forward = FirstStart(data, from, pattern, map, false, 0);
        ASSERT_EQ(search.Find(bytes, data.size(), from), forward)
            << "\"" << data << "\" \"" << pattern << "\" from " << from << " map " << (round / 5) % 4;
        const size_t backward = FirstStart(data, 0, pattern, map, true, from);
        ASSERT_EQ(search.FindLast(bytes, data.size(), from), backward)
            << "\"" << data << "\" \"" << pattern << "\" back from " << from << " map " << (round / 5) % 4;
        found += forward != BytePattern::kNone;
    }
    EXPECT_GT(found, 1000);
    // An empty pattern is found nowhere.
    EXPECT_EQ(BytePattern(nullptr, 0, nullptr).Find(reinterpret_cast<const unsigned char*>("abc"), 3, 0),
              BytePattern::kNone);
}

// Long patterns in text where their bytes crowd (runs of one byte broken by others, as a line of
// '=' searched in lines of shorter runs): every start is still found in order, both ways, and the
// take test still decides, through the skips such text is searched by.
TEST(BytePattern, LongPatternsWhereTheirBytesCrowdAgreeWithEveryStart) {
    unsigned char fold[256];
    for (int b = 0; b < 256; ++b) fold[b] = static_cast<unsigned char>(b >= 'a' && b <= 'z' ? b - 32 : b);
    const unsigned char* maps[] = {nullptr, fold};
    const std::string alphabets[] = {"=\n", "aaaaaaaaab", "aAaAb", "ab", "==========x"};
    std::mt19937 random(11);
    int found = 0;
    for (int round = 0; round < 600; ++round) {
        const std::string& alphabet = alphabets[round % 5];
        const unsigned char* map = maps[(round / 5) % 2];
        std::string data(200 + random() % 3000, 'a');
        for (char& c : data) c = alphabet[random() % alphabet.size()];
        // Runs of one byte, mostly a little shorter than the pattern.
        const size_t length = 17 + random() % 60;
        for (size_t at = 0; at + length < data.size(); at += length - random() % 3)
            std::fill(data.begin() + at, data.begin() + at + length - 1 - random() % 2, alphabet[0]);
        std::string pattern;
        if (round % 3 == 0)
            pattern.assign(length, alphabet[0]);
        else
            pattern = data.substr(random() % (data.size() - length), length);
        if (map)
            for (char& c : pattern) c = static_cast<char>(map[static_cast<unsigned char>(c)]);
        const BytePattern search(reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), map);
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.data());
        const size_t from = random() % data.size();
        ASSERT_EQ(search.Find(bytes, data.size(), from), FirstStart(data, from, pattern, map, false, 0))
            << "round " << round << " from " << from;
        ASSERT_EQ(search.FindLast(bytes, data.size(), from), FirstStart(data, 0, pattern, map, true, from))
            << "round " << round << " back from " << from;
        // A take that refuses the first match finds the next one.
        const size_t first = FirstStart(data, 0, pattern, map, false, 0);
        if (first == BytePattern::kNone) continue;
        ++found;
        ASSERT_EQ(search.Find(bytes, data.size(), 0, [&](size_t at) { return at != first; }),
                  FirstStart(data, first + 1, pattern, map, false, 0))
            << "round " << round;
    }
    EXPECT_GT(found, 200);
}

}  // namespace
