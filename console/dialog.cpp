/*
 * Runs modal dialogs: it builds the controls into groups, reads events, routes them and moves the
 * focus. The Add methods hand each new control to AddElement, which gives it an index and a group
 * leader; the leader's groupCurrent remembers where the focus stands in that group. RunTimed then
 * loops: it settles the focus, draws the focused control, waits with the mutex released, and
 * passes the event to DispatchKey or DispatchMouse until one of them, or a control, makes the
 * result non-zero. Other threads come in through SendEvent and SendText, which take the same
 * mutex.
 */
#include "console/dialog.h"

#include <cstring>

#include "console/colour_selector.h"
#include "console/console.h"
#include "console/controls.h"
#include "console/key_codes.h"
#include "console/key_table.h"
#include "console/list_box.h"
#include "console/settings.h"
#include "console/string_field.h"
#include "foundation/case_fold.h"

namespace {

// LowerCaseBytes works on a terminated string in place, hence the one-letter buffer. The answer is
// a plain char and may be negative for bytes above 127, so cast it to unsigned char before
// comparing it with a key code.
char LowerByte(int code) {
    char text[2] = {static_cast<char>(code), 0};
    LowerCaseBytes(text);
    return text[0];
}

}  // namespace

DialogElement::DialogElement(Dialog* owner, int x_, int y_, bool enabled_)
    : dialog(owner), x(x_), y(y_), enabled(enabled_) {}

DialogElement::~DialogElement() = default;

bool DialogElement::HandleEvent(DialogEvent*) {
    return false;
}

// A control reached by its hot key or hot letter only takes the focus unless its class overrides
// this, as buttons, check boxes and exit keys do.
void DialogElement::Activate() {
    TakeFocus();
}

void DialogElement::SetFocused(bool) {
    Draw();
}

void DialogElement::Draw() {}

void DialogElement::Store() {}

bool DialogElement::IsFocused() const {
    return dialog->Focused() == index;
}

// CanChangeFocus may refuse or redirect the move, so the control need not have the focus
// afterwards.
void DialogElement::TakeFocus() {
    dialog->SetFocus(index);
}

DialogElement* DialogElement::GroupLeader() const {
    return dialog->Element(groupLeader);
}

Dialog::Dialog(int left_, int top_, int right_, int bottom_, ColourAttr colour_)
    : Win(left_, top_, right_, bottom_, colour_, colour_, false) {
    colours[0] = colour_;
    // Slot 0 is the dialog's own colour; PushButton draws itself in slot 2 while it has the focus.
    colours[1] = colours[2] = ScreenColours[COLOUR_INPUT_FIELDS];
    if (Console) keyWindow = Console->OpenKeyWindow();
}

OpeningBatch::OpeningBatch() {
    if (!Console) return;
    token = Console->BeginOpeningBatch();
    open = true;
}

// Bases are destroyed in reverse order, so for a dialog that was never shown the batch ends only
// after Win's destructor has run.
OpeningBatch::~OpeningBatch() {
    EndOpeningBatch();
}

void OpeningBatch::EndOpeningBatch() {
    // The flag makes repeated calls harmless: Show runs before each wait, and the destructor calls
    // this once more.
    if (!open) return;
    open = false;
    if (Console) Console->EndOpeningBatch(token);
}

void Dialog::Show() {
    // Drawn from now on: a key that comes once the dialog can be on the screen counts as after it.
    if (Console && keyWindow) Console->KeyWindowDrawn(keyWindow);
    EndOpeningBatch();
}

Dialog::~Dialog() {
    // Controls may look at the dialog (a string field at the result) while they go.
    for (int i = 0; i < count; i++) {
        // This must happen in the destructor's body, while the dialog's members still exist. Each
        // slot is cleared at once, so a later control that asks Element for an earlier one gets
        // null and not a dangling pointer.
        delete elements[i];
        elements[i] = nullptr;
    }
    count = 0;
    if (Console) {
        Console->SetCursorSize(0);
        if (keyWindow) Console->CloseKeyWindow(keyWindow);
    }
}

bool Dialog::CanChangeFocus(int, int*) {
    return true;
}

void Dialog::FocusChanged() {}

DialogElement* Dialog::Element(int index) const {
    return index >= 0 && index < count ? elements[index] : nullptr;
}

char Dialog::HotLetter(int index) const {
    return index >= 0 && index < kMaxElements ? hotLetters[index] : 0;
}

