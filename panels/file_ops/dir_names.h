#pragma once

#include <string>
#include <vector>

#include "foundation/estring.h"

// The names in a directory ("." and ".." left out) with their d_type, read whole before a copy,
// move or delete walks them, since changing the directory while reading it would disturb the
// listing.
struct DirName {
    std::string name;
    unsigned char type;
};

// Lists the directory at path; 0 or the errno value of the failure.
int ListDirectory(const Estring& path, std::vector<DirName>& names);
// The same for an open directory (the descriptor stays open and is not moved), also one that may
// be read but not searched.
int ListDirectoryAt(int directory, std::vector<DirName>& names);
