#pragma once

// The dialog controls that hold no text input and no list. Labels are 8-bit text in the console's
// code page; a '_' in a label stands before its hot letter and is not shown.

#include <cstdint>

#include "console/dialog.h"
#include "foundation/estring.h"

class StaticText : public DialogElement {
public:
    // The text is referenced, not copied; a colour of 0 means the dialog's colour. A negative x
    // centres the text on its row.
    StaticText(Dialog* dialog, int x, int y, const char* text, ColourAttr colour);
    int GetType() override { return DIALOG_STATIC_TEXT; }
    void Draw() override;

    const char* text;
    ColourAttr colour;
};

class PushButton : public DialogElement {
public:
    PushButton(Dialog* dialog, int x, int y, int code, const char* label);
    bool HandleEvent(DialogEvent* event) override;
    void Activate() override;
    int GetType() override { return DIALOG_PUSH_BUTTON; }
    void Draw() override;
    // Columns on screen: "[ " label " ]".
    int Width() const { return label.Length() + 4; }

    int32_t code;
    Estring label;
};

class CheckBox : public DialogElement {
public:
    CheckBox(Dialog* dialog, int x, int y, char* value, const char* label, bool labelRight);
    bool HandleEvent(DialogEvent* event) override;
    void Activate() override;
    int GetType() override { return DIALOG_CHECK_BOX; }
    void Draw() override;

    char* value;
    Estring label;
    bool labelRight;

protected:
    // The character between the brackets.
    virtual wchar_t Mark() const;
    // Whether a mouse event lies on the box, its label or the gap between them.
    bool OnControl(const DialogEvent& event) const;
};

// A check box whose value runs 0, 1, 2, 0.
class CheckBox3S : public CheckBox {
public:
    CheckBox3S(Dialog* dialog, int x, int y, char* value, const char* label, bool labelRight);
    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_CHECK_BOX_3S; }

protected:
    wchar_t Mark() const override;
};

class RadioButton : public DialogElement {
public:
    RadioButton(Dialog* dialog, int x, int y, int* value, int ownValue, const char* label);
    bool HandleEvent(DialogEvent* event) override;
    int GetType() override { return DIALOG_RADIO_BUTTON; }
    void SetFocused(bool focused) override;
    void Draw() override;

    int* value;
    int32_t ownValue;
    Estring label;
};

// An invisible key binding: its key closes the dialog with its code.
class ExitKey : public DialogElement {
public:
    ExitKey(Dialog* dialog, int code);
    void Activate() override;
    int GetType() override { return DIALOG_EXIT_KEY; }

    int32_t code;
};

// A bar of full and light-shade blocks; the caller changes the fraction and redraws it.
class ProgressIndicator : public DialogElement {
public:
    ProgressIndicator(Dialog* dialog, int x, int y, int width, float* fraction);
    int GetType() override { return DIALOG_PROGRESS_INDICATOR; }
    void Draw() override;
    // Full cells for a fraction, clamped to 0 .. width.
    static int FullCells(float fraction, int width);

    float* fraction;
    int32_t width;
};
