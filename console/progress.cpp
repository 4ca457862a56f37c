/*
 * Runs a progress box on a thread of its own while the owner's job advances atomic counters. The
 * derived constructors call Start, ThreadMain calls Update under the console lock after each
 * timeout, and the derived destructors call Stop. The base destructor deletes the box after the
 * join, when the thread can no longer be drawing in it.
 */
#include "console/progress.h"

#include <string>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/dialog.h"
#include "console/settings.h"
#include "foundation/format.h"

namespace {

int RealWait(CEventSem* stop, int ms) {
    return stop->Wait(ms);
}

// Atomic because it can be replaced while a progress thread loads it; a new function counts from
// the thread's next wait.
std::atomic<ProgressWaitFunction> waitFunction{RealWait};

const int kTimedOut = 110;

}  // namespace

void SetProgressWait(ProgressWaitFunction wait) {
    waitFunction.store(wait ? wait : RealWait);
}

ProgressIndicatorThread::ProgressIndicatorThread() = default;

ProgressIndicatorThread::~ProgressIndicatorThread() {
    Stop();
    delete box;
    box = nullptr;
}

void ProgressIndicatorThread::Start() {
    // A job runs: a window opened from now on is of the program's own accord.
    if (Console) Console->NoteJob();
    thread = StartThread(ThreadMain, this);
}

// Do not call this with the console lock held: the thread may be waiting for that lock in order to
// draw, and the join would not return.
void ProgressIndicatorThread::Stop() {
    if (!thread.IsRunning()) return;
    stopEvent.Post();
    JoinThread(thread);
}

void ProgressIndicatorThread::ThreadMain(void* argument) {
    ProgressIndicatorThread* self = static_cast<ProgressIndicatorThread*>(argument);
    ConsoleCore::MarkThreadWithoutInput();
    int answer = waitFunction.load()(&self->stopEvent, kFirstDelayMs);
    // Any answer but a timeout ends the thread. The lock is released before the next wait, so
    // others can draw in between.
    while (answer == kTimedOut) {
        {
            // The whole picture is drawn in one go, never interleaved with the logic thread's writes.
            ConsoleLockGuard lock;
            self->Update();
        }
        answer = waitFunction.load()(&self->stopEvent, kRefreshMs);
    }
}

DirReadProgress::DirReadProgress(const std::atomic<int>* counter_) : counter(counter_) {
    Start();
}

DirReadProgress::~DirReadProgress() {
    // This cannot be left to the base destructor: by then this class's Update and members are gone
    // while the thread could still use them.
    Stop();
}

void DirReadProgress::Update() {
    if (!Console) return;
    if (!box) {
        box = new Dialog(-1, -3, 35, 6, ScreenColours[COLOUR_MESSAGES]);
        box->Write8(4, 1, "Reading directory:");
    }
    static const char spinner[] = "-\\|/";
    char step[2] = {spinner[spinnerStep & 3], 0};
    spinnerStep = (spinnerStep + 1) & 3;
    box->Write8(23, 1, step);
    int count = counter ? counter->load(std::memory_order_relaxed) : 0;
    wchar_t number[kSizeTextRoom];
    FormatSize(static_cast<uint32_t>(count < 0 ? 0 : count), number, 12);
    // Right-aligned in its field, so a shorter number never leaves digits of a longer one behind.
    std::wstring field(number);
    if (field.size() < 12) field.insert(0, 12 - field.size(), L' ');
    std::wstring files = L"Files: " + field;
    box->Write(4, 2, files.c_str());
    box->Show();
}

FileReadProgress::FileReadProgress(const std::atomic<int64_t>* done_, const std::atomic<int64_t>* total_,
                                   const Estring& caption_)
    : done(done_), total(total_), caption(caption_) {
    Start();
}

FileReadProgress::~FileReadProgress() {
    Stop();
}

void FileReadProgress::Update() {
    if (!Console) return;
    if (!box) {
        box = new Dialog(-1, -3, 40, 5, ScreenColours[COLOUR_MESSAGES]);
        box->WriteCentred8(0, caption.Data());
        // The indicator gets the address of fraction, so later calls just change the value and
        // redraw.
        box->AddProgressIndicator(1, 2, 36, &fraction);
        box->Show();
    }
    int64_t all = total ? total->load(std::memory_order_relaxed) : 0;
    // With no total yet the bar is left alone, which also avoids a division by zero.
    if (all <= 0) return;
    int64_t part = done ? done->load(std::memory_order_relaxed) : 0;
    double value = static_cast<double>(part) / static_cast<double>(all);
    // 50 of 200 gives 0.25; a count beyond the total is held at 1.
    fraction = static_cast<float>(value < 0 ? 0 : value > 1 ? 1 : value);
    box->Redraw(-1);
}
