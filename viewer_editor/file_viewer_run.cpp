#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "console/console.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/code_page.h"
#include "foundation/data_stretches.h"
#include "foundation/dir_search.h"
#include "foundation/file_system.h"
#include "foundation/paths.h"
#include "foundation/regular_file.h"
#include "foundation/threads.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_navigate.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/file_viewer.h"
#include "viewer_editor/format_select_dialog.h"
#include "viewer_editor/scan_break.h"
#include "viewer_editor/search_text.h"
#include "viewer_editor/translation_code_page.h"
#include "viewer_editor/viewer_editor_hooks.h"

namespace {

// Follow mode looks for growth this often: a line appended must be on the screen within 200 ms,
// and the look, the page drawn and the screen handed on all take their share of that.
constexpr int kFollowPollMs = 50;

const KeyCode kAltUp = 0x10098;
const KeyCode kAltDown = 0x100A0;

// The scan codes of automatic scrolling by a signed step -8..8 (0x10000 added).
const int AutoScrollKeys[17] = {0x73, 0, 0, 0, 0x4B, 0, 0x49, 0x48, 0, 0x50, 0x51, 0, 0x4D, 0, 0, 0, 0x74};

KeyCode AutoScrollKey(int step) {
    const int code = AutoScrollKeys[step + 8];
    return code ? 0x10000 + code : 0;
}

// Files that are not regular (a FIFO, a device, a directory) are refused: reading one could block
// for ever or never end. Answers 0 or an errno value; notRegular is set for the refused kinds.
int CheckRegularFile(const Westring& name, bool& notRegular) {
    int fd;
    const int error = OpenRegularFile(name.ToUtf8().Data(), fd);
    notRegular = error == ENXIO;  // a FIFO, device or socket: never opened for reading here
    if (error == 0) close(fd);
    return notRegular ? 0 : error;
}

bool FileExists(const Westring& path) {
    struct stat st;
    return stat(path.ToUtf8().Data(), &st) == 0;
}

void Message(const Westring& text) {
    if (CFileViewer::messageSink)
        CFileViewer::messageSink(text);
    else
        ShowMessageBox(text, L"", MB_OK);
}

}  // namespace

void (*CFileViewer::messageSink)(const Westring& text) = nullptr;
KeyCode (*CFileViewer::readEvent)(MouseEvent* mouse, int timeoutMs) = ReadKey;

uint64_t ParseHexOffset(const wchar_t* text) {
    uint64_t value = 0;
    for (const wchar_t* p = text; *p; p++) {
        int digit;
        if (*p >= L'0' && *p <= L'9')
            digit = *p - L'0';
        else if (*p >= L'a' && *p <= L'f')
            digit = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'F')
            digit = *p - L'A' + 10;
        else
            break;
        value = value << 4 | static_cast<uint64_t>(digit);
    }
    return value;
}

