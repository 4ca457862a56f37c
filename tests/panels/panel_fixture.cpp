/*
 * Provides the two-panel environment for panel tests and reads the console back as text and
 * colours. SetUp builds the panels over a fresh temporary directory and routes error boxes into
 * static lists, which tests can inspect instead of facing a dialog.
 */
#include "tests/panels/panel_fixture.h"

#include <unistd.h>

#include "console/console_lock.h"
#include "console/settings.h"
#include "console/win.h"
#include "foundation/case_fold.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"
#include "tests/panels/two_panels.h"

std::vector<std::wstring> PanelTest::errors;
std::vector<std::wstring> PanelTest::errorSecondLines;

namespace {
// A missing second line is stored as an empty string, so both lists stay the same length and share
// indexes.
void RecordError(const Westring& text, const wchar_t* second) {
    PanelTest::errors.emplace_back(text.Data());
    PanelTest::errorSecondLines.emplace_back(second ? second : L"");
}
}  // namespace

void PanelTest::SetUp() {
    treeDir_ = std::make_unique<TempDir>();
    SetUpTwoPanels(panels_, treeDir_->Path(), console_);
    // The lists are static and would otherwise carry errors over from the previous test.
    errors.clear();
    errorSecondLines.clear();
    panelHooks.errorBox = RecordError;
}

void PanelTest::TearDown() {
    TearDownTwoPanels(panels_, console_);
    treeDir_.reset();
}

void PanelTest::Point(TPanel& panel, const std::string& path) {
    Westring wide(path.c_str());
    SetPanelPathText(panel.path, wide.Data());
}

void PanelTest::Point(TPanel& panel, const std::wstring& path) {
    SetPanelPathText(panel.path, path.c_str());
}

void PanelTest::ShowBoth() {
    ShowPanel(panels_[0], 0);
    ShowPanel(panels_[1], 1);
}

// Under the console lock: a test's helper thread reads the screen while the dialog's threads draw.
std::wstring PanelTest::ScreenRow(int row) const {
    ConsoleLockGuard lock;
    std::wstring text;
    // One character per cell, so an index into the result is a screen column.
    for (int x = 0; x < Console->Columns(); ++x)
        text += static_cast<wchar_t>(Console->CellAt(x, row)->character);
    return text;
}

int PanelTest::ScreenColour(int column, int row) const {
    ConsoleLockGuard lock;
    return Console->CellAt(column, row)->colour;
}
