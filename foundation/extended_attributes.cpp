/*
 * Copies extended attributes between two open files, and reads the access ACL on its own to copy
 * it or to narrow permission bits. The full copy runs through libattr, where a filter picks the
 * names and a context catches the first error, then removes ACLs that only the target has. The
 * functions share no state and work on descriptors the caller keeps open.
 */
#include "foundation/extended_attributes.h"

#include <attr/error_context.h>
#include <attr/libattr.h>
#include <endian.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/file_beside.h"

namespace {

constexpr const char kAccessAcl[] = "system.posix_acl_access";
constexpr const char kDefaultAcl[] = "system.posix_acl_default";

// libattr reports each failure through the context, right after the call that failed.
struct FirstError : error_context {
    int first = 0;
};

void RecordError(error_context* context, const char*, ...) {
    auto* first = static_cast<FirstError*>(context);
    // Later failures leave the first value alone, and an errno of 0 becomes EIO so that a failure
    // never reads as success.
    if (first->first == 0) first->first = errno != 0 ? errno : EIO;
}

// The ACL too (libattr's own default leaves it to a separate copy of the permissions).
int Kept(const char* name, error_context*) {
    return attr_copy_action(name, nullptr) != ATTR_ACTION_SKIP && !IsBesideMark(name);
}

}  // namespace

int CopyExtendedAttributes(int from, int to) {
    FirstError context;
    context.error = RecordError;
    context.quote = nullptr;
    context.quote_free = nullptr;
    if (attr_copy_fd("", from, "", to, Kept, &context) != 0) return context.first != 0 ? context.first : EIO;
    // A size of 0 only asks whether the attribute exists; ENODATA from the removal means the
    // target had none either.
    for (const char* acl : {kAccessAcl, kDefaultAcl})
        if (fgetxattr(from, acl, nullptr, 0) < 0 && errno == ENODATA && fremovexattr(to, acl) != 0 &&
            errno != ENODATA && errno != ENOTSUP && errno != EACCES)
            return errno;
    return 0;
}

int CopyAccessAcl(int from, int to) {
    std::vector<char> value(512);
    for (;;) {
        const ssize_t n = fgetxattr(from, kAccessAcl, value.data(), value.size());
        if (n >= 0)
            return fsetxattr(to, kAccessAcl, value.data(), static_cast<size_t>(n), 0) == 0 ? 0 : errno;
        if (errno == ENODATA || errno == ENOTSUP) return 0;
        if (errno != ERANGE) return errno;
        const ssize_t size = fgetxattr(from, kAccessAcl, nullptr, 0);
        // The ACL may change between the calls, so a size that is no larger, or -1, doubles the
        // buffer instead: 512 becomes 1024.
        value.resize(size > static_cast<ssize_t>(value.size()) ? static_cast<size_t>(size)
                                                               : value.size() * 2);
    }
}

mode_t ModeWithoutAccessAcl(int from, mode_t mode) {
    // The kernel's form: a 4-byte version, then entries of a 2-byte tag, 2-byte rights and 4-byte id,
    // little-endian.
    constexpr uint16_t kGroupObject = 0x04, kMask = 0x10;
    char value[4096];
    const ssize_t n = fgetxattr(from, kAccessAcl, value, sizeof value);
    if (n < 0 && errno == ERANGE) return mode & ~static_cast<mode_t>(077);  // too large to read here
    if (n < 4) return mode;
    // Starting at 7 lets the group's rights through whole when there is no mask entry.
    unsigned group = 7, mask = 7;
    for (ssize_t at = 4; at + 8 <= n; at += 8) {
        uint16_t tag, rights;
        std::memcpy(&tag, value + at, 2);
        std::memcpy(&rights, value + at + 2, 2);
        if (le16toh(tag) == kGroupObject) group = le16toh(rights) & 7;
        if (le16toh(tag) == kMask) mask = le16toh(rights) & 7;
    }
    // With mode 0670, group 5 and mask 6, 5 & 6 is 4 and the result 0640.
    return (mode & ~static_cast<mode_t>(070)) | static_cast<mode_t>((group & mask) << 3);
}
