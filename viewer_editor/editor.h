#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "console/cell_string.h"
#include "console/key_codes.h"
#include "foundation/clipboard_hook.h"
#include "foundation/file_system.h"
#include "foundation/memory_pool.h"
#include "foundation/string_collections.h"
#include "foundation/text_file.h"
#include "foundation/time_stamp.h"
#include "foundation/westring.h"
#include "viewer_editor/editor_undo.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/syntax_highlighter.h"

class Win;

// Services of the shell that only the editor uses (the shared ones are in viewerEditorHooks),
// installed at start-up; each may stay null.
struct EditorHooks {
    // The settings file in use (help topic 11 is about it).
    Westring (*settingsFilePath)() = nullptr;
    // The program's internal clipboard; the editor keeps a store of its own while this is null.
    WestringStore* clipboard = nullptr;
};
extern EditorHooks editorHooks;

// The internal clipboard as the editor sees it: the installed store, refreshed from the X CLIPBOARD
// selection when the PMClip setting is on (RefreshClipboardStore). EditorClipboard gives it with its
// lines, cut from the bytes that stand for them (HoldClipboardBytes) when a copy is held so;
// EditorClipboardAsKept as it is kept.
WestringStore& EditorClipboard();
WestringStore& EditorClipboardAsKept();
ClipboardReadResult RefreshEditorClipboard();

// The line ends of the text the editor last put in the clipboard, for each line but the last: the
// line ended with LF alone in a CR LF text (EditorLine::bareLf). Null once the clipboard holds
// another text. SetEditorClipboardEnds ties them to the text just put there.
const std::vector<bool>* EditorClipboardEnds();
void SetEditorClipboardEnds(std::vector<bool>& ends);

// Cuts text at every LF (a CR right before it dropped); every piece, an empty one too, is a line.
void SplitTextIntoLines(const Westring& text, std::vector<Westring>& lines);
// Cuts the text of an undo item at every LF; a CR stays a character of its line.
void SplitUndoText(const Westring& text, std::vector<Westring>& lines);

// Screen column of character n of a text (TABs advance to the next multiple of TabWidth).
int ExpandedColumn(const wchar_t* text, int n);
// The index at screen column *column + shift; a TAB that spans it answers its own index and moves
// *column to the TAB's start minus the shift.
int ColumnToIndex(const wchar_t* text, int* column, int shift);

// Lines handed to the editor without copying them: a vector's or a store's.
class LineList {
public:
    LineList(const std::vector<Westring>& lines) : vector_(&lines) {}  // NOLINT: implicit by design
    explicit LineList(const WestringStore& lines) : store_(&lines) {}
    // Decoded one at a time: a reference stays valid until the next line is asked for.
    explicit LineList(const Utf8Lines& lines) : bytes_(&lines) {}
    int Count() const {
        return vector_ ? static_cast<int>(vector_->size()) : store_ ? store_->Count() : bytes_->Count();
    }
    const Westring& operator[](int i) const {
        return vector_ ? (*vector_)[static_cast<size_t>(i)] : store_ ? *store_->At(i) : bytes_->Line(i);
    }
    // The line's bytes when it comes from bytes that are all ASCII: then they are its characters.
    bool AsciiLine(int i, const char*& bytes, int& length) const {
        return bytes_ && bytes_->AsciiLine(i, bytes, length);
    }

private:
    const std::vector<Westring>* vector_ = nullptr;
    const WestringStore* store_ = nullptr;
    const Utf8Lines* bytes_ = nullptr;
};

// A position in the text.
struct TextPos {
    int line = 0;
    int index = 0;
};
inline bool operator<(const TextPos& a, const TextPos& b) {
    return a.line != b.line ? a.line < b.line : a.index < b.index;
}
inline bool operator==(const TextPos& a, const TextPos& b) {
    return a.line == b.line && a.index == b.index;
}

class CEditor {
public:
    CEditor();
    ~CEditor();
    CEditor(const CEditor&) = delete;
    CEditor& operator=(const CEditor&) = delete;

    // The whole editing run on one file; answers 0.
    int Run(const wchar_t* name, int64_t position, int length);

