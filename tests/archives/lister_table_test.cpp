// One table of fixtures, each made by a real archiver or byte by byte, with the members the
// listing must show (names, sizes, times, directories) or the refusal it must give.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "panels/tree.h"
#include "tests/archives/archive_test_support.h"

using namespace archive_test;

namespace {

const std::string T = std::to_string(kFixtureTime);

// The fixture tree as archivers with directory members list it.
const std::vector<std::string> kTreeWithDirectories = {
    "F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T, "D a/b| 0 @" + T, "F a/b|c.txt 3 @" + T};

struct FixtureCase {
    const char* id;
    int type;  // the lister that must accept the file, -1 when none may
    // Makes the fixture in the scratch directory (with src/ made) and answers its path.
    std::function<std::string(const ScratchDir&)> make;
    std::vector<std::string> expected;
    bool withTimes = true;
    const char* message = "";  // the lister message expected, "" for none
    bool withPacked = false;
    std::vector<std::string> links = {};  // the symbolic-link members' paths, in member order
};

std::string Made(const ScratchDir& s, const std::string& name, const std::string& command) {
    RunIn(s / "src", command);
    return s / name;
}

std::string Bytes(const ScratchDir& s, const std::string& name, const std::string& bytes) {
    WriteFileBytes(s / name, bytes);
    return s / name;
}

// A ZIP whose end record carries a comment of the given length (the record's field patched).
std::string ZipWithComment(const ScratchDir& s, size_t comment, size_t junkAfter) {
    RunIn(s / "src", "zip -qX ../c.zip top.txt");
    std::string zip = ReadFileBytes(s / "c.zip");
    if (zip.size() >= 22) Put16(zip, zip.size() - 2, static_cast<unsigned>(comment));
    zip.append(comment, 'c');
    zip.append(junkAfter, 'j');
    return Bytes(s, "c.zip", zip);
}

std::string SelfExtracting(const ScratchDir& s, bool adjust) {
    RunIn(s / "src", "zip -qrX ../plain.zip top.txt a");
    std::string stub = "MZ" + std::string(3000, 'x');
    WriteFileBytes(s / "sfx.zip", stub + ReadFileBytes(s / "plain.zip"));
    if (adjust) RunIn(s.Path(), "zip -qA sfx.zip");
    return s / "sfx.zip";
}

// A gzip header with every optional field: FEXTRA, FNAME with a directory part, FCOMMENT, FHCRC.
std::string GzipAllFields(const ScratchDir& s, const std::string& storedName, char system = 3) {
    RunIn(s / "src", "gzip -nc top.txt > ../plain.gz");
    std::string plain = ReadFileBytes(s / "plain.gz");
    std::string out("\x1f\x8b\x08\x1e", 4);
    out += Le32Bytes(static_cast<uint32_t>(kFixtureTime));
    out += std::string(1, '\0') + system;
    out += Le16Bytes(4) + "ab" + Le16Bytes(0);
    out += storedName + '\0';
    out += std::string("a comment") + '\0';
    out += Le16Bytes(0x1234);
    out += plain.substr(10);
    return Bytes(s, "all.gz", out);
}

// A ZIP holding "a\\b", "a/b" and "keep", its "made by" system set to the given one.
std::string ZipWithSystem(const ScratchDir& s, int system) {
    RunIn(s / "src",
          "python3 -c \"import zipfile\n"
          "z = zipfile.ZipFile('../s.zip', 'w')\n"
          "for name, data in (('a' + chr(92) + 'b', 'BACKSLASH-MEMBER'), ('a/b', 'SLASH-MEMBER'), ('keep', "
          "'k')):\n"
          "    i = zipfile.ZipInfo(name)\n"
          "    i.create_system = " +
              std::to_string(system) +
              "\n"
              "    z.writestr(i, data)\n"
              "z.close()\"");
    return s / "s.zip";
}

std::string SparseBigTar(const ScratchDir& s) {
    const uint64_t big = 5ull << 30;
    const std::string file = s / "big.tar";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string first = TarHeader("big.bin", big);
    std::string rest = TarHeader("after.txt", 3) + "abc" + std::string(509, '\0') + std::string(1024, '\0');
    if (pwrite(fd, first.data(), first.size(), 0) < 0 ||
        pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(512 + big)) < 0)
        perror("pwrite");
    close(fd);
    return file;
}

// A RAR 4 file header (flag 0x100) whose 64-bit packed size is minus its own header size: followed
// naively, the walk lands on the same header again and again.
std::string RarSizeWrapsToItsOwnHeader() {
    std::string out("Rar!\x1a\x07\x00", 7);
    std::string main(13, '\0');
    main[2] = 0x73;
    Put16(main, 5, 13);
    out += main;
    const std::string name = "evil.txt";
    std::string h(40, '\0');
    h[2] = 0x74;
    Put16(h, 3, 0x8000 | 0x100);
    Put16(h, 5, static_cast<unsigned>(h.size() + name.size()));
    Put32(h, 7, static_cast<uint32_t>(-static_cast<int64_t>(h.size() + name.size())));
    Put32(h, 11, 3);
    h[15] = 3;
    Put16(h, 20, DosTime(kFixtureTime));
    Put16(h, 22, DosDate(kFixtureTime));
    Put16(h, 26, static_cast<unsigned>(name.size()));
    Put32(h, 28, 0x81A4);
    Put32(h, 32, 0xFFFFFFFFu);
    return out + h + name;
}

// The file with the 32-bit little-endian field at the offset set to minus the distance from the
// start of its header: a walk reading it as signed would step back to that header.
std::string WithBackwardSize(std::string bytes, size_t at, size_t headerStart) {
    Put32(bytes, at, static_cast<uint32_t>(-static_cast<int64_t>(at - headerStart + 4)));
    return bytes;
}

std::string WithTarChecksum(std::string h) {
    h.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : h.substr(0, 512)) sum += c;
    char field[16];
    snprintf(field, sizeof field, "%06o", sum);
    h.replace(148, 7, std::string(field, 7));
    h[155] = ' ';
    return h;
}

// A 3 MiB file with eight data parts among holes (more than an old GNU sparse header holds, so
// the map goes on in an extension block), and top.txt behind it, archived by GNU tar.
std::string SparseTar(const ScratchDir& s, const std::string& options) {
    return Made(s, "sparse.tar",
                "truncate -s 3M sparse.bin && for part in 1 2 3 4 5 6 7 8; do printf data | dd of=sparse.bin"
                " bs=4096 seek=$((part * 64)) conv=notrunc status=none; done && touch -d @" +
                    T + " sparse.bin && tar --sparse " + options + " -cf ../sparse.tar sparse.bin top.txt");
}

// A tar header with a link name, its checksum made again.
std::string TarLinkHeader(const std::string& name, uint64_t size, char type, const std::string& target) {
    std::string h = TarHeader(name, size, type);
    h.replace(157, target.size(), target);
    return WithTarChecksum(h);
}

// A member of the given type whose data is the text, padded to its blocks.
std::string TarRecord(const std::string& name, char type, const std::string& data) {
    std::string out = TarHeader(name, data.size(), type) + data;
    out.append((512 - data.size() % 512) % 512, '\0');
    return out;
}

uint16_t Crc16(const std::string& data) {
    unsigned crc = 0;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return static_cast<uint16_t>(crc);
}

// A level-0 LHA member, its name as given. A Unix mode adds the extension that the Unix lha writes
// behind the CRC: 'U', a version byte, the time, the mode, the owner and the group.
std::string LhaLevel0Member(const std::string& name, const std::string& data, const char* method = "-lh0-",
                            unsigned attribute = 0x20, int unixMode = -1) {
    std::string h(22, '\0');
    h.replace(2, 5, method);
    Put32(h, 7, static_cast<uint32_t>(data.size()));
    Put32(h, 11, static_cast<uint32_t>(data.size()));
    Put16(h, 15, DosTime(kFixtureTime));
    Put16(h, 17, DosDate(kFixtureTime));
    h[19] = static_cast<char>(attribute);
    h[21] = static_cast<char>(name.size());
    h += name + Le16Bytes(Crc16(data));
    if (unixMode >= 0)
        h += std::string("U\0", 2) + Le32Bytes(static_cast<uint32_t>(kFixtureTime)) +
             Le16Bytes(static_cast<unsigned>(unixMode)) + Le16Bytes(1000) + Le16Bytes(1000);
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + data;
}

// An extended header of a level-1 or level-2 LHA header: its type and its data.
struct LhaExtension {
    char type;
    std::string data;
};

// The extended headers, each followed by the 16-bit size of the next one (the first one's size is
// the header's last field).
std::string LhaExtensionChain(const std::vector<LhaExtension>& extensions) {
    std::string chain;
    for (size_t i = 0; i < extensions.size(); ++i)
        chain +=
            extensions[i].type + extensions[i].data +
            Le16Bytes(i + 1 < extensions.size() ? static_cast<unsigned>(extensions[i + 1].data.size() + 3)
                                                : 0);
    return chain;
}

unsigned FirstExtensionSize(const std::vector<LhaExtension>& extensions) {
    return extensions.empty() ? 0 : static_cast<unsigned>(extensions[0].data.size() + 3);
}

// The Unix lha's own extended headers: mode, group and owner (and the time at level 1).
std::vector<LhaExtension> UnixExtensions(unsigned mode, int level) {
    std::vector<LhaExtension> out = {{'\x50', Le16Bytes(mode)}, {'\x51', Le16Bytes(1000) + Le16Bytes(1000)}};
    if (level == 1) out.push_back({'\x54', Le32Bytes(static_cast<uint32_t>(kFixtureTime))});
    return out;
}

