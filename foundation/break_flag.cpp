#include "foundation/break_flag.h"

std::atomic<int> BreakFlag{0};

BreakFlagScope::BreakFlagScope() : saved_(BreakFlag.load()) {
    int idle = 0;
    BreakFlag.compare_exchange_strong(idle, 1);
}

BreakFlagScope::~BreakFlagScope() {
    // An enclosing job keeps a Break it has not seen yet.
    if (saved_ == 0 || BreakFlag.load() != 2) BreakFlag = saved_;
}
