#include <archive.h>
#include <archive_entry.h>
#include <langinfo.h>
#include <locale.h>
#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "archives/archive.h"
#include "foundation/block_file.h"
#include "foundation/break_flag.h"

// 7-Zip archives are read through libarchive's header reader over the program's own CBlockFile;
// no member data is decoded here. (libarchive does decode a solid block in next_header when the
// block holds a symbolic link, which makes such archives slow to list.)

namespace {

struct SevenZipStream {
    Archive* archive;
    std::vector<uint8_t> buffer;
};

la_ssize_t SevenZipStreamRead(struct archive*, void* client, const void** data) {
    SevenZipStream* stream = static_cast<SevenZipStream*>(client);
    // Esc and Break also end a listing that libarchive is in the middle of.
    if (stream->archive->BreakRequested(true)) return ARCHIVE_FATAL;
    CBlockFile* reader = stream->archive->reader;
    const int64_t at = reader->SequentialPosition();
    unsigned count = static_cast<unsigned>(stream->buffer.size());
    int code = reader->ReadAt(at, stream->buffer.data(), count);
    *data = stream->buffer.data();
    if (code == -1) return 0;
    if (code != 0) return ARCHIVE_FATAL;
    reader->SetSequentialPosition(at + count);
    return static_cast<la_ssize_t>(count);
}

la_int64_t SevenZipStreamSeek(struct archive*, void* client, la_int64_t offset, int whence) {
    SevenZipStream* stream = static_cast<SevenZipStream*>(client);
    CBlockFile* reader = stream->archive->reader;
    int64_t target;
    switch (whence) {
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = reader->SequentialPosition() + offset;
            break;
        case SEEK_END:
            target = reader->KnownSize() + offset;
            break;
        default:
            return ARCHIVE_FATAL;
    }
    if (target < 0 || target > reader->KnownSize()) return ARCHIVE_FATAL;
    reader->SetSequentialPosition(target);
    return target;
}

la_int64_t SevenZipStreamSkip(struct archive* a, void* client, la_int64_t request) {
    SevenZipStream* stream = static_cast<SevenZipStream*>(client);
    CBlockFile* reader = stream->archive->reader;
    const int64_t left = reader->KnownSize() - reader->SequentialPosition();
    const la_int64_t skip = request < left ? request : (left > 0 ? left : 0);
    return SevenZipStreamSeek(a, client, skip, SEEK_CUR) < 0 ? 0 : skip;
}

// A 7z NUMBER: the leading one bits of the first byte count the bytes that follow.
bool ReadSevenZipNumber(const std::vector<uint8_t>& data, size_t& at, uint64_t& value) {
    if (at >= data.size()) return false;
    const unsigned first = data[at++];
    value = 0;
    unsigned mask = 0x80;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            value |= static_cast<uint64_t>(first & (mask - 1)) << (8 * i);
            return true;
        }
        if (at >= data.size()) return false;
        value |= static_cast<uint64_t>(data[at++]) << (8 * i);
        mask >>= 1;
    }
    return true;
}

// The parts of a streams-info that say how much libarchive will allocate and decode: every count must
// fit in the bytes that follow it (each counted item takes at least one byte), and every stream must
// lie inside the file. False for what cannot be sound.
class SevenZipStreamsCheck {
public:
    SevenZipStreamsCheck(const std::vector<uint8_t>& data, size_t at, int64_t fileSize)
        : data_(data), at_(at), fileSize_(fileSize) {}

