#include "shell/stand_in_trace.h"

#include <atomic>

namespace {

std::atomic<StandInRecorder> recorder{nullptr};

}  // namespace

void SetStandInRecorder(StandInRecorder newRecorder) {
    recorder = newRecorder;
}

// The compiler's entry and exit calls of instrumented functions; only the stand-ins' files are
// instrumented (see CMakeLists.txt).
extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_enter(void* function, void*) {
    if (StandInRecorder record = recorder.load(std::memory_order_relaxed)) record(function);
}

extern "C" __attribute__((no_instrument_function)) void __cyg_profile_func_exit(void*, void*) {}