// A level-1 LHA member: the name in the header, the rest in extended headers, which the packed size
// counts. A 0x42 header among them carries sizes of its own.
std::string LhaLevel1Member(const char* method, const std::string& name, char system,
                            const std::vector<LhaExtension>& extensions, const std::string& data,
                            uint64_t size = ~0ull) {
    const std::string chain = LhaExtensionChain(extensions);
    std::string h(22, '\0');
    h.replace(2, 5, method);
    Put32(h, 7, static_cast<uint32_t>(data.size() + chain.size()));
    Put32(h, 11, static_cast<uint32_t>(size == ~0ull ? data.size() : size));
    Put16(h, 15, DosTime(kFixtureTime));
    Put16(h, 17, DosDate(kFixtureTime));
    h[19] = 0x20;
    h[20] = 1;
    h[21] = static_cast<char>(name.size());
    h += name + Le16Bytes(Crc16(data)) + system + Le16Bytes(FirstExtensionSize(extensions));
    h[0] = static_cast<char>(h.size() - 2);
    unsigned sum = 0;
    for (size_t i = 2; i < h.size(); ++i) sum += static_cast<unsigned char>(h[i]);
    h[1] = static_cast<char>(sum);
    return h + chain + data;
}

// A level-2 LHA member. With a header CRC, a 0x00 header holding it comes first (as the Unix lha
// writes it, padded when the length's low byte would be 0); shortBy takes that much from the length.
std::string LhaLevel2Member(const char* method, char system, std::vector<LhaExtension> extensions,
                            const std::string& data, bool headerCrc, unsigned shortBy = 0,
                            uint64_t size = ~0ull) {
    if (headerCrc) extensions.insert(extensions.begin(), {'\0', std::string(2, '\0')});
    std::string h(26, '\0');
    h.replace(2, 5, method);
    Put32(h, 7, static_cast<uint32_t>(data.size()));
    Put32(h, 11, static_cast<uint32_t>(size == ~0ull ? data.size() : size));
    Put32(h, 15, static_cast<uint32_t>(kFixtureTime));
    h[19] = 0x20;
    h[20] = 2;
    Put16(h, 21, Crc16(data));
    h[23] = system;
    Put16(h, 24, FirstExtensionSize(extensions));
    h += LhaExtensionChain(extensions);
    if (headerCrc && (h.size() & 0xFF) == 0) h += '\0';
    Put16(h, 0, static_cast<unsigned>(h.size() - shortBy));
    if (headerCrc) Put16(h, 27, Crc16(h));
    return h + data;
}

// A level-3 LHA member: 4-byte header and extension sizes, the header's CRC in its common
// extension, the name and the directory (parts joined by 0xFF) in extensions of their own.
std::string LhaLevel3Member(const char* method, const std::string& directory, const std::string& name,
                            const std::string& data) {
    std::vector<std::string> extensions = {std::string(3, '\0')};
    if (!name.empty()) extensions.push_back('\x01' + name);
    if (!directory.empty()) extensions.push_back('\x02' + directory + '\xff');
    std::string body;
    for (size_t i = 0; i < extensions.size(); ++i)
        body +=
            extensions[i] +
            Le32Bytes(i + 1 < extensions.size() ? static_cast<uint32_t>(extensions[i + 1].size() + 4) : 0);
    std::string h(32, '\0');
    Put16(h, 0, 4);
    h.replace(2, 5, method);
    Put32(h, 7, static_cast<uint32_t>(data.size()));
    Put32(h, 11, static_cast<uint32_t>(data.size()));
    Put32(h, 15, static_cast<uint32_t>(kFixtureTime));
    h[19] = 0x20;
    h[20] = 3;
    Put16(h, 21, Crc16(data));
    h[23] = 'U';
    Put32(h, 24, static_cast<uint32_t>(32 + body.size()));
    Put32(h, 28, static_cast<uint32_t>(extensions[0].size() + 4));
    h += body;
    Put16(h, 33, Crc16(h));
    return h + data;
}

std::string LhaLevel3Archive() {
    return LhaLevel3Member("-lh0-", "", "top.txt", "0123456789") + LhaLevel3Member("-lhd-", "a", "", "") +
           LhaLevel3Member("-lh0-", "a", "x.txt", "hello") +
           LhaLevel3Member("-lh0-",
                           "a\xff"
                           "b",
                           "c.txt", "abc") +
           std::string(1, '\0');
}

// As the OS-9/68k lha writes level 2: system 'K', the Unix mode and owner headers before the name,
// no header CRC, and a header length two bytes short of the headers.
std::string Os9Member(const char* method, const std::string& directory, const std::string& name,
                      const std::string& data) {
    std::vector<LhaExtension> extensions = {{'\x50', Le16Bytes(0644)}, {'\x51', Le16Bytes(0) + Le16Bytes(0)}};
    if (!name.empty()) extensions.push_back({'\x01', name});
    if (!directory.empty()) extensions.push_back({'\x02', directory});
    return LhaLevel2Member(method, 'K', extensions, data, false, 2);
}

// The Unix lha's symbolic links "symlink" -> target and "subdir/symlink" -> /absolute/path, and the
// directory subdir, at one header level. The link is a directory entry named "path|target"; at
// level 0 '\' separates, at levels 1 and 2 the part up to the last separator (0xFF) is the
// directory header, even where that cuts the target.
std::string UnixLhaSymlinks(int level) {
    const unsigned link = 0120777, directory = 040755;
    if (level == 0)
        return LhaLevel0Member("symlink|target", "", "-lhd-", 0x10, static_cast<int>(link)) +
               LhaLevel0Member("subdir\\", "", "-lhd-", 0x10, static_cast<int>(directory)) +
               LhaLevel0Member("subdir\\symlink|\\absolute\\path", "", "-lhd-", 0x10,
                               static_cast<int>(link)) +
               std::string(1, '\0');
    auto with = [level](std::vector<LhaExtension> first, unsigned mode) {
        for (const LhaExtension& e : UnixExtensions(mode, level)) first.push_back(e);
        return first;
    };
    const std::string linkDirectory =
        "subdir\xffsymlink|\xff"
        "absolute\xff";
    if (level == 1)
        return LhaLevel1Member("-lhd-", "symlink|target", 'U', with({}, link), "") +
               LhaLevel1Member("-lhd-", "", 'U', with({{'\x02', "subdir\xff"}}, directory), "") +
               LhaLevel1Member("-lhd-", "path", 'U', with({{'\x02', linkDirectory}}, link), "") +
               std::string(1, '\0');
    return LhaLevel2Member("-lhd-", 'U', with({{'\x01', "symlink|target"}}, link), "", true) +
           LhaLevel2Member("-lhd-", 'U', with({{'\x01', ""}, {'\x02', "subdir\xff"}}, directory), "", true) +
           LhaLevel2Member("-lhd-", 'U', with({{'\x01', "path"}, {'\x02', linkDirectory}}, link), "", true) +
           std::string(1, '\0');
}

std::string Le64Bytes(uint64_t value) {
    return Le32Bytes(static_cast<uint32_t>(value)) + Le32Bytes(static_cast<uint32_t>(value >> 32));
}

uint32_t Crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// A 7z made with a plain header by 7z, one UTF-16 unit of a member's name then replaced (the unit
// at index in the name from) and the header's checksums made again.
std::string SevenZipWithNameUnit(const ScratchDir& s, const std::string& archive, const std::string& command,
                                 const std::string& from, size_t index, unsigned unit) {
    RunIn(s / "src", command);
    std::string bytes = ReadFileBytes(s / archive);
    if (bytes.size() < 32) return s / archive;
    uint64_t offset = 0, size = 0;
    for (int i = 7; i >= 0; --i) {
        offset = offset << 8 | static_cast<unsigned char>(bytes[12 + i]);
        size = size << 8 | static_cast<unsigned char>(bytes[20 + i]);
    }
    if (32 + offset + size > bytes.size()) return s / archive;
    std::string header = bytes.substr(32 + offset, size);
    std::string utf16;
    for (char c : from) utf16 += std::string(1, c) + std::string(1, '\0');
    const size_t at = header.find(utf16);
    if (at == std::string::npos) return s / archive;
    header[at + 2 * index] = static_cast<char>(unit & 0xFF);
    header[at + 2 * index + 1] = static_cast<char>(unit >> 8);
    bytes.replace(32 + offset, size, header);
    bytes.replace(28, 4, Le32Bytes(Crc32(header)));
    bytes.replace(8, 4, Le32Bytes(Crc32(bytes.substr(12, 20))));
    return Bytes(s, archive, bytes);
}

