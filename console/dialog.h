#pragma once

// Modal dialogs: a framed window holding up to 100 controls that the caller adds one by one and then
// runs. The run reads keys and mouse actions, gives them to the focused control or to the control
// under the pointer, moves the focus between controls and groups, and answers the code that closed
// the dialog. Controls write their state straight into variables that the caller owns.

#include <cstdint>

#include "console/cell.h"
#include "console/key_codes.h"
#include "console/win.h"
#include "foundation/threads.h"

class Dialog;
class ObjectStore;
class Westring;
class WestringStore;

// One event as the dialog hands it to a control. Column and row are screen cells as read, and client
// coordinates of the dialog while the event is dispatched.
struct DialogEvent {
    enum Type {
        Key = 1,
        LeftPress = 2,
        LeftDoubleClick = 3,
        LeftRelease = 4,
        LeftDrag = 5,
        RightPress = 6,
        RightRelease = 7,
        Wheel = 8,
        ListCountChanged = 10,  // code: the new item count (sent with Dialog::SendEvent)
        ListRedraw = 11,
        TimeOut = 12
    };
    int32_t type = 0;
    int32_t code = 0;
    int32_t column = 0;
    int32_t row = 0;
};

// One button of a row; a list ends with code 0.
struct ButtonDef {
    int32_t code;
    const char* label;
};

enum DialogElementType {
    DIALOG_STATIC_TEXT = 0,
    DIALOG_STRING_FIELD = 1,
    DIALOG_INTEGER_FIELD = 5,
    DIALOG_PUSH_BUTTON = 6,
    DIALOG_RADIO_BUTTON = 7,
    DIALOG_CHECK_BOX = 8,
    DIALOG_CHECK_BOX_3S = 9,
    DIALOG_LIST_BOX = 10,
    DIALOG_COLOUR_SELECTOR = 11,
    DIALOG_EXIT_KEY = 12,
    DIALOG_PROGRESS_INDICATOR = 13
};

// The base of every control.
class DialogElement {
public:
    DialogElement(Dialog* dialog, int x, int y, bool enabled);
    virtual ~DialogElement();
    DialogElement(const DialogElement&) = delete;
    DialogElement& operator=(const DialogElement&) = delete;

    // Answers true when the control consumed the event.
    virtual bool HandleEvent(DialogEvent* event);
    // The control's hot key or hot letter was pressed: by default it takes the focus.
    virtual void Activate();
    virtual int GetType() = 0;
    virtual void SetFocused(bool focused);
    virtual void Draw();
    virtual void Store();

    bool IsFocused() const;
    void TakeFocus();
    DialogElement* GroupLeader() const;

    Dialog* dialog;
    int32_t index = -1;
    int32_t x, y;
    int32_t groupLeader = 0;
    int32_t groupCurrent = 0;  // in a group's leader: the member that has or last had the focus
    bool enabled;
    int32_t hotKey = 0;
    bool enterAtLeader = false;  // in a group's leader: Tab enters the group here
};

// Holds the console's opening batch for a window being built. A base of Dialog ahead of Win, so the
// batch covers the frame that Win's constructor draws as well as the controls added after it.
class OpeningBatch {
public:
    OpeningBatch();
    ~OpeningBatch();
    OpeningBatch(const OpeningBatch&) = delete;
    OpeningBatch& operator=(const OpeningBatch&) = delete;
    void EndOpeningBatch();

private:
    bool open = false;
    uint32_t token = 0;
};

class Dialog : private OpeningBatch, public Win {
public:
    static constexpr int kMaxElements = 100;

    Dialog(int left, int top, int right, int bottom, ColourAttr colour);
    ~Dialog() override;

    // May refuse a focus move (answer false) or change its target.
    virtual bool CanChangeFocus(int from, int* to);
    // Called after every change of focus.
    virtual void FocusChanged();

    // Ends the opening batch: the dialog as built so far reaches the screen in one paint. Run does
    // it before it first waits; a dialog that is drawn without Run (a progress box) calls it once its
    // contents are in place.
    void Show();
    int Run();
    // Answers the closing code, or 0 when the time-out passed without an event.
    int RunTimed(int timeoutMs);
    // The way other threads change a running dialog: the control's HandleEvent under the dialog's
    // mutex. False for an index that names no control.
    bool SendEvent(int index, DialogEvent* event);
    // The way other threads write into a running dialog's client area: WriteText under the dialog's
    // mutex, so that it never meets the dialog loop's own drawing.
    void SendText(int x, int y, const wchar_t* text, ColourAttr colour);

