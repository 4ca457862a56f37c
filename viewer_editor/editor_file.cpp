#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>

#include "console/console.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/progress.h"
#include "console/settings.h"
#include "foundation/atomic_replace.h"
#include "foundation/code_page.h"
#include "foundation/file_system.h"
#include "foundation/format.h"
#include "viewer_editor/editor.h"
#include "viewer_editor/file_status.h"
#include "viewer_editor/format_select_dialog.h"
#include "viewer_editor/translation_code_page.h"

namespace {

constexpr unsigned kOpenReadWrite = SF_READ | SF_WRITE | SF_APPEND;  // no truncation

int ScreenHeight() {
    return ScreenRows > 0 ? ScreenRows : 25;
}

// Ignores SIGXFSZ for its lifetime: a file-size limit then fails the write with EFBIG instead of
// killing the program with the text unsaved.
class FileSizeSignalGuard {
public:
    FileSizeSignalGuard() { old_ = signal(SIGXFSZ, SIG_IGN); }
    ~FileSizeSignalGuard() { signal(SIGXFSZ, old_); }

private:
    void (*old_)(int);
};

bool ModificationTime(const Westring& name, TimeStamp& time) {
    struct stat status;
    if (stat(name.ToUtf8().Data(), &status) != 0) return false;
    time = TimeStamp(status.st_mtim.tv_sec, static_cast<int32_t>(status.st_mtim.tv_nsec));
    return true;
}

Westring Utf8Text(const char* text) {
    return Westring(text);
}

void FreeStack(TUndoStack* stack) {
    delete stack;
}

// The unsaved-changes question: 's', 'd' or 'e'.
int AskUnsavedChanges() {
    Dialog dialog(-1, 5, 35, 9, ScreenColours[COLOUR_ERRORS]);
    int save = dialog.AddPushButton(1, 2, 1, 's', "Save");
    dialog.AddPushButton(11, 2, 0, 'd', "Discard");
    dialog.AddPushButton(24, 2, 0, 27, "Edit");
    dialog.AddStaticText(4, 0, "There are unsaved changes", ScreenColours[COLOUR_ERRORS]);
    dialog.AddExitKey('s');
    dialog.AddExitKey('d');
    dialog.AddExitKey('e');
    dialog.SetHotLetters("sde", 3);
    dialog.SetDefault(save);
    int answer = dialog.Run();
    if (answer == 13) answer = 's';
    return answer == 's' || answer == 'd' ? answer : 'e';
}

}  // namespace

CEditor::CEditor() : pool(new MemoryPool), codePage(GetTextCodePage()) {
    lines.push_back(EditorLine{L"", 0});
    undoStack.SetEditor(this);
    redoStack.SetEditor(this);
    FreeUndoStack = FreeStack;
}

CEditor::~CEditor() = default;

int EditFile(const wchar_t* name, int64_t position, int length) {
    CEditor editor;
    editor.Run(name, position, length);
    return 0;
}

bool CEditor::Open(const wchar_t* name, int64_t position, int length) {
    fileName = name;
    newFile = readOnly = markMode = false;
    CTextFile file;
    file.SetExactLines(true);
    // A FIFO or a device would be read for ever: only a regular file is edited.
    int error = file.Open(name, kOpenReadWrite | SF_REGULAR);
    if (error != 0) {
        int readError = file.Open(name, SF_READ | SF_REGULAR);
        if (readError == 0) {
            readOnly = true;
            error = 0;
        } else {
            error = readError;
        }
    }
    if (error == ENOENT) {
        if (ShowMessageBox(Utf8Text("File does not exist, Create?"), name, MB_OK_CANCEL) != 'y') return false;
        newFile = modified = true;
        encoding = TE_UTF8;
        hasBom = false;
        ForgetLineMemory();
        lines.assign(1, EditorLine{L"", 0});
        return true;
    }
    if (error != 0) {
        ShowMessageBox(ErrorText(error), name, MB_OK);
        return false;
    }
    bool loaded = Load(file, false, position, length);
    file.Close();
    return loaded;
}

