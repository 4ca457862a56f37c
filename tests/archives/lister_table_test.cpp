// One table of fixtures, each made by a real archiver or byte by byte, with the members the
// listing must show (names, sizes, times, directories) or the refusal it must give.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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
std::string GzipAllFields(const ScratchDir& s, const std::string& storedName) {
    RunIn(s / "src", "gzip -nc top.txt > ../plain.gz");
    std::string plain = ReadFileBytes(s / "plain.gz");
    std::string out("\x1f\x8b\x08\x1e", 4);
    out += Le32Bytes(static_cast<uint32_t>(kFixtureTime));
    out += std::string("\x00\x03", 2);
    out += Le16Bytes(4) + "ab" + Le16Bytes(0);
    out += storedName + '\0';
    out += std::string("a comment") + '\0';
    out += Le16Bytes(0x1234);
    out += plain.substr(10);
    return Bytes(s, "all.gz", out);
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

const std::string kLongName = std::string(120, 'n') + ".txt";
const std::string kDeepDir =
    "d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/d1234567890/"
    "d1234567890/d1234567890";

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
         {"F /etc|pw 10 @" + T, "F ..|xtxt 5 @" + T}},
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
        {"ace_bytes",
         kArchiveAce,
         [](const ScratchDir& s) { return Bytes(s, "t.ace", AceArchive()); },
         {"F |top.txt 10 @" + T, "D a| 0 @" + T, "F a|x.txt 5 @" + T}},
        {"ha_bytes",
         kArchiveHa,
         [](const ScratchDir& s) { return Bytes(s, "t.ha", HaArchive()); },
         {"D |a 0 @" + T, "F |top.txt 10 @" + T, "F a|x.txt 5 @" + T}},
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
        // ARJ
        {"arj_tree",
         kArchiveArj,
         [](const ScratchDir& s) { return Made(s, "t.arj", "arj a -r -y ../t.arj '*'"); },
         {"F |top.txt 10 @" + T, "F a|x.txt 5 @" + T, "F a/b|c.txt 3 @" + T}},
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
         {"F |link 0 @" + T, "F |top.txt 10 @" + T}},
        {"7z_encrypted_data", kArchive7Zip,
         [](const ScratchDir& s) { return Made(s, "t.7z", "7z a -bd -y -psecret ../t.7z top.txt a"); },
         kTreeWithDirectories},
        {"7z_encrypted_headers",
         -1,
         [](const ScratchDir& s) {
             return Made(s, "t.7z", "7z a -bd -y -psecret -mhe=on ../t.7z top.txt a");
         },
         {}},
        {"7z_only_empty_files",
         kArchive7Zip,
         [](const ScratchDir& s) {
             return Made(s, "e.7z", "touch -d @" + T + " e1 e2 && 7z a -bd -y ../e.7z e1 e2");
         },
         {"F |e1 0 @" + T, "F |e2 0 @" + T}},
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

TEST_P(ListerTable, ListsTheExpectedMembers) {
    const FixtureCase& c = GetParam();
    const std::string file = c.make(scratch);
    ASSERT_TRUE(file.size() > 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0) << "fixture not made: " << file;
    Listing listing = ListArchive(file, c.withTimes);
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