    void SetFocus(int index);
    void FocusInGroup(int direction);
    void FocusNextGroup(int direction);
    // One control, or all with -1.
    void Redraw(int index);
    void SetDefault(int index);
    void SetColour(int slot, ColourAttr colour);
    void StoreAll();
    // Replaces the hot-letter table: letters[i] for control i (n at most 100).
    void SetHotLetters(const char* letters, int n);
    void SetListBoxSearch(int index, const Westring& text);

    // Each answers the new control's index, or -1 when the dialog is full (the control is not made).
    int AddStaticText(int x, int y, const char* text, ColourAttr colour);
    int AddPushButton(int x, int y, char groupStart, int code, const char* label);
    int AddButtonRow(int x, int y, char groupStart, const ButtonDef* defs);
    int AddOkCancel(int x, int y, char groupStart);
    int AddCheckBox(int x, int y, char groupStart, char* value, const char* label, bool labelRight);
    int AddCheckBox3S(int x, int y, char groupStart, char* value, const char* label, bool labelRight);
    int AddRadioButton(int x, int y, char groupStart, int* value, int ownValue, const char* label);
    int AddExitKey(int code);
    int AddProgressIndicator(int x, int y, int width, float* fraction);
    int AddStringField(int x, int y, char groupStart, Westring* text, int width, int maxLength,
                       int historyId);
    int AddIntegerField(int x, int y, char groupStart, int* value, int width, bool keepText, int historyId);
    int AddListBoxWestring(int x, int y, char groupStart, int width, int rows, WestringStore* items,
                           int* selection, int acceptCode);
    int AddListBoxEstring(int x, int y, char groupStart, int width, int rows, ObjectStore* items,
                          int* selection, int acceptCode);
    int AddListBoxString(int x, int y, char groupStart, int width, int rows, const char** items, int count,
                         int* selection, int acceptCode);
    int AddColourSelector(int x, int y, char groupStart, int width, int rows, const char** labels,
                          unsigned char* colours, int count, int* selection, int acceptCode);
    // Adds a control made by the caller (derived lists of other parts); the dialog owns it from here,
    // also when it is refused.
    int AddElement(DialogElement* element, char groupStart);

    // Its place among the console's windows that take input (0 for none).
    uint64_t KeyWindowId() const { return keyWindow; }

    int DefaultCode() const { return defaultCode; }
    // What Enter closes the dialog with: the default button's code, else Enter itself.
    int DefaultResult() const { return defaultCode ? defaultCode : KEYCODE_ENTER; }
    int Result() const { return result; }
    void SetResult(int code) { result = code; }
    int Count() const { return count; }
    int Focused() const { return focused; }
    DialogElement* Element(int index) const;
    ColourAttr GetColour(int slot) const { return colours[slot >= 0 && slot < 3 ? slot : 0]; }
    char HotLetter(int index) const;
    // Takes the '_' out of a label and answers the lower-cased letter after it (0 for none).
    static char StripHotLetter(const char* label, char* out, int room);

protected:
    void SetHotLetter(int index, char letter);
    void DispatchKey(int code);
    void DispatchMouse(DialogEvent* event);
    bool OutsideDialog(const DialogEvent& event) const;

    int32_t defaultCode = 0;
    int32_t result = 0;
    // Its place among the console's windows that take input (asked for or of its own accord).
    uint64_t keyWindow = 0;
    DialogElement* elements[kMaxElements] = {};
    int32_t count = 0;
    int32_t focused = 0;
    ColourAttr colours[3];
    char hotLetters[kMaxElements] = {};
    int32_t hotLetterCount = 0;
    CMutexSem mutex;
    // The leader of the group being built; -1 before the first group.
    int32_t buildingLeader = -1;
    // Type of the last mouse event outside the dialog that no control took; 0 for none.
    int32_t lastOutsideEvent = 0;
};

// One event from ReadKey: time-outs become type 12 (only with a time-out of 0 or more), state
// changes and right drags are skipped.
void ReadDialogEvent(DialogEvent* event, int timeoutMs);
