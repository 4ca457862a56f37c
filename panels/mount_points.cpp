#include "panels/mount_points.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/format.h"
#include "foundation/regular_file.h"
#include "foundation/time_stamp.h"
#include "panels/panel.h"
#include "panels/panel_navigate.h"

const char* MountTablePath = "/etc/mtab";

namespace {

constexpr size_t kLongestLine = 1024;
constexpr int kCtrlRCode = 0x12;  // Ctrl-R reads the table again

// The whole table (it is small, and /proc files report no size); false when it cannot be opened.
bool ReadTableBytes(std::string& bytes, TimeStamp* stamp) {
    int fd;
    if (OpenRegularFile(MountTablePath, fd) != 0) return false;
    struct stat info;
    if (stamp && fstat(fd, &info) == 0)
        *stamp = TimeStamp(info.st_mtim.tv_sec, static_cast<int32_t>(info.st_mtim.tv_nsec));
    bytes.clear();
    char buffer[16384];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

uint64_t HashBytes(const std::string& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool IsOctal(char c) {
    return c >= '0' && c <= '7';
}

// The next field from p: ended by the separator; runs of separators count as one. Octal escapes
// become their byte. The kernel's table escapes blanks, tabs, newlines and backslashes that way and
// nothing else, so a double quote is an ordinary byte of a name.
bool NextField(const char*& p, bool tabSeparated, std::string& field) {
    auto separator = [tabSeparated](char c) { return tabSeparated ? c == '\t' : (c == ' ' || c == '\t'); };
    while (*p && separator(*p)) p++;
    if (!*p) return false;
    field.clear();
    while (*p) {
        char c = *p;
        if (separator(c)) break;
        if (c == '\\' && IsOctal(p[1]) && IsOctal(p[2]) && IsOctal(p[3])) {
            field += static_cast<char>(((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0'));
            p += 4;
            continue;
        }
        field += c;
        p++;
    }
    return true;
}

bool EqualsIgnoringCase(const Westring& text, const wchar_t* ascii) {
    int n = text.Length();
    int i = 0;
    for (; i < n && ascii[i]; i++) {
        wchar_t a = text[i], b = ascii[i];
        if (a >= L'A' && a <= L'Z') a = a - L'A' + L'a';
        if (a != b) return false;
    }
    return i == n && ascii[i] == 0;
}

// Calls each line of the table with its first kLongestLine bytes and whether the rest was cut off.
// An overlay with many lower directories makes a line of several kilobytes; its first fields come
// first, so the cut loses only options.
template <typename Visit>
void ForEachLine(const std::string& bytes, Visit visit) {
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        const bool cut = end - start > kLongestLine;
        visit(bytes.substr(start, cut ? kLongestLine : end - start), cut);
        start = end + 1;
    }
}

// True when the first three fields of a line end before its last byte: then a cut after that
// byte left them whole. A field that runs to the cut may be a prefix of itself, naming another
// directory than the mount's.
bool FieldsEndInside(const char* line) {
    const bool tabSeparated = std::strchr(line, '\t') != nullptr;
    const char* p = line;
    std::string field;
    for (int i = 0; i < 3; i++)
        if (!NextField(p, tabSeparated, field)) return false;
    return *p != 0;
}

}  // namespace

bool ParseMountLine(const char* line, Westring& device, Westring& mountPoint, Westring& type) {
    const bool tabSeparated = std::strchr(line, '\t') != nullptr;
    const char* p = line;
    std::string fields[3];
    for (auto& field : fields)
        if (!NextField(p, tabSeparated, field)) return false;
    device = Westring(fields[0].c_str());
    mountPoint = Westring(fields[1].c_str());
    type = Westring(fields[2].c_str());
    return true;
}

bool ReadMountTable(CMountPointList& list, bool all) {
    list.FreeAll();
    std::string bytes;
    TimeStamp stamp;
    if (!ReadTableBytes(bytes, &stamp)) return false;
    list.stamp = stamp;
    list.contentHash = HashBytes(bytes);
    list.lastCheck = SecondsNow();
    list.lastAnswer = false;
    ForEachLine(bytes, [&](const std::string& line, bool cut) {
        if (cut && !FieldsEndInside(line.c_str())) return;
        auto mount = std::make_unique<TMountPoint>();
        if (!ParseMountLine(line.c_str(), mount->device, mount->mountPoint, mount->type)) return;
        if (!all) {
            if (EqualsIgnoringCase(mount->type, L"tmpfs")) return;
            struct statvfs info;
            if (statvfs(mount->mountPoint.ToUtf8().Data(), &info) == 0 && info.f_blocks == 0) return;
        }
        list.Push(mount.release());
    });
    return true;
}

bool MountTableChanged(const CMountPointList& list) {
    long double now = SecondsNow();
    if (now - list.lastCheck < 1.0L) return list.lastAnswer;
    list.lastCheck = now;
    std::string bytes;
    TimeStamp stamp;
    if (!ReadTableBytes(bytes, &stamp)) return list.lastAnswer = false;
    list.lastAnswer = list.stamp < stamp || HashBytes(bytes) != list.contentHash;
    return list.lastAnswer;
}

int FindHoldingMount(const CMountPointList& list, const Westring& path) {
    int best = -1, bestLength = -1;
    for (int i = 0; i < list.Count(); i++) {
        const Westring& m = list.At(i)->mountPoint;
        int n = m.Length();
        // Of equal mount points the later one is mounted on top and holds the path.
        if (n == 0 || path.Length() < n || n < bestLength) continue;
        if (wcsncmp(path.Data(), m.Data(), static_cast<size_t>(n)) != 0) continue;
        bool root = n == 1 && m[0] == L'/';
        if (!root && path.Length() > n && path[n] != L'/') continue;
        best = i;
        bestLength = n;
    }
    return best;
}

bool FindMountInfo(Estring& fsType, Westring& mountPoint, const Westring& path) {
    CMountPointList list;
    if (!ReadMountTable(list, true)) return false;
    int found = FindHoldingMount(list, path);
    if (found < 0) return false;
    const TMountPoint* mount = list.At(found);
    mountPoint = mount->mountPoint;
    std::string type;
    for (int i = 0; i < mount->type.Length(); i++) type += static_cast<char>(mount->type[i] & 0xFF);
    fsType = Estring(type.c_str());
    return true;
}

CMountPointListBox::CMountPointListBox(Dialog* owner, int x_, int y_, int width_, int rows_,
                                       CMountPointList* list_, int* selection_, int deviceWidth_,
                                       int mountWidth_)
    : ListBoxBase(owner, x_, y_, width_, rows_, list_ ? list_->Count() : 0, selection_, 0),
      list(list_),
      deviceWidth(deviceWidth_),
      mountWidth(mountWidth_) {}

Westring CMountPointListBox::ItemText(int item) {
    if (!list || item < 0 || item >= list->Count()) return Westring();
    const TMountPoint* mount = list->At(item);
    // Columns narrower than their longest entry cut it in the middle, as the panels cut paths, so
    // that mounts sharing a long start can still be told apart by their ends.
    Westring device = mount->device;
    Westring mountPoint = mount->mountPoint;
    ShortenPath(device, deviceWidth);
    ShortenPath(mountPoint, mountWidth);
    return device.AlignLeft(deviceWidth) + L" " + mountPoint.AlignLeft(mountWidth) + L" " + mount->type;
}

void CMountPointListBox::DrawItem(int row, int item, ColourAttr colour) {
    if (row < 0 || !list || item < 0 || item >= list->Count()) {
        DrawBlankRow(row, colour);
        return;
    }
    // One blank first: the headings start one column into the client area.
    Westring text = Westring(L" ") + ItemText(item);
    if (text.Length() > width) text = text.Left(width);
    dialog->WriteText(x, y + row, text.AlignLeft(width).Data(), colour);
}

void CMountPointDlg::Measure(const CMountPointList& list, int* deviceWidth, int* mountWidth, int* width,
                             int* height) {
    int device = 10, mount = 20, type = 11;
    for (int i = 0; i < list.Count(); i++) {
        const TMountPoint* m = list.At(i);
        if (m->device.Length() > device) device = m->device.Length();
        if (m->mountPoint.Length() > mount) mount = m->mountPoint.Length();
        if (m->type.Length() > type) type = m->type.Length();
    }
    int w = list.Count() == 0 ? 47 : device + mount + type + 6;
    if (w >= ScreenColumns - 2) {
        w = ScreenColumns - 3;
        // The columns share what the screen gives: the type keeps its width up to a fifth, the
        // device up to a third of the rest, the mount point what remains.
        const int room = w - 6;
        const int typeRoom = std::min(type, std::max(11, room / 5));
        const int rest = room - typeRoom;
        if (device + mount > rest) {
            int deviceRoom = std::min(device, std::max(10, rest / 3));
            int mountRoom = rest - deviceRoom;
            if (mountRoom > mount) {
                deviceRoom += mountRoom - mount;
                mountRoom = mount;
            }
            device = std::max(1, deviceRoom);
            mount = std::max(1, mountRoom);
        }
    }
    int h = list.Count() + 4;
    if (h > ScreenRows - 5) h = ScreenRows - 5;
    *deviceWidth = device;
    *mountWidth = mount;
    *width = w;
    *height = h;
}

CMountPointDlg::CMountPointDlg(CMountPointList& list_, int* selection_, int deviceWidth_, int mountWidth_,
                               int width, int height)
    : Dialog(-1, (ScreenRows - height) / 4, width, (ScreenRows - height) / 4 + height - 1,
             ScreenColours[COLOUR_MENU]),
      list(list_),
      selection(selection_),
      deviceWidth(deviceWidth_),
      mountWidth(mountWidth_) {
    WriteTextCentred(-1, L" Mount Points ", ScreenColours[COLOUR_MENU]);
    WriteText8(1, 0, "Device", ScreenColours[COLOUR_MENU]);
    WriteText8(deviceWidth + 2, 0, "Mount Point", ScreenColours[COLOUR_MENU]);
    WriteText8(deviceWidth + mountWidth + 3, 0, "File System", ScreenColours[COLOUR_MENU]);
    listBox =
        new CMountPointListBox(this, 0, 1, width - 2, height - 3, &list, selection, deviceWidth, mountWidth);
    AddElement(listBox, 1);
    listBox->Draw();
    AddExitKey(kCtrlRCode);
}

bool SelectMountPoint(TPanel& panel, bool all) {
    int selection = 0;
    for (;;) {
        CMountPointList list;
        if (!ReadMountTable(list, all) || list.Count() == 0) return false;
        if (selection >= list.Count()) selection = list.Count() - 1;
        int deviceWidth, mountWidth, width, height;
        CMountPointDlg::Measure(list, &deviceWidth, &mountWidth, &width, &height);
        int answer;
        {
            CMountPointDlg dialog(list, &selection, deviceWidth, mountWidth, width, height);
            for (;;) {
                answer = dialog.RunTimed(1000);
                if (answer != 0) break;
                if (MountTableChanged(list)) break;
            }
            if (answer == KEYCODE_ENTER && selection >= 0 && selection < list.Count()) {
                dialog.SetHidden(true);
                Westring target = list.At(selection)->mountPoint;
                if (!SetPanelPath(panel, target)) return false;
                ChangePanelDir(Panels, PanelIndex(panel), L"", false, -1, 0);
                return true;
            }
        }
        if (answer == KEYCODE_ESC || answer == KEYCODE_ENTER) return false;
        // A time-out with a changed table, or Ctrl-R: read the table again.
    }
}

void SelectMountPointByIndex(int index) {
    if (index < 0 || index > 1) return;
    SelectMountPoint(Panels[index], false);
}
