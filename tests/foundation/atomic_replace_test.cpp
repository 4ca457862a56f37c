#include "foundation/atomic_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "foundation/file_beside.h"
#include "tests/foundation/access_acl.h"
#include "tests/foundation/kill_while_writing.h"
#include "tests/foundation/look_alike_names.h"
#include "tests/foundation/scratch_dir.h"

namespace {

Westring W(const std::string& bytes) {
    return Westring(bytes.c_str());
}

void WriteAll(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
}

std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* record = readdir(d))
            if (record->d_name[0] != '.') names.insert(record->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

TEST(AtomicReplace, ReplacesKeepingModeAndOwner) {
    ScratchDir dir;
    std::string target = dir.Write("settings.ini", "old content", 0640);
    chmod(target.c_str(), 0640);
    ASSERT_EQ(chown(target.c_str(), 1234, 5678), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    {
        AtomicReplace replace(W(target).Data(), "!!!");
        ASSERT_EQ(replace.Error(), 0);
        ASSERT_EQ(replace.File().WriteLine("new content"), 0);
        ASSERT_EQ(replace.File().Flush(), 0);
        EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"settings.ini"}) << "nothing named beside";
        EXPECT_EQ(ReadWholeFile(target), "old content") << "nothing changes before the commit";
        ASSERT_EQ(replace.Commit(), 0);
    }
    EXPECT_EQ(ReadWholeFile(target), "new content\n");
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 5678u);
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"settings.ini"});
}

TEST(AtomicReplace, UncommittedOrFailedLeavesTheOldFile) {
    ScratchDir dir;
    std::string target = dir.Write("history", "old");
    {
        AtomicReplace replace(W(target).Data());
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteLine("never committed");
    }
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"history"});

    mkdir((dir / "a-directory").c_str(), 0755);
    AtomicReplace directory(W(dir / "a-directory").Data());
    EXPECT_EQ(directory.Error(), EISDIR);
    EXPECT_EQ(directory.Commit(), EISDIR);

    chmod(dir.Path().c_str(), 0755);
    EXPECT_TRUE(RunAsNobody([&] {
        AtomicReplace denied(W(target).Data());
        return denied.Error() == EACCES && denied.Commit() == EACCES;
    }));
    EXPECT_EQ(ReadWholeFile(target), "old");
}