    // The streams-info from its first property id up to its end (0). unpackSizes gets the sizes the
    // folders declare, packedTotal the bytes of their packed streams.
    bool Check(uint64_t& packedTotal, std::vector<uint64_t>& unpackSizes) {
        packedTotal = 0;
        uint64_t id;
        if (!Number(id)) return false;
        if (id == 0x06) {  // pack info
            uint64_t packPosition, streams;
            if (!Number(packPosition) || !Count(streams) || !Number(id)) return false;
            if (id == 0x09) {
                for (uint64_t i = 0; i < streams; ++i) {
                    uint64_t size;
                    if (!Number(size) || size > static_cast<uint64_t>(fileSize_)) return false;
                    packedTotal += size;
                }
                if (!Number(id)) return false;
            }
            if (packPosition > static_cast<uint64_t>(fileSize_) ||
                32 + packPosition + packedTotal > static_cast<uint64_t>(fileSize_))
                return false;
            if (id == 0x0A && (!Digests(streams) || !Number(id))) return false;
            if (id != 0x00 || !Number(id)) return false;
        }
        if (id == 0x07) {  // unpack info
            uint64_t folders, outStreams = 0;
            if (!Number(id) || id != 0x0B || !Count(folders) || at_ >= data_.size()) return false;
            if (data_[at_++] != 0) return false;  // folders kept elsewhere: libarchive refuses them too
            for (uint64_t f = 0; f < folders; ++f) {
                uint64_t coders, folderOut = 0, folderIn = 0;
                if (!Count(coders) || coders == 0 || coders > 64) return false;
                for (uint64_t c = 0; c < coders; ++c) {
                    if (at_ >= data_.size()) return false;
                    const unsigned flags = data_[at_++];
                    const unsigned idLength = flags & 0x0F;
                    static const uint8_t kAes256Sha256[4] = {0x06, 0xF1, 0x07, 0x01};
                    if (idLength == 4 && data_.size() - at_ >= 4 &&
                        std::memcmp(data_.data() + at_, kAes256Sha256, 4) == 0)
                        encrypted_ = true;
                    at_ += idLength;
                    uint64_t in = 1, out = 1;
                    if ((flags & 0x10) && (!Count(in) || !Count(out) || in > 64 || out > 64)) return false;
                    folderIn += in;
                    folderOut += out;
                    uint64_t properties;
                    if ((flags & 0x20) && (!Count(properties) || properties > data_.size() - at_))
                        return false;
                    if (flags & 0x20) at_ += static_cast<size_t>(properties);
                    if (at_ > data_.size()) return false;
                }
                // Bind pairs, then the packed stream indexes when there is more than one.
                for (uint64_t b = 0; b + 1 < folderOut; ++b) {
                    uint64_t in, out;
                    if (!Number(in) || !Number(out)) return false;
                }
                const uint64_t packed = folderIn + 1 > folderOut ? folderIn + 1 - folderOut : 0;
                for (uint64_t p = 0; packed > 1 && p < packed; ++p) {
                    uint64_t index;
                    if (!Number(index)) return false;
                }
                outStreams += folderOut;
            }
            if (!Number(id) || id != 0x0C) return false;
            for (uint64_t i = 0; i < outStreams; ++i) {
                uint64_t size;
                if (!Number(size)) return false;
                unpackSizes.push_back(size);
            }
        }
        return true;
    }

    // A folder's coders include the AES one: what it decodes cannot be read without the password.
    bool Encrypted() const { return encrypted_; }

private:
    bool Number(uint64_t& value) { return ReadSevenZipNumber(data_, at_, value); }
    // A digest list of n streams: all-defined byte, else a bit per stream, then 4 bytes per defined.
    bool Digests(uint64_t n) {
        if (at_ >= data_.size()) return false;
        uint64_t defined = n;
        if (data_[at_++] == 0) {
            const uint64_t bytes = (n + 7) / 8;
            if (bytes > data_.size() - at_) return false;
            defined = 0;
            for (uint64_t i = 0; i < n; ++i)
                if (data_[at_ + i / 8] & (0x80 >> (i % 8))) ++defined;
            at_ += static_cast<size_t>(bytes);
        }
        if (defined > (data_.size() - at_) / 4) return false;
        at_ += static_cast<size_t>(defined * 4);
        return true;
    }
    bool Count(uint64_t& value) { return Number(value) && value <= data_.size() - at_; }

    const std::vector<uint8_t>& data_;
    size_t at_;
    int64_t fileSize_;
    bool encrypted_ = false;
};

