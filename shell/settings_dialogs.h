#pragma once

// The colour-word parser of association and syntax files, and the Colours, Configuration and
// Confirmations dialogs of the Options menu.

#include "console/cell.h"
#include "foundation/estring.h"

// Turns words of the form [bri] colour [on [bri] colour] into a colour, starting from start; the
// words are consumed (empty afterwards).
ColourAttr ParseColourWords(Estring& words, ColourAttr start);

// 0 when accepted, -1 when cancelled.
int ColoursDialog();
void ConfigurationDialog();
void ConfirmationsDialog();