std::string Vint(uint64_t value) {
    std::string out;
    do {
        out += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
    return out;
}

// A RAR 5 block: its CRC-32, the size of the rest, then the rest (type, flags, fields).
std::string Rar5Block(const std::string& rest) {
    const std::string sized = Vint(rest.size()) + rest;
    return Le32Bytes(Crc32(sized)) + sized;
}

// A RAR 5 archive holding top.txt stored: signature, main header, file header with its data, end.
std::string Rar5Archive() {
    const std::string data = "0123456789";
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    out += Rar5Block(Vint(1) + Vint(0) + Vint(0));
    const std::string file = Vint(2) + Vint(0x0002) + Vint(data.size()) + Vint(0x0006) + Vint(data.size()) +
                             Vint(0x20) + Le32Bytes(static_cast<uint32_t>(kFixtureTime)) +
                             Le32Bytes(Crc32(data)) + Vint(0) + Vint(1) + Vint(7) + "top.txt";
    out += Rar5Block(file) + data;
    out += Rar5Block(Vint(5) + Vint(0) + Vint(0));
    return out;
}

// The bytes with the first occurrence of a text replaced by one of the same length.
std::string Replaced(std::string bytes, const std::string& what, const std::string& by) {
    const size_t at = bytes.find(what);
    if (at != std::string::npos && what.size() == by.size()) bytes.replace(at, what.size(), by);
    return bytes;
}

const std::string kLongName = std::string(120, 'n') + ".txt";
const std::string kDeepDir =
    "d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/"
    "d1234567890/d1234567890";

// The Unix lha's symbolic links at one header level: links named by the part before '|', their size
// the target's length.
FixtureCase UnixSymlinkCase(const char* id, int level) {
    return {id,
            kArchiveLha,
            [level](const ScratchDir& s) { return Bytes(s, "sym.lzh", UnixLhaSymlinks(level)); },
            {"F |symlink 6 @" + T, "D subdir| 0 @" + T, "F subdir|symlink 14 @" + T},
            true,
            "",
            false,
            {"symlink", "subdir/symlink"}};
}

std::vector<FixtureCase> Cases() {
    const std::string tarTime = " @" + T;
    return {
        // ZIP
        {"zip_tree", kArchiveZip,
         [](const ScratchDir& s) { return Made(s, "t.zip", "zip -qrX ../t.zip top.txt a"); },
         kTreeWithDirectories},
        {"zip64_forced", kArchiveZip,
         [](const ScratchDir& s) { return Made(s, "t.zip", "zip -qrX -fz ../t.zip top.txt a"); },
         kTreeWithDirectories},
        {"zip_sfx_relative_offsets", kArchiveZip,
         [](const ScratchDir& s) { return SelfExtracting(s, false); }, kTreeWithDirectories},
        {"zip_sfx_adjusted", kArchiveZip, [](const ScratchDir& s) { return SelfExtracting(s, true); },
         kTreeWithDirectories},
        {"zip_comment_65535",
         kArchiveZip,
         [](const ScratchDir& s) { return ZipWithComment(s, 65535, 0); },
         {"F |top.txt 10 @" + T}},
        {"zip_record_hidden_by_junk",
         -1,
         [](const ScratchDir& s) { return ZipWithComment(s, 0, 65536); },
         {},
         true,
         "Central directory not found in"},
        {"zip_empty_22_bytes",
         kArchiveZip,
         [](const ScratchDir& s) {
             return Bytes(s, "e.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
         },
         {}},
        {"zip_stored_paths_kept",
         kArchiveZip,
         [](const ScratchDir& s) {
             // Names such as ../x and /etc/x are listed as stored, never resolved.
             RunIn(s / "src", "zip -qX ../p.zip top.txt a/x.txt");
             std::string zip = ReadFileBytes(s / "p.zip");
             size_t at;
             while ((at = zip.find("a/x.txt")) != std::string::npos) zip.replace(at, 7, "../xtxt");
             while ((at = zip.find("top.txt")) != std::string::npos) zip.replace(at, 7, "/etc/pw");
             return Bytes(s, "p.zip", zip);
         },
         {"F |../xtxt 5 @" + T, "F |/etc/pw 10 @" + T}},
        // Directories by their attributes alone (no trailing '/'): the MS-DOS bit from Windows, the
        // Unix mode from Unix; a file's Unix mode wins over a stray DOS bit.
        {"zip_directory_by_attributes",
         kArchiveZip,
         [](const ScratchDir& s) {
             return Made(
                 s, "attr.zip",
                 "python3 -c \"import zipfile\n"
                 "z = zipfile.ZipFile('../attr.zip', 'w')\n"
                 "for name, system, attributes, data in (('def', 0, 0x10, ''), ('def/foo', 0, 0x20, 'f'),\n"
                 "        ('jkl', 0, 0x10, ''), ('unixdir', 3, 0o40755 << 16, ''),\n"
                 "        ('unixfile', 3, (0o100644 << 16) | 0x10, 'u')):\n"
                 "    i = zipfile.ZipInfo(name)\n"
                 "    i.create_system = system\n"
                 "    i.external_attr = attributes\n"
                 "    z.writestr(i, data)\n"
                 "z.close()\"");
         },
         {"F |unixfile 1", "D def| 0", "F def|foo 1", "D jkl| 0", "D unixdir| 0"},
         false},
        // Links by the Unix mode, from the makers unzip makes links for (Unix, VMS); from DOS and
        // OS X unzip writes a plain file holding the target.
        {"zip_links_by_attributes",
         kArchiveZip,
         [](const ScratchDir& s) {
             return Made(
                 s, "links.zip",
                 "ln -s top.txt made && zip -qyX ../links.zip top.txt made && python3 -c \"import zipfile\n"
                 "z = zipfile.ZipFile('../links.zip', 'a')\n"
                 "for name, system in (('unix', 3), ('vms', 2), ('dos', 0), ('osx', 19)):\n"
                 "    i = zipfile.ZipInfo(name)\n"
                 "    i.create_system = system\n"
                 "    i.external_attr = 0o120777 << 16\n"
                 "    z.writestr(i, 'top.txt')\n"
                 "z.close()\"");
         },
         {"F |dos 7", "F |made 7", "F |osx 7", "F |top.txt 10", "F |unix 7", "F |vms 7"},
         false,
         "",
         false,
         {"made", "unix", "vms"}},
        // Shift-JIS names from Windows: a '\' that is a character's second byte stays, the next
        // '\' and the '/' separate. The names are written in place of ASCII ones of their length.
        {"zip_shift_jis_backslash",
         kArchiveZip,
         [](const ScratchDir& s) {
             const std::string first = "\x95\x5C\x82\xBE\x82\xE6/\x88\xEA\x97\x97\x95\x5C.txt";
             const std::string second = "\x95\x5C\x5Cx.txt";
             RunIn(s / "src",
                   "python3 -c \"import zipfile\n"
                   "z = zipfile.ZipFile('../sjis.zip', 'w')\n"
                   "for name in ('A' * " +
                       std::to_string(first.size()) + ", 'B' * " + std::to_string(second.size()) +
                       "):\n"
                       "    i = zipfile.ZipInfo(name)\n"
                       "    i.create_system = 0\n"
                       "    z.writestr(i, 'z')\n"
                       "z.close()\"");
             std::string zip = ReadFileBytes(s / "sjis.zip");
             for (const std::string& name : {first, second}) {
                 const std::string placeholder(name.size(), name == first ? 'A' : 'B');
                 for (size_t at; (at = zip.find(placeholder)) != std::string::npos;)
                     zip.replace(at, name.size(), name);
             }
             return Bytes(s, "sjis.zip", zip);
         },
         {"F \x95\x5C|x.txt 1", "F \x95\x5C\x82\xBE\x82\xE6|\x88\xEA\x97\x97\x95\x5C.txt 1"},
         false},
        // RAR, ACE, HA written byte by byte
        {"rar_bytes",
         kArchiveRar,
         [](const ScratchDir& s) { return Bytes(s, "t.rar", RarArchive()); },
         {"F |big.bin 5368709120 @" + T, "F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T,
          "F a|z\xd0\xb6 3 @" + T}},
        {"rar_sfx",
         kArchiveRar,
         [](const ScratchDir& s) { return Bytes(s, "t.exe", "MZ" + std::string(100, 'q') + RarArchive()); },
         {"F |big.bin 5368709120 @" + T, "F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T,
          "F a|z\xd0\xb6 3 @" + T}},
        // A Unix-made member whose mode says link.
        {"rar_link_by_mode",
         kArchiveRar,
         [](const ScratchDir& s) {
             std::string rar = RarArchive();
             const size_t block = rar.find("top.txt") - 32;
             rar[block + 28] = static_cast<char>(0xFF);
             rar[block + 29] = static_cast<char>(0xA1);
             return Bytes(s, "l.rar", rar);
         },
         {"F |big.bin 5368709120 @" + T, "F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T,
          "F a|z\xd0\xb6 3 @" + T},
         true,
         "",
         false,
         {"top.txt"}},
        // RAR 5 is another format, which is not read: the user is told so.
        {"rar5_declined",
         -1,
         [](const ScratchDir& s) { return Bytes(s, "t5.rar", Rar5Archive()); },
         {},
         true,
         "RAR 5 archive, not listed:"},
        // rar -hp: the archive header's flag 0x80, then encrypted blocks, each behind an 8-byte salt.
        {"rar_encrypted_headers",
         -1,
         [](const ScratchDir& s) {
             std::string out("Rar!\x1a\x07\x00", 7);
             std::string main(13, '\0');
             main[2] = 0x73;
             Put16(main, 3, 0x0080);
             Put16(main, 5, 13);
             Put16(main, 0, static_cast<unsigned>(Crc32(main.substr(2)) & 0xFFFF));
             std::string encrypted;
             for (int i = 0; i < 96; ++i) encrypted += static_cast<char>((i * 151 + 7) & 0xFF);
             return Bytes(s, "hp.rar", out + main + encrypted);
         },
         {},
         true,
         "RAR archive with encrypted headers, not listed:"},
        {"ace_bytes",
         kArchiveAce,
         [](const ScratchDir& s) { return Bytes(s, "t.ace", AceArchive()); },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T}},
        {"ha_bytes",
         kArchiveHa,
         [](const ScratchDir& s) { return Bytes(s, "t.ha", HaArchive()); },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T}},
        {"tar_first_member_HAM",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "ham.tar", TarArchive({{"HAM.txt", "ham"}}));
         },
         {"F |HAM.txt 3" + tarTime}},
        // LHA at the three header levels
        {"lha_level0", kArchiveLha,
         [](const ScratchDir& s) { return Made(s, "t.lzh", "lha a0q ../t.lzh top.txt a"); },
         kTreeWithDirectories},
        {"lha_level1", kArchiveLha,
         [](const ScratchDir& s) { return Made(s, "t.lzh", "lha a1q ../t.lzh top.txt a"); },
         kTreeWithDirectories},
        {"lha_level2", kArchiveLha,
         [](const ScratchDir& s) { return Made(s, "t.lzh", "lha a2q ../t.lzh top.txt a"); },
         kTreeWithDirectories},
        {"lha_level3",
         kArchiveLha,
         [](const ScratchDir& s) { return Bytes(s, "l3.lzh", LhaLevel3Archive()); },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T, "F a/b|c.txt 3 @" + T}},
        {"lha_unknown_level",
         -1,
         [](const ScratchDir& s) {
             std::string lha = LhaLevel3Archive();
             lha[20] = 4;
             return Bytes(s, "l4.lzh", lha);
         },
         {},
         true,
         "LHA header of an unknown level in"},
        // Level 2 keeps the directory in a header of its own: a '\' in the name is part of it, though
        // jlha gives such headers the system id 0 (MS-DOS).
        {"lha_level2_backslash_in_a_name",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Made(
                 s, "b.lzh",
                 "mkdir -p bs/a && cd bs && printf BACKSLASH-MEMBER > 'a\\b' && printf SLASH-MEMBER > a/b"
                 " && lha a2q ../../b.lzh 'a\\b' a/b");
         },
         {"F |a\\b 16", "F a|b 12"},
         false},
        // A level-1 DOS "a\b" beside a level-2 Unix "a/b": both list as a/b (told apart by size).
        {"lha_dos_backslash_beside_unix_slash",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(
                 s, "mixed.lzh",
                 LhaLevel1Member("-lh0-", "a\\b", 'M', {}, "DOS-AB") +
                     LhaLevel2Member("-lh0-", 'U', {{'\x01', "b"}, {'\x02', "a\xff"}}, "UNIX-AB", true) +
                     std::string(1, '\0'));
         },
         {"F a|b 6 @" + T, "F a|b 7 @" + T}},
        // Level 0 from DOS in Shift-JIS: '\' separates, except as a character's second byte.
        {"lha_level0_shift_jis_backslash",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(s, "sjis.lzh",
                          LhaLevel0Member("\x95\x5C", "1") +
                              LhaLevel0Member("\x95\x5C\x82\xBE\x82\xE6\\\x88\xEA\x97\x97\x95\x5C.txt", "2") +
                              std::string(1, '\0'));
         },
         {"F |\x95\x5C 1 @" + T, "F \x95\x5C\x82\xBE\x82\xE6|\x88\xEA\x97\x97\x95\x5C.txt 1 @" + T}},
        // Level 2 from OS-9/68k: the name (and the directory) after the Unix headers, the length two
        // bytes short; the member behind each must be found where the headers end.
        {"lha_os9_name_after_unix_headers",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(s, "os9.lzh",
                          Os9Member("-lh0-", "", "gpl-2.gz", "gzip bytes\n") +
                              Os9Member("-lh0-", "", "readme", "read\n") + std::string(1, '\0'));
         },
         {"F |gpl-2.gz 11 @" + T, "F |readme 5 @" + T}},
        {"lha_os9_directories",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(s, "os9dirs.lzh",
                          Os9Member("-lhd-", "subdir\xff", "", "") +
                              Os9Member("-lhd-", "subdir\xffsubdir2\xff", "", "") +
                              Os9Member("-lh0-", "subdir\xffsubdir2\xff", "hello.txt", "hello\n") +
                              std::string(1, '\0'));
         },
         {"D subdir| 0 @" + T, "D subdir/subdir2| 0 @" + T, "F subdir/subdir2|hello.txt 6 @" + T}},
        // A member of 4,718,592,000 bytes from MorphOS: the 32-bit fields hold the low half, the 0x42
        // header both sizes in full.
        {"lha_morphos_64_bit_size",
         kArchiveLha,
         [](const ScratchDir& s) {
             const uint64_t size = 4718592000ull;
             const std::string packed(16, 'p');
             return Bytes(s, "big.lzh",
                          LhaLevel2Member("-lh5-", 'U',
                                          {{'\x01', "big.bin"},
                                           {'\x42', Le64Bytes(packed.size()) + Le64Bytes(size)},
                                           {'\x50', Le16Bytes(0100644)}},
                                          packed, true, 0, size) +
                              LhaLevel0Member("after.txt", "after") + std::string(1, '\0'));
         },
         {"F |after.txt 5 @" + T, "F |big.bin 4718592000 @" + T}},
        // Level 1 with its extended headers in an odd order: sizes, time, mode, directory, owner, and
        // the name last, in place of the empty one in the header.
        {"lha_level1_extended_headers_in_any_order",
         kArchiveLha,
         [](const ScratchDir& s) {
             const std::string data = "1234567";
             const uint64_t size = 0x100000007ull;
             const std::vector<LhaExtension> tail = {{'\x54', Le32Bytes(static_cast<uint32_t>(kFixtureTime))},
                                                     {'\x50', Le16Bytes(0100644)},
                                                     {'\x02',
                                                      "deep\xff"
                                                      "er\xff"},
                                                     {'\x51', Le16Bytes(0) + Le16Bytes(0)},
                                                     {'\x01', "seven.bin"}};
             // The packed size of level 1 counts the extended headers, the 0x42 one's too.
             const uint64_t packed = data.size() + LhaExtensionChain(tail).size() + 16 + 3;
             std::vector<LhaExtension> extensions = {{'\x42', Le64Bytes(packed) + Le64Bytes(size)}};
             extensions.insert(extensions.end(), tail.begin(), tail.end());
             return Bytes(s, "l1.lzh",
                          LhaLevel1Member("-lh0-", "", 'U', extensions, data, size) +
                              LhaLevel0Member("after.txt", "after") + std::string(1, '\0'));
         },
         {"F |after.txt 5 @" + T, "F deep/er|seven.bin 4294967303 @" + T}},
        UnixSymlinkCase("lha_unix_symlinks_level0", 0),
        UnixSymlinkCase("lha_unix_symlinks_level1", 1),
        UnixSymlinkCase("lha_unix_symlinks_level2", 2),
        // LHMelt's level-0 directory "\subdir\subdir2\" (a leading '\', a trailing one), beside a file
        // in it.
        {"lha_lhmelt_directory",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(s, "lhmelt.lzh",
                          LhaLevel0Member("\\subdir\\subdir2\\", "", "-lhd-", 0x10) +
                              LhaLevel0Member("subdir\\subdir2\\hello.txt", "hello\n") +
                              std::string(1, '\0'));
         },
         {"D subdir/subdir2| 0 @" + T, "F subdir/subdir2|hello.txt 6 @" + T}},
        // Level 1 separates with '\' on DOS-like systems (Atari lharc, 'a'), not on Unix.
        {"lha_level1_backslashes_by_system",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(s, "atari.lzh",
                          LhaLevel1Member("-lh0-", "SUBDIR\\SUBDIR2\\HELLO.TXT", 'a', {}, "hello\n") +
                              LhaLevel1Member("-lh0-", "a\\b", 'U', UnixExtensions(0100644, 1), "1") +
                              std::string(1, '\0'));
         },
         {"F |a\\b 1 @" + T, "F SUBDIR/SUBDIR2|HELLO.TXT 6 @" + T}},
        // A '|' with no name before it names no link: the entry stays the directory it is stored as.
        {"lha_bar_without_a_name",
         kArchiveLha,
         [](const ScratchDir& s) {
             return Bytes(
                 s, "bar.lzh",
                 LhaLevel2Member("-lhd-", 'U', {{'\x01', "|"}, {'\x50', Le16Bytes(0120777)}}, "", true) +
                     std::string(1, '\0'));
         },
         {"D || 0 @" + T}},
        // ARJ
        {"arj_tree",
         kArchiveArj,
         [](const ScratchDir& s) { return Made(s, "t.arj", "arj a -r -y ../t.arj '*'"); },
         {"F |top.txt 10 @" + T, "F a|x.txt 5 @" + T, "F a/b|c.txt 3 @" + T}},
        // A chapter label (arj ac) describes the archive's chapters; it is no member to extract.
        {"arj_chapter_label",
         kArchiveArj,
         [](const ScratchDir& s) { return Made(s, "c.arj", "arj ac -y ../c.arj top.txt"); },
         {"F |top.txt 10 @" + T}},
        {"arj_no_members",
         -1,
         [](const ScratchDir& s) {
             // arj removes an archive that loses its last member: the main header and the end mark.
             RunIn(s / "src", "arj a -y ../one.arj top.txt");
             std::string arj = ReadFileBytes(s / "one.arj");
             const size_t main = arj.size() >= 4 ? 10 + static_cast<unsigned char>(arj[2]) +
                                                       256 * static_cast<unsigned char>(arj[3])
                                                 : 0;
             return Bytes(s, "e.arj", arj.substr(0, main) + std::string("\x60\xea\x00\x00", 4));
         },
         {}},
        // GZIP
        {"gzip_no_name",
         kArchiveGzip,
         [](const ScratchDir& s) { return Made(s, "x.gz", "gzip -nc top.txt > ../x.gz"); },
         {"F |x 10 @0"}},
        {"gzip_upper_extension",
         kArchiveGzip,
         [](const ScratchDir& s) { return Made(s, "x.GZ", "gzip -nc top.txt > ../x.GZ"); },
         {"F |x 10 @0"}},
        {"gzip_tgz",
         kArchiveGzip,
         [](const ScratchDir& s) {
             return Made(s, "backup.tgz", "tar cf - top.txt | gzip -n > ../backup.tgz");
         },
         {"F |backup.tar 10240 @0"}},
        {"gzip_stored_name",
         kArchiveGzip,
         [](const ScratchDir& s) { return Made(s, "named.gz", "gzip -c top.txt > ../named.gz"); },
         {"F |top.txt 10 @" + T}},
        {"gzip_all_fields",
         kArchiveGzip,
         [](const ScratchDir& s) { return GzipAllFields(s, "dir/inner.txt"); },
         {"F |inner.txt 10 @" + T}},
        {"gzip_dotdot_name",
         kArchiveGzip,
         [](const ScratchDir& s) { return GzipAllFields(s, "x/.."); },
         {"F |all 10 @" + T}},
        // TAR
        {"tar_gnu_tree", kArchiveTar,
         [](const ScratchDir& s) { return Made(s, "t.tar", "tar cf ../t.tar top.txt a"); },
         kTreeWithDirectories},
        {"tar_gnu_long_name",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Made(s, "l.tar",
                         "mkdir d && printf abc > d/" + kLongName + " && touch -d @" + T + " d/" + kLongName +
                             " && tar --format=gnu -cf ../l.tar d/" + kLongName);
         },
         {"F d|" + kLongName + " 3" + tarTime}},
        {"tar_ustar_prefix",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Made(s, "u.tar",
                         "mkdir -p " + kDeepDir + " && printf abc > " + kDeepDir + "/f.txt && touch -d @" +
                             T + " " + kDeepDir + "/f.txt && tar --format=ustar -cf ../u.tar " + kDeepDir +
                             "/f.txt");
         },
         {"F " + kDeepDir + "|f.txt 3" + tarTime}},
        {"tar_pax",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Made(s, "p.tar",
                         "mkdir -p pd && printf abc > pd/" + kLongName + " && touch -d @" + T + " pd/" +
                             kLongName + " && tar --format=pax -cf ../p.tar pd/" + kLongName + " top.txt");
         },
         {"F |top.txt 10" + tarTime, "F pd|" + kLongName + " 3" + tarTime}},
        {"tar_gnu_base256_and_pax_negative_times",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Made(s, "times.tar",
                         "mkdir tm && cd tm && touch -d @-315619200 old && touch -d @10413792000 new && "
                         "tar --format=gnu -cf ../../g.tar old new && touch -d @-1.5 frac && "
                         "tar --format=pax -cf ../p.tar frac && cat ../../g.tar > ../../times.tar && "
                         "tar -Af ../../times.tar ../p.tar");
         },
         {"F |frac 0 @-2", "F |new 0 @10413792000", "F |old 0 @-315619200"}},
        {"tar_only_zero_blocks",
         -1,
         [](const ScratchDir& s) { return Bytes(s, "z.tar", std::string(10240, '\0')); },
         {}},
        {"tar_bad_checksum",
         -1,
         [](const ScratchDir& s) {
             std::string tar = TarArchive({{"f.txt", "abc"}});
             tar[148] = tar[148] == '1' ? '2' : '1';
             return Bytes(s, "bad.tar", tar);
         },
         {}},
        {"tar_member_over_4GiB",
         kArchiveTar,
         [](const ScratchDir& s) { return SparseBigTar(s); },
         {"F |after.txt 3" + tarTime, "F |big.bin 5368709120" + tarTime}},
        // Directories and hard links have no data blocks whatever their size says.
        {"tar_directory_with_a_size",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "d.tar",
                          TarHeader("directory1/", 1, '5') + TarHeader("directory2/", 0, '5') +
                              TarLinkHeader("hard", 3, '1', "f.txt") + TarRecord("f.txt", '0', "abc") +
                              std::string(1024, '\0'));
         },
         {"F |f.txt 3" + tarTime, "F |hard 0" + tarTime, "D directory1| 1" + tarTime,
          "D directory2| 0" + tarTime}},
        // Blocks that are no header, each listed as `tar tf` lists it (TarAgreesWithGnuTar): a block
        // whose checksum fails is skipped, one block, as tar skips to the next header, and so is a
        // header whose size tar refuses (negative, beyond 2^63 - 1); a directory's size has no data
        // blocks behind it (tar reads the next block as a header, a sound one too); an extended
        // header with a malformed record is dropped whole; a zero block ends the archive.
        {"tar_skips_like_tar_directory_size_with_data_behind",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "d.tar",
                          TarHeader("d/", 1024, '5') + std::string(1024, 'z') +
                              TarRecord("after", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |after 3" + tarTime, "D d| 1024" + tarTime}},
        {"tar_skips_like_tar_directory_size_with_a_header_behind",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "d.tar",
                          TarHeader("d/", 1024, '5') + TarRecord("inner", '0', "xyz") +
                              TarRecord("after", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |after 3" + tarTime, "F |inner 3" + tarTime, "D d| 1024" + tarTime}},
        {"tar_skips_like_tar_negative_base256_size",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string first = TarHeader("first", 0);
             first.replace(124, 12, std::string(12, '\xff'));
             return Bytes(s, "n.tar",
                          WithTarChecksum(first) + TarRecord("next", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |next 3" + tarTime}},
        {"tar_skips_like_tar_base256_size_beyond_off_t",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string first = TarHeader("first", 0);
             first.replace(124, 12, "\x80" + std::string(11, '\xff'));
             return Bytes(s, "n.tar",
                          WithTarChecksum(first) + TarRecord("next", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |next 3" + tarTime}},
        {"tar_skips_like_tar_octal_size_with_other_characters",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string first = TarHeader("first", 0);
             first.replace(124, 12, std::string("zzzzzzzzzzz\0", 12));
             return Bytes(s, "n.tar",
                          WithTarChecksum(first) + TarRecord("next", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |next 3" + tarTime}},
        {"tar_skips_like_tar_pax_record_longer_than_its_data",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "p.tar",
                          TarRecord("PaxHeaders/x", 'x', "30 path=short\n") +
                              TarRecord("member", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |member 3" + tarTime}},
        {"tar_skips_like_tar_pax_record_not_ended_by_a_line_feed",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(
                 s, "p.tar",
                 TarRecord("PaxHeaders/x", 'x', "20 mtime=12345.000\n30 path=pax\n" + std::string(18, '\0')) +
                     TarRecord("member", '0', "abc") + std::string(1024, '\0'));
         },
         {"F |member 3" + tarTime}},
        {"tar_skips_like_tar_pax_header_with_a_bad_checksum",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string pax = TarRecord("PaxHeaders/x", 'x', "15 path=longer\n");
             pax[148] = pax[148] == '1' ? '2' : '1';
             return Bytes(s, "p.tar",
                          TarRecord("one", '0', "a") + pax + TarRecord("member", '0', "abc") +
                              std::string(1024, '\0'));
         },
         {"F |member 3" + tarTime, "F |one 1" + tarTime}},
        {"tar_skips_like_tar_bad_checksum_between_members",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string broken = TarRecord("broken", '0', "xyz");
             broken[148] = broken[148] == '1' ? '2' : '1';
             return Bytes(s, "b.tar",
                          TarRecord("one", '0', "abc") + broken + TarRecord("two", '0', "def") +
                              std::string(1024, '\0'));
         },
         {"F |one 3" + tarTime, "F |two 3" + tarTime}},
        {"tar_skips_like_tar_block_of_text_after_a_nul",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "b.tar",
                          TarRecord("one", '0', "abc") + std::string(1, '\0') + std::string(511, 'j') +
                              TarRecord("two", '0', "def") + std::string(1024, '\0'));
         },
         {"F |one 3" + tarTime, "F |two 3" + tarTime}},
        {"tar_skips_like_tar_lone_zero_block_ends_it",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "z.tar",
                          TarRecord("one", '0', "abc") + std::string(512, '\0') +
                              TarRecord("two", '0', "def") + std::string(1024, '\0'));
         },
         {"F |one 3" + tarTime}},
        // Only a POSIX header has a prefix field: an old-format header's bytes there are no path.
        {"tar_old_format_bytes_where_the_prefix_would_be",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string old = TarHeader("v7name", 3);
             old.replace(257, 8, std::string(8, '\0'));
             old.replace(345, 7, "GARBAGE");
             return Bytes(s, "v7.tar",
                          WithTarChecksum(old) + std::string("abc") + std::string(509, '\0') +
                              TarRecord("ok", '0', "de") + std::string(1024, '\0'));
         },
         {"F |ok 2" + tarTime, "F |v7name 3" + tarTime}},
        // A header whose name field is empty is no end: its path may be the prefix alone, and a file
        // of no name at all is walked over to the members behind it.
        {"tar_empty_name_fields",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "e.tar",
                          TarRecord("", '0', "xyz") + TarHeader("", 0, '0', kFixtureTime, "pre") +
                              TarRecord("ok", '0', "de") + std::string(1024, '\0'));
         },
         {"F |ok 2" + tarTime, "D pre| 0" + tarTime}},
        // GNU sparse members: the file's size and name, and the walk goes on behind them.
        {"tar_sparse_old_gnu",
         kArchiveTar,
         [](const ScratchDir& s) { return SparseTar(s, "--format=gnu"); },
         {"F |sparse.bin 3145728" + tarTime, "F |top.txt 10" + tarTime}},
        {"tar_sparse_pax_0_0",
         kArchiveTar,
         [](const ScratchDir& s) { return SparseTar(s, "--format=posix --sparse-version=0.0"); },
         {"F |sparse.bin 3145728" + tarTime, "F |top.txt 10" + tarTime}},
        {"tar_sparse_pax_0_1",
         kArchiveTar,
         [](const ScratchDir& s) { return SparseTar(s, "--format=posix --sparse-version=0.1"); },
         {"F |sparse.bin 3145728" + tarTime, "F |top.txt 10" + tarTime}},
        {"tar_sparse_pax_1_0",
         kArchiveTar,
         [](const ScratchDir& s) { return SparseTar(s, "--format=posix --sparse-version=1.0"); },
         {"F |sparse.bin 3145728" + tarTime, "F |top.txt 10" + tarTime}},
        // Records that describe members or the archive are no members: a volume label and dump
        // directories (which are directories) by GNU tar; Solaris ACLs and extended headers and
        // GNU's old rename records by hand. A continued member and an inode-only one are members.
        {"tar_label_and_dump_directories",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Made(s, "i.tar", "tar --label=VOLUME -g ../snapshot -cf ../i.tar top.txt a");
         },
         // A dump directory's size is that of its list of names.
         {"F |top.txt 10 @" + T, "D a| 11 @" + T, "F a|x.txt 5 @" + T, "D a/b| 8 @" + T,
          "F a/b|c.txt 3 @" + T}},
        {"tar_solaris_and_old_gnu_records",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(
                 s, "r.tar",
                 TarRecord("f.txt", 'A', std::string("user::rw-,group::r--,other::r--\0", 33)) +
                     TarRecord("f.txt", '0', "abc") + TarRecord("ignored", 'X', "17 path=long/x.t\n") +
                     TarRecord("ignored", '0', "de") + TarRecord("names", 'N', "Rename f.txt to g.txt\n") +
                     TarRecord("part.bin", 'M', "12345") + TarRecord("meta", 'I', "wxyz") +
                     TarRecord("VOLUME", 'V', "") + std::string(1024, '\0'));
         },
         {"F |f.txt 3" + tarTime, "F |meta 4" + tarTime, "F |part.bin 5" + tarTime,
          "F long|x.t 2" + tarTime}},
        // 7-Zip
        {"7z_tree", kArchive7Zip,
         [](const ScratchDir& s) { return Made(s, "t.7z", "7z a -bd -y ../t.7z top.txt a"); },
         kTreeWithDirectories},
        {"7z_plain_header", kArchive7Zip,
         [](const ScratchDir& s) { return Made(s, "t.7z", "7z a -bd -y -mhc=off ../t.7z top.txt a"); },
         kTreeWithDirectories},
        {"7z_no_times",
         kArchive7Zip,
         [](const ScratchDir& s) { return Made(s, "t.7z", "7z a -bd -y -mtm=off ../t.7z top.txt a/x.txt"); },
         {"F |top.txt 10 @0", "F a|x.txt 5 @0"}},
        {"7z_symlink",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "t.7z",
                         "ln -s top.txt link && touch -h -d @" + T +
                             " link && 7z a -bd -y -snl ../t.7z top.txt link");
         },
         {"F |link 7 @" + T, "F |top.txt 10 @" + T},
         true,
         "",
         false,
         {"link"}},
        {"7z_encrypted_data", kArchive7Zip,
         [](const ScratchDir& s) { return Made(s, "t.7z", "7z a -bd -y -psecret ../t.7z top.txt a"); },
         kTreeWithDirectories},
        // libarchive reads the members' data for a link's target and cannot without the password:
        // what was listed stays, and the rest is reported.
        {"7z_encrypted_data_with_a_link",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(
                 s, "t.7z",
                 "ln -s top.txt link && 7z a -bd -y -psecret -mhc=off ../t.7z top.txt a link >/dev/null");
         },
         {"D a| 0", "F a|x.txt 5", "D a/b| 0", "F a/b|c.txt 3"},
         false,
         "Not every member could be listed in"},
        // libarchive stops at the link: the members listed before it keep their stored, decomposed
        // names.
        {"7z_encrypted_data_with_a_link_and_decomposed_names",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(
                 s, "t.7z",
                 "mkdir 'd\xcc\x81' && printf 1 > 'd\xcc\x81/x' && printf 22 > 'e\xcc\x81' && "
                 "printf 333 > top && ln -s top link && "
                 "7z a -bd -y -psecret -mhc=off ../t.7z -- 'd\xcc\x81' 'e\xcc\x81' link top >/dev/null");
         },
         {"F |e\xcc\x81 2", "D d\xcc\x81| 0", "F d\xcc\x81|x 1"},
         false,
         "Not every member could be listed in"},
        // A member whose stored name holds a lone UTF-16 surrogate gets no name from libarchive: it
        // is listed by its stored name (the bytes 7z writes for it), never under the archive's name
        // beside a member of that name.
        {"7z_lone_surrogate_among_ascii_names",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return SevenZipWithNameUnit(s, "keep.7z",
                                         "printf 1 > keep && printf 22 > aXb && printf 333 > plain && "
                                         "7z a -bd -y -mhc=off ../keep.7z keep aXb plain >/dev/null",
                                         "aXb", 1, 0xD800);
         },
         {"F |a\xed\xa0\x80"
          "b 2",
          "F |keep 1", "F |plain 3"},
         false},
        // Encrypted headers hide even the names: the user is told why nothing is listed.
        {"7z_encrypted_headers",
         -1,
         [](const ScratchDir& s) {
             return Made(s, "t.7z", "7z a -bd -y -psecret -mhe=on ../t.7z top.txt a");
         },
         {},
         true,
         "7-Zip archive with encrypted headers, not listed:"},
        // Damaged past its signature (cut short, or its end header's bytes turned): it is a 7-Zip
        // archive nothing can be listed of, and the user is told so.
        {"7z_cut_short",
         -1,
         [](const ScratchDir& s) {
             return Made(s, "t.7z", "7z a -bd -y ../t.7z top.txt a >/dev/null && truncate -s -20 ../t.7z");
         },
         {},
         true,
         "7-Zip corrupt, cannot read file list"},
        {"7z_end_header_overwritten",
         -1,
         [](const ScratchDir& s) {
             return Made(s, "t.7z",
                         "7z a -bd -y ../t.7z top.txt a >/dev/null && "
                         "printf '\\377\\377\\377\\377\\377\\377\\377\\377' | "
                         "dd of=../t.7z bs=1 seek=$(($(stat -c %s ../t.7z) - 8)) conv=notrunc status=none");
         },
         {},
         true,
         "7-Zip corrupt, cannot read file list"},
        {"7z_only_empty_files",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "e.7z", "touch -d @" + T + " e1 e2 && 7z a -bd -y ../e.7z e1 e2");
         },
         {"F |e1 0 @" + T, "F |e2 0 @" + T}},
        // A size field that points backwards: the walk never steps back, it ends the list.
        {"rar_size_wraps_to_its_own_header",
         kArchiveRar,
         [](const ScratchDir& s) { return Bytes(s, "evil.rar", RarSizeWrapsToItsOwnHeader()); },
         {"F |evil.txt 3 @" + T}},
        {"zip_packed_size_backwards",
         kArchiveZip,
         [](const ScratchDir& s) {
             RunIn(s / "src", "zip -qX ../b.zip top.txt a/x.txt");
             std::string zip = ReadFileBytes(s / "b.zip");
             const size_t directory = Le32Of(zip, zip.size() - 22 + 16);
             return Bytes(s, "b.zip", WithBackwardSize(zip, directory + 20, directory));
         },
         {"F |top.txt 10 @" + T, "F a|x.txt 5 @" + T}},
        {"lha_packed_size_backwards",
         kArchiveLha,
         [](const ScratchDir& s) {
             RunIn(s / "src", "lha a0q ../b.lzh top.txt a/x.txt");
             return Bytes(s, "b.lzh", WithBackwardSize(ReadFileBytes(s / "b.lzh"), 7, 0));
         },
         {"F |top.txt 10 @" + T}},
        {"arj_packed_size_backwards",
         kArchiveArj,
         [](const ScratchDir& s) {
             RunIn(s / "src", "arj a -y ../b.arj top.txt a/x.txt");
             const std::string arj = ReadFileBytes(s / "b.arj");
             const size_t first = 10 + Le16Of(arj, 2);
             return Bytes(s, "b.arj", WithBackwardSize(arj, first + 16, first));
         },
         {"F |top.txt 10 @" + T}},
        {"ace_packed_size_backwards",
         kArchiveAce,
         [](const ScratchDir& s) {
             const std::string ace = AceArchive();
             const size_t first = 4 + Le16Of(ace, 2);
             return Bytes(s, "b.ace", WithBackwardSize(ace, first + 7, first));
         },
         {"F |top.txt 10 @" + T}},
        {"ha_packed_size_backwards",
         kArchiveHa,
         [](const ScratchDir& s) {
             const std::string ha = HaArchive();
             const size_t second = 4 + 17 + 1 + 8 + 2 + 10;  // after top.txt's header, name and data
             return Bytes(s, "b.ha", WithBackwardSize(ha, second + 1, second));
         },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T}},
        // tar skips the header of a negative size, then the data block behind it, which is no header.
        {"tar_skips_like_tar_negative_size_before_data",
         kArchiveTar,
         [](const ScratchDir& s) {
             std::string tar = TarArchive({{"a.txt", "abc"}, {"b.txt", "de"}});
             tar.replace(124, 12, std::string(12, '\xff'));
             return Bytes(s, "b.tar", WithTarChecksum(tar.substr(0, 512)) + tar.substr(512));
         },
         {"F |b.txt 2 @" + T}},
        {"gzip_extra_length_past_the_end",
         -1,
         [](const ScratchDir& s) {
             return Bytes(s, "b.gz", std::string("\x1f\x8b\x08\x04\0\0\0\0\0\x03\xff\xff", 12) + "abcdefgh");
         },
         {}},
        {"7z_next_header_backwards",
         -1,
         [](const ScratchDir& s) {
             RunIn(s / "src", "7z a -bd -y ../b.7z top.txt");
             std::string bytes = ReadFileBytes(s / "b.7z");
             Put32(bytes, 12, static_cast<uint32_t>(-32));
             Put32(bytes, 16, 0xFFFFFFFFu);
             return Bytes(s, "b.7z", bytes);
         },
         {},
         true,
         "7-Zip corrupt, cannot read file list"},
        // Names keep every byte of their field: trailing blanks, bytes that are not UTF-8.
        {"tar_trailing_blanks",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "blank.tar", TarArchive({{"x", "1"}, {"x ", "22"}, {"d /y  ", "333"}}));
         },
         {"F |x 1 @" + T, "F |x  2 @" + T, "F d |y   3 @" + T}},
        {"tar_long_name_trailing_blank",
         kArchiveTar,
         [](const ScratchDir& s) {
             const std::string name = kLongName + " ";
             std::string data = name + '\0';
             std::string out = TarHeader("././@LongLink", data.size(), 'L') + data;
             out.append((512 - data.size() % 512) % 512, '\0');
             out +=
                 TarHeader(name.substr(0, 100), 3) + "abc" + std::string(509, '\0') + std::string(1024, '\0');
             return Bytes(s, "long.tar", out);
         },
         {"F |" + kLongName + "  3 @" + T}},
        {"tar_name_begins_with_a_byte_not_utf8",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "e.tar", TarArchive({{"d/\xe9t\xe9.txt", "x"}}));
         },
         {"F d|\xe9t\xe9.txt 1 @" + T}},
        {"7z_name_not_utf8",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "n.7z", "printf x > \"$(printf 'caf\\351')\" && 7z a -bd -y ../n.7z caf*");
         },
         {"F |caf\xe9 1"},
         false},
        // Stored paths that browsing cannot enter as directories: each member is listed in the
        // directory its sane parts lead to, the rest of its path as its name.
        {"zip_odd_member_paths",
         kArchiveZip,
         [](const ScratchDir& s) {
             return Made(
                 s, "odd.zip",
                 "python3 -c \"import zipfile; z = zipfile.ZipFile('../odd.zip', 'w'); "
                 "[z.writestr(n, 'z') for n in ('/etc/pw', '../x', 'd/../../x', 'a//b.txt', 'd/y', '../')]; "
                 "z.close()\"");
         },
         {"F |../ 1", "F |../x 1", "F |/etc/pw 1", "F a|/b.txt 1", "F d|../../x 1", "F d|y 1"},
         false},
        // A backslash separates path parts only where the format or the archive says so: ZIP and
        // GZIP from a DOS or Windows system; elsewhere "a\\b" is a name of its own beside "a/b".
        {"tar_backslash_in_a_name",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "b.tar",
                          TarArchive({{"a\\b", "BACKSLASH-MEMBER"}, {"a/b", "SLASH-MEMBER"}, {"keep", "k"}}));
         },
         {"F |a\\b 16", "F |keep 1", "F a|b 12"},
         false},
        {"zip_backslash_made_on_unix",
         kArchiveZip,
         [](const ScratchDir& s) { return ZipWithSystem(s, 3); },
         {"F |a\\b 16", "F |keep 1", "F a|b 12"},
         false},
        {"zip_backslash_made_on_dos",
         kArchiveZip,
         [](const ScratchDir& s) { return ZipWithSystem(s, 0); },
         {"F |keep 1", "F a|b 16", "F a|b 12"},
         false},
        {"zip_backslash_made_on_ntfs",
         kArchiveZip,
         [](const ScratchDir& s) { return ZipWithSystem(s, 11); },
         {"F |keep 1", "F a|b 16", "F a|b 12"},
         false},
        // A name with a decomposed accent (as macOS writes it) is listed as 7z stores it, beside the
        // same word composed: libarchive would hand both back composed. Header packed or plain.
        {"7z_decomposed_accent",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "nfd.7z",
                         "mkdir -p 'nfd/d\xcc\x81' && cd nfd && printf 1 > 'e\xcc\x81' && printf 22 > "
                         "'caf\xc3\xa9' &&"
                         " printf 333 > plain && printf 4444 > 'd\xcc\x81/x' && 7z a -bd -y ../../nfd.7z -- "
                         "* >/dev/null");
         },
         {"F |caf\xc3\xa9 2", "F |e\xcc\x81 1", "F |plain 3", "D d\xcc\x81| 0", "F d\xcc\x81|x 4"},
         false},
        {"7z_decomposed_accent_plain_header",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "nfd.7z",
                         "mkdir -p nfd && cd nfd && printf 1 > 'e\xcc\x81' && printf 22 > 'caf\xc3\xa9' &&"
                         " 7z a -bd -y -mhc=off ../../nfd.7z -- * >/dev/null");
         },
         {"F |caf\xc3\xa9 2", "F |e\xcc\x81 1"},
         false},
        {"7z_backslash_in_a_name",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(
                 s, "b.7z",
                 "mkdir -p bs/a && cd bs && printf BACKSLASH-MEMBER > 'a\\b' && printf SLASH-MEMBER > a/b"
                 " && 7z a -bd -y ../../b.7z 'a\\b' a/b >/dev/null");
         },
         {"F |a\\b 16", "F a|b 12"},
         false},
        {"gzip_backslash_made_on_unix",
         kArchiveGzip,
         [](const ScratchDir& s) { return GzipAllFields(s, "dir\\inner.txt", 3); },
         {"F |dir\\inner.txt 10 @" + T}},
        {"gzip_backslash_made_on_fat",
         kArchiveGzip,
         [](const ScratchDir& s) { return GzipAllFields(s, "dir\\inner.txt", 0); },
         {"F |inner.txt 10 @" + T}},
        // The same Shift-JIS rule in the other formats' 8-bit names from DOS: a '\' after a lead
        // byte is the character's second byte.
        {"gzip_shift_jis_made_on_fat",
         kArchiveGzip,
         [](const ScratchDir& s) { return GzipAllFields(s, "dir\\\x95\x5C", 0); },
         {"F |\x95\x5C 10 @" + T}},
        {"ace_shift_jis",
         kArchiveAce,
         [](const ScratchDir& s) {
             return Bytes(s, "j.ace", Replaced(AceArchive(), "a\\x.txt", "\x95\x5C\\x.tx"));
         },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T, "F \x95\x5C|x.tx 5 @" + T}},
        {"rar_shift_jis",
         kArchiveRar,
         [](const ScratchDir& s) {
             return Bytes(s, "j.rar", Replaced(RarArchive(), "a\\x.txt", "\x95\x5C\\x.tx"));
         },
         {"F |big.bin 5368709120 @" + T, "F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|z\xd0\xb6 3 @" + T,
          "F \x95\x5C|x.tx 5 @" + T}},
        {"tar_odd_member_paths",
         kArchiveTar,
         [](const ScratchDir& s) {
             return Bytes(s, "odd.tar",
                          TarArchive({{"/abs", "1"},
                                      {"../up", "2"},
                                      {"d/../../x", "3"},
                                      {"a//b", "4"},
                                      {"x/..", "5"},
                                      {"./.", "6"},
                                      {"../d/", ""}}));
         },
         {"F |../d 0 @" + T, "F |../up 1 @" + T, "F |./ 1 @" + T, "F |/abs 1 @" + T, "F |x/.. 1 @" + T,
          "F a|/b 1 @" + T, "F d|../../x 1 @" + T}},
        // Packed sizes
        {"gzip_packed_size",
         kArchiveGzip,
         [](const ScratchDir& s) { return Made(s, "p.gz", "gzip -nc top.txt > ../p.gz"); },
         {"F |p 10 @0 packed 20"},
         true,
         "",
         true},
        // BZIP2
        {"bzip2_data",
         kArchiveBzip2,
         [](const ScratchDir& s) { return Made(s, "data.bz2", "bzip2 -c top.txt > ../data.bz2"); },
         {"F |data 18446744073709551615 @-1"}},
        {"bzip2_tbz",
         kArchiveBzip2,
         [](const ScratchDir& s) { return Made(s, "a.tbz", "tar cf - top.txt | bzip2 > ../a.tbz"); },
         {"F |a.tar 18446744073709551615 @-1"}},
    };
}

