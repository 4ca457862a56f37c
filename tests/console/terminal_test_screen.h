/*
 * Lets tests run a CAnsiTerminal against a screen held in memory. Bytes given to
 * TerminalOnModel::Write go to the terminal, which calls TestScreen, and that changes the
 * ScreenModel the test then inspects. Requests with coordinates are checked against the model's
 * current size before they touch its cells, so a bad one is recorded as a failure instead of
 * corrupting memory. The model has to exist before the terminal and be destroyed after it, as
 * TestScreen holds only a pointer to it.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "console/ansi_terminal.h"
#include "console/wide_cells.h"

// A plain cell grid behind the terminal's screen interface. Every rectangle the terminal hands
// over is checked: one outside the screen is a test failure and is not carried out.
struct ScreenModel {
    ScreenModel(int columns, int rows)
        : columns(columns), rows(rows), cells(columns * rows, Cell{' ', 0x07}) {}

    int columns, rows;
    // Stored row by row, so its size must stay columns * rows; Resize changes the three together.
    std::vector<Cell> cells;
    int cursorX = 0, cursorY = 0, cursorSize = 15;
    bool scrollBackEnabled = true;
    std::vector<std::vector<Cell>> scrollBack;
    // Keeps its own size because the screen may be resized before the picture is restored.
    struct Picture {
        int columns, rows;
        std::vector<Cell> cells;
    };
    std::vector<Picture> saved;  // the alternate screen's saved pictures
    int beeps = 0;
    // Counts the rejected calls, for tests that want the number besides the reported failure.
    int badCalls = 0;

    // Does no range check; callers must stay inside the grid. On 80 columns, x = 3 and y = 2 is
    // index 163.
    Cell& At(int x, int y) { return cells[y * columns + x]; }
    // Blanks the whole grid instead of keeping its content, and pulls the cursor inside. A cursor
    // waiting one beyond the last column also moves back onto it. Scroll-back and saved pictures
    // are left alone.
    void Resize(int newColumns, int newRows) {
        columns = newColumns;
        rows = newRows;
        cells.assign(columns * rows, Cell{' ', 0x07});
        cursorX = std::min(cursorX, columns - 1);
        cursorY = std::min(cursorY, rows - 1);
    }

    // The row's characters as UTF-8 with trailing blanks removed; an undecodable byte shows as U+FFFD.
    // As a terminal's own capture: a wide character's second cell adds nothing, a combined cell
    // shows its whole sequence.
    std::string Text(int y) {
        return RowText(std::vector<Cell>(cells.begin() + y * columns, cells.begin() + (y + 1) * columns));
    }
    // Every wide character has its second cell and every second cell its first one.
    std::string WideCellsFault() {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x) {
                // The width of a combined cell is that of its base character. A screen of one
                // column has no room for a second cell, so nothing counts as wide there.
                const bool wide = !IsWideTail(At(x, y).character) && columns > 1 &&
                                  CharacterCells(BaseCharacter(At(x, y).character)) == 2;
                // False in the last column, so a wide character placed there is reported.
                const bool tailNext = x + 1 < columns && IsWideTail(At(x + 1, y).character);
                // One comparison catches both faults. For a second cell standing alone, the
                // reported column is that of the cell before it.
                if (wide != tailNext)
                    return "row " + std::to_string(y) + " column " + std::to_string(x) +
                           (wide ? ": a wide character without its second cell" : ": a second cell alone");
            }
        return "";
    }
    // Drops only the empty rows at the bottom; those between texts stay, so an index in the result
    // is still the screen row.
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (int y = 0; y < rows; ++y) texts.push_back(Text(y));
        while (!texts.empty() && texts.back().empty()) texts.pop_back();
        return texts;
    }
    // Static and independent of the grid, so it also serves for rows taken from scrollBack.
    static std::string RowText(const std::vector<Cell>& row) {
        std::string text;
        for (const Cell& cell : row) {
            if (IsWideTail(cell.character)) continue;
            if (!IsCombinedCell(cell.character)) {
                AppendUtf8(text, cell.character);
                continue;
            }
            for (char32_t c : CombinedSequence(cell.character)) AppendUtf8(text, c);
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    static void AppendUtf8(std::string& out, uint32_t c) {
        // Surrogates and values above 0x10FFFF have no valid UTF-8 form, so they become the
        // replacement character before the length is chosen.
        if (c >= 0xFFFFFF00u || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // ADD_FAILURE does not stop the test, so callers must look at the result and skip the
    // operation themselves.
    bool Check(bool ok, const char* what) {
        if (!ok) {
            ++badCalls;
            ADD_FAILURE() << "terminal asked for " << what << " outside the screen";
        }
        return ok;
    }
    // An empty rectangle is refused as well. On 80 columns, x = 79 with a width of 1 fits and a
    // width of 2 does not.
    bool InRect(int x, int y, int w, int h) {
        return x >= 0 && y >= 0 && w >= 1 && h >= 1 && x + w <= columns && y + h <= rows;
    }
};

class TestScreen : public AnsiTerminalScreen {
public:
    explicit TestScreen(ScreenModel* model) : m_(model) {}

    void GetSize(int* columns, int* rows) override {
        *columns = m_->columns;
        *rows = m_->rows;
    }
    void GetCursorPos(int* column, int* row) override {
        *column = m_->cursorX;
        *row = m_->cursorY;
    }
    void SetCursorPos(int column, int row) override {
        // The cursor may stand one beyond the last column (a wrap pending), never further.
        if (m_->Check(column >= 0 && column <= m_->columns && row >= 0 && row < m_->rows, "a cursor")) {
            m_->cursorX = column;
            m_->cursorY = row;
        }
    }
    int GetCursorSize() override { return m_->cursorSize; }
    void SetCursorSize(int percent) override { m_->cursorSize = percent; }
    // The caller's buffer must have room for a full row of the current width.
    void ReadRow(int row, Cell* cells) override {
        if (!m_->Check(row >= 0 && row < m_->rows, "a row to read")) return;
        for (int x = 0; x < m_->columns; ++x) cells[x] = m_->At(x, row);
    }
    void WriteRow(int row, int first, int count, const Cell* cells) override {
        if (!m_->Check(m_->InRect(first, row, count, 1), "a row to write")) return;
        for (int i = 0; i < count; ++i) {
            // A NUL is reported but still stored, so the model shows what the terminal wrote.
            EXPECT_NE(cells[i].character, 0u) << "a NUL character written at column " << first + i;
            m_->At(first + i, row) = cells[i];
        }
    }
    void Fill(int x, int y, int width, int height, ColourAttr colour) override {
        if (!m_->Check(m_->InRect(x, y, width, height), "a fill")) return;
        for (int r = y; r < y + height; ++r)
            for (int c = x; c < x + width; ++c) m_->At(c, r) = Cell{' ', colour};
    }
    // Both bounds are inclusive. With top 2, bottom 5 and n 1, rows 3 to 5 move to 2 to 4 and row
    // 5 is blanked; n = 4 only blanks. Rows pushed out are not kept here, as scroll-back is filled
    // by PushScrollBackRow alone.
    void ScrollUp(int top, int bottom, int n, ColourAttr colour) override {
        if (!m_->Check(top >= 0 && bottom < m_->rows && top <= bottom && n >= 1 && n <= bottom - top + 1,
                       "a scroll up"))
            return;
        Cell* cells = m_->cells.data();
        const int w = m_->columns;
        std::copy(cells + (top + n) * w, cells + (bottom + 1) * w, cells + top * w);
        std::fill(cells + (bottom + 1 - n) * w, cells + (bottom + 1) * w, Cell{' ', colour});
    }
    void ScrollDown(int top, int bottom, int n, ColourAttr colour) override {
        if (!m_->Check(top >= 0 && bottom < m_->rows && top <= bottom && n >= 1 && n <= bottom - top + 1,
                       "a scroll down"))
            return;
        Cell* cells = m_->cells.data();
        const int w = m_->columns;
        // The target overlaps the end of the source, so copying has to run from the back; a
        // forward copy would overwrite rows not yet moved.
        std::copy_backward(cells + top * w, cells + (bottom + 1 - n) * w, cells + (bottom + 1) * w);
        std::fill(cells + top * w, cells + (top + n) * w, Cell{' ', colour});
    }
    bool ScrollBackEnabled() override { return m_->scrollBackEnabled; }
    void PushScrollBackRow(int row) override {
        if (!m_->Check(row >= 0 && row < m_->rows, "a scroll-back row")) return;
        // Stores a copy of the row as it is now, with its present width; later writes or resizes
        // do not alter it.
        m_->scrollBack.emplace_back(m_->cells.begin() + row * m_->columns,
                                    m_->cells.begin() + (row + 1) * m_->columns);
    }
    void EnterAlternateScreen(ColourAttr colour) override {
        // Pictures are stacked, so entering twice needs two leaves. Only cells and size are saved,
        // not the cursor.
        m_->saved.push_back({m_->columns, m_->rows, m_->cells});
        std::fill(m_->cells.begin(), m_->cells.end(), Cell{' ', colour});
    }
    void LeaveAlternateScreen() override {
        if (!m_->Check(!m_->saved.empty(), "leaving an alternate screen never entered")) return;
        // Like a window restoring what it covered: clipped to the screen as it is now.
        const ScreenModel::Picture& picture = m_->saved.back();
        // If the screen has grown since, cells outside the picture keep what the alternate screen
        // left there.
        for (int y = 0; y < std::min(picture.rows, m_->rows); ++y)
            for (int x = 0; x < std::min(picture.columns, m_->columns); ++x)
                m_->At(x, y) = picture.cells[y * picture.columns + x];
        m_->saved.pop_back();
    }
    void Beep() override { ++m_->beeps; }

private:
    // Not owned.
    ScreenModel* m_;
};

// A terminal on a model screen; the model outlives the terminal so that what the terminal's
// destruction does can be looked at.
struct TerminalOnModel {
    TerminalOnModel(int columns, int rows, ColourAttr defaultAttribute = 0x07, int pty = -1)
        : model(columns, rows),
          terminal(new CAnsiTerminal(std::make_unique<TestScreen>(&model), pty, defaultAttribute)) {}
    // Passes the length explicitly, so NUL bytes inside the string reach the terminal.
    void Write(const std::string& bytes) { terminal->Write(bytes.data(), static_cast<int>(bytes.size())); }

    // Must stay declared before terminal: members are built in this order and destroyed in
    // reverse.
    ScreenModel model;
    std::unique_ptr<CAnsiTerminal> terminal;
};
