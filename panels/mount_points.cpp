#include "panels/mount_points.h"

// Stand-in until the mount-point list is built: no mount is known, so no panel gets a
// file-system type and no name is case-converted.
bool FindMountInfo(Estring&, Westring&, const Westring&) {
    return false;
}
