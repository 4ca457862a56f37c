/*
 * Lets the user pick a directory from a panel's tree, in a window with a list, the full path of
 * the current line and a search field. ShowDirectoryTree finds or scans the tree; TreeDialog then
 * lists its nodes as the lines of a private panel record, and Run repeats draw, read and act until
 * a choice or a cancel. The lines point straight at nodes of the shared tree. Expanding a node
 * here therefore outlasts the dialog, and the lines have to be freed before a rescan frees the
 * nodes.
 */
#include <algorithm>
#include <cwchar>
#include <memory>

#include "console/cell_string.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/format.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/tree.h"

namespace {

// Longest search text; the field fills columns 9 to 28 of the bottom row, clear of the hint at
// column 39.
constexpr int kSearchRoom = 20;
constexpr KeyCode kGreyPlus = 0x40002B;
constexpr KeyCode kGreyMinus = 0x40002D;
constexpr KeyCode kCtrlGreyPlus = 0x10090;
constexpr KeyCode kCtrlGreyMinus = 0x1008E;
constexpr KeyCode kCtrlR = 0x12;

// The dialog's own panel record: lines of the tree it borrows (never owns).
class TreeDialog {
public:
    TreeDialog(CTree& tree, int width) : tree_(tree), width_(width) {
        lines_.tree = &tree;
        lines_.displayMode = width == 70 ? kModeTreeDialog : kModeTree;
        // The window built in Run has ScreenRows - 7 rows inside its frame, and the rule, the path
        // and the search field take 3 of them. With 25 screen rows the list gets 15.
        rows_ = std::max(1, ScreenRows - 10);
    }
    ~TreeDialog() {
        FreePanelEntries(lines_);
        lines_.count = 0;
        delete[] lines_.entries;  // a panel record leaves its array to its owner
        lines_.entries = nullptr;
        lines_.tree = nullptr;  // borrowed
    }

    // Sets result only when it answers true; every way of cancelling leaves it as it was.
    bool Run(const wchar_t* startPath, Westring& result);

private:
    int Current() const { return lines_.CurrentIndex(); }
    // Null when the cursor is on no line, as in an empty list.
    TREENODE* CurrentNode() const {
        return Current() < lines_.count ? lines_.entries[Current()]->treeNode : nullptr;
    }
    // Cursor on line index, scrolling the view as little as needed.
    void MoveTo(int index);
    // lines_ is both the view and the source, since the record carries the tree itself.
    void Show(TREENODE* node) { ShowTreeNodeInPanel(lines_, lines_, node, rows_); }
    // Lines built again after an expansion changed; the cursor keeps its node when it is still listed.
    void Refill();
    void Draw();
    bool Search(TREENODE* after);
    int LineAt(const MouseEvent& mouse) const;

