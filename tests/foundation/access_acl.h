#pragma once

// Access ACLs for tests, in the short text form ("user::rw- user:65534:--- group::r-- mask::r--
// other::r--"), read and written as the kernel's extended attribute, without a library.

#include <sys/xattr.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace access_acl {

constexpr const char kName[] = "system.posix_acl_access";
constexpr uint32_t kUndefinedId = 0xFFFFFFFF;

struct Tag {
    uint16_t value;
    const char* word;
    bool named;
};
constexpr Tag kTags[] = {{0x01, "user", false}, {0x02, "user", true},  {0x04, "group", false},
                         {0x08, "group", true}, {0x10, "mask", false}, {0x20, "other", false}};

inline void Put(std::string& bytes, uint32_t value, int size) {
    for (int i = 0; i < size; i++) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline uint32_t Get(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; i--) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace access_acl

// Sets the file's access ACL from the text (entries in the kernel's order: user::, user:ID, group::,
// group:ID, mask::, other::). True on success.
inline bool SetAccessAcl(const std::string& path, const std::string& text) {
    using namespace access_acl;
    std::string bytes;
    Put(bytes, 2, 4);
    std::istringstream entries(text);
    std::string entry;
    while (entries >> entry) {
        const size_t first = entry.find(':'), second = entry.rfind(':');
        if (first == std::string::npos || second == first || entry.size() != second + 4) return false;
        const std::string word = entry.substr(0, first), id = entry.substr(first + 1, second - first - 1);
        uint16_t tag = 0;
        for (const Tag& t : kTags)
            if (word == t.word && t.named == !id.empty()) tag = t.value;
        if (tag == 0) return false;
        const std::string bits = entry.substr(second + 1);
        const uint16_t perm = (bits[0] == 'r' ? 4 : 0) | (bits[1] == 'w' ? 2 : 0) | (bits[2] == 'x' ? 1 : 0);
        Put(bytes, tag, 2);
        Put(bytes, perm, 2);
        Put(bytes, id.empty() ? kUndefinedId : static_cast<uint32_t>(std::stoul(id)), 4);
    }
    return setxattr(path.c_str(), kName, bytes.data(), bytes.size(), 0) == 0;
}

// The file's access ACL as text; empty when it has none (only the mode bits).
inline std::string AccessAclText(const std::string& path) {
    using namespace access_acl;
    std::vector<char> buffer(4096);
    const ssize_t n = getxattr(path.c_str(), kName, buffer.data(), buffer.size());
    if (n < 4) return "";
    const std::string bytes(buffer.data(), static_cast<size_t>(n));
    std::string text;
    for (size_t at = 4; at + 8 <= bytes.size(); at += 8) {
        const uint32_t tag = Get(bytes, at, 2), perm = Get(bytes, at + 2, 2), id = Get(bytes, at + 4, 4);
        for (const Tag& t : kTags) {
            if (t.value != tag) continue;
            if (!text.empty()) text += ' ';
            text += std::string(t.word) + ":" + (t.named ? std::to_string(id) : "") + ":";
            text += std::string(perm & 4 ? "r" : "-") + (perm & 2 ? "w" : "-") + (perm & 1 ? "x" : "-");
        }
    }
    return text;
}

// The value of one extended attribute, or "<none>".
inline std::string AttributeValue(const std::string& path, const char* name) {
    std::vector<char> buffer(4096);
    const ssize_t n = getxattr(path.c_str(), name, buffer.data(), buffer.size());
    return n < 0 ? "<none>" : std::string(buffer.data(), static_cast<size_t>(n));
}
