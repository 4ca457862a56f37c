#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archives/archive.h"
#include "foundation/break_flag.h"

namespace {

constexpr int kBlock = 512;

// Octal digits between blanks (ParseOctal).
uint64_t OctalOf(const char* p, size_t n) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (n > 0 && blank(p[n - 1])) --n;
    size_t i = 0;
    while (i < n && blank(p[i])) ++i;
    uint64_t value = 0;
    for (; i < n; ++i) value = value * 8 + static_cast<uint64_t>(static_cast<unsigned char>(p[i]) - '0');
    return value;
}

// A numeric field: octal text, or GNU's base-256 form (top bit of the first byte set).
uint64_t ParseNumberField(const uint8_t* field, size_t length) {
    if (length > 0 && (field[0] & 0x80) != 0) {
        uint64_t value = field[0] & 0x3F;
        for (size_t i = 1; i < length; ++i) value = (value << 8) | field[i];
        return value;
    }
    // The field's bytes up to its first NUL, with no copy made (three fields of every member).
    const char* text = reinterpret_cast<const char*>(field);
    return OctalOf(text, strnlen(text, length));
}

// A time field, all of its bytes: octal text, or GNU's base-256 form, a two's complement number
// when its second-highest bit is set too (times before 1970).
int64_t ParseTimeField(const uint8_t* field, size_t length) {
    if (length == 0 || (field[0] & 0x80) == 0) return static_cast<int64_t>(ParseNumberField(field, length));
    const bool negative = (field[0] & 0x40) != 0;
    uint64_t value = negative ? ~static_cast<uint64_t>(0) : 0;
    value = (value << 8) | (negative ? field[0] : field[0] & 0x7F);
    for (size_t i = 1; i < length; ++i) value = (value << 8) | field[i];
    return static_cast<int64_t>(value);
}

// A pax time ("-1.5"): its seconds, rounded down as the fraction counts upwards from them.
int64_t ParsePaxTime(const std::string& text) {
    char* end = nullptr;
    int64_t seconds = std::strtoll(text.c_str(), &end, 10);
    if (end != nullptr && *end == '.' && !text.empty() && text[0] == '-') {
        for (const char* digit = end + 1; *digit >= '0' && *digit <= '9'; ++digit) {
            if (*digit != '0') {
                --seconds;
                break;
            }
        }
    }
    return seconds;
}

// A name field: up to its first NUL (or all of it). Blanks at its end are part of the name.
std::string NameField(const char* text, size_t length) {
    return std::string(text, strnlen(text, length));
}

// Header types that are no member of their own: GNU long names ('L', 'K'), pax and Solaris
// extended headers ('x', 'X', global 'g'), Solaris ACLs ('A'), GNU's old rename records ('N') and
// volume labels ('V').
bool IsMetadataRecord(char type) {
    return type == 'L' || type == 'K' || type == 'x' || type == 'X' || type == 'g' || type == 'A' ||
           type == 'N' || type == 'V';
}

// The stored checksum is the sum of the header's bytes with its own field counted as blanks, the
// bytes taken unsigned or (as some old tars wrote it) signed; GNU tar accepts either.
bool ChecksumMatches(const uint8_t* block) {
    uint64_t sum = 0;
    int64_t signedSum = 0;
    for (int i = 0; i < kBlock; ++i) {
        const bool field = i >= 148 && i < 156;
        sum += field ? 32 : block[i];
        signedSum += field ? 32 : static_cast<signed char>(block[i]);
    }
    const uint64_t stored = ParseNumberField(block + 148, 8);
    return sum == stored || static_cast<uint64_t>(signedSum) == stored;
}

bool IsZeroBlock(const uint8_t* block) {
    for (int i = 0; i < kBlock; ++i)
        if (block[i] != 0) return false;
    return true;
}

// A size field as GNU tar reads it: octal digits between blanks (ended by a NUL or a blank), or the
// base-256 form; false for anything else, a negative base-256 number or one beyond 2^63 - 1, which
// make tar skip the header.
bool ReadSizeField(const uint8_t* field, size_t length, uint64_t& size) {
    size = 0;
    if (length > 0 && (field[0] & 0x80) != 0) {
        if ((field[0] & 0x40) != 0) return false;
        uint64_t value = field[0] & 0x3F;
        for (size_t i = 1; i < length; ++i) {
            if (value > (UINT64_C(0x7FFFFFFFFFFFFFFF) >> 8)) return false;
            value = (value << 8) | field[i];
        }
        size = value;
        return true;
    }
    size_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\t')) ++i;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (size > (UINT64_C(0x7FFFFFFFFFFFFFFF) >> 3)) return false;
        size = size * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    for (; i < length && field[i] != 0; ++i)
        if (field[i] != ' ' && field[i] != '\t') return false;
    return true;
}

