/*
 * Tests reading, writing and searching of text files in UTF-8, UTF-16, UTF-32 and code pages. Most
 * tests write exact bytes into a scratch directory, open them with CTextFile, and compare lines,
 * characters, byte positions or the bytes saved back. Expected values come from helpers that work
 * apart from the reader: Encode and Bom build bytes, and the random tests carry their own model of
 * line splitting and of searching. A preset encoding or code page is set before Open, while mark
 * and line ending are set between Open and BeginWrite. EndWrite must come before the result is
 * read from disk.
 */
#include "foundation/text_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/break_flag.h"
#include "foundation/case_fold.h"
#include "foundation/word_chars.h"
#include "tests/foundation/scratch_dir.h"

namespace {

// Widens byte by byte, which is right for ASCII only; used here for the scratch paths that Open
// wants as wide strings.
std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

// An encoder of its own, so that the expected bytes do not come from the code under test.
std::string Encode(const std::wstring& text, int encoding) {
    std::string out;
    // Appends one 16-bit unit in the byte order of the encoding; 0xD83D becomes D8 3D in big
    // endian and 3D D8 in little endian.
    auto unit16 = [&](uint32_t u) {
        char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
        out += encoding == TE_UTF16BE ? std::string{hi, lo} : std::string{lo, hi};
    };
    for (wchar_t wc : text) {
        uint32_t c = static_cast<uint32_t>(wc);
        switch (encoding) {
            case TE_UTF32LE:
            case TE_UTF32BE:
                // The shifts run 24, 16, 8, 0 for big endian and 0, 8, 16, 24 for little endian.
                for (int i = 0; i < 4; ++i)
                    out += static_cast<char>(c >> (encoding == TE_UTF32BE ? 24 - 8 * i : 8 * i));
                break;
            case TE_UTF16LE:
            case TE_UTF16BE:
                if (c > 0xFFFF) {
                    // A character above U+FFFF becomes a surrogate pair. For U+1F600 the rest
                    // after subtracting 0x10000 is 0xF600: its upper bits give 0x3D, so D83D, and
                    // its lower ten bits give 0x200, so DE00.
                    unit16(0xD800 + ((c - 0x10000) >> 10));
                    unit16(0xDC00 + ((c - 0x10000) & 0x3FF));
                } else {
                    unit16(c);
                }
                break;
            // Anything that is not UTF-16 or UTF-32 is written as UTF-8, code pages included, so
            // callers must not use this for code page text.
            default:
                if (c < 0x80) {
                    out += static_cast<char>(c);
                } else if (c < 0x800) {
                    // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
                    out += static_cast<char>(0xC0 | c >> 6);
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    // U+20AC gives E2 82 AC: the bits are split 4, 6 and 6.
                    out += static_cast<char>(0xE0 | c >> 12);
                    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                } else {
                    // U+1F600 gives F0 9F 98 80: the bits are split 3, 6, 6 and 6.
                    out += static_cast<char>(0xF0 | c >> 18);
                    out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
                    out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
                    out += static_cast<char>(0x80 | (c & 0x3F));
                }
        }
    }
    return out;
}

// Gives the byte order mark of an encoding, or an empty string where there is none, so the result
// can be put in front of any text.
std::string Bom(int encoding) {
    switch (encoding) {
        case TE_UTF32LE:
            // The length is given because the mark holds NUL bytes, at which a plain C string
            // would end.
            return std::string("\xFF\xFE\0\0", 4);
        case TE_UTF32BE:
            return std::string("\0\0\xFE\xFF", 4);
        case TE_UTF16LE:
            return "\xFF\xFE";
        case TE_UTF16BE:
            return "\xFE\xFF";
        case TE_UTF8:
            return "\xEF\xBB\xBF";
        default:
            return "";
    }
}

// Reads until ReadLine answers null. A limit of 0 leaves lines uncut. The length check also proves
// that no line carries a NUL inside, since wcslen would then stop short.
std::vector<std::wstring> ReadAllLines(CTextFile& file, int64_t limit = 0) {
    std::vector<std::wstring> lines;
    int length = -1;
    while (const wchar_t* line = file.ReadLine(length, limit)) {
        EXPECT_EQ(static_cast<int>(wcslen(line)), length);
        lines.emplace_back(line, length);
    }
    return lines;
}

// Loads a file the way the editor does and saves it back in place; answers the bytes on disk.
std::string LoadAndSave(const std::string& path, int preset_encoding, int code_page = 0) {
    CTextFile file;
    file.SetEncoding(preset_encoding);
    if (code_page) file.SetCodePage(code_page);
    EXPECT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
    std::vector<std::wstring> lines = ReadAllLines(file);
    // A file that ends with a line end gets an extra empty last line, because the loop below
    // writes no line end after the last one. "a\n" becomes "a" and "", written as "a", line end,
    // nothing. An empty file becomes one empty line, which writes no text.
    if (lines.empty() || file.LineEnded()) lines.emplace_back();
    // Taken after the last line has been read, as the line ending is only known from the line ends
    // met on the way.
    const int encoding = file.Encoding(), lineEnding = file.GetLineEnding(), codePage = file.CodePage();
    const bool bom = file.HasBom();
    file.Close();

    CTextFile writer;
    writer.SetEncoding(encoding);
    writer.SetCodePage(codePage);
    EXPECT_EQ(writer.Open(Wide(path).c_str(), SF_READ | SF_WRITE | SF_APPEND), 0);
    // Open sets the mark from what it finds on disk, so the remembered values are put in after it,
    // and before BeginWrite starts the output.
    writer.SetHasBom(bom);
    writer.SetLineEnding(lineEnding);
    EXPECT_EQ(writer.BeginWrite(), 0);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(writer.WriteLine(lines[i].c_str(), i + 1 < lines.size()), 0);
    EXPECT_EQ(writer.EndWrite(), 0);
    // Bytes that could not be decoded must go back as they were, without being counted as
    // unwritable.
    EXPECT_EQ(writer.UnwritableChars(), 0);
    writer.Close();
    return ReadWholeFile(path);
}

// One row of the detection table. dataStart is the byte offset of the first character, which
// equals the length of the mark and is 0 without one.
struct DetectionCase {
    const char* name;
    std::string bytes;
    int encoding;
    int dataStart;
};

TEST(TextFile, DetectsTheEncodingFromMarksAndFirstBytes) {
    // Marks are tried first. Without one, wide text is recognised by its blanks and line feeds: "h
    // i LF blank" passes as UTF-16LE, the same text without the blank does not. One implausible
    // unit, such as 0xE000, is enough to refuse UTF-16. Of the rest, valid UTF-8 is UTF-8, plain
    // ASCII and an empty file included, and a single bad or cut sequence makes it a code page.
    const DetectionCase table[] = {
        {"UTF-32LE mark", std::string("\xFF\xFE\0\0a\0\0\0", 8), TE_UTF32LE, 4},
        {"UTF-32BE mark", std::string("\0\0\xFE\xFF\0\0\0a", 8), TE_UTF32BE, 4},
        {"UTF-16LE mark", std::string("\xFF\xFEh\0", 4), TE_UTF16LE, 2},
        {"UTF-16BE mark", std::string("\xFE\xFF\0h", 4), TE_UTF16BE, 2},
        {"UTF-8 mark", "\xEF\xBB\xBFhi", TE_UTF8, 3},
        // A UTF-16LE mark followed by U+0000 reads as the UTF-32LE mark.
        {"UTF-16LE then NUL", std::string("\xFF\xFE\0\0h\0", 6), TE_UTF32LE, 4},
        {"UTF-16LE h i LF blank", std::string("h\0i\0\n\0 \0", 8), TE_UTF16LE, 0},
        {"UTF-16LE without blank", std::string("h\0i\0\n\0", 6), TE_CODEPAGE, 0},
        {"UTF-16BE", std::string("\0h\0i\0\n\0 ", 8), TE_UTF16BE, 0},
        {"UTF-16LE with implausible unit", std::string("h\0 \0\n\0\x00\xE0", 8), TE_CODEPAGE, 0},
        {"UTF-32LE", std::string("h\0\0\0 \0\0\0\n\0\0\0", 12), TE_UTF32LE, 0},
        {"UTF-32BE", std::string("\0\0\0h\0\0\0 ", 8), TE_UTF32BE, 0},
        {"UTF-32LE without LF or blank", std::string("h\0\0\0i\0\0\0", 8), TE_CODEPAGE, 0},
        {"Latin-1 cafe", "caf\xE9 ", TE_CODEPAGE, 0},
        {"UTF-8 multi-byte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", TE_UTF8, 0},
        {"UTF-8 cut by the end", "caf\xC3", TE_CODEPAGE, 0},
        {"stray continuation", "a\x80z", TE_CODEPAGE, 0},
        {"byte F8", "a\xF8z", TE_CODEPAGE, 0},
        {"ASCII", "plain text\n", TE_UTF8, 0},
        {"empty", "", TE_UTF8, 0},
    };
    ScratchDir dir;
    for (const auto& c : table) {
        const std::string path = dir.Write("t", c.bytes);
        CTextFile file;
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0) << c.name;
        EXPECT_EQ(file.Encoding(), c.encoding) << c.name;
        EXPECT_EQ(file.DataStart(), c.dataStart) << c.name;
        // Open leaves the position behind the mark, so the first read gives text and not the mark.
        EXPECT_EQ(file.Position(), c.dataStart) << c.name;
        EXPECT_EQ(file.HasBom(), c.dataStart > 0) << c.name;
        EXPECT_EQ(file.IsBigEndian(), c.encoding == TE_UTF16BE || c.encoding == TE_UTF32BE) << c.name;
    }
}