bool CEditor::Load(CTextFile& file, bool keepFormat, int64_t position, int length) {
    HISTREC* status = FileStatusStore.Lookup(fileName);
    TimeStamp time;
    const bool timed = file.GetTime(time) == 0;
    file.SetCodePage(TranslationCodePage != 0 ? TranslationCodePage : GetTextCodePage());
    file.SetExactLines(true);
    file.SetKeepNul(true);
    if (keepFormat) {
        file.SetHasBom(hasBom);
        file.SetEncoding(encoding);
        file.SetLineEnding(lineEnding);
        file.SetCodePage(codePage);
    }
    // The encoding and the places a record holds were learnt of one file: another one put under the
    // name since (or this one rewritten) is read as it is, from its start.
    const bool current = status && StoredForThisFile(*status, file.Descriptor());
    if (!keepFormat && current && status->encoding != TE_UNKNOWN) {
        file.SetEncoding(status->encoding);
        if (status->codePage != 0) file.SetCodePage(status->codePage);
    }
    if (position < 0 && current && status->viewerPosition >= 0) position = status->viewerPosition;

    // The text goes into a fresh pool and table, which replace the old ones only when all went well.
    std::unique_ptr<MemoryPool> newPool(new MemoryPool);
    std::vector<EditorLine> newLines;
    std::atomic<int64_t> done{0}, total{file.GetSize()};
    bool failed = false, outOfMemory = false;
    int invalidLines = 0;
    int topLine = -1, cursorIndex = 0;
    TextPos markStart, markEnd;
    bool mark = false;
    {
        FileReadProgress progress(&done, &total, Estring("Reading File"));
        file.ClearInvalidBytes();
        file.SetPosition(file.DataStart());
        int n = 0;
        for (;;) {
            const int64_t start = file.Position();
            const int invalidBefore = file.InvalidBytes();
            const wchar_t* text = file.ReadLine(n, 0);
            if (!text) break;
            if (file.InvalidBytes() != invalidBefore) ++invalidLines;
            // Lines of characters below 0x100 only are kept as bytes: a quarter of the memory.
            bool narrow = true;
            for (int i = 0; i < n && narrow; ++i) narrow = static_cast<uint32_t>(text[i]) < 0x100;
            void* copy = newPool->Alloc(narrow ? static_cast<size_t>(n) + 1
                                               : sizeof(wchar_t) * (static_cast<size_t>(n) + 1));
            if (!copy) {
                outOfMemory = true;
                break;
            }
            if (narrow) {
                auto* bytes = static_cast<unsigned char*>(copy);
                for (int i = 0; i <= n; ++i) bytes[i] = static_cast<unsigned char>(text[i]);
            } else {
                std::wmemcpy(static_cast<wchar_t*>(copy), text, static_cast<size_t>(n) + 1);
            }
            const bool bareLf = file.LastLineEnding() == LE_LF && file.GetLineEnding() == LE_CRLF;
            try {
                newLines.push_back(EditorLine{copy, n, narrow, bareLf, LINE_EXACT_COPY});
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                break;
            }
            if (position >= 0 && topLine < 0 && file.Position() > position) {
                topLine = static_cast<int>(newLines.size()) - 1;
                cursorIndex = static_cast<int>(std::min<int64_t>(std::max<int64_t>(position - start, 0), n));
                markStart = TextPos{topLine, cursorIndex};
                markEnd = TextPos{topLine, std::min(n, cursorIndex + std::max(length, 0))};
                mark = length > 0;
            }
            done.store(file.Position(), std::memory_order_relaxed);
            if ((newLines.size() & 63) == 0 && EscPressed()) {
                failed = true;
                break;
            }
        }
    }
    if (outOfMemory) {
        ShowMessageBox(Utf8Text("out of memory"), L"", MB_OK);
        return false;
    }
    if (failed) return false;
    if (newLines.empty() || file.LineEnded()) newLines.push_back(EditorLine{L"", 0});
    std::string partial = file.BytesAfterLastUnit();
    if (!partial.empty()) ++invalidLines;

    // The stacks go while the lines their items hold are still in the old pool.
    undoStack.FreeAll();
    redoStack.FreeAll();
    ForgetLineMemory();
    pool = std::move(newPool);
    lines.swap(newLines);
    partialUnit = std::move(partial);
    partialUnitEncoding = file.Encoding();
    modified = false;
    blockMarked = false;
    if (timed) {
        loadedTime = time;
        haveLoadedTime = true;
    }
    loadedStamp = FileStamp::OfDescriptor(file.Descriptor());
    lineEnding = file.GetLineEnding() == LE_CRLF ? LE_CRLF : LE_LF;
    if (!keepFormat) {
        hasBom = file.HasBom();
        encoding = file.Encoding();
        codePage = file.CodePage();
    }
    top = row = index = shift = 0;
    preferredColumn = -1;
    if (topLine >= 0) {
        top = topLine;
        index = cursorIndex;
        if (mark) {
            blockStart = markStart;
            blockEnd = markEnd;
            blockMarked = true;
            cursorAtEnd = false;
        }
    }
    // Stacks and bookmarks describe one version of the text: the one just read gets those of the
    // record only when the record was stored for this very file, unchanged since, and read as it
    // is now (the same bytes read in another encoding are another text).
    for (Bookmark& mark : bookmarks) mark = Bookmark();
    const bool sameReading = status && status->encoding == file.Encoding() &&
                             (file.Encoding() != TE_CODEPAGE || status->codePage == file.CodePage());
    if (status && sameReading && status->stamp.Known() && status->stamp == loadedStamp) {
        if (status->undo) undoStack = *status->undo;
        if (status->redo) redoStack = *status->redo;
        for (int i = 0; i < 10; ++i) {
            bookmarks[i].index = status->bookmarks[i].index;
            bookmarks[i].line = status->bookmarks[i].line;
        }
    }
    if (current) {
        if (position < 0) {
            top = status->top;
            row = status->row;
            shift = status->shift;
            int column = status->column;
            index = -1;
            // The index follows from the screen column once the view is corrected.
            preferredColumn = column;
        } else if (length <= 0) {
            // The position chose the top line (the viewer's top, say): the cursor goes back to the
            // line it stood on when the file was left, as far as the screen reaches, in the column
            // the position gave.
            const int wanted = std::clamp(status->top + status->row - top, 0, ScreenHeight() - 3);
            if (wanted != row) {
                preferredColumn = ExpandedColumn(LineText(top), index);
                row = wanted;
                index = -1;
            }
        }
    }
    const int count = LineCount();
    if (top < 0) top = 0;
    if (row < 0) row = 0;
    if (top + row >= count) {
        top = std::max(count + 3 - ScreenHeight(), 0);
        row = count - 1 - top;
        if (row < 0) {
            top = 0;
            row = count - 1;
        }
    }
    if (row >= ScreenHeight() - 2) {
        top += row - (ScreenHeight() - 3);
        row = ScreenHeight() - 3;
    }
    if (index < 0) {
        int column = preferredColumn;
        index = ColumnToIndex(LineText(CursorLine()), &column, shift);
        preferredColumn = -1;
    }
    index = std::min(index, LineLength(CursorLine()));
    redrawAll = true;
    if (invalidLines != 0) {
        char message[128];
        snprintf(message, sizeof message,
                 "Warning: Invalid encoding found on %d lines. Saving this file will cause corruption",
                 invalidLines);
        ShowMessageBox(Utf8Text(message), L"", MB_OK);
    }
    return true;
}

