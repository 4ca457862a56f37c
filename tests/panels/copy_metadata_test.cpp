// What a copy or a move keeps of each file besides its bytes (ACLs, extended attributes, who may
// read it), compared with what cp -a keeps of the same tree.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "foundation/temp_dir.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/file_ops/copy_progress.h"
#include "tests/panels/file_ops_fixture.h"

namespace {

std::string Output(const std::string& command) {
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    return text;
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Whether uid:gid (no supplementary groups) may open the file for reading.
bool MayRead(const std::string& path, uid_t uid, gid_t gid) {
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
            _exit(2);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What the file system keeps of one entry: its mode, ACLs and extended attributes, as the tools
// print them (the names they print are left out, so that two trees compare).
std::string Kept(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return "missing";
    return "mode " + std::to_string(status.st_mode & 07777) + "\n" +
           Output("getfacl --omit-header -p '" + path + "' 2>&1") +
           Output("getfattr --absolute-names -d -m - '" + path + "' 2>&1 | grep -v '^# file:'");
}

struct MetadataCase {
    const char* name;
    bool move;         // F6 (across devices: the copy then removes the source) instead of F5
    bool merge;        // into a directory that exists
    int smallFiles;    // beside the files with ACLs: more than 16 go by the parallel phase
    bool otherDevice;  // the destination on tmpfs
};

// A source tree in a directory of its own, and where its copy goes: the same directory, or one on
// tmpfs (another device).
class TreeCopyTest : public FileOpsTest {
protected:
    void TearDown() override {
        progress.Stop();
        if (!shm.empty()) Shell("rm -rf '" + shm + "'");
        FileOpsTest::TearDown();
    }
    // The directory the copies go into; empty where there is no second device.
    std::string Destination(bool otherDevice) {
        if (!otherDevice) return dir.Path();
        char pattern[] = "/dev/shm/yv-tree-XXXXXX";
        if (!mkdtemp(pattern)) return std::string();
        shm = pattern;
        struct stat a, b;
        if (stat(dir.Path().c_str(), &a) != 0 || stat(shm.c_str(), &b) != 0 || a.st_dev == b.st_dev)
            return std::string();
        return shm;
    }
    int CopyOrMove(bool move, const std::string& from, const std::string& to) {
        return move ? MoveOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions)
                    : CopyOneItem(W(from).c_str(), W(to).c_str(), 1, 1, &progress, &noDescriptions);
    }
    TempDir dir;
    std::string shm;
    CCopyProgress progress;
    StdFile noDescriptions;
};

class CopyMetadataTest : public TreeCopyTest, public ::testing::WithParamInterface<MetadataCase> {};

TEST_P(CopyMetadataTest, EveryEntryKeepsItsAclsAttributesAndReadersAsCpDoes) {
    const MetadataCase& test = GetParam();
    const std::string base = Destination(test.otherDevice);
    if (base.empty()) GTEST_SKIP() << "no second device";
    const std::string source = dir / "src", reference = base + "/ref", copy = base + "/dst";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/sub_acl").c_str(), 0750);
    WriteFile(source + "/acl1", "only root and nobody may read this", 0640);
    WriteFile(source + "/sub_acl/acl2", "inside a directory with a default ACL", 0660);
    WriteFile(source + "/plain", "no attributes at all", 0644);
    for (int i = 0; i < test.smallFiles; i++) WriteFile(source + "/f" + std::to_string(i), "small");
    // The owning group gets nothing, whatever the mask says; nobody may read acl1.
    ASSERT_TRUE(Shell("setfacl -m u::rw-,u:nobody:r--,g::---,m::r--,o::--- '" + source + "/acl1'"));
    ASSERT_TRUE(Shell("setfattr -n user.tag -v keep1 '" + source + "/acl1'"));
    ASSERT_TRUE(Shell("setfacl -m u:nobody:rwx,g::---,m::rwx '" + source + "/sub_acl'"));
    ASSERT_TRUE(Shell("setfacl -d -m u:nobody:r-x,g::--- '" + source + "/sub_acl'"));
    ASSERT_TRUE(Shell("setfattr -n user.dir -v kept '" + source + "/sub_acl'"));
    ASSERT_TRUE(Shell("setfacl -m u:nobody:rw-,g::r--,m::rw- '" + source + "/sub_acl/acl2'"));
    ASSERT_TRUE(Shell("setfattr -n user.tag -v keep2 '" + source + "/f0' 2>/dev/null || true"));
    ASSERT_TRUE(Shell("cp -a '" + source + "' '" + reference + "'"));
    const std::vector<std::string> entries = {"", "/acl1", "/plain", "/sub_acl", "/sub_acl/acl2", "/f0"};
    std::vector<std::string> expected;
    for (const std::string& entry : entries) expected.push_back(Kept(reference + entry));

    if (test.merge) mkdir(copy.c_str(), 0755);
    answers.push_back('y');  // merge
    const int result = CopyOrMove(test.move, source, copy);
    ASSERT_EQ(result, 0);
    EXPECT_TRUE(boxes.size() <= (test.merge ? 1u : 0u)) << boxes.back();
    for (size_t i = 0; i < entries.size(); i++) {
        // The merged-into directory is the user's: its own mode and attributes stay.
        if (test.merge && entries[i].empty()) continue;
        if (entries[i] == "/f0" && test.smallFiles == 0) continue;
        EXPECT_EQ(Kept(copy + entries[i]), expected[i]) << entries[i];
    }
    for (const char* entry : {"/acl1", "/sub_acl/acl2"}) {
        SCOPED_TRACE(entry);
        EXPECT_EQ(MayRead(copy + entry, 65534, 65534), MayRead(reference + entry, 65534, 65534));
        EXPECT_EQ(MayRead(copy + entry, 12345, 0), MayRead(reference + entry, 12345, 0));
    }
    EXPECT_FALSE(MayRead(copy + "/acl1", 12345, 0));
    EXPECT_EQ(access(source.c_str(), F_OK) == 0, !test.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyMetadataTest,
                         ::testing::Values(MetadataCase{"CopyIntoANewDirectory", false, false, 0, false},
                                           MetadataCase{"CopyMerged", false, true, 0, false},
                                           MetadataCase{"MoveToAnotherDevice", true, false, 0, true},
                                           MetadataCase{"CopyManySmallFiles", false, false, 20, false}),
                         [](const ::testing::TestParamInfo<MetadataCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The names of each file of several names in the tree, relative to it: one line per group, sorted.
std::string LinkGroups(const std::string& tree) {
    return Output("cd '" + tree +
                  "' && find . -type f -links +1 -printf '%i %p\\n' | sort -k2 | "
                  "awk '{g[$1] = g[$1] \" \" $2} END {for (i in g) print g[i]}' | sort");
}

struct LinkCase {
    const char* name;
    int smallFiles;  // more than 16 go by the parallel phase
    bool move;       // across devices
    bool again;      // into an earlier copy of the tree (merge All, overwrite All), as after a killed copy
    unsigned seed;   // 0: the fixed shape, else a generated one
};

class HardLinkTest : public TreeCopyTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    // f01 with two more names, and two groups of five names over two directories.
    void FixedShape(const std::string& source) {
        WriteFile(source + "/f01", "three names");
        ASSERT_TRUE(Shell("cd '" + source + "' && ln f01 f01b && ln f01 sub/f01c"));
        for (const char* group : {"g", "h"}) {
            const std::string first = source + "/" + group + "0";
            WriteFile(first, std::string("group ") + group);
            for (int i = 1; i < 5; i++)
                ASSERT_EQ(link(first.c_str(),
                               (source + (i % 2 ? "/sub/" : "/") + group + std::to_string(i)).c_str()),
                          0);
        }
    }
    // Groups of two to six names spread over three directories, beside files of one name.
    void GeneratedShape(const std::string& source, unsigned seed) {
        std::mt19937 random(seed);
        const char* directories[] = {"", "/sub", "/sub/deep"};
        mkdir((source + "/sub/deep").c_str(), 0755);
        const int groups = 3 + static_cast<int>(random() % 5);
        for (int group = 0; group < groups; group++) {
            const std::string first =
                source + directories[random() % 3] + "/l" + std::to_string(group) + "_0";
            WriteFile(first, "group " + std::to_string(group));
            const int names = 2 + static_cast<int>(random() % 5);
            for (int i = 1; i < names; i++)
                ASSERT_EQ(link(first.c_str(), (source + directories[random() % 3] + "/l" +
                                               std::to_string(group) + "_" + std::to_string(i))
                                                  .c_str()),
                          0);
        }
        for (int i = 0; i < static_cast<int>(random() % 8); i++)
            WriteFile(source + directories[random() % 3] + "/one" + std::to_string(i), "one name");
    }
};

TEST_P(HardLinkTest, NamesOfOneFileStayOneFileAsWithCp) {
    const LinkCase& test = GetParam();
    const std::string base = Destination(test.move);
    if (base.empty()) GTEST_SKIP() << "no second device";
    const std::string source = dir / "src", reference = base + "/ref", copy = base + "/dst";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/sub").c_str(), 0755);
    for (int i = 0; i < test.smallFiles; i++) WriteFile(source + "/s" + std::to_string(i), "small");
    if (test.seed == 0) {
        FixedShape(source);
    } else {
        GeneratedShape(source, test.seed);
    }
    ASSERT_TRUE(Shell("cp -a '" + source + "' '" + reference + "'"));
    if (test.again) {
        ASSERT_TRUE(Shell("cp -a '" + source + "/.' '" + reference + "'"));
    }
    const std::string expected = LinkGroups(reference);
    ASSERT_NE(expected, "");
    if (test.again) {
        ASSERT_EQ(CopyOrMove(false, source, copy), 0);
        ASSERT_EQ(LinkGroups(copy), expected);
        ResetBatchAnswers();         // a new command
        answers.assign({'a', 'a'});  // merge All, overwrite All
    }
    const int result = CopyOrMove(test.move, source, copy);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LinkGroups(copy), expected);
    if (test.seed == 0) {
        EXPECT_EQ(ReadFile(copy + "/sub/g3"), "group g");
    }
    EXPECT_EQ(Output("diff -r '" + reference + "' '" + copy + "' && echo same"), "same\n");
    EXPECT_EQ(access(source.c_str(), F_OK) == 0, !test.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, HardLinkTest,
                         ::testing::Values(LinkCase{"OneByOne", 0, false, false, 0},
                                           LinkCase{"ParallelPhase", 20, false, false, 0},
                                           LinkCase{"MoveToAnotherDevice", 20, true, false, 0},
                                           LinkCase{"CopiedAgain", 0, false, true, 0},
                                           LinkCase{"CopiedAgainParallelPhase", 20, false, true, 0},
                                           LinkCase{"MovedOntoAnEarlierCopyOnAnotherDevice", 20, true, true,
                                                    0},
                                           LinkCase{"GeneratedCopiedAgain1", 0, false, true, 1},
                                           LinkCase{"GeneratedCopiedAgain2", 17, false, true, 2},
                                           LinkCase{"GeneratedCopiedAgain3", 0, false, true, 3},
                                           LinkCase{"GeneratedMovedAgain4", 0, true, true, 4},
                                           LinkCase{"GeneratedMovedAgain5", 18, true, true, 5},
                                           LinkCase{"GeneratedCopied6", 0, false, false, 6}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

}  // namespace

namespace {

struct TimesCase {
    const char* name;
    bool move;         // F6 (across devices: by a copy) against mv, else F5 against cp -a
    bool merge;        // into a directory that exists (cp -a src/. dst)
    int smallFiles;    // more than 16 go by the parallel phase
    bool otherDevice;  // the destination on tmpfs
};

class CopyTimesTest : public TreeCopyTest, public ::testing::WithParamInterface<TimesCase> {
protected:
    // A tree dated 2001 of every kind a copy makes, each entry with its own access and modification
    // times to the nanosecond (the deepest first, so that no later change touches a time set).
    void MakeDatedTree(const std::string& top, int smallFiles) {
        mkdir(top.c_str(), 0755);
        mkdir((top + "/sub").c_str(), 0750);
        mkdir((top + "/sub/empty").c_str(), 0700);
        WriteFile(top + "/sub/file", "in sub");
        WriteFile(top + "/plain", "plain");
        ASSERT_EQ(symlink("plain", (top + "/link").c_str()), 0);
        ASSERT_EQ(symlink("../missing", (top + "/sub/dangling").c_str()), 0);
        ASSERT_EQ(mkfifo((top + "/fifo").c_str(), 0640), 0);
        for (int i = 0; i < smallFiles; i++) WriteFile(top + "/s" + std::to_string(i), "small");
        // Descriptions the copy rebuilds line by line: the same bytes, so the same times.
        WriteFile(top + "/descript.ion", "plain the plain file\r\nsub a directory\r\n");
        WriteFile(top + "/sub/descript.ion", "file the file in sub\r\n");
        const std::string listed = Output("cd '" + top + "' && find . -depth -printf '%P\\n'");
        int i = 0;
        size_t start = 0;
        for (size_t end; (end = listed.find('\n', start)) != std::string::npos; start = end + 1, i++) {
            const std::string entry = listed.substr(start, end - start);
            const std::string path = entry.empty() ? top : top + "/" + entry;
            const struct timespec times[2] = {{978307200 + 3600 * i, 123456789 + i},
                                              {978393600 + 7200 * i, 987654321 - i}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
        }
    }
    // Every entry's type and times, as find prints them.
    static std::string Times(const std::string& tree) {
        return Output("cd '" + tree + "' && find . -printf '%P %y %T@ %A@\\n' | LC_ALL=C sort");
    }
};

TEST_P(CopyTimesTest, EveryKindKeepsItsTimesAsCpAndMvDo) {
    const TimesCase& test = GetParam();
    const std::string base = Destination(test.otherDevice);
    if (base.empty()) GTEST_SKIP() << "no second device";
    // Two equal trees, since reading changes the access times of what is read (find's too).
    const std::string source = dir / "src", twin = dir / "twin", reference = base + "/ref",
                      copy = base + "/dst";
    MakeDatedTree(source, test.smallFiles);
    MakeDatedTree(twin, test.smallFiles);
    if (test.merge) {
        mkdir(reference.c_str(), 0755);
        mkdir(copy.c_str(), 0755);
    }
    // A move merged into a directory gives what a copy merged into it does (mv does not merge).
    const std::string tool = test.merge  ? "cp -a '" + twin + "/.' '" + reference + "'"
                             : test.move ? "mv '" + twin + "' '" + reference + "'"
                                         : "cp -a '" + twin + "' '" + reference + "'";
    ASSERT_TRUE(Shell(tool));
    const std::string expected = Times(reference);
    answers.push_back('y');  // merge
    ASSERT_EQ(CopyOrMove(test.move, source, copy), 0);
    EXPECT_TRUE(boxes.size() <= (test.merge ? 1u : 0u)) << boxes.back();
    EXPECT_EQ(Times(copy), expected);
    EXPECT_EQ(access(source.c_str(), F_OK) == 0, !test.move);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyTimesTest,
                         ::testing::Values(TimesCase{"CopyBesideIt", false, false, 0, false},
                                           TimesCase{"CopyToAnotherDevice", false, false, 0, true},
                                           TimesCase{"CopyManySmallFiles", false, false, 20, false},
                                           TimesCase{"CopyMerged", false, true, 0, false},
                                           TimesCase{"CopyMergedOnAnotherDevice", false, true, 0, true},
                                           TimesCase{"MoveMerged", true, true, 0, false},
                                           TimesCase{"MoveMergedOnAnotherDevice", true, true, 0, true},
                                           TimesCase{"MoveToAnotherDevice", true, false, 0, true},
                                           TimesCase{"MoveManySmallFilesToAnotherDevice", true, false, 20,
                                                     true}),
                         [](const ::testing::TestParamInfo<TimesCase>& info) { return info.param.name; });

}  // namespace