// The records of a pax extended header that the listing uses.
struct PaxValues {
    std::string path;
    bool haveSize = false;
    uint64_t size = 0;
    bool haveTime = false;
    int64_t time = 0;
    // GNU sparse members: the file's own name and size (the stored ones are of its data parts).
    std::string sparseName;
    bool haveSparseSize = false;
    uint64_t sparseSize = 0;
};

// The GNU sparse records of pax forms 0.0 and 0.1 (GNU.sparse.size) and 1.0 (GNU.sparse.realsize,
// its map being at the start of the member's data, which the stored size covers).
void ReadGnuSparseRecord(const std::string& key, const std::string& value, PaxValues& values) {
    if (key == "GNU.sparse.name") {
        values.sparseName = value;
    } else if (key == "GNU.sparse.size" || key == "GNU.sparse.realsize") {
        values.haveSparseSize = true;
        values.sparseSize = std::strtoull(value.c_str(), nullptr, 10);
    }
}

// The records of an extended header, each "length key=value\n": false when one is malformed (its
// length runs past the data or does not end at a line feed, no '='), and then GNU tar takes none
// of the header's records.
bool ParsePax(const std::string& data, PaxValues& values) {
    size_t at = 0;
    while (at < data.size()) {
        size_t space = data.find(' ', at);
        if (space == std::string::npos || space == at) return false;
        uint64_t length = 0;
        for (size_t i = at; i < space; ++i) {
            if (data[i] < '0' || data[i] > '9') return false;
            length = length * 10 + static_cast<uint64_t>(data[i] - '0');
            if (length > data.size()) return false;
        }
        if (length <= space - at + 1 || at + length > data.size() || data[at + length - 1] != '\n')
            return false;
        const std::string record = data.substr(space + 1, at + length - space - 2);
        const size_t equals = record.find('=');
        if (equals == std::string::npos) return false;
        {
            const std::string key = record.substr(0, equals);
            const std::string value = record.substr(equals + 1);
            ReadGnuSparseRecord(key, value, values);
            if (key == "path") {
                values.path = value;
            } else if (key == "size") {
                values.haveSize = true;
                values.size = std::strtoull(value.c_str(), nullptr, 10);
            } else if (key == "mtime") {
                values.haveTime = true;
                values.time = ParsePaxTime(value);
            }
        }
        at += length;
    }
    return true;
}

}  // namespace

uint64_t ParseOctal(const Estring& text) {
    return OctalOf(text.Data(), strlen(text.Data()));
}

