#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "panels/panel_hooks.h"
#include "panels/tree.h"
#include "tests/foundation/scratch_dir.h"

// Two panel records on a headless 80x25 console with default settings, and the directories A and
// B of a scratch directory for them to show. A suite fills A and B and points the panels itself.
class TwoPanelsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaultSettings();
        console = std::make_unique<ScopedHeadlessConsole>(80, 25);
        SetScreenGeometry(80, 25);
        InitCaseTables();
        panelHooks = PanelHooks();
        Panels = new TPanel[2];
        ActivePanel = 0;
        a = scratch / "A";
        b = scratch / "B";
        mkdir(a.c_str(), 0755);
        mkdir(b.c_str(), 0755);
    }
    void TearDown() override {
        FreePanels();
        console.reset();
        if (chdir("/") != 0) {
        }
    }
    void FreePanels() {
        if (!Panels) return;
        for (int i = 1; i >= 0; i--) {
            delete Panels[i].window;
            Panels[i].window = nullptr;
            SetOwnedTree(Panels[i].tree, nullptr);  // the tree of an archive level belongs to its panel
            // The records never free their entries themselves: the program keeps them to the end.
            FreePanelEntries(Panels[i]);
            delete[] Panels[i].entries;
            Panels[i].entries = nullptr;
            Panels[i].count = 0;
        }
        delete[] Panels;
        Panels = nullptr;
    }
    void Point(int index, const std::string& path) {
        SetPanelPathText(Panels[index].path, Westring(path.c_str()).Data());
    }

    ScratchDir scratch;
    std::string a, b;
    std::unique_ptr<ScopedHeadlessConsole> console;
};
