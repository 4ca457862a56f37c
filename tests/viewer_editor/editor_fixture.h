#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <string>

#include "console/console.h"
#include "console/settings.h"
#include "tests/viewer_editor/viewer_test_support.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_status.h"

// A headless 80 x 25 console, default settings and a scratch directory; keys are queued before the
// code under test reads them.
// A forked test child ended by itself with status 0 (its other codes name the step that failed).
inline void ExpectChildSucceeded(pid_t child) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

class EditorFixture : public ::testing::Test {
public:
    void SetUp() override {
        SetDefaultSettings();
        SetScreenGeometry(80, 25);
        Shadows = false;
        AutoIndent = false;
        OverStrike = false;
        TabWidth = 8;
        IndentWidth = 4;
        FileStatusStore.FreeAll();
        EditorClipboard().FreeAll();
    }

    void Key(int code, int state = 0) { console->PushKey(code, static_cast<uint32_t>(state)); }
    void Type(const char* text) {
        for (const char* p = text; *p; ++p) Key(static_cast<unsigned char>(*p));
    }
    // Runs queued keys through the editor's command dispatch (no screen loop).
    void Feed(CEditor& editor) {
        MouseEvent mouse;
        while (console->EventCount() > 0) {
            KeyCode key = ReadKey(&mouse, 0);
            if (key == 0 || key == KEYCODE_SHIFTSTATE) continue;
            editor.Command(key, mouse.state);
        }
    }

    static std::string ReadBytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::wstring Text(const CEditor& editor) const { return std::wstring(editor.WholeText().Data()); }
    std::wstring Row(int y) const {
        std::wstring text;
        for (int x = 0; x < 80; ++x) {
            const Cell* cell = console->CellAt(x, y);
            text += cell ? static_cast<wchar_t>(cell->character) : L'?';
        }
        return text;
    }

    ScopedHeadlessConsole console{80, 25};
    TempDir dir;
};
