/*
 * Draws an information view in one of the two panels about the directory or archive in the other.
 * TogglePanelInfo switches it on and off, and shownByInfo remembers between calls whether the
 * panel has to be hidden again. DrawInfoView works downwards: physical memory first, then archive
 * totals or disk space, the path, a few descriptive lines and a rule. The rule's row is stored in
 * the panel and passed to DrawDirInfo, which fills the rows below it from the directory's text
 * file. An error in the other panel or a failed disk query ends the drawing early.
 */
#include "panels/info_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/estring.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "foundation/regular_file.h"
#include "foundation/std_file.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"

namespace {

// By panel index: set when the toggle finds the panel hidden, cleared when the view goes or is
// opened over a visible panel.
bool shownByInfo[2] = {false, false};

// Counted in bytes before tabs are expanded and the code page is decoded, so the text shown may
// have another length.
constexpr int kDirInfoLineRoom = 500;
// How far a line's end is looked for before the line is taken as the description's last.
constexpr size_t kDirInfoLineScan = 8192;

bool Usable(const TPanel& panel) {
    return panel.window != nullptr && panel.shown && !panel.window->IsHidden();
}

ColourAttr WindowColour() {
    return ScreenColours[COLOUR_PANEL];
}
ColourAttr NumberColour() {
    return ScreenColours[COLOUR_TAGGED];
}

// A number right-aligned in a field that ends before column labelColumn, then its label.
void WriteNumberRow(Win& window, int row, int64_t value, int field, int labelColumn, const wchar_t* label) {
    wchar_t text[kSizeTextRoom];
    // The width is passed as a char, hence the limit of 127; a larger value could turn negative in
    // the cast.
    FormatSize64(value, text, static_cast<char>(std::min(field, 127)));
    Westring number(text);
    // Pads whatever FormatSize64 left short, so that the last digit always stands just before
    // labelColumn.
    if (number.Length() < field) number = Westring::Repeat(L' ', field - number.Length()) + number;
    window.WriteText(labelColumn - field, row, number.Data(), NumberColour());
    window.WriteText(labelColumn, row, label, WindowColour());
}

// One centred group of pieces, each in its own colour.
struct Piece {
    Westring text;
    ColourAttr colour;
};
void WriteCentredPieces(Win& window, int row, int width, const Piece* pieces, int count) {
    int total = 0;
    for (int i = 0; i < count; i++) total += pieces[i].text.Length();
    // Text wider than the row starts at column 0 instead of a negative one. With width 38 and 30
    // characters in total, the first piece starts at column 4.
    int x = std::max(0, (width - total) / 2);
    for (int i = 0; i < count; i++) {
        window.WriteText(x, row, pieces[i].text.Data(), pieces[i].colour);
        x += pieces[i].text.Length();
    }
}

Westring Cut(const Westring& text, int width) {
    return text.Length() > width ? text.Left(std::max(0, width)) : text;
}

// The bytes that the non-directory entries take on a file system of the block size.
int64_t UsedBytes(const TPanel& panel, int64_t block) {
    // Keeps the division below from dividing by zero when no block size is known.
    if (block <= 0) block = 1;
    int64_t used = 0;
    for (int i = 0; i < panel.count; i++) {
        const entry* e = panel.entries[i];
        if (!e || (e->flags & ENTRY_DIRECTORY)) continue;
        int64_t size = e->size;
        // Rounds up to whole blocks, and an empty file still counts as one. With 4096-byte blocks,
        // sizes 0, 4096 and 4097 take 1, 1 and 2 blocks, 16384 bytes together.
        int64_t blocks = size <= 0 ? 1 : (size + block - 1) / block;
        used += blocks * block;
    }
    return used;
}

}  // namespace

bool PanelShownByInfo(int index) {
    return index >= 0 && index < 2 && shownByInfo[index];
}

int64_t GetTotalPhysicalMemory() {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot tell, which becomes 0 here. The cast comes before the
    // product so that a 32-bit long cannot overflow.
    return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : 0;
}

int64_t GetFreePhysicalMemory() {
    long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<int64_t>(pages) * size : 0;
}

// Has three cases: a hidden panel is shown with the view on, a visible file list is replaced by
// the view, and an open view is closed. Closing either hides the panel again or brings its file
// list back.
void TogglePanelInfo(TPanel panels[2], int active) {
    if (active < 0 || active > 1) return;
    const int index = 1 - active;
    TPanel& panel = panels[index];
    if (!panel.shown) {
        shownByInfo[index] = true;
        panel.info = 1;
        // The panel comes up with the view instead of its list, so the reading is left pending;
        // the closing branch does it if the list is wanted.
        panel.rereadPending = true;
        ShowPanel(panel, index);
        return;
    }
    if (panel.info == 0) {
        shownByInfo[index] = false;
        panel.info = 1;
        if (panel.window) {
            panel.window->DrawFrame(WindowColour());
            DrawPanelHeader(panel.path, index == ActivePanel, index == 1 && Clock, panel);
        }
        DrawInfoView(index);
        return;
    }
    panel.info = 0;
    if (shownByInfo[index]) {
        shownByInfo[index] = false;
        HidePanel(panel);
        panel.keepHidden = true;
        return;
    }
    // Must come before the redraw, which would otherwise show the entries from before the view was
    // opened.
    if (panel.rereadPending) ReadPanel(panel);
    DrawPanelHeader(panel.path, index == ActivePanel, index == 1 && Clock, panel);
    RedrawPanel(panel);
}

