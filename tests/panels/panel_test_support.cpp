/*
 * Gives panel tests hand-made entry lists, throwaway directories, a way to run code without root
 * rights, and panel names as plain strings. PanelEntries owns what it creates and frees it at
 * destruction, so a pointer from Add is good only while the list lives. TempDir makes its
 * directory when constructed and deletes the tree when destroyed. Its creating methods report no
 * failure, so a test notices one only by what it reads afterwards.
 */
#include "tests/panels/panel_test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "foundation/westring.h"
#include "panels/panel.h"

PanelEntries::~PanelEntries() {
    for (entry* e : entries_) FreeEntry(e);
}

entry* PanelEntries::Add(const wchar_t* name, char group, int64_t size, int64_t seconds,
                         int32_t nanoseconds) {
    entry* e = NewEntry(name);
    e->sortGroup = group;
    e->size = size;
    e->time = TimeStamp(seconds, nanoseconds);
    // Groups 'A' and '1' become directories and 'B' a hidden entry; another group leaves the flags
    // from NewEntry alone.
    if (group == 'A' || group == '1') e->flags |= ENTRY_DIRECTORY;
    if (group == 'B') e->flags |= ENTRY_HIDDEN;
    entries_.push_back(e);
    return e;
}

std::vector<std::wstring> PanelEntries::Names() const {
    std::vector<std::wstring> names;
    for (const entry* e : entries_) names.emplace_back(e->name);
    return names;
}

TempDir::TempDir() {
    char pattern[] = "/tmp/yv-panels-XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
    // Readable by the unprivileged child of the permission tests.
    chmod(path_.c_str(), 0755);
}

namespace {
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path);
}
}  // namespace

TempDir::~TempDir() {
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS removes
    // links themselves, not their targets. The "/tmp" fallback is never deleted.
    if (path_ != "/tmp") nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

std::wstring TempDir::WidePath() const {
    return Westring(path_.c_str()).Data();
}

void TempDir::File(const std::string& name, size_t size) const {
    int fd = open((path_ + "/" + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (size > 0 && ftruncate(fd, static_cast<off_t>(size)) != 0) {
    }
    close(fd);
}

void TempDir::Dir(const std::string& name) const {
    mkdir((path_ + "/" + name).c_str(), 0755);
}

void TempDir::Link(const std::string& name, const std::string& target) const {
    if (symlink(target.c_str(), (path_ + "/" + name).c_str()) != 0) {
    }
}

void TempDir::Remove(const std::string& name) const {
    remove((path_ + "/" + name).c_str());
}

int RunAsNobody(const std::function<int()>& body) {
    pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user id is dropped, the process may no longer change its
        // group. Status 99 tells that the drop failed.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
        // _exit skips the exit handlers and stdio buffers inherited from the parent; only the low
        // 8 bits of body's answer get through.
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::wstring> EntryNames(const TPanel& panel) {
    std::vector<std::wstring> names;
    for (int i = 0; i < panel.count; ++i) names.emplace_back(panel.entries[i]->name);
    return names;
}

std::wstring CurrentName(const TPanel& panel) {
    const entry* e = panel.Current();
    return e ? std::wstring(e->name) : std::wstring();
}
