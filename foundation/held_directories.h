#pragma once

#include <sys/types.h>

#include <climits>
#include <cstddef>
#include <string>
#include <vector>

// The directories a walk is inside, from the one it started at down to the one it is listing: a
// chain of levels, each with its name and its identity (device and inode). At most a bounded number
// of them keep a descriptor open, so that no depth uses up the process's descriptors; a level that
// was closed is reached again from its nearest open ancestor, each level by its name without
// following a link and checked to be the directory it was. A walk therefore never reads anything
// through a path rebuilt later, nor through a link that took a directory's place meanwhile; a level
// it cannot reach again is an error for the caller to report, never an empty directory.
class HeldDirectories {
public:
    static constexpr size_t kNoLevel = static_cast<size_t>(-1);

    explicit HeldDirectories(size_t maxHeld = 32);
    ~HeldDirectories();
    HeldDirectories(const HeldDirectories&) = delete;
    HeldDirectories& operator=(const HeldDirectories&) = delete;

    // Descriptors numbered at or above the ceiling are not held beyond the deepest level: the
    // process's limit leaves room for the files the walk opens and whatever else runs meanwhile.
    void SetDescriptorCeiling(int ceiling) { ceiling_ = ceiling; }

    // A new deepest level: name, an entry of the deepest level, opened without following a link.
    // 0 or the errno value (nothing is added then).
    int Enter(const char* name);
    // A new deepest level reached by its path (the directory a walk starts at, or one reached by
    // a path of the user's own); a link as the last part is followed only with followLink.
    int EnterPath(const char* path, bool followLink);
    // A new deepest level: the directory the caller holds open as fd (a copy of the descriptor is
    // kept), whose path is path; reached again by that path only while it is still that directory.
    int EnterOpen(int fd, const char* path);
    // Leaves the deepest level. The one above it, when it was closed, is opened again at once
    // through the left level's "..", kept only when it is still the directory recorded there.
    void Leave();
    // Leaves every level.
    void Clear();

    size_t Depth() const { return levels_.size(); }
    // The level's descriptor, opened again when it was closed: -1 with errno set when it cannot be
    // reached (ESTALE: a level on the way is no longer the directory it was).
    int Reach(size_t level);
    // The deepest level's descriptor (Reach).
    int Deepest();
    dev_t Device(size_t level) const { return levels_[level].device; }
    ino_t Inode(size_t level) const { return levels_[level].inode; }
    // How many levels keep a descriptor open now.
    size_t HeldCount() const;

    // After an open of the caller's failed with error: true when a descriptor was closed to make
    // room (out of descriptors), so that the open may be tried again. The deepest level stays open.
    bool FreeDescriptorFor(int error);

private:
    struct Level {
        std::string name;  // the entry's name in the level above, or the path of one reached by path
        bool byPath = false;
        bool followLink = false;
        dev_t device = 0;
        ino_t inode = 0;
        int fd = -1;
    };
    // Opens the level from its parent's descriptor (or by its path) and checks its identity.
    int OpenLevel(size_t level, int parentFd);
    // Keeps fd as the level's, closing others (never keep) while over the limits.
    void Hold(size_t level, int fd, size_t keep);
    // Makes the directory open as fd the deepest level, with its identity: 0 or the errno value
    // (fd is closed then).
    int AddDeepest(int fd, Level level);
    // Closes one held level other than keep and the deepest: false when none was.
    bool ReleaseOne(size_t keep);
    // openat, with held levels (never parent) closed while the process is out of descriptors.
    int Open(int parentFd, const char* name, int flags, size_t parent);

    std::vector<Level> levels_;
    size_t maxHeld_;
    int ceiling_ = INT_MAX;
};