// Only the first '_' that has a character after it is taken out; later ones and one at the very
// end stay as text. "_OK" gives "OK" and 'o', and "a_b_c" gives "ab_c" and 'b'. With a null out
// only the letter is looked up.
char Dialog::StripHotLetter(const char* label, char* out, int room) {
    char letter = 0;
    int n = 0;
    bool taken = false;
    for (const char* p = label ? label : ""; *p; p++) {
        if (*p == '_' && !taken && p[1]) {
            taken = true;
            letter = LowerByte(static_cast<unsigned char>(p[1]));
            continue;
        }
        // Text beyond room - 1 characters is dropped, but the loop runs on, so a hot letter
        // further along is still found.
        if (out && n < room - 1) out[n++] = *p;
    }
    if (out && room > 0) out[n] = 0;
    return letter;
}

void Dialog::SetHotLetter(int index, char letter) {
    // A letter of 0 changes nothing, so a label without a '_' does not wipe an entry that is
    // already in the table.
    if (index < 0 || index >= kMaxElements || !letter) return;
    hotLetters[index] = letter;
    if (index + 1 > hotLetterCount) hotLetterCount = index + 1;
}

void Dialog::SetHotLetters(const char* letters, int n) {
    if (n < 0) n = 0;
    if (n > kMaxElements) n = kMaxElements;
    memset(hotLetters, 0, sizeof hotLetters);
    // Letters are stored in lower case because DispatchKey lowers the typed character before it
    // compares. A null table leaves all entries 0.
    for (int i = 0; i < n && letters; i++)
        hotLetters[i] = letters[i] ? LowerByte(static_cast<unsigned char>(letters[i])) : 0;
    hotLetterCount = n;
}

// The dialog owns the element from this call on, even when it is full and deletes the element at
// once; after -1 the caller must not touch the pointer.
int Dialog::AddElement(DialogElement* element, char groupStart) {
    if (!element) return -1;
    if (count >= kMaxElements) {
        delete element;
        return -1;
    }
    int index = count;
    element->index = index;
    element->dialog = this;
    bool ownGroup = element->GetType() == DIALOG_EXIT_KEY;
    if (ownGroup) {
        // An exit key is a group of its own and leaves the group being built open.
        element->groupLeader = index;
        element->groupCurrent = index;
        // Bit 0 of groupStart is not looked at for an exit key. Since buildingLeader stays as it
        // was, a control added next with groupStart 0 still joins the earlier group: leader 3,
        // exit key 4, then control 5 again has leader 3.
        element->enterAtLeader = true;
    } else if (groupStart != 0 || buildingLeader < 0) {
        // The first control starts a group even with groupStart 0, so that each control has a
        // valid leader. Bit 0 decides how Tab enters: 1 goes to the leader, 2 goes to the member
        // that last had the focus.
        element->groupLeader = index;
        element->groupCurrent = index;
        element->enterAtLeader = (groupStart & 1) != 0;
        buildingLeader = index;
    } else {
        element->groupLeader = buildingLeader;
    }
    elements[index] = element;
    count++;
    return index;
}

int Dialog::AddStaticText(int x, int y, const char* text, ColourAttr colour_) {
    int index = AddElement(new StaticText(this, x, y, text, colour_), 0);
    if (index >= 0) elements[index]->Draw();
    return index;
}

int Dialog::AddPushButton(int x, int y, char groupStart, int code, const char* label) {
    int index = AddElement(new PushButton(this, x, y, code, label), groupStart);
    if (index < 0) return index;
    char letter = StripHotLetter(label, nullptr, 0);
    // The letter and the default code must be in place before Draw, which reads both to choose
    // what to highlight. The first button added with a non-zero code becomes the default.
    SetHotLetter(index, letter);
    if (defaultCode == 0) defaultCode = code;
    elements[index]->Draw();
    return index;
}

