#pragma once

#include "foundation/estring.h"
#include "foundation/westring.h"

// True when a mount holds the path; fsType and mountPoint then describe it.
bool FindMountInfo(Estring& fsType, Westring& mountPoint, const Westring& path);
