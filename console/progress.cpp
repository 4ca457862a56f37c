#include "console/progress.h"

#include <string>

#include "console/console.h"
#include "console/console_lock.h"
#include "console/dialog.h"
#include "console/settings.h"

namespace {

int RealWait(CEventSem* stop, int ms) { return stop->Wait(ms); }

std::atomic<ProgressWaitFunction> waitFunction{RealWait};

const int kTimedOut = 110;

// The count with ',' between groups of three digits, right-aligned in a field of width characters.
std::wstring CountField(int value, int width) {
    std::wstring digits = std::to_wstring(value < 0 ? 0 : value);
    std::wstring grouped;
    int n = static_cast<int>(digits.size());
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0) grouped += L',';
        grouped += digits[i];
    }
    if (static_cast<int>(grouped.size()) > width) grouped = digits;
    if (static_cast<int>(grouped.size()) < width) grouped.insert(0, width - grouped.size(), L' ');
    return grouped;
}

}  // namespace

void SetProgressWait(ProgressWaitFunction wait) { waitFunction.store(wait ? wait : RealWait); }

ProgressIndicatorThread::ProgressIndicatorThread() = default;

ProgressIndicatorThread::~ProgressIndicatorThread() {
    Stop();
    delete box;
    box = nullptr;
}

void ProgressIndicatorThread::Start() { thread = StartThread(ThreadMain, this); }

void ProgressIndicatorThread::Stop() {
    if (!thread.IsRunning()) return;
    stopEvent.Post();
    JoinThread(thread);
}

void ProgressIndicatorThread::ThreadMain(void* argument) {
    ProgressIndicatorThread* self = static_cast<ProgressIndicatorThread*>(argument);
    int answer = waitFunction.load()(&self->stopEvent, kFirstDelayMs);
    while (answer == kTimedOut) {
        {
            // The whole picture is drawn in one go, never interleaved with the logic thread's writes.
            ConsoleLockGuard lock;
            self->Update();
        }
        answer = waitFunction.load()(&self->stopEvent, kRefreshMs);
    }
}

DirReadProgress::DirReadProgress(const std::atomic<int>* counter_) : counter(counter_) { Start(); }

DirReadProgress::~DirReadProgress() { Stop(); }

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
    std::wstring files = L"Files: " + CountField(counter ? counter->load(std::memory_order_relaxed) : 0, 12);
    box->Write(4, 2, files.c_str());
}

FileReadProgress::FileReadProgress(const std::atomic<int64_t>* done_, const std::atomic<int64_t>* total_,
                                   const Estring& caption_)
    : done(done_), total(total_), caption(caption_) {
    Start();
}

FileReadProgress::~FileReadProgress() { Stop(); }

void FileReadProgress::Update() {
    if (!Console) return;
    if (!box) {
        box = new Dialog(-1, -3, 40, 5, ScreenColours[COLOUR_MESSAGES]);
        box->WriteCentred8(0, caption.Data());
        box->AddProgressIndicator(1, 2, 36, &fraction);
    }
    int64_t all = total ? total->load(std::memory_order_relaxed) : 0;
    if (all <= 0) return;
    int64_t part = done ? done->load(std::memory_order_relaxed) : 0;
    double value = static_cast<double>(part) / static_cast<double>(all);
    fraction = static_cast<float>(value < 0 ? 0 : value > 1 ? 1 : value);
    box->Redraw(-1);
}
