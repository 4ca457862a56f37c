#include "panels/selection.h"

// Stand-in until selection is built: nothing changes.
void SelectEntry(TPanel&, int, signed char) {}
