#include "tests/panels/file_ops_fixture.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

std::vector<std::string> FileOpsTest::boxes;
std::deque<int> FileOpsTest::answers;

std::vector<std::string> FileOpsTest::Names(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (struct dirent* record = readdir(dir))
            if (std::strcmp(record->d_name, ".") != 0 && std::strcmp(record->d_name, "..") != 0)
                names.push_back(record->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