TEST(AtomicReplace, FullDiskIsReportedAndLosesNothing) {
    ScratchDir dir;
    std::string mount_point = dir / "small";
    mkdir(mount_point.c_str(), 0755);
    if (mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{mount_point};
    std::string target = mount_point + "/data";
    {
        StdFile old(target.c_str(), SF_WRITE | SF_CREATE);
        old.WriteString("precious");
    }
    int commit = 0, write_error = 0;
    {
        AtomicReplace replace(W(target).Data());
        ASSERT_EQ(replace.Error(), 0);
        std::string block(65536, 'x');
        // The caller goes on writing after the first failure: the commit must still refuse.
        for (int i = 0; i < 8; ++i)
            if (int error = replace.File().Write(block.data(), block.size())) write_error = error;
        commit = replace.Commit();
    }
    EXPECT_EQ(write_error, ENOSPC);
    EXPECT_EQ(commit, ENOSPC);
    EXPECT_EQ(ReadWholeFile(target), "precious");
    EXPECT_EQ(Listing(mount_point), std::set<std::string>{"data"});
}

TEST(AtomicReplace, LinksAndNewFiles) {
    ScratchDir dir;
    std::string real = dir.Write("real", "old");
    std::string link = dir / "link";
    ASSERT_EQ(symlink("real", link.c_str()), 0);
    {
        AtomicReplace replace(W(link).Data());
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteString("via link");
        ASSERT_EQ(replace.Commit(), 0);
    }
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
    EXPECT_EQ(ReadWholeFile(real), "via link");

    mode_t old_mask = umask(027);
    std::string fresh = dir / "fresh";
    {
        AtomicReplace replace(W(fresh).Data(), nullptr, SF_TEXT);
        ASSERT_EQ(replace.Error(), 0);
        replace.File().WriteString("a\nb");
        ASSERT_EQ(replace.Commit(), 0);
    }
    umask(old_mask);
    ASSERT_EQ(stat(fresh.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(fresh), "a\r\nb");
}

// Whatever the target is, the replacement keeps what makes it that file: its owner, its other
// names, the link that leads to it. The owner case runs as an ordinary user, who cannot give a new
// file away and so must write in place.
TEST(AtomicReplace, KeepsOwnerHardLinksAndLinksAsATable) {
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0777);
    struct Case {
        const char* name;
        std::function<std::string()> setUp;  // answers the path handed to the replacement
        bool asNobody;
        bool inPlace;
        std::vector<std::pair<std::string, std::string>> expected;  // path -> bytes afterwards
    };
    const std::string shared = dir / "shared", other = dir / "other-name", real = dir / "sub/real";
    const std::vector<Case> cases = {
        {"group-writable file of root",
         [&] {
             dir.Write("shared", "old text");
             chown(shared.c_str(), 0, 65534);
             chmod(shared.c_str(), 0664);
             return shared;
         },
         true,
         true,
         {{shared, "new text\n"}}},
        {"file with a second hard link",
         [&] {
             unlink(shared.c_str());
             dir.Write("shared", "old text");
             link(shared.c_str(), other.c_str());
             return shared;
         },
         false,
         true,
         {{shared, "new text\n"}, {other, "new text\n"}}},
        {"directory that hands down another group",
         [&] {
             mkdir((dir / "setgid").c_str(), 0777);
             chown((dir / "setgid").c_str(), 0, 0);
             chmod((dir / "setgid").c_str(), 02777);
             const std::string file = dir.Write("setgid/own", "old text");
             chown(file.c_str(), 65534, 65534);
             return file;
         },
         true,
         false,
         {{dir / "setgid/own", "new text\n"}}},
        {"dangling link, relative, through a chain",
         [&] {
             mkdir((dir / "sub").c_str(), 0755);
             symlink("sub/step", (dir / "link").c_str());
             symlink("real", (dir / "sub/step").c_str());
             return dir / "link";
         },
         false,
         false,
         {{real, "new text\n"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.setUp();
        struct stat before;
        const bool existed = stat(path.c_str(), &before) == 0;
        auto replace = [&] {
            AtomicReplace replace(W(path).Data());
            if (replace.Error() != 0 || replace.InPlace() != c.inPlace) return false;
            replace.File().WriteLine("new text");
            return replace.Commit() == 0;
        };
        if (c.asNobody) {
            if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
            EXPECT_TRUE(RunAsNobody(replace));
        } else {
            EXPECT_TRUE(replace());
        }
        for (const auto& [file, bytes] : c.expected) EXPECT_EQ(ReadWholeFile(file), bytes) << file;
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        if (existed) {
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace) << "written in place";
        }
        struct stat link;
        if (lstat((dir / "link").c_str(), &link) == 0) {
            EXPECT_TRUE(S_ISLNK(link.st_mode));
        }
        EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), 0);
    }
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"link", "other-name", "setgid", "shared", "sub"}));
}

