#include "panels/info_view.h"

// Stand-in until the INFO view is built: the panel keeps what its window shows.
void DrawInfoView(int) {}
