/*
 * Gathers the status of one path into label and value rows and shows them in a dialog sized to
 * fit. ShowFileInformation builds the rows first, and the dialog then measures and writes them, so
 * the rows must outlive the dialog's constructor. Width is measured by one function, used both to
 * size the box and to place the value column.
 */
#include "panels/file_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "console/key_codes.h"
#include "console/settings.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/time_stamp.h"

namespace {

const char* TypeName(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "Named Pipe (FIFO)";
        case S_IFCHR:
            return "Character device";
        case S_IFDIR:
            return "Directory";
        case S_IFBLK:
            return "Block device";
        case S_IFREG:
            return "Regular file";
        case S_IFLNK:
            return "Symbolic Link";
        case S_IFSOCK:
            return "Socket";
        default:
            return "Unknown";
    }
}

Westring FormatTime(const struct timespec& time) {
    return Westring(TimeStamp(time.tv_sec, static_cast<int32_t>(time.tv_nsec)).Format().Data());
}

Westring TrimmedSize(int64_t size, int width) {
    wchar_t text[kSizeTextRoom];
    FormatSize64(size, text, static_cast<char>(width));
    // FormatSize64 may pad the number to the width on the left; the blanks are dropped so that the
    // two forms can be compared and joined.
    const wchar_t* start = text;
    while (*start == L' ') start++;
    return Westring(start);
}

}  // namespace

void CFileInfoItems::Add(const char* label, const Westring& value) {
    auto* item = new CFileInfoItem;
    item->label = Estring(label);
    item->value = value;
    Push(item);
}

Westring FormatInfoSize(uint64_t size) {
    // Sizes above INT64_MAX are held at that value, as the plain cast would turn them negative.
    const int64_t value = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
    Westring full = TrimmedSize(value, 20);
    Westring brief = TrimmedSize(value, 6);
    if (wcscmp(full.Data(), brief.Data()) == 0) return full;
    return full + L" (" + brief + L")";
}

bool BuildFileInfoItems(const Westring& path, CFileInfoItems& rows) {
    // Emptied before the status is read, so a failure leaves no rows of an earlier path.
    rows.FreeAll();
    struct stat info;
    if (lstat(path.ToUtf8().Data(), &info) != 0) return false;
    rows.Add("Size", FormatInfoSize(static_cast<uint64_t>(info.st_size)));
    rows.Add("Access Time", FormatTime(info.st_atim));
    rows.Add("Modified Time", FormatTime(info.st_mtim));
    rows.Add("Changed Time", FormatTime(info.st_ctim));
    rows.Add("Mode", Westring(ModeToText(static_cast<int>(info.st_mode)).Data()));
    rows.Add("Hard Links", Westring(std::to_string(static_cast<unsigned long long>(info.st_nlink)).c_str()));
    rows.Add("Type", Westring(TypeName(info.st_mode)));
    if (S_ISLNK(info.st_mode)) {
        Westring target = ReadLinkTarget(path.Data());
        // A link whose target cannot be read gets no Target row, and the other rows still appear.
        if (target.Length() > 0) {
            ShortenPath(target, std::max(1, ScreenColumns - 20));
            rows.Add("Target", target);
        }
    }
    Estring name, comment;
    Westring owner;
    if (FindUserAccount(static_cast<long>(info.st_uid), name, &comment)) {
        owner =
            Westring(Estring::Format("%s(%lu)", name.Data(), static_cast<unsigned long>(info.st_uid)).Data());
        const char* gecos = comment.Data();
        const char* comma = strchr(gecos, ',');
        // The account comment may hold several fields parted by commas; only the first is shown.
        // "Web Server,Room 4" for user www with id 33 gives "www(33) - Web Server". An empty first
        // field adds no dash.
        std::string first(gecos, comma ? static_cast<size_t>(comma - gecos) : strlen(gecos));
        if (!first.empty()) owner = owner + L" - " + Westring(first.c_str());
    } else {
        owner = Westring(std::to_string(static_cast<unsigned long>(info.st_uid)).c_str());
    }
    rows.Add("Owner", owner);
    Westring groupText;
    if (FindGroupAccount(static_cast<long>(info.st_gid), name))
        groupText =
            Westring(Estring::Format("%s(%lu)", name.Data(), static_cast<unsigned long>(info.st_gid)).Data());
    else
        groupText = Westring(std::to_string(static_cast<unsigned long>(info.st_gid)).c_str());
    rows.Add("Group", groupText);
    return true;
}

int FileInfoDialogWidth(int* labelWidth, const Westring& path, const CFileInfoItems& rows) {
    int labels = 0, values = 0;
    for (int i = 0; i < rows.Count(); i++) {
        labels = std::max(labels, rows.At(i)->label.Length());
        values = std::max(values, rows.At(i)->value.Length());
    }
    if (labelWidth) *labelWidth = labels;
    int content = labels + values + 2;
    // The 2 covers the colon and blank between the columns. Labels of 13 and values of 30 need 45
    // columns; with a path of 20 the width is 49.
    int width = std::max(content, path.Length()) + 4;
    // Keeps the box narrower than the screen: on 80 columns a width of 78 or more becomes 77.
    if (width >= ScreenColumns - 2) width = ScreenColumns - 3;
    return width;
}

CFileInfoDlg::CFileInfoDlg(const Westring& path, CFileInfoItems& rows)
    : Dialog(-1, -4, FileInfoDialogWidth(nullptr, path, rows), rows.Count() + 6,
             ScreenColours[COLOUR_MESSAGES]) {
    // Measured a second time because labelWidth is a member and does not exist yet while the base
    // class is being built, which is why the call above passes nullptr.
    FileInfoDialogWidth(&labelWidth, path, rows);
    const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
    WriteTextCentred(-1, L" File Information ", colour);
    const int inner = ClientWidth();
    Westring title = path;
    ShortenPath(title, std::max(1, inner));
    WriteTextCentred(0, title.Data(), colour);
    // Values longer than the room left beside the labels are cut at the right; the lower bound of
    // 0 keeps Left from getting a negative length on a narrow screen.
    const int valueRoom = std::max(0, inner - labelWidth - 2);
    for (int i = 0; i < rows.Count(); i++) {
        const CFileInfoItem* item = rows.At(i);
        // Labels are padded on the left so that the colons line up. The label starts in column 1
        // and the colon follows in labelWidth + 1, which puts the value in labelWidth + 3 after
        // one blank.
        Estring label = Estring::Format("%*s:", static_cast<int>(labelWidth), item->label.Data());
        WriteText8(1, i + 2, label.Data(), colour);
        Westring value = item->value.Length() > valueRoom ? item->value.Left(valueRoom) : item->value;
        WriteText(labelWidth + 3, i + 2, value.Data(), colour);
    }
    AddPushButton(-1, rows.Count() + 3, 1, KEYCODE_ENTER, "_OK");
}

void ShowFileInformation(const Westring& path) {
    CFileInfoItems rows;
    if (!BuildFileInfoItems(path, rows)) return;
    CFileInfoDlg dialog(path, rows);
    dialog.Run();
}
