#pragma once

#include <cstdint>

#include "console/key_codes.h"
#include "foundation/westring.h"

struct TPanel;

// Services of the shell that the viewer and the editor use, installed at start-up. Every hook may be
// left null: the viewer and the editor then do without the service.
struct ViewerEditorHooks {
    // The function-key bar: ten labels on the last row, and the key of the label under a click.
    void (*drawKeyBar)(const char* const labels[10]) = nullptr;
    KeyCode (*keyBarClickToKey)(const MouseEvent& mouse) = nullptr;
    // A topic of the help file.
    void (*showHelp)(int topic) = nullptr;
    // The internal editor on a file at a position (negative: none).
    void (*editFile)(const wchar_t* name, int64_t position, int length) = nullptr;
    // The syntax definition file: the per-user one (shared 0) or the shared one (shared 1).
    Westring (*syntaxFilePath)(int shared) = nullptr;
    // Removes the clock window while a full-screen view runs; nothing when null.
    void (*removeClock)() = nullptr;
    // A member of the panel's archive level extracted to a temporary copy: its path, or empty when
    // it could not be extracted.
    Westring (*extractArchiveMember)(TPanel& panel, const wchar_t* name) = nullptr;
};

extern ViewerEditorHooks viewerEditorHooks;
