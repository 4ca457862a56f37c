#pragma once

// Which stand-ins the program calls, for tests of the main loop's key dispatch. The two files of
// stand-ins (pending_commands.cpp and pending_panel_commands.cpp) are compiled with
// -finstrument-functions: entering any function defined in them reports its address to the
// recorder installed here. A stand-in that is replaced by real code elsewhere is no longer
// reported, so a test that expected it learns to expect the real effect instead.

using StandInRecorder = void (*)(void* function);

// A null recorder stops the reports.
void SetStandInRecorder(StandInRecorder recorder);
