#pragma once

#include "console/key_codes.h"
#include "foundation/westring.h"

// What the main command loop keeps between passes.
struct MainLoopState {
    KeyCode pendingKey = 0;  // dispatched next without reading an event
    int redrawLevel = 2;     // 0 nothing, 1 prompt and command line, 2 also key bar and title
    bool cursorRedraw = true;
    Westring commandLine;
    int cursor = 0;
    int scroll = 0;
    int promptLength = 0;  // as last drawn
    int recallIndex = 0;
    Westring savedText;
    MouseEvent mouse;
    KeyCode keyBarPress = 0;
    int anchorIndex = -1;
    signed char anchorState = 0;
    int drawnState = -1;
    int lastActive = -1;
    bool quit = false;
    // A notice about keys typed ahead, shown on the last row (over the key bar) until the next key
    // typed after it came and after a pause (keys given back from a command, or a burst under way,
    // were typed before anyone saw it); it takes no key.
    int typedAheadNotice = 0;  // ConsoleCore::kTypedAhead..., 0 for none
    int64_t typedAheadNoticeMs = 0;
};

// Brings the screen up to date: panels, clock, cursor bar, prompt, key bar and title.
void RefreshMainScreen(MainLoopState& state);

// Dispatches one key (or a mouse event, KEYCODE_MOUSE with state.mouse filled). Sets state.quit
// when the quit command was accepted.
void DispatchMainKey(MainLoopState& state, KeyCode key);

// One pass: refresh, then the pending key or one event read with the time-out (-1 waits without
// limit), dispatched. Answers false when the loop is to end.
bool RunMainLoopPass(MainLoopState& state, int timeoutMs);

// The loop, until the quit command is accepted.
void RunMainLoop();

// The prompt and command line on row ScreenRows - 2, with the console cursor in it.
void DrawCommandLine(MainLoopState& state);

// The quit question; true when the program is to end.
bool ConfirmQuit();
