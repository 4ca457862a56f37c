/*
 * Gives the fixture's static recorders their storage and answers directory listings by handing the
 * path to DirectoryNames.
 */
#include "tests/panels/file_ops_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "tests/foundation/scratch_dir.h"

std::vector<std::string> FileOpsTest::boxes;
std::vector<char> FileOpsTest::styles;
std::deque<int> FileOpsTest::answers;

std::vector<std::string> FileOpsTest::Names(const std::string& path) {
    return DirectoryNames(path);
}
