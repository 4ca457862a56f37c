/*
 * Checks that rewriting a file in place of its old content keeps its mode, ACL and extended
 * attributes. A table of savers covers the editor, replacement in files, the settings and the
 * descriptions, each reduced to a function that takes a path. The test runs each saver against
 * each ACL case: it prepares the file, saves, then compares the metadata and tries to read the
 * file as another user. It needs root and is skipped without it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/file_ops/descriptions.h"
#include "panels/find/file_find.h"
#include "shell/program_files.h"
#include "shell/settings_file.h"
#include "tests/foundation/access_acl.h"
#include "tests/foundation/scratch_dir.h"
#include "viewer_editor/editor.h"

namespace {

Westring W(const std::string& bytes) {
    return Westring(bytes.c_str());
}

struct MetadataSaver {
    const char* name;
    const char* file;  // the name of the file it rewrites
    std::string before;
    std::function<bool(const std::string& path)> save;  // true when the file was rewritten
};

const std::vector<MetadataSaver>& Savers() {
    static const std::vector<MetadataSaver> savers = {
        {"editor", "text.txt", "old text\n",
         [](const std::string& path) {
             CEditor editor;
             if (!editor.Open(W(path).Data())) return false;
             std::vector<Westring> text{Westring(L"new ")};
             TextPos end;
             editor.InsertLines(TextPos{0, 0}, text, end);
             return editor.Save(W(path)) == 0;
         }},
        {"replace in files", "found.txt", "old text\n",
         [](const std::string& path) {
             int count = 0;
             // Success takes both a zero result and exactly one replacement, matching the single
             // "old" in the starting text.
             return ReplaceInFile(W(path).Data(), Westring(L"old"), Westring(L"new"), false, false, 0, count,
                                  true) == 0 &&
                    count == 1;
         }},
        {"settings", "yv.ini", "",
         [](const std::string& path) {
             // WriteSettingsFile takes no path, so the target is set through the global and
             // cleared again afterwards.
             ExplicitIniPath = W(path);
             const bool saved = WriteSettingsFile() == 0;
             ExplicitIniPath = Westring();
             return saved;
         }},
        {"descriptions", "descript.ion", "x old\r\n",
         [](const std::string& path) {
             // Describes a neighbour "x" in the same directory, which is what gets descript.ion
             // rewritten. No result is checked here; the test's comparison of the content shows
             // whether the file changed.
             SetDescription(W(path.substr(0, path.rfind('/')) + "/x").Data(), Westring(L"new"));
             return true;
         }},
    };
    return savers;
}

bool NobodyReads(const std::string& path) {
    return RunAsNobody([&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) close(fd);
        return fd >= 0;
    });
}

}  // namespace

class SavesKeepMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        InitCaseTables();
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        // The other user must be able to pass through the directory. Otherwise each open would
        // fail there, whatever the file's ACL says.
        chmod(scratch.Path().c_str(), 0755);
    }
    void TearDown() override { SetDefaultSettings(); }
    ScratchDir scratch;
    ScopedHeadlessConsole console{80, 25};
};

// Whatever rewrites a file keeps its ACL and extended attributes, so that a user the ACL shuts out
// stays out, one it lets in stays in, and the group gets no more than the group's entry gave it.
TEST_F(SavesKeepMetadata, EverySaverKeepsTheAclAndTheAttributes) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    struct Case {
        const char* name;
        mode_t mode;
        const char* acl;
        bool nobodyReads;
    };
    // In the second case the mask is rw- but the group entry is r--. Once an ACL has a mask, the
    // group bits of the mode show the mask, so stat reports 0660; a copy of the mode alone would
    // let the group write.
    const Case cases[] = {
        {"a user shut out", 0644, "user::rw- user:65534:--- group::r-- mask::r-- other::r--", false},
        {"a user let in to write, the group to read", 0640,
         "user::rw- user:65534:rw- group::r-- mask::rw- other::---", true},
    };
    for (const MetadataSaver& saver : Savers())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(saver.name) + ", " + c.name);
            const std::string path = scratch.Write(saver.file, saver.before, c.mode);
            // Sets the exact mode, whatever the umask did when the file was created.
            chmod(path.c_str(), c.mode);
            ASSERT_TRUE(SetAccessAcl(path, c.acl));
            ASSERT_EQ(setxattr(path.c_str(), "user.tag", "keep", 4, 0), 0);
            // Taken after the ACL is set, because setting it can change the mode bits.
            struct stat before;
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            EXPECT_TRUE(saver.save(path));
            // An untouched file would pass the metadata checks trivially, so the content must
            // differ first.
            EXPECT_NE(ReadWholeFile(path), saver.before) << "rewritten";
            struct stat after;
            ASSERT_EQ(stat(path.c_str(), &after), 0);
            EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
            EXPECT_EQ(AccessAclText(path), c.acl);
            EXPECT_EQ(AttributeValue(path, "user.tag"), "keep");
            EXPECT_EQ(NobodyReads(path), c.nobodyReads);
            // The saved file must be the directory's only entry, with no temporary or backup file
            // left.
            EXPECT_EQ(DirectoryNames(scratch.Path()), std::vector<std::string>{saver.file})
                << "nothing beside";
            // Lets the next round start with a new file that carries no ACL or attribute from this
            // one.
            unlink(path.c_str());
        }
}