// The descriptor form writes the file that was read, or nothing: the entry of the open directory,
// never through a link, and only while it is still the file of the given identity, when the
// replacement begins and when it is committed.
TEST(AtomicReplace, DescriptorFormWritesOnlyTheFileThatWasRead) {
    ScratchDir dir;
    mkdir((dir / "tree").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    struct Case {
        const char* name;
        bool hardLinked;                       // written in place
        std::function<void()> beforeBegin;     // what changes after the file was read
        std::function<void()> beforeCommit;    // what changes while the new text is written
        int error;                             // of Error() or Commit()
        std::vector<std::pair<std::string, std::string>> expected;  // path -> bytes afterwards
    };
    const std::string a = dir / "tree/a.txt", outside = dir / "outside/a.txt", other = dir / "tree/other";
    auto swapForLink = [&] {
        rename(a.c_str(), (dir / "tree/a.moved").c_str());
        symlink(outside.c_str(), a.c_str());
    };
    auto swapForFile = [&] {
        rename(a.c_str(), (dir / "tree/a.moved").c_str());
        dir.Write("tree/a.txt", "someone else's");
    };
    auto swapDirectory = [&] {
        rename((dir / "tree").c_str(), (dir / "tree.moved").c_str());
        symlink("outside", (dir / "tree").c_str());
    };
    const std::vector<Case> cases = {
        {"unchanged", false, nullptr, nullptr, 0, {{a, "new\n"}}},
        {"unchanged, hard-linked", true, nullptr, nullptr, 0, {{a, "new\n"}, {other, "new\n"}}},
        {"swapped for a link before", false, swapForLink, nullptr, ESTALE,
         {{outside, "outside"}, {dir / "tree/a.moved", "old"}}},
        {"swapped for another file before", true, swapForFile, nullptr, ESTALE,
         {{a, "someone else's"}, {dir / "tree/a.moved", "old"}}},
        {"swapped for a link meanwhile", false, nullptr, swapForLink, ESTALE,
         {{outside, "outside"}, {dir / "tree/a.moved", "old"}}},
        {"swapped for another file meanwhile, hard-linked", true, nullptr, swapForFile, ESTALE,
         {{a, "someone else's"}, {dir / "tree/a.moved", "old"}, {other, "old"}}},
        {"removed meanwhile", false, nullptr, [&] { unlink(a.c_str()); }, ESTALE, {{outside, "outside"}}},
        {"directory swapped for a link", false, nullptr, swapDirectory, 0,
         {{dir / "tree.moved/a.txt", "new\n"}, {outside, "outside"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::system(("rm -rf '" + dir / "tree" + "' '" + dir / "tree.moved" + "'").c_str());
        mkdir((dir / "tree").c_str(), 0755);
        dir.Write("tree/a.txt", "old");
        dir.Write("outside/a.txt", "outside");
        if (c.hardLinked) {
            ASSERT_EQ(link(a.c_str(), other.c_str()), 0);
        }
        int directory = open((dir / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(directory, 0);
        struct stat read;
        ASSERT_EQ(lstat(a.c_str(), &read), 0);
        if (c.beforeBegin) c.beforeBegin();
        int error;
        {
            AtomicReplace replace(directory, "a.txt", read, ".yv@@@.tmp");
            error = replace.Error();
            if (error == 0) {
                EXPECT_EQ(replace.InPlace(), c.hardLinked);
                replace.File().WriteLine("new");
                if (c.beforeCommit) c.beforeCommit();
                error = replace.Commit();
            }
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(fcntl(directory, F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";
        close(directory);
        for (const auto& [file, bytes] : c.expected) EXPECT_EQ(ReadWholeFile(file), bytes) << file;
        for (const char* place : {"tree", "tree.moved", "outside"})
            for (const std::string& name : Listing(dir / place))
                EXPECT_EQ(name.find(".yv"), std::string::npos) << place << "/" << name << " left beside";
    }
    // Names that are no entry of the directory are refused.
    int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat any;
    ASSERT_EQ(stat(dir.Path().c_str(), &any), 0);
    for (const char* name : {"", ".", "..", "outside/a.txt"}) {
        AtomicReplace replace(directory, name, any);
        EXPECT_EQ(replace.Error(), EINVAL) << name;
    }
    close(directory);
}

// The user's files beside a replaced file outlive the replacement, whatever they are named: the
// editor's, the settings', replace's and the plain suffix, named or unnamed, whole or in place.
TEST(AtomicReplace, LeavesTheUsersLookAlikesBeside) {
    for (bool unnamed : {true, false})
        for (const char* suffix : {static_cast<const char*>(nullptr), ".yvsave", "!!!", ".yv@@@.tmp"})
            for (bool hardLinked : {false, true}) {
                SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " " + (suffix ? suffix : "null") +
                             (hardLinked ? " in place" : ""));
                ScratchDir dir;
                AllowUnnamedFiles(unnamed);
                WriteLookAlikes(dir.Path());
                const std::string target = dir.Write("one.txt", "old");
                if (hardLinked) link(target.c_str(), (dir / "second").c_str());
                {
                    AtomicReplace replace(W(target).Data(), suffix);
                    ASSERT_EQ(replace.Error(), 0);
                    replace.File().WriteLine("new");
                    EXPECT_EQ(replace.Commit(), 0);
                }
                AllowUnnamedFiles(true);
                EXPECT_EQ(ReadWholeFile(target), "new\n");
                EXPECT_EQ(LostLookAlikes(dir.Path()), std::vector<std::string>{});
                EXPECT_EQ(Listing(dir.Path()).size(), LookAlikeNames().size() + (hardLinked ? 2 : 1) - 2)
                    << "nothing else beside (two look-alikes begin with a dot)";
            }
}

namespace {

// The copies of old content kept beside files written in place.
std::vector<std::string> KeptCopies(const std::string& dir) {
    std::vector<std::string> kept;
    for (const std::string& name : DirectoryNames(dir))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".old") == 0) kept.push_back(dir + "/" + name);
    return kept;
}

}  // namespace

// A file with a second hard link is written in place. Killed at any moment of the commit, each name
// shows the old or the new content, or else the old content is whole in the copy kept beside,
// which no sweep takes; a finished write leaves no copy.
TEST(AtomicReplace, KilledInPlaceWriteLeavesOldOrNewOrTheOldContentKept) {
    ScratchOn dir("/tmp");
    ASSERT_FALSE(dir.Path().empty());
    const std::string a = dir / "a", b = dir / "b";
    std::string oldBytes(16 << 20, 0), newBytes(16 << 20, 0);
    for (size_t i = 0; i < oldBytes.size(); i++) {
        oldBytes[i] = static_cast<char>('a' + i % 23);
        newBytes[i] = static_cast<char>('A' + i % 19);
    }
    newBytes.resize(newBytes.size() - 600000);  // shorter: the end goes too
    AtomicReplace* replace = nullptr;
    int mixedButKept = 0;
    KillCount count = KillWhileWriting(
        12,
        [&] {
            for (const std::string& name : DirectoryNames(dir.Path())) unlink((dir / name).c_str());
            WriteAll(a, oldBytes);
            link(a.c_str(), b.c_str());
        },
        [&] {  // in the child, before the timed part: the new content staged
            replace = new AtomicReplace(W(a).Data(), ".yvsave");
            if (replace->Error() != 0 || !replace->InPlace()) _exit(4);
            replace->File().Write(newBytes.data(), static_cast<int>(newBytes.size()));
            replace->File().Flush();
        },
        [&] {
            if (replace->Commit() != 0) _exit(5);
        },
        [&](int run) {
            EXPECT_EQ(RemoveStaleFilesBeside(dir.Path().c_str()), 0) << "run " << run;
            const std::string nowA = ReadWholeFile(a), nowB = ReadWholeFile(b);
            const std::vector<std::string> kept = KeptCopies(dir.Path());
            EXPECT_LE(kept.size(), 1u);
            const bool keptWhole = kept.size() == 1 && ReadWholeFile(kept[0]) == oldBytes;
            for (const std::string* now : {&nowA, &nowB}) {
                const bool oldOrNew = *now == oldBytes || *now == newBytes;
                if (!oldOrNew) mixedButKept++;
                EXPECT_TRUE(oldOrNew || keptWhole) << "run " << run << ": " << now->size() << " bytes";
            }
            if (run < 0) {
                EXPECT_TRUE(kept.empty()) << "a finished write keeps no copy";
            }
            EXPECT_LE(DirectoryNames(dir.Path()).size(), 3u);
        });
    EXPECT_GT(count.killed, 0);
    RecordProperty("mixed_but_kept", mixedButKept);
}

// Where the copy of the old content cannot be written (a full disk), the commit fails before the
// file is touched, and says why.
TEST(AtomicReplace, InPlaceWriteFailsBeforeTouchingTheFileWhenNoCopyFits) {
    ScratchDir dir;
    const std::string mountPoint = dir / "small";
    mkdir(mountPoint.c_str(), 0755);
    if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "cannot mount";
    struct Unmount {
        std::string path;
        ~Unmount() { umount(path.c_str()); }
    } unmount{mountPoint};
    const std::string target = mountPoint + "/data", second = mountPoint + "/second";
    const std::string oldBytes(1200 << 10, 'o');
    WriteAll(target, oldBytes);
    ASSERT_EQ(link(target.c_str(), second.c_str()), 0);
    int commit;
    {
        AtomicReplace replace(W(target).Data());
        ASSERT_EQ(replace.Error(), 0);
        ASSERT_TRUE(replace.InPlace());
        const std::string newBytes(1100 << 10, 'n');
        replace.File().Write(newBytes.data(), static_cast<int>(newBytes.size()));
        commit = replace.Commit();
    }
    EXPECT_EQ(commit, ENOSPC);
    EXPECT_EQ(ReadWholeFile(target), oldBytes);
    EXPECT_EQ(DirectoryNames(mountPoint), (std::vector<std::string>{"data", "second"}));
}

// A write in place that fails part-way (here at the file size limit, which the editor turns into an
// error rather than a signal) puts the old content back from the copy kept beside, holes and all:
// the failed save leaves each name as it was and no copy behind.
TEST(AtomicReplace, InPlaceWriteThatFailsPartWayPutsTheOldContentBack) {
    ScratchDir dir;
    const std::string target = dir / "data", second = dir / "second";
    std::string oldBytes(64 << 10, 'o');
    WriteAll(target, oldBytes);
    {
        int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string tail(64 << 10, 'p');
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), 1 << 20), static_cast<ssize_t>(tail.size()));
        close(fd);
    }
    oldBytes = ReadWholeFile(target);
    ASSERT_EQ(oldBytes.size(), static_cast<size_t>((1 << 20) + (64 << 10)));
    ASSERT_EQ(link(target.c_str(), second.c_str()), 0);
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        AtomicReplace replace(W(target).Data());
        if (replace.Error() != 0 || !replace.InPlace()) _exit(100);
        const std::string newBytes(3 << 20, 'n');
        replace.File().Write(newBytes.data(), static_cast<int>(newBytes.size()));
        if (replace.File().Flush() != 0) _exit(101);
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {2 << 20, 2 << 20};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(102);
        _exit(replace.Commit());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EFBIG);
    EXPECT_TRUE(ReadWholeFile(target) == oldBytes) << ReadWholeFile(target).size() << " bytes";
    EXPECT_TRUE(ReadWholeFile(second) == oldBytes);
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_LE(after.st_blocks, before.st_blocks + 16) << "the hole stays a hole";
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"data", "second"})) << "no copy left";
}

