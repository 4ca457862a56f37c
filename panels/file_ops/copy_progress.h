#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/estring.h"
#include "foundation/threads.h"
#include "foundation/westring.h"

class Win;

// The record that a copy or move command, the copy engine and the drawing thread share. The engine
// counts bytes and sets the redraw flag; the thread draws the shared copy window at most every
// 100 ms when something changed.
class CCopyProgress {
public:
    CCopyProgress();
    ~CCopyProgress();
    CCopyProgress(const CCopyProgress&) = delete;
    CCopyProgress& operator=(const CCopyProgress&) = delete;

    void Start();
    // Posts the event and joins the thread, which draws once more before it ends.
    void Stop();
    void Draw();
    static void SetRedraw(CCopyProgress* progress) {
        if (progress) progress->redraw = true;
    }
    // The texts of rows 1, 3 and 4; the thread may be drawing, so they are handed over under a lock.
    void SetTexts(const Westring& source, const Westring& destination, const Estring& count);
    bool IsRunning() const { return thread.IsRunning(); }

    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> total{0};
    std::atomic<double> startTime{0};
    std::atomic<bool> redraw{true};
    // The shared copy window (not owned); the engine sets it while the thread may be drawing.
    std::atomic<Win*> window{nullptr};

    // What was last drawn (for tests and for drawing only what changed).
    int barLength = -1;
    int barWidth = -1;
    Westring lastStatus;
    Westring lastRows[3];

private:
    static void Run(void* self);
    void DrawRow(Win& window, int row, const Westring& text, Westring& last);

    std::mutex textLock;
    Westring sourceText;
    Westring destinationText;
    Estring countText;
    CThreadHandle thread;
    CEventSem event;
};

// The status line of the window for the bytes done of total after elapsed seconds; empty while
// nothing was copied or no time has passed.
Westring CopyStatusLine(uint64_t done, uint64_t total, double elapsed);
