#include "foundation/atomic_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
