/*
 * Draws the dialog's simple controls and turns keys and left mouse actions into changes of the
 * caller's variables or into the dialog's result. Dialog gives a key to the focused control first
 * and offers a mouse event to the controls in turn, in client coordinates; a handler answers true
 * to stop the event there. Pointers to values and texts are kept and read afresh at each draw, so
 * what they point to must outlive the control's use. Hot letters come from the dialog's table by
 * index, so a control must have been added before it is drawn.
 */
#include "console/controls.h"

#include <cmath>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/key_codes.h"

namespace {

const wchar_t kFullBlock = 0x2588, kLightShade = 0x2591, kBullet = 0x2022, kMiddleDot = 0x00B7;
const int kCursorShown = 15;

// Relies on LeftPress, LeftDoubleClick, LeftRelease and LeftDrag having the consecutive values 2
// to 5.
bool IsLeftMouse(int type) {
    return type >= DialogEvent::LeftPress && type <= DialogEvent::LeftDrag;
}

// Taking out the '_' can only shorten the text, so the size comes from the label's own length; a
// null label counts as empty.
Estring PlainLabel(const char* label) {
    Estring plain(label ? static_cast<int>(strlen(label)) : 0);
    Dialog::StripHotLetter(label, plain.Data(), plain.Capacity());
    return plain;
}

// The hot-letter argument of Win::WriteHotKeysText8 for one control.
std::string HotLetters(const Dialog* dialog, int index) {
    char letter = dialog->HotLetter(index);
    return letter ? std::string(1, letter) : std::string();
}

void ShowCursorFor(DialogElement* element) {
    // The cursor goes on the cell between the brackets, hence x + 1. An unfocused control hides
    // the cursor even if another has just shown it, which is why the dialog loop draws the focused
    // control again before it waits.
    if (element->IsFocused()) element->dialog->SetCursor(element->x + 1, element->y);
    if (Console) Console->SetCursorSize(element->IsFocused() ? kCursorShown : 0);
}

}  // namespace

StaticText::StaticText(Dialog* owner, int x_, int y_, const char* text_, ColourAttr colour_)
    : DialogElement(owner, x_, y_, false), text(text_), colour(colour_) {}

void StaticText::Draw() {
    ColourAttr shown = colour ? colour : dialog->GetColour(0);
    if (!text) return;
    if (x < 0)
        dialog->WriteTextCentred8(y, text, shown);
    else
        dialog->WriteText8(x, y, text, shown);
}

PushButton::PushButton(Dialog* owner, int x_, int y_, int code_, const char* label_)
    : DialogElement(owner, x_, y_, true), code(code_), label(PlainLabel(label_)) {
    hotKey = code_;
}

bool PushButton::HandleEvent(DialogEvent* event) {
    if (event->type == DialogEvent::Key) {
        if (event->code != KEYCODE_ENTER && event->code != ' ') return false;
        dialog->SetResult(code);
        return true;
    }
    if (!IsLeftMouse(event->type) || !enabled) return false;
    // The label plus "[ " and " ]" takes Length() + 4 columns: "OK" at x = 10 covers columns 10 to
    // 15.
    if (event->row != y || event->column < x || event->column > x + label.Length() + 3) return false;
    if (event->type == DialogEvent::LeftPress) TakeFocus();
    if (event->type == DialogEvent::LeftRelease) dialog->SetResult(code);
    return true;
}

void PushButton::Activate() {
    dialog->SetResult(code);
}

void PushButton::Draw() {
    bool focused = IsFocused();
    std::string text = "[ " + std::string(label.Data()) + " ]";
    std::string hot = HotLetters(dialog, index);
    // The default button shows its brackets highlighted while it is not focused.
    if (code == dialog->DefaultCode() && !focused) hot = "[]" + hot;
    dialog->WriteHotKeysText8(x, y, text.c_str(), hot.c_str(), dialog->GetColour(focused ? 2 : 0));
}

CheckBox::CheckBox(Dialog* owner, int x_, int y_, char* value_, const char* label_, bool labelRight_)
    : DialogElement(owner, x_, y_, true), value(value_), label(PlainLabel(label_)), labelRight(labelRight_) {}

wchar_t CheckBox::Mark() const {
    return value && *value ? L'X' : L' ';
}

bool CheckBox::OnControl(const DialogEvent& event) const {
    if (event.row != y) return false;
    // With x = 10 and a label of 4 characters, a label on the right gives columns 10 to 18 (label
    // from 15), one on the left gives 4 to 12 (label 4 to 7).
    int first = labelRight ? x : x - label.Length() - 2;
    int last = labelRight ? x + 4 + label.Length() : x + 2;
    return event.column >= first && event.column <= last;
}

