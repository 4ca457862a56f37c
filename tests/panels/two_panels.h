#pragma once

// The set-up that the panel tests and the archive tests share: the default settings, a fresh
// headless 80 x 25 console, no hooks, and two shown panels listing every name. Header-only, so that
// the test programs of several layers can use it.

#include <unistd.h>

#include <memory>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/panel_read.h"
#include "panels/tree.h"

// treeDir receives the tree data file (TreeDir), so that no test writes into the real home.
inline void SetUpTwoPanels(TPanel (&panels)[2], const std::string& treeDir,
                           std::unique_ptr<ScopedHeadlessConsole>& console) {
    SetDefaultSettings();
    TreeDir = Westring(treeDir.c_str());
    TreeSet().FreeAll();
    console = std::make_unique<ScopedHeadlessConsole>(80, 25);
    SetScreenGeometry(80, 25);
    ComputeColumnLayout();
    InitCaseTables();
    panelHooks = PanelHooks();
    Panels = panels;
    ActivePanel = 0;
    ResetActivePanelMemory();
    for (TPanel& panel : panels) {
        panel.shown = true;
        panel.filter = L"*";
        panel.visibleCells = PanelHeight;
    }
}

// Frees what the panels hold, the trees and the console; the hooks are cleared.
inline void TearDownTwoPanels(TPanel (&panels)[2], std::unique_ptr<ScopedHeadlessConsole>& console) {
    for (TPanel& panel : panels) {
        delete panel.window;
        panel.window = nullptr;
        FreePanelEntries(panel);
        delete[] panel.entries;
        panel.entries = nullptr;
        panel.count = 0;
        SetOwnedTree(panel.tree, nullptr);
    }
    TreeSet().FreeAll();
    Panels = nullptr;
    panelHooks = PanelHooks();
    console.reset();
    if (chdir("/") != 0) {
    }
}