int Dialog::AddButtonRow(int x, int y, char groupStart, const ButtonDef* defs) {
    if (!defs) return -1;
    int total = 0, buttons = 0;
    for (const ButtonDef* d = defs; d->code != 0; d++) {
        char plain[256];
        StripHotLetter(d->label, plain, sizeof plain);
        total += static_cast<int>(strlen(plain)) + 4;
        buttons++;
    }
    if (buttons == 0) return -1;
    // Two columns lie between neighbours. "OK" and "Cancel" need 6 + 10 + 2 = 18 columns, so in a
    // client width of 40 the row starts at x = 11 and "Cancel" at 19.
    total += 2 * (buttons - 1);
    if (x < 0) x = (ClientWidth() - total) / 2;
    // A negative row counts from the bottom: -1 in a client area of 10 rows becomes row 9.
    if (y < 0) y += ClientHeight();
    int first = -1;
    for (const ButtonDef* d = defs; d->code != 0; d++) {
        // Only the first button carries groupStart; the others join its group, so the arrow keys
        // move between them.
        int index = AddPushButton(x, y, d == defs ? groupStart : 0, d->code, d->label);
        if (index < 0) break;
        if (first < 0) first = index;
        x += static_cast<PushButton*>(elements[index])->Width() + 2;
    }
    return first;
}

int Dialog::AddOkCancel(int x, int y, char groupStart) {
    // A button's hotKey is its code, but Enter and Esc are answered in DispatchKey before hot keys
    // are compared. Esc therefore needs no entry here; Enter gives OK's code only while that is
    // the default.
    static const ButtonDef okCancel[] = {{KEYCODE_ENTER, "_OK"}, {KEYCODE_ESC, "Cancel"}, {0, nullptr}};
    return AddButtonRow(x, y, groupStart, okCancel);
}

int Dialog::AddCheckBox(int x, int y, char groupStart, char* value, const char* label, bool labelRight) {
    int index = AddElement(new CheckBox(this, x, y, value, label, labelRight), groupStart);
    if (index < 0) return index;
    // Draw looks the hot letter up by index, so it has to be stored first.
    SetHotLetter(index, StripHotLetter(label, nullptr, 0));
    elements[index]->Draw();
    return index;
}

int Dialog::AddCheckBox3S(int x, int y, char groupStart, char* value, const char* label, bool labelRight) {
    int index = AddElement(new CheckBox3S(this, x, y, value, label, labelRight), groupStart);
    if (index < 0) return index;
    SetHotLetter(index, StripHotLetter(label, nullptr, 0));
    elements[index]->Draw();
    return index;
}

int Dialog::AddRadioButton(int x, int y, char groupStart, int* value, int ownValue, const char* label) {
    // The buttons of one group have to be given the same value pointer with different ownValue
    // numbers; that shared variable is what makes selecting one clear the others.
    int index = AddElement(new RadioButton(this, x, y, value, ownValue, label), groupStart);
    if (index < 0) return index;
    SetHotLetter(index, StripHotLetter(label, nullptr, 0));
    // The dialog starts with the focus on the selected button of the group.
    if (value && *value == ownValue) elements[index]->GroupLeader()->groupCurrent = index;
    elements[index]->Draw();
    return index;
}

int Dialog::AddExitKey(int code) {
    return AddElement(new ExitKey(this, code), 1);
}

int Dialog::AddProgressIndicator(int x, int y, int width, float* fraction) {
    int index = AddElement(new ProgressIndicator(this, x, y, width, fraction), 0);
    if (index >= 0) elements[index]->Draw();
    return index;
}

int Dialog::AddStringField(int x, int y, char groupStart, Westring* text, int width, int maxLength,
                           int historyId) {
    // No hot letter is stored for a field, since it has no label of its own; SetHotLetters can
    // supply one.
    int index = AddElement(new StringField(this, x, y, text, width, maxLength, historyId), groupStart);
    if (Console && keyWindow) Console->KeyWindowTakesText(keyWindow);
    if (index >= 0) elements[index]->Draw();
    return index;
}

int Dialog::AddIntegerField(int x, int y, char groupStart, int* value, int width, bool keepText,
                            int historyId) {
    int index = AddElement(new IntegerField(this, x, y, value, width, keepText, historyId), groupStart);
    if (Console && keyWindow) Console->KeyWindowTakesText(keyWindow);
    if (index >= 0) elements[index]->Draw();
    return index;
}

int Dialog::AddListBoxWestring(int x, int y, char groupStart, int width, int rows, WestringStore* items,
                               int* selection, int acceptCode) {
    return AddElement(new ListBoxWestring(this, x, y, width, rows, items, selection, acceptCode), groupStart);
}

