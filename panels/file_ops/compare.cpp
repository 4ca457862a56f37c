/*
 * Tags files in the two panels by how they compare with the same-named file on the other side. A
 * dialog stores the criteria in the global CMP settings; the comparison then reads them, so the
 * dialog must run first. Entries are paired by exact name and weighed by time and size, and the
 * bytes are read only when those have not already tagged both sides. An error or Esc while reading
 * ends the whole run and clears the tags in both panels, so a partial result is never shown.
 */
#include "panels/file_ops/compare.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>

#include "console/console.h"
#include "console/dialog.h"
#include "console/message_box.h"
#include "console/settings.h"
#include "foundation/case_fold.h"
#include "foundation/estring.h"
#include "foundation/file_system.h"
#include "foundation/std_file.h"
#include "panels/file_ops/copy_engine.h"
#include "panels/filter.h"
#include "panels/panel.h"
#include "panels/panel_draw.h"
#include "panels/panel_hooks.h"
#include "panels/selection.h"

namespace {

constexpr int kChunkSize = 0x40000;

// Only regular files take part (archive members carry no file type and count as files): reading a
// FIFO or a device would block or never end.
bool IsComparedFile(const entry& e) {
    if (e.flags & ENTRY_DIRECTORY) return false;
    const unsigned type = e.mode & S_IFMT;
    return type == 0 || type == S_IFREG;
}

// Follows links, so a link to a regular file passes; a path that cannot be examined fails.
bool IsRegularFile(const Westring& path) {
    struct stat status;
    return stat(path.ToUtf8().Data(), &status) == 0 && S_ISREG(status.st_mode);
}

Westring EntryPath(const TPanel& panel, const entry& e) {
    return Westring(panel.path).WithTrailingSlash() + e.name;
}

void ReportError(const Westring& text, const Westring& path) {
    StopProgressAndMessageBox(nullptr, text, path.Data(), MB_OK);
}

}  // namespace

// Answers 0 for equal bytes, 1 for a difference and -1 after an error or Esc. The caller treats -1
// as a stop, not as a difference.
int CompareFileContents(const Westring& left, const Westring& right) {
    std::unique_ptr<char[]> leftBuffer(new char[kChunkSize]);
    std::unique_ptr<char[]> rightBuffer(new char[kChunkSize]);
    // The progress indicator is given this address, so it is declared before the dialog and
    // outlives it.
    float fraction = 0;
    Dialog dialog(-1, -4, 40, 6, ScreenColours[COLOUR_MESSAGES]);
    dialog.AddStaticText(-1, 0, "Comparing", 0);
    Westring shown = left.FileNamePart();
    if (shown.Length() > 36) shown = shown.Left(36);
    dialog.WriteTextCentred(1, shown.Data(), ScreenColours[COLOUR_MESSAGES]);
    const int indicator = dialog.AddProgressIndicator(1, 3, 36, &fraction);
    dialog.Show();

    // A special file met here (changed since the panel was read) cannot hold the same bytes.
    if (!IsRegularFile(left) || !IsRegularFile(right)) {
        // When both paths exist, the special file settles the answer as different. When either
        // cannot be examined, the opens below fail or succeed on their own and report the reason.
        struct stat a, b;
        if (stat(left.ToUtf8().Data(), &a) == 0 && stat(right.ToUtf8().Data(), &b) == 0) return 1;
    }
    StdFile leftFile, rightFile;
    // Regular files only: either may have been swapped for a FIFO since the look above.
    int leftError = leftFile.Open(left.Data(), SF_READ | SF_REGULAR);
    // Opened even if the left file failed, so that one run reports both errors.
    int rightError = rightFile.Open(right.Data(), SF_READ | SF_REGULAR);
    if (leftError != 0 || rightError != 0) {
        if (leftError != 0) ReportError(Westring(PlainErrorText(leftError).Data()), left);
        if (rightError != 0) ReportError(Westring(PlainErrorText(rightError).Data()), right);
        return -1;
    }
    const int64_t total = leftFile.GetSize();
    int64_t done = 0;
    for (;;) {
        int leftCount = 0, rightCount = 0;
        leftFile.Read(leftBuffer.get(), kChunkSize, &leftCount);
        rightFile.Read(rightBuffer.get(), kChunkSize, &rightCount);
        // The end of a file (-1) is no error: a file that ends first simply differs.
        if (leftFile.Error() > 0) {
            ReportError(ErrorText(leftFile.Error()), left);
            return -1;
        }
        if (rightFile.Error() > 0) {
            ReportError(ErrorText(rightFile.Error()), right);
            return -1;
        }
        // Differing lengths show up here. With 300000 bytes against 262144, the first round reads
        // 262144 from each, the second 37856 against 0, and the answer is 1.
        if (leftCount != rightCount) return 1;
        // Both counts are equal at this point, so zero means both files ended together with no
        // difference found.
        if (leftCount == 0) return 0;
        if (std::memcmp(leftBuffer.get(), rightBuffer.get(), static_cast<size_t>(leftCount)) != 0) return 1;
        done += leftCount;
        // A 1048576-byte file moves the bar by a quarter per chunk. The test avoids dividing by
        // zero if a file reported as empty still yields bytes.
        fraction = total > 0 ? static_cast<float>(done) / static_cast<float>(total) : 1.0f;
        dialog.Redraw(indicator);
        if (EscPressed()) return -1;
    }
}

