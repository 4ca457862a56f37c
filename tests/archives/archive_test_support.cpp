/*
 * Builds the archives and source files the tests read, and turns an opened archive into text lines
 * a test can compare. The byte writers patch little-endian numbers into strings that already have
 * their full length, and the RAR, ACE and HA builders lay out each block with them before
 * appending name and data. The tar builder writes its numbers as octal text instead. Data goes in
 * unpacked, so packed and unpacked sizes agree except in one deliberately oversized RAR entry.
 * ListArchive works the other way: it installs a message recorder, opens the file and formats its
 * entries.
 */
#include "tests/archives/archive_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace archive_test {

std::vector<std::string> Messages;

namespace {

// Keeps only the text; the second argument is dropped, so tests using this recorder compare the
// bare message.
void RecordMessage(const char* text, const Westring&) {
    Messages.push_back(text);
}

}  // namespace

bool RunIn(const std::string& directory, const std::string& command) {
    // The parentheses make the redirection cover the whole command chain, not just its last part.
    // The directory sits in single quotes, so it may hold spaces but no single quote. A failed cd
    // skips the command and yields false.
    const std::string line = "cd '" + directory + "' && ( " + command + " ) >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

void MakeSourceTree(const ScratchDir& scratch) {
    // The touch comes last because creating files changes the times of their directories. find
    // also passes src, a and b, so directories get the fixture time as well.
    RunIn(scratch.Path(),
          "mkdir -p src/a/b && printf 0123456789 > src/top.txt && printf hello > src/a/x.txt && "
          "printf abc > src/a/b/c.txt && find src -exec touch -d @" +
              std::to_string(kFixtureTime) + " {} +");
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Overwrites bytes in place and never grows the string, so at + 1 must already be inside it. Put32
// likewise needs four existing bytes: 0x81A4 is stored as A4 81 00 00.
void Put16(std::string& s, size_t at, unsigned value) {
    s[at] = static_cast<char>(value & 0xFF);
    s[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& s, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

unsigned Le16Of(const std::string& s, size_t at) {
    // The casts to unsigned char stop bytes of 0x80 and above from being sign-extended where char
    // is signed. The bytes A4 81 give 0x81A4.
    return static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8);
}

uint32_t Le32Of(const std::string& s, size_t at) {
    return Le16Of(s, at) | (static_cast<uint32_t>(Le16Of(s, at + 2)) << 16);
}

std::string Le16Bytes(unsigned value) {
    std::string s(2, '\0');
    Put16(s, 0, value);
    return s;
}

std::string Le32Bytes(uint32_t value) {
    std::string s(4, '\0');
    Put32(s, 0, value);
    return s;
}

// Packs years since 1980, month and day as 7, 4 and 5 bits. tm_year counts from 1900, hence the
// 80, and tm_mon from 0, hence the 1. 2 January 2020 gives (40 << 9) | (1 << 5) | 2 = 0x5022. The
// local time zone decides the day.
unsigned DosDate(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm local;
    localtime_r(&t, &local);
    return static_cast<unsigned>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

unsigned DosTime(int64_t unixTime) {
    time_t t = static_cast<time_t>(unixTime);
    struct tm local;
    localtime_r(&t, &local);
    // Seconds are stored in units of two, so an odd second is lost. 03:04:06 gives (3 << 11) | (4
    // << 5) | 3 = 0x1883.
    return static_cast<unsigned>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
}

std::string TarHeader(const std::string& name, uint64_t size, char type, int64_t mtime,
                      const std::string& prefix, unsigned mode) {
    // Each replacement below is exactly as long as the range it replaces, which keeps the header
    // at 512 bytes and the later offsets valid. A name over 100 bytes is cut, and one of exactly
    // 100 has no closing NUL.
    std::string h(512, '\0');
    h.replace(0, std::min<size_t>(name.size(), 100), name.substr(0, 100));
    char field[32];
    snprintf(field, sizeof field, "%07o", mode);
    h.replace(100, 8, std::string(field, 8));
    h.replace(108, 8, std::string("0000000\0", 8));
    h.replace(116, 8, std::string("0000000\0", 8));
    // Eleven octal digits plus the NUL from snprintf fill the 12-byte field. A size of 10 becomes
    // 00000000012. Sizes from 8 GiB up need a twelfth digit, which would take the place of the
    // NUL.
    snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(size));
    h.replace(124, 12, std::string(field, 12));
    snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(mtime));
    h.replace(136, 12, std::string(field, 12));
    h[156] = type;
    h.replace(257, 6, std::string("ustar\0", 6));
    h.replace(263, 2, "00");
    if (!prefix.empty()) h.replace(345, std::min<size_t>(prefix.size(), 155), prefix.substr(0, 155));
    // The checksum is defined over the header with its own field full of spaces, so this must come
    // after the other fields are set and before the sum.
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    snprintf(field, sizeof field, "%06o", sum);
    // Six digits and a NUL go in first, then a space in the eighth byte, the customary tar layout
    // for this field.
    h.replace(148, 7, std::string(field, 7));
    h[155] = ' ';
    return h;
}

std::string TarArchive(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out;
    for (const auto& m : members) {
        const bool directory = !m.first.empty() && m.first.back() == '/';
        out += TarHeader(m.first, m.second.size(), directory ? '5' : '0');
        out += m.second;
        // Pads data to a full 512-byte block: 10 bytes get 502 zeros. The outer remainder turns
        // 512 into 0, so empty members and exact multiples get no padding.
        out.append((512 - m.second.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar archive.
    out.append(1024, '\0');
    return out;
}

namespace {

// One RAR file header block with its packed data (stored as is).
std::string RarFileBlock(const std::string& name, const std::string& data, unsigned flags, bool large = false,
                         uint64_t bigSize = 0) {
    // A large entry has eight more bytes before the name, for the high halves of the two sizes, so
    // its name starts at 40 instead of 32.
    const unsigned nameOffset = large ? 40 : 32;
    std::string h(nameOffset, '\0');
    Put16(h, 3, flags | 0x8000 | (large ? 0x100 : 0));
    // The header size includes the name but not the data: top.txt gives 32 + 7 = 39, and its 10
    // data bytes follow.
    Put16(h, 5, static_cast<unsigned>(nameOffset + name.size()));
    Put32(h, 7, static_cast<uint32_t>(data.size()));
    // bigSize counts only for large entries. It lets big.bin claim 0x140000000 bytes without
    // holding data: the low half is 0x40000000 and the high half 1.
    const uint64_t size = large ? bigSize : data.size();
    Put32(h, 11, static_cast<uint32_t>(size));
    h[15] = 3;  // Unix
    Put16(h, 20, DosTime(kFixtureTime));
    Put16(h, 22, DosDate(kFixtureTime));
    h[24] = 29;
    h[25] = 0x30;
    Put16(h, 26, static_cast<unsigned>(name.size()));
    // Unix modes: a directory with 0755 when all three 0xE0 bits are set, otherwise a regular file
    // with 0644.
    Put32(h, 28, (flags & 0xE0) == 0xE0 ? 0x41ED : 0x81A4);
    if (large) {
        Put32(h, 32, 0);
        Put32(h, 36, static_cast<uint32_t>(size >> 32));
    }
    h[2] = 0x74;
    return h + name + data;
}

}  // namespace

std::string RarArchive() {
    // The explicit length keeps the final NUL, which a plain C string conversion would drop.
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main(13, '\0');
    main[2] = 0x73;
    Put16(main, 5, 13);
    out += main;
    out += RarFileBlock("top.txt", "0123456789", 0);
    out += RarFileBlock("a", "", 0xE0);
    out += RarFileBlock("a\\x.txt", "hello", 0);
    // A Unicode name: the 8-bit form, a NUL, then the encoded form (high byte 0x04, one kind-1 code
    // for U+0436 after two kind-0 codes).
    std::string field("a/zz", 4);
    field += '\0';
    field += "\x04";
    field += static_cast<char>(0x01);  // kinds 0 0 0 1: 'a' '/' 'z' then 0x36 + 0x0400
    field += "a/z\x36";
    // The name length covers both forms: 4 bytes, the NUL, the high byte, the kinds byte and 4
    // codes make 11.
    out += RarFileBlock(field, "abc", 0x200);
    out += RarFileBlock("big.bin", "", 0, true, 0x140000000ull);
    std::string end(7, '\0');
    end[2] = 0x7B;
    Put16(end, 5, 7);
    out += end;
    return out;
}

namespace {

std::string AceBlock(unsigned type, const std::string& body) {
    // body starts at offset 4 with the type byte
    std::string b = std::string(1, static_cast<char>(type)) + body;
    // The size word counts from the type byte on, leaving out the first four bytes and any data
    // appended later. The 26-byte main body gives 27.
    return Le16Bytes(0) + Le16Bytes(static_cast<unsigned>(b.size())) + b;
}

std::string AceFile(const std::string& name, const std::string& data, uint32_t attributes) {
    // Offsets below are written as block offset minus 5 to keep the format's numbering visible.
    // The name follows the 30 fixed bytes and so starts at block offset 35.
    std::string body(30, '\0');  // body index i is block offset 5 + i (offset 4 is the type)
    Put32(body, 7 - 5, static_cast<uint32_t>(data.size()));
    Put32(body, 11 - 5, static_cast<uint32_t>(data.size()));
    Put16(body, 15 - 5, DosTime(kFixtureTime));
    Put16(body, 17 - 5, DosDate(kFixtureTime));
    Put32(body, 19 - 5, attributes);
    Put16(body, 33 - 5, static_cast<unsigned>(name.size()));
    return AceBlock(1, body + name) + data;
}

}  // namespace

std::string AceArchive() {
    std::string main(26, '\0');
    main.replace(2, 7, "**ACE**");  // block offset 7
    std::string out = AceBlock(0, main);
    out += AceFile("top.txt", "0123456789", 0x20);
    out += AceFile("a", "", 0x10);
    out += AceFile("a\\x.txt", "hello", 0x21);  // read-only stays a file
    return out;
}

namespace {

std::string HaFile(unsigned type, const std::string& path, const std::string& name, const std::string& data) {
    std::string h(17, '\0');
    h[0] = static_cast<char>(type);
    Put32(h, 1, static_cast<uint32_t>(data.size()));
    Put32(h, 5, static_cast<uint32_t>(data.size()));
    Put16(h, 13, DosTime(kFixtureTime));
    Put16(h, 15, DosDate(kFixtureTime));
    // Path and name each end in a NUL, even when the path is empty, so a top-level member has a
    // lone NUL before its name.
    return h + path + '\0' + name + '\0' + '\x01' + 'U' + data;
}

}  // namespace

std::string HaArchive() {
    // The 3 must match the number of HaFile calls below.
    std::string out = "HA" + Le16Bytes(3);
    out += HaFile(0x20, "", "top.txt", "0123456789");
    out += HaFile(0x2E, "", "a", "");
    out += HaFile(0x20, "a\xff", "x.txt", "hello");
    return out;
}

Listing ListArchive(const std::string& path, bool withTimes, bool withPacked) {
    Messages.clear();
    // Set before the archive is constructed so that messages raised while opening it are caught.
    // It stays installed after the return, so a caller with its own sink has to put it back.
    ArchiveErrorSink = RecordMessage;
    Listing listing;
    Archive archive(Westring(path.c_str()), nullptr);
    listing.error = archive.error;
    listing.type = archive.type;
    for (int i = 0; i < archive.entries.Count(); ++i) {
        const ArchiveEntry* e = archive.entries.At(i);
        std::string line = (e->flags & 1) ? "D " : "F ";
        line += Westring(e->dir).ToUtf8().Data();
        line += "|";
        line += Westring(e->name).ToUtf8().Data();
        line += " " + std::to_string(e->size);
        if (withTimes) line += " @" + std::to_string(e->mtime.seconds);
        if (withPacked) line += " packed " + std::to_string(e->packed);
        listing.lines.push_back(line);
    }
    return listing;
}

}  // namespace archive_test