// The start header's end header must lie inside the file, and an encoded end header must describe a
// stream that fits and whose decoded size a header of that packed size can have: libarchive takes
// these numbers as they come and allocates and decodes for them (a 201-byte file could ask it for
// 16 million folders). False for a file that cannot be a sound 7z archive. encryptedHeader: the end
// header is encoded through the AES coder (7z -mhe), so that not even the names can be read.
bool SevenZipHeaderFits(Archive& archive, bool& encryptedHeader) {
    encryptedHeader = false;
    uint8_t start[32];
    if (!archive.ReadAt(0, start, 32)) return false;
    const uint64_t nextOffset = Le64(start + 12);
    const uint64_t nextSize = Le64(start + 20);
    const uint64_t fileSize = static_cast<uint64_t>(archive.FileSize());
    if (nextOffset > fileSize || nextSize > fileSize || 32 + nextOffset + nextSize > fileSize) return false;
    if (nextSize == 0) return true;
    // A header this large is not checked further (libarchive reads it whole anyway).
    if (nextSize > 0x4000000) return true;
    std::vector<uint8_t> data(static_cast<size_t>(nextSize));
    if (!archive.ReadAt(32 + static_cast<int64_t>(nextOffset), data.data(), static_cast<unsigned>(nextSize)))
        return false;
    uint64_t packed = 0;
    std::vector<uint64_t> unpacked;
    if (data[0] == 0x01) {
        // A plain header: its main streams-info's counts.
        size_t at = 1;
        uint64_t id;
        if (!ReadSevenZipNumber(data, at, id)) return false;
        if (id == 0x02) {
            for (;;) {
                uint64_t property, length;
                if (!ReadSevenZipNumber(data, at, property)) return false;
                if (property == 0) break;
                if (!ReadSevenZipNumber(data, at, length) || length > data.size() - at) return false;
                at += static_cast<size_t>(length);
            }
            if (!ReadSevenZipNumber(data, at, id)) return false;
        }
        if (id != 0x04) return true;
        SevenZipStreamsCheck main(data, at, static_cast<int64_t>(fileSize));
        return main.Check(packed, unpacked);
    }
    if (data[0] != 0x17) return true;
    SevenZipStreamsCheck check(data, 1, static_cast<int64_t>(fileSize));
    if (!check.Check(packed, unpacked)) return false;
    encryptedHeader = check.Encrypted();
    // A header compresses well, but not beyond what LZMA reaches on the most repetitive data.
    constexpr uint64_t kMostHeaderRatio = 4096;
    const uint64_t bound = (packed + 64) * kMostHeaderRatio;
    for (uint64_t size : unpacked)
        if (size > bound) return false;
    return true;
}

// The packed bytes of all members, from the archive's end header: the sum of the pack sizes of a
// plain header, or for a compressed header the start of its own packed stream (the members' streams
// lie before it). -1 when the header cannot be read.
int64_t SevenZipPackedTotal(Archive& archive) {
    uint8_t start[32];
    if (!archive.ReadAt(0, start, 32)) return -1;
    const uint64_t nextOffset = Le64(start + 12);
    const uint64_t nextSize = Le64(start + 20);
    const int64_t fileSize = archive.FileSize();
    if (nextOffset > static_cast<uint64_t>(fileSize) || nextSize > static_cast<uint64_t>(fileSize)) return -1;
    if (nextSize == 0) return 0;
    const uint64_t keep = nextSize < 0x100000 ? nextSize : 0x100000;
    std::vector<uint8_t> data(static_cast<size_t>(keep));
    if (!archive.ReadAt(32 + static_cast<int64_t>(nextOffset), data.data(), static_cast<unsigned>(keep)))
        return -1;
    size_t at = 0;
    uint64_t id;
    if (!ReadSevenZipNumber(data, at, id)) return -1;
    if (id == 0x17) {  // encoded header: a streams-info whose pack info describes the header's stream
        if (!ReadSevenZipNumber(data, at, id) || id != 0x06) return -1;
        uint64_t packPosition;
        if (!ReadSevenZipNumber(data, at, packPosition)) return -1;
        return static_cast<int64_t>(packPosition);
    }
    if (id != 0x01) return -1;
    if (!ReadSevenZipNumber(data, at, id)) return -1;
    if (id == 0x02) {  // archive properties
        for (;;) {
            uint64_t property, length;
            if (!ReadSevenZipNumber(data, at, property)) return -1;
            if (property == 0) break;
            if (!ReadSevenZipNumber(data, at, length) || length > data.size() - at) return -1;
            at += static_cast<size_t>(length);
        }
        if (!ReadSevenZipNumber(data, at, id)) return -1;
    }
    if (id == 0x03) return -1;  // additional streams: not written by current archivers
    if (id != 0x04) return 0;   // no main streams: only empty members
    if (!ReadSevenZipNumber(data, at, id) || id != 0x06) return 0;
    uint64_t packPosition, streams;
    if (!ReadSevenZipNumber(data, at, packPosition) || !ReadSevenZipNumber(data, at, streams)) return -1;
    if (!ReadSevenZipNumber(data, at, id) || id != 0x09) return 0;
    uint64_t total = 0;
    for (uint64_t i = 0; i < streams; ++i) {
        uint64_t size;
        if (!ReadSevenZipNumber(data, at, size)) return -1;
        total += size;
    }
    return static_cast<int64_t>(total);
}