TEST(TextFile, PresetEncodingIsKeptUnlessAMarkSaysOtherwise) {
    ScratchDir dir;
    CTextFile file;
    file.SetEncoding(TE_UTF16BE);
    ASSERT_EQ(file.Open(Wide(dir.Write("plain", "abcd")).c_str(), SF_READ), 0);
    EXPECT_EQ(file.Encoding(), TE_UTF16BE);
    // The bytes "ab" read as one big-endian unit: 0x61 and 0x62 make 0x6162.
    EXPECT_EQ(file.ReadChar(), 0x6162);
    // The same object is opened again with the old preset still in force; here the mark wins.
    ASSERT_EQ(file.Open(Wide(dir.Write("marked", "\xEF\xBB\xBFz")).c_str(), SF_READ), 0);
    EXPECT_EQ(file.Encoding(), TE_UTF8);
    EXPECT_EQ(file.ReadChar(), 'z');
}

// One combination to save and reload; finalLineEnd says whether the last line has a line end
// behind it.
struct RoundTripCase {
    int encoding;
    int lineEnding;
    bool bom;
    bool finalLineEnd;
};

class TextFileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Every encoding, line ending and mark: an unchanged file is saved byte for byte.
TEST_P(TextFileRoundTrip, LoadAndSaveGiveTheSameBytes) {
    const RoundTripCase& c = GetParam();
    // Chosen to need one to four bytes in UTF-8 and surrogate pairs in UTF-16, with an empty line
    // and a tab in between.
    const std::vector<std::wstring> lines = {L"plain ASCII line",
                                             L"accents \u00E9 \u00FC \u00DF and the euro \u20AC",
                                             L"astral \U0001F600 and \U00010348",
                                             L"",
                                             L"tab\there",
                                             L"last line"};
    const std::wstring end = c.lineEnding == LE_LF ? L"\n" : L"\r\n";
    std::wstring text;
    // The last line gets a line end only if the case asks for it; the others need one to be
    // separate lines.
    for (size_t i = 0; i < lines.size(); ++i)
        text += lines[i] + (i + 1 < lines.size() || c.finalLineEnd ? end : L"");
    const std::string bytes = (c.bom ? Bom(c.encoding) : "") + Encode(text, c.encoding);

    ScratchDir dir;
    const std::string path = dir.Write("text", bytes);
    {
        // The inner scope destroys this reader before LoadAndSave opens and rewrites the same
        // path.
        CTextFile file;
        // Without a mark UTF-16 and UTF-32 are chosen by the caller: the surrogates of the astral
        // characters make the guess refuse UTF-16.
        if (!c.bom && c.encoding != TE_UTF8) file.SetEncoding(c.encoding);
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
        EXPECT_EQ(file.Encoding(), c.encoding);
        EXPECT_EQ(ReadAllLines(file), lines);
        EXPECT_EQ(file.GetLineEnding(), c.lineEnding);
        EXPECT_EQ(file.LineEnded(), c.finalLineEnd);
        EXPECT_EQ(file.InvalidBytes(), 0);
    }
    // TE_UNKNOWN leaves the choice to Open, so marked files and unmarked UTF-8 also pass through
    // detection on the way to being saved.
    EXPECT_EQ(LoadAndSave(path, !c.bom && c.encoding != TE_UTF8 ? c.encoding : TE_UNKNOWN), bytes);
}

