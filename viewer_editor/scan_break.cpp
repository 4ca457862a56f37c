#include "viewer_editor/scan_break.h"

#include "console/console.h"
#include "foundation/break_flag.h"

ScanBreakScope::ScanBreakScope() : saved_(BreakFlag.load()) {
    int idle = 0;
    BreakFlag.compare_exchange_strong(idle, 1);
}

ScanBreakScope::~ScanBreakScope() {
    // An enclosing job keeps a Break it has not seen yet.
    if (saved_ == 0 || BreakFlag.load() != 2) BreakFlag = saved_;
}

bool ScanInterrupted() {
    if (BreakFlag.load(std::memory_order_relaxed) == 2) return true;
    if (!EscPressed()) return false;
    int running = 1;
    BreakFlag.compare_exchange_strong(running, 2);
    return true;
}

bool ScanStopTest(void*) {
    return ScanInterrupted();
}