int Archive::ListTar() {
    if (!ReadAt(0, header, kBlock)) return -1;
    if (!ChecksumMatches(header)) return -1;
    const int64_t fileSize = FileSize();
    int64_t position = 0;
    std::string longName;
    bool haveLongName = false;
    PaxValues pax;
    bool havePax = false;
    for (;;) {
        if (BreakRequested()) return -1;
        if (!ReadAt(position, header, kBlock)) break;
        // The end is a block of zeros (tar stops at a lone one too); a header with an empty name
        // field is a member still (its path in the prefix field, or nothing: tar takes it for ".").
        if (IsZeroBlock(header)) break;
        // A block that is no header (its checksum or its size is wrong) is skipped, one block, as
        // tar skips to the next header; what records before it said is dropped with it.
        uint64_t size = 0;
        if (!ChecksumMatches(header) || !ReadSizeField(header + 124, 12, size)) {
            haveLongName = havePax = false;
            pax = PaxValues();
            longName.clear();
            position += kBlock;
            continue;
        }
        const char type = static_cast<char>(header[156]);
        // Sizes beyond the file cannot be walked over; the walk ends after this member.
        const uint64_t room = static_cast<uint64_t>(fileSize > position ? fileSize - position : 0);
        const uint64_t dataBlocks = size > room ? room : (size + kBlock - 1) / kBlock * kBlock;
        if (IsMetadataRecord(type)) {
            // Records that describe the member that follows (or the archive); their data is no member.
            std::string data;
            const bool kept = type == 'L' || type == 'x' || type == 'X';
            const uint64_t keep = !kept ? 0 : size < 65536 ? size : 65536;
            data.resize(static_cast<size_t>(keep));
            if (keep > 0 && !ReadAt(position + kBlock, &data[0], static_cast<unsigned>(keep))) break;
            if (type == 'L') {
                longName = NameField(data.data(), data.size());
                haveLongName = true;
            } else if (type == 'x' || type == 'X') {
                PaxValues read = pax;
                if (ParsePax(data, read)) {
                    pax = read;
                    havePax = true;
                }
            }
            if (size > room) break;
            position += kBlock + static_cast<int64_t>(dataBlocks);
            continue;
        }
        // The member's path: a record's, or the header's name field, after its prefix field when
        // that is not empty (most members: the name field alone, read in place).
        std::string full;
        const char* path = nullptr;
        size_t pathLength = 0;
        if (havePax && !pax.sparseName.empty()) {
            full = pax.sparseName;
        } else if (havePax && !pax.path.empty()) {
            full = pax.path;
        } else if (haveLongName) {
            full = longName;
        } else {
            // Only a POSIX header has a prefix field: GNU and the old format keep other bytes there.
            const bool posix = std::memcmp(header + 257, "ustar", 6) == 0;
            const char* prefix = reinterpret_cast<const char*>(header + 345);
            const size_t prefixLength = posix ? strnlen(prefix, 155) : 0;
            path = reinterpret_cast<const char*>(header);
            pathLength = strnlen(path, 100);
            if (prefixLength > 0) {
                full = std::string(prefix, prefixLength) + "/" + std::string(path, pathLength);
                path = nullptr;
            }
        }
        if (path == nullptr) {
            path = full.data();
            pathLength = full.size();
        }
        if (havePax && pax.haveSize) size = pax.size;
        int64_t mtime = ParseTimeField(header + 136, 12);
        if (havePax && pax.haveTime) mtime = pax.time;
        const uint64_t mode = ParseNumberField(header + 100, 8);
        // A sparse member stores only its data parts; the file's size is kept beside them.
        uint64_t shownSize = size;
        if (havePax && pax.haveSparseSize) shownSize = pax.sparseSize;
        int64_t headerBlocks = 1;
        if (type == 'S') {
            // Old GNU sparse: the real size at 483; the map goes on in extension blocks when the
            // flag at 482 is set (each block flags at 504 whether another follows). The stored size
            // counts none of them.
            shownSize = ParseNumberField(header + 483, 12);
            bool extended = header[482] != 0;
            while (extended) {
                if (BreakRequested()) return -1;
                uint8_t block[kBlock];
                if (!ReadAt(position + headerBlocks * kBlock, block, kBlock))
                    return entries.Count() > 0 ? 0 : -1;
                ++headerBlocks;
                extended = block[504] != 0;
            }
        }
        haveLongName = havePax = false;
        pax = PaxValues();

        Westring memberPath = DecodeMemberName(path, pathLength);
        const bool directory = (mode & 040000) != 0 || type == '5' || type == 'D' ||
                               (memberPath.Length() > 0 && memberPath[memberPath.Length() - 1] == L'/');
        // A directory's trailing '/' goes, so that its member sorts before the members inside it.
        if (directory) DropTrailingSlashes(memberPath);
        // A directory's or a hard link's size never has data blocks behind it (a dump directory's
        // list of names does); a hard link's size is its target's business.
        const bool hasData = type != '5' && type != '1';
        const int64_t dataStart = position + headerBlocks * kBlock;
        const uint64_t roomAfterHeaders =
            static_cast<uint64_t>(fileSize > dataStart ? fileSize - dataStart : 0);
        const uint64_t stored = hasData ? size : 0;
        const uint64_t walked =
            stored > roomAfterHeaders ? roomAfterHeaders : (stored + kBlock - 1) / kBlock * kBlock;
        // A file of no name is walked over: it is no member an archiver could be asked for.
        if (memberPath.Length() > 0 || directory) {
            ArchiveEntry* e = NewEntry();
            if (e == nullptr) return -1;
            e->size = type == '1' ? 0 : shownSize;
            e->packed = static_cast<uint64_t>(headerBlocks * kBlock) + walked;
            e->mtime = TimeStamp(mtime, 0);
            e->flags = static_cast<uint16_t>((directory ? 1 : 0) | (type == '2' ? kArchiveEntryLink : 0) |
                                             (type == '1' ? kArchiveEntryHardLink : 0));
            if (!AddMember(e, std::move(memberPath), directory)) return -1;
        }
        if (stored > roomAfterHeaders) break;
        position = dataStart + static_cast<int64_t>(walked);
    }
    return entries.Count() > 0 ? 0 : -1;
}