std::vector<RoundTripCase> AllRoundTrips() {
    std::vector<RoundTripCase> cases;
    // Counts through the encoding constants, so they must follow one another from TE_UTF32LE to
    // TE_UTF8. Five encodings, two line endings, with and without mark, with and without final
    // line end make 40 cases.
    for (int encoding = TE_UTF32LE; encoding <= TE_UTF8; ++encoding)
        for (int ending : {LE_CRLF, LE_LF})
            for (bool bom : {false, true})
                for (bool finalEnd : {false, true}) cases.push_back({encoding, ending, bom, finalEnd});
    return cases;
}

std::string RoundTripName(const testing::TestParamInfo<RoundTripCase>& info) {
    // Indexed directly by the encoding, so the order must be that of the constants, starting from
    // 0. Test names must be unique and made of letters and digits, as in "Utf16LeCrLfBomOpen".
    const char* names[] = {"Utf32Le", "Utf32Be", "Utf16Le", "Utf16Be", "Utf8"};
    return std::string(names[info.param.encoding]) + (info.param.lineEnding == LE_LF ? "Lf" : "CrLf") +
           (info.param.bom ? "Bom" : "NoBom") + (info.param.finalLineEnd ? "Ended" : "Open");
}

INSTANTIATE_TEST_SUITE_P(Encodings, TextFileRoundTrip, ::testing::ValuesIn(AllRoundTrips()), RoundTripName);

TEST(TextFile, InvalidUtf8KeepsItsBytesThroughLoadAndSave) {
    // A bad byte, an over-long NUL, an encoded surrogate, a value above U+10FFFF, a lead byte
    // followed by a non-continuation, five continuation bytes in a row, and a sequence cut short by
    // the end of the file.
    const std::string bytes =
        "caf\xE9 ok \xC3\xA9\r\n"
        "\xC0\x80|\xED\xA0\x80|\xF4\x90\x80\x80|\xE2(\r\n"
        "a\x80\x80\x80\x80\x80z\r\n"
        "cut \xF0\x9F\x98";
    ScratchDir dir;
    const std::string path = dir.Write("bad", bytes);
    {
        CTextFile file;
        // Needed because detection would take these bytes for a code page and never reach the
        // UTF-8 decoder.
        file.SetEncoding(TE_UTF8);
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
        std::vector<std::wstring> lines = ReadAllLines(file);
        ASSERT_EQ(lines.size(), 4u);
        // An undecodable byte is kept as a value far above U+10FFFF: 0xE9 becomes 0xFFFFFFE9. That
        // keeps it apart from a real U+00E9, so that saving can write one byte for the first and
        // C3 A9 for the second.
        auto kept = [](unsigned char b) { return static_cast<wchar_t>(0xFFFFFF00u | b); };
        // Both kinds in one line: the lone byte E9 is kept, the valid pair C3 A9 at the end
        // decodes to U+00E9.
        EXPECT_EQ(lines[0], (std::wstring{L'c', L'a', L'f', kept(0xE9), L' ', L'o', L'k', L' ', 0xE9}));
        // Each byte of a bad sequence is kept singly. The lead byte E2 does not swallow the "("
        // after it, which stays an ordinary character.
        EXPECT_EQ(lines[1],
                  (std::wstring{kept(0xC0), kept(0x80), L'|', kept(0xED), kept(0xA0), kept(0x80), L'|',
                                kept(0xF4), kept(0x90), kept(0x80), kept(0x80), L'|', kept(0xE2), L'('}));
        EXPECT_EQ(lines[2],
                  (std::wstring{L'a', kept(0x80), kept(0x80), kept(0x80), kept(0x80), kept(0x80), L'z'}));
        EXPECT_EQ(lines[3], (std::wstring{L'c', L'u', L't', L' ', kept(0xF0), kept(0x9F), kept(0x98)}));
        // The terms follow the input: the lone E9, then the four sequences of the second line, the
        // five continuation bytes, and the cut sequence. Bytes are counted, not sequences, which
        // makes 19.
        EXPECT_EQ(file.InvalidBytes(), 1 + 2 + 3 + 4 + 1 + 5 + 3);
        EXPECT_FALSE(file.LineEnded());
    }
    EXPECT_EQ(LoadAndSave(path, TE_UTF8), bytes);
}