int CEditor::CheckWritable(CTextFile& format) {
    std::vector<wchar_t> scratch;
    for (int i = 0; i < LineCount(); ++i) {
        if (format.FirstUnwritable(LineView(i, scratch)) < 0) continue;
        char message[160];
        Estring name = FormatEncodingName(encoding, codePage).ToUtf8();
        snprintf(message, sizeof message,
                 "Line %d holds a character that %s cannot hold. The file is not saved", i + 1, name.Data());
        ShowMessageBox(Utf8Text(message), fileName.Data(), MB_OK);
        return EILSEQ;
    }
    return 0;
}

const std::string& CEditor::PartialUnitToWrite() const {
    static const std::string none;
    return encoding == partialUnitEncoding ? partialUnit : none;
}

namespace {

// Writes the encoded text in chunks; answers the first error.
template <class Sink>
int WriteEncoded(CEditor& editor, CTextFile& format, Sink write) {
    std::atomic<int64_t> done{0}, total{editor.LineCount()};
    FileReadProgress progress(&done, &total, Estring("Saving File"));
    std::string bytes;
    format.EncodeByteOrderMark(bytes);
    std::vector<wchar_t> scratch;
    for (int i = 0; i < editor.LineCount(); ++i) {
        format.SetLineEnding(editor.LineEndOf(i));
        format.EncodeLine(editor.LineView(i, scratch), i + 1 < editor.LineCount(), bytes);
        if (bytes.size() >= 0x40000) {
            if (int error = write(bytes)) return error;
            bytes.clear();
        }
        done.store(i + 1, std::memory_order_relaxed);
    }
    bytes += editor.PartialUnitToWrite();
    return bytes.empty() ? 0 : write(bytes);
}

}  // namespace

