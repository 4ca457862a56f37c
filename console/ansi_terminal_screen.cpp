#include "console/ansi_terminal_screen.h"

#include <cstring>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/scroll_back.h"
#include "console/settings.h"
#include "console/win.h"

namespace {

// The terminal draws straight into the console's cell buffer, one row at a time, under the console
// lock, which it holds for a whole output chunk: the painting threads never see half a change.
class ConsoleTerminalScreen : public AnsiTerminalScreen {
public:
    explicit ConsoleTerminalScreen(CConsole* console) : console_(console) {}

    void GetSize(int* columns, int* rows) override { console_->GetSize(columns, rows); }
    void GetCursorPos(int* column, int* row) override { console_->GetCursorPos(column, row); }
    void SetCursorPos(int column, int row) override { console_->SetCursorPos(column, row); }
    int GetCursorSize() override { return console_->CursorSize(); }
    void SetCursorSize(int percent) override { console_->SetCursorSize(percent); }

    void ReadRow(int row, Cell* cells) override {
        ConsoleLockGuard lock;
        const Cell* source = console_->CellAt(0, row);
        if (source) std::memcpy(cells, source, sizeof(Cell) * console_->Columns());
    }

    void WriteRow(int row, int first, int count, const Cell* cells) override {
        console_->WriteCells(first, row, cells, count);
    }

    void Fill(int x, int y, int width, int height, ColourAttr colour) override {
        console_->FillRect(x, y, width, height, colour);
    }
    void ScrollUp(int top, int bottom, int n, ColourAttr colour) override {
        console_->ScrollUp(0, top, console_->Columns(), bottom - top + 1, n, colour);
    }
    void ScrollDown(int top, int bottom, int n, ColourAttr colour) override {
        console_->ScrollDown(0, top, console_->Columns(), bottom - top + 1, n, colour);
    }
    void ScrollUpBringing(int n, const Cell* rows) override {
        console_->ScrollUpBringing(0, console_->Rows(), n, rows);
    }

    bool ScrollBackEnabled() override { return ConsoleScrollback; }
    void PushScrollBackRow(int row) override { PushScrollBackRowOf(*console_, row); }

    // A frameless window over the whole screen keeps what the screen showed and gives it back.
    void EnterAlternateScreen(ColourAttr colour) override {
        alternate_ =
            std::make_unique<Win>(0, 0, console_->Columns() - 1, console_->Rows() - 1, colour, -1, true);
    }
    void LeaveAlternateScreen() override { alternate_.reset(); }

    void Beep() override { console_->Beep(); }

    void BeginUpdate() override {
        LockConsole();
        console_->BeginUpdate();
    }
    void EndUpdate() override {
        console_->EndUpdatePaced();
        UnlockConsole();
    }

private:
    CConsole* console_;  // the global console, on which windows draw
    std::unique_ptr<Win> alternate_;
};

}  // namespace

std::unique_ptr<AnsiTerminalScreen> MakeConsoleTerminalScreen(CConsole* console) {
    return std::make_unique<ConsoleTerminalScreen>(console);
}