TEST(TextFile, CodePagesDecodeFullyAndWriteBackUnchanged) {
    struct Case {
        int codePage;
        std::string bytes;
        std::wstring firstLine;
    };
    // CP1252 leaves 0x81 0x8D 0x8F 0x90 0x9D undefined, CP1251 leaves 0x98.
    const Case table[] = {
        {1252, "\x80 caf\xE9 \x81\x8D\x8F\x90\x9D\r\nnext\r\n",
         std::wstring{0x20AC, L' ', L'c', L'a', L'f', 0xE9, L' ', static_cast<wchar_t>(0xFFFFFF81),
                      static_cast<wchar_t>(0xFFFFFF8D), static_cast<wchar_t>(0xFFFFFF8F),
                      static_cast<wchar_t>(0xFFFFFF90), static_cast<wchar_t>(0xFFFFFF9D)}},
        {1251, "\xC0\xE1\x98\n\n", std::wstring{0x0410, 0x0431, static_cast<wchar_t>(0xFFFFFF98)}},
        {850, "\x82t\xE9\n", std::wstring{0xE9, L't', 0xDA}},
        {819, "\xE9\xFF\x80\n", std::wstring{0xE9, 0xFF, 0x80}},
    };
    ScratchDir dir;
    for (const auto& c : table) {
        const std::string path = dir.Write("cp", c.bytes);
        {
            CTextFile file;
            file.SetEncoding(TE_CODEPAGE);
            file.SetCodePage(c.codePage);
            ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
            int length = 0;
            // Only the first line is compared as text; the remaining bytes are covered by the save
            // below.
            const wchar_t* line = file.ReadLine(length, 0);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(std::wstring(line, length), c.firstLine) << c.codePage;
            EXPECT_EQ(file.EncodingName(), Westring((L"CP" + std::to_wstring(c.codePage)).c_str()));
        }
        EXPECT_EQ(LoadAndSave(path, TE_CODEPAGE, c.codePage), c.bytes) << c.codePage;
    }
}

TEST(TextFile, CharactersACodePageCannotHoldAreCountedNotCut) {
    ScratchDir dir;
    const std::string path = dir.Write("cp", "");
    CTextFile file;
    file.SetEncoding(TE_CODEPAGE);
    file.SetCodePage(1252);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ | SF_WRITE), 0);
    file.SetLineEnding(LE_LF);
    ASSERT_EQ(file.BeginWrite(), 0);
    EXPECT_EQ(file.WriteLine(L"a\u65E5\u672Cb \u20AC", true), 0);
    EXPECT_EQ(file.WriteLine(L"tail", false), 0);
    EXPECT_EQ(file.EndWrite(), 0);
    // The two CJK characters are missing from CP1252 and become one question mark each, while the
    // euro is written as 0x80. WriteLine still answers 0, so this counter is what tells a caller
    // about the loss.
    EXPECT_EQ(file.UnwritableChars(), 2);
    EXPECT_EQ(ReadWholeFile(path), "a??b \x80\ntail");
}

TEST(TextFile, Utf16WritesAstralCharactersAsPairsAndReadsThemJoined) {
    ScratchDir dir;
    const std::string path = dir.Write("u16", "");
    CTextFile file;
    file.SetEncoding(TE_UTF16BE);
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ | SF_WRITE), 0);
    file.SetHasBom(true);
    ASSERT_EQ(file.BeginWrite(), 0);
    ASSERT_EQ(file.WriteLine(L"\U0001F600x", false), 0);
    ASSERT_EQ(file.EndWrite(), 0);
    // Two bytes of mark, four for the surrogate pair and two for "x" make 8. The length is given
    // because the text holds NUL bytes.
    EXPECT_EQ(ReadWholeFile(path), std::string("\xFE\xFF\xD8\x3D\xDE\x00\0x", 8));

    // EndWrite dropped the cached blocks and took the new size: reading sees what was written.
    EXPECT_EQ(file.KnownSize(), 8);
    // Position 2 is just behind the mark. The pair is read as one character and moves the position
    // by four bytes, to 6; reading backwards must return to 2 and not stop between the surrogates.
    file.SetPosition(2);
    EXPECT_EQ(file.ReadChar(), 0x1F600);
    EXPECT_EQ(file.Position(), 6);
    EXPECT_EQ(file.ReadPrevChar(), 0x1F600);
    EXPECT_EQ(file.Position(), 2);
}

TEST(TextFile, EndWriteCutsOffAnOlderLongerContent) {
    ScratchDir dir;
    // 40001 bytes, so the six of the new content leave a long tail that EndWrite has to cut off.
    const std::string path = dir.Write("long", std::string(40000, 'x') + "\n");
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ | SF_WRITE | SF_APPEND), 0);
    ASSERT_EQ(file.GetByte(39999), 'x');  // cached before the write
    file.SetLineEnding(LE_LF);
    ASSERT_EQ(file.BeginWrite(), 0);
    ASSERT_EQ(file.WriteLine(L"short", true), 0);
    ASSERT_EQ(file.EndWrite(), 0);
    EXPECT_EQ(ReadWholeFile(path), "short\n");
    EXPECT_EQ(file.KnownSize(), 6);
    EXPECT_EQ(file.GetByte(0), 's');
    // Byte 39999 was cached above, so an answer of 'x' here would mean that a stale block outlived
    // the write.
    EXPECT_EQ(file.GetByte(39999), -1);
}