int Dialog::AddListBoxEstring(int x, int y, char groupStart, int width, int rows, ObjectStore* items,
                              int* selection, int acceptCode) {
    return AddElement(new ListBoxEstring(this, x, y, width, rows, items, selection, acceptCode), groupStart);
}

int Dialog::AddListBoxString(int x, int y, char groupStart, int width, int rows, const char** items, int n,
                             int* selection, int acceptCode) {
    return AddElement(new ListBoxString(this, x, y, width, rows, items, n, selection, acceptCode),
                      groupStart);
}

int Dialog::AddColourSelector(int x, int y, char groupStart, int width, int rows, const char** labels,
                              unsigned char* colourBytes, int n, int* selection, int acceptCode) {
    int index =
        AddElement(new ColourSelector(this, x, y, width, rows, labels, colourBytes, n, selection, acceptCode),
                   groupStart);
    if (index >= 0) elements[index]->Draw();
    return index;
}

void Dialog::SetFocus(int index) {
    // Asking for the control that already has the focus does nothing, so its SetFocused and
    // FocusChanged are not called.
    if (index < 0 || index >= count || index == focused) return;
    DialogElement* target = elements[index];
    // Read before anything changes: this member of the target's group may still show a mark that
    // has to go.
    int formerCurrent = target->GroupLeader()->groupCurrent;
    int old = focused;
    if (!CanChangeFocus(old, &index)) return;
    // CanChangeFocus may have written another index, so the range is tested again and the target
    // fetched anew. If the new target lies in another group, that group's current member is the
    // one to remember.
    if (index < 0 || index >= count || index == focused) return;
    target = elements[index];
    if (target->GroupLeader() != elements[formerCurrent]->GroupLeader())
        formerCurrent = target->GroupLeader()->groupCurrent;
    // focused and groupCurrent are set before any SetFocused call because drawing asks IsFocused.
    // The new control comes first, so a radio button has written its value by the time the old one
    // redraws.
    focused = index;
    target->GroupLeader()->groupCurrent = index;
    target->SetFocused(true);
    if (old >= 0 && old < count) elements[old]->SetFocused(false);
    // Needed when the focus comes from another group. Going from button 5 to radio button 2 in a
    // group whose current member was 0, control 5 is old and control 0 is formerCurrent; without
    // this call 0 would keep its bullet.
    if (formerCurrent != old && formerCurrent != index && formerCurrent >= 0 && formerCurrent < count)
        elements[formerCurrent]->SetFocused(false);
    FocusChanged();
}

void Dialog::FocusInGroup(int direction) {
    if (count == 0) return;
    int step = direction < 0 ? -1 : 1;
    int leader = elements[focused]->groupLeader;
    // Adding count keeps the sum from going negative: from 0 with step -1 and 5 controls, i
    // becomes 4. The search wraps once round and leaves the focus alone if no other enabled member
    // exists.
    for (int i = (focused + step + count) % count; i != focused; i = (i + step + count) % count) {
        if (elements[i]->groupLeader == leader && elements[i]->enabled) {
            SetFocus(i);
            return;
        }
    }
}

void Dialog::FocusNextGroup(int direction) {
    if (count == 0) return;
    int step = direction < 0 ? -1 : 1;
    int leader = elements[focused]->groupLeader;
    for (int i = (focused + step + count) % count; i != focused; i = (i + step + count) % count) {
        DialogElement* element = elements[i];
        if (!element->enabled || element->groupLeader == leader) continue;
        DialogElement* targetLeader = element->GroupLeader();
        // Going backwards, the search meets the last member of the previous group first. Entering
        // by way of the leader makes both directions land on the same control.
        SetFocus(targetLeader->enterAtLeader ? targetLeader->index : targetLeader->groupCurrent);
        // The leader or remembered member may itself be disabled, for instance a static text that
        // began the group.
        if (!elements[focused]->enabled) FocusInGroup(step);
        return;
    }
}

void Dialog::Redraw(int index) {
    if (index == -1) {
        for (int i = 0; i < count; i++) elements[i]->Draw();
    } else if (DialogElement* element = Element(index)) {
        element->Draw();
    }
}

void Dialog::SetDefault(int index) {
    DialogElement* element = Element(index);
    if (!element || element->GetType() != DIALOG_PUSH_BUTTON) return;
    defaultCode = static_cast<PushButton*>(element)->code;
    // All controls are drawn, because the former default button has to lose its highlighted
    // brackets too.
    Redraw(-1);
}