namespace {

// Runs the check in a forked child of the given user and group (no other groups).
bool RunAs(uid_t user, gid_t group, const std::function<bool()>& check) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(group, group, group) != 0 ||
            setresuid(user, user, user) != 0)
            _exit(3);
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Readable(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

}  // namespace

// The new file that takes the old one's place takes its ACL and extended attributes too, so that no
// one it shut out gets in and nothing it carried is lost; where the user cannot give the new file
// all of it, the old file is written in place instead. A default ACL of the directory is no part of
// the old file.
TEST(AtomicReplace, TakesAllTheFileSystemKeepsOfTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0777);
    struct Case {
        const char* name;
        mode_t mode;
        const char* acl;                 // the old file's, empty for none
        const char* directoryDefault;    // the directory's default ACL, empty for none
        const char* securityAttribute;   // an attribute only root may give, or null
        bool hardLinked, asOwnerNobody;  // the file is nobody's and nobody saves it
        bool inPlace;
        bool nobodyReads;  // afterwards
    };
    const Case cases[] = {
        {"a user shut out", 0644, "user::rw- user:65534:--- group::r-- mask::r-- other::r--", "", nullptr,
         false, false, false, false},
        {"a user who may write, the group only read", 0640,
         "user::rw- user:65534:rw- group::r-- mask::rw- other::---", "", nullptr, false, false, false, true},
        {"a user shut out, hard-linked", 0644, "user::rw- user:65534:--- group::r-- mask::r-- other::r--", "",
         nullptr, true, false, true, false},
        {"no ACL in a directory whose default ACL lets a user in", 0600, "",
         "user::rwx user:65534:rwx group::r-x mask::rwx other::r-x", nullptr, false, false, false, false},
        {"an attribute the user may not give", 0640, "", "", "security.yvtest", false, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sub = dir / "sub";
        std::system(("rm -rf '" + sub + "'").c_str());
        mkdir(sub.c_str(), 0777);
        chmod(sub.c_str(), 0777);
        const std::string path = dir.Write("sub/file", "old text\n", c.mode);
        chmod(path.c_str(), c.mode);
        if (c.hardLinked) {
            ASSERT_EQ(link(path.c_str(), (sub + "/second").c_str()), 0);
        }
        if (*c.acl) {
            ASSERT_TRUE(SetAccessAcl(path, c.acl));
        }
        ASSERT_EQ(setxattr(path.c_str(), "user.tag", "keep", 4, 0), 0);
        if (c.securityAttribute) {
            ASSERT_EQ(setxattr(path.c_str(), c.securityAttribute, "held", 4, 0), 0);
        }
        if (c.asOwnerNobody) {
            ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
        }
        if (*c.directoryDefault) {
            ASSERT_TRUE(SetAccessAcl(sub, c.directoryDefault));  // then moved to the default ACL
            const std::string text = AttributeValue(sub, access_acl::kName);
            ASSERT_EQ(setxattr(sub.c_str(), "system.posix_acl_default", text.data(), text.size(), 0), 0);
            ASSERT_EQ(removexattr(sub.c_str(), access_acl::kName), 0);
            chmod(sub.c_str(), 0777);
        }
        struct stat before;
        ASSERT_EQ(stat(path.c_str(), &before), 0);
        const std::string aclBefore = AccessAclText(path);
        auto save = [&] {
            AtomicReplace replace(W(path).Data());
            if (replace.Error() != 0 || replace.InPlace() != c.inPlace) return false;
            replace.File().WriteLine("new text");
            return replace.Commit() == 0;
        };
        EXPECT_TRUE(c.asOwnerNobody ? RunAsNobody(save) : save());
        EXPECT_EQ(ReadWholeFile(path), "new text\n");
        struct stat after;
        ASSERT_EQ(stat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino == before.st_ino, c.inPlace);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(AccessAclText(path), aclBefore);
        EXPECT_EQ(AttributeValue(path, "user.tag"), "keep");
        if (c.securityAttribute) {
            EXPECT_EQ(AttributeValue(path, c.securityAttribute), "held");
        }
        EXPECT_EQ(RunAsNobody([&] { return Readable(path); }), c.nobodyReads);
        EXPECT_EQ(DirectoryNames(sub).size(), c.hardLinked ? 2u : 1u) << "nothing left beside";
    }
}

