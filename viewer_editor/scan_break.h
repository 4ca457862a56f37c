#pragma once

// Long scans of the viewer (the start of a line of megabytes, a search, Goto Line, restoring the
// colour state) stop on Break or Esc.
// Each runs inside a BreakFlagScope (foundation/break_flag.h), so that the Break key takes.

#include "foundation/break_flag.h"

// Whether the user asked the running scan to stop: Break (BreakFlag 2) or Esc. Esc counts as a
// Break for the rest of the scope, so that every later scan of the same command stops too.
// Looking for Esc takes one input event: call it every few thousand steps, not per byte.
bool ScanInterrupted();

// ScanInterrupted as the stop test of the searches (the argument is not used).
bool ScanStopTest(void*);