void Dialog::SetColour(int slot, ColourAttr colour_) {
    if (slot >= 0 && slot < 3) colours[slot] = colour_;
}

void Dialog::StoreAll() {
    for (int i = 0; i < count; i++) elements[i]->Store();
}

void Dialog::SetListBoxSearch(int index, const Westring& text) {
    DialogElement* element = Element(index);
    // The cast rests on the type number alone, so a control made by a caller that answers
    // DIALOG_LIST_BOX must derive from ListBoxBase.
    if (element && element->GetType() == DIALOG_LIST_BOX) static_cast<ListBoxBase*>(element)->SetSearch(text);
}

bool Dialog::SendEvent(int index, DialogEvent* event) {
    mutex.Lock(-1);
    DialogElement* element = Element(index);
    // A result set by the handler does not wake the loop; RunTimed notices it when its current
    // wait ends.
    bool consumed = element && event ? element->HandleEvent(event) : false;
    mutex.Unlock();
    return consumed;
}

void Dialog::SendText(int x, int y, const wchar_t* text, ColourAttr colour) {
    mutex.Lock(-1);
    WriteText(x, y, text, colour);
    mutex.Unlock();
}

int Dialog::Run() {
    return RunTimed(-1);
}

// The time-out covers each wait, not the whole run, so every event starts it afresh. A negative
// value waits without limit.
int Dialog::RunTimed(int timeoutMs) {
    // The mutex is given up only while waiting for input, so another thread's SendEvent never runs
    // between the loop's drawing steps.
    mutex.Lock(-1);
    // Cleared at the start, so a dialog can be run again; a result set before the run is lost.
    result = 0;
    lastOutsideEvent = 0;
    if (Console) Console->SetCursorSize(0);
    // The loop uses elements[focused] without a test, so there must be at least one control.
    if (count == 0) AddExitKey(KEYCODE_ESC);
    while (result == 0) {
        DialogElement* current = elements[focused];
        int member = current->GroupLeader()->groupCurrent;
        // groupCurrent can move without SetFocus, as when a radio button is drawn after its
        // variable changed; the focus follows it here.
        if (member != focused) SetFocus(member);
        // SetFocus does not look at enabled, so a disabled control is left here, first for another
        // member of its group and then for another group.
        if (!elements[focused]->enabled) FocusInGroup(+1);
        if (!elements[focused]->enabled) FocusNextGroup(+1);
        elements[focused]->Draw();

        Show();
        DialogEvent event;
        mutex.Unlock();
        ReadDialogEvent(&event, timeoutMs);
        mutex.Lock(-1);
        // The result is still 0 here unless another thread's SendEvent set one during the wait.
        if (event.type == DialogEvent::TimeOut) break;

        // From here on the event is in client coordinates, which the controls compare with their x
        // and y.
        event.column -= ClientX();
        event.row -= ClientY();
        switch (event.type) {
            case DialogEvent::Key:
                DispatchKey(event.code);
                break;
            case DialogEvent::LeftPress:
            case DialogEvent::LeftDoubleClick:
            case DialogEvent::LeftRelease:
            case DialogEvent::LeftDrag:
                DispatchMouse(&event);
                break;
            case DialogEvent::RightRelease:
                result = DefaultResult();
                break;
            default:
                break;
        }
    }
    // Copied while the mutex is held, since SendEvent may change the result as soon as it is
    // released.
    int answer = result;
    mutex.Unlock();
    return answer;
}

