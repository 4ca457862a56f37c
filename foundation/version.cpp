/*
 * Returns the title macro as a string literal, which nobody frees.
 */
#include "foundation/version.h"

const char* ProductTitle() { return YV_PRODUCT_TITLE; }