    // --- text model, loading and saving
    // Opens the file for the run; false when the run must end (nothing remembered).
    bool Open(const wchar_t* name, int64_t position = -1, int length = 0);
    bool Load(CTextFile& file, bool keepFormat, int64_t position, int length);
    // 0, an error code, or -1 when the user declined.
    int Save(const Westring& name);
    bool SaveAs(Westring& name);
    bool Reload();
    // True when the run is to end (the text saved, discarded or unchanged).
    bool ConfirmLeave(bool saveFirst);
    void SaveFileStatus(const wchar_t* name);

    // --- the line table
    int LineCount() const { return static_cast<int>(lines.size()); }
    // The line's characters (terminated); the pointer stays valid until the line changes.
    const wchar_t* LineText(int line) const {
        const EditorLine& entry = lines[line];
        return entry.narrow ? Widen(line) : static_cast<const wchar_t*>(entry.data);
    }
    // The same characters without keeping a wide copy: valid until scratch changes (scans over
    // the whole text).
    const wchar_t* LineView(int line, std::vector<wchar_t>& scratch) const;
    int LineLength(int line) const { return lines[line].length; }
    Westring LineString(int line) const;
    // Gives the line a new text: the cursor's line (or the one being edited) in the edit buffer,
    // any other in a pool copy that reuses the memory of replaced ones; false when memory is
    // exhausted (the line unchanged). The text may be the line's own.
    bool SetLine(int line, const wchar_t* text, int length);
    // Replaces count characters at `at` by the n characters of `by` (not the line's own) in place,
    // making the line the one being edited; false (unchanged) when memory is exhausted.
    bool ReplaceInLine(int line, int at, int count, const wchar_t* by, int n);
    // Stores the line being edited into the pool (done when the cursor leaves it); false when
    // memory is exhausted (the line stays in the edit buffer).
    bool StoreEditedLine();
    int EditedLine() const { return editedLine_; }
    bool InsertLineAt(int line, const wchar_t* text, int length);
    void InsertEmptyLines(int line, int count);
    // The removed lines' memory is given back for reuse, or with keep, their entries are appended
    // to it as they stand (none of them the line being edited).
    void RemoveLines(int line, int count, std::vector<EditorLine>* keep = nullptr);
    // How the line is ended on saving: LE_LF or LE_CRLF.
    int LineEndOf(int line) const { return lines[line].bareLf ? LE_LF : lineEnding; }
    // What follows the text on saving: the bytes of a partial unit while the encoding is unchanged.
    const std::string& PartialUnitToWrite() const;
    // Every line joined with "\n" (tests and benchmarks).
    Westring WholeText() const;

    // --- cursor and screen
    int CursorLine() const { return top + row; }
    int CursorIndex() const { return index; }
    int ScreenColumn() const;
    int TextRows() const;
    void GotoLineCol(int index, int line);
    void CursorUp();
    void CursorDown();
    void CursorLeft();
    void CursorRight();
    void KeepRangeVisible(int startColumn, int endColumn);
    void ClampCursor();
    void SyncCurrentLine();
    void DrawLine(int row, int line);
    void DrawAll();
    void PrepareSyntaxState();
    void LoadSyntax();
    void DrawStatusLine();
    void MatchBracket();
    void GotoLineDialog();
    void ShowEditorHelp();
    void HandleMouse(const MouseEvent& mouse, KeyCode& repeatKey);
    void EncodingDialog();

    // One command: the key's code and its event state. Answers false when the run is to end.
    bool Command(KeyCode key, int state);

    // --- changes (every one records its undo item)
    void TypeChar(wchar_t c);
    void DeleteChar(bool backspace);
    void DeleteWordLeft();
    void DeleteWordRight();
    void DeleteLine();
    void DuplicateLine();
    void SplitLine(bool autoIndent);
    void NewLineAbove();
    void CopyFromLineAbove(bool rest);
    void ShiftIndentCommand(int columns);
    void WordLeft();
    void WordRight();
    void SelectWord();
    void MarkAll();
    // False when memory ran out: "out of memory" shown, the text unchanged, no part of the block
    // left in the clipboard.
    bool CopyBlock(bool append);
    void CutBlock();
    // False when the clipboard had nothing to give: its read was stopped, or the selection holds
    // no text (nothing changed).
    bool Paste();
    int FindIndent(int line, int index, Westring& indent);