void Dialog::DispatchKey(int code) {
    DialogEvent event;
    event.type = DialogEvent::Key;
    event.code = code;
    // The focused control comes before everything else, so a focused button answers Enter with its
    // own code and not with the default one.
    if (elements[focused]->HandleEvent(&event)) return;
    switch (code) {
        case KEYCODE_TAB:
            FocusNextGroup(+1);
            return;
        case KEYCODE_SHIFT_TAB:
            FocusNextGroup(-1);
            return;
        case KEYCODE_UP:
        case KEYCODE_LEFT:
            FocusInGroup(-1);
            return;
        case KEYCODE_RIGHT:
        case KEYCODE_DOWN:
            FocusInGroup(+1);
            return;
        case KEYCODE_ENTER:
            result = DefaultResult();
            return;
        case KEYCODE_ESC:
            result = KEYCODE_ESC;
            return;
        default:
            break;
    }
    // Hot keys compare whole key codes: an extended key never matches a letter's code.
    for (int i = 0; i < count; i++) {
        // If several controls share a key, the one with the lowest index gets it.
        if (elements[i]->hotKey != 0 && elements[i]->hotKey == code) {
            elements[i]->Activate();
            return;
        }
    }
    if (code > 0 && code < 256) {
        // 'Y' (89) is tried again as 'y' (121), so a hotKey meant for both cases must be the
        // lower-case code. The cast keeps byte 228 from turning into -28 where char is signed.
        int lower = static_cast<unsigned char>(LowerByte(code));
        for (int i = 0; i < count; i++) {
            if (elements[i]->hotKey != 0 && elements[i]->hotKey == lower) {
                elements[i]->Activate();
                return;
            }
        }
    }
    if (TypedCharacter(code) != 0) {
        // A character that answers nothing here: told to the keys' rule (a line typed at a box).
        if (Console && keyWindow) Console->KeyWasNoAnswer(keyWindow);
        return;
    }
    if (code & 0x10000) {
        KeyCode character = AltKeyToChar(code);
        if (character == code || character <= 0 || character >= 256) return;
        char letter = LowerByte(character);
        // SetHotLetters may have filled more entries than there are controls, so the smaller
        // number bounds the search.
        int limit = hotLetterCount < count ? hotLetterCount : count;
        for (int i = 0; i < limit; i++) {
            if (hotLetters[i] && hotLetters[i] == letter) {
                elements[i]->Activate();
                return;
            }
        }
    }
}

bool Dialog::OutsideDialog(const DialogEvent& event) const {
    // The window's own rectangle, frame included, counts as inside.
    int column = event.column + ClientX(), row = event.row + ClientY();
    return column < left || column > right || row < top || row > bottom;
}

void Dialog::DispatchMouse(DialogEvent* event) {
    for (int i = 0; i < count; i++) {
        // Each control gets a fresh copy, so changes that one handler makes to the event do not
        // reach the next.
        DialogEvent copy = *event;
        if (elements[i]->HandleEvent(&copy)) return;
        // A handler may set the result and still answer false; the remaining controls must not act
        // on a dialog that is closing.
        if (result != 0) return;
    }
    if (!OutsideDialog(*event)) return;
    // A press and then a release outside close the dialog like Esc. A drag reported outside in
    // between replaces the remembered press, so that release does not close it.
    if (event->type == DialogEvent::LeftRelease && lastOutsideEvent == DialogEvent::LeftPress)
        result = KEYCODE_ESC;
    lastOutsideEvent = event->type;
}

void ReadDialogEvent(DialogEvent* event, int timeoutMs) {
    if (!Console) {
        // Nothing can ever arrive: close as Esc would rather than wait for ever.
        event->type = timeoutMs >= 0 ? DialogEvent::TimeOut : DialogEvent::Key;
        event->code = timeoutMs >= 0 ? 0 : KEYCODE_ESC;
        return;
    }
    for (;;) {
        MouseEvent mouse;
        KeyCode code = ReadKey(&mouse, timeoutMs);
        event->code = 0;
        event->column = 0;
        event->row = 0;
        // Without a time-out a code of 0 is no event at all, and the loop below simply reads
        // again.
        if (code == 0 && timeoutMs >= 0) {
            event->type = DialogEvent::TimeOut;
            return;
        }
        if (code == KEYCODE_SHIFTSTATE || code == 0) continue;
        if (code != KEYCODE_MOUSE) {
            event->type = DialogEvent::Key;
            event->code = code;
            return;
        }
        // Indexed by mouse.kind, so the order must match the kinds of MouseEvent; a 0 entry marks
        // a kind that is skipped.
        static const int kinds[] = {DialogEvent::LeftPress,       DialogEvent::RightPress,
                                    DialogEvent::LeftDrag,        0,
                                    DialogEvent::LeftDoubleClick, DialogEvent::LeftRelease,
                                    DialogEvent::RightRelease,    DialogEvent::Wheel};
        if (mouse.kind < 0 || mouse.kind > 7 || kinds[mouse.kind] == 0) continue;
        event->type = kinds[mouse.kind];
        event->code = mouse.kind == MouseEvent::Wheel ? mouse.step : 0;
        event->column = mouse.column;
        event->row = mouse.row;
        return;
    }
}