void CFileViewer::SwitchWrap() {
    if (hex) return;
    ViewerWrap = !ViewerWrap;
    labels[1] = ViewerWrap ? "2Unwrap" : "2Wrap";
    shift = 0;
    if (followNotice) followNotice->SetHidden(true);
    if (viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar(labels);
    if (followNotice) followNotice->SetHidden(false);
    if (top > DataStart()) top = NextLineStart(PrevLineStart(top));
    topWrapOffset = 0;
    Redraw();
}

void CFileViewer::SwitchHex() {
    hex = !hex;
    if (!hex && top > DataStart()) {
        const int before = GetByte(top - 1);
        if (before != '\r' && before != '\n') {
            const int64_t start = PrevLineStart(top);
            LoadTopLine(start);
        }
    }
    topWrapOffset = 0;
    labels[3] = hex ? "4ASCII" : "4Hex";
    if (viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar(labels);
    if (!ViewerWrap) {
        // Leaving either mode with wrapping off turns wrapping on, as F2 would.
        ViewerWrap = true;
        labels[1] = "2Unwrap";
        shift = 0;
        if (followNotice) followNotice->SetHidden(true);
        if (viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar(labels);
        if (followNotice) followNotice->SetHidden(false);
        if (!hex && top > DataStart()) top = NextLineStart(PrevLineStart(top));
    }
    Redraw();
}

void CFileViewer::SwitchColouring() {
    if (highlighter.enabled) {
        highlighter.Disable();
    } else if (syntaxFile.Length() > 0) {
        highlighter.LoadForFile(syntaxFile, fileName.FileNamePart());
        checkpoints.Reset();
    }
    stackPosition = -1;
    Redraw();
}

void CFileViewer::StartFollow() {
    if (follow) return;
    follow = true;
    followNotice.reset(
        new Win(-1, ScreenRows - 1, 32, ScreenRows - 1, ScreenColours[COLOUR_ERRORS], -1, true));
    followNotice->WriteTextCentred(0, L"Follow Mode ON - ESC to cancel", ScreenColours[COLOUR_ERRORS]);
}

void CFileViewer::StopFollow() {
    follow = false;
    followNotice.reset();
}

void CFileViewer::GotoLine(int line) {
    BreakFlagScope scan;
    int64_t position = DataStart();
    for (int j = 1; j < line; j++) {
        const int64_t next = position >= Size() ? Size() : NextLineStart(position);
        if (next >= Size()) {
            Message(Westring(Estring::Format("Only %d lines in this file", j).Data()));
            return;
        }
        position = next;
        if ((j & 0xFFF) == 0 && ScanInterrupted()) return;
    }
    if (Size() == 0 && line > 1) {
        Message(Westring(L"Only 1 lines in this file"));
        return;
    }
    top = position;
    topWrapOffset = 0;
    Redraw();
    searchMark = -1;
}

void CFileViewer::GotoOffset(uint64_t offset) {
    BreakFlagScope scan;
    if (offset >= static_cast<uint64_t>(Size())) {
        Message(
            Westring(Estring::Format("Only %lld bytes in this file", static_cast<long long>(Size())).Data()));
        return;
    }
    const int64_t target = static_cast<int64_t>(offset);
    if (hex) {
        top = target;
        Redraw();
        return;
    }
    int64_t start = PrevLineStart(target);
    if (NextLineStart(start) == target) start = target;
    searchMark = start;
    ShowMatch(start, target - start, 1);
}

int64_t CFileViewer::SearchOnce(int64_t from, bool (*stop)(void*), void* context) {
    if (Encoding() == TE_CODEPAGE)
        return SearchText(*this, from, SearchPattern, SearchReverse, SearchCaseSensitive, SearchWholeWord,
                          CodePage(), stop, context);
    Westring text = SearchPattern;
    return Find(text, from, SearchCaseSensitive, SearchWholeWord, SearchReverse, stop, context);
}

bool CFileViewer::HolesCanMatch() const {
    // A hole reads as NULs; in UTF-16 and UTF-32 a NUL reads as a blank unless NULs are kept.
    const bool nulIsBlank = !KeepNul() && UnitSize() > 1;
    for (int i = 0; i < SearchPattern.Length(); i++) {
        const wchar_t c = SearchPattern[i];
        if (c != 0 && c != kNulChar && !(c == L' ' && nulIsBlank)) return false;
    }
    return true;
}

namespace {

// The stop test of a backward search held to the stretches above a floor: it stops, besides on
// Break and Esc, once the scan has left the floor behind (the block it reads lies wholly below it).
struct FloorStop {
    const CFileViewer* viewer;
    int64_t floor;
    bool reached;
};

bool StopBelowFloor(void* context) {
    auto* stop = static_cast<FloorStop*>(context);
    if (ScanStopTest(nullptr)) return true;
    const int64_t block = stop->viewer->FrontBlockStart();
    if (block >= 0 && block + CBlockFile::kBlockSize <= stop->floor) {
        stop->reached = true;
        return true;
    }
    return false;
}

}  // namespace

// The search from the position, over the stretches of the file where the pattern can lie: in a file
// with holes, the data between them (a text that NULs cannot match is not looked for in a hole).
int64_t CFileViewer::FindPattern(int64_t from) {
    const int fd = Descriptor();
    if (SearchPattern.Length() == 0 || !HasHoles(fd) || HolesCanMatch())
        return SearchOnce(from, ScanStopTest, nullptr);
    struct stat status;
    const int64_t size = fstat(fd, &status) == 0 ? std::max<int64_t>(status.st_size, Size()) : Size();
    // A match reaches into a hole by less than its length; a whole word looks one character further.
    const int64_t margin = 4 * static_cast<int64_t>(SearchPattern.Length()) + 16;
    int64_t start = 0, end = 0;
    if (!SearchReverse) {
        for (int64_t position = std::max<int64_t>(from, 0);
             NextDataStretch(fd, position, size, margin, start, end); position = end) {
            // The stretch's end is the file's for the search: it does not read on into the hole.
            SetEndLimit(end);
            const int64_t found = SearchOnce(std::max(from, start), ScanStopTest, nullptr);
            SetEndLimit(-1);
            if (found != -2) return found;
        }
        return -2;
    }
    std::vector<std::pair<int64_t, int64_t>> stretches;
    for (int64_t position = 0; position < from && NextDataStretch(fd, position, size, margin, start, end);
         position = end)
        stretches.emplace_back(start, end);
    for (auto stretch = stretches.rbegin(); stretch != stretches.rend(); ++stretch) {
        // The scan begins afresh at the stretch: no block of another place counts as its progress.
        FreeBlocks();
        FloorStop stop{this, stretch->first, false};
        const int64_t found = SearchOnce(std::min(from, stretch->second), StopBelowFloor, &stop);
        if (found >= 0 || (found == -1 && !stop.reached)) return found;
    }
    return -2;
}

bool CFileViewer::Search(int mode) {
    if (mode != 0) {
        Dialog dialog(-1, -3, 65, 7, ScreenColours[COLOUR_MESSAGES]);
        Westring text = SearchPattern;
        char caseSensitive = SearchCaseSensitive, reverse = SearchReverse, wholeWord = SearchWholeWord;
        dialog.AddStringField(1, 1, 1, &text, 40, -1, 5);
        dialog.AddPushButton(10, 4, 1, KEYCODE_ENTER, "_OK");
        dialog.AddPushButton(18, 4, 0, KEYCODE_ESC, "Cancel");
        dialog.AddCheckBox(43, 1, 1, &caseSensitive, "Case Sensitive", true);
        dialog.AddCheckBox(43, 2, 0, &reverse, "Reverse", true);
        dialog.AddCheckBox(43, 3, 0, &wholeWord, "Whole Word", true);
        dialog.AddStaticText(1, 0, "Search for:", ScreenColours[COLOUR_MESSAGES]);
        dialog.SetHotLetters("so", 2);
        dialog.SetDefault(1);
        const int code = dialog.Run();
        SearchCaseSensitive = caseSensitive;
        SearchReverse = reverse;
        SearchWholeWord = wholeWord;
        if (code != KEYCODE_ENTER) return false;
        SearchPattern = text;
    }
    if (SearchPattern.Length() == 0) return false;
    BreakFlagScope scan;
    if (searchMark < 0) {
        searchMark = SearchReverse ? (bottomStart >= 0 ? bottomStart : Size()) : top;
        if (searchMark == top) mode = 2;
    }
    if (mode != 2) {
        SetPosition(searchMark);
        if (SearchReverse) {
            ReadPrevChar();
        } else {
            for (int i = 0; i < SearchPattern.Length(); i++)
                if (ReadChar() == kEnd) break;
        }
        searchMark = std::max<int64_t>(Position(), DataStart());
    }
    int64_t found;
    {
        Win box(-1, 5, 16, 7, ScreenColours[COLOUR_MESSAGES], ScreenColours[COLOUR_MESSAGES], false);
        box.WriteTextCentred(0, L"Searching...", ScreenColours[COLOUR_MESSAGES]);
        found = FindPattern(searchMark);
    }
    if (found < 0) {
        if (found != -1) Message(Westring(L"String not found"));
        return false;
    }
    int64_t mark = PrevLineStart(found);
    if (NextLineStart(mark) == found) mark = found;
    searchMark = mark;
    ShowMatch(mark, found - mark, SearchPattern.Length());
    return true;
}

// One run of the viewer: the key loop over an open file.
struct ViewerRun {
    CFileViewer& v;
    int savedClock;

    KeyCode Loop();
    void MouseEvent(const ::MouseEvent& mouse, KeyCode& autoKey, int& autoDelay);
    // Acts on one key; answers the code that ends the run, or 0.
    KeyCode Act(KeyCode key, bool automatic, bool& moved);
};

KeyCode ViewerRun::Act(KeyCode key, bool automatic, bool& moved) {
    moved = true;
    // The command is a job that Break can stop; keys that open a dialog or run the help or the
    // editor take their scope once the dialog is done, so that a Break there stops nothing later.
    static const KeyCode modalKeys[] = {0x1003B, 0x10041, '/',     '?',     0x1002E,
                                        0x10012, 0x10026, 0x10018, 0x30057, 0x1006B};
    std::optional<BreakFlagScope> scan;
    if (std::find(std::begin(modalKeys), std::end(modalKeys), key) == std::end(modalKeys)) scan.emplace();
    // A file rewritten since the last key is shown afresh before the key acts on it. While more keys
    // wait (up to a bound) they act first: the change is looked at, and proved, once.
    constexpr int kMaxDeferredKeys = 32;
    if (CFileViewer::keysWaiting && CFileViewer::keysWaiting() && v.deferredKeys < kMaxDeferredKeys) {
        v.deferredKeys++;
    } else {
        v.deferredKeys = 0;
        if (v.NoteFileChange()) v.Redraw();
    }
    switch (key) {
        case 0x1003B:
            if (viewerEditorHooks.showHelp) viewerEditorHooks.showHelp(2);
            break;
        case 0x1003C:
            v.SwitchWrap();
            break;
        case KEYCODE_ESC:
            if (v.follow) {
                v.StopFollow();
                break;
            }
            return KEYCODE_ESC;
        case 0x1003D:
        case 0x10044:
            return KEYCODE_ESC;
        case 0x1003E:
            v.SwitchHex();
            break;
        case 0x10041:
            v.Search(1);
            break;
        case '/':
            SearchReverse = false;
            v.Search(1);
            break;
        case '?':
            SearchReverse = true;
            v.Search(1);
            break;
        case 0x3005A:
            v.Search(0);
            break;
        case 0x1006E:
            SearchReverse = !SearchReverse;
            v.Search(0);
            SearchReverse = !SearchReverse;
            break;
        case 0x10042:
        case 0x10047:
        case 0x10084:
            v.Home();
            break;
        case 0x10043:
        case 0x1004F:
        case 0x10076:
            v.End();
            break;
        case 0x10048:
            moved = v.ScrollUp();
            v.searchMark = -1;
            break;
        case 0x10050:
            moved = v.ScrollDown();
            v.searchMark = -1;
            break;
        case 0x10049: {
            const int64_t before = v.top;
            const int offset = v.topWrapOffset;
            v.PageUp();
            moved = v.top != before || v.topWrapOffset != offset;
            break;
        }
        case 0x10051:
        case ' ': {
            const int64_t before = v.top;
            const int offset = v.topWrapOffset;
            v.PageDown();
            moved = v.top != before || v.topWrapOffset != offset;
            break;
        }
        case 0x1004B:
            moved = v.Shift(-1, false);
            break;
        case 0x1004D:
            moved = v.Shift(+1, false);
            break;
        case 0x10073:
        case 0x40004:
        case 0x60004:
            moved = v.Shift(-1, !v.hex);
            break;
        case 0x10074:
        case 0x40006:
        case 0x60006:
            moved = v.Shift(+1, !v.hex);
            break;
        case 12:
            v.Redraw();
            break;
        case 0x1002E:
            if (EditTranslationCodePages() == 0) {
                TranslateCPIndex = 0;
                if (v.Encoding() != TE_CODEPAGE) v.ForgetLines();
                v.SetEncoding(TE_CODEPAGE);
                Act(0x10014, automatic, moved);
            }
            break;
        case 0x10012: {
            TextEncoding encoding = static_cast<TextEncoding>(v.Encoding());
            int codePage = v.CodePage();
            bool bom = v.HasBom();
            // Each dialog is gone before the page is drawn: its cells would cover the new page.
            bool chosen;
            {
                CFormatSelectDlg dialog("Select File Encoding", &encoding, &codePage, &bom, 0);
                chosen = dialog.Run() == KEYCODE_ENTER;
            }
            BreakFlagScope redrawScan;
            if (chosen) {
                v.SetEncoding(encoding);
                if (codePage > 0) v.SetCodePage(codePage);
                // What was learnt of the lines holds for the old encoding only.
                v.ForgetLines();
                v.top = std::max<int64_t>(v.top, v.DataStart());
                if (!v.hex && v.top > v.DataStart()) v.top = v.LineHolding(v.top);
                v.topWrapOffset = 0;
                v.ForgetColourStates();
            }
            v.Redraw();
            break;
        }
        case 0x10021:
            v.StartFollow();
            break;
        case 0x10023:
            v.SwitchColouring();
            break;
        case 0x10026: {
            int line = 0;
            bool chosen;
            {
                Dialog dialog(-1, -4, 27, 5, ScreenColours[COLOUR_MESSAGES]);
                dialog.WriteTextCentred8(-1, " Goto Line ", ScreenColours[COLOUR_MESSAGES]);
                dialog.AddIntegerField(16, 1, 1, &line, 8, false, 13);
                dialog.AddStaticText(1, 1, "Line to go to:", ScreenColours[COLOUR_MESSAGES]);
                chosen = dialog.Run() == KEYCODE_ENTER;
                if (chosen) dialog.StoreAll();
            }
            if (chosen) v.GotoLine(line);
            break;
        }
        case 0x10018: {
            Westring text;
            bool chosen;
            {
                Dialog dialog(-1, -4, 35, 5, ScreenColours[COLOUR_MESSAGES]);
                dialog.WriteTextCentred8(-1, " Goto Offset ", ScreenColours[COLOUR_MESSAGES]);
                dialog.AddStringField(20, 1, 1, &text, 12, 16, 13);
                dialog.AddStaticText(1, 1, "Offset to go to: 0x", ScreenColours[COLOUR_MESSAGES]);
                chosen = dialog.Run() == KEYCODE_ENTER;
            }
            if (chosen) v.GotoOffset(ParseHexOffset(text.Trim().Data()));
            break;
        }
        case 0x10014:
            if (v.Encoding() == TE_CODEPAGE) {
                NextTranslationCodePage(&TranslationCodePage);
                v.SetCodePage(TranslationCodePage ? TranslationCodePage : GetTextCodePage());
                v.ForgetColourStates();
                v.Redraw();
            }
            break;
        case 0x30057:
        case 0x1006B: {
            const int64_t position = v.top;
            v.StopFollow();
            v.Close();
            v.closedByEditor = true;
            if (viewerEditorHooks.editFile) viewerEditorHooks.editFile(v.fileName.Data(), position, 0);
            return -2;  // the run ends as with Esc, the file already closed
        }
        case kAltUp:
        case kAltDown:
            return key;
        default:
            if (key >= 0x10078 && key <= 0x1007F) {
                TabWidth = key - 0x10077;
                v.Redraw();
            } else {
                moved = false;
            }
            break;
    }
    (void)automatic;
    return 0;
}

void ViewerRun::MouseEvent(const ::MouseEvent& mouse, KeyCode& autoKey, int& autoDelay) {
    autoKey = 0;
    if (mouse.kind == ::MouseEvent::Wheel) {
        for (int i = 0; i < 3; i++) {
            if (mouse.step < 0 ? !v.ScrollDown() : !v.ScrollUp()) break;
        }
        return;
    }
    const bool left = mouse.kind == ::MouseEvent::LeftPress || mouse.kind == ::MouseEvent::LeftDrag ||
                      mouse.kind == ::MouseEvent::LeftDoubleClick;
    const bool right = mouse.kind == ::MouseEvent::RightPress || mouse.kind == ::MouseEvent::RightDrag;
    if (!left && !right) return;
    const int rows = ScreenRows, columns = ScreenColumns;
    int step = 0;
    if (mouse.row >= rows * 2 / 3)
        step = 1;
    else if (mouse.row < rows / 3)
        step = -1;
    else if (mouse.column < columns / 3)
        step = -4;
    else if (mouse.column >= columns * 2 / 3)
        step = 4;
    if (step == 0) return;
    if (right) step *= 2;
    autoKey = AutoScrollKey(step);
    autoDelay = right && mouse.kind == ::MouseEvent::RightPress ? 200 : 0;
}

KeyCode ViewerRun::Loop() {
    KeyCode pressedLabel = 0;
    KeyCode autoKey = 0;
    int autoDelay = 0;  // the extra wait before the second automatic step
    int autoSteps = 0;
    for (;;) {
        // What the next change is compared with: the bytes the page shown was computed from.
        if (v.IsOpen()) v.NoteShownPlace();
        v.DrawStatusLine();
        if (Console) Console->SetCursorSize(0);
        ::MouseEvent mouse;
        KeyCode key;
        if (autoKey) {
            key = CFileViewer::readEvent(&mouse, std::max(0, ScrollDelay) + (autoSteps == 1 ? autoDelay : 0));
            if (key == 0) {
                bool moved = true;
                const KeyCode end = Act(autoKey, true, moved);
                if (end) return end;
                if (!moved) autoKey = 0;
                autoSteps++;
                continue;
            }
            autoKey = 0;
        } else {
            key = CFileViewer::readEvent(&mouse, v.follow ? kFollowPollMs : -1);
            if (key == 0 && v.follow) {
                v.FollowTick();
                continue;
            }
        }
        if (key == KEYCODE_SHIFTSTATE || key == 0) continue;
        if (key == KEYCODE_MOUSE) {
            if (mouse.row == ScreenRows - 1 && viewerEditorHooks.keyBarClickToKey) {
                if (mouse.kind == ::MouseEvent::LeftPress || mouse.kind == ::MouseEvent::RightPress) {
                    pressedLabel = viewerEditorHooks.keyBarClickToKey(mouse);
                    continue;
                }
                if (mouse.kind == ::MouseEvent::LeftRelease || mouse.kind == ::MouseEvent::RightRelease) {
                    KeyCode label = viewerEditorHooks.keyBarClickToKey(mouse);
                    const bool same = label == pressedLabel && label != 0;
                    pressedLabel = 0;
                    if (!same) continue;
                    if ((mouse.state & kStateAlt) && label >= 0x10068 && label <= 0x10071)
                        label = label - 0x10068 + 0x30054;
                    bool moved = true;
                    const KeyCode end = Act(label, false, moved);
                    if (end) return end;
                    continue;
                }
            }
            pressedLabel = 0;
            MouseEvent(mouse, autoKey, autoDelay);
            autoSteps = 0;
            continue;
        }
        bool moved = true;
        const KeyCode end = Act(key, false, moved);
        if (end) return end;
    }
}

bool CFileViewer::Start(const wchar_t* name, int64_t start) {
    closedByEditor = false;
    hex = false;
    searchMark = -1;
    top = 0;
    topWrapOffset = 0;
    shift = 0;
    topCells.SetLength(0);
    bottomCells.SetLength(0);
    ForgetLines();
    stackPosition = -1;
    follow = false;
    hexTableCodePage = -1;
    SetEncoding(TE_UNKNOWN);
    SetKeepNul(false);

    Westring path(name);
    CanonicalisePath(path, nullptr);
    bool notRegular = false;
    int error = CheckRegularFile(path, notRegular);
    if (error == 0 && notRegular) {
        ShowMessageBox(Westring(L"Not a regular file"), path.Data(), MB_OK);
        return false;
    }
    // Regular again at the open: the name may have been swapped for a FIFO since the look.
    if (error == 0) error = Open(path.Data(), SF_READ | SF_REGULAR);
    if (error != 0) {
        ShowMessageBox(ErrorText(error), path.Data(), MB_OK);
        return false;
    }
    if (Encoding() == TE_UNKNOWN) DetectEncoding();
    keyStamp = CurrentStamp();

    syntaxFile = Westring();
    if (viewerEditorHooks.syntaxFilePath) {
        syntaxFile = viewerEditorHooks.syntaxFilePath(0);
        if (!FileExists(syntaxFile)) syntaxFile = viewerEditorHooks.syntaxFilePath(1);
    }
    if (syntaxFile.Length() > 0)
        highlighter.LoadForFile(syntaxFile, path.FileNamePart());
    else
        highlighter.Disable();
    ForgetColourStates();

    savedClock = Clock;
    Clock = 0;
    if (viewerEditorHooks.removeClock) viewerEditorHooks.removeClock();
    SetFollow(true);
    width = ScreenColumns;
    height = ScreenRows - 2;
    window.reset(
        new Win(0, 0, ScreenColumns - 1, ScreenRows - 1, ScreenColours[COLOUR_FILE_VIEWER], -1, true));
    window->SetOrigin(0, 1);
    static const char* const startLabels[10] = {"1Help", "2UnWrap", "3",     "4Hex", "5",
                                                "6",     "7Search", "8Home", "9End", "10Quit"};
    for (int i = 0; i < 10; i++) labels[i] = startLabels[i];
    if (!ViewerWrap) labels[1] = "2Wrap";
    if (viewerEditorHooks.drawKeyBar) viewerEditorHooks.drawKeyBar(labels);

    fileName = path;
    BreakFlagScope scan;
    const int defaultCodePage = TranslationCodePage ? TranslationCodePage : GetTextCodePage();
    if (Encoding() == TE_CODEPAGE || CodePage() == 0) SetCodePage(defaultCodePage);

    int64_t stored = -1;
    int editorLine = -1, encoding = TE_UNKNOWN, codePage = 0;
    const bool given = start >= 0;
    if (ReadViewerStatus(fileName, stored, editorLine, encoding, codePage, Descriptor())) {
        if (!given) start = stored;
        if (encoding != TE_UNKNOWN) {
            SetEncoding(encoding);
            if (encoding == TE_CODEPAGE && codePage > 0) SetCodePage(codePage);
        }
    }
    if (start >= 0 && start < Size()) {
        int64_t lineStart = PrevLineStart(start);
        if (NextLineStart(lineStart) == start) lineStart = start;
        top = lineStart;
        searchMark = top;
        if (given) {
            ShowMatch(top, start - top, SearchPattern.Length());
        } else {
            // The stored position is the top row's: inside a wrapped line, that row comes back.
            if (ViewerWrap && start > top) {
                // The row of the character's last cell: the position stored is that of the first
                // character reaching into the row, and a tab may begin on the row above.
                SetPosition(start);
                const bool read = ReadChar() != kEnd;
                const int column = read ? std::max(0, ColumnAt(top, Position()) - 1) : ColumnAt(top, start);
                topWrapOffset = column - column % width;
            }
            Redraw();
        }
    } else if (start < 0 && editorLine >= 0) {
        int64_t position = DataStart();
        for (int i = 0; i < editorLine && position < Size(); i++) {
            position = NextLineStart(position);
            if ((i & 0xFFF) == 0xFFF && ScanInterrupted()) break;
        }
        top = position < Size() ? position : DataStart();
        Redraw();
    } else {
        top = DataStart();
        Redraw();
    }
    TakeProbes();
    return true;
}

KeyCode CFileViewer::HandleKey(KeyCode key) {
    ViewerRun run{*this, savedClock};
    bool moved = true;
    const KeyCode answer = run.Act(key, false, moved);
    if (IsOpen()) NoteShownPlace();
    return answer;
}

void CFileViewer::Finish() {
    StopFollow();
    // Of the file shown, which need not be the one the name leads to now.
    StoreViewerStatus(fileName, TopRowPosition(), Encoding(), CodePage(), IsOpen() ? Descriptor() : -1);
    ForgetColourStates();
    Clock = savedClock;
    if (!closedByEditor) Close();
    closedByEditor = false;
    window.reset();
}

int CFileViewer::Run(const wchar_t* name, int64_t start) {
    if (!Start(name, start)) return KEYCODE_ESC;
    ViewerRun run{*this, savedClock};
    KeyCode answer = run.Loop();
    if (answer == -2) answer = KEYCODE_ESC;
    Finish();
    return answer;
}

void CFileViewer::FollowTick() {
    FollowStep();
    if (IsOpen()) NoteShownPlace();
}

void CFileViewer::FollowStep() {
    BreakFlagScope scan;
    // The name led to nothing readable at an earlier tick: it is tried again at each one.
    if (!IsOpen()) {
        if (ReopenByName()) {
            End();
            Redraw();
        }
        return;
    }
    // Another regular file under the name (the followed one removed or renamed away, a new one made):
    // that one is followed from now on.
    if (NameLeadsToAnotherFile()) {
        reopenEncoding = Encoding();
        reopenCodePage = CodePage();
        Close();
        if (ReopenByName()) {
            End();
            Redraw();
        }
        return;
    }
    const int64_t before = Size();
    if (!NoteFileChange()) {
        if (Grew() || drawnSize < Size()) End();
        return;
    }
    if (Size() < before) {
        // Shrunk (rewritten or cut): the file is opened again, its encoding read afresh.
        reopenEncoding = Encoding();
        reopenCodePage = CodePage();
        Close();
        if (!ReopenByName()) return;
    }
    End();
    Redraw();
}

bool CFileViewer::NameLeadsToAnotherFile() {
    struct stat named, opened;
    if (stat(fileName.ToUtf8().Data(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
    if (fstat(Descriptor(), &opened) != 0) return false;
    return named.st_dev != opened.st_dev || named.st_ino != opened.st_ino;
}

// The regular-file open of the name: a FIFO, a directory or a device in the file's place is not
// opened (and never waited for); the next tick tries again.
bool CFileViewer::ReopenByName() {
    SetEncoding(reopenEncoding);
    if (Open(fileName.Data(), SF_READ | SF_REGULAR) != 0) return false;
    keyStamp = CurrentStamp();
    SetEncoding(reopenEncoding);
    SetCodePage(reopenCodePage);
    SetFollow(true);
    ForgetLines();
    ForgetColourStates();
    top = DataStart();
    topWrapOffset = 0;
    drawnSize = 0;
    TakeProbes();
    return true;
}

void ViewFile(const wchar_t* name, int64_t start) {
    CFileViewer viewer;
    viewer.Run(name, start);
}

namespace {

// The editor opened from the viewer (F4) by way of the viewer's hook: while the viewer steps through
// a panel whose files are checked, the file is checked right before the editor opens it too.
struct CheckedEdit {
    bool (*stillFound)(const entry& item, void* context);
    void* context;
    const entry* item;
    void (*edit)(const wchar_t* name, int64_t position, int length);
    CheckedEdit* outer;
};
CheckedEdit* checkedEdit = nullptr;

void EditIfStillFound(const wchar_t* name, int64_t position, int length) {
    const CheckedEdit& current = *checkedEdit;
    if (current.item && !current.stillFound(*current.item, current.context)) return;
    if (current.edit) current.edit(name, position, length);
}

class CheckedEditScope {
public:
    CheckedEditScope(bool (*stillFound)(const entry&, void*), void* context)
        : check_{stillFound, context, nullptr, viewerEditorHooks.editFile, checkedEdit} {
        if (!stillFound) return;
        checkedEdit = &check_;
        viewerEditorHooks.editFile = EditIfStillFound;
    }
    ~CheckedEditScope() {
        if (!check_.stillFound) return;
        viewerEditorHooks.editFile = check_.edit;
        checkedEdit = check_.outer;
    }
    CheckedEditScope(const CheckedEditScope&) = delete;
    CheckedEditScope& operator=(const CheckedEditScope&) = delete;
    void Viewing(const entry* item) { check_.item = item; }

private:
    CheckedEdit check_;
};

}  // namespace

void ViewPanelFiles(TPanel& panel, bool (*stillFound)(const entry& item, void* context), void* context) {
    if (panel.count <= 0) return;
    CFileViewer viewer;
    CheckedEditScope editScope(stillFound, context);
    int index = panel.CurrentIndex();
    int shown = -1;  // the entry viewed last
    const Westring directory = GetPanelDir(panel);
    for (;;) {
        if (index < 0 || index >= panel.count) break;
        entry* item = panel.entries[index];
        Westring path(item->name);
        const bool member = panel.archive != nullptr;
        if (member) {
            // A member of an archive is viewed from its extracted copy; none, no viewing.
            if (!viewerEditorHooks.extractArchiveMember) break;
            path = viewerEditorHooks.extractArchiveMember(panel, item->name);
            if (path.Length() == 0) break;
        } else {
            CanonicalisePath(path, directory.Data());
        }
        // Each step is checked as the first was: a file that is no longer the one found is not
        // opened, and the viewer goes back to the one it showed.
        if (stillFound && !stillFound(*item, context)) {
            if (shown < 0 || shown == index) break;
            index = shown;
            shown = -1;  // checked again before it is opened again
            continue;
        }
        shown = index;
        editScope.Viewing(item);
        // A file-find result starts at its first match.
        const KeyCode key = viewer.Run(path.Data(), item->matchCount >= 0 ? item->matchCount : -1);
        CDirSearch search;
        entry* found = nullptr;
        // Checked entries (results) keep the status they were found with: the path may lead
        // elsewhere by now.
        if (!member && !stillFound && FindFirst(search, path.Data(), FIND_HIDDEN, &found) == 0 && found) {
            item->size = found->size;
            item->time = found->time;
        }
        if (key != kAltUp && key != kAltDown) break;
        const int step = key == kAltUp ? -1 : 1;
        int next = index + step;
        while (next >= 0 && next < panel.count && (panel.entries[next]->flags & ENTRY_DIRECTORY))
            next += step;
        if (next < 0 || next >= panel.count) {
            Win box(-1, -2, 18, 5, ScreenColours[COLOUR_MESSAGES], ScreenColours[COLOUR_MESSAGES], false);
            box.WriteTextCentred(1, L"No more files", ScreenColours[COLOUR_MESSAGES]);
            SleepMs(500);
            continue;
        }
        index = next;
    }
    if (index >= 0 && index < panel.count) {
        if (index < panel.topIndex) panel.topIndex = index;
        panel.cursorRow = index - panel.topIndex;
        if (panel.window) {
            panel.redrawPending = true;
            MovePanelCursor(panel, 0);
        }
    }
}