namespace {

InPlaceStep stopAt;

void StopAtTheChosenStep(InPlaceStep step) {
    if (step == stopAt) raise(SIGSTOP);
}

void LimitFileSizeAtTheChosenStep(InPlaceStep step) {
    struct rlimit limit = {64 << 10, 64 << 10};
    if (step == stopAt) setrlimit(RLIMIT_FSIZE, &limit);
}

// The file of content, hard-linked: data, a hole of 10 MB, data (so that the copy of it takes steps).
std::string WriteSparseOld(const std::string& path) {
    std::string head(1 << 20, 0), tail(1 << 20, 0);
    for (size_t i = 0; i < head.size(); i++) {
        head[i] = static_cast<char>('a' + i % 23);
        tail[i] = static_cast<char>('A' + i % 17);
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return "";
    if (pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()) ||
        pwrite(fd, tail.data(), tail.size(), 11 << 20) != static_cast<ssize_t>(tail.size()))
        perror("pwrite");
    close(fd);
    return ReadWholeFile(path);
}

// A commit in place in a child that stops at the chosen step (SIGSTOP): answers the child's pid
// once it has stopped, or -1 when it ended without stopping there.
pid_t CommitStoppedAt(InPlaceStep step, const std::string& path,
                      const std::function<void()>& asWhom = nullptr) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        if (asWhom) asWhom();
        stopAt = step;
        SetInPlaceStepHook(StopAtTheChosenStep);
        AtomicReplace replace(W(path).Data());
        if (replace.Error() != 0 || !replace.InPlace()) _exit(4);
        replace.File().WriteLine("new text");
        _exit(replace.Commit() == 0 ? 0 : 5);
    }
    int status = 0;
    if (waitpid(child, &status, WUNTRACED) != child || !WIFSTOPPED(status)) return -1;
    return child;
}