// Replaces any earlier selection in both panels. The flags are written directly, so the counts and
// byte totals are out of date until the last loop rebuilds them. Answers true when the run was
// stopped.
bool ComparePanelEntries(TPanel& left, TPanel& right) {
    CompiledFilter mask(CMPMask.Data());
    // A mask that cannot be read (-1) tags nothing: the dialog refuses one, this guards other callers.
    auto masked = [&](const entry& e) -> uint8_t { return mask.Evaluate(e) == 1 ? 1 : 0; };

    for (int i = 0; i < left.count; i++) left.entries[i]->selected = 0;
    // Until a namesake turns up, every right-hand file counts as unmatched. The first of each exact
    // name in panel order is its namesake.
    std::unordered_map<std::wstring, int> rightNames;
    rightNames.reserve(static_cast<size_t>(right.count));
    for (int i = 0; i < right.count; i++) {
        entry& e = *right.entries[i];
        e.selected = 0;
        if (!IsComparedFile(e)) continue;
        // An existing key is left alone by emplace, which is what keeps the first index for a
        // repeated name.
        rightNames.emplace(std::wstring(e.name), i);
        if (CMPUnmatched && !IsEAFileName(e.name)) e.selected = masked(e);
    }

    bool stop = false;
    for (int i = 0; i < left.count && !stop; i++) {
        entry& l = *left.entries[i];
        if (!IsComparedFile(l) || CompareFileNames(l.name, L"descript.ion") == 0) continue;
        auto found = rightNames.find(std::wstring(l.name));
        if (found == rightNames.end()) {
            if (CMPUnmatched) l.selected = masked(l);
            continue;
        }
        entry& r = *right.entries[found->second];
        // Drops the unmatched tag the right-hand file may hold from the first loop; without this
        // an identical pair would stay tagged on the right.
        l.selected = r.selected = 0;
        bool tagL = false, tagR = false;
        switch (CMPTime) {
            case 1:
                tagL = r.time < l.time;
                tagR = l.time < r.time;
                break;
            case 2:
                tagL = l.time < r.time;
                tagR = r.time < l.time;
                break;
            case 3:
                tagL = tagR = l.time != r.time;
                break;
        }
        // Size adds to the time result and never removes a tag. With Tag Newer and Tag Larger, a
        // left file that is newer but smaller tags both: the left by time, the right by size.
        switch (CMPSize) {
            case 1:
                tagL |= l.size > r.size;
                tagR |= r.size > l.size;
                break;
            case 2:
                tagL |= l.size < r.size;
                tagR |= r.size < l.size;
                break;
            case 3:
                if (l.size != r.size) tagL = tagR = true;
                break;
        }
        // Contents can only add tags, so a pair already tagged on both sides is not read. Unequal
        // sizes prove a difference without opening either file.
        if (CMPContents && !(tagL && tagR)) {
            if (l.size != r.size) {
                tagL = tagR = true;
            } else {
                int answer = CompareFileContents(EntryPath(left, l), EntryPath(right, r));
                if (answer == 1) tagL = tagR = true;
                if (answer == -1) stop = true;
            }
        }
        // The mask limits tagging alone; pairing and comparing took place whatever it says.
        if (tagL) l.selected = masked(l);
        if (tagR) r.selected = masked(r);
    }

    for (TPanel* panel : {&left, &right}) {
        panel->selectedCount = 0;
        panel->selectedBytes = 0;
        for (int i = 0; i < panel->count; i++) {
            entry& e = *panel->entries[i];
            // After a stop this also removes tags set for pairs finished earlier.
            if (stop) e.selected = 0;
            if (!e.selected) continue;
            panel->selectedCount++;
            panel->selectedBytes += SelectionBytes(e);
        }
        RedrawPanel(*panel);
    }
    return stop;
}

