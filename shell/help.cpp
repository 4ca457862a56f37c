/*
 * Reads the help text into memory, finds a topic's record in it and shows the lines in a scrolling
 * window. The text is a chain of records: a two-byte topic, a two-byte length that includes this
 * header, then lines ended by NUL. ShowHelpPage looks up the record, splits it into lines and a
 * parallel list of link topics, and hands both to a HelpPage, whose Run loop lasts until the page
 * is closed. Pages nest by recursion, since following a link calls ShowHelpPage from inside the
 * running page. Without a loaded text a message appears instead.
 */
#include "shell/help.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/std_file.h"
#include "shell/program_files.h"

const unsigned char* HelpText = nullptr;
int HelpTextLength = 0;

namespace {

constexpr int kHelpCodePage = 850;
constexpr int kWindowWidth = 74;
constexpr int kTextWidth = 72;
constexpr int kMaxRecordLength = 32767;
// Pages open over each other (the index over a topic, a topic over the index): F1 in a topic opened
// from the index goes back to it, and no more than this many are ever open.
constexpr int kMaxOpenPages = 8;
// Depth of the nested ShowHelpPage calls, raised and lowered around each page's Run.
int openPages = 0;

void ShowHelpPage(int topic, bool fromIndex);

// Lives until the program ends, as the pointer to it does.
std::unique_ptr<unsigned char[]> helpBuffer;

// Little-endian and signed: the bytes 0x30 0x75 give 30000, while 0xFF 0xFF gives -1, which the
// length checks then reject.
int ReadShort(const unsigned char* bytes) {
    return static_cast<int16_t>(bytes[0] | (bytes[1] << 8));
}

// One help page on screen: the window, the lines and the first line shown.
class HelpPage {
public:
    // The page keeps references to lines and links, so both must outlive it. The window is two
    // rows taller than the text for its frame: a 25-row screen gives a height of 20 and 18 text
    // rows.
    HelpPage(int topic, const WestringStore& lines, const std::vector<int>& links, bool fromIndex)
        : topic(topic),
          fromIndex(fromIndex),
          lines(lines),
          links(links),
          rows(ScreenRows - 7),
          window(-1, -2, kWindowWidth, ScreenRows - 5, ScreenColours[COLOUR_MESSAGES],
                 ScreenColours[COLOUR_MESSAGES], false) {
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        Console->WriteText(window.LeftEdge() + 3, window.TopEdge(), L" Help ", colour);
        const wchar_t title[] = L" Yorvane/L 2.40-dev ";
        const int titleLength = static_cast<int>(sizeof title / sizeof title[0]) - 1;
        // Centred on the top edge: the 20 characters of the title start (74 - 20) / 2 = 27 columns
        // from the left edge.
        Console->WriteText(window.LeftEdge() + (kWindowWidth - titleLength) / 2, window.TopEdge(), title,
                           colour);
        Console->WriteText(window.LeftEdge() + 58, window.BottomEdge(), L" Esc to Exit ", colour);
    }

    void Run() {
        selected = NextLink(-1, 1);
        Redraw();
        // The scrolling key that a mouse press started; it repeats until another event arrives,
        // and 0 means none.
        int autoKey = 0;
        for (;;) {
            DrawScrollMarks();
            int key;
            MouseEvent mouse;
            if (autoKey && !EventsPending()) {
                if (ScrollDelay > 0) usleep(static_cast<useconds_t>(ScrollDelay) * 1000);
                // An event that came in during the pause ends the repetition before one more step
                // is made.
                if (EventsPending()) {
                    autoKey = 0;
                    continue;
                }
                key = autoKey;
            } else {
                autoKey = 0;
                key = ReadKey(&mouse, -1);
                if (key == KEYCODE_MOUSE) {
                    const bool inside = window.HitTest(&mouse);
                    if (mouse.kind == MouseEvent::LeftRelease && !inside) return;
                    if (inside && mouse.kind <= MouseEvent::LeftDoubleClick) {
                        const bool pages =
                            mouse.kind == MouseEvent::RightPress || mouse.kind == MouseEvent::RightDrag;
                        // The page is split into thirds. With 18 rows, rows 0 to 5 scroll up, rows
                        // 13 to 17 scroll down, and the middle does nothing.
                        if (mouse.row * 3 < rows)
                            autoKey = pages ? KEYCODE_PAGE_UP : KEYCODE_UP;
                        else if (mouse.row * 3 > rows * 2)
                            autoKey = pages ? KEYCODE_PAGE_DOWN : KEYCODE_DOWN;
                    }
                    continue;
                }
            }
            if (key == KEYCODE_ESC) return;
            Act(key);
            if (leave) return;
        }
    }

private:
    int Count() const { return lines.Count(); }

