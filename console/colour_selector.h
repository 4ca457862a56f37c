#pragma once

#include "console/list_box.h"

// A list of labels, each shown in its own colour, which the keys b/B (background) and f/F
// (foreground) step up and down.
class ColourSelector : public ListBoxString {
public:
    ColourSelector(Dialog* dialog, int x, int y, int width, int rows, const char** labels,
                   unsigned char* colours, int count, int* selection, int acceptCode);
    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_COLOUR_SELECTOR; }
    void DrawItem(int row, int item, ColourAttr colour) override;

    unsigned char* colours;
};