    CTree& tree_;
    TPanel lines_;
    int width_;
    int rows_;
    Westring search_;
    std::unique_ptr<Win> window_;
};

void TreeDialog::MoveTo(int index) {
    if (lines_.count <= 0) {
        lines_.topIndex = lines_.cursorRow = 0;
        return;
    }
    index = std::clamp(index, 0, lines_.count - 1);
    if (index < lines_.topIndex) lines_.topIndex = index;
    if (index >= lines_.topIndex + rows_) lines_.topIndex = index - rows_ + 1;
    lines_.cursorRow = index - lines_.topIndex;
}

void TreeDialog::Refill() {
    // The node pointer outlives the refill, because only the lines are made anew. The line number
    // does not: lines above or below may come or go.
    TREENODE* keep = CurrentNode();
    const int top = lines_.topIndex;
    const int row = lines_.cursorRow;
    FillTreePanel(lines_, lines_);
    lines_.topIndex = top;
    lines_.cursorRow = row;
    int index = -1;
    for (int i = 0; i < lines_.count && keep != nullptr; ++i)
        if (lines_.entries[i]->treeNode == keep) index = i;
    MoveTo(index >= 0 ? index : Current());
}

void TreeDialog::Draw() {
    const ColourAttr menu = ScreenColours[COLOUR_MENU];
    const ColourAttr field = ScreenColours[COLOUR_COMMAND_LINE];
    Console->BeginUpdate();
    for (int row = 0; row < rows_; ++row) {
        const int index = lines_.topIndex + row;
        CellString cells;
        const ColourAttr colour = index == Current() ? field : menu;
        if (index < lines_.count)
            FormatPanelLineInMode(cells, lines_, index, colour, nullptr, lines_.displayMode);
        // Cut and then padded to the full width, so each row, also one past the last line, covers
        // what was drawn there before.
        cells = cells.Left(width_);
        while (cells.Length() < width_) cells.AppendCell(MakeCell(L' ', colour));
        window_->WriteCells(0, row, cells);
    }
    window_->WriteText(0, rows_, Westring::Repeat(0x2500, width_).Data(), menu);
    Westring path = GetTreeEntryPath(lines_, Current());
    ShortenPath(path, std::max(1, width_ - 2));
    window_->WriteText(0, rows_ + 1, (Westring(L" ") + path).AlignLeft(width_, L' ').Data(), menu);
    window_->WriteText(0, rows_ + 2, Westring::Repeat(L' ', width_).Data(), menu);
    window_->WriteText(1, rows_ + 2, L"Search:", menu);
    window_->WriteText(9, rows_ + 2, search_.AlignLeft(kSearchRoom, L' ').Data(), field);
    if (width_ == 70) window_->WriteText(39, rows_ + 2, L"Ctrl-Enter for next match", menu);
    window_->SetCursor(9 + search_.Length(), rows_ + 2);
    Console->EndUpdate();
}

// Looks through the tree's nodes, not the listed lines, and after itself counts as a match. A
// longer text that still fits the current node thus leaves the cursor there.
bool TreeDialog::Search(TREENODE* after) {
    TREENODE* found = FindNextNodeByPrefix(tree_.root, after, search_.Data());
    if (found == nullptr) return false;
    Show(found);
    return true;
}

// Expects window coordinates, so HitTest has to run on the event first. Answers -1 outside the
// list and on the blank rows below the last line.
int TreeDialog::LineAt(const MouseEvent& mouse) const {
    if (mouse.column < 0 || mouse.column >= width_ || mouse.row < 0 || mouse.row >= rows_) return -1;
    const int index = lines_.topIndex + mouse.row;
    return index < lines_.count ? index : -1;
}

bool TreeDialog::Run(const wchar_t* startPath, Westring& result) {
    FillTreePanel(lines_, lines_);
    if (TREENODE* start = FindTreeNode(tree_, startPath, false)) Show(start);
    const int colour = ScreenColours[COLOUR_MENU];
    window_ = std::make_unique<Win>(ScreenColumns - width_ - 6, 2, ScreenColumns - 5, ScreenRows - 4, colour,
                                    colour, false);
    window_->WriteTextCentred(-1, L" Directory Tree ", static_cast<ColourAttr>(colour));
    MouseEvent mouse;
    KeyCode pending = 0;
    for (;;) {
        Draw();
        // A pending key is one that the drag loop below read but did not handle; it goes first,
        // with its event already in mouse.
        KeyCode key = pending != 0 ? pending : ReadKey(&mouse, -1);
        pending = 0;
        const int current = Current();
        if (key == KEYCODE_ESC) return false;
        if (key == KEYCODE_ENTER) {
            if (lines_.count == 0) return false;
            result = GetTreeEntryPath(lines_, current);
            return true;
        }
        switch (key) {
            case '+':
            case kGreyPlus:
            case '-':
            case kGreyMinus:
                if (TREENODE* node = CurrentNode()) node->expanded = key == '+' || key == kGreyPlus;
                Refill();
                continue;
            case kCtrlGreyPlus:
            case kCtrlGreyMinus:
                SetSubtreeExpanded(CurrentNode(), key == kCtrlGreyPlus);
                Refill();
                continue;
            case KEYCODE_CTRL_ENTER:
                if (search_.Length() > 0 && lines_.count > 0) {
                    const int below = current + 1 < lines_.count ? current + 1 : 0;
                    Search(lines_.entries[below]->treeNode);
                }
                continue;
            case KEYCODE_BACKSPACE:
            case 8:
                if (search_.Length() > 0) search_ = search_.DropRight(1);
                continue;
            case KEYCODE_UP:
            case KEYCODE_DOWN:
                MoveTo(current + (key == KEYCODE_UP ? -1 : 1));
                // Moving the cursor ends the search, so the next character typed begins a new
                // text.
                search_ = Westring();
                continue;
            case KEYCODE_PAGE_UP:
            case KEYCODE_PAGE_DOWN:
                MoveTo(current + (key == KEYCODE_PAGE_UP ? -rows_ : rows_));
                search_ = Westring();
                continue;
            case KEYCODE_HOME:
            case KEYCODE_END:
                MoveTo(key == KEYCODE_HOME ? 0 : lines_.count - 1);
                search_ = Westring();
                continue;
            case KEYCODE_ALT_UP:
            case KEYCODE_ALT_DOWN: {
                if (lines_.count == 0) continue;
                const int direction = key == KEYCODE_ALT_UP ? -1 : 1;
                // In these lines sizeSource holds the depth of the node. Deeper lines are passed
                // over, and a shallower one ends the walk because the parent's children end there.
                // With depths 1, 2, 2, 1, going down from the first line reaches the fourth, while
                // from the third line the cursor stays put.
                const int depth = lines_.entries[current]->sizeSource;
                for (int i = current + direction; i >= 0 && i < lines_.count; i += direction) {
                    const int lineDepth = lines_.entries[i]->sizeSource;
                    if (lineDepth < depth) break;
                    if (lineDepth == depth) {
                        MoveTo(i);
                        break;
                    }
                }
                continue;
            }
            case kCtrlR: {
                if (tree_.ownedByPanel) continue;  // an archive's tree comes from the archive
                // Kept as text, since the scan replaces the nodes; the path is looked up again in
                // the new tree.
                const Westring keep = GetTreeEntryPath(lines_, current);
                const int top = lines_.topIndex;
                const int row = lines_.cursorRow;
                FreePanelEntries(lines_);  // the lines point at nodes the scan frees
                lines_.count = 0;
                const bool done = RescanTreeAndViews(tree_);
                // After a stopped scan the tree has no root and there is nothing to list, so the
                // dialog closes as cancelled.
                if (!done || tree_.root == nullptr) return false;
                FillTreePanel(lines_, lines_);
                lines_.topIndex = top;
                lines_.cursorRow = row;
                if (TREENODE* node = FindTreeNode(tree_, keep.Data(), false))
                    Show(node);
                else
                    MoveTo(top + row);
                continue;
            }
            case KEYCODE_MOUSE:
                // The one case that leaves the switch for the mouse part below; the others return
                // or go on with the loop.
                break;
            default:
                // Codes from 0x10000 up, such as kGreyPlus, are keys without a character.
                if (key >= 0x20 && key < 0x10000 && key != 0x7F) {
                    if (search_.Length() >= kSearchRoom) continue;
                    search_ += static_cast<wchar_t>(key);
                    // A character that leads to no match is taken back: if "src" matches and
                    // "srcx" does not, the field still shows "src".
                    if (lines_.count == 0 || !Search(lines_.entries[current]->treeNode))
                        search_ = search_.DropRight(1);
                }
                continue;
        }
        // The mouse.
        const bool inside = window_->HitTest(&mouse);
        const int line = LineAt(mouse);
        switch (mouse.kind) {
            case MouseEvent::LeftPress:
                if (line >= 0) MoveTo(line);
                break;
            case MouseEvent::LeftDoubleClick:
                if (line >= 0) {
                    MoveTo(line);
                    result = GetTreeEntryPath(lines_, line);
                    return true;
                }
                break;
            case MouseEvent::RightRelease:
                // The right button chooses the line under the cursor, wherever the pointer is.
                if (lines_.count == 0) return false;
                result = GetTreeEntryPath(lines_, Current());
                return true;
            case MouseEvent::LeftRelease:
                if (!inside) return false;
                break;
            case MouseEvent::LeftDrag: {
                if (line >= 0) {
                    MoveTo(line);
                    break;
                }
                // The pointer is beside the list or on a blank row, so there is no direction to
                // scroll in.
                if (mouse.row >= 0 && mouse.row < rows_) break;
                // Above or below the list: one line per step until the button is let go or the
                // pointer comes back.
                const int direction = mouse.row < 0 ? -1 : 1;
                for (;;) {
                    MoveTo(Current() + direction);
                    // Run's own Draw is not reached while this loop scrolls.
                    Draw();
                    MouseEvent next;
                    KeyCode step = ReadKey(&next, std::max(1, static_cast<int>(ScrollDelay)));
                    // No input came within the delay, so the list scrolls one more line.
                    if (step == 0) continue;
                    if (step == KEYCODE_MOUSE && next.kind == MouseEvent::LeftDrag) {
                        // Tested on a copy, because next may be handed to the outer loop, which
                        // runs HitTest on it itself.
                        MouseEvent probe = next;
                        window_->HitTest(&probe);
                        if ((direction < 0 && probe.row < 0) || (direction > 0 && probe.row >= rows_))
                            continue;
                    }
                    mouse = next;
                    pending = step;
                    break;
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace

bool ShowDirectoryTree(TPanel& panel, Westring& result, int width) {
    if (Console == nullptr) return false;
    // The panel's own tree comes first, an archive's included; otherwise the set supplies the one
    // for this drive and serial.
    CTree* tree = panel.tree != nullptr ? panel.tree : GetTree(TreeSet(), panel.path[0], panel.volumeSerial);
    if (tree->root == nullptr) {
        // A tree owned by a panel is not scanned from the file system, so without a root it cannot
        // be shown.
        if (tree->ownedByPanel || !RescanTreeAndViews(*tree) || tree->root == nullptr) return false;
    }
    if (!tree->valid) {
        tree->valid = true;
        SaveTree(*tree);
    }
    bool chosen;
    {
        // The inner block ends the dialog, closing its window and freeing its lines, before the
        // Tree views are filled. They are filled after a cancel too, since expansions were made in
        // the nodes themselves.
        TreeDialog dialog(*tree, width);
        chosen = dialog.Run(panel.path, result);
    }
    // Expansions made in the dialog show in a Tree view as well.
    RefillTreeViews(tree);
    return chosen;
}