int CompareOptionsDialog() {
    const bool contentsShown = Panels[0].archive == nullptr && Panels[1].archive == nullptr;
    // Switched off in the setting itself, because the comparison reads that and would otherwise
    // open archive members as paths on disk.
    if (!contentsShown) CMPContents = false;
    char unmatched = CMPUnmatched ? 1 : 0;
    char contents = CMPContents ? 1 : 0;

    Dialog dialog(-1, -3, 46, 14, ScreenColours[COLOUR_MESSAGES]);
    // Letters follow the order in which the controls are added, with 0 for a control without one.
    // The second table lacks only the 'c' of Compare Contents, so a new control needs its entry in
    // both.
    static const char kWithContents[] = {0,   0,   'i', 'n', 'o', 'd', 0, 'g', 'l',
                                         's', 'f', 'u', 'c', 'm', 'k', 0, 'h'};
    static const char kWithoutContents[] = {0,   0,   'i', 'n', 'o', 'd', 0, 'g',
                                            'l', 's', 'f', 'u', 'm', 'k', 0, 'h'};
    if (contentsShown)
        dialog.SetHotLetters(kWithContents, sizeof kWithContents);
    else
        dialog.SetHotLetters(kWithoutContents, sizeof kWithoutContents);
    dialog.AddStaticText(-1, -1, " Directory Compare ", 0);
    dialog.AddStaticText(1, 1, "Date/Time", 0);
    // A radio group is entered at its chosen button (group start 2): entering it selects.
    dialog.AddRadioButton(1, 3, 2, &CMPTime, 0, "Ignore Date");
    dialog.AddRadioButton(1, 4, 0, &CMPTime, 1, "Tag Newer");
    dialog.AddRadioButton(1, 5, 0, &CMPTime, 2, "Tag Older");
    dialog.AddRadioButton(1, 6, 0, &CMPTime, 3, "Tag Different");
    dialog.AddStaticText(24, 1, "Size", 0);
    dialog.AddRadioButton(24, 3, 2, &CMPSize, 0, "Ignore Size");
    dialog.AddRadioButton(24, 4, 0, &CMPSize, 1, "Tag Larger");
    dialog.AddRadioButton(24, 5, 0, &CMPSize, 2, "Tag Smaller");
    dialog.AddRadioButton(24, 6, 0, &CMPSize, 3, "Tag Different");
    dialog.AddCheckBox(1, 8, 1, &unmatched, "Tag Unmatched", true);
    if (contentsShown) dialog.AddCheckBox(1, 9, 1, &contents, "Compare Contents", true);
    dialog.WriteHotKeys8(24, 8, "Mask", "m");
    dialog.AddStringField(29, 8, 1, &CMPMask, 14, 100, 1);
    dialog.AddPushButton(8, 11, 1, KEYCODE_ENTER, "OK");
    dialog.AddPushButton(16, 11, 0, KEYCODE_ESC, "Cancel");
    dialog.AddPushButton(28, 11, 0, static_cast<int>(KEYCODE_F1), "Help");
    dialog.AddExitKey(static_cast<int>(KEYCODE_F1));

    int answer;
    for (;;) {
        answer = dialog.Run();
        CMPUnmatched = unmatched != 0;
        CMPContents = contents != 0;
        // The name is just a sample to make the mask be parsed; only -1, a syntax error, matters.
        // Cancel skips the check, so a bad mask cannot trap the user in the loop.
        if (answer == KEYCODE_ENTER && MatchFilterName(CMPMask.Data(), L"test") == -1) {
            ShowMessageBox(L"Syntax error in search expression", CMPMask.Data(), 0);
            continue;
        }
        if (answer != static_cast<int>(KEYCODE_F1)) break;
        if (panelHooks.showHelp) panelHooks.showHelp(9);
    }
    return answer == KEYCODE_ENTER ? 0 : -1;
}

// Does nothing unless both panels are shown as plain listings, outside the info and tree views.
void CompareDirectories() {
    if (!Panels) return;
    for (int i = 0; i < 2; i++)
        if (!Panels[i].shown || Panels[i].info != 0 || Panels[i].displayMode == kModeTree) return;
    if (CompareOptionsDialog() != 0) return;
    bool stopped = ComparePanelEntries(Panels[0], Panels[1]);
    // A stopped run also leaves both counts at zero, so it is excluded from the message that
    // nothing matched.
    if (!stopped && Panels[0].selectedCount == 0 && Panels[1].selectedCount == 0)
        StopProgressAndMessageBox(nullptr, L"No files meet the specified conditions", nullptr,
                                  MB_OK | MB_MESSAGE_COLOUR);
}