// Runs a scope under the C.UTF-8 character type, so that libarchive converts UTF-16 names.
class Utf8LocaleScope {
public:
    Utf8LocaleScope() {
        utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
    }
    // The scope's character type is UTF-8: libarchive's names in the locale's form are UTF-8 too.
    bool Active() const {
        return utf8_ != static_cast<locale_t>(0) && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    }
    ~Utf8LocaleScope() {
        if (utf8_ != static_cast<locale_t>(0)) {
            uselocale(previous_);
            freelocale(utf8_);
        }
    }
    Utf8LocaleScope(const Utf8LocaleScope&) = delete;
    Utf8LocaleScope& operator=(const Utf8LocaleScope&) = delete;

private:
    locale_t utf8_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

// 7z (p7zip) stores each byte of a file name that is not UTF-8 as the private-use character
// U+EF00 + the byte; the name gets those bytes back, as the other listers keep them.
void RestoreUnconvertedBytes(Westring& name) {
    wchar_t* text = name.Data();
    for (; *text != 0; ++text) {
        const uint32_t c = static_cast<uint32_t>(*text);
        if (c >= 0xEF80 && c <= 0xEFFF) *text = static_cast<wchar_t>(0xFFFFFF00u | (c & 0xFF));
    }
}

// The end header as stored: read plainly, or decoded when it is packed by one LZMA or LZMA2 coder
// (as 7z writes it). Empty when it cannot be had.
std::vector<uint8_t> SevenZipEndHeader(Archive& archive) {
    uint8_t start[32];
    if (!archive.ReadAt(0, start, 32)) return {};
    const uint64_t nextOffset = Le64(start + 12);
    const uint64_t nextSize = Le64(start + 20);
    const uint64_t fileSize = static_cast<uint64_t>(archive.FileSize());
    constexpr uint64_t kMostHeader = 0x4000000;
    if (nextSize == 0 || nextSize > kMostHeader || nextOffset > fileSize ||
        32 + nextOffset + nextSize > fileSize)
        return {};
    std::vector<uint8_t> data(static_cast<size_t>(nextSize));
    if (!archive.ReadAt(32 + static_cast<int64_t>(nextOffset), data.data(), static_cast<unsigned>(nextSize)))
        return {};
    if (data[0] == 0x01) return data;
    if (data[0] != 0x17) return {};
    // Pack info: position, one stream, its size; unpack info: one folder of one coder, its size.
    size_t at = 1;
    uint64_t id, position, streams, packedSize, folders, coders, unpackedSize;
    auto number = [&](uint64_t& value) { return ReadSevenZipNumber(data, at, value); };
    if (!number(id) || id != 0x06 || !number(position) || !number(streams) || streams != 1 || !number(id) ||
        id != 0x09 || !number(packedSize) || !number(id))
        return {};
    if (id == 0x0A) return {};
    if (id != 0x00 || !number(id) || id != 0x07 || !number(id) || id != 0x0B || !number(folders) ||
        folders != 1 || at >= data.size() || data[at++] != 0 || !number(coders) || coders != 1 ||
        at >= data.size())
        return {};
    const unsigned flags = data[at++];
    const unsigned idLength = flags & 0x0F;
    if ((flags & 0x10) || !(flags & 0x20) || idLength > data.size() - at) return {};
    const std::vector<uint8_t> coder(data.begin() + static_cast<long>(at),
                                     data.begin() + static_cast<long>(at + idLength));
    at += idLength;
    uint64_t propertiesSize;
    if (!number(propertiesSize) || propertiesSize > data.size() - at) return {};
    const std::vector<uint8_t> properties(data.begin() + static_cast<long>(at),
                                          data.begin() + static_cast<long>(at + propertiesSize));
    at += static_cast<size_t>(propertiesSize);
    if (!number(id) || id != 0x0C || !number(unpackedSize) || unpackedSize == 0 || unpackedSize > kMostHeader)
        return {};
    if (packedSize > fileSize || 32 + position + packedSize > fileSize || packedSize > kMostHeader) return {};
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    const bool lzma1 = coder == std::vector<uint8_t>{0x03, 0x01, 0x01};
    const bool lzma2 = coder == std::vector<uint8_t>{0x21};
    if (!lzma1 && !lzma2) return {};
    filters[0].id = lzma1 ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
    if (lzma_properties_decode(&filters[0], nullptr, properties.data(), properties.size()) != LZMA_OK)
        return {};
    std::vector<uint8_t> packed(static_cast<size_t>(packedSize));
    if (!archive.ReadAt(32 + static_cast<int64_t>(position), packed.data(),
                        static_cast<unsigned>(packedSize))) {
        free(filters[0].options);
        return {};
    }
    std::vector<uint8_t> header(static_cast<size_t>(unpackedSize));
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_ret code = lzma_raw_decoder(&stream, filters);
    free(filters[0].options);
    if (code != LZMA_OK) return {};
    stream.next_in = packed.data();
    stream.avail_in = packed.size();
    stream.next_out = header.data();
    stream.avail_out = header.size();
    // LZMA as 7z writes it has no end mark: the declared size ends it.
    while (code == LZMA_OK && stream.avail_out > 0 && stream.avail_in > 0)
        code = lzma_code(&stream, LZMA_RUN);
    const bool whole = stream.avail_out == 0 && (code == LZMA_OK || code == LZMA_STREAM_END);
    lzma_end(&stream);
    if (!whole || header[0] != 0x01) return {};
    return header;
}

// The names of the count members as the archive stores them (UTF-16, converted without any
// normalisation: libarchive composes "e" + U+0301 into U+00E9, a name 7z would not match). Found as
// the header's name property: 0x11, its size, an external byte of 0, then exactly count names (at
// least count when atLeast: libarchive stopped before the end), each ended by a 0 unit, filling the
// size. Empty when it is not found. A lone surrogate (which libarchive cannot convert) becomes the
// three bytes 7z writes for it, kept as undecoded bytes.
std::vector<Westring> SevenZipStoredNames(Archive& archive, size_t count, bool atLeast) {
    const std::vector<uint8_t> header = SevenZipEndHeader(archive);
    if (header.empty() || count == 0) return {};
    // The property lies in the files info at the header's end; the last block that fits wins.
    std::vector<Westring> found;
    for (size_t p = 1; p + 2 < header.size(); ++p) {
        if (header[p] != 0x11) continue;
        size_t at = p + 1;
        uint64_t size;
        if (!ReadSevenZipNumber(header, at, size) || size < 1 || size > header.size() - at || header[at] != 0)
            continue;
        const size_t end = at + static_cast<size_t>(size);
        ++at;
        if ((end - at) % 2 != 0) continue;
        std::vector<Westring> names;
        Westring name;
        bool sound = true;
        for (; at + 1 < end && sound; at += 2) {
            uint32_t unit = header[at] | (static_cast<uint32_t>(header[at + 1]) << 8);
            if (unit == 0) {
                names.push_back(name);
                name = Westring();
                if (names.size() > count && !atLeast) sound = false;
                continue;
            }
            bool paired = false;
            if (unit >= 0xD800 && unit < 0xDC00 && at + 3 < end) {
                const uint32_t low = header[at + 2] | (static_cast<uint32_t>(header[at + 3]) << 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    at += 2;
                    paired = true;
                }
            }
            if (!paired && unit >= 0xD800 && unit < 0xE000) {
                const uint32_t bytes[3] = {0xE0 | (unit >> 12), 0x80 | ((unit >> 6) & 0x3F),
                                           0x80 | (unit & 0x3F)};
                for (const uint32_t byte : bytes) name += static_cast<wchar_t>(0xFFFFFF00u | byte);
                continue;
            }
            name += static_cast<wchar_t>(unit);
        }
        if (sound && name.Length() == 0 && (names.size() == count || (atLeast && names.size() > count))) {
            names.resize(count);
            found = names;
        }
    }
    return found;
}

struct ArchiveReadDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};

}  // namespace

