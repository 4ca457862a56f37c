#include "foundation/atomic_replace.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/foundation/scratch_dir.h"

namespace {

Westring W(const std::string& bytes) {
    return Westring(bytes.c_str());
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
