#include "foundation/clipboard_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/foundation_settings.h"

namespace {

std::wstring selection;
bool selection_has_text = false;

bool ReadSelection(Westring& text) {
    text = selection.c_str();
    return selection_has_text;
}

void WriteSelection(const wchar_t* text) {
    selection = text;
    selection_has_text = true;
}

std::vector<std::wstring> Lines(WestringStore& store) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < store.Count(); ++i) lines.push_back(store.At(i)->Data());
    return lines;
}

}  // namespace

TEST(ClipboardHook, NoTextUntilTheConsoleInstallsTheHooks) {
    InstallClipboardHooks(nullptr, nullptr);
    WestringStore store;
    EXPECT_FALSE(GetClipboardLines(store));
    EXPECT_EQ(store.Count(), 0);
    PutClipboardLines(store);  // goes nowhere, and must not crash
}

TEST(ClipboardHook, LinesRoundTripThroughTheSelection) {
    InstallClipboardHooks(ReadSelection, WriteSelection);
    struct Case {
        std::wstring text;
        std::vector<std::wstring> lines;
        std::wstring putBack;  // what the lines give the selection again
    };
    const Case cases[] = {
        {L"one", {L"one"}, L"one"},
        {L"a\nb", {L"a", L"b"}, L"a\nb"},
        {L"a\n\nb\n", {L"a", L"", L"b", L""}, L"a\n\nb\n"},
        {L"a\r\nb\r\n", {L"a", L"b", L""}, L"a\nb\n"},
        {L"\r\n\r\n", {L"", L"", L""}, L"\n\n"},
        {L"a\rb\r", {L"a\rb\r"}, L"a\rb\r"},  // a CR not before an LF stays
        {L"a\r\r\nb", {L"a\r", L"b"}, L"a\r\nb"},
    };
    for (const Case& c : cases) {
        selection = c.text;
        selection_has_text = true;
        WestringStore store;
        store.Push(new Westring(L"kept"));
        ASSERT_TRUE(GetClipboardLines(store));
        std::vector<std::wstring> expected = {L"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(Lines(store), expected);

        store.Go(0);
        store.FreeCurrent();
        selection.clear();
        PutClipboardLines(store);
        EXPECT_EQ(selection, c.putBack);
    }
    selection_has_text = false;
    WestringStore empty;
    EXPECT_FALSE(GetClipboardLines(empty));

    SetFoundationSettingsProvider([] {
        FoundationSettings settings;
        settings.PMClip = false;
        return settings;
    });
    selection = L"ignored";
    selection_has_text = true;
    EXPECT_FALSE(GetClipboardLines(empty));
    WestringStore lines;
    lines.Push(new Westring(L"not sent"));
    PutClipboardLines(lines);
    EXPECT_EQ(selection, L"ignored");
    SetFoundationSettingsProvider(nullptr);
    InstallClipboardHooks(nullptr, nullptr);
}