    void WriteRow(int row) {
        const int index = top + row;
        // Page Down can leave top so near the end that some rows have no line; those are written
        // as blanks.
        Westring text = index < Count() ? *lines.At(index) : Westring();
        if (text.Length() > kTextWidth) text = text.Left(kTextWidth);
        // Padding to the full width erases whatever a longer line left in this row.
        text += Westring::Repeat(L' ', kTextWidth - text.Length());
        if (index == selected && selected >= 0)
            window.WriteText(0, row, text.Data(), ScreenColours[COLOUR_MENU_HIGHLIGHT]);
        else
            window.Write(0, row, text.Data());
    }

    // The next line after (or before) the index that leads to a topic, round the page; -1 for none.
    int NextLink(int from, int step) const {
        const int count = static_cast<int>(links.size());
        for (int i = 1; i <= count; i++) {
            // The remainder of a negative number is negative in C++, hence the second step: from 0
            // going back in 5 lines, (-1 % 5 + 5) % 5 = 4. Since i runs up to count, the search
            // ends at the starting line itself, so a lone link finds itself again.
            const int index = ((from + step * i) % count + count) % count;
            if (links[index] >= 0) return index;
        }
        return -1;
    }

    void Select(int index) {
        if (index < 0) return;
        selected = index;
        if (selected < top) top = selected;
        if (selected >= top + rows) top = selected - rows + 1;
        Redraw();
    }

    void Redraw() {
        Console->BeginUpdate();
        for (int row = 0; row < rows; row++) WriteRow(row);
        Console->EndUpdate();
    }

    void DrawScrollMarks() {
        const ColourAttr colour = ScreenColours[COLOUR_MESSAGES];
        // An arrow shows that more text lies in that direction; otherwise a double frame line is
        // drawn there.
        const wchar_t up[2] = {top > 0 ? L'\x25B2' : L'\x2551', 0};
        const wchar_t down[2] = {top + rows < Count() ? L'\x25BC' : L'\x2551', 0};
        window.WriteText(kTextWidth, 0, up, colour);
        window.WriteText(kTextWidth, rows - 1, down, colour);
    }

    void Act(int key) {
        switch (key) {
            case KEYCODE_F1:
                if (topic != 0 && fromIndex) {
                    leave = true;  // back to the index this page was opened from
                    break;
                }
                // Opened this way the index is not marked as coming from an index, and F1 inside
                // it does nothing.
                if (topic != 0) ShowHelp(0);
                break;
            case KEYCODE_TAB:
                Select(NextLink(selected, 1));
                break;
            case KEYCODE_SHIFT_TAB:
                Select(NextLink(selected < 0 ? 0 : selected, -1));
                break;
            case KEYCODE_ENTER:
                // The topic opens over this page, which it gives back when it closes; only the
                // entry that is shown chosen.
                if (selected >= top && selected < top + rows && links[selected] != topic)
                    ShowHelpPage(links[selected], topic == 0);
                break;
            case KEYCODE_HOME:
                if (top != 0) {
                    top = 0;
                    Redraw();
                }
                break;
            case KEYCODE_UP:
                if (top > 0) {
                    top--;
                    // The rows already on screen are shifted, so just the uncovered one has to be
                    // written.
                    window.Scroll(0, 0, kTextWidth, rows, -1);
                    WriteRow(0);
                }
                break;
            case KEYCODE_PAGE_UP:
                if (top != 0) {
                    top = top > rows ? top - rows : 0;
                    Redraw();
                }
                break;
            case KEYCODE_END:
                // Fills the window with the last lines: 40 lines in 18 rows give top 22; a text
                // that fits stays at 0.
                top = Count() - rows > 0 ? Count() - rows : 0;
                Redraw();
                break;
            case KEYCODE_DOWN:
                if (top + rows < Count()) {
                    top++;
                    window.Scroll(0, 0, kTextWidth, rows, 1);
                    WriteRow(rows - 1);
                }
                break;
            case KEYCODE_PAGE_DOWN:
                if (top + rows < Count()) {
                    // Steps by a whole window without stopping at the last full one: 40 lines in
                    // 18 rows go from 0 to 18 to 36, where four lines remain.
                    top += rows;
                    Redraw();
                }
                break;
            default:
                break;
        }
    }