bool CheckBox::HandleEvent(DialogEvent* event) {
    if (!value) return false;
    if (event->type == DialogEvent::Key) {
        if (event->code == ' ')
            *value = *value ? 0 : 1;
        else if (event->code == KEYCODE_INSERT)
            *value = 1;
        else if (event->code == KEYCODE_DELETE)
            *value = 0;
        // False even when the value changed, so the dialog goes on with its own key handling. The
        // new mark appears when the loop draws the focused control before its next wait.
        return false;
    }
    if (!IsLeftMouse(event->type) || !enabled || !OnControl(*event)) return false;
    if (event->type == DialogEvent::LeftPress) TakeFocus();
    if (event->type == DialogEvent::LeftRelease) {
        *value = *value ? 0 : 1;
        Draw();
    }
    return true;
}

void CheckBox::Activate() {
    // The space goes through the virtual HandleEvent, so a CheckBox3S takes a step of its own
    // cycle here.
    TakeFocus();
    DialogEvent space;
    space.type = DialogEvent::Key;
    space.code = ' ';
    HandleEvent(&space);
    Draw();
}

void CheckBox::Draw() {
    wchar_t box[4] = {L'[', Mark(), L']', 0};
    dialog->WriteText(x, y, box, dialog->GetColour(0));
    int labelX = labelRight ? x + 5 : x - label.Length() - 2;
    if (label.Length() > 0)
        dialog->WriteHotKeysText8(labelX, y, label.Data(), HotLetters(dialog, index).c_str(),
                                  dialog->GetColour(0));
    ShowCursorFor(this);
}

CheckBox3S::CheckBox3S(Dialog* owner, int x_, int y_, char* value_, const char* label_, bool labelRight_)
    : CheckBox(owner, x_, y_, value_, label_, labelRight_) {}

wchar_t CheckBox3S::Mark() const {
    if (!value || *value == 0) return L' ';
    return *value == 1 ? kMiddleDot : L'X';
}

bool CheckBox3S::HandleEvent(DialogEvent* event) {
    if (!value) return false;
    char old = *value;
    *value = 0;
    // The base class works on a zeroed value, so anything but 0 afterwards means "one step on": a
    // space with old = 1 turns 0 into 1 here, and the value then becomes 2. If it is still 0, the
    // old value goes back.
    bool consumed = CheckBox::HandleEvent(event);
    if (*value != 0)
        *value = old == 0 ? 1 : old == 1 ? 2 : 0;
    else
        *value = old;
    // On a release the base class has already drawn the temporary value, so the final one must be
    // drawn over it.
    if (consumed) Draw();
    return consumed;
}

RadioButton::RadioButton(Dialog* owner, int x_, int y_, int* value_, int ownValue_, const char* label_)
    : DialogElement(owner, x_, y_, true), value(value_), ownValue(ownValue_), label(PlainLabel(label_)) {}

bool RadioButton::HandleEvent(DialogEvent* event) {
    if (event->type != DialogEvent::LeftPress || !enabled) return false;
    if (event->row != y || event->column < x || event->column > x + 2) return false;
    TakeFocus();
    return true;
}

void RadioButton::SetFocused(bool focused) {
    // Gaining the focus is what selects a button. Dialog::SetFocus calls this for the new button
    // before the old one, so the old one already sees the changed value and loses its bullet.
    if (focused && value) *value = ownValue;
    Draw();
}

void RadioButton::Draw() {
    bool selected = value && *value == ownValue;
    // Keeps the group's current member in step when the value was changed elsewhere and the button
    // is merely redrawn.
    if (selected) GroupLeader()->groupCurrent = index;
    wchar_t mark[4] = {L'(', selected ? kBullet : L' ', L')', 0};
    dialog->WriteText(x, y, mark, dialog->GetColour(0));
    if (label.Length() > 0)
        dialog->WriteHotKeysText8(x + 4, y, label.Data(), HotLetters(dialog, index).c_str(),
                                  dialog->GetColour(0));
    ShowCursorFor(this);
}

// Created disabled, so the focus moves pass over it; DispatchKey finds it through hotKey alone.
ExitKey::ExitKey(Dialog* owner, int code_) : DialogElement(owner, 0, 0, false), code(code_) {
    hotKey = code_;
}

void ExitKey::Activate() {
    dialog->SetResult(code);
}

ProgressIndicator::ProgressIndicator(Dialog* owner, int x_, int y_, int width_, float* fraction_)
    : DialogElement(owner, x_, y_, false), fraction(fraction_), width(width_ > 0 ? width_ : 0) {}

int ProgressIndicator::FullCells(float value, int width) {
    if (!(value > 0)) return 0;  // also NaN
    if (value >= 1) return width;
    // The product is cut, not rounded: 0.5 of 25 cells gives 12, and a fraction below 1 never
    // fills the bar.
    int n = static_cast<int>(static_cast<double>(width) * value);
    return n < 0 ? 0 : n > width ? width : n;
}

void ProgressIndicator::Draw() {
    if (width <= 0) return;
    int full = FullCells(fraction ? *fraction : 0, width);
    std::wstring bar(static_cast<size_t>(full), kFullBlock);
    bar.append(static_cast<size_t>(width - full), kLightShade);
    dialog->WriteText(x, y, bar.c_str(), dialog->GetColour(0));
}