TEST(TextFile, ReadLineEndsLinesAtCrLfAndNul) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::wstring> lines;
        int lineEnding;
        bool lineEnded;
    };
    // A line end is a run of CR, LF and NUL with each at most once; a repeated one starts the next
    // line end. In "a\r\r\nb" the first CR ends "a", and the second, with the LF, ends an empty
    // line. LE_CRLF is expected as soon as one line end holds both CR and LF, otherwise LE_LF,
    // also for lone CRs. An empty file has no line, while a lone line end gives one empty line.
    const Case table[] = {
        {"CR LF then LF", "a\r\nb\nc", {L"a", L"b", L"c"}, LE_CRLF, false},
        {"LF LF", "a\n\nb", {L"a", L"", L"b"}, LE_LF, false},
        {"CR CR LF", "a\r\r\nb", {L"a", L"", L"b"}, LE_CRLF, false},
        {"LF CR is one line end", "a\n\rb\n", {L"a", L"b"}, LE_CRLF, true},
        {"CR alone", "x\ry\r", {L"x", L"y"}, LE_LF, true},
        {"NUL", std::string("a\0b\0\0c", 6), {L"a", L"b", L"", L"c"}, LE_LF, false},
        {"NUL with LF", std::string("a\0\nb", 4), {L"a", L"b"}, LE_LF, false},
        {"empty file", "", {}, LE_LF, false},
        {"only a line end", "\r\n", {L""}, LE_CRLF, true},
    };
    ScratchDir dir;
    for (const auto& c : table) {
        CTextFile file;
        ASSERT_EQ(file.Open(Wide(dir.Write("t", c.bytes)).c_str(), SF_READ), 0);
        EXPECT_EQ(ReadAllLines(file), c.lines) << c.name;
        EXPECT_EQ(file.GetLineEnding(), c.lineEnding) << c.name;
        EXPECT_EQ(file.LineEnded(), c.lineEnded) << c.name;
    }
}

TEST(TextFile, ReadLineLimitCutsALineAndLeavesTheRest) {
    ScratchDir dir;
    struct Case {
        int encoding;
        std::string bytes;
        int64_t limit;
        std::vector<std::wstring> lines;
    };
    // The limit counts characters, not bytes: three times U+00E9 is six bytes. What is left of a
    // cut line comes as the next line. In "abc\ndef" the line is exactly as long as the limit, and
    // its line end must be consumed with it, or an empty line would appear before "def".
    const Case table[] = {
        {TE_UTF16LE, std::string("\xFF\xFE", 2) + Encode(L"abcdef", TE_UTF16LE), 3, {L"abc", L"def"}},
        {TE_UTF8, "abcdefg\nhi", 3, {L"abc", L"def", L"g", L"hi"}},
        {TE_UTF8, "abc\ndef", 3, {L"abc", L"def"}},
        {TE_UTF8, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3, {L"\u00E9\u00E9\u00E9", L"\u00E9"}},
    };
    for (const auto& c : table) {
        CTextFile file;
        ASSERT_EQ(file.Open(Wide(dir.Write("t", c.bytes)).c_str(), SF_READ), 0);
        // No encoding is preset here, so the UTF-16 row needs its mark to be recognised.
        ASSERT_EQ(file.Encoding(), c.encoding);
        EXPECT_EQ(ReadAllLines(file, c.limit), c.lines);
    }
}

// A line far longer than the first buffer, whose multi-byte characters straddle block boundaries.
TEST(TextFile, LongUtf8LineAcrossManyBlocks) {
    std::wstring line;
    // Mixes characters of one, three and four bytes. The loop ends on the count of characters, so
    // in bytes the line is longer still.
    for (int i = 0; line.size() < 200000; ++i)
        line += i % 7 == 0 ? L"\u20AC" : i % 11 == 0 ? L"\U0001F600" : L"ab";
    const std::string bytes = Encode(line, TE_UTF8) + "\n" + Encode(L"after", TE_UTF8);
    ScratchDir dir;
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(dir.Write("t", bytes)).c_str(), SF_READ), 0);
    ASSERT_EQ(file.Encoding(), TE_UTF8);
    EXPECT_EQ(ReadAllLines(file), (std::vector<std::wstring>{line, L"after"}));
}

// Reading backwards gives the characters that reading forwards gives, in reverse, with the same
// positions, whatever the bytes.
TEST(TextFile, ReadPrevCharRetracesReadChar) {
    struct Case {
        const char* name;
        int encoding;
        std::string bytes;
    };
    // The sequences are valid, broken and cut short, since a backward reader must find where a
    // forward reader would have started each character. The UTF-32 row ends with a unit of all one
    // bits, which must not be taken for the end.
    const Case table[] = {
        {"UTF-8", TE_UTF8,
         "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\x80\x80\x80\x80\x80q\xE2(\xC3\xF0\x9F\x98 "
         "\xED\xA0\x80\xF4\x90\x80"},
        {"UTF-8 mark", TE_UTF8, "\xEF\xBB\xBF\xC3\xA9x"},
        {"UTF-16LE", TE_UTF16LE,
         std::string("\xFF\xFE", 2) + Encode(L"a\U0001F600b", TE_UTF16LE) + "\x00\xDC\x3D\xD8"},
        {"UTF-16BE", TE_UTF16BE, std::string("\xFE\xFF", 2) + Encode(L"\U0001F600\u00E9", TE_UTF16BE)},
        {"UTF-32BE", TE_UTF32BE, Bom(TE_UTF32BE) + Encode(L"x\U0001F600", TE_UTF32BE) + "\xFF\xFF\xFF\xFF"},
        {"code page", TE_CODEPAGE, "caf\xE9"},
    };
    ScratchDir dir;
    for (const auto& c : table) {
        CTextFile file;
        file.SetEncoding(c.encoding);
        ASSERT_EQ(file.Open(Wide(dir.Write("t", c.bytes)).c_str(), SF_READ), 0);
        ASSERT_EQ(file.Encoding(), c.encoding) << c.name;
        std::vector<std::pair<int64_t, int64_t>> forwards;  // (start, character)
        for (;;) {
            int64_t start = file.Position();
            // Held in 64 bits so that any 32-bit unit, 0xFFFFFFFF included, stays distinct from
            // kEnd.
            int64_t ch = file.ReadChar();
            if (ch == CTextFile::kEnd) break;
            forwards.emplace_back(start, ch);
        }
        // Reading has to use up the whole file, even bytes that form no complete character.
        EXPECT_EQ(file.Position(), static_cast<int64_t>(c.bytes.size())) << c.name;
        std::vector<std::pair<int64_t, int64_t>> backwards;
        for (;;) {
            int64_t ch = file.ReadPrevChar();
            if (ch == CTextFile::kEnd) break;
            // ReadPrevChar leaves the position at the start of the character it answers, so it is
            // taken after the call here and before the call in the forward loop. Both lists then
            // pair a character with its start, and the mark appears in neither.
            backwards.emplace_back(file.Position(), ch);
        }
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, forwards) << c.name;
    }
}

