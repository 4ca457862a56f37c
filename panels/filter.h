#pragma once

#include "foundation/entry.h"

// 1 when the entry matches the filter expression, 0 when not, -1 for a syntax error.
int EvalFilter(const wchar_t* expression, const entry* e);
