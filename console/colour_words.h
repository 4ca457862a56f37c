#pragma once

#include "console/cell.h"
#include "foundation/estring.h"

// Turns words of the form [bri] colour [on [bri] colour] into a colour, starting from start; the
// words are consumed (empty afterwards). Association and syntax files use the same words.
ColourAttr ParseColourWords(Estring& words, ColourAttr start);