void DrawInfoView(int index) {
    if (!Panels || index < 0 || index > 1) return;
    TPanel& panel = Panels[index];
    if (!Usable(panel)) return;
    const TPanel& other = Panels[1 - index];
    Win& window = *panel.window;
    const int width = ScreenColumns / 2 - 2;

    window.ClearRows(0, 0);
    DrawPanelHeader(panel.path, index == ActivePanel, index == 1 && Clock, panel);

    // The error text takes the place of all rows below the header, and infoTextRow keeps its
    // former value.
    if (other.lastError != 0) {
        window.WriteWrapped(0, 7, ErrorText(other.lastError).Data());
        return;
    }
    // Column shift that keeps numbers and labels inside narrow panels. 80 screen columns give
    // width 38, d 0, field 11 and labels from column 12; from width 52 on, d stays 13. The two
    // formulas meet at 51.
    const int d = width >= 52 ? 13 : width - 38;
    const int field = d + 11, labelColumn = d + 12;
    WriteNumberRow(window, 5, GetTotalPhysicalMemory(), field, labelColumn, L" total physical memory");
    WriteNumberRow(window, 6, GetFreePhysicalMemory(), field, labelColumn, L" free physical memory");

    int pathRow;
    const bool inArchive = other.archive != nullptr;
    if (inArchive) {
        // A negative unpacked size means unknown, and stays so without the hook. Then only the
        // compressed size is written and the path moves up to row 9; otherwise the three rows 8 to
        // 10 put it at row 11.
        int64_t unpacked = -1, packed = 0;
        if (panelHooks.archiveTotals) panelHooks.archiveTotals(other.archive, unpacked, packed);
        int row = 8;
        if (unpacked >= 0)
            WriteNumberRow(window, row++, unpacked, field, labelColumn, L" total uncompressed");
        WriteNumberRow(window, row++, packed, field, labelColumn, L" total compressed");
        if (unpacked >= 0) {
            char ratio[32];
            // An empty archive would divide by zero below. Otherwise the saving is worked out in
            // whole tenths of a percent: 3000 bytes packed to 1000 give 666, shown as 66.6%.
            if (unpacked == 0)
                snprintf(ratio, sizeof ratio, "0%%");
            else
                snprintf(ratio, sizeof ratio, "%.1f%%",
                         static_cast<double>((unpacked - packed) * 1000 / unpacked) / 10.0);
            Westring text(ratio);
            if (text.Length() < field) text = Westring::Repeat(L' ', field - text.Length()) + text;
            window.WriteText(labelColumn - field, row, text.Data(), NumberColour());
            window.WriteText(labelColumn, row, L" total compression", WindowColour());
            row++;
        }
        pathRow = row;
    } else {
        int64_t total = 0, free = 0;
        unsigned unit = 0;
        if (GetDiskSpace(other.path, total, free, unit) != 0) {
            Westring text(L"Cannot read drive");
            window.WriteText(std::max(0, (width - text.Length()) / 2), 9, text.Data(), WindowColour());
            return;
        }
        WriteNumberRow(window, 8, total, field, labelColumn, L" total bytes");
        WriteNumberRow(window, 9, free, field, labelColumn, L" bytes free");
        wchar_t used[kSizeTextRoom];
        FormatSize64(UsedBytes(other, unit), used, 7);
        Piece pieces[] = {
            {Westring(std::to_wstring(other.count).c_str()), NumberColour()},
            {Westring(other.count == 1 ? L" file uses " : L" files use "), WindowColour()},
            {Westring(used), NumberColour()},
            {Westring(L" bytes in"), WindowColour()},
        };
        WriteCentredPieces(window, 10, width, pieces, 4);
        pathRow = 11;
    }

    // A copy, because ShortenPath changes its argument and the panel's own path must stay whole.
    Westring path(other.path);
    ShortenPath(path, std::max(1, width - 2));
    window.WriteText(std::max(0, (width - path.Length()) / 2), pathRow, path.Data(), WindowColour());

    Westring lines[3];
    int lineCount = 0;
    if (inArchive) {
        Westring name = panelHooks.archiveFilePath ? panelHooks.archiveFilePath(other.archive) : Westring();
        const wchar_t* slash = wcsrchr(name.Data(), L'/');
        Westring base(slash ? slash + 1 : name.Data());
        ShortenPath(base, 25);
        Westring archiver = panelHooks.archiverName ? panelHooks.archiverName(other.archive) : Westring();
        // Empty values get no line, so lineCount may be 0 and the rule then moves up.
        if (base.Length() > 0) lines[lineCount++] = Westring(L"Archive : ") + base;
        if (archiver.Length() > 0) lines[lineCount++] = Westring(L"Type    : ") + archiver;
    } else {
        if (other.mountPoint.Length() > 0)
            lines[lineCount++] = Cut(Westring(L"Mount Point : ") + other.mountPoint, width);
        if (other.fsType[0])
            lines[lineCount++] = Cut(Westring(L"File System : ") + Westring(other.fsType), width);
    }
    // The lines share one left edge, that of the longest when centred. Lengths 20 and 30 in width
    // 38 have margins 9 and 4, so both start at column 4.
    int left = width;
    for (int i = 0; i < lineCount; i++) left = std::min(left, std::max(0, (width - lines[i].Length()) / 2));
    int row = pathRow + 2;
    for (int i = 0; i < lineCount && row <= PanelHeight + 1; i++, row++)
        window.WriteText(left, row, lines[i].Data(), WindowColour());
    if (row > PanelHeight + 1) return;
    // Drawn before DrawDirInfo, which writes its heading over the middle of this rule; without a
    // description the plain rule remains.
    window.WriteText(0, row, Westring::Repeat(L'\u2500', width).Data(), WindowColour());
    panel.infoTextRow = row;
    DrawDirInfo(&window, Westring(other.path), row);
}

