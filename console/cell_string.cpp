/*
 * Keeps a run of coloured cells in one buffer: the array inside the object until more room is
 * needed, then a heap block. Replacing the contents goes through Reserve, which may drop the old
 * cells; appending goes through Grow, which carries them over. Neither changes length, so their
 * callers set it. Both may move the buffer, after which pointers and references to its cells no
 * longer hold.
 */
#include "console/cell_string.h"

#include <cstring>
#include <cwchar>

#include "foundation/westring.h"

CellString::CellString() : data(inlineCells), length(0), capacity(kInlineCells), defaultColour(7) {}

CellString::CellString(int n) : CellString() {
    Reserve(n);
}

CellString::CellString(const wchar_t* text, ColourAttr colour) : CellString() {
    // Must come before AssignText, which gives the cells this colour.
    defaultColour = colour;
    AssignText(text);
}

CellString::CellString(const char* utf8, ColourAttr colour) : CellString() {
    defaultColour = colour;
    Westring decoded;
    decoded.DecodeUtf8(utf8 ? utf8 : "");
    AssignText(decoded.Data());
}

// A copy takes the source's default colour too; nothing reads it, but it keeps the copy unsurprising.
CellString::CellString(const CellString& other) : CellString() {
    defaultColour = other.defaultColour;
    Assign(other);
}

CellString& CellString::operator=(const CellString& other) {
    if (this != &other) Assign(other);
    return *this;
}

CellString::~CellString() {
    FreeHeap();
}

void CellString::FreeHeap() {
    // The inline array is part of the object, so only a heap block may be deleted.
    if (data != inlineCells) delete[] data;
    data = inlineCells;
    capacity = kInlineCells;
}

void CellString::Grow(int n) {
    if (capacity >= n) return;
    // Half as much again, so that repeated appends seldom reallocate: the 21st cell moves a full
    // inline string to a block of 31.
    int newCapacity = n + n / 2;
    Cell* cells = new Cell[newCapacity];
    if (length > 0) memcpy(cells, data, sizeof(Cell) * length);
    if (data != inlineCells) delete[] data;
    data = cells;
    capacity = newCapacity;
}

void CellString::Reserve(int n) {
    if (capacity >= n) return;
    if (data != inlineCells) delete[] data;
    data = new Cell[n];
    capacity = n;
}

void CellString::SetLength(int n) {
    if (n < 0) n = 0;
    // Cells gained here are not initialised; the caller has to fill them.
    Grow(n);
    length = n;
}

void CellString::SetCells(const Cell* cells, int n) {
    if (n < 0) n = 0;
    if (cells >= data && cells < data + capacity) {
        // Assigning a part of ourselves: Reserve would free the source first.
        CellString copy;
        copy.SetCells(cells, n);
        // The copy's storage lies outside ours, so this call takes the plain path below.
        SetCells(copy.data, n);
        return;
    }
    Reserve(n);
    length = n;
    if (n > 0) memcpy(data, cells, sizeof(Cell) * n);
}

void CellString::Assign(const CellString& other) {
    if (this != &other) SetCells(other.data, other.length);
}

void CellString::AssignText(const wchar_t* text) {
    int n = text ? static_cast<int>(wcslen(text)) : 0;
    Reserve(n);
    length = n;
    for (int i = 0; i < n; i++) data[i] = MakeCell(static_cast<uint32_t>(text[i]), defaultColour);
}

void CellString::AssignChars(const char* text) {
    int n = text ? static_cast<int>(strlen(text)) : 0;
    Reserve(n);
    length = n;
    for (int i = 0; i < n; i++) data[i] = MakeCell(static_cast<unsigned char>(text[i]), defaultColour);
}

void CellString::AppendText(const wchar_t* text, ColourAttr colour, int maxCount) {
    if (!text) return;
    int n = static_cast<int>(wcslen(text));
    // A negative maxCount means no limit.
    if (maxCount >= 0 && maxCount < n) n = maxCount;
    Grow(length + n);
    for (int i = 0; i < n; i++) data[length + i] = MakeCell(static_cast<uint32_t>(text[i]), colour);
    length += n;
}

void CellString::AppendCells(const Cell* cells, int n) {
    if (!cells) return;
    if (n < 0) n = CellsLength(cells);
    if (n == 0) return;
    // Grow may free the block that cells points into, as when a string is appended to itself, so
    // the source is copied first.
    if (cells >= data && cells < data + capacity) {
        CellString copy;
        copy.SetCells(cells, n);
        AppendCells(copy.data, n);
        return;
    }
    Grow(length + n);
    memcpy(data + length, cells, sizeof(Cell) * n);
    length += n;
}

CellString& CellString::AppendCell(const Cell& cell) {
    Cell copy = cell;  // the reference may point into our own storage
    Grow(length + 1);
    data[length++] = copy;
    return *this;
}

CellString& CellString::AppendChar(uint32_t character) {
    return AppendCell(MakeCell(character, defaultColour));
}

CellString& CellString::AppendString(const CellString& other) {
    AppendCells(other.data, other.length);
    return *this;
}

void CellString::AppendWestring(const Westring& text) {
    int n = text.Length();
    const wchar_t* chars = text.Data();
    Grow(length + n);
    for (int i = 0; i < n; i++) data[length + i] = MakeCell(static_cast<uint32_t>(chars[i]), defaultColour);
    length += n;
}

int CellString::FindLast(uint32_t character) const {
    for (int i = length - 1; i >= 0; i--)
        if (data[i].character == character) return i;
    return -1;
}

CellString CellString::Fit(int n) const {
    if (n < 0) n = 0;
    CellString result;
    result.defaultColour = defaultColour;
    result.Reserve(n);
    result.length = n;
    // Longer strings are cut and shorter ones padded: with three cells, Fit(2) keeps two and
    // Fit(5) adds two blanks in the default colour.
    int kept = n < length ? n : length;
    if (kept > 0) memcpy(result.data, data, sizeof(Cell) * kept);
    for (int i = kept; i < n; i++) result.data[i] = MakeCell(' ', defaultColour);
    return result;
}

CellString CellString::Mid(int start, int count) const {
    if (start < 0) start = 0;
    if (start > length) start = length;
    // Relies on start being clamped already. With length 10, start 7 and count 5, three cells
    // remain; a negative count also takes everything up to the end.
    if (count < 0 || count > length - start) count = length - start;
    CellString result;
    result.defaultColour = defaultColour;
    result.SetCells(data + start, count);
    return result;
}

CellString CellString::Left(int n) const {
    // Mid would read a negative count as "up to the end", so it becomes 0 here.
    return Mid(0, n < 0 ? 0 : n);
}

CellString CellString::Concat(const CellString& other) const {
    // The result has this string's default colour, while the cells of other keep their own
    // colours.
    CellString result(*this);
    result.AppendString(other);
    return result;
}
