/*
 * Runs a background thread that paints a copy's progress into a window other code supplies: a bar,
 * a status line and three text rows. Other threads store byte counts and the window in atomics and
 * hand the texts over under a mutex; the thread looks at the redraw flag about every 100 ms. Each
 * painted part is remembered, so a pass writes only what differs from the last one.
 */
#include "panels/file_ops/copy_progress.h"

#include <cstdio>

#include "console/console_lock.h"
#include "console/win.h"
#include "foundation/format.h"
#include "foundation/time_stamp.h"

CCopyProgress::CCopyProgress() = default;

CCopyProgress::~CCopyProgress() {
    // The thread works on this object, so it must be joined before the members go.
    Stop();
}

void CCopyProgress::Start() {
    if (thread.IsRunning()) return;
    // An event still posted from an earlier Stop would end the new thread at its first wait.
    event.Reset();
    thread = StartThread(Run, this);
}

void CCopyProgress::Stop() {
    if (!thread.IsRunning()) return;
    event.Post();
    JoinThread(thread);
}

void CCopyProgress::Run(void* self) {
    CCopyProgress* progress = static_cast<CCopyProgress*>(self);
    for (;;) {
        // The flag is cleared before drawing, so a change that arrives during Draw brings another
        // pass.
        if (progress->redraw.exchange(false)) progress->Draw();
        if (progress->event.Wait(100) == 0) {
            progress->Draw();
            return;
        }
    }
}

void CCopyProgress::SetTexts(const Westring& source, const Westring& destination, const Estring& count) {
    std::lock_guard<std::mutex> guard(textLock);
    sourceText = source;
    destinationText = destination;
    countText = count;
}

Westring CopyStatusLine(uint64_t done, uint64_t total, double elapsed) {
    if (!(elapsed > 0) || done == 0) return Westring();
    double bytesPerSecond = static_cast<double>(done) / elapsed;
    // A file that grew while it was copied leaves nothing to wait for, not a negative time.
    uint64_t remaining = done < total ? total - done : 0;
    // Assumes the average speed so far holds: 25 of 100 bytes in 10 seconds leaves 75 * (10 / 25)
    // = 30, shown as 0:30.
    long long left =
        static_cast<long long>(static_cast<double>(remaining) * (elapsed / static_cast<double>(done)));
    long long elapsedWhole = static_cast<long long>(elapsed);
    wchar_t size[kSizeTextRoom];
    FormatSize64(static_cast<int64_t>(bytesPerSecond), size, 7);
    char head[64], tail[64];
    std::snprintf(head, sizeof head, "Time: %lld:%02lld  BPS: ", elapsedWhole / 60, elapsedWhole % 60);
    std::snprintf(tail, sizeof tail, "  ETA: %lld:%02lld", left / 60, left % 60);
    return Westring(head) + Westring(size).AlignLeft(7) + Westring(tail);
}

void CCopyProgress::Draw() {
    Win* const shownIn = window.load();
    if (!shownIn) return;
    Win& window = *shownIn;
    ConsoleLockGuard lock;
    const int w = window.ClientWidth();
    const uint64_t totalBytes = total.load();
    const uint64_t doneBytes = done.load();
    if (totalBytes == 0) {
        // Forgets what was drawn, so the next copy paints everything; -1 matches no real bar
        // length.
        barLength = barWidth = -1;
        lastStatus = Westring();
        for (Westring& row : lastRows) row = Westring();
        return;
    }
    const int width = w - 2;
    if (width > 0) {
        // Computed in floating point, as bytes times width could overflow 64 bits. With width 78,
        // 50 of 200 bytes gives 19.5, cut to 19 cells.
        int64_t filled = doneBytes >= totalBytes
                             ? width
                             : static_cast<int64_t>(static_cast<long double>(doneBytes) * width /
                                                    static_cast<long double>(totalBytes));
        if (filled > width) filled = width;
        if (filled != barLength || width != barWidth) {
            Westring bar = Westring::Repeat(0x2588, static_cast<int>(filled)) +
                           Westring::Repeat(0x2591, width - static_cast<int>(filled));
            window.WriteText(1, 5, bar.Data(), window.Colour());
            barLength = static_cast<int>(filled);
            barWidth = width;
        }
    }
    const double start = startTime.load();
    if (start != 0) {
        Westring line = CopyStatusLine(doneBytes, totalBytes, static_cast<double>(SecondsNow()) - start);
        if (line.Length() == 0) {
            lastStatus = Westring();
        } else if (line != lastStatus) {
            Westring shown = line.Length() > width ? line.Left(width) : line.AlignLeft(width);
            if (width > 0) window.WriteText(1, 6, shown.Data(), window.Colour());
            lastStatus = line;
        }
    }
    // Copied out first, so SetTexts never waits for console output.
    Westring source, destination, count;
    {
        std::lock_guard<std::mutex> guard(textLock);
        source = sourceText;
        destination = destinationText;
        count = Westring(countText);
    }
    DrawRow(window, 1, source, lastRows[0]);
    DrawRow(window, 3, destination, lastRows[1]);
    DrawRow(window, 4, count, lastRows[2]);
}

void CCopyProgress::DrawRow(Win& window, int row, const Westring& text, Westring& last) {
    if (text.Length() == 0 || text == last) return;
    const int w = window.ClientWidth();
    int length = text.Length();
    // Centres by padding on the left: 10 characters in 40 columns are right-aligned to 25. Filling
    // up to the full width then erases a longer earlier text.
    Westring shown = text.AlignRight(length + (w > length ? (w - length) / 2 : 0));
    shown = shown.Length() > w ? shown.Left(w) : shown.AlignLeft(w);
    window.WriteText(0, row, shown.Data(), window.Colour());
    last = text;
}