void PrintTo(const FixtureCase& c, std::ostream* out) {
    *out << c.id;
}

class ListerTable : public ::testing::TestWithParam<FixtureCase> {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        MakeSourceTree(scratch);
    }
    ScratchDir scratch;
};

// Every file member is reached by browsing from the root, and ".." is only ever a directory's first
// entry.
void ExpectEveryMemberReachable(const std::string& file) {
    Archive archive(Westring(file.c_str()), nullptr);
    if (archive.error != 0) return;
    std::multiset<std::string> members, reached;
    for (int i = 0; i < archive.entries.Count(); ++i) {
        const ArchiveEntry* e = archive.entries.At(i);
        if (e->flags & 1) continue;
        const std::string dir = Westring(e->dir).ToUtf8().Data();
        members.insert((dir.empty() ? "" : dir + "/") + Westring(e->name).ToUtf8().Data());
    }
    std::vector<std::string> pending = {""};
    for (int visited = 0; !pending.empty() && visited < 10000; ++visited) {
        const std::string dir = pending.back();
        pending.pop_back();
        entry* e = nullptr;
        ASSERT_EQ(archive.FindFirst(Westring(dir.c_str()), &e), 0) << "cannot enter '" << dir << "'";
        FreeEntry(e);
        while (archive.FindNext(&e) == 0) {
            const std::string name = Westring(e->name).ToUtf8().Data();
            const std::string path = (dir.empty() ? "" : dir + "/") + name;
            EXPECT_NE(name, "..") << "a second \"..\" in '" << dir << "'";
            if (e->flags & ENTRY_DIRECTORY)
                pending.push_back(path);
            else
                reached.insert(path);
            FreeEntry(e);
        }
    }
    EXPECT_EQ(reached, members);
}

