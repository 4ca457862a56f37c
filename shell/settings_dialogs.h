#pragma once

// The colour-word parser of association and syntax files, and the Colours, Configuration and
// Confirmations dialogs of the Options menu.

#include "console/cell.h"
#include "console/colour_words.h"
#include "foundation/estring.h"

// 0 when accepted, -1 when cancelled.
int ColoursDialog();
void ConfigurationDialog();
void ConfirmationsDialog();