int CEditor::WriteFile(const Westring& name, CTextFile& format, Westring& keptCopy) {
    FileSizeSignalGuard guard;
    // A file with other names, whose owner or attributes a new file could not keep, or in a
    // directory that takes no new file, is rewritten in place by AtomicReplace, its old content kept
    // whole until the new content is synced; where that copy cannot be made (a full disk) the save
    // fails before the file is touched.
    auto replace = std::make_unique<AtomicReplace>(name.Data(), ".yvsave");
    if (replace->Error() == EACCES && replace->InPlace() && readOnly) {
        // The user chose to override the read-only flag: cleared only for the moment of opening the
        // file for writing, so that no failure or kill of the save leaves the file writable.
        int error = replace->OverrideReadOnly();
        if (error != 0 && error != EACCES) {
            ShowMessageBox(Utf8Text("Error clearing Read Only flag:") + Utf8Text(" ") + ErrorText(error),
                           name.Data(), MB_OK);
            return error;
        }
    }
    int error = replace->Error();
    if (error == 0) {
        error = WriteEncoded(*this, format, [&](const std::string& bytes) {
            return replace->File().Write(bytes.data(), static_cast<int>(bytes.size()));
        });
        if (error != 0)
            replace->Abandon();
        else
            error = replace->Commit();
    }
    keptCopy = Westring(replace->KeptCopy().Data());
    return error;
}

int CEditor::Save(const Westring& name) {
    if (readOnly &&
        ShowMessageBox(Utf8Text("File is Read Only, override?"), name.Data(), MB_OK_CANCEL) != 'y')
        return -1;
    // Any other time, size or inode than the loaded file had is another program's doing: an older
    // time too (a file renamed over this one, a time put back).
    const FileStamp current = FileStamp::OfName(name);
    if (haveLoadedTime && loadedStamp.Known() && current.Known() && current != loadedStamp &&
        ShowMessageBox(Utf8Text("File has been modified since it was loaded. Overwrite anyway?"), nullptr,
                       MB_OK_CANCEL) != 'y')
        return -1;

    CTextFile format;
    format.SetEncoding(encoding);
    format.SetCodePage(codePage);
    format.SetHasBom(hasBom);
    format.SetLineEnding(lineEnding);
    if (int error = CheckWritable(format)) return error;
    Westring keptCopy;
    int error = WriteFile(name, format, keptCopy);
    if (error != 0) {
        Westring text = Utf8Text("Error writing text file: ") + ErrorText(error);
        if (keptCopy.Length() > 0) text += Utf8Text(". Its old content is kept whole in ") + keptCopy;
        ShowMessageBox(text, name.Data(), MB_OK);
        return error;
    }
    haveLoadedTime = ModificationTime(name, loadedTime);
    loadedStamp = FileStamp::OfName(name);
    newFile = false;
    return 0;
}

