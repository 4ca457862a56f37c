#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "panels/panel.h"
#include "panels/panel_read.h"
#include "tests/panels/panel_test_support.h"

// Two panels on a headless 80 x 25 console with the default settings; error boxes are recorded.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    TPanel& Left() { return panels_[0]; }
    TPanel& Right() { return panels_[1]; }
    // Points the left panel at a directory (no read).
    void Point(TPanel& panel, const std::string& path);
    void Point(TPanel& panel, const std::wstring& path);
    void Read(TPanel& panel, const std::string& path) {
        Point(panel, path);
        ReadPanel(panel);
    }
    // Gives the panels windows on the console.
    void ShowBoth();
    // The text of one screen row.
    std::wstring ScreenRow(int row) const;
    // The colour of one screen cell.
    int ScreenColour(int column, int row) const;

public:
    static std::vector<std::wstring> errors;

private:
    std::unique_ptr<ScopedHeadlessConsole> console_;
    // Where the tree data file goes (TreeDir), so that no test writes into the real home.
    std::unique_ptr<TempDir> treeDir_;
    TPanel panels_[2];
};