std::vector<std::string> NamesEndingIn(const std::string& dir, const std::string& end) {
    std::vector<std::string> found;
    for (const std::string& name : DirectoryNames(dir))
        if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
            found.push_back(dir + "/" + name);
    return found;
}

}  // namespace

// The copy of the old content kept while a file is written in place is owner-only until it is whole
// and synced, and only then named; it takes the file's ACL, so that no one the file shuts out (here
// the file's own group) may read it. A kill while it is copied leaves no part of it under the name of
// a kept copy; a kill once it is named leaves it whole.
TEST(AtomicReplace, KeptCopyIsNamedOnlyWholeAndShutsOutWhomTheFileDoes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    constexpr gid_t kGroup = 65533;
    constexpr uid_t kMember = 12345;  // of that group
    for (bool unnamed : {true, false})
        for (InPlaceStep step : {InPlaceStep::CopyingOldContent, InPlaceStep::OldContentKept}) {
            const bool whole = step == InPlaceStep::OldContentKept;
            SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + (whole ? ", copy whole" : ", copying"));
            ScratchDir dir;
            chmod(dir.Path().c_str(), 0755);
            const std::string secret = dir / "secret";
            const std::string old = WriteSparseOld(secret);
            ASSERT_EQ(link(secret.c_str(), (dir / "second").c_str()), 0);
            ASSERT_EQ(chown(secret.c_str(), 0, kGroup), 0);
            const std::string acl = "user::rw- user:65534:r-- group::--- mask::r-- other::---";
            ASSERT_TRUE(SetAccessAcl(secret, acl));
            ASSERT_FALSE(RunAs(kMember, kGroup, [&] { return Readable(secret); }));
            AllowUnnamedFiles(unnamed);
            const pid_t child = CommitStoppedAt(step, secret);
            AllowUnnamedFiles(true);
            ASSERT_GT(child, 0);
            const std::vector<std::string> kept = NamesEndingIn(dir.Path(), ".old");
            EXPECT_EQ(kept.size(), whole ? 1u : 0u) << "named a kept copy only once whole";
            for (const std::string& name : DirectoryNames(dir.Path()))
                EXPECT_FALSE(RunAs(kMember, kGroup, [&] { return Readable(dir / name); })) << name;
            if (whole && kept.size() == 1) {
                EXPECT_TRUE(ReadWholeFile(kept[0]) == old);
                EXPECT_EQ(AccessAclText(kept[0]), acl);
                struct stat status;
                ASSERT_EQ(stat(kept[0].c_str(), &status), 0);
                EXPECT_EQ(status.st_uid, 0u);
                EXPECT_EQ(status.st_gid, kGroup);
            }
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            EXPECT_TRUE(ReadWholeFile(secret) == old);
            RemoveStaleFilesBeside(dir.Path().c_str());
            std::vector<std::string> left = DirectoryNames(dir.Path());
            if (whole) {
                ASSERT_EQ(left.size(), 3u);
                EXPECT_TRUE(ReadWholeFile(dir / left[1]) == old) << left[1];
            } else {
                EXPECT_EQ(left, (std::vector<std::string>{"second", "secret"}));
            }
        }
}

