#pragma once

// The product title shown when no path or command is in the window title.
#define YV_PRODUCT_TITLE "Yorvane/L V2.40-dev"
