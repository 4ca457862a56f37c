#pragma once

// Draws the INFO view in panel index about the other panel.
void DrawInfoView(int index);
