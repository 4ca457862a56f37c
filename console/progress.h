#pragma once

// Progress boxes drawn by a thread of their own, so that a long job on the logic thread only counts.
// The thread waits one second (a quick job shows nothing), then creates the box and refreshes it
// four times a second until the object is destroyed.

#include <atomic>
#include <cstdint>

#include "foundation/estring.h"
#include "foundation/threads.h"

class Dialog;

class ProgressIndicatorThread {
public:
    ProgressIndicatorThread();
    // The derived class stops the thread in its own destructor; this one only deletes the box.
    virtual ~ProgressIndicatorThread();
    ProgressIndicatorThread(const ProgressIndicatorThread&) = delete;
    ProgressIndicatorThread& operator=(const ProgressIndicatorThread&) = delete;

    // Draws the box, creating it on the first call. Runs on the progress thread under the console lock.
    virtual void Update() = 0;
    // When the thread runs: posts the stop event and joins the thread.
    void Stop();

    Dialog* Box() const { return box; }

    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kRefreshMs = 250;

protected:
    void Start();

    Dialog* box = nullptr;
    CEventSem stopEvent;
    CThreadHandle thread;

private:
    static void ThreadMain(void* self);
};

// How the progress thread waits: 0 when the stop event was posted, 110 when the time passed. Tests
// install a clock of their own; null restores the real wait.
typedef int (*ProgressWaitFunction)(CEventSem* stop, int ms);
void SetProgressWait(ProgressWaitFunction wait);

// "Reading directory:" with a spinner and the caller's count of entries read.
class DirReadProgress : public ProgressIndicatorThread {
public:
    explicit DirReadProgress(const std::atomic<int>* counter);
    ~DirReadProgress() override;
    void Update() override;

    const std::atomic<int>* counter;
    int32_t spinnerStep = 0;
};

// A caption and a bar of done over total.
class FileReadProgress : public ProgressIndicatorThread {
public:
    FileReadProgress(const std::atomic<int64_t>* done, const std::atomic<int64_t>* total,
                     const Estring& caption);
    ~FileReadProgress() override;
    void Update() override;

    const std::atomic<int64_t>* done;
    const std::atomic<int64_t>* total;
    float fraction = 0;
    Estring caption;
};