// A file its user may write in a directory that takes no new file is written in place, its old
// content kept meanwhile in the user's home directory; a commit that fails with the file neither old
// nor new says where that copy is.
TEST(AtomicReplace, FileInADirectoryThatTakesNoNewFileIsWrittenInPlace) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0755);
    mkdir((dir / "home").c_str(), 0700);
    ASSERT_EQ(chown((dir / "home").c_str(), 65534, 65534), 0);
    const std::string path = dir.Write("own.txt", "old text\n");
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const std::string home = dir / "home";
    auto asNobody = [&] {
        setenv("HOME", home.c_str(), 1);
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(3);
    };
    const pid_t child = CommitStoppedAt(InPlaceStep::OldContentKept, path, asNobody);
    ASSERT_GT(child, 0) << "saved in place";
    const std::vector<std::string> kept = NamesEndingIn(home, ".old");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ReadWholeFile(kept[0]), "old text\n");
    EXPECT_EQ(kept[0].rfind(home + "/own.txt.yv-", 0), 0u) << kept[0];
    kill(child, SIGCONT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadWholeFile(path), "new text\n");
    EXPECT_EQ(DirectoryNames(home), std::vector<std::string>{});
    EXPECT_EQ(DirectoryNames(dir.Path()), (std::vector<std::string>{"home", "own.txt"}));

    // The descriptor form (replace in found files) too.
    EXPECT_TRUE(RunAsNobody([&] {
        setenv("HOME", home.c_str(), 1);
        const int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct stat read;
        if (directory < 0 || fstatat(directory, "own.txt", &read, AT_SYMLINK_NOFOLLOW) != 0) return false;
        AtomicReplace replace(directory, "own.txt", read, ".yv@@@.tmp");
        if (replace.Error() != 0 || !replace.InPlace()) return false;
        replace.File().WriteLine("newer text");
        return replace.Commit() == 0;
    }));
    EXPECT_EQ(ReadWholeFile(path), "newer text\n");
    EXPECT_EQ(DirectoryNames(home), std::vector<std::string>{});

    // Where the old content cannot be put back either, the copy stays and the commit says where.
    const std::string large = dir.Write("large", std::string(256 << 10, 'o'));
    ASSERT_EQ(link(large.c_str(), (dir / "large-second").c_str()), 0);
    std::fflush(nullptr);
    pid_t failing = fork();
    if (failing == 0) {
        signal(SIGXFSZ, SIG_IGN);
        stopAt = InPlaceStep::OldContentKept;
        SetInPlaceStepHook(LimitFileSizeAtTheChosenStep);
        AtomicReplace replace(W(large).Data());
        const std::string newText(512 << 10, 'n');
        replace.File().Write(newText.data(), static_cast<int>(newText.size()));
        const int error = replace.Commit();
        const std::string copy = replace.KeptCopy().Data();
        _exit(error == EFBIG && copy.rfind(large + ".yv-", 0) == 0 &&
                      ReadWholeFile(copy) == std::string(256 << 10, 'o')
                  ? 0
                  : 1);
    }
    ASSERT_EQ(waitpid(failing, &status, 0), failing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(NamesEndingIn(dir.Path(), ".old").size(), 1u);
}