std::vector<std::string> LinkMembers(const std::string& file) {
    Archive archive(Westring(file.c_str()), nullptr);
    std::vector<std::string> links;
    for (int i = 0; i < archive.entries.Count(); ++i) {
        const ArchiveEntry* e = archive.entries.At(i);
        if (!(e->flags & kArchiveEntryLink)) continue;
        const std::string dir = Westring(e->dir).ToUtf8().Data();
        links.push_back((dir.empty() ? "" : dir + "/") + Westring(e->name).ToUtf8().Data());
    }
    return links;
}

TEST_P(ListerTable, ListsTheExpectedMembers) {
    const FixtureCase& c = GetParam();
    const std::string file = c.make(scratch);
    ASSERT_TRUE(file.size() > 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << "fixture not made: " << file;
    alarm(10);  // a walk that never ends fails the test instead of stalling the run
    Listing listing = ListArchive(file, c.withTimes, c.withPacked);
    alarm(0);
    EXPECT_EQ(listing.type, c.type);
    if (c.type < 0) {
        EXPECT_EQ(listing.error, -1);
        EXPECT_TRUE(listing.lines.empty());
    } else {
        EXPECT_EQ(listing.error, 0);
        EXPECT_EQ(listing.lines, c.expected);
    }
    if (*c.message) {
        ASSERT_FALSE(Messages.empty());
        EXPECT_EQ(Messages.front(), c.message);
    } else {
        EXPECT_TRUE(Messages.empty()) << Messages.front();
    }
    EXPECT_EQ(LinkMembers(file), c.links);
    ExpectEveryMemberReachable(file);
}

INSTANTIATE_TEST_SUITE_P(Formats, ListerTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace

namespace {

// The hostile sweep: every fixture cut at every length (every byte up to 4 KB, then in steps) and
// with single bytes flipped, listed under the sanitizers. Nothing may crash, hang or read outside
// its buffers; whatever is listed must be browsable.
class HostileSweep : public ListerTable {};

void IgnoreMessage(const char*, const Westring&) {}

void ListAndBrowse(const std::string& path) {
    ArchiveErrorSink = IgnoreMessage;
    Archive archive(Westring(path.c_str()), nullptr);
    if (archive.error != 0) return;
    entry* e = nullptr;
    if (archive.FindFirst(Westring(""), &e) == 0) {
        do {
            FreeEntry(e);
            e = nullptr;
        } while (archive.FindNext(&e) == 0);
    }
    uint64_t size, packed;
    archive.GetTotals(size, packed);
    CTree* tree = archive.BuildDirectoryTree();
    DeleteArchiveTree(tree);
}

TEST_P(HostileSweep, SurvivesTruncationsAndByteFlips) {
    const FixtureCase& c = GetParam();
    if (std::string(c.id) == "tar_member_over_4GiB")
        GTEST_SKIP() << "5 GiB of holes: swept through its headers in the table";
    const std::string file = c.make(scratch);
    const std::string original = ReadFileBytes(file);
    ASSERT_FALSE(original.empty());
    const std::string victim = scratch / ("victim" + file.substr(file.rfind('.')));
    alarm(240);  // a hang fails the test instead of stalling the run
    const size_t size = original.size();
    const size_t cutStep = std::max<size_t>(61, size / 200);
    for (size_t length = 0; length < size; length += length < 2048 ? 1 : cutStep) {
        WriteFileBytes(victim, original.substr(0, length));
        ListAndBrowse(victim);
    }
    // Every byte of the start and of the end (where end records live), a few hundred between.
    const unsigned char masks[] = {0xFF, 0x01};
    const size_t flipStep = std::max<size_t>(1, size / 256);
    for (size_t at = 0; at < size; at += (at < 512 || at + 64 >= size) ? 1 : flipStep) {
        for (unsigned char mask : masks) {
            std::string flipped = original;
            flipped[at] = static_cast<char>(flipped[at] ^ mask);
            WriteFileBytes(victim, flipped);
            ListAndBrowse(victim);
        }
    }
    alarm(0);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileSweep, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                             return std::string(info.param.id);
                         });

}  // namespace

namespace {

// The paths of `tar tf` (a directory without its trailing '/'), sorted.
std::vector<std::string> GnuTarPaths(const std::string& file) {
    std::vector<std::string> paths;
    FILE* pipe = popen(("tar tf '" + file + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return paths;
    char buffer[1024];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        if (!line.empty() && line.back() == '/') line.pop_back();
        paths.push_back(line);
    }
    pclose(pipe);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The damaged TARs of the table list the paths GNU tar lists.
TEST(TarDamaged, ListsWhatGnuTarLists) {
    int checked = 0;
    for (const FixtureCase& c : Cases()) {
        if (std::string(c.id).rfind("tar_skips_like_tar_", 0) != 0) continue;
        SCOPED_TRACE(c.id);
        ScratchDir scratch;
        mkdir((scratch / "src").c_str(), 0755);
        const std::string file = c.make(scratch);
        std::vector<std::string> listed;
        for (const std::string& line : ListArchive(file, false).lines) {
            const size_t bar = line.find('|');
            const std::string dir = line.substr(2, bar - 2);
            const std::string name = line.substr(bar + 1, line.find(' ', bar) - bar - 1);
            listed.push_back(line[0] == 'D' ? dir : dir.empty() ? name : dir + "/" + name);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, GnuTarPaths(file));
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

}  // namespace

namespace {

// The LHA listing at header levels 0, 1 and 2 agrees with lhasa's on names and sizes.
class LhaCrossCheck : public ::testing::TestWithParam<int> {
protected:
    ScratchDir scratch;
};

std::vector<std::string> LhasaListing(const std::string& file) {
    std::vector<std::string> lines;
    const std::string command = "lhasa l '" + file + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    char buffer[1024];
    int rules = 0;
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (line.rfind("----------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1) continue;
        std::vector<std::string> tokens;
        size_t at = 0;
        while ((at = line.find_first_not_of(" \t\n", at)) != std::string::npos) {
            size_t end = line.find_first_of(" \t\n", at);
            tokens.push_back(line.substr(at, end - at));
            at = end;
        }
        std::string size;
        for (size_t i = 1; i < tokens.size() && size.empty(); ++i)
            if (tokens[i].find_first_not_of("0123456789") == std::string::npos) size = tokens[i];
        if (!tokens.empty()) lines.push_back(tokens.back() + " " + size);
    }
    pclose(pipe);
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST_P(LhaCrossCheck, AgreesWithLhasa) {
    setenv("TZ", "UTC", 1);
    tzset();
    MakeSourceTree(scratch);
    RunIn(scratch / "src", "mkdir -p deep/er && printf 1234567 > deep/er/seven.bin && lha a" +
                               std::to_string(GetParam()) + "q ../t.lzh top.txt a deep");
    std::vector<std::string> theirs = LhasaListing(scratch / "t.lzh");
    ASSERT_FALSE(theirs.empty());
    Archive archive(Westring((scratch / "t.lzh").c_str()), nullptr);
    ASSERT_EQ(archive.type, kArchiveLha);
    std::vector<std::string> ours;
    for (int i = 0; i < archive.entries.Count(); ++i) {
        const ArchiveEntry* e = archive.entries.At(i);
        std::string dir = Westring(e->dir).ToUtf8().Data(), name = Westring(e->name).ToUtf8().Data();
        std::string path = (e->flags & 1) ? dir + "/" : (dir.empty() ? name : dir + "/" + name);
        ours.push_back(path + " " + ((e->flags & 1) ? std::string("0") : std::to_string(e->size)));
    }
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours, theirs);
}

INSTANTIATE_TEST_SUITE_P(Levels, LhaCrossCheck, ::testing::Values(0, 1, 2));

}  // namespace

namespace {

// A 201-byte 7z found by mutating a real one: its encoded header declares 16 million folders, for
// which libarchive alone spent 48 s and 1.7 GB. It is declined before libarchive sees it. The child
// that lists it reports how much its memory grew; a hang is killed after a generous wait.
// Two members the lister shows under one name while the archiver knows them by other paths ("/a"
// and "a"): no member command may name either, since the archiver would be given the other one's
// path. A plain member beside them is named as before.
TEST(LhaNames, MembersListedUnderOneNameAreNotNamedToTheArchiver) {
    ScratchDir scratch;
    const std::string absolute =
        Bytes(scratch, "abs.lzh",
              LhaLevel1Member("-lh0-", "/a", 'U', {}, "ABSOLUTE!!") +
                  LhaLevel1Member("-lh0-", "a", 'U', {}, "REL") +
                  LhaLevel1Member("-lh0-", "plain", 'U', {}, "P") + std::string(1, '\0'));
    // A DOS "a\b" (jlha knows it by that name) beside a Unix "a/b": both list as a/b.
    const std::string mixed =
        Bytes(scratch, "mixed.lzh",
              LhaLevel1Member("-lh0-", "a\\b", 'M', {}, "DOS-AB") +
                  LhaLevel2Member("-lh0-", 'U', {{'\x01', "b"}, {'\x02', "a\xff"}}, "UNIX-AB", true) +
                  std::string(1, '\0'));
    struct Case {
        std::string file;
        const wchar_t* dir;
        const wchar_t* name;
    } cases[] = {{absolute, L"", L"a"}, {mixed, L"a", L"b"}};
    static std::vector<std::string> told;
    ArchiveErrorSink = [](const char* text, const Westring&) { told.push_back(text); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        told.clear();
        Archive archive(Westring(c.file.c_str()), nullptr);
        ASSERT_EQ(archive.error, 0);
        EXPECT_TRUE(archive.ListedUnderOneNameAsSeveral(Westring(c.dir), Westring(c.name)));
        archive.currentDir = Westring(c.dir);
        EXPECT_EQ(archive.ExtractToTemp(Westring(c.name)).Length(), 0);
        ASSERT_FALSE(told.empty());
        EXPECT_NE(told.back().find("Several members are listed under this name"), std::string::npos)
            << told.back();
    }
    ArchiveErrorSink = nullptr;
    Archive archive(Westring(absolute.c_str()), nullptr);
    EXPECT_FALSE(archive.ListedUnderOneNameAsSeveral(Westring(L""), Westring(L"plain")));
}

TEST(SevenZipHostileHeader, IsDeclinedWithoutTheLibrarysCost) {
    ScratchDir scratch;
    const std::string bytes = [] {
        const char* hex =
            "377abcaf271c0004fa45cefd88000000000000002100000000000000b2f5c31d01000c68656c6c6f616263612e"
            "747874000000813307ae0fcf04718c07c8437f41b1fafddd83a8505b739f771e1c33efde1ca27b6458c98a465b"
            "f99f35195233707200000000217f415f9ffb19b9ac37a02b617f4dda9a0fadeeb2a20701022e372b4696b45cd6"
            "a312f1f3c60b22888f090e7d5b5ca903b1511b5eb662351289d84937736100000017061101097700070bf0ffff"
            "ff000000005d001000000cf0a60a015dce87de0000";
        std::string out;
        for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2)
            out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
        return out;
    }();
    ASSERT_EQ(bytes.size(), 201u);
    const std::string file = scratch / "slow.7z";
    WriteFileBytes(file, bytes);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        ArchiveErrorSink = IgnoreMessage;
        Archive archive(Westring(file.c_str()), nullptr);
        getrusage(RUSAGE_SELF, &after);
        const long grownKilobytes = after.ru_maxrss - before.ru_maxrss;
        if (archive.error == 0 && archive.type == kArchive7Zip) _exit(2);
        _exit(grownKilobytes < 100 * 1024 ? 0 : 3);
    }
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "the listing was still running after a minute";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "listed as a 7z archive";
    EXPECT_NE(WEXITSTATUS(status), 3) << "more than 100 MB grown";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
