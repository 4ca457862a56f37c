#pragma once

#include <sys/types.h>

// What the file system keeps of a file besides its bytes, mode, owner and group: its extended
// attributes, the access ACL among them. A file that takes another's place takes these too.

// Gives `to` every extended attribute of `from` that a copy keeps (all but those /etc/xattr.conf
// says to skip, and this program's own mark on files beside), the access ACL among them; an access
// ACL that `to` has and `from` lacks (one handed down by a directory's default ACL) is removed,
// and so is such a default ACL.
// Where the file system of `from` keeps no attributes there are none to give. 0, or the errno value
// of the first failure (then `to` may hold only some of them).
int CopyExtendedAttributes(int from, int to);

// The permission bits `mode` narrowed for a copy of `from` that cannot have its access ACL: the
// group bits of a file with an ACL are the ACL's mask, and become those the ACL gives the owning
// group (within the mask). `mode` itself where `from` has no access ACL.
mode_t ModeWithoutAccessAcl(int from, mode_t mode);

// Gives `to` the access ACL of `from`, where `from` has one. 0, or the errno value.
int CopyAccessAcl(int from, int to);
