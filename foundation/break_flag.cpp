#include "foundation/break_flag.h"

std::atomic<int> BreakFlag{0};
