#include "foundation/clipboard_hook.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/foundation_settings.h"

namespace {

// A selection of bytes, as X keeps it; while own is set it holds what was last written.
std::string selection;
bool selection_has_text = false;
bool own = false;

ClipboardReadResult ReadSelection(WestringStore& lines) {
    if (own) return CLIPBOARD_OWN_TEXT;
    if (!selection_has_text || selection.empty()) return CLIPBOARD_NO_TEXT;
    return AppendUtf8Lines(selection.data(), selection.size(), lines) ? CLIPBOARD_NEW_TEXT
                                                                      : CLIPBOARD_NO_MEMORY;
}

bool WriteSelection(std::string& utf8) {
    selection.swap(utf8);
    selection_has_text = true;
    own = true;
    return true;
}

std::string Utf8(const std::wstring& text) {
    return Westring(text.c_str()).ToUtf8().Data();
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
        {L"a\rb\r", {L"a\rb\r"}, L"a\rb\r"},         // a CR not before an LF stays
        {L"a\r\r\nb", {L"a\r", L"b"}, L"a\r\r\nb"},  // the CR of the line's own survives
    };
    for (const Case& c : cases) {
        selection = Utf8(c.text);
        selection_has_text = true;
        own = false;
        WestringStore store;
        store.Push(new Westring(L"kept"));
        ASSERT_EQ(GetClipboardLines(store), CLIPBOARD_NEW_TEXT);
        std::vector<std::wstring> expected = {L"kept"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(Lines(store), expected);

        store.Go(0);
        store.FreeCurrent();
        selection.clear();
        EXPECT_TRUE(PutClipboardLines(store));
        EXPECT_EQ(selection, Utf8(c.putBack));
        // What was put is not read back: the store that was put holds it.
        WestringStore again;
        EXPECT_EQ(GetClipboardLines(again), CLIPBOARD_OWN_TEXT);
        EXPECT_EQ(again.Count(), 0);
    }
    own = false;
    selection_has_text = false;
    WestringStore empty;
    EXPECT_EQ(GetClipboardLines(empty), CLIPBOARD_NO_TEXT);

    SetFoundationSettingsProvider([] {
        FoundationSettings settings;
        settings.PMClip = false;
        return settings;
    });
    selection = "ignored";
    selection_has_text = true;
    EXPECT_EQ(GetClipboardLines(empty), CLIPBOARD_NO_TEXT);
    WestringStore lines;
    lines.Push(new Westring(L"not sent"));
    EXPECT_TRUE(PutClipboardLines(lines));
    EXPECT_EQ(selection, "ignored");
    SetFoundationSettingsProvider(nullptr);
    InstallClipboardHooks(nullptr, nullptr);
}

// The selection carries bytes: NUL bytes, invalid UTF-8 and every other byte go there and come back
// as they were, each line whole.
TEST(ClipboardHook, EveryByteGoesToTheSelectionAndBack) {
    InstallClipboardHooks(ReadSelection, WriteSelection);
    using namespace std::string_literals;
    const std::string cases[] = {
        "ab\0cd\0ef"s, "line1\n\0x\nline3\n"s,
        "\0"s,         "\xff\xfe\xc3(\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\x80\xc3"s,
        "\n\0\n"s,
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        selection = bytes;
        selection_has_text = true;
        own = false;
        WestringStore lines;
        ASSERT_EQ(GetClipboardLines(lines), CLIPBOARD_NEW_TEXT);
        std::string back;
        ASSERT_TRUE(ClipboardBytesOfLines(lines, back));
        EXPECT_EQ(back, bytes);
        EXPECT_TRUE(PutClipboardLines(lines));
        EXPECT_EQ(selection, bytes);
    }
    own = false;
    InstallClipboardHooks(nullptr, nullptr);
}

// A selection that cannot take the text keeps the old one, which is then no new clipboard text.
TEST(ClipboardHook, ASelectionWithoutRoomKeepsItsText) {
    InstallClipboardHooks(ReadSelection, [](std::string&) { return false; });
    selection = "old";
    const uint64_t before = ClipboardGeneration();
    WestringStore lines;
    lines.Push(new Westring(L"new"));
    EXPECT_FALSE(PutClipboardLines(lines));
    EXPECT_EQ(selection, "old");
    EXPECT_EQ(ClipboardGeneration(), before);
    InstallClipboardHooks(nullptr, nullptr);
}

// The text form carries every line whole: a CR of a line's own (at its end too) comes back as the
// line's, while the CR of a CR LF end, as another client writes it, is dropped. The same lines come
// from AppendUtf8Lines and from Utf8Lines.
TEST(ClipboardHook, EveryLineShapeGoesThroughTheTextFormAndBack) {
    const std::vector<std::vector<std::wstring>> shapes = {
        {L"lf", L"then\r", L"crlf\r", L""},
        {L"\r"},
        {L"\r", L""},
        {L"a\r\r", L"b"},
        {L"\r\r\r", L"\r", L"x\ry", L"end\r"},
        {L"", L"", L"\r"},
        {L"mid\rdle", L"\r\n?"},  // an LF cannot stand in a line: the last one is cut there
    };
    for (const std::vector<std::wstring>& shape : shapes) {
        WestringStore lines;
        for (const std::wstring& line : shape) lines.Push(new Westring(line.c_str()));
        std::string bytes;
        ASSERT_TRUE(ClipboardBytesOfLines(lines, bytes));
        WestringStore back;
        ASSERT_TRUE(AppendUtf8Lines(bytes.data(), bytes.size(), back));
        std::vector<std::wstring> expected;
        for (const std::wstring& line : shape) {
            const size_t feed = line.find(L'\n');
            if (feed == std::wstring::npos) {
                expected.push_back(line);
            } else {
                expected.push_back(line.substr(0, feed > 0 && line[feed - 1] == L'\r' ? feed - 1 : feed));
                expected.push_back(line.substr(feed + 1));
            }
        }
        EXPECT_EQ(Lines(back), expected) << "through " << bytes.size() << " bytes";
        Utf8Lines decoded;
        ASSERT_TRUE(decoded.Index(bytes.data(), bytes.size()));
        ASSERT_TRUE(decoded.Prepare());
        std::vector<std::wstring> again;
        for (int i = 0; i < decoded.Count(); ++i) again.push_back(decoded.Line(i).Data());
        EXPECT_EQ(again, expected);
    }
    // A CR LF text of another client: the CR of each end goes, one of a line's own stays.
    const std::string crlf = "a\r\nb\r\r\n\r\n";
    WestringStore lines;
    ASSERT_TRUE(AppendUtf8Lines(crlf.data(), crlf.size(), lines));
    EXPECT_EQ(Lines(lines), (std::vector<std::wstring>{L"a", L"b\r", L"", L""}));
}
