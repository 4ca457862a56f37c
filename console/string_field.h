#pragma once

// One-line text input of a dialog, editing the caller's string in place, and its integer variant.

#include <cstdint>

#include "console/dialog.h"
#include "foundation/westring.h"

class StringField : public DialogElement {
public:
    // A negative maximum length means 0x7FFF; history id 13 (or any id outside 0..11) means none.
    StringField(Dialog* dialog, int x, int y, Westring* text, int width, int maxLength, int historyId);
    // Adds the text to its history unless the dialog closed with Esc.
    ~StringField() override;

    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_STRING_FIELD; }
    void Draw() override;
    void Store() override;
    // The drop-down of the field's history.
    void ShowHistory();
    bool HasHistory() const;

    Westring* text;
    int32_t width;
    int32_t maxLength;
    int32_t cursor = 0;
    int32_t scroll = 0;
    bool quoteNext = false;
    bool replaceOnFirstKey = true;
    int32_t selectionStart = 0;
    int32_t selectionEnd = 0;
    bool selectionActive = false;
    bool startMoves = false;
    int32_t historyId;
    Westring shownText;

protected:
    // Columns the cursor may use before the field scrolls.
    virtual int ScrollWidth() const { return width; }

private:
    bool HandleKey(int code, bool replace);
    bool HandleMouse(DialogEvent* event);
    int WordLeft() const;
    int WordRight() const;
    void ExtendSelection(int newCursor);
    bool HasSelection() const { return selectionActive && selectionStart < selectionEnd; }
    void DeleteRange(int from, int to);
    void DeleteSelection();
    void Insert(const Westring& what);
    void CopySelection();
};

class IntegerField : public StringField {
public:
    // Holds at most width digits (and never more than 18).
    IntegerField(Dialog* dialog, int x, int y, int* value, int width, bool keepText, int historyId);

    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_INTEGER_FIELD; }
    void Draw() override;
    // The text's leading decimal number (characters narrowed to their low byte), saturated at the
    // limits of int; 0 for an empty text or one without leading digits.
    static int Convert(const Westring& text);

    int* value;
    bool keepText;
    Westring ownText;

protected:
    int ScrollWidth() const override { return width + 1; }
};