    Westring BlockText(TextPos start, TextPos end) const;
    // The range's text for an undo item: lines joined by LF, each line's own end in bareLf. False
    // when it is too long for one text. Both may throw std::bad_alloc (memory short).
    bool RangeText(TextPos start, TextPos end, Westring& text, std::vector<bool>& bareLf) const;
    // The range for an undo item: its text when it spans fewer than three lines, else the end
    // index of the lines to be held (UndoItem::heldLines), which the deletion takes. May throw
    // std::bad_alloc.
    bool RecordRange(TextPos start, TextPos end, UndoItem& item) const;
    // Both answer false (nothing changed, the user told) when memory is exhausted. With hold, a
    // range recorded by RecordRange over three lines or more has its lines, the start and end lines
    // too, appended to it as they stand, the joined line a new one.
    bool DeleteBlockText(TextPos start, TextPos end, std::vector<EditorLine>* hold = nullptr);
    bool DeleteBlock(std::vector<EditorLine>* hold = nullptr);
    // Inserts the lines at the position; answers false (nothing changed) for an empty list, when
    // memory is exhausted (the user told) or, with limit, when a line would reach 65536
    // characters (undo puts back what was there, however long). end is the position behind the
    // inserted text. bareLf, when given, holds the ends of all lines but the last (else they end
    // as the text does).
    bool InsertLines(TextPos at, const LineList& text, TextPos& end,
                     const std::vector<bool>* bareLf = nullptr, bool limit = true);
    // Puts the held lines in place of count lines from line, without a copy; the lines taken out
    // are appended to out, or given back for reuse. False (nothing changed) when memory is short
    // for the table's room or for storing the line being edited. held is emptied.
    bool SwapHeldLines(int line, int count, std::vector<EditorLine>& held, std::vector<EditorLine>* out);

    // --- undo
    // The item's held lines are given back for reuse (the item is going).
    void GiveBackHeldLines(UndoItem& item);
    void ResetUndoRecord();
    void PushUndo(const UndoItem& item);
    // The same without copying the item, which the stack takes.
    void PushUndo(std::unique_ptr<UndoItem> item);
    // Held lines of the item go back into the text when it is applied.
    bool ApplyUndo(UndoItem& item, UndoItem& inverse);
    void Undo();
    void TakeBackIfStopped(const UndoItem* newestBefore);
    void Redo();
    void AdjustBookmarks(const UndoItem& item);

    // --- search and replace
    int SearchReplace(int& line, int& index, bool dialog, bool replace, bool quiet);
    void SearchCommand(bool dialog, bool reverseOnce);
    void ReplaceCommand();
    void FindWordUnderCursor(bool backwards);
    void ShowFoundMatch(int line, int at);

    // --- code pages
    void ConvertCodePage(int from, int to);
    void NextTranslationCommand();
    void TranslationListCommand();

