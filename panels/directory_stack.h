#pragma once

#include <sys/types.h>

#include <vector>

#include "foundation/estring.h"

// The open directories of a walk, each opened relative to the one before it (never following a
// link), so that neither the depth nor the length of the paths limits the walk. When the process has
// no descriptor left, the oldest levels are closed and opened again through ".." on the way back,
// checked to be the very directory they were.
class CDirectoryStack {
public:
    CDirectoryStack() = default;
    ~CDirectoryStack();
    CDirectoryStack(const CDirectoryStack&) = delete;
    CDirectoryStack& operator=(const CDirectoryStack&) = delete;

    // Opens the directory name below the top one (the first one by its path); errno on failure.
    int Push(const Estring& name);
    // Closes the top directory; the one below it is open again afterwards. errno when it could not be
    // opened again or is no longer the same directory (it was moved meanwhile): the walk must stop.
    int Pop();
    // The names in the top directory other than "." and ".." (read leaving its access time as it was
    // where the kernel allows it); errno when it cannot be read to its end.
    int ReadNames(std::vector<Estring>& names);
    // The descriptor of the top directory.
    int Top() const { return levels_.back().fd; }
    size_t Depth() const { return levels_.size(); }
    bool Empty() const { return levels_.empty(); }

private:
    struct Level {
        int fd;
        dev_t device;
        ino_t inode;
    };
    // Closes the oldest open levels below the top; false when there was none to close.
    bool ReleaseOldest();

    std::vector<Level> levels_;
};
