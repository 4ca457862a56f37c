/*
 * Checks how clipboard text is cut into lines, joined back into one line for pasting, and
 * exchanged with a selection through read and write hooks. The hook tests replace the real
 * selection with functions of their own, so the answer to a read is chosen by the test. The store,
 * the hooks and the settings provider outlive a single test, so a test that installs hooks must
 * take them out again before it ends.
 */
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
    // The old entry must be gone afterwards: splitting replaces what the store held.
    lines.Push(new Westring(L"old"));
    SplitIntoLines(Westring(L"a\r\nb\n"), lines);
    // The last line feed leaves an empty line behind it, so two line feeds give three lines.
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

std::string selection;
bool own = false;
// For its own text the hook leaves the lines untouched, and the join has to use what the store
// already holds.
ClipboardReadResult ReadSelection(WestringStore& lines) {
    if (own) return CLIPBOARD_OWN_TEXT;
    return AppendUtf8Lines(selection.data(), selection.size(), lines) ? CLIPBOARD_NEW_TEXT
                                                                      : CLIPBOARD_NO_MEMORY;
}
bool WriteSelection(std::string& utf8) {
    selection = utf8;
    own = true;
    return true;
}

TEST(ClipboardStore, WithPMClipTheSelectionIsReadAndWritten) {
    SetFoundationSettingsProvider([] {
        FoundationSettings settings;
        settings.PMClip = true;
        return settings;
    });
    InstallClipboardHooks(ReadSelection, WriteSelection);
    CopyTextToClipboard(L"to selection");
    EXPECT_EQ(selection, "to selection");
    EXPECT_STREQ(JoinClipboardLines().Data(), L"to selection");
    selection = "\nfrom\nselection\n";
    // Clearing the flag plays another client taking the selection, so the next join reads the new
    // bytes.
    own = false;
    EXPECT_STREQ(JoinClipboardLines().Data(), L"from selection");
    // Only what fits is pasted, and a NUL never goes into one line.
    EXPECT_STREQ(JoinClipboardLines(14).Data(), L"from selection");
    // The joined text has 4 + 1 + 9 = 14 characters; a limit of 13 gives nothing, not a shortened
    // text.
    EXPECT_STREQ(JoinClipboardLines(13).Data(), L"");
    // The explicit length keeps the NUL and the b, which a plain literal would lose.
    selection = std::string("a\0b", 3);
    EXPECT_STREQ(JoinClipboardLines().Data(), L"");
    InstallClipboardHooks(nullptr, nullptr);
    SetFoundationSettingsProvider(nullptr);
}

// The one-line paste of the string fields and the command line: a stopped read gives nothing and
// keeps the store; a selection without text gives nothing, and the store's earlier copy is no
// longer the clipboard's.
TEST(ClipboardStore, AStoppedReadOrASelectionWithoutTextJoinsNothing) {
    // Static, so that the lambda can read it without a capture and still convert to a plain
    // function pointer.
    static ClipboardReadResult answer;
    const ClipboardReadHook forced = [](WestringStore&) { return answer; };
    for (ClipboardReadResult read : {CLIPBOARD_STOPPED, CLIPBOARD_EMPTY}) {
        SCOPED_TRACE(read);
        answer = read;
        InstallClipboardHooks(forced, WriteSelection);
        ClipboardStore.FreeAll();
        ClipboardStore.Push(new Westring(L"earlier copy"));
        // Starts as true so that the check below proves the call clears it.
        bool tooLong = true;
        EXPECT_STREQ(JoinClipboardLines(511, tooLong).Data(), L"");
        EXPECT_FALSE(tooLong);
        EXPECT_EQ(ClipboardStore.Count(), read == CLIPBOARD_STOPPED ? 1 : 0);
        InstallClipboardHooks(nullptr, nullptr);
    }
    ClipboardStore.FreeAll();
}

}  // namespace
