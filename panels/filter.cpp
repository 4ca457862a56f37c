#include "panels/filter.h"

// Stand-in until the filter language is built: every expression matches every entry, so a panel
// hides nothing behind a filter it cannot evaluate.
int EvalFilter(const wchar_t*, const entry*) {
    return 1;
}