bool CEditor::SaveAs(Westring& name) {
    for (;;) {
        Westring newName = name;
        TextEncoding chosen = static_cast<TextEncoding>(encoding);
        int chosenCodePage = codePage;
        bool chosenBom = hasBom;
        {
            YVEditor::CSaveAsDlg dialog(&newName, &chosen, &chosenCodePage, &chosenBom);
            if (dialog.Run() != 13) return false;
        }
        newName = newName.Trim();
        if (newName.Length() == 0) continue;
        const bool other = wcscmp(newName.Data(), name.Data()) != 0;
        struct stat status;
        if (other && stat(newName.ToUtf8().Data(), &status) == 0 &&
            ShowMessageBox(Utf8Text("File already exists. Overwrite?"), newName.Data(), MB_OK_CANCEL) != 'y')
            continue;
        const bool oldReadOnly = readOnly, oldTimed = haveLoadedTime;
        if (other) {
            readOnly = false;
            haveLoadedTime = false;  // the user has just agreed to replace what is there
        }
        const int oldEncoding = encoding, oldCodePage = codePage;
        const bool oldBom = hasBom;
        encoding = chosen;
        codePage = chosenCodePage;
        hasBom = chosenBom;
        if (Save(newName) == 0) {
            modified = false;
            name = newName;
            fileName = newName;
            shownName = newName;
            ShortenPath(shownName, std::max(ScreenColumns - 52, 8));
            return true;
        }
        encoding = oldEncoding;
        codePage = oldCodePage;
        hasBom = oldBom;
        if (other) {
            readOnly = oldReadOnly;
            haveLoadedTime = oldTimed;
        }
    }
}

bool CEditor::Reload() {
    if (newFile) return false;
    if (modified) {
        Dialog dialog(-1, -4, 44, 6, ScreenColours[COLOUR_ERRORS]);
        dialog.WriteTextCentred8(-1, " Code Page Change ", ScreenColours[COLOUR_ERRORS]);
        dialog.AddStaticText(1, 1, "File must be re-loaded, discard changes?", ScreenColours[COLOUR_ERRORS]);
        int buttons = dialog.AddOkCancel(-1, 3, 1);
        dialog.SetFocus(buttons + 1);
        if (dialog.Run() != 13) return false;
    }
    CTextFile file;
    file.SetEncoding(encoding);
    file.SetCodePage(codePage);
    int error = file.Open(fileName.Data(), SF_READ | SF_REGULAR);
    if (error != 0) {
        ShowMessageBox(Westring(PlainErrorText(error).Data()), fileName.Data(), MB_OK);
        return false;
    }
    const int line = CursorLine();
    const bool loaded = Load(file, true, -1, 0);
    file.Close();
    if (loaded) GotoLineCol(0, std::min(line, LineCount() - 1));
    return loaded;
}

bool CEditor::ConfirmLeave(bool saveFirst) {
    if (modified) {
        bool saved = false;
        if (saveFirst && Save(fileName) == 0) {
            modified = false;
            saved = true;
        }
        while (!saved) {
            int answer = AskUnsavedChanges();
            if (answer == 'e') return false;
            if (answer == 'd') return true;
            if (Save(fileName) == 0) {
                modified = false;
                saved = true;
            }
        }
    }
    SaveFileStatus(fileName.Data());
    return true;
}

void CEditor::SaveFileStatus(const wchar_t* name) {
    // Leaving is never held up by what is kept for the next run: without memory for the record
    // nothing is kept, and without memory for the stacks the record keeps none.
    HISTREC* status = nullptr;
    try {
        status = FileStatusStore.Obtain(Westring(name));
    } catch (const std::bad_alloc&) {
        return;
    }
    if (!status) return;
    status->top = top;
    status->row = row;
    status->column = ScreenColumn();
    status->shift = shift;
    try {
        if (!status->undo) status->undo = new TUndoStack;
        if (!status->redo) status->redo = new TUndoStack;
        *status->undo = undoStack;
        *status->redo = redoStack;
    } catch (const std::bad_alloc&) {
        // A stack copied in part would not fit the text.
        if (status->undo) status->undo->FreeAll();
        if (status->redo) status->redo->FreeAll();
    }
    for (int i = 0; i < 10; ++i) {
        status->bookmarks[i].index = bookmarks[i].index;
        status->bookmarks[i].line = bookmarks[i].line;
    }
    status->viewerPosition = -1;
    status->encoding = encoding;
    status->codePage = codePage;
    // The stacks describe the text as it was loaded or last saved, not what another program may
    // have written since. The viewer's samples were of another version: the record now holds for
    // this version alone.
    status->stamp = loadedStamp;
    status->samples.clear();
}