void DrawDirInfo(Win* window, const Westring& directory, int row) {
    if (!window) return;
    Westring path = directory.WithTrailingSlash() + L"dirinfo";
    int fd;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path. Any failure to open leaves
    // the window as it is.
    if (OpenRegularFile(path.ToUtf8().Data(), fd, O_RDONLY | O_CLOEXEC | O_NOFOLLOW) != 0) return;
    const ColourAttr tagged = NumberColour();
    const int width = window->ClientWidth();
    Westring title(L" Dir Info ");
    window->WriteText(std::max(0, (width - title.Length()) / 2), row, title.Data(), tagged);
    // Exclusive limit: with a client height of 24 the last text row is 21.
    const int last = window->ClientHeight() - 2;
    // Only the rows shown are read, and each at most kDirInfoLineScan bytes: a line that does not end
    // within that ends the description (one line of a huge or sparse file is never read whole).
    std::string buffer;
    // Offset in buffer of the first byte not yet shown; lines before it are done with.
    size_t start = 0;
    bool atEnd = false;
    // Adds one chunk to buffer. A read error is treated like the end of the file, so what was read
    // before it is still shown.
    auto more = [&]() {
        char chunk[4096];
        ssize_t n;
        do n = read(fd, chunk, sizeof chunk);
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            atEnd = true;
        else
            buffer.append(chunk, static_cast<size_t>(n));
    };
    char line[kDirInfoLineRoom + 1];
    for (int y = row + 1; y < last; y++) {
        size_t feed;
        while ((feed = buffer.find('\n', start)) == std::string::npos && !atEnd &&
               buffer.size() - start <= kDirInfoLineScan)
            more();
        // Nothing is left after the last newline, so no empty row is written for it.
        if (feed == std::string::npos && start >= buffer.size()) break;
        const size_t end = feed == std::string::npos ? buffer.size() : feed;
        // Of a line the first bytes are kept; a NUL inside it is shown as a blank (it neither ends the
        // line nor swallows the next one).
        int n = 0;
        for (size_t i = start; i < end && n < kDirInfoLineRoom; i++)
            line[n++] = buffer[i] == 0 ? ' ' : buffer[i];
        while (n > 0 && line[n - 1] == '\r') n--;
        // Carriage returns at the end are already dropped, so CRLF files show no stray character.
        // The array has one byte beyond kDirInfoLineRoom for this terminator.
        line[n] = 0;
        Estring expanded = Estring::ExpandTabs(line, TabWidth);
        Westring text;
        text.DecodeCodePage(expanded.Data(), Console ? Console->CodePage() : 850);
        // One column less than the width, since the text starts at column 1.
        if (text.Length() > width - 1) text = text.Left(width - 1);
        window->WriteText(1, y, text.Data(), WindowColour());
        if (feed == std::string::npos) break;
        start = feed + 1;
        // Drops shown lines only once they exceed 64 KB, which bounds the buffer without moving
        // its contents after each line.
        if (start > 65536) {
            buffer.erase(0, start);
            start = 0;
        }
    }
    // Every exit from the loop is a break, so the descriptor is closed here in all cases.
    close(fd);
}