// A link in a sticky directory that every user may write is followed only when it is the user's
// own or the directory owner's, as the kernel's rule for such directories has it: another user's
// link there, to a file of the user's or to nowhere, is refused and nothing is written.
TEST(AtomicReplace, LinksPlantedInASharedDirectoryAreNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give links their owners";
    ScratchDir dir;
    chmod(dir.Path().c_str(), 0755);
    const std::string victim = dir.Write("notes.txt", "the victim's notes\n");
    struct Case {
        const char* name;
        mode_t directoryMode;
        uid_t directoryOwner, linkOwner;
        const char* target;  // relative to the scratch directory
        int error;
    };
    const Case cases[] = {
        {"another user's link to the user's file", 01777, 0, 65534, "notes.txt", EACCES},
        {"another user's dangling link", 01777, 0, 65534, "planted-file", EACCES},
        {"the user's own link", 01777, 0, 0, "notes.txt", 0},
        {"the directory owner's link", 01777, 65533, 65533, "notes.txt", 0},
        {"another user's link in a directory that is not sticky", 0777, 0, 65534, "notes.txt", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write("notes.txt", "the victim's notes\n");
        unlink((dir / "planted-file").c_str());
        const std::string shared = dir / "shared";
        std::system(("rm -rf '" + shared + "'").c_str());
        mkdir(shared.c_str(), 0755);
        ASSERT_EQ(chown(shared.c_str(), c.directoryOwner, c.directoryOwner), 0);
        ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
        const std::string link = shared + "/tree.dat";
        ASSERT_EQ(symlink((dir / c.target).c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        int error;
        {
            AtomicReplace replace(W(link).Data());
            error = replace.Error();
            if (error == 0) {
                replace.File().WriteLine("tree data");
                error = replace.Commit();
            }
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadWholeFile(victim), c.error == 0 && std::string(c.target) == "notes.txt"
                                             ? "tree data\n"
                                             : "the victim's notes\n");
        if (c.error != 0) {
            EXPECT_EQ(ReadWholeFile(dir / "planted-file"), "<missing>");
        }
        EXPECT_EQ(DirectoryNames(shared), std::vector<std::string>{"tree.dat"});
    }
}