    int topic;
    bool fromIndex;  // opened by Enter on an entry of the index
    bool leave = false;
    const WestringStore& lines;
    const std::vector<int>& links;
    int rows;
    int top = 0;
    int selected = -1;  // the line whose topic Enter opens
    Win window;
};

}  // namespace

int FindHelpRecord(const unsigned char* text, int length, int topic) {
    if (!text) return -1;
    int offset = 0;
    // The four header bytes must lie within the text before they are read.
    while (offset >= 0 && offset + 4 <= length) {
        const int recordTopic = ReadShort(text + offset);
        // The end record matches every topic, so a search that reaches it returns its offset
        // instead of going on.
        if (recordTopic == topic || recordTopic == kHelpEndTopic) return offset;
        const int recordLength = ReadShort(text + offset + 2);
        // A length that cannot carry the search on would loop or leave the bytes.
        if (recordLength < 4 || recordLength > length - offset) return -1;
        offset += recordLength;
    }
    return -1;
}

void SplitHelpRecord(const unsigned char* text, int length, int offset, WestringStore& lines,
                     std::vector<int>* links) {
    if (!text || offset < 0 || offset + 4 > length) return;
    const int recordLength = ReadShort(text + offset + 2);
    // Five is the header plus at least one byte of text.
    if (recordLength < 5 || recordLength > kMaxRecordLength || recordLength > length - offset) return;
    const int end = offset + recordLength;
    int start = offset + 4;
    std::vector<char> line;
    while (start < end) {
        int stop = start;
        while (stop < end && text[stop] != 0) stop++;
        int target = -1;
        int from = start;
        // A link line such as 0x01 "12" 0x01 "Keys" yields target 12 and the text "Keys". At most
        // five digits are read, which keeps number far from overflow. If the digits or the closing
        // 0x01 are missing, the line is kept whole as ordinary text.
        if (text[start] == 1) {
            int digit = start + 1;
            int number = 0;
            while (digit < stop && digit - start <= 5 && text[digit] >= '0' && text[digit] <= '9')
                number = number * 10 + (text[digit++] - '0');
            if (digit > start + 1 && digit < stop && text[digit] == 1) {
                target = number;
                from = digit + 1;
            }
        }
        // Pushed for ordinary lines too, so that links and lines share their indexes; HelpPage
        // relies on that.
        if (links) links->push_back(target);
        // A last line without its NUL ends with the record.
        line.assign(text + from, text + stop);
        line.push_back(0);
        lines.Push(new Westring(line.data(), kHelpCodePage));
        start = stop + 1;
    }
}

// The current help text is replaced only after the read has succeeded, so a failed load leaves the
// previous one usable.
int LoadHelpFileFrom(const wchar_t* path) {
    StdFile file;
    int error = file.Open(path, SF_READ | SF_REGULAR);
    if (error != 0) return error;
    const int64_t size = file.GetSize();
    // The limit of 64 MiB also keeps the later casts to int within range.
    if (size < 0 || size > (1 << 26)) return EFBIG;
    // An empty file still gets one byte, so HelpText is not null and the file counts as loaded.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size > 0 ? size : 1]);
    int count = 0;
    error = size > 0 ? file.Read(buffer.get(), static_cast<int>(size), &count) : 0;
    if (error != 0 && error != -1) return error;
    // Frees the previous buffer, so HelpText is pointed at the new one at once.
    helpBuffer = std::move(buffer);
    HelpText = helpBuffer.get();
    HelpTextLength = count;
    return 0;
}

void LoadHelpFile() {
    // The error is dropped: if nothing was loaded before, HelpText stays null and ShowHelpPage
    // reports it when help is asked for.
    LoadHelpFileFrom(GetProgramFilePath(HelpFile, 0).Data());
}

namespace {

void ShowHelpPage(int topic, bool fromIndex) {
    if (!HelpText) {
        ShowMessageBox(Westring(L"Help not loaded"), L"", 0);
        return;
    }
    if (openPages >= kMaxOpenPages) return;
    WestringStore lines;
    std::vector<int> links;
    // If no record is found, the offset is -1, nothing is split and the page comes up blank.
    SplitHelpRecord(HelpText, HelpTextLength, FindHelpRecord(HelpText, HelpTextLength, topic), lines, &links);
    if (!Console) return;
    const int cursorSize = Console->CursorSize();
    Console->SetCursorSize(0);
    openPages++;
    {
        HelpPage page(topic, lines, links, fromIndex);
        page.Run();
    }
    openPages--;
    Console->SetCursorSize(cursorSize);
}

}  // namespace

void ShowHelp(int topic) {
    ShowHelpPage(topic, false);
}