int Archive::List7Zip() {
    if (!ReadAt(0, header, 6)) return -1;
    if (header[0] != '7' || header[1] != 'z') return -1;
    // With the whole signature it is a 7-Zip archive: one that cannot be listed is damaged, and
    // says so, rather than being taken for a file of no format.
    static const uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
    const bool signed7z = memcmp(header, kSignature, sizeof kSignature) == 0;
    const auto damaged = [&] {
        if (signed7z) ShowError("7-Zip corrupt, cannot read file list", path, 0);
        return -1;
    };
    bool encryptedHeader = false;
    if (!SevenZipHeaderFits(*this, encryptedHeader)) return damaged();
    if (encryptedHeader) {
        ShowError("7-Zip archive with encrypted headers, not listed:", path, 0);
        return -1;
    }
    Utf8LocaleScope locale;
    const bool utf8Locale = locale.Active();
    std::unique_ptr<struct archive, ArchiveReadDeleter> handle(archive_read_new());
    if (!handle) return -1;
    struct archive* a = handle.get();
    SevenZipStream stream{this, std::vector<uint8_t>(0x10000)};
    Seek(0);
    if (archive_read_support_format_7zip(a) != ARCHIVE_OK ||
        archive_read_set_read_callback(a, SevenZipStreamRead) ||
        archive_read_set_seek_callback(a, SevenZipStreamSeek) ||
        archive_read_set_skip_callback(a, SevenZipStreamSkip) || archive_read_set_callback_data(a, &stream) ||
        archive_read_open1(a) != ARCHIVE_OK)
        return damaged();

    Westring unnamed = path.FileNamePart();
    const int dot = unnamed.FindLast(L'.');
    if (dot > 0) unnamed = unnamed.Left(dot);
    uint64_t sizeTotal = 0;
    struct archive_entry* item = nullptr;
    // The members in the order the header holds them; their names as libarchive gives them wait in
    // one buffer (UTF-8, each ended by a NUL) until it is known whether the stored ones are needed.
    struct Listed {
        ArchiveEntry* entry;
        size_t nameAt;  // kUnnamed: libarchive gave no name
        bool directory;
    };
    constexpr size_t kUnnamed = static_cast<size_t>(-1);
    std::vector<Listed> listed;
    std::string names;
    // A name holding anything beyond ASCII is taken as stored: libarchive's is normalised.
    bool beyondAscii = false;
    bool anyUnnamed = false;
    bool stoppedEarly = false;
    for (;;) {
        if (BreakRequested()) return -1;
        const int code = archive_read_next_header(a, &item);
        if (code == ARCHIVE_EOF) break;
        if (code != ARCHIVE_OK && code != ARCHIVE_WARN) {
            // libarchive cannot go on past a member it fails on (a link's target in encrypted data
            // is read with the header): the members before it stay listed, and the rest is reported.
            if (listed.empty()) return damaged();
            stoppedEarly = true;
            break;
        }
        // In a UTF-8 locale the name libarchive converted for the locale is the UTF-8 name; asking
        // for the UTF-8 form converts it once more, a fifth of the whole listing.
        const char* utf8 = utf8Locale ? archive_entry_pathname(item) : nullptr;
        if (utf8 == nullptr) utf8 = archive_entry_pathname_utf8(item);
        size_t nameAt = kUnnamed;
        if (utf8 != nullptr) {
            nameAt = names.size();
            for (const char* c = utf8; *c != 0; ++c) beyondAscii |= static_cast<unsigned char>(*c) >= 0x80;
            names.append(utf8, std::strlen(utf8) + 1);
        } else {
            anyUnnamed = true;
        }
        const bool directory = archive_entry_filetype(item) == AE_IFDIR;
        ArchiveEntry* e = NewEntry();
        if (e == nullptr) return -1;
        e->flags = directory ? 1 : 0;
        e->size = archive_entry_size_is_set(item) ? static_cast<uint64_t>(archive_entry_size(item)) : 0;
        // A link's data is its target: libarchive gives that as the target and leaves the size 0.
        if (archive_entry_filetype(item) == AE_IFLNK) {
            e->flags |= kArchiveEntryLink;
            const char* target = archive_entry_symlink(item);
            if (target != nullptr) e->size = std::strlen(target);
        }
        e->packed = kUnknownSize;
        if (archive_entry_mtime_is_set(item))
            e->mtime = TimeStamp(static_cast<int64_t>(archive_entry_mtime(item)),
                                 static_cast<int32_t>(archive_entry_mtime_nsec(item)));
        if (!directory) sizeTotal += e->size;
        listed.push_back({e, nameAt, directory});
    }
    // A member libarchive gives no name (it cannot convert a lone UTF-16 surrogate) takes its stored
    // name; the archive's own base name is only for an archive whose members all have none (as 7z
    // itself names them). The stored names count only where they agree with libarchive's ASCII ones.
    std::vector<Westring> stored = beyondAscii || anyUnnamed
                                       ? SevenZipStoredNames(*this, listed.size(), stoppedEarly)
                                       : std::vector<Westring>();
    for (size_t i = 0; i < listed.size() && stored.size() == listed.size(); ++i) {
        const char* utf8 = listed[i].nameAt != kUnnamed ? names.data() + listed[i].nameAt : nullptr;
        if (utf8 == nullptr) continue;
        bool ascii = true;
        for (const char* c = utf8; *c != 0 && ascii; ++c) ascii = static_cast<unsigned char>(*c) < 0x80;
        Westring asStored = stored[i];
        if (listed[i].directory) DropTrailingSlashes(asStored);
        Westring given = DecodeMemberName(utf8, std::strlen(utf8));
        if (listed[i].directory) DropTrailingSlashes(given);
        if (ascii && !(asStored == given)) stored.clear();
    }
    const bool everyUnnamed = anyUnnamed && names.empty();
    bool leftOut = false;
    for (size_t i = 0; i < listed.size(); ++i) {
        const char* utf8 = listed[i].nameAt != kUnnamed ? names.data() + listed[i].nameAt : nullptr;
        const bool haveStored = stored.size() == listed.size() && stored[i].Length() > 0;
        if (utf8 == nullptr && !haveStored && !everyUnnamed) {
            // Its name cannot be had: never listed under another one.
            if (!listed[i].directory) sizeTotal -= listed[i].entry->size;
            leftOut = true;
            continue;
        }
        Westring name = utf8 != nullptr ? DecodeMemberName(utf8, std::strlen(utf8)) : unnamed;
        RestoreUnconvertedBytes(name);
        if (listed[i].directory) DropTrailingSlashes(name);
        if (haveStored && !(stored[i] == name)) {
            name = stored[i];
            RestoreUnconvertedBytes(name);
            if (listed[i].directory) DropTrailingSlashes(name);
        }
        if (!AddMember(listed[i].entry, std::move(name), listed[i].directory)) return -1;
    }
    if (stoppedEarly || leftOut) ShowError("Not every member could be listed in", path, 0);
    totalSize = static_cast<int64_t>(sizeTotal);
    totalPacked = SevenZipPackedTotal(*this);
    if (totalPacked < 0) totalPacked = 0;
    return 0;
}
