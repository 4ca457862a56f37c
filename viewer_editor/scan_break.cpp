/*
 * Polls the break flag first, then Esc.
 */
#include "viewer_editor/scan_break.h"

#include "console/console.h"
#include "foundation/break_flag.h"

bool ScanInterrupted() {
    if (BreakFlag.load(std::memory_order_relaxed) == 2) return true;
    if (!EscPressed()) return false;
    // Only a flag at 1 becomes 2; another value stays.
    int running = 1;
    BreakFlag.compare_exchange_strong(running, 2);
    return true;
}

bool ScanStopTest(void*) {
    return ScanInterrupted();
}