// Random bytes, weighted towards what the line reader treats specially (line ends, tabs and other
// control bytes, valid and broken multi-byte sequences, long ASCII runs), over many blocks: the
// lines must be what splitting the bytes at the line ends and decoding them as Westring does gives,
// and reading backwards must retrace reading forwards.
TEST(TextFile, RandomUtf8BytesMatchAReferenceSplitAndDecode) {
    const std::string pieces[] = {"\n",
                                  "\r\n",
                                  "\r",
                                  "\n\r",
                                  std::string(1, '\0'),
                                  "\t",
                                  "\x0B\x0C\x01",
                                  "\xC3\xA9",
                                  "\xE2\x82\xAC",
                                  "\xF0\x9F\x98\x80",
                                  "\xC3",
                                  "\xE2\x82",
                                  "\x80",
                                  "\xED\xA0\x80",
                                  "\xC0\xAF",
                                  "\xFF",
                                  "plain text ",
                                  "0123456789abcdefghij"};
    ScratchDir dir;
    for (unsigned seed = 1; seed <= 3; ++seed) {
        // A fixed seed gives the same bytes in each run, so a failure can be repeated from the
        // seed in the message.
        std::mt19937 random(seed);
        std::string bytes;
        // Five blocks of mixed pieces let sequences and line ends fall across block boundaries.
        while (bytes.size() < 5 * CBlockFile::kBlockSize) {
            size_t i = random() % (sizeof pieces / sizeof *pieces);
            bytes += pieces[i];
        }

        // The reference: a line end is a run of CR, LF and NUL holding each of them at most once.
        std::vector<std::wstring> expected;
        size_t at = 0;
        while (at < bytes.size()) {
            size_t end = bytes.find_first_of(std::string("\r\n\0", 3), at);
            // The last line may have no line end and then runs to the end of the bytes.
            if (end == std::string::npos) end = bytes.size();
            Westring decoded;
            // The slice stops before any NUL, so passing it as a C string loses nothing.
            decoded.DecodeUtf8(bytes.substr(at, end - at).c_str());
            expected.emplace_back(decoded.Data());
            bool cr = false, lf = false, nul = false;
            for (at = end; at < bytes.size(); ++at) {
                // For an ordinary byte seen refers to nul, which does no harm, as the next line
                // leaves the loop before it is set. With "\r\n\r" the third byte finds cr already
                // set and stops there, to begin the next line end.
                bool& seen = bytes[at] == '\r' ? cr : bytes[at] == '\n' ? lf : nul;
                if ((bytes[at] != '\r' && bytes[at] != '\n' && bytes[at] != 0) || seen) break;
                seen = true;
            }
        }

        CTextFile file;
        // The broken sequences among the pieces would otherwise make detection choose a code page.
        file.SetEncoding(TE_UTF8);
        ASSERT_EQ(file.Open(Wide(dir.Write("random", bytes)).c_str(), SF_READ), 0);
        EXPECT_EQ(ReadAllLines(file), expected) << seed;

        // ReadAllLines left the position at the end. The pieces form no mark, so the text starts
        // at 0.
        file.SetPosition(0);
        std::vector<int64_t> forwards, backwards;
        for (int64_t c; (c = file.ReadChar()) != CTextFile::kEnd;) forwards.push_back(c);
        // Starts from the end, where the forward loop stopped.
        for (int64_t c; (c = file.ReadPrevChar()) != CTextFile::kEnd;) backwards.push_back(c);
        std::reverse(backwards.begin(), backwards.end());
        EXPECT_EQ(backwards, forwards) << seed;
    }
}

TEST(TextFile, Utf32UnitsAtTheTopAreInvalidButNeverTheEnd) {
    ScratchDir dir;
    CTextFile file;
    file.SetEncoding(TE_UTF32LE);
    ASSERT_EQ(file.Open(Wide(dir.Write("t", std::string("\xFF\xFF\xFF\xFF\0\0\0\x80", 8))).c_str(), SF_READ),
              0);
    // The unit comes back as a positive 64-bit value, not sign-extended, so it cannot be confused
    // with the end.
    EXPECT_EQ(file.ReadChar(), 0xFFFFFFFF);
    EXPECT_EQ(file.ReadChar(), 0x80000000);
    EXPECT_EQ(file.ReadChar(), CTextFile::kEnd);
    // Counts one for each bad unit here, not its four bytes.
    EXPECT_EQ(file.InvalidBytes(), 2);
}

TEST(TextFile, KeepNulDecidesWhetherANulUnitEndsTheLine) {
    ScratchDir dir;
    // The literal is split because "\xFEa" would read the a as another hex digit. The eight bytes
    // are a UTF-16LE mark and the units a, NUL and b.
    const std::string path = dir.Write("t", std::string("\xFF\xFE"
                                                        "a\0\0\0b\0",
                                                        8));
    for (bool keep : {true, false}) {
        CTextFile file;
        file.SetKeepNul(keep);
        ASSERT_EQ(file.Open(Wide(path).c_str(), SF_READ), 0);
        // With the flag set the NUL unit ends the line; without it the unit comes back as a blank
        // inside a single line.
        const std::vector<std::wstring> expected =
            keep ? std::vector<std::wstring>{L"a", L"b"} : std::vector<std::wstring>{L"a b"};
        EXPECT_EQ(ReadAllLines(file), expected);
    }
}

