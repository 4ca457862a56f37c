#pragma once

#include <cstdint>

#include "console/dialog.h"
#include "foundation/estring.h"
#include "foundation/object_store.h"
#include "foundation/westring.h"

// One row of the file information box.
struct CFileInfoItem {
    Estring label;
    Westring value;
};

class CFileInfoItems : public TObjectStore<CFileInfoItem> {
public:
    ~CFileInfoItems() override { FreeAll(); }
    void DeleteItem(CFileInfoItem* item) override { delete item; }
    void Add(const char* label, const Westring& value);
};

class CFileInfoDlg : public Dialog {
public:
    CFileInfoDlg(const Westring& path, CFileInfoItems& rows);
    int32_t labelWidth = 0;
};

// The rows for a path, read without following a link; false (no rows) when its status cannot be read.
bool BuildFileInfoItems(const Westring& path, CFileInfoItems& rows);
// The size for a 20-column field, with its 6-column form in parentheses when that reads otherwise.
Westring FormatInfoSize(uint64_t size);
// The dialog's width for the rows; stores the label column's width in *labelWidth.
int FileInfoDialogWidth(int* labelWidth, const Westring& path, const CFileInfoItems& rows);
void ShowFileInformation(const Westring& path);
