/*
 * Works on paths mostly as text: relative paths, "." and ".." are resolved by string editing
 * alone, without following links. CanonicalisePath is the core, and the buffer version,
 * GetVolumePrefix and PathExists go through it. Only IsDirectoryPath and PathExists ask the file
 * system about the path they are given, after converting it to UTF-8.
 */
#include "foundation/paths.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "foundation/file_system.h"

namespace {

// Appends the parts of text to a canonical absolute path kept as text plus the start of each part.
bool AppendParts(std::wstring& result, std::vector<size_t>& part_starts, const wchar_t* text) {
    while (*text) {
        while (*text == L'/') ++text;
        const wchar_t* end = text;
        while (*end && *end != L'/') ++end;
        size_t length = static_cast<size_t>(end - text);
        if (length == 0 || (length == 1 && text[0] == L'.')) {
            // nothing to add
        } else if (length == 2 && text[0] == L'.' && text[1] == L'.') {
            if (part_starts.empty()) return false;  // above "/"
            // The part start minus 1 is its slash, so the slash goes too: "/a/b" has starts 1 and
            // 3, and ".." cuts it to length 2, "/a".
            result.resize(part_starts.back() - 1);
            part_starts.pop_back();
        } else {
            result += L'/';
            part_starts.push_back(result.size());
            result.append(text, length);
        }
        text = end;
    }
    return true;
}

}  // namespace

// Answers 0, or -1 with path unchanged, since the result is built apart and assigned only at the
// end.
int CanonicalisePath(Westring& path, const wchar_t* base) {
    std::wstring result;
    std::vector<size_t> part_starts;
    const wchar_t* text = path.Data();
    if (text[0] != L'/') {
        Westring start = (base && base[0]) ? Westring(base) : GetCurrentDir();
        if (start.Length() == 0) return -1;
        // A relative base is itself resolved against the current directory first.
        if (start[0] != L'/' && CanonicalisePath(start, nullptr) != 0) return -1;
        if (!AppendParts(result, part_starts, start.Data())) return -1;
    }
    if (!AppendParts(result, part_starts, text)) return -1;
    // Parts carry their own leading slash, so "/a/.." leaves nothing and root must be put back.
    if (result.empty()) result = L"/";
    path = result.c_str();
    return 0;
}

int CanonicalisePathBuf(wchar_t* buffer, int bufferSize, const wchar_t* base) {
    Westring path(buffer);
    // The length excludes the closing zero: 9 characters need a bufferSize of 10. On failure the
    // buffer keeps its text.
    if (CanonicalisePath(path, base) != 0 || path.Length() >= bufferSize) return -1;
    std::wmemcpy(buffer, path.Data(), path.Length() + 1);
    return 0;
}

bool IsRootPath(const wchar_t* path) {
    return path[0] == L'/' && path[1] == 0;
}

bool IsUncPath(const wchar_t* path) {
    return path[0] == L'/' && path[1] == L'/';
}

// Case is ignored, and the match must end at a part boundary: "/ab" covers "/AB/c" but not "/abc".
// An empty prefix covers every path.
bool IsPathPrefix(const wchar_t* prefix, const wchar_t* path) {
    size_t length = std::wcslen(prefix);
    if (length == 0) return true;
    if (std::wcslen(path) < length || wcsncasecmp(prefix, path, length) != 0) return false;
    // A prefix that ends in '/' ("/" itself) already ends at a part boundary.
    return path[length] == L'/' || path[length] == 0 || prefix[length - 1] == L'/';
}

// Also rewrites the caller's path in canonical form; if that fails, the path is examined as given.
Westring GetVolumePrefix(Westring& path) {
    CanonicalisePath(path, nullptr);
    const wchar_t* text = path.Data();
    if (std::iswalnum(static_cast<wint_t>(text[0])) && text[1] == L':') return path.Left(2);
    if (IsUncPath(text)) {
        int fourth = path.FindNth(L'/', 4);
        return fourth < 0 ? path : path.Left(fourth);
    }
    return Westring();
}

// Removes one slash per call, and "/" becomes empty.
bool StripTrailingSlash(wchar_t* path) {
    size_t length = std::wcslen(path);
    if (length == 0 || path[length - 1] != L'/') return false;
    path[length - 1] = 0;
    return true;
}

bool AppendSlash(wchar_t* path, int bufferSize) {
    size_t length = std::wcslen(path);
    if (length > 0 && path[length - 1] == L'/') return true;
    // Room for the slash and the closing zero: length 8 needs a bufferSize of 10.
    if (static_cast<int>(length) + 2 > bufferSize) return false;
    path[length] = L'/';
    path[length + 1] = 0;
    return true;
}

bool AppendSlash(char* path, int bufferSize) {
    size_t length = std::strlen(path);
    if (length > 0 && path[length - 1] == '/') return true;
    if (static_cast<int>(length) + 2 > bufferSize) return false;
    path[length] = '/';
    path[length + 1] = 0;
    return true;
}

bool IsDirectoryPath(const wchar_t* path) {
    DIR* dir = opendir(Westring(path).ToUtf8().Data());
    // A missing path also answers true; other failures, such as a plain file, answer false.
    if (!dir) return errno == ENOENT;
    closedir(dir);
    return true;
}

Estring GetTempBaseDir() {
    const char* dir = std::getenv("TMP");
    // A variable set to empty text counts as unset.
    if (!dir || !dir[0]) dir = std::getenv("TEMP");
    if (!dir || !dir[0]) dir = "/tmp";
    return Estring(dir);
}

bool PathExists(const wchar_t* path) {
    Westring canonical(path);
    if (CanonicalisePath(canonical, nullptr) != 0) return false;
    struct stat status;
    // stat follows links, so a link whose target is gone answers false.
    return stat(canonical.ToUtf8().Data(), &status) == 0;
}