TEST(TextFile, FindWholeWordsCaseAndDirection) {
    ScratchDir dir;
    //                         0         1         2         3
    //                         0123456789012345678901234567890123456
    const std::string text = "swordfish a word. Word, words word";
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(dir.Write("t", text)).c_str(), SF_READ), 0);
    struct Case {
        const wchar_t* pattern;
        int64_t from;
        bool caseSensitive, wholeWord, backwards;
        int64_t expected;
    };
    // Expected values are byte offsets, with -2 for not found and -1 for an empty pattern. From -1
    // means the start of the text. Forwards a match may begin at from; backwards it must end at or
    // before it, so from 30 skips the word at 30 and, past "words" at 24 and "Word" at 18, finds
    // 12. Whole word refuses 1 inside "swordfish" and 24 inside "words".
    const Case table[] = {
        {L"word", -1, true, false, false, 1},  {L"word", -1, true, true, false, 12},
        {L"word", 13, true, true, false, 30},  {L"word", 13, false, true, false, 18},
        {L"WORD", -1, false, false, false, 1}, {L"word", 34, true, true, true, 30},
        {L"word", 30, true, true, true, 12},   {L"word", 30, false, true, true, 18},
        {L"word", 12, true, true, true, -2},   {L"word", 12, true, false, true, 1},
        {L"fish", -1, true, true, false, -2},  {L"ab", -1, true, false, false, -2},
        {L"", -1, true, false, false, -1},     {L"words", -1, true, true, false, 24},
        {L"ssw", -1, true, false, false, -2},  {L"d. W", -1, true, false, false, 15},
    };
    for (const auto& c : table) {
        Westring pattern(c.pattern);
        EXPECT_EQ(file.Find(pattern, c.from, c.caseSensitive, c.wholeWord, c.backwards), c.expected)
            << Westring(c.pattern).ToUtf8().Data() << " from " << c.from;
    }
}

TEST(TextFile, FindResumesOneCharacterAfterAFailedCandidate) {
    ScratchDir dir;
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(dir.Write("t", "aaab xababc")).c_str(), SF_READ), 0);
    Westring a(L"aab"), b(L"abc"), c(L"cba");
    // At 0 the text "aaa" fails on its third character. The search must go on at 1, not behind the
    // failed part, or it would miss the match there.
    EXPECT_EQ(file.Find(a, -1, true, false, false), 1);
    // The candidate at 6, "aba", fails at its last character, and the real match starts at 8
    // inside it.
    EXPECT_EQ(file.Find(b, -1, true, false, false), 8);
    // Position 11 is the end of the text, where no match can start.
    EXPECT_EQ(file.Find(c, 11, true, false, false), -2);
}

TEST(TextFile, FindAcrossABlockBoundaryInEveryDirection) {
    const int boundary = CBlockFile::kBlockSize;
    std::string bytes(3 * boundary, '.');
    // Three letters lie on each side of the first block boundary, in mixed case so that folding is
    // needed across it.
    bytes.replace(boundary - 3, 6, "NeEdLe");
    bytes.replace(2 * boundary - 1, 2, "\xC3\xA9");  // a two-byte character split by the next boundary
    ScratchDir dir;
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(dir.Write("t", bytes)).c_str(), SF_READ), 0);
    Westring forward(L"needle"), backward(L"NEEDLE"), exact(L"NeEdLe"), accent(L".\u00C9.");
    EXPECT_EQ(file.Find(forward, -1, false, false, false), boundary - 3);
    // Whole word holds here because the dots around the match are not word characters.
    EXPECT_EQ(file.Find(backward, 3 * boundary, false, true, true), boundary - 3);
    EXPECT_EQ(file.Find(exact, 10, true, false, false), boundary - 3);
    // The match starts at the dot before the split character, one byte ahead of it.
    EXPECT_EQ(file.Find(accent, -1, false, false, false), 2 * boundary - 2);

    // An interrupted search gives up at the next block.
    BreakFlag = 2;
    Westring missing(L"missing");
    EXPECT_EQ(file.Find(missing, -1, true, false, false), -1);
    // The flag is global and would interrupt later searches too. With it cleared the same search
    // runs to the end and answers -2, so -1 above meant interrupted and not absent.
    BreakFlag = 0;
    EXPECT_EQ(file.Find(missing, -1, true, false, false), -2);
}

TEST(TextFile, FindInUtf16AnswersBytePositions) {
    ScratchDir dir;
    CTextFile file;
    ASSERT_EQ(
        file.Open(
            Wide(dir.Write("t", Bom(TE_UTF16LE) + Encode(L"one two \U0001F600 two", TE_UTF16LE))).c_str(),
            SF_READ),
        0);
    Westring two(L"TWO"), last(L"two");
    // Positions include the mark: two bytes, then the four units of "one " at two bytes each give
    // 10.
    EXPECT_EQ(file.Find(two, -1, false, true, false), 2 + 4 * 2);
    // Eight units for "one two ", two for the surrogate pair and one for the blank come before the
    // last word, which gives 24. The start of 1000 lies beyond the file's 30 bytes and has to act
    // as its end.
    EXPECT_EQ(file.Find(last, 1000, true, true, true), 2 + 11 * 2);
}

