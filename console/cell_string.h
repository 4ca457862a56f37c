#pragma once

#include <cstdint>

#include "console/cell.h"

class Westring;

// A growable string of cells; up to 20 cells live inside the object. The cells are not zero-terminated:
// the length is authoritative. Copies are deep.
class CellString {
public:
    static const int kInlineCells = 20;

    CellString();
    explicit CellString(int capacity);
    CellString(const wchar_t* text, ColourAttr colour);
    CellString(const char* utf8, ColourAttr colour);
    CellString(const CellString& other);
    CellString& operator=(const CellString& other);
    ~CellString();

    // Keeps the contents; allocates n + n/2 cells when the capacity is below n.
    void Grow(int n);
    // Does NOT keep the contents (the caller overwrites them); allocates exactly n cells when needed.
    void Reserve(int n);
    void SetLength(int n);
    void SetCells(const Cell* cells, int n);
    // The default colour stays this string's own.
    void Assign(const CellString& other);
    void AssignText(const wchar_t* text);
    void AssignChars(const char* text);

    void AppendText(const wchar_t* text, ColourAttr colour, int maxCount = -1);
    // A negative n appends up to the terminator of a zero-terminated array.
    void AppendCells(const Cell* cells, int n);
    CellString& AppendCell(const Cell& cell);
    CellString& AppendChar(uint32_t character);
    CellString& AppendString(const CellString& other);
    void AppendWestring(const Westring& text);

    int FindLast(uint32_t character) const;
    CellString Fit(int n) const;
    CellString Mid(int start, int count) const;
    CellString Left(int n) const;
    CellString Concat(const CellString& other) const;

    int Length() const { return length; }
    int Capacity() const { return capacity; }
    bool IsInline() const { return data == inlineCells; }
    const Cell* Cells() const { return data; }
    Cell* Cells() { return data; }
    const Cell& operator[](int i) const { return data[i]; }
    Cell& operator[](int i) { return data[i]; }
    ColourAttr DefaultColour() const { return defaultColour; }
    void SetDefaultColour(ColourAttr colour) { defaultColour = colour; }

private:
    void FreeHeap();

    Cell inlineCells[kInlineCells];
    Cell* data;
    int32_t length;
    int32_t capacity;
    ColourAttr defaultColour;
};