    // --- state, public for the tests
    Westring fileName;
    Westring shownName;
    std::vector<EditorLine> lines;
    std::unique_ptr<MemoryPool> pool;
    Win* window = nullptr;
    int top = 0, row = 0, index = 0, shift = 0, preferredColumn = -1;
    bool modified = false, redrawAll = true, newFile = false, readOnly = false;
    bool quoteNext = false, markMode = false;
    // The block: start never after end.
    TextPos blockStart, blockEnd;
    bool cursorAtEnd = false, blockMarked = false;
    UndoItem record;
    TUndoStack undoStack, redoStack;
    struct Bookmark {
        int index = -1, line = 0;
    } bookmarks[10];
    bool hasBom = false;
    int encoding = TE_UTF8;
    int lineEnding = LE_LF;
    // The bytes after the last whole unit of a UTF-16 or UTF-32 file cut short, in the encoding
    // they were read in; written back after the text while it is saved in that encoding.
    std::string partialUnit;
    int partialUnitEncoding = TE_UNKNOWN;
    int codePage;
    TimeStamp loadedTime;
    bool haveLoadedTime = false;
    // The file as it was loaded or last saved; the save asks when it is another one now.
    FileStamp loadedStamp;
    // How many replacements the last replace made (tests).
    int lastReplaceCount = 0;
    CSyntaxHighlighter highlighter;
    // The colouring state at the top line, and the top line it was worked out for.
    CContextStack topState;
    int topStateLine = -1;
    Westring syntaxFile;

private:
    const wchar_t* Widen(int line) const;
    // The range's lines joined by the separator, written once into a text of the right size; false
    // when it is too long for one text.
    bool JoinRange(TextPos start, TextPos end, const wchar_t* separator, Westring& text) const;
    // The undo record of deleting the marked block, made before anything changes, with room for
    // it on the undo stack; null when memory is short (the user told).
    std::unique_ptr<UndoItem> BlockRecord();
    // Deletes the marked block and pushes its record; false (nothing changed) when memory is short.
    bool DeleteRecordedBlock(std::unique_ptr<UndoItem> item);
    // The marked block's bytes as the selection takes them (PutClipboardLines' text form); false
    // when memory is short or Esc stopped it (stopped set).
    // With exact given, nothing is written when a character would not come back as it is from
    // the bytes (*exact false then).
    bool BlockBytes(std::string& utf8, bool& stopped, bool* exact = nullptr) const;
    // A replacing copy kept as the block's bytes: 1 done, 0 not done (memory short or stopped,
    // said), -1 the block's characters do not all come back from bytes.
    int CopyBlockAsBytes(WestringStore& store);
    // Pastes the lines (their own ends, when given) in place of the marked block or at the cursor;
    // decoded, when given, is where the lines come from (decoded on demand).
    void PasteLines(const LineList& text, const std::vector<bool>* ends, Utf8Lines* decoded);
    // Applies the newest item of from (undo or redo) and pushes its inverse onto to.
    void ApplyTopItem(TUndoStack& from, TUndoStack& to);
    // The body of Command.
    bool RunCommand(KeyCode key, int state);
    void SetCursor(TextPos pos);
    TextPos Cursor() const { return TextPos{CursorLine(), index}; }
    void ExtendBlock(TextPos previous);
    bool KeepsBlock(KeyCode key) const;
    void ScrollToCursor();
    // keptCopy: where a failed save left the old content whole, else empty.
    int WriteFile(const Westring& name, CTextFile& format, Westring& keptCopy);
    int CheckWritable(CTextFile& format);
    // Memory for a line of this many bytes, from the copies given back when one fits.
    void* TakeCopy(size_t bytes);
    void GiveBackCopy(const EditorLine& entry);
    // The copies taken so far in one run of them, by class, the class last asked for at hand: the
    // lines of a long paste mostly share a few classes.
    struct CopyRun {
        std::unordered_map<size_t, size_t> taken;
        size_t lastSize = 0;
        std::vector<void*>* lastSpare = nullptr;
        size_t* lastTaken = nullptr;
    };
    // Memory for a line of this many bytes taken in the run, once there is room among the spare
    // copies for giving it back with every copy of its class taken before it in the run; null when
    // memory is short.
    void* TakeCopyInRun(size_t bytes, CopyRun& run);
    // Makes the line the one being edited (its text in the edit buffer when keepText).
    bool EditLine(int line, bool keepText);
    void ForgetLineMemory();

    int savedClock = 0;
    // The line being edited (-1: none) and its characters, NUL-terminated.
    int editedLine_ = -1;
    std::vector<wchar_t> editedText_;
    // Pool copies of replaced lines, by the size of their class, to be used again.
    std::unordered_map<size_t, std::vector<void*>> spareCopies_;
    // The clipboard's generation when the editor last put its text there (converted with the text
    // on a code-page step while the clipboard still holds it); 0 for none.
    uint64_t copiedGeneration_ = 0;
};

// Why a change that would lengthen a line past the limit did nothing (a message box).
void SayLineTooLong();
// Why a change did nothing when memory ran out (a message box).
void SayOutOfMemory();

// Builds an editor, runs it on the file and destroys it; answers 0. A position of 0 or more is a
// byte position in the file: the editor starts on its line and marks length characters from it.
int EditFile(const wchar_t* name, int64_t position, int length);