TEST(TextFile, EncodingNamesAndPlausibleUnits) {
    struct Name {
        int encoding, codePage;
        const wchar_t* text;
    };
    // Both byte orders share one name, and an unknown encoding gives an empty name even when a
    // code page is set.
    const Name names[] = {{TE_UTF32LE, 0, L"UTF-32"}, {TE_UTF32BE, 0, L"UTF-32"},
                          {TE_UTF16LE, 0, L"UTF-16"}, {TE_UTF16BE, 0, L"UTF-16"},
                          {TE_UTF8, 0, L"UTF-8"},     {TE_CODEPAGE, 1251, L"CP1251"},
                          {TE_UNKNOWN, 850, L""}};
    for (const auto& n : names)
        EXPECT_STREQ(FormatEncodingName(n.encoding, n.codePage).Data(), n.text) << n.encoding;

    // The values sit at the edges of the accepted ranges, such as 0x07FA and 0x07FB or 0xD7A3 and
    // 0xD7A4. Surrogates like 0xDC00 are refused, so unmarked UTF-16 with astral characters is not
    // recognised.
    const std::pair<uint16_t, bool> units[] = {
        {0, false},      {' ', true},     {0x07FA, true},  {0x07FB, false}, {0x0900, false},
        {0x0901, true},  {0x1A20, false}, {0xABFF, false}, {0xAC00, true},  {0xD7A3, true},
        {0xD7A4, false}, {0xDC00, false}, {0xF8FF, false}, {0xF900, true},  {0xFFFF, true}};
    for (const auto& u : units) EXPECT_EQ(IsPlausibleUtf16Unit(u.first), u.second) << std::hex << u.first;
}

}  // namespace

// The UTF-8 search against a plain model of the search (every start tried, characters folded one
// by one) on random text that mixes ASCII with characters that fold to ASCII (dotless i, long s),
// other letters of two bytes and more, over several blocks.
TEST(TextFile, FindInUtf8AgreesWithAPlainModel) {
    const std::wstring alphabet = L"aAbBiIsS  -_x\u0131\u017F\u00E9\u00C9\u0416\u0436\u20AC\U0001F600";
    uint32_t seed = 12345;
    // A small generator with a fixed seed, so each run makes the same queries. Unsigned arithmetic
    // wraps by definition, and the lowest eight bits are dropped because in such a generator they
    // repeat after short periods.
    auto random = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::wstring text;
    for (int i = 0; i < 40000; ++i) text += alphabet[random(static_cast<uint32_t>(alphabet.size()))];
    std::vector<int64_t> offset;  // the byte offset of each character, and of the end
    std::string bytes;
    // Encodes character by character to learn where each begins: for "a", U+00E9 and U+20AC the
    // offsets are 0, 1 and 3, with 6 as the end.
    for (wchar_t c : text) {
        offset.push_back(static_cast<int64_t>(bytes.size()));
        bytes += Encode(std::wstring(1, c), TE_UTF8);
    }
    offset.push_back(static_cast<int64_t>(bytes.size()));
    ScratchDir dir;
    CTextFile file;
    ASSERT_EQ(file.Open(Wide(dir.Write("t", bytes)).c_str(), SF_READ), 0);
    ASSERT_EQ(file.Encoding(), TE_UTF8);
    const CaseFoldTable* fold = GetCaseFoldTable();
    const int n = static_cast<int>(text.size());
    for (int query = 0; query < 400; ++query) {
        const int length = 1 + static_cast<int>(random(4));
        // Stays below n - length, so the pattern taken from there lies inside the text.
        const int at = static_cast<int>(random(static_cast<uint32_t>(n - length)));
        std::wstring pattern = text.substr(static_cast<size_t>(at), static_cast<size_t>(length));
        // One query in four has a character replaced at random, so that some patterns are rare or
        // missing and the not-found answer is tested as well.
        if (random(4) == 0)
            pattern[random(static_cast<uint32_t>(length))] =
                alphabet[random(static_cast<uint32_t>(alphabet.size()))];
        const bool caseSensitive = random(2) == 0, wholeWord = random(3) == 0, backwards = random(2) == 0;
        const int from = static_cast<int>(random(static_cast<uint32_t>(n)));
        // The pattern is put in upper case as a whole and the text is folded character by
        // character below; the two must agree for the model to be right.
        const std::wstring upper = caseSensitive ? pattern : Westring(pattern.c_str()).ToUpper().Data();
        // Tells whether the pattern matches at character s. The caller keeps s + length within n,
        // so the comparison never reads past the text.
        auto matchesAt = [&](int s) {
            for (int j = 0; j < length; ++j) {
                wchar_t c = text[static_cast<size_t>(s + j)];
                if (!caseSensitive) c = FoldChar(fold, c);
                if (c != upper[static_cast<size_t>(j)]) return false;
            }
            if (!wholeWord) return true;
            // Only the characters just outside the match matter, and the start and end of the text
            // count as word borders.
            return (s == 0 || !IsWordChar(text[static_cast<size_t>(s - 1)])) &&
                   (s + length == n || !IsWordChar(text[static_cast<size_t>(s + length)]));
        };
        int64_t expected = -2;
        if (backwards) {
            // A backward match must end at or before from, so the first start tried is from -
            // length. Near the beginning this is negative and the loop does not run, leaving -2.
            for (int s = from - length; s >= 0; --s)
                if (matchesAt(s)) {
                    expected = offset[static_cast<size_t>(s)];
                    break;
                }
        } else {
            // A forward match may begin at from itself; the condition stops where the pattern no
            // longer fits.
            for (int s = from; s + length <= n; ++s)
                if (matchesAt(s)) {
                    expected = offset[static_cast<size_t>(s)];
                    break;
                }
        }
        Westring search(pattern.c_str());
        const int64_t found =
            file.Find(search, offset[static_cast<size_t>(from)], caseSensitive, wholeWord, backwards);
        // Replacing goes on from the position a match leaves: after it, or at its start backwards.
        if (found >= 0) {
            // Turns the byte position back into a character index, as the end of the match depends
            // on the widths of its characters.
            size_t index = 0;
            while (index < offset.size() && offset[index] != found) ++index;
            // Fails if found is not the start of a character, and keeps the lookup below within
            // offset.
            ASSERT_LT(index + static_cast<size_t>(length), offset.size());
            EXPECT_EQ(file.Position(), backwards ? found : offset[index + static_cast<size_t>(length)]);
        }
        ASSERT_EQ(found, expected) << "query " << query << " from " << from << " case " << caseSensitive
                                   << " whole " << wholeWord << " back " << backwards;
    }
}
