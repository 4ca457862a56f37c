#include "viewer_editor/clipboard_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/clipboard_hook.h"
#include "foundation/foundation_settings.h"

namespace {

std::vector<std::wstring> Lines(const WestringStore& store) {
    std::vector<std::wstring> lines;
    for (int i = 0; i < store.Count(); ++i) lines.push_back(store.At(i)->Data());
    return lines;
}

TEST(ClipboardStore, SplitIntoLinesCutsAtLineFeedsAndDropsTheirCarriageReturns) {
    WestringStore lines;
    lines.Push(new Westring(L"old"));
    SplitIntoLines(Westring(L"a\r\nb\n"), lines);
    EXPECT_EQ(Lines(lines), (std::vector<std::wstring>{L"a", L"b", L""}));
    SplitIntoLines(Westring(L""), lines);
    EXPECT_EQ(Lines(lines), (std::vector<std::wstring>{L""}));
    SplitIntoLines(Westring(L"x\ry"), lines);  // a CR alone is text
    EXPECT_EQ(Lines(lines), (std::vector<std::wstring>{L"x\ry"}));
}

TEST(ClipboardStore, JoinSkipsOuterEmptyLinesAndCopyReplacesTheStore) {
    ClipboardStore.FreeAll();
    for (const wchar_t* line : {L"", L"x", L"y", L""}) ClipboardStore.Push(new Westring(line));
    EXPECT_STREQ(JoinClipboardLines().Data(), L"x y");
    CopyTextToClipboard(L"only");
    EXPECT_EQ(Lines(ClipboardStore), (std::vector<std::wstring>{L"only"}));
    EXPECT_STREQ(JoinClipboardLines().Data(), L"only");
}

Westring selection;
bool ReadSelection(Westring& text) {
    text = selection;
    return true;
}
void WriteSelection(const wchar_t* text) {
    selection = Westring(text);
}

TEST(ClipboardStore, WithPMClipTheSelectionIsReadAndWritten) {
    SetFoundationSettingsProvider([] {
        FoundationSettings settings;
        settings.PMClip = true;
        return settings;
    });
    InstallClipboardHooks(ReadSelection, WriteSelection);
    CopyTextToClipboard(L"to selection");
    EXPECT_STREQ(selection.Data(), L"to selection");
    selection = Westring(L"\nfrom\nselection\n");
    EXPECT_STREQ(JoinClipboardLines().Data(), L"from selection");
    InstallClipboardHooks(nullptr, nullptr);
    SetFoundationSettingsProvider(nullptr);
}

}  // namespace
